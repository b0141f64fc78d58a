#include "VLConnector/btle/transport/VLBTLEPeripheralPool.h"

#include "VLConnector/btle/VLCentralManagerShims.h"
#include "VLConnector/btle/transport/VLBTLEPeripheralConnection.h"

std::shared_ptr<VLBTLEPeripheralPool> VLBTLEPeripheralPool::initWithDelegate(
    std::shared_ptr<VLBTLEPeripheralPoolDelegate> delegate,
    std::shared_ptr<VLBTLEPeripheralPoolController> controller) {
    auto pool = std::shared_ptr<VLBTLEPeripheralPool>(new VLBTLEPeripheralPool());
    pool->theDelegate_ = delegate;
    pool->theController_ = controller;
    return pool;
}

VLBTLEPeripheralPool::~VLBTLEPeripheralPool() {
    if (heartbeatTimer_)
        heartbeatTimer_->invalidate();
}

std::shared_ptr<VLBTLEPeripheralPoolDelegate> VLBTLEPeripheralPool::delegate() const {
    std::lock_guard<std::mutex> lock(refsMutex_);
    return theDelegate_.lock();
}

std::shared_ptr<VLBTLEPeripheralPoolController> VLBTLEPeripheralPool::controller() const {
    std::lock_guard<std::mutex> lock(refsMutex_);
    return theController_.lock();
}

std::set<VLBTLEPeripheralPool::WrapperPtr> VLBTLEPeripheralPool::wrappersLocked() const {
    std::set<WrapperPtr> out;
    for (const auto& [key, wrapper] : byPeripheral_)
        out.insert(wrapper);
    for (const auto& [key, wrapper] : byUUID_)
        out.insert(wrapper);
    return out;
}

VLBTLEPeripheralPool::WrapperPtr VLBTLEPeripheralPool::addPeripheral(
    const PeripheralPtr& peripheral) {
    if (!peripheral)
        return nullptr;
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    auto it = byPeripheral_.find(peripheral.get());
    if (it != byPeripheral_.end())
        return it->second;
    auto wrapper = VLBTLEPeripheral::initWithDelegate(shared_from_this(), peripheral);
    byPeripheral_[peripheral.get()] = wrapper;
    if (auto uuid = wrapper->deviceUUIDString()) {
        byUUID_[*uuid] = wrapper;
        if (!heartbeatTimer_ || !heartbeatTimer_->isValid()) {
            std::weak_ptr<VLBTLEPeripheralPool> weak = shared_from_this();
            heartbeatTimer_ =
                platform::Timer::scheduled(platform::seconds(kHeartbeatInterval), true, [weak] {
                    if (auto self = weak.lock())
                        self->timerDidExpire();
                });
        }
    }
    return wrapper;
}

VLBTLEPeripheralPool::WrapperPtr VLBTLEPeripheralPool::vlPeripheralForPeripheral(
    const PeripheralPtr& peripheral) {
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    auto it = byPeripheral_.find(peripheral.get());
    return it == byPeripheral_.end() ? nullptr : it->second;
}

VLBTLEPeripheralPool::WrapperPtr VLBTLEPeripheralPool::vlPeripheralForDeviceUUID(
    const std::string& uuid) {
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    auto it = byUUID_.find(uuid);
    return it == byUUID_.end() ? nullptr : it->second;
}

std::set<VLBTLEPeripheralPool::WrapperPtr> VLBTLEPeripheralPool::allPeripheralsInPool() {
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    return wrappersLocked();
}

std::set<std::shared_ptr<VLBTLEPeripheralConnection>> VLBTLEPeripheralPool::allConnections() {
    std::set<std::shared_ptr<VLBTLEPeripheralConnection>> out;
    for (const auto& wrapper : allPeripheralsInPool()) {
        auto registered = wrapper->registeredConnections();
        out.insert(registered.begin(), registered.end());
    }
    return out;
}

std::set<VLBTLEPeripheralPool::WrapperPtr> VLBTLEPeripheralPool::vlPeripheralsForServiceUUIDs(
    const VLBTLEServiceUUIDInfo* info) {
    std::set<WrapperPtr> out;
    if (!info || info->serviceUUIDStrings().empty())
        return out;
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    for (const auto& wrapper : wrappersLocked()) {
        if (wrapper->isServiceDiscoveryComplete() &&
            info->doServiceUUIDStringsMatch(wrapper->serviceUUIDStrings()))
            out.insert(wrapper);
        else
            wrapper->refreshServiceDiscovery();
    }
    return out;
}

std::set<VLBTLEPeripheralPool::WrapperPtr> VLBTLEPeripheralPool::vlPeripheralsForSensorType(
    VLSensorType sensorType) {
    std::set<WrapperPtr> out;
    if (sensorType == VL_SENSORTYPE_NONE)
        return out;
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    for (const auto& wrapper : wrappersLocked()) {
        // Full 32-bit masks: the display and raw-sensor types lie above the low byte.
        if (wrapper->isServiceDiscoveryComplete() &&
            (static_cast<uint32_t>(wrapper->supportedSensorTypes()) &
             static_cast<uint32_t>(sensorType)) != 0)
            out.insert(wrapper);
        else
            wrapper->refreshServiceDiscovery();
    }
    return out;
}

void VLBTLEPeripheralPool::cancelAllPeripherals() {
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    for (const auto& wrapper : wrappersLocked())
        wrapper->cancelPeripheral();
}

void VLBTLEPeripheralPool::cancelPeripheralsByUUID(const std::set<std::string>& uuids) {
    for (const auto& uuid : uuids)
        if (auto wrapper = vlPeripheralForDeviceUUID(uuid))
            wrapper->cancelPeripheral();
}

void VLBTLEPeripheralPool::prepareForDelete() {
    std::set<WrapperPtr> wrappers;
    std::shared_ptr<platform::Timer> timer;
    {
        std::lock_guard<std::mutex> lock(peripheralPoolLock_);
        timer = std::move(heartbeatTimer_);
        wrappers = wrappersLocked();
        byPeripheral_.clear();
        byUUID_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(refsMutex_);
        theDelegate_.reset();
        theController_.reset();
    }
    if (timer)
        timer->invalidate();
    for (const auto& wrapper : wrappers)
        wrapper->prepareForDelete();
}

bool VLBTLEPeripheralPool::isHeartbeatRunning() const {
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    return heartbeatTimer_ && heartbeatTimer_->isValid();
}

void VLBTLEPeripheralPool::timerDidExpire() {
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    auto wrappers = wrappersLocked();
    if (wrappers.empty()) {
        if (heartbeatTimer_)
            heartbeatTimer_->invalidate();
        heartbeatTimer_.reset();
        return;
    }
    for (const auto& wrapper : wrappers)
        wrapper->onHeartbeat();
}

// ---- wrapper events ----

std::shared_ptr<platform::ble::CentralManager> VLBTLEPeripheralPool::centralManager() {
    auto c = controller();
    return c ? c->poolCentralManager() : nullptr;
}

std::set<VLUUID> VLBTLEPeripheralPool::serviceUUIDSetForDiscovery() {
    auto c = controller();
    return c ? c->serviceUUIDSetForDiscovery() : std::set<VLUUID>{};
}

void VLBTLEPeripheralPool::vlPeripheralDidDisconnect(VLBTLEPeripheral& peripheral) {
    WrapperPtr keep;
    {
        std::lock_guard<std::mutex> lock(peripheralPoolLock_);
        for (auto it = byPeripheral_.begin(); it != byPeripheral_.end();) {
            if (it->second.get() == &peripheral) {
                keep = it->second;
                it = byPeripheral_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = byUUID_.begin(); it != byUUID_.end();) {
            if (it->second.get() == &peripheral) {
                keep = it->second;
                it = byUUID_.erase(it);
            } else {
                ++it;
            }
        }
    }
    peripheral.prepareForDelete();
}

void VLBTLEPeripheralPool::vlPeripheralDidFinishServiceDiscovery(VLBTLEPeripheral& peripheral) {
    auto self = peripheral.shared_from_this();
    {
        std::lock_guard<std::mutex> lock(peripheralPoolLock_);
        if (auto p = peripheral.thePeripheral())
            byPeripheral_[p.get()] = self;
        if (auto uuid = peripheral.deviceUUIDString())
            byUUID_[*uuid] = self;
    }
    peripheral.touch();
    if (auto d = delegate())
        d->peripheralPoolDidDiscoverServicesForPeripheral(*this, peripheral);
}

void VLBTLEPeripheralPool::vlPeripheralDidFinishCharacteristicDiscovery(
    VLBTLEPeripheral& peripheral) {
    peripheral.touch();
    if (auto d = delegate())
        d->peripheralPoolPeripheralIsReady(*this, peripheral.shared_from_this());
}

void VLBTLEPeripheralPool::vlPeripheralDidUpdateRSSI(VLBTLEPeripheral& peripheral, float rssi) {
    if (auto d = delegate())
        d->peripheralPoolDidUpdateRSSI(*this, rssi, peripheral);
}

void VLBTLEPeripheralPool::vlPeripheralDidAddConnection(
    VLBTLEPeripheral& peripheral, const std::shared_ptr<VLBTLEPeripheralConnection>& c) {
    if (auto d = delegate())
        d->peripheralPoolDidAddConnection(*this, c, peripheral);
}

void VLBTLEPeripheralPool::vlPeripheralDidRemoveConnection(
    VLBTLEPeripheral& peripheral, const std::shared_ptr<VLBTLEPeripheralConnection>& c) {
    if (auto d = delegate())
        d->peripheralPoolDidRemoveConnection(*this, c, peripheral);
}
