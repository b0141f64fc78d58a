#pragma once
// The capabilities of an attached ANT USB adapter, filled by the ANT side. A plain value: a copy
// is independent of the original.

#include <cstdint>
#include <optional>
#include <string>

class VLMeltraInfo {
  public:
    uint32_t serialNumber() const { return serialNumber_; }
    void setSerialNumber(uint32_t v) { serialNumber_ = v; }
    uint32_t firmwareVersion() const { return firmwareVersion_; }
    void setFirmwareVersion(uint32_t v) { firmwareVersion_ = v; }
    const std::optional<std::string>& model() const { return model_; }
    void setModel(std::optional<std::string> v) { model_ = std::move(v); }
    uint8_t maxAntConnections() const { return maxAntConnections_; }
    void setMaxAntConnections(uint8_t v) { maxAntConnections_ = v; }
    bool supportsAntFSClient() const { return supportsAntFSClient_; }
    void setSupportsAntFSClient(bool v) { supportsAntFSClient_ = v; }
    bool supportsFitnessEquipment() const { return supportsFitnessEquipment_; }
    void setSupportsFitnessEquipment(bool v) { supportsFitnessEquipment_ = v; }
    bool supportsProximitySearch() const { return supportsProximitySearch_; }
    void setSupportsProximitySearch(bool v) { supportsProximitySearch_ = v; }

  private:
    uint32_t serialNumber_ = 0;
    uint32_t firmwareVersion_ = 0;
    std::optional<std::string> model_;
    uint8_t maxAntConnections_ = 0;
    bool supportsAntFSClient_ = false;
    bool supportsFitnessEquipment_ = false;
    bool supportsProximitySearch_ = false;
};
