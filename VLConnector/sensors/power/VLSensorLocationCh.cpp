#include "VLConnector/sensors/power/VLSensorLocationCh.h"

VLSensorLocationCh::VLSensorLocationCh() {
    setCharacteristicType(0x2A5D);
}

bool VLSensorLocationCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.empty())
        return false;
    eSensorLocation_ = v[0];
    setHasData(true);
    return true;
}

void VLSensorLocationCh::reset() {
    VLCharacteristicDecoder::reset();
    eSensorLocation_ = 0;
}
