#include "VLConnector/sensordata/VLBikeSpeedCadenceData.h"

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/sensordata/VLStringFormat.h"
#include "VLConnector/settings/VLConnectorSettings.h"

namespace {

// No event within the coasting time-out: the wheel or crank stands still.
bool isCoasting(double lastEventTime) {
    return VLSensorData::now() - lastEventTime > VLSensorData::settings()->bikeCoastingTimeout();
}

std::string cadenceText(double lastEventTime, uint8_t rpm, bool withUnits) {
    if (isCoasting(lastEventTime))
        return VLSensorData::settings()->staleDataString();
    return VLStringWithFormat("%u%s", unsigned{rpm}, withUnits ? " RPM" : "");
}

std::string speedText(double lastEventTime, uint16_t wheelRPM, bool withUnits) {
    auto settings = VLSensorData::settings();
    if (isCoasting(lastEventTime))
        return settings->staleDataString();
    double speed = wheelRPM * 0.06 * settings->bikeWheelCircumference();  // km/h
    const bool metric = settings->useMetricUnits();
    if (!metric)
        speed = VLAPIUtilities::kilometersToMiles(speed);
    return VLStringWithFormat("%1.1f%s", speed, withUnits ? (metric ? " km/h" : " MPH") : "");
}

std::string distanceText(uint32_t wheelRevolutions, bool withUnits) {
    auto settings = VLSensorData::settings();
    double distance =
        settings->bikeWheelCircumference() * static_cast<double>(wheelRevolutions) / 1000.0;
    const bool metric = settings->useMetricUnits();
    if (!metric)
        distance = VLAPIUtilities::kilometersToMiles(distance);
    return VLStringWithFormat("%1.2f%s", distance, withUnits ? (metric ? " km" : " mi") : "");
}

}  // namespace

std::string VLBikeCadenceData::formattedCadence(bool withUnits) const {
    return cadenceText(lastDataTime(), instantCrankRPM(), withUnits);
}

std::string VLBikeSpeedData::formattedSpeed(bool withUnits) const {
    return speedText(lastDataTime(), instantWheelRPM(), withUnits);
}

std::string VLBikeSpeedData::formattedDistance(bool withUnits) const {
    return distanceText(accumWheelRevolutions(), withUnits);
}

VLBikeSpeedCadenceData::VLBikeSpeedCadenceData(double time, double wheelTime, double cadenceTime)
    : VLSensorData(time), lastWheelDataTime_(wheelTime), lastCadenceDataTime_(cadenceTime) {}

std::string VLBikeSpeedCadenceData::formattedCadence(bool withUnits) const {
    return cadenceText(lastCadenceDataTime_, instantCrankRPM(), withUnits);
}

std::string VLBikeSpeedCadenceData::formattedSpeed(bool withUnits) const {
    return speedText(lastWheelDataTime_, instantWheelRPM(), withUnits);
}

std::string VLBikeSpeedCadenceData::formattedDistance(bool withUnits) const {
    return distanceText(accumWheelRevolutions(), withUnits);
}
