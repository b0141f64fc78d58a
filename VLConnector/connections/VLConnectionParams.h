#pragma once
// A connect request: which kind of sensor, on which networks, how long to search, and optionally
// which devices (up to four) and which condition an advertisement must meet.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/connections/VLDeviceParams.h"
#include "VLConnector/core/VLSensorTypes.h"

class VLConnectionParams {
  public:
    using DeviceList = std::vector<std::shared_ptr<VLDeviceParams>>;
    static constexpr int kDeviceSlots = 4;

    VLConnectionParams() = default;

    VLSensorType sensorType() const { return sensorType_; }
    void setSensorType(VLSensorType type) { sensorType_ = type; }
    // Meaningful only for sensor types that have subtypes.
    VLSensorSubType sensorSubType() const { return sensorSubType_; }
    void setSensorSubType(VLSensorSubType subType) { sensorSubType_ = subType; }
    // Seconds; 0 searches without a time-out.
    uint16_t searchTimeout() const { return searchTimeout_; }
    void setSearchTimeout(uint16_t seconds) { searchTimeout_ = seconds; }

    // The networks of the named devices; for a wildcard, the network set with setNetworkType
    // (exactly as set).
    VLNetworkType networkType() const;
    void setNetworkType(VLNetworkType network) { specifiedNetwork_ = network; }
    VLNetworkType specifiedNetwork() const { return specifiedNetwork_; }

    // Slots 1 to 4; any other slot number reads as none and ignores writes.
    std::shared_ptr<VLDeviceParams> device(int slot) const;
    void setDevice(int slot, std::shared_ptr<VLDeviceParams> device);
    std::shared_ptr<VLDeviceParams> device1() const { return device(1); }
    std::shared_ptr<VLDeviceParams> device2() const { return device(2); }
    std::shared_ptr<VLDeviceParams> device3() const { return device(3); }
    std::shared_ptr<VLDeviceParams> device4() const { return device(4); }
    void setDevice1(std::shared_ptr<VLDeviceParams> d) { setDevice(1, std::move(d)); }
    void setDevice2(std::shared_ptr<VLDeviceParams> d) { setDevice(2, std::move(d)); }
    void setDevice3(std::shared_ptr<VLDeviceParams> d) { setDevice(3, std::move(d)); }
    void setDevice4(std::shared_ptr<VLDeviceParams> d) { setDevice(4, std::move(d)); }

    // Four bytes compared (big-endian) with the start of an advertisement's manufacturer data.
    const std::optional<std::vector<uint8_t>>& conditionalData() const { return conditionalData_; }
    void setConditionalData(std::optional<std::vector<uint8_t>> data) {
        conditionalData_ = std::move(data);
    }
    // 1 less, 2 less or equal, 3 equal, 4 greater or equal, 5 greater; others never pass.
    int32_t conditionalComparisonType() const { return conditionalComparisonType_; }
    void setConditionalComparisonType(int32_t type) { conditionalComparisonType_ = type; }

    bool isConnectionConditional() const { return conditionalData_.has_value(); }
    // No slot holds a valid device.
    bool isWildcard() const;
    bool hasDeviceNumber(uint16_t deviceNumber) const;
    // Case-insensitive identifier match against every present slot.
    bool hasDeviceUUID(const std::optional<std::string>& uuid) const;

    // Device iteration for the transports. `devices` is none for a wildcard, else the present
    // and valid slots in order. Start with firstDevice, then alternate hasAnotherDevice and
    // nextDevice.
    std::optional<DeviceList> devices() const;
    uint8_t deviceCount() const;
    int32_t currentDeviceIndex() const { return deviceIndex_; }
    std::shared_ptr<VLDeviceParams> firstDevice();
    std::shared_ptr<VLDeviceParams> nextDevice();
    bool hasAnotherDevice() const;
    // Some valid device is on exactly this network.
    bool hasNetworkType(VLNetworkType network) const;

    // The request for one network, or none when that network cannot serve it: the sensor type
    // or subtype is not supported there, or the request names devices but none on it.
    std::shared_ptr<VLConnectionParams> subParamsForNetworkType(VLNetworkType network) const;

  private:
    int32_t deviceIndex_ = -1;
    VLSensorType sensorType_ = VL_SENSORTYPE_NONE;
    VLSensorSubType sensorSubType_ = VL_SENSOR_SUBTYPE_NONE;
    VLNetworkType specifiedNetwork_ = VL_NETWORKTYPE_ANY;
    uint16_t searchTimeout_ = 0;
    std::array<std::shared_ptr<VLDeviceParams>, kDeviceSlots> devices_;
    std::optional<std::vector<uint8_t>> conditionalData_;
    int32_t conditionalComparisonType_ = 0;
};
