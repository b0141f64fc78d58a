// The shapes are DejaVu Sans Bold glyphs narrowed to 80 % (a condensed face, as the watch's are),
// at the largest size whose ink fits the font's height; a byte from 0x80 up stands for the
// Latin-1 character of that code. Each character is as wide as its advance, since Timex text
// has no spacing of its own. Heights and covered codes are the watch's.

#include "VLConnector/display/render/VLDisplayTimexFonts.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "VLConnector/display/render/VLDisplayGlyphRasterizer.h"

namespace {

constexpr double kCondensed = 0.8;

VLTimexCharInfo makeChar(uint8_t code, uint8_t height,
                         const std::optional<VLDisplayGlyphRasterizer::Fit>& fit) {
    VLTimexCharInfo c;
    std::optional<VLDisplayGlyphShape> shape;
    if (fit && code >= 0x20)
        shape = VLDisplayGlyphRasterizer::shared().shape(VLDisplayTypeface::SansBold, code,
                                                         fit->pixelSize, kCondensed);
    if (shape)
        c.width = static_cast<uint8_t>(
            std::clamp(std::max(shape->advance, shape->left + shape->width), 1, 255));
    else if (code >= 0x20)
        c.width = static_cast<uint8_t>(std::max(code == ' ' ? height / 4 : height / 2, 1));
    c.advance = c.width;
    c.bytesPerRow = static_cast<uint8_t>((c.width + 7) / 8);
    c.bits.assign(static_cast<size_t>(c.bytesPerRow) * height, 0);
    auto set = [&](int32_t col, int32_t row) {
        c.bits[size_t(row) * c.bytesPerRow + size_t(col) / 8] |=
            static_cast<uint8_t>(0x80 >> (col % 8));
    };
    if (shape) {
        VLDisplayPlaceGlyph(*shape, c.width, height, fit->baseline, std::max(shape->left, 0), set);
        return c;
    }
    if (code <= ' ')
        return c;
    for (int32_t row = 0; row < height; ++row)
        for (int32_t col = 0; col < c.width; ++col)
            if (row == 0 || row + 1 == height || col == 0 || col + 1 == c.width)
                set(col, row);
    return c;
}

VLTimexFont makeTimexFont(uint8_t height, const std::vector<std::pair<uint8_t, uint8_t>>& ranges) {
    std::vector<uint32_t> printable;
    for (auto [first, last] : ranges)
        for (int code = first; code <= last; ++code)
            if (code >= 0x20)
                printable.push_back(uint32_t(code));
    auto fit = VLDisplayGlyphRasterizer::shared().fitRows(VLDisplayTypeface::SansBold, printable,
                                                          height, 0, kCondensed);
    VLTimexFont font;
    font.height = height;
    font.lineDistance = height;
    for (auto [first, last] : ranges) {
        auto prop = std::make_unique<VLTimexFontProp>();
        prop->first = first;
        prop->last = last;
        for (int code = first; code <= last; ++code)
            prop->characters.push_back(makeChar(static_cast<uint8_t>(code), height, fit));
        font.props.push_back(std::move(prop));
    }
    for (size_t i = 0; i + 1 < font.props.size(); ++i)
        font.props[i]->next = font.props[i + 1].get();
    font.firstProp = font.props.empty() ? nullptr : font.props.front().get();
    return font;
}

const std::vector<std::pair<uint8_t, uint8_t>> kTextRanges = {
    {0x00, 0x7E}, {0xB0, 0xB0}, {0xC4, 0xC5}, {0xC9, 0xC9}, {0xD6, 0xD6}, {0xDC, 0xDC},
    {0xDF, 0xDF}, {0xE4, 0xE5}, {0xE9, 0xE9}, {0xF6, 0xF6}, {0xFC, 0xFC}};
const std::vector<std::pair<uint8_t, uint8_t>> kNumeralRanges = {
    {0x1F, 0x20}, {0x22, 0x22}, {0x25, 0x25}, {0x27, 0x27}, {0x2B, 0x3A}, {0x41, 0x5A}};
const std::vector<std::pair<uint8_t, uint8_t>> kTimeOfDayRanges = {
    {0x22, 0x22}, {0x25, 0x25}, {0x27, 0x27}, {0x2B, 0x3A}, {0x41, 0x5A}, {0xB0, 0xB0}};

}  // namespace

const VLTimexFont& GUI_FontAkzidenzGroteskBQCnd26Numerals() {
    static const VLTimexFont font = makeTimexFont(26, kNumeralRanges);
    return font;
}

const VLTimexFont& GUI_FontAkzidenzGroteskBQCnd12v8() {
    static const VLTimexFont font = makeTimexFont(20, kTextRanges);
    return font;
}

const VLTimexFont& GUI_FontAkzidenzGroteskBQCnd14Numerals() {
    static const VLTimexFont font = makeTimexFont(14, kNumeralRanges);
    return font;
}

const VLTimexFont& GUI_FontTOD39() {
    static const VLTimexFont font = makeTimexFont(39, kTimeOfDayRanges);
    return font;
}

const VLTimexFont& GUI_FontAkzidenzGroteskBQCnd10v6() {
    static const VLTimexFont font = makeTimexFont(17, kTextRanges);
    return font;
}
