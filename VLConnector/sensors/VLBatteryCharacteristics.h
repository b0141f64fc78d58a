#pragma once
// Decoders of the Battery service's characteristics. Values arrive on the Bluetooth queue and are
// read on the main thread when a snapshot is built, so the fields are atomic.

#include <atomic>
#include <cstdint>

#include "VLConnector/btle/VLCharacteristicDecoder.h"

// Battery Level 0x2A19: percent in byte 0 (255 until read).
class VLBatteryLevelCh : public VLCharacteristicDecoder {
  public:
    VLBatteryLevelCh();
    bool decodeCharacteristicData() override;
    void reset() override;
    uint8_t ucBatteryLevel() const { return ucBatteryLevel_; }
    const char* className() const override { return "VLBatteryLevelCh"; }

  private:
    std::atomic<uint8_t> ucBatteryLevel_{255};
};

// Battery Level State 0x2A1B: the level in byte 0, the power state in byte 1 when present.
class VLBatteryLevelStateCh : public VLCharacteristicDecoder {
  public:
    VLBatteryLevelStateCh();
    bool decodeCharacteristicData() override;
    void reset() override;
    uint8_t ucBatteryLevel() const { return ucBatteryLevel_; }
    uint8_t ucBatteryPowerState() const { return ucBatteryPowerState_; }
    const char* className() const override { return "VLBatteryLevelStateCh"; }

  private:
    std::atomic<uint8_t> ucBatteryLevel_{255};
    std::atomic<uint8_t> ucBatteryPowerState_{0};
};

// Battery Power State 0x2A1A: the power state in byte 0.
class VLBatteryPowerStateCh : public VLCharacteristicDecoder {
  public:
    VLBatteryPowerStateCh();
    bool decodeCharacteristicData() override;
    void reset() override;
    uint8_t ucBatteryPowerState() const { return ucBatteryPowerState_; }
    const char* className() const override { return "VLBatteryPowerStateCh"; }

  private:
    std::atomic<uint8_t> ucBatteryPowerState_{0};
};
