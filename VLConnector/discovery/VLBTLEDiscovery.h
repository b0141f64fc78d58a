#pragma once
// The Bluetooth LE scanner of discovery: its own central manager on its own serial queue scans
// for every peripheral with duplicates reported, keeps one device record per peripheral with a
// current signal strength, and lists peripherals already connected to the machine (connecting
// them only to learn their services), independently of the connection transport.
//
// Central-manager and peripheral events arrive on the scanner's queue; scanning starts, the 5 s
// retrieval of connected peripherals, the 1 s status tick and the power-off clearing run on the
// main thread. The record table and the scanner's lists change only under the base's lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/discovery/VLNetworkDiscovery.h"
#include "platform/ble/Backend.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/PeripheralDelegate.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Timer.h"

class VLBTLEDiscovery : public VLNetworkDiscovery,
                        public platform::ble::CentralManagerDelegate,
                        public platform::ble::PeripheralDelegate {
  public:
    using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;
    using CentralPtr = std::shared_ptr<platform::ble::CentralManager>;
    using AdvertisementData = platform::ble::AdvertisementData;

    static constexpr const char* kQueueLabel = "com.kestivo.vlconnector.btle.discovery";
    static constexpr double kConnectedDeviceRetryInterval = 5.0;
    // A peripheral connected only to learn its identifier is let go this long after the connect.
    static constexpr double kMissingUUIDDisconnectDelay = 0.5;
    // The retry timer of a cancelled run stops this long after the cancellation.
    static constexpr double kRetryTimerInvalidateDelay = 5.0;
    // Updates of an existing record are limited to one per this interval.
    static constexpr double kMinimumUpdateInterval = 1.0;
    // RSSI assumed when an update has none, and for a connected peripheral that never read one.
    static constexpr double kMissingRSSI = -75.0;
    static constexpr double kConnectedPeripheralRSSI = -35.0;

    // `backend` none: the process's radio.
    static std::shared_ptr<VLBTLEDiscovery> create(
        std::shared_ptr<platform::ble::Backend> backend = nullptr);
    ~VLBTLEDiscovery() override;

    void discoverSensorTypes(const std::vector<VLSensorType>& types,
                             VLNetworkType network) override;
    void cancelDiscovery() override;
    void statusCheckTimerDidFire() override;
    void removeDiscoveredDevice(const Record& record) override;

    // Starts the scan of the run under way (on the main thread); nothing after a cancel.
    void startScanning();
    // None: every peripheral.
    std::optional<std::vector<platform::ble::Uuid>> servicesForScan() const { return std::nullopt; }
    void connectedDeviceRetryTimerDidFire();
    Record discoveredDeviceForPeripheral(const PeripheralPtr& peripheral) const;
    void updatePeripheral(const PeripheralPtr& peripheral, const AdvertisementData* advertisement,
                          std::optional<double> rssi);

    std::vector<PeripheralPtr> connectedPeripherals() const;
    std::vector<PeripheralPtr> missingUUIDPeripherals() const;
    std::map<std::string, AdvertisementData> lastKnownAdvDataForDiscoveredDevices() const;
    CentralPtr centralManager() const;
    std::shared_ptr<platform::Timer> connectedDeviceRetryTimer() const;
    std::shared_ptr<platform::DispatchQueue> centralManagerQueue() const;

    // CentralManagerDelegate.
    void centralManagerDidUpdateState(const CentralPtr& central) override;
    void centralManagerDidDiscoverPeripheral(const CentralPtr& central,
                                             const PeripheralPtr& peripheral,
                                             const AdvertisementData& advertisementData,
                                             int rssi) override;
    void centralManagerDidConnectPeripheral(const CentralPtr& central,
                                            const PeripheralPtr& peripheral) override;
    void centralManagerDidDisconnectPeripheral(const CentralPtr& central,
                                               const PeripheralPtr& peripheral,
                                               const platform::ble::Error* error) override;
    void centralManagerDidRetrieveConnectedPeripherals(
        const CentralPtr& central, const std::vector<PeripheralPtr>& peripherals) override;

    // PeripheralDelegate.
    void peripheralDidUpdateRSSI(const PeripheralPtr& peripheral,
                                 const platform::ble::Error* error) override;
    void peripheralDidDiscoverServices(const PeripheralPtr& peripheral,
                                       const platform::ble::Error* error) override;

  private:
    explicit VLBTLEDiscovery(std::shared_ptr<platform::ble::Backend> backend)
        : backend_(std::move(backend)) {}
    std::shared_ptr<VLBTLEDiscovery> shared();
    std::weak_ptr<VLBTLEDiscovery> weak();
    // The run under way (asked and not cancelled); none after a cancel.
    std::optional<uint64_t> currentRun() const;
    bool isCurrentRun(uint64_t run) const;
    void startScanning(uint64_t run);

    std::shared_ptr<platform::ble::Backend> backend_;
    std::vector<PeripheralPtr> connectedPeripherals_;
    std::vector<PeripheralPtr> missingUUIDPeripherals_;
    std::map<std::string, AdvertisementData> lastKnownAdvDataForDiscoveredDevices_;
    CentralPtr centralManager_;
    std::shared_ptr<platform::Timer> connectedDeviceRetryTimer_;
    std::shared_ptr<platform::DispatchQueue> centralManagerQueue_;
    // Each discoverSensorTypes() is a run; what it posts to the main thread carries it, and
    // does nothing once the run is cancelled or another has started.
    bool running_ = false;
    uint64_t run_ = 0;
};
