#include "VLConnector/discovery/VLDiscoveryManager.h"

#include <algorithm>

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
    // A new run starts over: the scanners of an earlier run stop first.
    cancelDiscovery();
    {
        std::lock_guard lock(listMutex_);
        mutableDiscoveredDevices_.clear();
    }
    std::shared_ptr<VLNetworkDiscovery> btle, ant;
    if (network & VL_NETWORKTYPE_BTLE)
        btle = scanners_.btle ? scanners_.btle() : VLBTLEDiscovery::create();
    if ((network & VL_NETWORKTYPE_ANTPLUS) && scanners_.ant)
        ant = scanners_.ant();
    {
        std::lock_guard lock(mutex_);
        btleDiscoveryManager_ = btle;
        antDiscoveryManager_ = ant;
    }
    std::weak_ptr<VLDiscoveryManagerDelegate> self = shared_from_this();
    if (btle) {
        btle->setDelegate(self);
        btle->discoverSensorTypes(types, VL_NETWORKTYPE_BTLE);
    }
    if (ant) {
        ant->setDelegate(self);
        ant->discoverSensorTypes(types, VL_NETWORKTYPE_ANTPLUS);
    }
}

void VLDiscoveryManager::cancelDiscovery() {
    std::shared_ptr<VLNetworkDiscovery> btle, ant;
    {
        std::lock_guard lock(mutex_);
        btle = btleDiscoveryManager_;
        ant = antDiscoveryManager_;
    }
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

void VLDiscoveryManager::discoveryManagerDidDiscoverDevice(
    VLDiscoverySource&, const std::shared_ptr<VLDeviceInformation>& device) {
    {
        std::lock_guard lock(listMutex_);
        mutableDiscoveredDevices_.push_back(device);
    }
    // The delegate is read when the call runs: one cleared meanwhile hears nothing.
    std::weak_ptr<VLDiscoveryManager> weak = shared_from_this();
    platform::DispatchQueue::main()->async([weak, device] {
        auto self = weak.lock();
        if (!self)
            return;
        if (auto d = self->delegate())
            d->discoveryManagerDidDiscoverDevice(*self, device);
    });
}

void VLDiscoveryManager::discoveryManagerDidLooseDevice(
    VLDiscoverySource&, const std::shared_ptr<VLDeviceInformation>& device) {
    {
        std::lock_guard lock(listMutex_);
        std::erase(mutableDiscoveredDevices_, device);
    }
    std::weak_ptr<VLDiscoveryManager> weak = shared_from_this();
    platform::DispatchQueue::main()->async([weak, device] {
        auto self = weak.lock();
        if (!self)
            return;
        if (auto d = self->delegate())
            d->discoveryManagerDidLooseDevice(*self, device);
    });
}
