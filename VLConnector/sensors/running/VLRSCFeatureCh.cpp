#include "VLConnector/sensors/running/VLRSCFeatureCh.h"

VLRSCFeatureCh::VLRSCFeatureCh() {
    setCharacteristicType(kCharacteristicNumber);
}

bool VLRSCFeatureCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.empty())
        return false;
    const uint8_t bits = v[0];
    stFeatures_.bInstStrideLengthMeasurementSupported = bits & 0x01;
    stFeatures_.bTotalDistanceMeasurementSupported = bits & 0x02;
    stFeatures_.bWalkingOrRunningSupported = bits & 0x04;
    stFeatures_.bCalibrationSupported = bits & 0x08;
    stFeatures_.bMultipleSensorLocationsSupported = bits & 0x10;
    setHasData(true);
    return true;
}

void VLRSCFeatureCh::reset() {
    VLCharacteristicDecoder::reset();
    stFeatures_ = {};
}
