#include "VLConnector/sensors/proximity/VLProximityCharacteristics.h"

bool VLAlertLevelCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.empty())
        return false;
    eAlertLevel_ = v[0];
    setHasData(true);
    return true;
}

void VLAlertLevelCh::reset() {
    VLCharacteristicDecoder::reset();
    eAlertLevel_ = 0;
}

bool VLTxPowerLevelCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.empty())
        return false;
    scTxPowerLevel_ = static_cast<int8_t>(v[0]);
    setHasData(true);
    return true;
}

void VLTxPowerLevelCh::reset() {
    VLCharacteristicDecoder::reset();
    scTxPowerLevel_ = 0;
}
