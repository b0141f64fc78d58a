#pragma once
// Little helpers of the power profile's codecs: scaled values to wire integers (truncated
// toward zero, low bits kept) and optional little-endian reads that take no value whose bytes
// are missing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vlpower {

// trunc(x) as a 64-bit integer; 0 for values no integer holds (NaN, infinities, huge values).
inline int64_t truncated(double x) {
    if (!std::isfinite(x) || std::fabs(x) >= 9.0e18)
        return 0;
    return static_cast<int64_t>(x);
}

inline uint16_t low16(double x) {
    return static_cast<uint16_t>(static_cast<uint64_t>(truncated(x)) & 0xFFFF);
}

inline uint32_t low32(double x) {
    return static_cast<uint32_t>(static_cast<uint64_t>(truncated(x)) & 0xFFFFFFFF);
}

inline std::optional<uint8_t> u8At(const std::vector<uint8_t>& b, size_t i) {
    if (i >= b.size())
        return std::nullopt;
    return b[i];
}

inline std::optional<uint16_t> u16At(const std::vector<uint8_t>& b, size_t i) {
    if (i + 2 > b.size())
        return std::nullopt;
    return static_cast<uint16_t>(b[i] | b[i + 1] << 8);
}

inline std::optional<uint32_t> u32At(const std::vector<uint8_t>& b, size_t i) {
    if (i + 4 > b.size())
        return std::nullopt;
    return static_cast<uint32_t>(b[i]) | static_cast<uint32_t>(b[i + 1]) << 8 |
           static_cast<uint32_t>(b[i + 2]) << 16 | static_cast<uint32_t>(b[i + 3]) << 24;
}

inline void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v & 0xFFFF));
    put16(b, static_cast<uint16_t>(v >> 16));
}

}  // namespace vlpower
