#include "VLConnector/sensors/power/VLTrainerFields.h"

#include <algorithm>
#include <cmath>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/sensors/power/VLWireValues.h"

namespace vlpower {

namespace {

// A scaled field: whole units from `lowest` to 65535, by the control points' one rule for what a
// field can carry.
std::optional<uint16_t> scaled16(double scaled, int64_t lowest = 0) {
    auto v = VLControlPointDecoder::fieldValue(scaled, lowest, 0xFFFF);
    if (!v)
        return std::nullopt;
    return static_cast<uint16_t>(*v);
}

}  // namespace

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

std::optional<uint16_t> weightField(float weight) {
    return scaled16(static_cast<double>(weight) * 100.0);
}

std::optional<uint16_t> rollingResistanceField(double rollingResistance) {
    return scaled16(rollingResistance * 10000.0);
}

std::optional<uint16_t> windResistanceField(float windResistance) {
    return scaled16(static_cast<double>(windResistance) * 1000.0);
}

std::optional<uint16_t> wheelCircumferenceField(float circumference) {
    return scaled16(static_cast<double>(circumference) * 10.0);
}

std::optional<uint16_t> brakeStrengthFactorField(float factor) {
    return scaled16(static_cast<double>(factor) * 1000.0, 1);
}

}  // namespace vlpower
