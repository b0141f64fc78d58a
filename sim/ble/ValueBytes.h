#pragma once
// Little-endian fields the simulated peripherals write into their characteristic values.

#include <cstdint>

#include "platform/ble/Types.h"

namespace sim::ble {

inline void put16(platform::ble::Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put24(platform::ble::Bytes& b, uint32_t v) {
    for (int i = 0; i < 3; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put32(platform::ble::Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace sim::ble
