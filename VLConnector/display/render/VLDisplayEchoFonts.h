#pragma once
// The Echo watches' twelve bitmap fonts. Each table has 497 glyphs, one for each character of
// VLDisplayEchoCharacters.h in its order. A glyph is {rows, width, rows x ceil(width / 8)
// bytes}, most significant bit first, a CLEAR bit is ink; every glyph of a table has the
// table's point size as rows.

#include <cstdint>
#include <optional>
#include <vector>

#include "VLConnector/display/VLDisplayEchoCharacters.h"

struct VLEchoGlyph {
    uint8_t rows = 0;
    uint8_t width = 0;
    std::vector<uint8_t> bits;
};

struct VLEchoFont {
    int32_t pointSize = 0;
    std::vector<VLEchoGlyph> glyphs;  // 497 entries
};

// Font numbers 5 (and every number not listed), 6, 7, 19, 20 ... 27 choose the 12, 14, 16, 18,
// 24, 30, 36, 42, 52, 62, 76 and 94 pt tables.
const VLEchoFont& fontEchoFontID(int32_t number);
// The 2048-byte screen mask: a disc of diameter 128 in the frame-buffer layout.
const std::vector<uint8_t>& echoMask();
