#pragma once
// The Timex watch's five fonts: a record with the height and a list of ranges of character
// codes, each with one character record per code {width, advance, bytes per row, glyph bits}
// (font-height rows, most significant bit first, a set bit is ink).

#include <cstdint>
#include <memory>
#include <vector>

struct VLTimexCharInfo {
    uint8_t width = 0;
    uint8_t advance = 0;
    uint8_t bytesPerRow = 0;
    std::vector<uint8_t> bits;
};

struct VLTimexFontProp {
    uint8_t first = 0;
    uint8_t last = 0;
    std::vector<VLTimexCharInfo> characters;
    const VLTimexFontProp* next = nullptr;
};

struct VLTimexFont {
    uint8_t unused = 0;
    uint8_t height = 0;
    uint8_t lineDistance = 0;
    uint8_t xMagnification = 1;
    uint8_t yMagnification = 1;
    const VLTimexFontProp* firstProp = nullptr;
    std::vector<std::unique_ptr<VLTimexFontProp>> props;  // owns the ranges
};

const VLTimexFont& GUI_FontAkzidenzGroteskBQCnd26Numerals();
const VLTimexFont& GUI_FontAkzidenzGroteskBQCnd12v8();
const VLTimexFont& GUI_FontAkzidenzGroteskBQCnd14Numerals();
const VLTimexFont& GUI_FontTOD39();
const VLTimexFont& GUI_FontAkzidenzGroteskBQCnd10v6();
