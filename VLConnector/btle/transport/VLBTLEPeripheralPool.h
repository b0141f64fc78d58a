#pragma once
// One wrapper for every peripheral the controller has discovered or retrieved, found by
// peripheral and by device UUID string; answers the controller's candidate searches, drives the
// wrappers' keep-alive with a 0.5 s heartbeat and passes their events on to the controller.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "VLConnector/btle/VLBTLEServiceUUIDInfo.h"
#include "VLConnector/btle/transport/VLBTLEPeripheral.h"
#include "platform/runtime/Timer.h"

class VLBTLEPeripheralPool;

// Pool to controller.
class VLBTLEPeripheralPoolDelegate {
  public:
    virtual ~VLBTLEPeripheralPoolDelegate() = default;
    virtual void peripheralPoolDidDiscoverServicesForPeripheral(VLBTLEPeripheralPool& pool,
                                                                VLBTLEPeripheral& p) {}
    virtual void peripheralPoolDidUpdateRSSI(VLBTLEPeripheralPool& pool, float rssi,
                                             VLBTLEPeripheral& p) {}
    virtual void peripheralPoolDidAddConnection(
        VLBTLEPeripheralPool& pool, const std::shared_ptr<VLBTLEPeripheralConnection>& request,
        VLBTLEPeripheral& p) {}
    virtual void peripheralPoolDidRemoveConnection(
        VLBTLEPeripheralPool& pool, const std::shared_ptr<VLBTLEPeripheralConnection>& request,
        VLBTLEPeripheral& p) {}
    virtual void peripheralPoolPeripheralIsReady(VLBTLEPeripheralPool& pool,
                                                 const std::shared_ptr<VLBTLEPeripheral>& p) {}
};

// What the pool reads of its controller.
class VLBTLEPeripheralPoolController {
  public:
    virtual ~VLBTLEPeripheralPoolController() = default;
    virtual std::shared_ptr<platform::ble::CentralManager> poolCentralManager() = 0;
    virtual std::set<VLUUID> serviceUUIDSetForDiscovery() = 0;
};

class VLBTLEPeripheralPool : public VLBTLEPeripheralDelegate,
                             public std::enable_shared_from_this<VLBTLEPeripheralPool> {
  public:
    using WrapperPtr = std::shared_ptr<VLBTLEPeripheral>;
    using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;
    static constexpr double kHeartbeatInterval = 0.5;

    static std::shared_ptr<VLBTLEPeripheralPool> initWithDelegate(
        std::shared_ptr<VLBTLEPeripheralPoolDelegate> delegate,
        std::shared_ptr<VLBTLEPeripheralPoolController> controller);
    ~VLBTLEPeripheralPool() override;

    WrapperPtr addPeripheral(const PeripheralPtr& peripheral);
    WrapperPtr vlPeripheralForPeripheral(const PeripheralPtr& peripheral);
    // The key is exactly the identifier's upper-case text.
    WrapperPtr vlPeripheralForDeviceUUID(const std::string& uuid);
    std::set<WrapperPtr> allPeripheralsInPool();
    std::set<std::shared_ptr<VLBTLEPeripheralConnection>> allConnections();
    std::set<WrapperPtr> vlPeripheralsForServiceUUIDs(const VLBTLEServiceUUIDInfo* info);
    std::set<WrapperPtr> vlPeripheralsForSensorType(VLSensorType sensorType);
    void cancelAllPeripherals();
    void cancelPeripheralsByUUID(const std::set<std::string>& uuids);
    void prepareForDelete();
    bool isHeartbeatRunning() const;

    // The heartbeat. A platform timer rather than a VLTimer: it is started from the Bluetooth
    // queue and cancelled from the main thread, under the pool's lock.
    void timerDidExpire();

    // VLBTLEPeripheralDelegate.
    std::shared_ptr<platform::ble::CentralManager> centralManager() override;
    std::set<VLUUID> serviceUUIDSetForDiscovery() override;
    void vlPeripheralDidDisconnect(VLBTLEPeripheral& peripheral) override;
    void vlPeripheralDidFinishServiceDiscovery(VLBTLEPeripheral& peripheral) override;
    void vlPeripheralDidFinishCharacteristicDiscovery(VLBTLEPeripheral& peripheral) override;
    void vlPeripheralDidUpdateRSSI(VLBTLEPeripheral& peripheral, float rssi) override;
    void vlPeripheralDidAddConnection(
        VLBTLEPeripheral& peripheral,
        const std::shared_ptr<VLBTLEPeripheralConnection>& c) override;
    void vlPeripheralDidRemoveConnection(
        VLBTLEPeripheral& peripheral,
        const std::shared_ptr<VLBTLEPeripheralConnection>& c) override;

  private:
    VLBTLEPeripheralPool() = default;
    std::set<WrapperPtr> wrappersLocked() const;
    std::shared_ptr<VLBTLEPeripheralPoolDelegate> delegate() const;
    std::shared_ptr<VLBTLEPeripheralPoolController> controller() const;

    // The wrappers call back for the central manager and the discovery set while the pool's
    // lock is held by a walk, so the two references have their own lock.
    mutable std::mutex refsMutex_;
    std::weak_ptr<VLBTLEPeripheralPoolDelegate> theDelegate_;
    std::weak_ptr<VLBTLEPeripheralPoolController> theController_;
    mutable std::mutex peripheralPoolLock_;
    // Each wrapper stands under its peripheral's identity and under its device UUID string.
    std::map<const void*, WrapperPtr> byPeripheral_;
    std::map<std::string, WrapperPtr> byUUID_;
    std::shared_ptr<platform::Timer> heartbeatTimer_;
};
