#pragma once
// A Bluetooth LE device's identity and battery values (GAP name and appearance, Device
// Information and Battery services), filled on request by the device object.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class VLBTLECommonData {
  public:
    using OptionalString = std::optional<std::string>;

    const OptionalString& deviceName() const { return deviceName_; }
    void setDeviceName(OptionalString v) { deviceName_ = std::move(v); }
    uint16_t appearance() const { return appearance_; }
    void setAppearance(uint16_t v) { appearance_ = v; }
    const OptionalString& manufacturerName() const { return manufacturerName_; }
    void setManufacturerName(OptionalString v) { manufacturerName_ = std::move(v); }
    const OptionalString& modelNumber() const { return modelNumber_; }
    void setModelNumber(OptionalString v) { modelNumber_ = std::move(v); }
    const OptionalString& serialNumber() const { return serialNumber_; }
    void setSerialNumber(OptionalString v) { serialNumber_ = std::move(v); }
    const OptionalString& hardwareRevision() const { return hardwareRevision_; }
    void setHardwareRevision(OptionalString v) { hardwareRevision_ = std::move(v); }
    const OptionalString& firmwareRevision() const { return firmwareRevision_; }
    void setFirmwareRevision(OptionalString v) { firmwareRevision_ = std::move(v); }
    const OptionalString& softwareRevision() const { return softwareRevision_; }
    void setSoftwareRevision(OptionalString v) { softwareRevision_ = std::move(v); }
    uint64_t systemId() const { return systemId_; }
    void setSystemId(uint64_t v) { systemId_ = v; }
    // Percent; 255 until the battery service reports one.
    uint8_t batteryLevel() const { return batteryLevel_; }
    void setBatteryLevel(uint8_t v) { batteryLevel_ = v; }
    // The four 2-bit fields of the battery power state, in bit order: present, discharging,
    // charging, critical level.
    const std::array<int32_t, 4>& batteryPowerState() const { return batteryPowerState_; }
    void setBatteryPowerState(const std::array<int32_t, 4>& v) { batteryPowerState_ = v; }

  private:
    OptionalString deviceName_;
    uint16_t appearance_ = 255;
    OptionalString manufacturerName_;
    OptionalString modelNumber_;
    OptionalString serialNumber_;
    OptionalString hardwareRevision_;
    OptionalString firmwareRevision_;
    OptionalString softwareRevision_;
    uint64_t systemId_ = UINT64_MAX;
    uint8_t batteryLevel_ = 255;
    std::array<int32_t, 4> batteryPowerState_{};
};
