#pragma once
// Wraps one peripheral for its whole stay in the pool: connects it, discovers all services and
// characteristics (29 s watchdog on the service discovery), keeps the requests registered on it,
// hands every peripheral event on to their device objects, reconnects after a lost link while
// requests hold it, disconnects itself when nobody needs it, and reads the RSSI every 0.25 s
// while it is connected without a request.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VLConnector/btle/VLBTLEService.h"
#include "VLConnector/btle/VLRSSITimer.h"
#include "VLConnector/btle/VLWatchdogTimer.h"
#include "platform/ble/CentralManager.h"

class VLBTLEPeripheral;
class VLBTLEPeripheralConnection;

// Wrapper to pool.
class VLBTLEPeripheralDelegate {
  public:
    virtual ~VLBTLEPeripheralDelegate() = default;
    virtual std::shared_ptr<platform::ble::CentralManager> centralManager() = 0;
    virtual std::set<VLUUID> serviceUUIDSetForDiscovery() = 0;
    virtual void vlPeripheralDidDisconnect(VLBTLEPeripheral& peripheral) {}
    virtual void vlPeripheralDidFinishServiceDiscovery(VLBTLEPeripheral& peripheral) {}
    virtual void vlPeripheralDidFinishCharacteristicDiscovery(VLBTLEPeripheral& peripheral) {}
    virtual void vlPeripheralDidFinishDiscovery(VLBTLEPeripheral& peripheral) {}
    virtual void vlPeripheralDidFailServiceDiscovery(VLBTLEPeripheral& peripheral,
                                                     const platform::ble::Error* error) {}
    virtual void vlPeripheralDidFailCharacteristicDiscovery(VLBTLEPeripheral& peripheral,
                                                            const platform::ble::Error* error) {}
    virtual void vlPeripheralDidUpdateRSSI(VLBTLEPeripheral& peripheral, float rssi) {}
    virtual void vlPeripheralDidAddConnection(
        VLBTLEPeripheral& peripheral, const std::shared_ptr<VLBTLEPeripheralConnection>& c) {}
    virtual void vlPeripheralDidRemoveConnection(
        VLBTLEPeripheral& peripheral, const std::shared_ptr<VLBTLEPeripheralConnection>& c) {}
};

class VLBTLEPeripheral : public platform::ble::PeripheralDelegate,
                         public VLRSSITimerDelegate,
                         public std::enable_shared_from_this<VLBTLEPeripheral> {
  public:
    using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;
    using Error = platform::ble::Error;
    using ConnectionPtr = std::shared_ptr<VLBTLEPeripheralConnection>;
    static constexpr double kWatchdogInterval = 29.0;
    static constexpr double kRSSIInterval = 0.25;

    // Becomes the peripheral's delegate.
    static std::shared_ptr<VLBTLEPeripheral> initWithDelegate(
        std::shared_ptr<VLBTLEPeripheralDelegate> delegate, PeripheralPtr peripheral);
    ~VLBTLEPeripheral() override;

    // Events from the controller; ignored for any other peripheral.
    void processDiscoveredPeripheral(const PeripheralPtr& peripheral,
                                     const platform::ble::AdvertisementData& advertisement,
                                     int rssi);
    void processConnectedPeripheral(const PeripheralPtr& peripheral);
    void processPeripheralRetrievedByDeviceUUID(const PeripheralPtr& peripheral);
    void processPeripheralRetrievedByConnection(const PeripheralPtr& peripheral);
    void processFailedPeripheralConnection(const PeripheralPtr& peripheral);
    void processDisconnectedPeripheral(const PeripheralPtr& peripheral);

    bool registerConnection(const ConnectionPtr& connection);
    bool unregisterConnection(const ConnectionPtr& connection);
    void refreshServiceDiscovery();
    void touch();
    void onHeartbeat();
    bool cancelPeripheral();
    bool connectPeripheral();
    void disconnectPeripheral();
    void resetPeripheralConnection();
    void prepareForDelete();
    void doDiscovery();

    // State.
    PeripheralPtr thePeripheral() const;
    std::optional<std::string> deviceUUIDString() const;
    std::optional<std::string> deviceName() const;
    std::optional<platform::ble::AdvertisementData> theAdvertisementData() const;
    bool isServiceDiscoveryComplete() const;
    bool isServiceDiscoveryInProgress() const;
    bool isCharacteristicDiscoveryComplete() const;
    bool isCharacteristicDescriptorDiscoveryComplete() const;
    bool isDiscoveryComplete() const;
    bool isPairedPeripheral() const;
    bool isConnectionInterrupted() const;
    bool isPeripheralDisconnectPending() const;
    bool doesAutoReconnect() const;
    void setDoesAutoReconnect(bool v);
    bool doesDisconnectOnLastDelegateUnregister() const;
    void setDoesDisconnectOnLastDelegateUnregister(bool v);
    double keepAliveDuration() const;
    void setKeepAliveDuration(double seconds);
    double keepAlive() const;
    std::set<std::string> serviceUUIDStrings() const;
    std::set<std::string> allServiceUUIDStrings() const;
    std::set<std::string> advertisedUUIDStrings() const;
    // The sensor types its discovered services offer.
    VLSensorType supportedSensorTypes() const;
    std::set<ConnectionPtr> registeredConnections() const;
    size_t registeredConnectionCount() const;
    bool hasRegisteredConnections() const;
    bool isConnectionRegistered(const ConnectionPtr& connection) const;
    bool isRSSIMonitoring() const;
    static std::string stringFromPeripheral(const PeripheralPtr& peripheral);

    // Peripheral events.
    void peripheralDidUpdateName(const PeripheralPtr& peripheral) override;
    void peripheralDidModifyServices(
        const PeripheralPtr& peripheral,
        const std::vector<std::shared_ptr<platform::ble::Service>>& invalidated) override;
    void peripheralDidUpdateRSSI(const PeripheralPtr& peripheral, const Error* error) override;
    void peripheralDidDiscoverServices(const PeripheralPtr& peripheral,
                                       const Error* error) override;
    void peripheralDidDiscoverIncludedServices(const PeripheralPtr& peripheral,
                                               const std::shared_ptr<platform::ble::Service>& s,
                                               const Error* error) override;
    void peripheralDidDiscoverCharacteristics(const PeripheralPtr& peripheral,
                                              const std::shared_ptr<platform::ble::Service>& s,
                                              const Error* error) override;
    void peripheralDidUpdateValueForCharacteristic(
        const PeripheralPtr& peripheral, const std::shared_ptr<platform::ble::Characteristic>& c,
        const Error* error) override;
    void peripheralDidWriteValueForCharacteristic(
        const PeripheralPtr& peripheral, const std::shared_ptr<platform::ble::Characteristic>& c,
        const Error* error) override;
    void peripheralDidUpdateNotificationState(
        const PeripheralPtr& peripheral, const std::shared_ptr<platform::ble::Characteristic>& c,
        const Error* error) override;
    void peripheralDidDiscoverDescriptors(const PeripheralPtr& peripheral,
                                          const std::shared_ptr<platform::ble::Characteristic>& c,
                                          const Error* error) override;
    void peripheralDidUpdateValueForDescriptor(const PeripheralPtr& peripheral,
                                               const std::shared_ptr<platform::ble::Descriptor>& d,
                                               const Error* error) override;
    void peripheralDidWriteValueForDescriptor(const PeripheralPtr& peripheral,
                                              const std::shared_ptr<platform::ble::Descriptor>& d,
                                              const Error* error) override;

    void rssiTimerTick() override;

  private:
    VLBTLEPeripheral() = default;
    bool isOwn(const PeripheralPtr& peripheral, const char* logLine) const;
    std::shared_ptr<VLBTLEPeripheralDelegate> poolDelegate() const;
    std::shared_ptr<platform::ble::CentralManager> central() const;
    std::set<VLUUID> discoverySet();
    bool discoverServicesWithUUIDs(const std::set<VLUUID>& uuids);
    void updateServiceDiscoveryCache(const std::set<VLUUID>& found);
    void resetServiceDiscoveryCache(bool alsoNotPresent);
    void finishCharacteristicDiscovery();
    void startRSSIMonitoring();
    void stopRSSIMonitoring();
    void stopWatchdog();
    std::set<ConnectionPtr> registeredCopy() const;
    static double now();

    // General state.
    mutable std::mutex mutex_;
    std::weak_ptr<VLBTLEPeripheralDelegate> delegate_;
    PeripheralPtr thePeripheral_;
    std::optional<std::string> deviceUUIDString_;
    std::set<std::string> advertisedUUIDStrings_;
    std::optional<platform::ble::AdvertisementData> theAdvertisementData_;
    std::optional<std::string> deviceName_;
    bool isServiceDiscoveryComplete_ = false;
    bool isPairedPeripheral_ = false;
    bool isConnectionInterrupted_ = false;
    bool isPeripheralDisconnectPending_ = false;
    bool doesAutoReconnect_ = true;
    bool doesDisconnectOnLastDelegateUnregister_ = true;
    double keepAliveDuration_ = 3.0;
    double keepAlive_ = 0;
    std::shared_ptr<VLRSSITimer> rssiTimer_;
    bool bRefreshDiscovery_ = false;
    uint8_t ucDiscoveryTouchKeepAliveCount_ = 0;
    std::shared_ptr<VLWatchdogTimer> serviceDiscoveryWatchdog_;

    mutable std::mutex servicesMutex_;
    std::map<VLUUID, std::shared_ptr<VLBTLEService>> discoveredServices_;

    mutable std::mutex registeredConnectionsLock_;
    std::set<ConnectionPtr> registeredConnections_;

    mutable std::mutex discoveryLock_;
    std::optional<std::set<VLUUID>> serviceDiscoveryUUIDs_;
    std::set<VLUUID> serviceDiscoveryUUIDs_notPresent_;
    std::set<VLUUID> serviceDiscoveryUUIDs_present_;
};
