#include "VLConnector/sensordata/VLOdometerHistory.h"

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/sensordata/VLSensorData.h"
#include "VLConnector/settings/VLConnectorSettings.h"

VLOdometerHistory::VLOdometerHistory()
    : bikeWheelCircumference_(VLSensorData::settings()->bikeWheelCircumference()) {
    aulHistoryBuffer_.fill(kNoValue);
}

uint32_t VLOdometerHistory::getWheelRevolutionsForWeek(uint8_t week) const {
    if (week > kWeeks)
        return kNoValue;
    if (week == 0)
        return ulCurrentWheelRevolutions_;
    return aulHistoryBuffer_[week - 1];
}

float VLOdometerHistory::getOdometerForWeek(uint8_t week) const {
    const uint32_t revolutions = getWheelRevolutionsForWeek(week);
    if (week > kWeeks || revolutions == kNoValue)
        return -1;
    double distance = revolutions * static_cast<double>(bikeWheelCircumference_) / 1000.0;
    if (!VLSensorData::settings()->useMetricUnits())
        distance = VLAPIUtilities::kilometersToMiles(distance);
    return static_cast<float>(distance);
}

float VLOdometerHistory::getDistanceForWeek(uint8_t week) const {
    if (week > kWeeks)
        return -1;
    const float odometer = getOdometerForWeek(week);
    if (odometer == -1)
        return -1;
    float older = week < kWeeks ? getOdometerForWeek(week + 1) : 0;
    if (older == -1)
        older = 0;
    // An odometer below the week before's was set lower during the week: what was ridden in
    // it is not known, and is never a negative distance.
    if (odometer < older)
        return -1;
    return odometer - older;
}
