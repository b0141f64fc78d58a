#pragma once
// Base of the network scanners: a table of device records by UUID, the sensor types a device
// must offer to be reported, and the 1 s stale check that reports silent devices lost.
//
// Scanners add and remove records on their own queues; the stale check runs on the main run
// loop. The table is guarded by one lock, held across a whole change (and the report it makes)
// so that the changes of the two sides never interleave.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/discovery/VLDiscoveryManagerDelegate.h"
#include "VLConnector/sensordata/VLDeviceInformation.h"
#include "platform/runtime/Timer.h"

class VLNetworkDiscovery : public VLDiscoverySource,
                           public std::enable_shared_from_this<VLNetworkDiscovery> {
  public:
    using Record = std::shared_ptr<VLDeviceInformation>;
    static constexpr double kStatusCheckInterval = 1.0;

    VLNetworkDiscovery() = default;
    ~VLNetworkDiscovery() override;
    VLNetworkDiscovery(const VLNetworkDiscovery&) = delete;
    VLNetworkDiscovery& operator=(const VLNetworkDiscovery&) = delete;

    // A new empty table and the status timer; the arguments are for the scanners.
    virtual void discoverSensorTypes(const std::vector<VLSensorType>& types, VLNetworkType network);
    virtual void cancelDiscovery();

    // Stores the record under its UUID and reports it when it matches the options.
    virtual void addDiscoveredDevice(const Record& record);
    // Drops the record's UUID from the table and reports the loss when it matches the options.
    virtual void removeDiscoveredDevice(const Record& record);
    void removeAllDiscoveredDevices();
    bool doesDiscoveredDeviceMatchOptions(const VLDeviceInformation& record) const;

    void startStatusCheckTimer();
    void stopStatusCheckTimer();
    virtual void statusCheckTimerDidFire();
    void checkFoStaleDevices();

    std::shared_ptr<VLDiscoveryManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLDiscoveryManagerDelegate> delegate);
    // A copy of the table.
    std::map<std::string, Record> discoveredDevices() const;
    Record discoveredDevice(const std::string& uuid) const;
    std::optional<std::vector<VLSensorType>> sensorTypes() const;
    void setSensorTypes(std::optional<std::vector<VLSensorType>> types);
    bool isDiscovering() const;
    void setDiscovering(bool discovering);
    bool isStatusCheckTimerRunning() const;

  protected:
    // Held across every change of the table and of a scanner's own lists.
    mutable std::recursive_mutex mutex_;

  private:
    std::weak_ptr<VLDiscoveryManagerDelegate> delegate_;
    std::map<std::string, Record> discoveredDevices_;
    std::optional<std::vector<VLSensorType>> sensorTypes_;
    std::shared_ptr<platform::Timer> statusCheckTimer_;
    bool discovering_ = false;
};
