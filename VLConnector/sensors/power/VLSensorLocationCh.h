#pragma once
// Sensor Location (0x2A5D): where on the bike the sensor sits (the Bluetooth sensor location
// value, first byte of the characteristic).

#include <cstdint>

#include "VLConnector/btle/VLCharacteristicDecoder.h"

class VLSensorLocationCh : public VLCharacteristicDecoder {
  public:
    VLSensorLocationCh();
    const char* className() const override { return "VLSensorLocationCh"; }
    bool decodeCharacteristicData() override;
    void reset() override;

    int32_t eSensorLocation() const { return eSensorLocation_; }
    // Left crank, right crank, left pedal, right pedal (5 to 8): one side of two.
    bool isLeftOrRightLocation() const { return eSensorLocation_ >= 5 && eSensorLocation_ <= 8; }

  private:
    int32_t eSensorLocation_ = 0;
};
