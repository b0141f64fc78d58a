#include "VLConnector/discovery/VLNetworkDiscovery.h"

#include <algorithm>
#include <utility>

#include "VLConnector/core/VLAPIDebugLog.h"

VLNetworkDiscovery::~VLNetworkDiscovery() {
    if (statusCheckTimer_)
        statusCheckTimer_->invalidate();
}

void VLNetworkDiscovery::discoverSensorTypes(const std::vector<VLSensorType>&, VLNetworkType) {
    {
        std::lock_guard lock(mutex_);
        discoveredDevices_.clear();
    }
    startStatusCheckTimer();
}

void VLNetworkDiscovery::cancelDiscovery() {
    stopStatusCheckTimer();
}

void VLNetworkDiscovery::addDiscoveredDevice(const Record& record) {
    if (!record)
        return;
    std::lock_guard lock(mutex_);
    if (!record->UUID()) {
        VL_DEBUG_LOG("Discovered device without identifier ignored: %s", record->name().c_str());
        return;
    }
    discoveredDevices_[*record->UUID()] = record;
    if (!doesDiscoveredDeviceMatchOptions(*record))
        return;
    if (auto d = delegate())
        d->discoveryManagerDidDiscoverDevice(*this, record);
}

void VLNetworkDiscovery::removeDiscoveredDevice(const Record& record) {
    if (!record)
        return;
    // The caller's handle keeps the record alive through the report.
    const Record keep = record;
    std::lock_guard lock(mutex_);
    if (keep->UUID())
        discoveredDevices_.erase(*keep->UUID());
    if (!doesDiscoveredDeviceMatchOptions(*keep))
        return;
    if (auto d = delegate())
        d->discoveryManagerDidLooseDevice(*this, keep);
}

void VLNetworkDiscovery::removeAllDiscoveredDevices() {
    std::lock_guard lock(mutex_);
    for (const auto& [uuid, record] : discoveredDevices())
        removeDiscoveredDevice(record);
}

bool VLNetworkDiscovery::doesDiscoveredDeviceMatchOptions(const VLDeviceInformation& record) const {
    if (record.dummyDevice())
        return false;
    const auto& offered = record.supportedSensorTypes();
    const auto wanted = sensorTypes();
    if (!wanted)
        return offered && !offered->empty();
    if (!offered)
        return false;
    return std::any_of(offered->begin(), offered->end(), [&](VLSensorType type) {
        return std::find(wanted->begin(), wanted->end(), type) != wanted->end();
    });
}

void VLNetworkDiscovery::startStatusCheckTimer() {
    std::weak_ptr<VLNetworkDiscovery> weak = weak_from_this();
    auto timer = platform::Timer::scheduled(platform::seconds(kStatusCheckInterval), true, [weak] {
        if (auto self = weak.lock())
            self->statusCheckTimerDidFire();
    });
    std::shared_ptr<platform::Timer> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(statusCheckTimer_, timer);
    }
    if (old)
        old->invalidate();
}

void VLNetworkDiscovery::stopStatusCheckTimer() {
    std::shared_ptr<platform::Timer> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(statusCheckTimer_);
    }
    if (old)
        old->invalidate();
}

void VLNetworkDiscovery::statusCheckTimerDidFire() {
    checkFoStaleDevices();
}

void VLNetworkDiscovery::checkFoStaleDevices() {
    std::lock_guard lock(mutex_);
    for (const auto& [uuid, record] : discoveredDevices()) {
        if (record->isStale())
            removeDiscoveredDevice(record);
    }
}

std::shared_ptr<VLDiscoveryManagerDelegate> VLNetworkDiscovery::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void VLNetworkDiscovery::setDelegate(std::weak_ptr<VLDiscoveryManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::map<std::string, VLNetworkDiscovery::Record> VLNetworkDiscovery::discoveredDevices() const {
    std::lock_guard lock(mutex_);
    return discoveredDevices_;
}

VLNetworkDiscovery::Record VLNetworkDiscovery::discoveredDevice(const std::string& uuid) const {
    std::lock_guard lock(mutex_);
    auto it = discoveredDevices_.find(uuid);
    return it == discoveredDevices_.end() ? nullptr : it->second;
}

std::optional<std::vector<VLSensorType>> VLNetworkDiscovery::sensorTypes() const {
    std::lock_guard lock(mutex_);
    return sensorTypes_;
}

void VLNetworkDiscovery::setSensorTypes(std::optional<std::vector<VLSensorType>> types) {
    std::lock_guard lock(mutex_);
    sensorTypes_ = std::move(types);
}

bool VLNetworkDiscovery::isDiscovering() const {
    std::lock_guard lock(mutex_);
    return discovering_;
}

void VLNetworkDiscovery::setDiscovering(bool discovering) {
    std::lock_guard lock(mutex_);
    discovering_ = discovering;
}

bool VLNetworkDiscovery::isStatusCheckTimerRunning() const {
    std::lock_guard lock(mutex_);
    return statusCheckTimer_ && statusCheckTimer_->isValid();
}
