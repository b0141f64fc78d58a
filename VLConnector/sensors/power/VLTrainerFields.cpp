#include "VLConnector/sensors/power/VLTrainerFields.h"

#include <algorithm>
#include <cmath>

#include "VLConnector/sensors/power/VLWireValues.h"

namespace vlpower {

std::optional<uint16_t> resistanceField(float r) {
    if (!std::isfinite(r))
        return std::nullopt;
    r = std::max(r, 0.0f);
    if (r > 1.0f)
        return 0;
    return low16(static_cast<float>((1.0f - r) * 16383.0f));
}

std::optional<uint16_t> gradeField(float g) {
    if (!std::isfinite(g))
        return std::nullopt;
    g = std::min(g, 1.0f);
    if (g < -1.0f)
        return 0;
    const float v = (g + 1.0f) * 65536.0f * 0.5f;
    return v >= 65535.0f ? uint16_t{65535} : low16(v);
}

std::optional<uint16_t> windSpeedField(float windSpeed) {
    if (!std::isfinite(windSpeed))
        return std::nullopt;
    // The bound is the single-precision 32.768, in double precision.
    const double bound = static_cast<double>(32.768f);
    const double v = std::min(static_cast<double>(windSpeed), bound);
    if (v < -bound)
        return 0;
    const float scaled = static_cast<float>(v + bound) * 1000.0f;
    return scaled >= 65535.0f ? uint16_t{65535} : low16(scaled);
}

}  // namespace vlpower
