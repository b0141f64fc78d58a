#pragma once
// One connect request on Bluetooth LE, from its acceptance by the controller until its close:
// makes the request's child connection, asks the controller for candidates, decides whether a
// ready peripheral satisfies the request, binds it with a device object, follows interruptions
// and reconnections, and closes on a search time-out, a failed condition or a disconnect.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VLConnector/btle/VLBTLEServiceUUIDInfo.h"
#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/connections/VLSensorConnection.h"
#include "platform/runtime/Timer.h"

class VLBTLEPeripheral;
class VLBTLEPeripheralConnection;

// Request to controller.
class VLBTLEPeripheralConnectionDelegate {
  public:
    virtual ~VLBTLEPeripheralConnectionDelegate() = default;
    virtual bool peripheralConnectionRetrievePeripheralWithSensorType(
        const std::shared_ptr<VLBTLEPeripheralConnection>& request, VLSensorType sensorType) = 0;
    virtual bool peripheralConnectionRetrievePeripheralWithServiceUUIDInfo(
        const std::shared_ptr<VLBTLEPeripheralConnection>& request,
        const VLBTLEServiceUUIDInfo& info) = 0;
    virtual bool peripheralConnectionRetrievePeripheralWithDeviceUUIDs(
        const std::shared_ptr<VLBTLEPeripheralConnection>& request,
        const std::vector<std::string>& uuids) = 0;
    virtual void connectionDidConnect(const std::shared_ptr<VLSensorConnection>& connection) = 0;
    virtual void connectionDidDisconnect(const std::shared_ptr<VLSensorConnection>& connection) = 0;
    virtual void connectionDidClose(const std::shared_ptr<VLBTLEPeripheralConnection>& request) = 0;
};

// One entry of a request's blacklist: a peripheral that rejected the connection.
class VLPeripheralBlackListInfo {
  public:
    static constexpr double kDuration = 90.0;
    static std::shared_ptr<VLPeripheralBlackListInfo> peripheralBlackInfoForCBPeriperial(
        const std::shared_ptr<platform::ble::Peripheral>& peripheral);

    std::string uuidString;
    double timestamp = 0;  // seconds since 2001-01-01
    double duration = kDuration;
};

enum VLBTLEPeripheralConnectionState : int32_t {
    VL_BTLE_PERIPHERAL_CONN_STATUS_IDLE = 0,
    VL_BTLE_PERIPHERAL_CONN_STATUS_RETRIEVE_CONNECTED = 2,
    VL_BTLE_PERIPHERAL_CONN_STATUS_DISCOVERY = 3,
    VL_BTLE_PERIPHERAL_CONN_STATUS_CONNECTING = 4,
    VL_BTLE_PERIPHERAL_CONN_STATUS_CONNECTED = 5,
    VL_BTLE_PERIPHERAL_CONN_STATUS_INTERRUPTED = 6,
    VL_BTLE_PERIPHERAL_CONN_STATUS_DISCONNECTING = 7,
};

class VLBTLEPeripheralConnection : public VLSensorConnectionDelegatePrivate,
                                   public VLBTLEDeviceDelegate,
                                   public std::enable_shared_from_this<VLBTLEPeripheralConnection> {
  public:
    using WrapperPtr = std::shared_ptr<VLBTLEPeripheral>;

    static std::shared_ptr<VLBTLEPeripheralConnection> initWithDelegate(
        std::weak_ptr<VLBTLEPeripheralConnectionDelegate> delegate);
    ~VLBTLEPeripheralConnection() override;

    static std::string stringFromConnectionState(int32_t state);

    // From the controller.
    std::shared_ptr<VLSensorConnection> requestSensorConnection(
        const std::shared_ptr<VLConnectionParams>& params, int32_t proximity);
    bool checkPeripheralForMatch(const WrapperPtr& wrapper);
    void resetSearchMode();
    void setInterrupted();
    void prepareForDelete();
    void closeConnection();
    std::set<VLUUID> serviceUUIDSetForDiscovery() const;
    std::optional<std::set<std::string>> deviceUUIDStringsFromPrarms();
    bool hasData() const;

    // From the bound wrapper.
    void processConnectedPeripheral(const WrapperPtr& wrapper);
    void processDisconnectedPeripheral(const WrapperPtr& wrapper);

    // Accessors.
    std::shared_ptr<VLSensorConnection> connectionInfo() const;
    std::shared_ptr<VLBTLEDevice> connectedDevice() const;
    std::shared_ptr<VLConnectionParams> connectionParams() const;
    WrapperPtr peripheralWrapper() const;
    std::shared_ptr<VLBTLEPeripheralConnectionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLBTLEPeripheralConnectionDelegate> delegate);
    int32_t currentState() const;
    int32_t proximityRequirement() const;
    bool hasClosed() const;
    int32_t connectMode() const;
    bool isConditionalConnectionSpecified() const;
    bool isControllerForPerpheral(const std::shared_ptr<platform::ble::Peripheral>& p) const;
    bool isPeripheralBlacklisted(const std::string& identifier);
    bool doesPeripheralUUIDMatchConnectionParams(const std::string& identifier);
    bool doesRSSIPassProximityRequirement(float rssi) const;

    // VLSensorConnectionDelegatePrivate.
    void connectionDisconnectSensor() override;
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override;
    float connectionSignalEfficiency() override;

    // VLBTLEDeviceDelegate.
    void btleDeviceDidFailServiceDiscovery(VLBTLEDevice* device,
                                           const platform::ble::Error* error) override;
    void btleDeviceDidCompleteConnection(VLBTLEDevice& device) override;
    void btleDeviceDidDiscoverBaseService(uint16_t serviceNumber) override;
    void btleDeviceDidRejectConnection(VLBTLEDevice& device, const VLError* error,
                                       const VLUserInfo& userInfo) override;

  private:
    VLBTLEPeripheralConnection() = default;
    void beginSearchMode();
    void startSearchTimer(double seconds);
    void stopSearchTimer();
    void handleSearchTimeout();
    void endCloseAsync();
    void cleanupResources();
    void completeConnectionOnMain(const std::shared_ptr<VLBTLEDevice>& device);
    bool checkConditionalRequirements(const WrapperPtr& wrapper, bool* disconnect);
    bool checkConditionalByDeviceName(const WrapperPtr& wrapper, bool* disconnect);
    bool checkConditionalByManufacturerData(const WrapperPtr& wrapper, bool* disconnect);

    // Fixed at acceptance; read by the wrappers and the controller while they hold their own
    // locks, so kept apart from the request's main lock.
    mutable std::mutex discoveryMutex_;
    std::set<VLUUID> serviceUUIDSetForDiscovery_;
    std::optional<std::set<std::string>> deviceUUIDStrings_;

    // Every field below. Recursive: a bind reports back into the request on the same thread.
    mutable std::mutex mutex_;  // the fields below; nothing is called out while it is held
    std::weak_ptr<VLBTLEPeripheralConnectionDelegate> delegate_;
    std::shared_ptr<VLSensorConnection> connectionInfo_;
    WrapperPtr peripheralWrapper_;
    int32_t proximityRequirement_ = 0;
    std::vector<std::shared_ptr<VLPeripheralBlackListInfo>> blacklistPeripheralInfo_;
    VLBTLEServiceUUIDInfo requiredServiceUUIDInfo_;
    std::shared_ptr<VLBTLEDevice> connectedDevice_;
    std::shared_ptr<VLConnectionParams> connectionParams_;
    int32_t currentState_ = VL_BTLE_PERIPHERAL_CONN_STATUS_IDLE;
    bool hasClosed_ = false;
    bool binding_ = false;       // a peripheral is being matched and bound
    std::mutex theLock_;         // serialises the close
    std::mutex connectionLock_;  // serialises the wrapper's connect and disconnect notices
    std::shared_ptr<platform::Timer> searchTimer_;
    bool bHandleTimeout_ = false;
    // When an unanswered request's search ends (reference-date seconds), kept until the device
    // completes its connection: a bind that fails before then searches on only until that time.
    std::optional<double> searchDeadline_;
};
