#include "VLConnector/sensors/VLBatteryCharacteristics.h"

VLBatteryLevelCh::VLBatteryLevelCh() {
    setCharacteristicType(0x2A19);
}

bool VLBatteryLevelCh::decodeCharacteristicData() {
    if (!isCharacteristicDataAvailable())
        return false;
    ucBatteryLevel_ = dataPtr()[0];
    setHasData(true);
    return true;
}

void VLBatteryLevelCh::reset() {
    VLCharacteristicDecoder::reset();
    ucBatteryLevel_ = 255;
}

VLBatteryLevelStateCh::VLBatteryLevelStateCh() {
    setCharacteristicType(0x2A1B);
}

bool VLBatteryLevelStateCh::decodeCharacteristicData() {
    if (!isCharacteristicDataAvailable())
        return false;
    ucBatteryLevel_ = dataPtr()[0];
    if (characteristicDataLength() > 1)
        ucBatteryPowerState_ = dataPtr()[1];
    setHasData(true);
    return true;
}

void VLBatteryLevelStateCh::reset() {
    VLCharacteristicDecoder::reset();
    ucBatteryLevel_ = 255;
    ucBatteryPowerState_ = 0;
}

VLBatteryPowerStateCh::VLBatteryPowerStateCh() {
    setCharacteristicType(0x2A1A);
}

bool VLBatteryPowerStateCh::decodeCharacteristicData() {
    if (!isCharacteristicDataAvailable())
        return false;
    ucBatteryPowerState_ = dataPtr()[0];
    setHasData(true);
    return true;
}

void VLBatteryPowerStateCh::reset() {
    VLCharacteristicDecoder::reset();
    ucBatteryPowerState_ = 0;
}
