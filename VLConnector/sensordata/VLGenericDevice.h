#pragma once
// Base of every device object behind a connection (the ANT+ decoders and the Bluetooth LE
// device): when the device last spoke, whether new data has arrived, and its snapshots.

#include <cstdint>
#include <memory>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/sensordata/VLSensorData.h"

class VLGenericDevice {
  public:
    VLGenericDevice() = default;
    virtual ~VLGenericDevice() = default;

    // Seconds since 2001-01-01 of the last message from the device.
    double lastMessageTime() const { return lastMessageTime_; }
    void setLastMessageTime(double t) { lastMessageTime_ = t; }

    bool hasData() const { return hasData_; }
    VLSensorType sensorType() const { return sensorType_; }
    VLSensorSubType sensorSubType() const { return sensorSubType_; }
    void setSensorSubType(VLSensorSubType subType) { sensorSubType_ = subType; }

    // A new snapshot of the device's current values; none in the base.
    virtual std::shared_ptr<VLSensorData> getData() { return nullptr; }
    virtual std::shared_ptr<VLSensorData> getRawData() { return nullptr; }

  protected:
    void setHasData(bool hasData) { hasData_ = hasData; }
    void setSensorType(VLSensorType type) { sensorType_ = type; }

  private:
    double lastMessageTime_ = 0;
    bool hasData_ = false;
    VLSensorType sensorType_ = VL_SENSORTYPE_NONE;
    VLSensorSubType sensorSubType_ = VL_SENSOR_SUBTYPE_NONE;
};
