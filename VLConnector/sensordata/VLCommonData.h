#pragma once
// The values of a device's ANT+ common data pages (80 manufacturer, 81 product, 82 battery).

#include <cstdint>
#include <string>

#include "VLConnector/sensordata/VLSensorData.h"

class VLCommonData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;

    uint8_t hardwareVersion() const { return hardwareVersion_; }
    void setHardwareVersion(uint8_t v) { hardwareVersion_ = v; }
    uint16_t manufacturerId() const { return manufacturerId_; }
    void setManufacturerId(uint16_t v) { manufacturerId_ = v; }
    uint16_t modelNumber() const { return modelNumber_; }
    void setModelNumber(uint16_t v) { modelNumber_ = v; }
    uint8_t softwareVersion() const { return softwareVersion_; }
    void setSoftwareVersion(uint8_t v) { softwareVersion_ = v; }
    uint16_t serialNumberLower() const { return serialNumberLower_; }
    void setSerialNumberLower(uint16_t v) { serialNumberLower_ = v; }
    uint16_t serialNumberUpper() const { return serialNumberUpper_; }
    void setSerialNumberUpper(uint16_t v) { serialNumberUpper_ = v; }
    // In units of 2 s.
    uint32_t operatingTime() const { return operatingTime_; }
    void setOperatingTime(uint32_t v) { operatingTime_ = v; }
    // Volts; -1 until the device reports one.
    float batteryVoltage() const { return batteryVoltage_; }
    void setBatteryVoltage(float v) { batteryVoltage_ = v; }
    int32_t batteryStatus() const { return batteryStatus_; }
    void setBatteryStatus(int32_t v) { batteryStatus_ = v; }

    uint32_t serialNumber() const {
        return uint32_t{serialNumberUpper_} * 65536u + serialNumberLower_;
    }

    static std::string stringFromBatteryStatus(int32_t status);
    std::string debugDescription() const;

  private:
    uint8_t hardwareVersion_ = 0;
    uint16_t manufacturerId_ = 0;
    uint16_t modelNumber_ = 0;
    uint8_t softwareVersion_ = 0;
    uint16_t serialNumberLower_ = 0;
    uint16_t serialNumberUpper_ = 0;
    uint32_t operatingTime_ = 0;
    float batteryVoltage_ = -1.0f;
    int32_t batteryStatus_ = 0;
};
