#include "VLConnector/sensors/speedcadence/VLCSCFeatureCh.h"

VLCSCFeatureCh::VLCSCFeatureCh() {
    setCharacteristicType(kCharacteristicNumber);
}

bool VLCSCFeatureCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.size() < 2)
        return false;
    stFeatures_.bSpeedMeasurementSupported = v[0] & 0x01;
    stFeatures_.bCadenceMeasurementSupported = v[0] & 0x02;
    stFeatures_.bMultipleSensorLocationsSupported = v[0] & 0x04;
    setHasData(true);
    return true;
}

void VLCSCFeatureCh::reset() {
    VLCharacteristicDecoder::reset();
    stFeatures_ = Features{};
}
