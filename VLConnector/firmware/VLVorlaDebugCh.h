#pragma once
// Small decoders of the system's own characteristics: the firmware's raw debug output (0xE004),
// the display's barometric pressure and temperature (0xE00B), and the catalogue's environmental
// pressure (0x1902) and temperature (0x1903) decoders.

#include <optional>

#include "VLConnector/btle/VLCharacteristicDecoder.h"

class VLVorlaDebugCh : public VLCharacteristicDecoder {
  public:
    VLVorlaDebugCh() { setCharacteristicType(0xE004); }
    // Keeps a copy of the whole value; NO and nothing kept without one.
    bool decodeCharacteristicData() override;
    void reset() override;
    const char* className() const override { return "VLVorlaDebugCh"; }
    const std::optional<Bytes>& data() const { return data_; }

  private:
    std::optional<Bytes> data_;
};

class VLVorlaEnvironmentalCh : public VLCharacteristicDecoder {
  public:
    VLVorlaEnvironmentalCh() { setCharacteristicType(0xE00B); }
    bool decodeCharacteristicData() override;
    void reset() override;
    const char* className() const override { return "VLVorlaEnvironmentalCh"; }
    float pressure() const { return pressure_; }
    float temperature() const { return temperature_; }  // degrees Celsius

  private:
    float pressure_ = 0;
    float temperature_ = 0;
};

class VLEnvironmentalPressureCh : public VLCharacteristicDecoder {
  public:
    VLEnvironmentalPressureCh() { setCharacteristicType(0x1902); }
    bool decodeCharacteristicData() override;
    void reset() override;
    const char* className() const override { return "VLEnvironmentalPressureCh"; }
    float pressure() const { return pressure_; }

  private:
    float pressure_ = 0;
};

class VLEnvironmentalTemperatureCh : public VLCharacteristicDecoder {
  public:
    VLEnvironmentalTemperatureCh() { setCharacteristicType(0x1903); }
    bool decodeCharacteristicData() override;
    void reset() override;
    const char* className() const override { return "VLEnvironmentalTemperatureCh"; }
    float temperature() const { return temperature_; }

  private:
    float temperature_ = 0;
};
