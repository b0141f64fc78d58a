#include "VLConnector/core/VLUtf8.h"

#include <cstdint>

std::string VLUtf8Prefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    size_t end = maxBytes;
    // Step back over continuation bytes, so the cut falls before a character's first byte.
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}
