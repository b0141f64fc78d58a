#include "VLConnector/btle/transport/VLBTLEPeripheral.h"

#include "VLConnector/btle/VLCentralManagerShims.h"
#include "VLConnector/btle/transport/VLBTLEPeripheralConnection.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/NotificationCenter.h"

using platform::ble::Characteristic;
using platform::ble::Descriptor;
using platform::ble::Service;

double VLBTLEPeripheral::now() {
    return platform::Clock::referenceDateNow();
}

std::shared_ptr<VLBTLEPeripheral> VLBTLEPeripheral::initWithDelegate(
    std::shared_ptr<VLBTLEPeripheralDelegate> delegate, PeripheralPtr peripheral) {
    auto wrapper = std::shared_ptr<VLBTLEPeripheral>(new VLBTLEPeripheral());
    wrapper->delegate_ = delegate;
    wrapper->thePeripheral_ = peripheral;
    wrapper->keepAlive_ = now() + wrapper->keepAliveDuration_;
    if (peripheral) {
        peripheral->setDelegate(wrapper);
        wrapper->deviceUUIDString_ = VL_identifier(peripheral);
    }
    return wrapper;
}

VLBTLEPeripheral::~VLBTLEPeripheral() = default;

bool VLBTLEPeripheral::isOwn(const PeripheralPtr& peripheral, const char* logLine) const {
    auto own = thePeripheral();
    if (peripheral && own == peripheral)
        return true;
    if (logLine)
        VL_DEBUG_LOG("%s", logLine);
    return false;
}

std::shared_ptr<VLBTLEPeripheralDelegate> VLBTLEPeripheral::poolDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

std::shared_ptr<platform::ble::CentralManager> VLBTLEPeripheral::central() const {
    auto pool = poolDelegate();
    return pool ? pool->centralManager() : nullptr;
}

std::set<VLBTLEPeripheral::ConnectionPtr> VLBTLEPeripheral::registeredCopy() const {
    std::lock_guard<std::mutex> lock(registeredConnectionsLock_);
    return registeredConnections_;
}

// ---- controller events ----

void VLBTLEPeripheral::processDiscoveredPeripheral(
    const PeripheralPtr& peripheral, const platform::ble::AdvertisementData& advertisement, int) {
    if (!isOwn(peripheral, nullptr))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!theAdvertisementData_) {
            theAdvertisementData_ = advertisement;
            deviceName_ = advertisement.localName;
            for (const auto& uuid : advertisement.serviceUuids)
                advertisedUUIDStrings_.insert(VLUUIDServices::theString(uuid));
        }
    }
    doDiscovery();
}

void VLBTLEPeripheral::processConnectedPeripheral(const PeripheralPtr& peripheral) {
    if (!isOwn(peripheral, nullptr))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deviceUUIDString_ = VL_identifier(peripheral);
        deviceName_ = peripheral->name();
        isPeripheralDisconnectPending_ = false;
    }
    doDiscovery();
}

void VLBTLEPeripheral::processPeripheralRetrievedByDeviceUUID(const PeripheralPtr& peripheral) {
    if (!isOwn(peripheral, nullptr))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        isPairedPeripheral_ = true;
    }
    doDiscovery();
}

void VLBTLEPeripheral::processPeripheralRetrievedByConnection(const PeripheralPtr& peripheral) {
    if (!isOwn(peripheral, nullptr))
        return;
    doDiscovery();
}

void VLBTLEPeripheral::processFailedPeripheralConnection(const PeripheralPtr& peripheral) {
    processDisconnectedPeripheral(peripheral);
}

void VLBTLEPeripheral::processDisconnectedPeripheral(const PeripheralPtr& peripheral) {
    if (!isOwn(peripheral, nullptr))
        return;
    auto keep = shared_from_this();
    stopWatchdog();
    resetServiceDiscoveryCache(false);
    auto requests = registeredCopy();
    if (requests.size() == 1) {
        auto connection = (*requests.begin())->connectionInfo();
        if (connection && connection->killOnDisconnect()) {
            std::lock_guard<std::mutex> lock(mutex_);
            doesAutoReconnect_ = false;
        }
    }
    if (doesAutoReconnect()) {
        for (const auto& request : requests)
            request->setInterrupted();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            isConnectionInterrupted_ = true;
        }
        if (connectPeripheral())
            return;
    }
    for (const auto& request : registeredCopy())
        request->processDisconnectedPeripheral(keep);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        theAdvertisementData_.reset();
        isPeripheralDisconnectPending_ = false;
    }
    if (auto pool = poolDelegate())
        pool->vlPeripheralDidDisconnect(*this);
}

// ---- requests ----

bool VLBTLEPeripheral::registerConnection(const ConnectionPtr& connection) {
    if (!connection || !thePeripheral() || !isCharacteristicDiscoveryComplete() ||
        isPeripheralDisconnectPending() || isConnectionRegistered(connection))
        return false;
    stopRSSIMonitoring();
    {
        std::lock_guard<std::mutex> lock(registeredConnectionsLock_);
        registeredConnections_.insert(connection);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        doesAutoReconnect_ = true;
        keepAlive_ = now() + 86400.0;
    }
    if (auto pool = poolDelegate())
        pool->vlPeripheralDidAddConnection(*this, connection);
    return true;
}

bool VLBTLEPeripheral::unregisterConnection(const ConnectionPtr& connection) {
    bool wasLast;
    {
        std::lock_guard<std::mutex> lock(registeredConnectionsLock_);
        if (!registeredConnections_.erase(connection))
            return false;
        wasLast = registeredConnections_.empty();
    }
    if (auto pool = poolDelegate())
        pool->vlPeripheralDidRemoveConnection(*this, connection);
    if (wasLast) {
        auto info = connection->connectionInfo();
        if (info && info->killOnDisconnect() && VL_isConnected(thePeripheral())) {
            touch();
            disconnectPeripheral();
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            if (doesDisconnectOnLastDelegateUnregister_) {
                doesAutoReconnect_ = false;
                keepAlive_ = now() + 1.0;
            }
        }
    }
    return true;
}

// ---- discovery ----

void VLBTLEPeripheral::doDiscovery() {
    stopWatchdog();
    auto peripheral = thePeripheral();
    if (!peripheral)
        return;
    peripheral->setDelegate(shared_from_this());
    bool connected = VL_isConnected(peripheral);
    if (connected && !isServiceDiscoveryInProgress()) {
        discoverServicesWithUUIDs(discoverySet());
    } else if (!connected) {
        resetServiceDiscoveryCache(false);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            isServiceDiscoveryComplete_ = false;
        }
        if (auto c = central()) {
            platform::ble::ConnectOptions options;
            options.notifyOnDisconnection = false;
            c->connectPeripheral(peripheral, options);
        }
    }
}

std::set<VLUUID> VLBTLEPeripheral::discoverySet() {
    std::set<VLUUID> wanted;
    for (const auto& request : registeredCopy()) {
        auto set = request->serviceUUIDSetForDiscovery();
        wanted.insert(set.begin(), set.end());
    }
    if (auto pool = poolDelegate()) {
        auto set = pool->serviceUUIDSetForDiscovery();
        wanted.insert(set.begin(), set.end());
    }
    std::lock_guard<std::mutex> lock(discoveryLock_);
    for (const auto& uuid : serviceDiscoveryUUIDs_present_)
        wanted.erase(uuid);
    for (const auto& uuid : serviceDiscoveryUUIDs_notPresent_)
        wanted.erase(uuid);
    return wanted;
}

bool VLBTLEPeripheral::discoverServicesWithUUIDs(const std::set<VLUUID>& uuids) {
    {
        std::lock_guard<std::mutex> lock(discoveryLock_);
        serviceDiscoveryUUIDs_ = uuids;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ucDiscoveryTouchKeepAliveCount_ = 3;
    }
    auto peripheral = thePeripheral();
    if (peripheral)
        peripheral->discoverServices(std::nullopt);
    std::weak_ptr<VLBTLEPeripheral> weak = shared_from_this();
    auto watchdog = VLWatchdogTimer::watchdogTimerWithInterval(
        [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            auto p = self->thePeripheral();
            if (!p)
                return;
            std::string stars(53, '*');
            VL_DEBUG_LOG("%s", stars.c_str());
            VL_DEBUG_LOG("***** ERROR: DiscoverServices Watchdog Timer! *******");
            VL_DEBUG_LOG("%s", stars.c_str());
            platform::NotificationCenter::defaultCenter().post(
                "VLConnectorFailedToDiscoverServices", nullptr, {{"peripheral", std::any(p)}});
        },
        kWatchdogInterval);
    std::shared_ptr<VLWatchdogTimer> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(serviceDiscoveryWatchdog_);
        serviceDiscoveryWatchdog_ = watchdog;
    }
    if (old)
        old->invalidate();
    return true;
}

void VLBTLEPeripheral::stopWatchdog() {
    std::shared_ptr<VLWatchdogTimer> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(serviceDiscoveryWatchdog_);
    }
    if (old)
        old->invalidate();
}

void VLBTLEPeripheral::updateServiceDiscoveryCache(const std::set<VLUUID>& found) {
    std::lock_guard<std::mutex> lock(discoveryLock_);
    serviceDiscoveryUUIDs_present_.insert(found.begin(), found.end());
    if (serviceDiscoveryUUIDs_)
        for (const auto& uuid : *serviceDiscoveryUUIDs_)
            if (!found.count(uuid))
                serviceDiscoveryUUIDs_notPresent_.insert(uuid);
    serviceDiscoveryUUIDs_.reset();
}

void VLBTLEPeripheral::resetServiceDiscoveryCache(bool alsoNotPresent) {
    {
        std::lock_guard<std::mutex> lock(discoveryLock_);
        if (alsoNotPresent)
            serviceDiscoveryUUIDs_notPresent_.clear();
        serviceDiscoveryUUIDs_present_.clear();
        serviceDiscoveryUUIDs_.reset();
    }
    std::lock_guard<std::mutex> lock(servicesMutex_);
    discoveredServices_.clear();
}

void VLBTLEPeripheral::peripheralDidDiscoverServices(const PeripheralPtr& peripheral,
                                                     const Error* error) {
    if (!isOwn(peripheral, "  - INVOKED FROM WRONG PERIPHERAL"))
        return;
    auto keep = shared_from_this();
    stopWatchdog();
    if (error) {
        VL_DEBUG_LOG("ERROR:  FAILED SERVICE DISCOVERY for device %s",
                     deviceUUIDString().value_or("").c_str());
        resetServiceDiscoveryCache(true);
        if (auto pool = poolDelegate())
            pool->vlPeripheralDidFailServiceDiscovery(*this, error);
        resetPeripheralConnection();
        VL_DEBUG_LOG("ERROR:  FAILED SERVICE DISCOVERY - ALERTING REGISTERED CONNECTIONS");
        for (const auto& request : registeredCopy())
            request->btleDeviceDidFailServiceDiscovery(nullptr, error);
        return;
    }
    std::set<VLUUID> collected;
    std::vector<std::shared_ptr<VLBTLEService>> fresh;
    {
        std::lock_guard<std::mutex> lock(servicesMutex_);
        for (const auto& service : peripheral->services()) {
            collected.insert(service->uuid());
            auto it = discoveredServices_.find(service->uuid());
            if (it != discoveredServices_.end()) {
                it->second->updateService(service);
            } else {
                // Its characteristic discovery starts here; the answer cannot arrive before this
                // event returns, because events run one at a time on the queue.
                discoveredServices_[service->uuid()] = std::make_shared<VLBTLEService>(service);
            }
        }
    }
    bool alreadyComplete;
    {
        // A repeated discovery in which every service already knows its characteristics.
        std::lock_guard<std::mutex> lock(servicesMutex_);
        alreadyComplete = true;
        for (const auto& [uuid, service] : discoveredServices_)
            alreadyComplete = alreadyComplete && service->isCharacteristicDiscoveryComplete();
    }
    bool wasComplete = isServiceDiscoveryComplete();
    alreadyComplete = alreadyComplete && wasComplete;
    updateServiceDiscoveryCache(collected);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        isServiceDiscoveryComplete_ = true;
    }
    if (auto pool = poolDelegate())
        pool->vlPeripheralDidFinishServiceDiscovery(*this);
    bool refresh;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refresh = bRefreshDiscovery_;
        bRefreshDiscovery_ = false;
    }
    if (refresh)
        doDiscovery();
    if (!hasRegisteredConnections())
        startRSSIMonitoring();
    for (const auto& request : registeredCopy())
        if (auto device = request->connectedDevice())
            device->peripheralDidDiscoverServices(peripheral, nullptr);
    if (alreadyComplete)
        finishCharacteristicDiscovery();
}

void VLBTLEPeripheral::peripheralDidDiscoverCharacteristics(const PeripheralPtr& peripheral,
                                                            const std::shared_ptr<Service>& service,
                                                            const Error* error) {
    if (!isOwn(peripheral, "  - INVOKED FROM WRONG PERIPHERAL") || !service)
        return;
    auto keep = shared_from_this();
    if (error) {
        VL_DEBUG_LOG("  - ERROR:  %s", error->message.c_str());
        if (auto pool = poolDelegate())
            pool->vlPeripheralDidFailCharacteristicDiscovery(*this, error);
        resetPeripheralConnection();
        return;
    }
    std::shared_ptr<VLBTLEService> known;
    {
        std::lock_guard<std::mutex> lock(servicesMutex_);
        auto it = discoveredServices_.find(service->uuid());
        if (it != discoveredServices_.end())
            known = it->second;
    }
    if (known) {
        known->peripheralDidDiscoverCharacteristicsForService(peripheral, service, nullptr);
        if (isCharacteristicDiscoveryComplete())
            finishCharacteristicDiscovery();
    }
    for (const auto& request : registeredCopy())
        if (auto device = request->connectedDevice())
            device->peripheralDidDiscoverCharacteristicsForService(peripheral, service, nullptr);
}

void VLBTLEPeripheral::peripheralDidDiscoverDescriptors(const PeripheralPtr& peripheral,
                                                        const std::shared_ptr<Characteristic>& c,
                                                        const Error* error) {
    if (!isOwn(peripheral, "  - INVOKED FROM WRONG PERIPHERAL") || !c)
        return;
    std::shared_ptr<VLBTLEService> known;
    if (auto service = c->service()) {
        std::lock_guard<std::mutex> lock(servicesMutex_);
        auto it = discoveredServices_.find(service->uuid());
        if (it != discoveredServices_.end())
            known = it->second;
    }
    if (known)
        known->peripheralDidDiscoverDescriptorsForCharacteristic(peripheral, c, error);
    for (const auto& request : registeredCopy())
        if (auto device = request->connectedDevice())
            device->peripheralDidDiscoverDescriptorsForCharacteristic(peripheral, c, error);
}

void VLBTLEPeripheral::finishCharacteristicDiscovery() {
    auto keep = shared_from_this();
    bool wasInterrupted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wasInterrupted = isConnectionInterrupted_;
        isConnectionInterrupted_ = false;
    }
    if (wasInterrupted) {
        if (hasRegisteredConnections())
            stopRSSIMonitoring();
        for (const auto& request : registeredCopy())
            request->processConnectedPeripheral(keep);
    }
    if (auto pool = poolDelegate())
        pool->vlPeripheralDidFinishCharacteristicDiscovery(*this);
}

void VLBTLEPeripheral::refreshServiceDiscovery() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bRefreshDiscovery_)
            return;
    }
    if (!isServiceDiscoveryInProgress()) {
        doDiscovery();
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    bRefreshDiscovery_ = true;
}

// ---- keep-alive and links ----

void VLBTLEPeripheral::touch() {
    std::lock_guard<std::mutex> lock(mutex_);
    keepAlive_ = now() + keepAliveDuration_;
}

void VLBTLEPeripheral::onHeartbeat() {
    if (hasRegisteredConnections())
        return;
    bool discovering = isServiceDiscoveryInProgress();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (isPairedPeripheral_ && doesAutoReconnect_)
            return;
        if (now() < keepAlive_)
            return;
        if (!doesAutoReconnect_ && discovering && ucDiscoveryTouchKeepAliveCount_ > 0) {
            keepAlive_ = now() + keepAliveDuration_;
            --ucDiscoveryTouchKeepAliveCount_;
            return;
        }
        if (isPeripheralDisconnectPending_)
            return;
    }
    disconnectPeripheral();
}

bool VLBTLEPeripheral::cancelPeripheral() {
    auto peripheral = thePeripheral();
    if (!peripheral || !VL_isConnected(peripheral) || hasRegisteredConnections())
        return false;
    disconnectPeripheral();
    return true;
}

void VLBTLEPeripheral::disconnectPeripheral() {
    PeripheralPtr peripheral;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        doesAutoReconnect_ = false;
        isPeripheralDisconnectPending_ = true;
        peripheral = thePeripheral_;
    }
    if (auto c = central(); c && peripheral)
        c->cancelPeripheralConnection(peripheral);
    stopWatchdog();
}

bool VLBTLEPeripheral::connectPeripheral() {
    auto peripheral = thePeripheral();
    if (!peripheral || VL_isConnected(peripheral))
        return false;
    if (isServiceDiscoveryInProgress()) {
        resetServiceDiscoveryCache(false);
    } else if (!doesAutoReconnect() && !hasRegisteredConnections()) {
        VL_DEBUG_LOG("  - ERROR:  peripheral has no registered delegates");
        return false;
    }
    if (auto c = central())
        c->connectPeripheral(peripheral, {});
    return true;
}

void VLBTLEPeripheral::resetPeripheralConnection() {
    if (!doesAutoReconnect())
        return;
    if (auto c = central(); c && thePeripheral())
        c->cancelPeripheralConnection(thePeripheral());
    if (!hasRegisteredConnections())
        touch();
}

void VLBTLEPeripheral::prepareForDelete() {
    stopWatchdog();
    stopRSSIMonitoring();
    auto c = central();
    PeripheralPtr peripheral;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        peripheral = std::move(thePeripheral_);
        delegate_.reset();
    }
    if (peripheral) {
        peripheral->setDelegate({});
        if (c)
            c->cancelPeripheralConnection(peripheral);
    }
    std::lock_guard<std::mutex> lock(registeredConnectionsLock_);
    registeredConnections_.clear();
}

// ---- RSSI ----

void VLBTLEPeripheral::startRSSIMonitoring() {
    stopRSSIMonitoring();
    auto timer = std::make_shared<VLRSSITimer>(thePeripheral());
    timer->setTimerInterval(kRSSIInterval);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rssiTimer_ = timer;
    }
    timer->startRSSITimer(shared_from_this());
}

void VLBTLEPeripheral::stopRSSIMonitoring() {
    std::shared_ptr<VLRSSITimer> timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer = std::move(rssiTimer_);
    }
    if (timer)
        timer->stopRSSITimer();
}

bool VLBTLEPeripheral::isRSSIMonitoring() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rssiTimer_ != nullptr;
}

void VLBTLEPeripheral::rssiTimerTick() {
    auto peripheral = thePeripheral();
    auto pool = poolDelegate();
    if (peripheral && pool)
        pool->vlPeripheralDidUpdateRSSI(*this, static_cast<float>(peripheral->rssi().value_or(0)));
}

// ---- events handed on ----

#define VL_HAND_ON(call)                              \
    for (const auto& request : registeredCopy())      \
        if (auto device = request->connectedDevice()) \
            device->call;

void VLBTLEPeripheral::peripheralDidUpdateName(const PeripheralPtr& peripheral) {
    isOwn(peripheral, "  - INVOKED FROM WRONG PERIPHERAL");
}

void VLBTLEPeripheral::peripheralDidModifyServices(const PeripheralPtr& peripheral,
                                                   const std::vector<std::shared_ptr<Service>>&) {
    isOwn(peripheral, "  - INVOKED FROM WRONG PERIPHERAL");
}

void VLBTLEPeripheral::peripheralDidUpdateRSSI(const PeripheralPtr& peripheral,
                                               const Error* error) {
    if (!isOwn(peripheral, "  - INVOKED FROM WRONG PERIPHERAL") || error)
        return;
    VL_HAND_ON(peripheralDidUpdateRSSI(peripheral, nullptr));
}

void VLBTLEPeripheral::peripheralDidDiscoverIncludedServices(const PeripheralPtr& peripheral,
                                                             const std::shared_ptr<Service>&,
                                                             const Error*) {
    isOwn(peripheral, "  - INVOKED FROM WRONG PERIPHERAL");
}

void VLBTLEPeripheral::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const std::shared_ptr<Characteristic>& c, const Error* error) {
    if (!isOwn(peripheral, "INVOKED FROM WRONG PERIPHERAL"))
        return;
    VL_HAND_ON(peripheralDidUpdateValueForCharacteristic(peripheral, c, error));
}

void VLBTLEPeripheral::peripheralDidWriteValueForCharacteristic(
    const PeripheralPtr& peripheral, const std::shared_ptr<Characteristic>& c, const Error* error) {
    if (!isOwn(peripheral, "  - INVOKED FROM WRONG PERIPHERAL"))
        return;
    if (error && c) {
        VL_DEBUG_LOG("Write ERROR: %s", error->message.c_str());
        VL_DEBUG_LOG("ch: %s", VLUUIDServices::theString(c->uuid()).c_str());
        VL_DEBUG_LOG("UUID: %s", VLUUIDServices::theString(c->uuid()).c_str());
    }
    VL_HAND_ON(peripheralDidWriteValueForCharacteristic(peripheral, c, error));
}

void VLBTLEPeripheral::peripheralDidUpdateNotificationState(
    const PeripheralPtr& peripheral, const std::shared_ptr<Characteristic>& c, const Error* error) {
    if (!isOwn(peripheral, "  - INVOKED FROM WRONG PERIPHERAL"))
        return;
    VL_HAND_ON(peripheralDidUpdateNotificationStateForCharacteristic(peripheral, c, error));
}

void VLBTLEPeripheral::peripheralDidUpdateValueForDescriptor(const PeripheralPtr& peripheral,
                                                             const std::shared_ptr<Descriptor>& d,
                                                             const Error* error) {
    if (!isOwn(peripheral, "  - INVOKED FROM WRONG PERIPHERAL"))
        return;
    VL_HAND_ON(peripheralDidUpdateValueForDescriptor(peripheral, d, error));
}

void VLBTLEPeripheral::peripheralDidWriteValueForDescriptor(const PeripheralPtr& peripheral,
                                                            const std::shared_ptr<Descriptor>& d,
                                                            const Error* error) {
    if (!isOwn(peripheral, "  - INVOKED FROM WRONG PERIPHERAL"))
        return;
    VL_HAND_ON(peripheralDidWriteValueForDescriptor(peripheral, d, error));
}

#undef VL_HAND_ON

// ---- state ----

VLBTLEPeripheral::PeripheralPtr VLBTLEPeripheral::thePeripheral() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return thePeripheral_;
}

std::optional<std::string> VLBTLEPeripheral::deviceUUIDString() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceUUIDString_;
}

std::optional<std::string> VLBTLEPeripheral::deviceName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceName_;
}

std::optional<platform::ble::AdvertisementData> VLBTLEPeripheral::theAdvertisementData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return theAdvertisementData_;
}

bool VLBTLEPeripheral::isServiceDiscoveryComplete() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isServiceDiscoveryComplete_;
}

bool VLBTLEPeripheral::isServiceDiscoveryInProgress() const {
    std::lock_guard<std::mutex> lock(discoveryLock_);
    return serviceDiscoveryUUIDs_.has_value();
}

bool VLBTLEPeripheral::isCharacteristicDiscoveryComplete() const {
    if (!isServiceDiscoveryComplete())
        return false;
    std::lock_guard<std::mutex> lock(servicesMutex_);
    for (const auto& [uuid, service] : discoveredServices_)
        if (!service->isCharacteristicDiscoveryComplete())
            return false;
    return true;
}

bool VLBTLEPeripheral::isCharacteristicDescriptorDiscoveryComplete() const {
    if (!isServiceDiscoveryComplete())
        return false;
    std::lock_guard<std::mutex> lock(servicesMutex_);
    for (const auto& [uuid, service] : discoveredServices_)
        if (!service->isCharacteristicDescriptorDiscoveryComplete())
            return false;
    return true;
}

bool VLBTLEPeripheral::isDiscoveryComplete() const {
    return isServiceDiscoveryComplete() && isCharacteristicDiscoveryComplete() &&
           isCharacteristicDescriptorDiscoveryComplete();
}

bool VLBTLEPeripheral::isPairedPeripheral() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isPairedPeripheral_;
}

bool VLBTLEPeripheral::isConnectionInterrupted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isConnectionInterrupted_;
}

bool VLBTLEPeripheral::isPeripheralDisconnectPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isPeripheralDisconnectPending_;
}

bool VLBTLEPeripheral::doesAutoReconnect() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return doesAutoReconnect_;
}

void VLBTLEPeripheral::setDoesAutoReconnect(bool v) {
    std::lock_guard<std::mutex> lock(mutex_);
    doesAutoReconnect_ = v;
}

bool VLBTLEPeripheral::doesDisconnectOnLastDelegateUnregister() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return doesDisconnectOnLastDelegateUnregister_;
}

void VLBTLEPeripheral::setDoesDisconnectOnLastDelegateUnregister(bool v) {
    std::lock_guard<std::mutex> lock(mutex_);
    doesDisconnectOnLastDelegateUnregister_ = v;
}

double VLBTLEPeripheral::keepAliveDuration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keepAliveDuration_;
}

void VLBTLEPeripheral::setKeepAliveDuration(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepAliveDuration_ = seconds;
}

double VLBTLEPeripheral::keepAlive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keepAlive_;
}

std::set<std::string> VLBTLEPeripheral::serviceUUIDStrings() const {
    std::lock_guard<std::mutex> lock(discoveryLock_);
    return VLUUIDServices::stringSetFromUUIDSet(serviceDiscoveryUUIDs_present_);
}

std::set<std::string> VLBTLEPeripheral::allServiceUUIDStrings() const {
    auto all = serviceUUIDStrings();
    auto advertised = advertisedUUIDStrings();
    all.insert(advertised.begin(), advertised.end());
    return all;
}

std::set<std::string> VLBTLEPeripheral::advertisedUUIDStrings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return advertisedUUIDStrings_;
}

VLSensorType VLBTLEPeripheral::supportedSensorTypes() const {
    if (!isDiscoveryComplete())
        return VL_SENSORTYPE_NONE;
    auto strings = serviceUUIDStrings();
    return VLBTLEService::sensorTypesFromServiceUUIDs({strings.begin(), strings.end()});
}

std::set<VLBTLEPeripheral::ConnectionPtr> VLBTLEPeripheral::registeredConnections() const {
    return registeredCopy();
}

size_t VLBTLEPeripheral::registeredConnectionCount() const {
    std::lock_guard<std::mutex> lock(registeredConnectionsLock_);
    return registeredConnections_.size();
}

bool VLBTLEPeripheral::hasRegisteredConnections() const {
    return registeredConnectionCount() > 0;
}

bool VLBTLEPeripheral::isConnectionRegistered(const ConnectionPtr& connection) const {
    std::lock_guard<std::mutex> lock(registeredConnectionsLock_);
    return registeredConnections_.count(connection) > 0;
}

std::string VLBTLEPeripheral::stringFromPeripheral(const PeripheralPtr& peripheral) {
    auto identifier = VL_identifier(peripheral);
    if (!identifier)
        return "NULL";
    return peripheral->name().value_or("(null)") + " (" + *identifier + ")";
}
