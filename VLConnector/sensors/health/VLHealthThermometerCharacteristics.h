#pragma once
// The Health Thermometer service's decoders besides the temperature measurement (which the
// speed and cadence profile shares): intermediate temperature, temperature type and
// measurement interval.

#include <cstdint>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/sensors/speedcadence/VLTemperatureMeasurementCh.h"

// Intermediate Temperature (0x2A1E): the measurement's layout.
class VLIntermediateTemperatureCh : public VLTemperatureMeasurementCh {
  public:
    static constexpr uint16_t kIntermediateCharacteristicNumber = 0x2A1E;
    VLIntermediateTemperatureCh() { setCharacteristicType(kIntermediateCharacteristicNumber); }
    const char* className() const override { return "VLIntermediateTemperatureCh"; }
    std::optional<float> intermediateTemperature() const { return temperature(); }
};

// Temperature Type (0x2A1D): where the temperature is taken.
class VLTemperatureTypeCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A1D;
    VLTemperatureTypeCh() { setCharacteristicType(kCharacteristicNumber); }
    const char* className() const override { return "VLTemperatureTypeCh"; }
    bool decodeCharacteristicData() override;
    void reset() override;
    int32_t eTemperatureType() const { return eTemperatureType_; }

  private:
    int32_t eTemperatureType_ = 0;
};

// Measurement Interval (0x2A21): seconds between measurements.
class VLMeasurementIntervalCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A21;
    VLMeasurementIntervalCh() { setCharacteristicType(kCharacteristicNumber); }
    const char* className() const override { return "VLMeasurementIntervalCh"; }
    // NO for a value shorter than two bytes.
    bool decodeCharacteristicData() override;
    void reset() override;
    uint16_t usMeasurementInterval() const { return usMeasurementInterval_; }

  private:
    uint16_t usMeasurementInterval_ = 0;
};
