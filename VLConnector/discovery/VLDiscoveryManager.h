#pragma once
// Runs discovery on the networks asked for: one scanner per network (Bluetooth LE first, then
// ANT+), a merged list of the devices they report, and every report passed on to the owner's
// delegate on the main queue.
//
// The ANT+ scanner lives with the ANT side; it comes through the factory given at creation
// (none: discovery on ANT+ finds nothing).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/discovery/VLDiscoveryManagerDelegate.h"
#include "VLConnector/discovery/VLNetworkDiscovery.h"

class VLDiscoveryManager : public VLDiscoverySource,
                           public VLDiscoveryManagerDelegate,
                           public std::enable_shared_from_this<VLDiscoveryManager> {
  public:
    using ScannerFactory = std::function<std::shared_ptr<VLNetworkDiscovery>()>;
    struct Scanners {
        // None: a VLBTLEDiscovery.
        ScannerFactory btle;
        ScannerFactory ant;
    };

    static std::shared_ptr<VLDiscoveryManager> create(Scanners scanners = {});
    ~VLDiscoveryManager() override;

    // Network is a mask: 2 Bluetooth LE, 1 ANT+.
    void discoverSensorTypes(const std::vector<VLSensorType>& types, VLNetworkType network);
    // Ends the run: nothing of it reaches the delegate any more, also a report that was on its
    // way to the main queue. A new run ends the one before the same way.
    void cancelDiscovery();
    // A copy of the merged list.
    std::vector<std::shared_ptr<VLDeviceInformation>> discoveredDevices() const;
    // A connect request for every type of every listed device on the network (each device once).
    std::vector<std::shared_ptr<VLConnectionParams>> discoveredConnectionParamOnNetwork(
        VLNetworkType network) const;

    std::shared_ptr<VLDiscoveryManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLDiscoveryManagerDelegate> delegate);
    std::shared_ptr<VLNetworkDiscovery> btleDiscoveryManager() const;
    std::shared_ptr<VLNetworkDiscovery> antDiscoveryManager() const;

    // From the scanners.
    void discoveryManagerDidDiscoverDevice(
        VLDiscoverySource& scanner, const std::shared_ptr<VLDeviceInformation>& device) override;
    void discoveryManagerDidLooseDevice(
        VLDiscoverySource& scanner, const std::shared_ptr<VLDeviceInformation>& device) override;

  private:
    using Devices = std::vector<std::shared_ptr<VLDeviceInformation>>;
    explicit VLDiscoveryManager(Scanners scanners) : scanners_(std::move(scanners)) {}

    // A scanner's report: the merged list changed, and the run it belongs to; none (nothing
    // changed) when the scanner's run has ended.
    std::optional<uint64_t> takeReport(VLDiscoverySource& scanner,
                                       const std::function<void(Devices&)>& change);
    // Outside the locks: the scanners hear no more from this manager and stop.
    static void stopScanners(const std::shared_ptr<VLNetworkDiscovery>& btle,
                             const std::shared_ptr<VLNetworkDiscovery>& ant);
    // The report reaches the delegate on the main queue while `run` goes on.
    void deliver(uint64_t run,
                 std::function<void(VLDiscoveryManagerDelegate&, VLDiscoverySource&)> report);

    Scanners scanners_;
    mutable std::mutex mutex_;  // the scanners, the run and the delegate; before listMutex_
    std::shared_ptr<VLNetworkDiscovery> btleDiscoveryManager_;
    std::shared_ptr<VLNetworkDiscovery> antDiscoveryManager_;
    std::weak_ptr<VLDiscoveryManagerDelegate> delegate_;
    bool running_ = false;
    uint64_t run_ = 0;  // counts the runs and their ends
    mutable std::mutex listMutex_;
    Devices mutableDiscoveredDevices_;
};
