#include "VLConnector/sensordata/VLFootpodData.h"

#include <cmath>

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/sensordata/VLStringFormat.h"
#include "VLConnector/settings/VLConnectorSettings.h"

namespace {

constexpr float kStandingSpeed = 0.01f;  // m/s

}  // namespace

std::string VLFootpodData::formattedSpeed(bool withUnits) const {
    auto settings = VLSensorData::settings();
    if (isDataStale() || !(instantaneousSpeed() >= kStandingSpeed))  // standing, or no number
        return settings->staleDataString();
    if (settings->useMetricUnits())
        return VLStringWithFormat("%1.1f%s", static_cast<double>(instantaneousSpeed()),
                                  withUnits ? " m/s" : "");
    return VLStringWithFormat("%1.1f%s", VLAPIUtilities::metersToFeet(instantaneousSpeed()),
                              withUnits ? " ft/s" : "");
}

std::string VLFootpodData::formattedPace(bool withUnits) const {
    auto settings = VLSensorData::settings();
    if (isDataStale() || !(instantaneousSpeed() >= kStandingSpeed))  // standing, or no number
        return settings->staleDataString();
    const bool metric = settings->useMetricUnits();
    // Seconds per kilometre or per mile. The speed is a single-precision number: a pace of whole
    // seconds comes out a few millionths either side of them, and is taken to the millisecond
    // before its seconds are counted, never shown a second short.
    const double exact = (metric ? 1000.0 : 1609.344) / instantaneousSpeed();
    // Whole minutes, however many, so that a slow pace does not wrap at the hour.
    const long long seconds =
        static_cast<long long>(std::floor(std::round(exact * 1000.0) / 1000.0));
    return VLStringWithFormat("%lld:%02lld%s", seconds / 60, seconds % 60,
                              withUnits ? (metric ? " min/km" : " min/mi") : "");
}

std::string VLFootpodData::formattedCadence(bool withUnits) const {
    if (isDataStale())
        return VLSensorData::settings()->staleDataString();
    return VLStringWithFormat("%1.2f%s", static_cast<double>(cadence()), withUnits ? " s/m" : "");
}

std::string VLFootpodData::formattedDistance(bool withUnits) const {
    double distance = accumulatedDistance() / 1000.0;
    const bool metric = VLSensorData::settings()->useMetricUnits();
    if (!metric)
        distance = VLAPIUtilities::kilometersToMiles(distance);
    return VLStringWithFormat("%1.2f%s", distance, withUnits ? (metric ? " km" : " mi") : "");
}
