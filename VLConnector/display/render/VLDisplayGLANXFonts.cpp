// The shapes are DejaVu Sans Bold glyphs (VLDisplayGlyphRasterizer) at the largest size whose
// ink fits the font's rows and digit cell; the metrics (heights, digit cells, covered codes and the
// widths the text fitting depends on) are the display's.

#include "VLConnector/display/render/VLDisplayGLANXFonts.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "VLConnector/display/render/VLDisplayGlyphRasterizer.h"

namespace {

// Bold: the display's one-pixel-thin strokes would hardly show.
constexpr VLDisplayTypeface kFace = VLDisplayTypeface::SansBold;

struct FontData {
    VLGLANXFontInfo info;
    std::vector<VLGLANXCharDescriptor> descriptors;
    std::vector<uint8_t> bitmaps;
};

// Width of a glyph without a shape to measure (no font file): the cell widths the display's
// own fonts use for its common texts, an estimate for the rest.
uint8_t estimatedWidth(char c, uint8_t height, uint8_t digitWidth) {
    if (std::isdigit(static_cast<unsigned char>(c)))
        return static_cast<uint8_t>(digitWidth > 2 ? digitWidth - 2 : digitWidth);
    if (c == ' ')
        return static_cast<uint8_t>(height / 4 > 0 ? height / 4 : 1);
    if (std::ispunct(static_cast<unsigned char>(c)))
        return static_cast<uint8_t>(height / 5 > 0 ? height / 5 : 1);
    if (c == 'i' || c == 'l' || c == 'I' || c == 'j')
        return static_cast<uint8_t>(height / 6 > 0 ? height / 6 : 1);
    if (c == 'M' || c == 'W' || c == 'm' || c == 'w')
        return static_cast<uint8_t>(height * 3 / 5);
    return static_cast<uint8_t>(height * 2 / 5 > 0 ? height * 2 / 5 : 1);
}

// Appends a glyph of `width` x `height`: the letter's ink centred in the cell on the font's
// baseline, or, without a shape, an outline of the cell (nothing for the space).
void appendGlyph(std::vector<uint8_t>& bitmaps, char c, uint8_t width, uint8_t height,
                 const std::optional<VLDisplayGlyphShape>& shape, int32_t baseline) {
    size_t stride = (width + 7) / 8;
    size_t start = bitmaps.size();
    bitmaps.resize(start + stride * height, 0);
    auto set = [&](size_t col, size_t row) {
        bitmaps[start + row * stride + col / 8] |= static_cast<uint8_t>(0x80 >> (col % 8));
    };
    if (shape) {
        VLDisplayPlaceGlyph(*shape, width, height, baseline, (width - shape->width) / 2,
                            [&](int32_t x, int32_t y) { set(size_t(x), size_t(y)); });
        return;
    }
    if (c == ' ')
        return;
    for (size_t row = 0; row < height; ++row)
        for (size_t col = 0; col < width; ++col)
            if (row == 0 || row + 1 == height || col == 0 || col + 1 == width)
                set(col, row);
}

// The display's pixels are half again as tall as they are wide (its picture repeats rows 6
// times and columns 4 times). The numeral fonts' glyphs are drawn that much wider, so that the
// big numbers keep their proportions on the screen, and they stand in the middle of their rows.
constexpr double kPixelAspect = 1.5;

// `present`: the codes of the font that have a glyph (all when none); `overrides`: characters
// whose cell width the display fixes, with `widths`.
FontData makeGlanxFont(uint8_t digitWidth, uint8_t height, uint8_t first, uint8_t last,
                       const char* present, const std::string& overrides, const uint8_t* widths) {
    auto has = [present](int code) {
        return !present || (code && std::strchr(present, static_cast<char>(code)));
    };
    std::vector<uint32_t> covered;
    for (int code = first; code <= last; ++code)
        if (has(code))
            covered.push_back(static_cast<uint32_t>(code));
    auto& rasterizer = VLDisplayGlyphRasterizer::shared();
    double xScale = present ? kPixelAspect : 1.0;
    auto fit = rasterizer.fitRows(kFace, covered, height, digitWidth, xScale);
    if (fit && present)
        fit->baseline -= (height - fit->inkRows) / 2;

    FontData font;
    for (int code = first; code <= last; ++code) {
        char c = static_cast<char>(code);
        VLGLANXCharDescriptor d;
        if (has(code)) {
            std::optional<VLDisplayGlyphShape> shape;
            if (fit)
                shape = rasterizer.shape(kFace, uint32_t(code), fit->pixelSize, xScale);
            if (const char* at = std::strchr(overrides.c_str(), c); at && c)
                d.width = widths[at - overrides.c_str()];
            else if (shape && shape->width > 0)
                d.width = static_cast<uint8_t>(std::min(shape->width, 255));
            else if (shape)
                d.width = static_cast<uint8_t>(std::clamp(shape->advance, 1, 255));
            else
                d.width = estimatedWidth(c, height, digitWidth);
            d.offset = static_cast<uint16_t>(font.bitmaps.size());
            appendGlyph(font.bitmaps, c, d.width, height, shape, fit ? fit->baseline : 0);
        }
        font.descriptors.push_back(d);
    }
    font.info = VLGLANXFontInfo{digitWidth,         height, first, last, font.descriptors.data(),
                                font.bitmaps.data()};
    return font;
}

constexpr const char* kLargeSet = " %,-./0123456789:ENSW";
constexpr const char* kHugeSet = " ,-./0123456789:";

}  // namespace

const VLGLANXFontInfo& helveticaNeue10ptFontInfo() {
    static const uint8_t widths[] = {1, 6, 6, 6, 8};
    static const FontData font = makeGlanxFont(6, 13, 32, 126, nullptr, ":SPED", widths);
    return font.info;
}

const VLGLANXFontInfo& helveticaNeue19ptFontInfo() {
    static const uint8_t widths[] = {2, 13, 13, 13, 14};
    static const FontData font = makeGlanxFont(12, 25, 32, 126, nullptr, ":SPED", widths);
    return font.info;
}

const VLGLANXFontInfo& helveticaNeue26ptFontInfo() {
    static const uint8_t widths[] = {3, 14, 14};
    static const FontData font = makeGlanxFont(16, 26, 32, 87, kLargeSet, ":SE", widths);
    return font.info;
}

const VLGLANXFontInfo& helveticaNeue33ptFontInfo() {
    static const uint8_t widths[] = {7, 18, 18};
    static const FontData font = makeGlanxFont(23, 33, 32, 87, kLargeSet, ":SE", widths);
    return font.info;
}

const VLGLANXFontInfo& helveticaNeue48ptFontInfo() {
    static const uint8_t widths[] = {10};
    static const FontData font = makeGlanxFont(34, 48, 32, 58, kHugeSet, ":", widths);
    return font.info;
}

const VLGLANXFontInfo& fontInfoForFontID(int32_t number) {
    switch (number) {
        case 1:
            return helveticaNeue19ptFontInfo();
        case 2:
            return helveticaNeue26ptFontInfo();
        case 3:
            return helveticaNeue33ptFontInfo();
        case 4:
            return helveticaNeue48ptFontInfo();
        default:
            return helveticaNeue10ptFontInfo();
    }
}

int32_t smallerFont(int32_t number) {
    switch (number) {
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
            return 3;
        default:
            return 0;
    }
}
