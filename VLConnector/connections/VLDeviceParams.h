#pragma once
// One device's identity on its network: an ANT device number and transmission type, or a
// Bluetooth LE peripheral identifier.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VLConnector/core/VLSensorTypes.h"

class VLDeviceParams {
  public:
    VLDeviceParams() = default;

    // 0 means any device.
    uint16_t deviceNumber() const { return deviceNumber_; }
    void setDeviceNumber(uint16_t number) { deviceNumber_ = number; }
    const std::optional<std::string>& deviceUUIDString() const { return deviceUUIDString_; }
    void setDeviceUUIDString(std::optional<std::string> uuid) {
        deviceUUIDString_ = std::move(uuid);
    }
    VLNetworkType networkType() const { return networkType_; }
    void setNetworkType(VLNetworkType network) { networkType_ = network; }
    // 0 means any transmission type.
    uint8_t transmissionType() const { return transmissionType_; }
    void setTransmissionType(uint8_t type) { transmissionType_ = type; }

    // The UUID string on Bluetooth LE, the device number in decimal elsewhere.
    std::optional<std::string> deviceIDString() const;
    // Names one device: a non-empty UUID on Bluetooth LE, a non-zero device number elsewhere.
    bool isValid() const;
    // Same network, same identity string (exact case) and same transmission type.
    bool isEqual(const VLDeviceParams& other) const;
    size_t hash() const;

  private:
    uint16_t deviceNumber_ = 0;
    std::optional<std::string> deviceUUIDString_;
    VLNetworkType networkType_ = VL_NETWORKTYPE_ANTPLUS;
    uint8_t transmissionType_ = 0;
};

// Equality for shared handles: identical objects, or both present and isEqual.
bool VLDeviceParamsEqual(const std::shared_ptr<VLDeviceParams>& a,
                         const std::shared_ptr<VLDeviceParams>& b);
