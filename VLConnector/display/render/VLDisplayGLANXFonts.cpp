// The glyph shapes are simple outlines of each character's cell; the metrics (heights, digit
// cells, covered codes and the widths the text fitting depends on) are the display's.

#include "VLConnector/display/render/VLDisplayGLANXFonts.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

struct FontData {
    VLGLANXFontInfo info;
    std::vector<VLGLANXCharDescriptor> descriptors;
    std::vector<uint8_t> bitmaps;
};

// Width of a glyph in a font of the given height; specific widths for the text the display
// shows most.
uint8_t glyphWidth(char c, uint8_t height, uint8_t digitWidth, const std::string& overrides,
                   const uint8_t* overrideWidths) {
    if (const char* at = std::strchr(overrides.c_str(), c); at && c)
        return overrideWidths[at - overrides.c_str()];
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

// An outline of the cell, empty for the space.
void appendGlyph(std::vector<uint8_t>& bitmaps, char c, uint8_t width, uint8_t height) {
    size_t stride = (width + 7) / 8;
    size_t start = bitmaps.size();
    bitmaps.resize(start + stride * height, 0);
    if (c == ' ')
        return;
    auto set = [&](size_t row, size_t col) {
        bitmaps[start + row * stride + col / 8] |= static_cast<uint8_t>(0x80 >> (col % 8));
    };
    for (size_t row = 0; row < height; ++row) {
        for (size_t col = 0; col < width; ++col) {
            bool edge = row == 0 || row + 1 == height || col == 0 || col + 1 == width;
            if (edge)
                set(row, col);
        }
    }
}

FontData makeFont(uint8_t digitWidth, uint8_t height, uint8_t first, uint8_t last,
                  const char* present, const std::string& overrides, const uint8_t* widths) {
    FontData font;
    for (int code = first; code <= last; ++code) {
        char c = static_cast<char>(code);
        bool has = !present || (c && std::strchr(present, c));
        VLGLANXCharDescriptor d;
        if (has) {
            d.width = glyphWidth(c, height, digitWidth, overrides, widths);
            d.offset = static_cast<uint16_t>(font.bitmaps.size());
            appendGlyph(font.bitmaps, c, d.width, height);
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
    static const FontData font = makeFont(6, 13, 32, 126, nullptr, ":SPED", widths);
    return font.info;
}

const VLGLANXFontInfo& helveticaNeue19ptFontInfo() {
    static const uint8_t widths[] = {2, 13, 13, 13, 14};
    static const FontData font = makeFont(12, 25, 32, 126, nullptr, ":SPED", widths);
    return font.info;
}

const VLGLANXFontInfo& helveticaNeue26ptFontInfo() {
    static const uint8_t widths[] = {3, 14, 14};
    static const FontData font = makeFont(16, 26, 32, 87, kLargeSet, ":SE", widths);
    return font.info;
}

const VLGLANXFontInfo& helveticaNeue33ptFontInfo() {
    static const uint8_t widths[] = {7, 18, 18};
    static const FontData font = makeFont(23, 33, 32, 87, kLargeSet, ":SE", widths);
    return font.info;
}

const VLGLANXFontInfo& helveticaNeue48ptFontInfo() {
    static const uint8_t widths[] = {10};
    static const FontData font = makeFont(34, 48, 32, 58, kHugeSet, ":", widths);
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
