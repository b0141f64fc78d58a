#pragma once
// Temperature Measurement (0x2A1C): flags, an IEEE 11073 FLOAT temperature, then an optional
// date-time and an optional temperature type. Kept in degrees Celsius.

#include <cstdint>
#include <optional>

#include "VLConnector/btle/VLCharacteristicDecoder.h"

class VLTemperatureMeasurementCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A1C;

    VLTemperatureMeasurementCh();
    const char* className() const override { return "VLTemperatureMeasurementCh"; }
    // NO, with nothing changed, for a value shorter than its flags announce. A temperature sent
    // as a special code (not a number, an infinity...) is none.
    bool decodeCharacteristicData() override;
    void reset() override;

    bool hasTimestamp() const { return hasTimestamp_; }
    bool hasType() const { return hasType_; }
    std::optional<float> temperature() const { return temperature_; }
    // Seconds since 2001-01-01; the previous one when the value carried none.
    double timestamp() const { return timestamp_; }
    // The previous type when the value carried none.
    int32_t eTemperatureType() const { return eTemperatureType_; }

  private:
    bool hasTimestamp_ = false;
    bool hasType_ = false;
    std::optional<float> temperature_;
    double timestamp_ = 0;
    int32_t eTemperatureType_ = 0;
};
