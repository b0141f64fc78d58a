#include "VLConnector/display/VLDisplayUTF8Decoder.h"

#include <algorithm>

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

namespace {
// The bytes a lead byte announces in all (the old six-byte scheme, so that a lead beyond
// today's range still swallows its own continuation bytes); 1 for a byte that leads nothing.
size_t announcedLength(uint8_t lead) {
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xF8 && lead <= 0xFB)
        return 5;
    if (lead >= 0xFC && lead <= 0xFD)
        return 6;
    return 1;
}

bool isContinuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}
}  // namespace

std::vector<uint32_t> VLDisplayCharactersOfUTF8(std::string_view text) {
    constexpr uint32_t kReplacement = 0xFFFD;
    std::vector<uint32_t> characters;
    characters.reserve(text.size());
    auto byteAt = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    size_t i = 0;
    while (i < text.size()) {
        uint32_t state = VLDisplayUTF8Accept, codepoint = 0;
        size_t start = i;
        while (i < text.size()) {
            decode(&state, &codepoint, byteAt(i));
            if (state == VLDisplayUTF8Reject)
                break;
            ++i;
            if (state == VLDisplayUTF8Accept)
                break;
        }
        if (state == VLDisplayUTF8Accept) {
            characters.push_back(codepoint);
            continue;
        }
        // One bad sequence, one replacement: a lead byte with the continuation bytes it
        // announces (an encoded surrogate, an overlong form, a cut sequence), or a run of
        // continuation bytes that no lead byte announced. The byte that broke it off starts
        // the next character.
        uint8_t lead = byteAt(start);
        size_t end = start + 1;
        if (isContinuation(lead)) {
            while (end < text.size() && isContinuation(byteAt(end)))
                ++end;
        } else {
            size_t limit = std::min(text.size(), start + announcedLength(lead));
            while (end < limit && isContinuation(byteAt(end)))
                ++end;
        }
        characters.push_back(kReplacement);
        i = end;
    }
    return characters;
}
