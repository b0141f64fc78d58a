#include "VLConnector/discovery/VLDiscoveryManager.h"

#include <algorithm>
#include <utility>

#include "VLConnector/connections/VLDeviceInformationParams.h"
#include "VLConnector/discovery/VLBTLEDiscovery.h"
#include "platform/runtime/DispatchQueue.h"

std::shared_ptr<VLDiscoveryManager> VLDiscoveryManager::create(Scanners scanners) {
    return std::shared_ptr<VLDiscoveryManager>(new VLDiscoveryManager(std::move(scanners)));
}

VLDiscoveryManager::~VLDiscoveryManager() {
    cancelDiscovery();
}

void VLDiscoveryManager::discoverSensorTypes(const std::vector<VLSensorType>& types,
                                             VLNetworkType network) {
    std::shared_ptr<VLNetworkDiscovery> btle, ant;
    if (network & VL_NETWORKTYPE_BTLE)
        btle = scanners_.btle ? scanners_.btle() : VLBTLEDiscovery::create();
    if ((network & VL_NETWORKTYPE_ANTPLUS) && scanners_.ant)
        ant = scanners_.ant();
    // A new run starts over: the scanners installed before it, whichever run they were made
    // for, stop.
    std::shared_ptr<VLNetworkDiscovery> oldBtle, oldAnt;
    uint64_t run;
    {
        std::lock_guard lock(mutex_);
        oldBtle = std::exchange(btleDiscoveryManager_, btle);
        oldAnt = std::exchange(antDiscoveryManager_, ant);
        running_ = true;
        run = ++run_;
        std::lock_guard listLock(listMutex_);
        mutableDiscoveredDevices_.clear();
    }
    stopScanners(oldBtle, oldAnt);
    std::weak_ptr<VLDiscoveryManagerDelegate> self = shared_from_this();
    if (btle) {
        btle->setDelegate(self);
        btle->discoverSensorTypes(types, VL_NETWORKTYPE_BTLE);
    }
    if (ant) {
        ant->setDelegate(self);
        ant->discoverSensorTypes(types, VL_NETWORKTYPE_ANTPLUS);
    }
    // Ended (cancelled or replaced) while its scanners were starting: the stop may have come
    // before they started, so they stop now.
    {
        std::lock_guard lock(mutex_);
        if (running_ && run_ == run)
            return;
        // One the run after this one took up again is its own.
        if (running_ && btle == btleDiscoveryManager_)
            btle.reset();
        if (running_ && ant == antDiscoveryManager_)
            ant.reset();
    }
    stopScanners(btle, ant);
}

void VLDiscoveryManager::cancelDiscovery() {
    std::shared_ptr<VLNetworkDiscovery> btle, ant;
    {
        // From now on the run's reports, also those already on their way to the main queue,
        // reach no one.
        std::lock_guard lock(mutex_);
        running_ = false;
        ++run_;
        btle = btleDiscoveryManager_;
        ant = antDiscoveryManager_;
    }
    stopScanners(btle, ant);
}

void VLDiscoveryManager::stopScanners(const std::shared_ptr<VLNetworkDiscovery>& btle,
                                      const std::shared_ptr<VLNetworkDiscovery>& ant) {
    if (btle)
        btle->setDelegate({});
    if (ant)
        ant->setDelegate({});
    if (btle)
        btle->cancelDiscovery();
    if (ant)
        ant->cancelDiscovery();
}

std::vector<std::shared_ptr<VLDeviceInformation>> VLDiscoveryManager::discoveredDevices() const {
    std::lock_guard lock(listMutex_);
    return mutableDiscoveredDevices_;
}

std::vector<std::shared_ptr<VLConnectionParams>>
VLDiscoveryManager::discoveredConnectionParamOnNetwork(VLNetworkType network) const {
    std::vector<std::shared_ptr<VLConnectionParams>> out;
    std::vector<const VLDeviceInformation*> seen;
    for (const auto& record : discoveredDevices()) {
        if (!record || !(record->networkType() & network))
            continue;
        if (std::find(seen.begin(), seen.end(), record.get()) != seen.end())
            continue;
        seen.push_back(record.get());
        if (auto params = connecitonParamsForAllSupportSensorTypes(*record))
            out.insert(out.end(), params->begin(), params->end());
    }
    return out;
}

std::shared_ptr<VLDiscoveryManagerDelegate> VLDiscoveryManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void VLDiscoveryManager::setDelegate(std::weak_ptr<VLDiscoveryManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VLNetworkDiscovery> VLDiscoveryManager::btleDiscoveryManager() const {
    std::lock_guard lock(mutex_);
    return btleDiscoveryManager_;
}

std::shared_ptr<VLNetworkDiscovery> VLDiscoveryManager::antDiscoveryManager() const {
    std::lock_guard lock(mutex_);
    return antDiscoveryManager_;
}

std::optional<uint64_t> VLDiscoveryManager::takeReport(
    VLDiscoverySource& scanner, const std::function<void(Devices&)>& change) {
    std::lock_guard lock(mutex_);
    // A scanner of a run that has ended (cancelled, or replaced by a new one) reports nothing.
    const bool current =
        &scanner == btleDiscoveryManager_.get() || &scanner == antDiscoveryManager_.get();
    if (!running_ || !current)
        return std::nullopt;
    std::lock_guard listLock(listMutex_);
    change(mutableDiscoveredDevices_);
    return run_;
}

void VLDiscoveryManager::deliver(
    uint64_t run, std::function<void(VLDiscoveryManagerDelegate&, VLDiscoverySource&)> report) {
    // The delegate is read when the call runs: one cleared meanwhile hears nothing, and nor
    // does any once the run has ended.
    std::weak_ptr<VLDiscoveryManager> weak = shared_from_this();
    platform::DispatchQueue::main()->async([weak, run, report = std::move(report)] {
        auto self = weak.lock();
        if (!self)
            return;
        std::shared_ptr<VLDiscoveryManagerDelegate> d;
        {
            std::lock_guard lock(self->mutex_);
            if (!self->running_ || self->run_ != run)
                return;
            d = self->delegate_.lock();
        }
        if (d)
            report(*d, *self);
    });
}

void VLDiscoveryManager::discoveryManagerDidDiscoverDevice(
    VLDiscoverySource& scanner, const std::shared_ptr<VLDeviceInformation>& device) {
    auto run = takeReport(scanner, [&device](Devices& list) { list.push_back(device); });
    if (!run)
        return;
    deliver(*run, [device](VLDiscoveryManagerDelegate& d, VLDiscoverySource& self) {
        d.discoveryManagerDidDiscoverDevice(self, device);
    });
}

void VLDiscoveryManager::discoveryManagerDidLooseDevice(
    VLDiscoverySource& scanner, const std::shared_ptr<VLDeviceInformation>& device) {
    auto run = takeReport(scanner, [&device](Devices& list) { std::erase(list, device); });
    if (!run)
        return;
    deliver(*run, [device](VLDiscoveryManagerDelegate& d, VLDiscoverySource& self) {
        d.discoveryManagerDidLooseDevice(self, device);
    });
}
