#include "VLConnector/display/VLDisplayUTF8Decoder.h"

namespace {
// Bytes to character classes, then the transitions of the nine states by class.
constexpr uint8_t utf8d[] = {
    // 0x00..0x7F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x80..0xBF
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    // 0xC0..0xFF
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8,
    // transitions, 16 classes per state
    0, 1, 2, 3, 5, 8, 7, 1, 1, 1, 4, 6, 1, 1, 1, 1,  // s0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // s1
    1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1,  // s2
    1, 2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1,  // s3
    1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1,  // s4
    1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1,  // s5
    1, 1, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,  // s6
    1, 3, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,  // s7
    1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // s8
};
}  // namespace

uint32_t decode(uint32_t* state, uint32_t* codep, uint32_t byte) {
    byte &= 0xFF;
    uint32_t type = utf8d[byte];
    *codep =
        (*state != VLDisplayUTF8Accept) ? (byte & 0x3Fu) | (*codep << 6) : (0xFFu >> type) & byte;
    *state = utf8d[256 + *state * 16 + type];
    return *state;
}

std::vector<uint32_t> VLDisplayCharactersOfUTF8(std::string_view text) {
    constexpr uint32_t kReplacement = 0xFFFD;
    std::vector<uint32_t> characters;
    characters.reserve(text.size());
    uint32_t state = VLDisplayUTF8Accept, codepoint = 0;
    size_t sequenceStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (state == VLDisplayUTF8Accept)
            sequenceStart = i;
        decode(&state, &codepoint, static_cast<unsigned char>(text[i]));
        if (state == VLDisplayUTF8Accept) {
            characters.push_back(codepoint);
        } else if (state == VLDisplayUTF8Reject) {
            characters.push_back(kReplacement);
            state = VLDisplayUTF8Accept;
            if (i > sequenceStart)
                --i;  // the byte that broke the sequence may start the next one
        }
    }
    if (state != VLDisplayUTF8Accept)
        characters.push_back(kReplacement);
    return characters;
}
