#include "VLConnector/sensordata/VLBikePowerData.h"

#include <algorithm>
#include <cmath>

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/sensordata/VLStringFormat.h"
#include "VLConnector/settings/VLConnectorSettings.h"

VLBikePowerData::VLBikePowerData(double time, double wheelTime, double cadenceTime)
    : VLBikePowerData_Deprecated(time),
      lastWheelDataTime_(wheelTime),
      lastCadenceDataTime_(cadenceTime) {}

std::optional<double> VLBikePowerData::instantSpeed() const {
    auto settings = VLSensorData::settings();
    if (now() - lastWheelDataTime_ > settings->bikeCoastingTimeout())
        return std::nullopt;
    return settings->bikeWheelCircumference() * instantWheelRPM() / 60.0;
}

bool VLBikePowerData::isCoasting() const {
    const double timeout = VLSensorData::settings()->bikeCoastingTimeout();
    double limit = timeout;
    if (crankRevolutionSupported_ && !wheelRevolutionSupported_) {
        // A slow cadence leaves long gaps between crank events (a cadence of 0 gives 7 s).
        const double revolution = instantCadence() == 0 ? INFINITY : 60.0 / instantCadence() + 1.0;
        limit = std::min(7.0, std::max(revolution, timeout));
    }
    return now() - lastCadenceDataTime_ > std::trunc(limit);
}

std::string VLBikePowerData::formattedPower(bool withUnits) const {
    if (isDataStale())
        return settings()->staleDataString();
    return VLStringWithFormat("%d%s", int{instantPower()}, withUnits ? " watts" : "");
}

std::string VLBikePowerData::formattedCadence(bool withUnits) const {
    if (isCoasting())
        return settings()->staleDataString();
    return VLStringWithFormat("%u%s", unsigned{instantCadence()}, withUnits ? " RPM" : "");
}

std::string VLBikePowerData::formattedSpeed(bool withUnits) const {
    auto settings = VLSensorData::settings();
    const auto speed = instantSpeed();
    if (!speed)
        return settings->staleDataString();
    double kmh = *speed * 3.6;
    const bool metric = settings->useMetricUnits();
    if (!metric)
        kmh = VLAPIUtilities::kilometersToMiles(kmh);
    return VLStringWithFormat("%1.1f%s", kmh, withUnits ? (metric ? " km/h" : " MPH") : "");
}

std::string VLBikePowerData::formattedDistance(bool withUnits) const {
    auto settings = VLSensorData::settings();
    double km = settings->bikeWheelCircumference() * wheelRevolutions() / 1000.0;
    const bool metric = settings->useMetricUnits();
    if (!metric)
        km = VLAPIUtilities::kilometersToMiles(km);
    return VLStringWithFormat("%1.2f%s", km, withUnits ? (metric ? " km" : " mi") : "");
}
