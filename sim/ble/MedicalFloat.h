#pragma once
// The medical devices' number formats (IEEE 11073 short float, 16 bits: 4-bit exponent and 12-bit
// mantissa; and float, 32 bits: 8-bit exponent and 24-bit mantissa, both base 10), with the special
// codes a device sends where it has no number: not a number, not at this resolution, the two
// infinities and the reserved code.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/ble/Types.h"

namespace sim::ble {

enum class Special { None, NotANumber, NotAtThisResolution, PlusInfinity, MinusInfinity, Reserved };

inline const char* specialName(Special s) {
    switch (s) {
        case Special::NotANumber: return "not a number";
        case Special::NotAtThisResolution: return "not at this resolution";
        case Special::PlusInfinity: return "+infinity";
        case Special::MinusInfinity: return "-infinity";
        case Special::Reserved: return "reserved";
        case Special::None: break;
    }
    return "a number";
}

// The special code drawn from `n` (any number).
inline Special specialFrom(uint64_t n) {
    return static_cast<Special>(1 + n % 5);
}

// `value` as a short float with `exponent`: the mantissa is rounded (and held within what it
// carries without meeting the special codes).
inline platform::ble::Bytes shortFloat(double value, int exponent) {
    long mantissa = std::lround(value / std::pow(10.0, exponent));
    mantissa = std::clamp(mantissa, -2000L, 2000L);
    const uint16_t raw = static_cast<uint16_t>((static_cast<unsigned>(mantissa) & 0x0FFFu) |
                                               (static_cast<unsigned>(exponent) & 0x0Fu) << 12);
    return {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)};
}

// What a short float of `value` with `exponent` carries (the number a reader must see).
inline double shortFloatValue(double value, int exponent) {
    const long mantissa = std::clamp(std::lround(value / std::pow(10.0, exponent)), -2000L, 2000L);
    return static_cast<double>(mantissa) * std::pow(10.0, exponent);
}

inline platform::ble::Bytes shortFloatSpecial(Special s) {
    uint16_t raw = 0x07FF;
    switch (s) {
        case Special::NotAtThisResolution: raw = 0x0800; break;
        case Special::PlusInfinity: raw = 0x07FE; break;
        case Special::MinusInfinity: raw = 0x0802; break;
        case Special::Reserved: raw = 0x0801; break;
        default: break;
    }
    return {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)};
}

inline platform::ble::Bytes medicalFloat(double value, int exponent) {
    long mantissa = std::lround(value / std::pow(10.0, exponent));
    mantissa = std::clamp(mantissa, -8000000L, 8000000L);
    const uint32_t raw = (static_cast<uint32_t>(mantissa) & 0x00FFFFFFu) |
                         (static_cast<uint32_t>(exponent) & 0xFFu) << 24;
    return {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8),
            static_cast<uint8_t>(raw >> 16), static_cast<uint8_t>(raw >> 24)};
}

inline double medicalFloatValue(double value, int exponent) {
    const long mantissa =
        std::clamp(std::lround(value / std::pow(10.0, exponent)), -8000000L, 8000000L);
    return static_cast<double>(mantissa) * std::pow(10.0, exponent);
}

inline platform::ble::Bytes medicalFloatSpecial(Special s) {
    uint32_t raw = 0x007FFFFF;
    switch (s) {
        case Special::NotAtThisResolution: raw = 0x00800000; break;
        case Special::PlusInfinity: raw = 0x007FFFFE; break;
        case Special::MinusInfinity: raw = 0x00800002; break;
        case Special::Reserved: raw = 0x00800001; break;
        default: break;
    }
    return {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8),
            static_cast<uint8_t>(raw >> 16), static_cast<uint8_t>(raw >> 24)};
}

}  // namespace sim::ble
