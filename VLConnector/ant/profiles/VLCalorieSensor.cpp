#include "VLConnector/ant/profiles/VLCalorieSensor.h"
#include "VLConnector/core/VLUnpackBytes.h"

VLCalorieSensor::VLCalorieSensor() {
    setType(VL_SENSORTYPE_CALORIMETER);
    reset();
}

void VLCalorieSensor::reset() {
    Locked lock(*this);
    usBurnRate_ = usTotalCalories_ = usElapsedTime_ = 0;
    ucConfidence_ = 0;
    usAvgBurnRate_ = usSmartCal_ = 0;
    setLastDataTime(0);
}

bool VLCalorieSensor::processMessage(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return true;
    Locked lock(*this);
    const double now = VLSensorData::now();
    setLastMessageTime(now);
    markData();
    const uint8_t* p = payload(*buffer);
    // A snapshot is as old as the last page it shows: a calorimeter gone quiet reads stale.
    if (p[0] == 1) {
        usBurnRate_ = le16(p + 2);
        usTotalCalories_ = le16(p + 4);
        usElapsedTime_ = le16(p + 6);
        setLastDataTime(now);
    } else if (p[0] == 2) {
        ucConfidence_ = p[1];
        usAvgBurnRate_ = le16(p + 2);
        usSmartCal_ = le16(p + 4);
        setLastDataTime(now);
    }
    return true;
}

std::shared_ptr<VLSensorData> VLCalorieSensor::getData() {
    Locked lock(*this);
    auto data = std::make_shared<VLCalorieData>(lastDataTime());
    data->setUsBurnRate(usBurnRate_);
    data->setUsTotalCalories(usTotalCalories_);
    data->setUsElapsedTime(usElapsedTime_);
    data->setUsAvgBurnRate(usAvgBurnRate_);
    data->setUsSmartCal(usSmartCal_);
    data->setConfidence(ucConfidence_ <= 2 ? ucConfidence_ : 3);
    clearData();
    return data;
}

std::shared_ptr<VLSensorData> VLCalorieSensor::getRawData() {
    return getData();
}
