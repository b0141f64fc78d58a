#pragma once
// The record of one discovered or connected device: identity on its network, names, offered
// sensor types, versions, battery level and how well it is heard.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLDeviceInformationSource.h"
#include "platform/runtime/Clock.h"

class VLDeviceInformation;

// The Bluetooth LE and ANT sides of the record (building it from a peripheral or an ANT
// identity, signal and common-data updates) live with those networks and register here.
// A missing hook leaves the record as it is (or builds none).
struct VLDeviceInformationNetworkSupport {
    std::function<std::shared_ptr<VLDeviceInformation>(VLSensorType, uint8_t transmissionType,
                                                       uint16_t deviceNumber)>
        antDeviceInformation;
    // The record of the peripheral behind a Bluetooth LE connection, without advertisement data.
    std::function<std::shared_ptr<VLDeviceInformation>(const VLDeviceInformationSource&)>
        btleDeviceInformation;
    std::function<void(VLDeviceInformation&, int rssi)> updateBTLESignalStrengthWithRSSI;
    std::function<void(VLDeviceInformation&, const VLBTLECommonData*)> updateWithBTLECommonData;
    std::function<void(VLDeviceInformation&, const VLCommonData*)> updateWithANTCommonData;
};

class VLDeviceInformation {
  public:
    using OptionalString = std::optional<std::string>;
    using OptionalDate = std::optional<platform::WallTime>;
    static constexpr size_t kMaxUpdateDeltas = 10;

    VLDeviceInformation() = default;
    VLDeviceInformation(const VLDeviceInformation&) = delete;
    VLDeviceInformation& operator=(const VLDeviceInformation&) = delete;

    static void setNetworkSupport(VLDeviceInformationNetworkSupport support);
    static VLDeviceInformationNetworkSupport networkSupport();

    OptionalDate lastUpdate() const;
    // Keeps the previous time as lastlastUpdate and records the interval between the two.
    void setLastUpdate(OptionalDate date);
    OptionalDate lastlastUpdate() const;
    std::vector<double> updateDeltas() const;

    // Silent for more than five of its own update intervals.
    bool isStale() const;
    bool isBatteryLevelSupported() const { return batteryLevel_ >= 0; }

    // A new record for the device behind a connection, refreshed from it; none when the
    // network's side cannot build one.
    static std::shared_ptr<VLDeviceInformation> discoveryDeviceInfoWithSensorConnection(
        const VLDeviceInformationSource& connection);
    void updateWithSensorConnection(const VLDeviceInformationSource& connection);

    // Forwarded to the registered network support.
    void updateBTLESignalStrengthWithRSSI(int rssi);
    void updateWithBTLECommonData(const VLBTLECommonData* data);
    void updateWithANTCommonData(const VLCommonData* data);

    std::string debugDescription() const;

    const OptionalString& UUID() const { return uuid_; }
    void setUUID(OptionalString uuid) { uuid_ = std::move(uuid); }
    const OptionalString& deviceIdentifier() const { return deviceIdentifier_; }
    void setDeviceIdentifier(OptionalString v) { deviceIdentifier_ = std::move(v); }
    const std::string& name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    const std::string& manufacturer() const { return manufacturer_; }
    void setManufacturer(std::string v) { manufacturer_ = std::move(v); }
    const std::optional<std::vector<VLSensorType>>& supportedSensorTypes() const {
        return supportedSensorTypes_;
    }
    void setSupportedSensorTypes(std::optional<std::vector<VLSensorType>> v) {
        supportedSensorTypes_ = std::move(v);
    }
    const std::string& firmwareVersion() const { return firmwareVersion_; }
    void setFirmwareVersion(std::string v) { firmwareVersion_ = std::move(v); }
    const OptionalString& hardwareVersion() const { return hardwareVersion_; }
    void setHardwareVersion(OptionalString v) { hardwareVersion_ = std::move(v); }
    const OptionalString& serialNumber() const { return serialNumber_; }
    void setSerialNumber(OptionalString v) { serialNumber_ = std::move(v); }
    const OptionalString& productKey() const { return productKey_; }
    void setProductKey(OptionalString v) { productKey_ = std::move(v); }
    // Fraction 0 to 1; negative when the device reports none.
    double batteryLevel() const { return batteryLevel_; }
    void setBatteryLevel(double v) { batteryLevel_ = v; }
    double signalStrength() const { return signalStrength_; }
    void setSignalStrength(double v) { signalStrength_ = v; }
    VLNetworkType networkType() const { return networkType_; }
    void setNetworkType(VLNetworkType v) { networkType_ = v; }
    bool connected() const { return connected_; }
    void setConnected(bool v) { connected_ = v; }
    const OptionalString& rawName() const { return rawName_; }
    void setRawName(OptionalString v) { rawName_ = std::move(v); }
    bool dummyDevice() const { return dummyDevice_; }
    void setDummyDevice(bool v) { dummyDevice_ = v; }

  private:
    mutable std::mutex lastUpdateMutex_;  // lastUpdate and lastlastUpdate
    mutable std::mutex deltasMutex_;
    OptionalDate lastUpdate_;
    OptionalString uuid_;
    OptionalString deviceIdentifier_;
    std::string name_ = "DUMMY DEVICE";
    std::string manufacturer_;
    std::optional<std::vector<VLSensorType>> supportedSensorTypes_;
    std::string firmwareVersion_;
    OptionalString hardwareVersion_;
    OptionalString serialNumber_;
    OptionalString productKey_;
    double batteryLevel_ = -1.0;
    double signalStrength_ = 0;
    VLNetworkType networkType_ = VL_NETWORKTYPE_UNSPECIFIED;
    bool connected_ = false;
    OptionalDate lastlastUpdate_;
    OptionalString rawName_;
    std::vector<double> updateDeltas_;
    bool dummyDevice_ = false;
};
