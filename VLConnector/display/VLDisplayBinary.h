#pragma once
// Small helpers of the binary image: the one-byte limits and UTF-8 aware text cuts.

#include <cstdint>
#include <string>
#include <string_view>

namespace vldisplay {

// A length limit as the image announces it: clamped to 0..255.
inline uint8_t clampToByte(int64_t value) {
    return value < 0 ? 0 : value > 255 ? 255 : uint8_t(value);
}

// The longest prefix of the text of at most `limit` bytes that does not split a UTF-8 character.
// A text that is not well-formed UTF-8 is cut at the byte limit wherever the bytes do not look
// like a character's continuation.
inline std::string_view utf8Prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    // Back off over continuation bytes (10xxxxxx) to the start of the character the limit splits;
    // at most three, the longest tail of a character.
    size_t backed = 0;
    while (cut > 0 && backed < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
        ++backed;
    }
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        cut = limit;
    return text.substr(0, cut);
}

}  // namespace vldisplay
