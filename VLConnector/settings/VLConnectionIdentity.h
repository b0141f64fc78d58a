#pragma once
// What the settings need to know of a connection to remember its device. Sensor connections
// adopt it.

#include <cstdint>
#include <string>

#include "VLConnector/core/VLSensorTypes.h"

class VLConnectionIdentity {
  public:
    virtual ~VLConnectionIdentity() = default;
    virtual bool isValid() const = 0;
    virtual bool hasValidParams() const = 0;
    // Its link is up, or interrupted while it is made again.
    virtual bool isConnected() const = 0;
    virtual VLSensorType sensorType() const = 0;
    virtual VLNetworkType networkType() const = 0;
    virtual uint16_t deviceNumber() const = 0;
    virtual uint8_t transmissionType() const = 0;
    // Empty when the connection has none (ANT).
    virtual std::string deviceUUIDString() const = 0;
};
