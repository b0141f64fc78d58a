#pragma once
// The bytes both health test files build their records from.

#include <initializer_list>

#include "platform/ble/Types.h"

namespace healthtest {

// 2021-06-15 08:30:00 as a 7-byte date-time.
inline const platform::ble::Bytes kDateTime{0xE5, 0x07, 0x06, 0x0F, 0x08, 0x1E, 0x00};

inline platform::ble::Bytes concat(std::initializer_list<platform::ble::Bytes> parts) {
    platform::ble::Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace healthtest
