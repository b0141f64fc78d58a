#pragma once
// Whole numbers from floating-point values, for fields of a fixed width.

#include <cmath>
#include <cstdint>

// The low 32 bits of the whole part of `v` (a negative one as two's complement), also of a value
// no 64-bit integer holds; 0 for one that is not finite.
inline uint32_t VLLow32BitsOfWholePart(double v) {
    if (!std::isfinite(v))
        return 0;
    const double low = std::fmod(std::trunc(v), 4294967296.0);
    return static_cast<uint32_t>(low < 0 ? low + 4294967296.0 : low);
}
