#include "VLConnector/sensordata/VLWeightScaleData.h"

#include <cmath>
#include <limits>
#include <vector>

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/sensordata/VLStringFormat.h"
#include "VLConnector/settings/VLConnectorSettings.h"

namespace {

// Code points of UTF-8 text; a byte that starts no valid sequence counts as itself.
std::vector<uint32_t> codePoints(const std::string& text) {
    std::vector<uint32_t> points;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        bool valid = length > 0 && i + length <= text.size();
        uint32_t point = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            point = (point << 6) | (next & 0x3F);
        }
        if (!valid) {
            points.push_back(lead);
            ++i;
        } else {
            points.push_back(point);
            i += length;
        }
    }
    return points;
}

// Upper case for the letters a scale can show (ASCII and Latin-1).
uint32_t upperCased(uint32_t c) {
    if (c >= 'a' && c <= 'z')
        return c - 0x20;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 0x20;
    return c;
}

int32_t truncatedCentimetres(float height) {
    if (!std::isfinite(height))
        return 0;
    const double truncated = std::trunc(static_cast<double>(height));
    if (truncated >= std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (truncated <= std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(truncated);
}

}  // namespace

std::string VLWeightScaleData::formattedWeight(bool withUnits) const {
    auto settings = VLSensorData::settings();
    if (!(bodyWeight() > 0))
        return settings->staleDataString();
    if (settings->useMetricUnits())
        return VLStringWithFormat("%1.1f%s", static_cast<double>(bodyWeight()),
                                  withUnits ? " kg" : "");
    return VLStringWithFormat("%1.1f%s",
                              static_cast<double>(VLAPIUtilities::kilogramsToPounds(bodyWeight())),
                              withUnits ? " lbs" : "");
}

std::shared_ptr<VLBTLEWeightScaleUser> VLBTLEWeightScaleUser::userRecordWithInitials(
    const std::string& initials, float minWeightKg, float maxWeightKg, float heightCm,
    float goalWeightKg, float toleranceKg) {
    if (!(minWeightKg > 0 && minWeightKg < maxWeightKg))
        return nullptr;
    auto user = std::make_shared<VLBTLEWeightScaleUser>();
    const auto letters = codePoints(initials);
    uint8_t stored[3] = {0, 0, 0};
    for (size_t i = 0; i < letters.size() && i < 3; ++i)
        stored[i] = static_cast<uint8_t>(upperCased(letters[i]) & 0xFF);
    user->setC_initial_left(stored[0]);
    user->setC_initial_middle(stored[1]);
    user->setC_initial_right(stored[2]);
    user->setUser_range_min_weight_kg(minWeightKg);
    user->setUser_range_max_weight_kg(maxWeightKg);
    user->setUser_goal_weight_kg(goalWeightKg);
    user->setTolerance_kg(toleranceKg);
    user->setHeight_in_cm(truncatedCentimetres(heightCm));
    return user;
}
