#pragma once
// Alert Level (0x2A06, in the Immediate Alert and Link Loss services) and TX Power Level
// (0x2A07).

#include <cstdint>

#include "VLConnector/btle/VLCharacteristicDecoder.h"

class VLAlertLevelCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A06;
    VLAlertLevelCh() { setCharacteristicType(kCharacteristicNumber); }
    const char* className() const override { return "VLAlertLevelCh"; }
    bool decodeCharacteristicData() override;
    void reset() override;
    // 0 no alert, 1 mild, 2 high.
    int32_t eAlertLevel() const { return eAlertLevel_; }

  private:
    int32_t eAlertLevel_ = 0;
};

class VLTxPowerLevelCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A07;
    VLTxPowerLevelCh() { setCharacteristicType(kCharacteristicNumber); }
    const char* className() const override { return "VLTxPowerLevelCh"; }
    bool decodeCharacteristicData() override;
    void reset() override;
    int8_t scTxPowerLevel() const { return scTxPowerLevel_; }  // dBm

  private:
    int8_t scTxPowerLevel_ = 0;
};
