#pragma once
// Blood Pressure Measurement (0x2A35), Intermediate Cuff Pressure (0x2A36) and Blood Pressure
// Feature (0x2A49). Pressures are kept in mmHg.

#include <cstdint>
#include <optional>

#include "VLConnector/btle/VLCharacteristicDecoder.h"

class VLBPMeasurementCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A35;

    VLBPMeasurementCh() { setCharacteristicType(kCharacteristicNumber); }
    const char* className() const override { return "VLBPMeasurementCh"; }
    // Every field whose flag is clear becomes 0; a pressure or pulse rate sent as a special code
    // (not a number, an infinity...) is none. NO, with nothing changed, for a value shorter than
    // its flags announce.
    bool decodeCharacteristicData() override;
    void reset() override;

    bool hasTimestamp() const { return hasTimestamp_; }
    bool hasHeartRate() const { return hasHeartRate_; }
    bool hasUserId() const { return hasUserId_; }
    bool hasStatus() const { return hasStatus_; }
    std::optional<float> systolic() const { return systolic_; }
    std::optional<float> diastolic() const { return diastolic_; }
    std::optional<float> meanArterialPressure() const { return meanArterialPressure_; }
    double timestamp() const { return timestamp_; }  // seconds since 2001-01-01
    // Beats per minute, never converted; none without a pulse rate.
    std::optional<float> heartRate() const { return heartRate_; }
    uint8_t ucUserId() const { return ucUserId_; }
    uint16_t usStatus() const { return usStatus_; }

  protected:
    void clearPressures() {
        diastolic_.reset();
        meanArterialPressure_.reset();
    }

  private:
    bool hasTimestamp_ = false;
    bool hasHeartRate_ = false;
    bool hasUserId_ = false;
    bool hasStatus_ = false;
    std::optional<float> systolic_;
    std::optional<float> diastolic_;
    std::optional<float> meanArterialPressure_;
    double timestamp_ = 0;
    std::optional<float> heartRate_;
    uint8_t ucUserId_ = 0;
    uint16_t usStatus_ = 0;
};

// The cuff pressure while a measurement runs: the measurement's layout, its first pressure.
class VLIntermediateCuffPressureCh : public VLBPMeasurementCh {
  public:
    static constexpr uint16_t kIntermediateCharacteristicNumber = 0x2A36;

    VLIntermediateCuffPressureCh() { setCharacteristicType(kIntermediateCharacteristicNumber); }
    const char* className() const override { return "VLIntermediateCuffPressureCh"; }
    bool decodeCharacteristicData() override;
    std::optional<float> intermediateCuffPressure() const { return systolic(); }
};

class VLBPFeatureCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A49;

    VLBPFeatureCh() { setCharacteristicType(kCharacteristicNumber); }
    const char* className() const override { return "VLBPFeatureCh"; }
    // NO for a value shorter than two bytes.
    bool decodeCharacteristicData() override;
    void reset() override;
    uint16_t usFeatures() const { return usFeatures_; }

  private:
    uint16_t usFeatures_ = 0xFFFF;
};
