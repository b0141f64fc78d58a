#pragma once
// The display's environmental characteristic (0xE00B): barometric pressure and temperature.

#include "VLConnector/btle/VLCharacteristicDecoder.h"

class VLVorlaEnvironmentalCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0xE00B;

    VLVorlaEnvironmentalCh() { setCharacteristicType(kCharacteristicNumber); }
    bool decodeCharacteristicData() override;
    void reset() override;
    const char* className() const override { return "VLVorlaEnvironmentalCh"; }

    // The 24-bit reading / 100 (hectopascals).
    float pressure() const { return pressure_; }
    float temperature() const { return temperature_; }

  private:
    float pressure_ = 0;
    float temperature_ = 0;
};
