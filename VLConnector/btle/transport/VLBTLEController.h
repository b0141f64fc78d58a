#pragma once
// The Bluetooth LE member of the per-network controllers: turns each connect request into a
// peripheral connection request, owns the peripheral pool, runs one shared duty-cycled scan
// (1.0 s scanning, 0.1 s paused) for the services of all requests that need it, routes the
// central manager's events to the pool's wrappers and offers every ready peripheral to the
// waiting requests.
//
// Threads: requests arrive from the connector's caller; retrievals and the scan timers run on
// the main thread; central-manager events arrive on the central manager's queue.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VLConnector/btle/VLHardwareControllerBTLE.h"
#include "VLConnector/btle/transport/VLBTLEPeripheralConnection.h"
#include "VLConnector/btle/transport/VLBTLEPeripheralPool.h"
#include "VLConnector/settings/VLWirelessController.h"
#include "platform/runtime/Timer.h"

class VLBTLEController;

// To the hardware connector.
class VLBTLEControllerDelegate {
  public:
    virtual ~VLBTLEControllerDelegate() = default;
    virtual void btleControllerConnectedDevice(VLBTLEController& controller,
                                               const std::shared_ptr<VLSensorConnection>& c) = 0;
    virtual void btleControllerDisconnectedDevice(VLBTLEController& controller,
                                                  const std::shared_ptr<VLSensorConnection>& c) = 0;
    // Nothing sends this one.
    virtual void btleControllerDidDiscoverPeripherals(VLBTLEController& controller,
                                                      const std::vector<std::string>& peripherals,
                                                      bool searchCompleted) {}
};

// One request that wants the scan, with the services it scans for.
class VLBTLEScanInfo {
  public:
    VLBTLEScanInfo(std::shared_ptr<VLBTLEPeripheralConnection> connection,
                   std::set<VLUUID> serviceUUIDs)
        : peripheralConnection(std::move(connection)), serviceUUIDs(std::move(serviceUUIDs)) {}
    const std::shared_ptr<VLBTLEPeripheralConnection> peripheralConnection;
    const std::set<VLUUID> serviceUUIDs;
};

class VLBTLEController : public VLWirelessController,
                         public VLBTLECentralEventHandler,
                         public VLBTLEPeripheralConnectionDelegate,
                         public VLBTLEPeripheralPoolDelegate,
                         public VLBTLEPeripheralPoolController,
                         public std::enable_shared_from_this<VLBTLEController> {
  public:
    using RequestPtr = std::shared_ptr<VLBTLEPeripheralConnection>;
    using WrapperPtr = std::shared_ptr<VLBTLEPeripheral>;
    static constexpr double kScanInterval = 1.0;
    static constexpr double kPauseInterval = 0.1;

    // The delegate (the connector) is not owned.
    static std::shared_ptr<VLBTLEController> initWithDelegate(
        std::weak_ptr<VLBTLEControllerDelegate> delegate);
    ~VLBTLEController() override;

    void setHardwareController(std::shared_ptr<VLHardwareControllerBTLE> hardwareController);
    std::shared_ptr<VLHardwareControllerBTLE> hardwareController() const;

    static float rssiLimitFromProximity(int32_t proximity);
    static int32_t proxmityRangeForRSSI(std::optional<double> rssi);

    // VLWirelessController.
    std::vector<std::shared_ptr<VLSensorConnection>> getSensorConnections(
        VLSensorType type) override;
    std::shared_ptr<VLSensorConnection> getConnectionFromParams(
        const std::shared_ptr<VLConnectionParams>& params) override;
    std::shared_ptr<VLSensorConnection> requestSensorConnection(
        const std::shared_ptr<VLConnectionParams>& params, int32_t proximity,
        VLError* error) override;
    void setInterruptedState() override;

    void resetConnections();
    bool hasSensorsWithData();
    bool resetAllSensorData();
    void perpareForDelete() override;

    // Central-manager events (on the central manager's queue).
    void processDiscoveredPeripheral(const PeripheralPtr& peripheral,
                                     const platform::ble::AdvertisementData& advertisement,
                                     int rssi) override;
    void processConnectedPeripheral(const PeripheralPtr& peripheral) override;
    void processFailedPeripheralConnection(const PeripheralPtr& peripheral) override;
    void processDisconnectedPeripheral(const PeripheralPtr& peripheral) override;
    void processConnectedPeripherals(const std::vector<PeripheralPtr>& peripherals) override;
    void processRetrievedPeripherals(const std::vector<PeripheralPtr>& peripherals) override;

    // VLBTLEPeripheralConnectionDelegate.
    bool peripheralConnectionRetrievePeripheralWithSensorType(const RequestPtr& request,
                                                              VLSensorType sensorType) override;
    bool peripheralConnectionRetrievePeripheralWithServiceUUIDInfo(
        const RequestPtr& request, const VLBTLEServiceUUIDInfo& info) override;
    bool peripheralConnectionRetrievePeripheralWithDeviceUUIDs(
        const RequestPtr& request, const std::vector<std::string>& uuids) override;
    void connectionDidConnect(const std::shared_ptr<VLSensorConnection>& connection) override;
    void connectionDidDisconnect(const std::shared_ptr<VLSensorConnection>& connection) override;
    void connectionDidClose(const RequestPtr& request) override;

    // VLBTLEPeripheralPoolDelegate.
    void peripheralPoolDidAddConnection(VLBTLEPeripheralPool& pool, const RequestPtr& request,
                                        VLBTLEPeripheral& p) override;
    void peripheralPoolPeripheralIsReady(VLBTLEPeripheralPool& pool, const WrapperPtr& p) override;

    // VLBTLEPeripheralPoolController.
    std::shared_ptr<platform::ble::CentralManager> poolCentralManager() override;
    std::set<VLUUID> serviceUUIDSetForDiscovery() override;

    void checkPeripheralForMatch(const WrapperPtr& wrapper);
    std::set<WrapperPtr> peripheralsInPool();
    std::shared_ptr<VLBTLEPeripheralPool> peripheralPool() const;

    // The scan cycle.
    void scanForPeripherals(const std::shared_ptr<VLBTLEScanInfo>& info);
    bool stopScanningForConnection(const RequestPtr& request);
    bool isScanEnabled() const;
    bool isScanning() const;
    std::set<VLUUID> scanUUIDs() const;

    // The request sets.
    std::set<RequestPtr> pendingConnectionCopy() const;
    std::set<RequestPtr> peripheralConnectionCopy() const;
    bool isConnectionPending(const RequestPtr& request) const;
    bool isConnectionCached(const RequestPtr& request) const;
    size_t pendingConnectionCount() const;
    size_t peripheralConnectionCount() const;

  private:
    VLBTLEController() = default;
    struct Retrieval {
        RequestPtr request;
        std::optional<VLSensorType> sensorType;
        std::optional<VLBTLEServiceUUIDInfo> serviceUUIDInfo;
        std::optional<std::vector<std::string>> deviceUUIDStrings;
    };
    bool queueRetrieval(Retrieval retrieval);
    void retrievePeripheralForConnection(const Retrieval& retrieval);
    void deleteExtraDeviceByUUIDPeripheralsForConnection(
        const RequestPtr& request, const std::optional<std::string>& connectedUUID);
    std::shared_ptr<platform::ble::CentralManager> central() const;
    std::shared_ptr<VLBTLEControllerDelegate> delegate() const;
    std::shared_ptr<VLBTLEScanInfo> scanInfoForConnection(const RequestPtr& request);
    void removeScanInfoForConnection(const RequestPtr& request);
    void startScanning();
    void stopScanning();
    void startScanTimer();
    void stopScanTimer();
    void handleScanTimeout();
    void addPendingConnection(const RequestPtr& request);
    void removePendingConnection(const RequestPtr& request);
    void removeAllPendingConnection();
    void addPeripheralConnection(const RequestPtr& request);
    void removePeripheralConnection(const RequestPtr& request);

    mutable std::mutex refsMutex_;  // hardwareController_, delegate_, peripheralPool_
    std::shared_ptr<VLHardwareControllerBTLE> hardwareController_;
    std::weak_ptr<VLBTLEControllerDelegate> delegate_;
    std::shared_ptr<VLBTLEPeripheralPool> peripheralPool_;

    // A set of requests under a lock of its own.
    class RequestSet {
      public:
        void insert(const RequestPtr& request);
        // Whether the set is empty afterwards.
        bool erase(const RequestPtr& request);
        std::set<RequestPtr> takeAll();
        bool contains(const RequestPtr& request) const;
        size_t size() const;
        std::set<RequestPtr> copy() const;

      private:
        mutable std::mutex mutex_;
        std::set<RequestPtr> requests_;
    };
    RequestSet peripheralConnections_;
    RequestSet pendingPeripheralConnections_;

    mutable std::mutex scanLock_;  // the cycle flags and phase switches
    bool bScanEnabled_ = false;
    bool bScanning_ = false;
    double scanInterval_ = kScanInterval;
    mutable std::mutex scanTimerLock_;
    std::shared_ptr<platform::Timer> scanTimer_;
    mutable std::mutex scanInfoLock_;
    std::vector<std::shared_ptr<VLBTLEScanInfo>> scanningInfo_;
    mutable std::mutex scanUUIDLock_;
    std::set<VLUUID> scanUUIDs_;
    // Held around every walk of the pool that creates wrappers or matches candidates.
    std::mutex peripheralPoolLock_;
};
