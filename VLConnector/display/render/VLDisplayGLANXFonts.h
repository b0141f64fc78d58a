#pragma once
// The GLANX display's five bitmap fonts. A glyph is `height` rows of ceil(width / 8) bytes from
// its offset into the bitmaps, most significant bit first, a set bit is ink; width 0 marks a
// character the font lacks.

#include <cstdint>
#include <vector>

struct VLGLANXCharDescriptor {
    uint8_t width = 0;
    uint16_t offset = 0;
};

struct VLGLANXFontInfo {
    uint8_t digitWidth = 0;
    uint8_t height = 0;
    uint8_t first = 0;
    uint8_t last = 0;
    const VLGLANXCharDescriptor* descriptors = nullptr;
    const uint8_t* bitmaps = nullptr;
};

const VLGLANXFontInfo& helveticaNeue10ptFontInfo();
const VLGLANXFontInfo& helveticaNeue19ptFontInfo();
const VLGLANXFontInfo& helveticaNeue26ptFontInfo();
const VLGLANXFontInfo& helveticaNeue33ptFontInfo();
const VLGLANXFontInfo& helveticaNeue48ptFontInfo();

// The font of a font number: 1 to 4 the larger fonts, any other number the 10 pt font.
const VLGLANXFontInfo& fontInfoForFontID(int32_t number);
// 1, 2, 3 for 2, 3, 4; 0 for any other number.
int32_t smallerFont(int32_t number);
