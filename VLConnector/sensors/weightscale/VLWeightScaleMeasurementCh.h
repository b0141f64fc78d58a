#pragma once
// The weight measurement (0x2B01 on the system's base): weight as a 24-bit mantissa with a
// decimal exponent in tenths of a kilogram or pound, then an optional date-time, user id and
// BMI. Kept in kilograms.

#include <cstdint>
#include <optional>

#include "VLConnector/btle/VLCharacteristicDecoder.h"

class VLWeightScaleMeasurementCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2B01;

    VLWeightScaleMeasurementCh() { setCharacteristicType(kCharacteristicNumber); }
    const char* className() const override { return "VLWeightScaleMeasurementCh"; }
    // NO, with nothing changed, for a value shorter than its flags announce.
    bool decodeCharacteristicData() override;
    void reset() override;

    bool hasTimestamp() const { return hasTimestamp_; }
    bool hasUserId() const { return hasUserId_; }
    bool hasBmi() const { return hasBmi_; }
    bool isWeightStabilized() const { return isWeightStabilized_; }
    std::optional<float> weight() const { return weight_; }  // kg; none as a special code
    // The weighing's time in seconds since 2001-01-01; 0 without, or with a date not known.
    double timestamp() const { return timestamp_; }
    uint8_t ucUserId() const { return ucUserId_; }
    std::optional<float> bmi() const { return bmi_; }  // none without, or as a special code

    // mantissa x 10^exponent / 10 of the 4 bytes (24-bit unsigned mantissa, signed exponent);
    // none for the special codes of a 32-bit IEEE 11073 number (exponent 0 and a mantissa of
    // 0x7FFFFE to 0x800002: not a number, an infinity, not at this resolution, reserved).
    static std::optional<float> tenthsValue(std::span<const uint8_t> fourBytes);

  private:
    bool hasTimestamp_ = false;
    bool hasUserId_ = false;
    bool hasBmi_ = false;
    bool isWeightStabilized_ = false;
    std::optional<float> weight_;
    double timestamp_ = 0;
    uint8_t ucUserId_ = 0;
    std::optional<float> bmi_;
};
