// Glyph shapes are outlines of each character's cell; heights and covered codes are the
// watch's.

#include "VLConnector/display/render/VLDisplayTimexFonts.h"

#include <utility>

namespace {

VLTimexCharInfo makeChar(uint8_t code, uint8_t height) {
    VLTimexCharInfo c;
    c.width = static_cast<uint8_t>(code == ' ' ? height / 4 : height / 2);
    if (c.width == 0)
        c.width = 1;
    c.advance = static_cast<uint8_t>(c.width + 1);
    c.bytesPerRow = static_cast<uint8_t>((c.width + 7) / 8);
    c.bits.assign(static_cast<size_t>(c.bytesPerRow) * height, 0);
    if (code == ' ' || code < 0x20)
        return c;
    for (size_t row = 0; row < height; ++row)
        for (size_t col = 0; col < c.width; ++col)
            if (row == 0 || row + 1 == height || col == 0 || col + 1 == c.width)
                c.bits[row * c.bytesPerRow + col / 8] |= static_cast<uint8_t>(0x80 >> (col % 8));
    return c;
}

VLTimexFont makeFont(uint8_t height, const std::vector<std::pair<uint8_t, uint8_t>>& ranges) {
    VLTimexFont font;
    font.height = height;
    font.lineDistance = height;
    for (auto [first, last] : ranges) {
        auto prop = std::make_unique<VLTimexFontProp>();
        prop->first = first;
        prop->last = last;
        for (int code = first; code <= last; ++code)
            prop->characters.push_back(makeChar(static_cast<uint8_t>(code), height));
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
    static const VLTimexFont font = makeFont(26, kNumeralRanges);
    return font;
}

const VLTimexFont& GUI_FontAkzidenzGroteskBQCnd12v8() {
    static const VLTimexFont font = makeFont(20, kTextRanges);
    return font;
}

const VLTimexFont& GUI_FontAkzidenzGroteskBQCnd14Numerals() {
    static const VLTimexFont font = makeFont(14, kNumeralRanges);
    return font;
}

const VLTimexFont& GUI_FontTOD39() {
    static const VLTimexFont font = makeFont(39, kTimeOfDayRanges);
    return font;
}

const VLTimexFont& GUI_FontAkzidenzGroteskBQCnd10v6() {
    static const VLTimexFont font = makeFont(17, kTextRanges);
    return font;
}
