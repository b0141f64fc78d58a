#pragma once
// Multi-byte fields of an ANT page the decoder already holds whole (8 bytes), read in place.

#include <cstdint>

namespace spokewire {

inline uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace spokewire
