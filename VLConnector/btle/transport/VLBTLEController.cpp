#include "VLConnector/btle/transport/VLBTLEController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "VLConnector/btle/VLBTLEService.h"
#include "VLConnector/btle/VLCentralManagerShims.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/runtime/DispatchQueue.h"

std::shared_ptr<VLBTLEController> VLBTLEController::initWithDelegate(
    std::weak_ptr<VLBTLEControllerDelegate> delegate) {
    auto controller = std::shared_ptr<VLBTLEController>(new VLBTLEController());
    controller->delegate_ = std::move(delegate);
    controller->scanningInfo_.reserve(8);
    controller->peripheralPool_ = VLBTLEPeripheralPool::initWithDelegate(controller, controller);
    return controller;
}

VLBTLEController::~VLBTLEController() {
    if (scanTimer_)
        scanTimer_->invalidate();
}

void VLBTLEController::setHardwareController(
    std::shared_ptr<VLHardwareControllerBTLE> hardwareController) {
    std::lock_guard<std::mutex> lock(refsMutex_);
    hardwareController_ = std::move(hardwareController);
}

std::shared_ptr<VLHardwareControllerBTLE> VLBTLEController::hardwareController() const {
    std::lock_guard<std::mutex> lock(refsMutex_);
    return hardwareController_;
}

std::shared_ptr<platform::ble::CentralManager> VLBTLEController::central() const {
    auto hw = hardwareController();
    return hw ? hw->centralManager() : nullptr;
}

std::shared_ptr<VLBTLEControllerDelegate> VLBTLEController::delegate() const {
    std::lock_guard<std::mutex> lock(refsMutex_);
    return delegate_.lock();
}

std::shared_ptr<VLBTLEPeripheralPool> VLBTLEController::peripheralPool() const {
    std::lock_guard<std::mutex> lock(refsMutex_);
    return peripheralPool_;
}

// ---- proximity ----

float VLBTLEController::rssiLimitFromProximity(int32_t proximity) {
    static const float floors[] = {-0.0f, -35, -40, -45, -50, -55, -60, -65, -70, -75};
    if (proximity < 1 || proximity > 10)
        return 0.0f;
    return floors[proximity - 1];
}

int32_t VLBTLEController::proxmityRangeForRSSI(std::optional<double> rssi) {
    if (!rssi || std::isnan(*rssi))
        return 10;
    double r = *rssi;
    if (r < -75)
        return 10;
    if (r < -70)
        return 9;
    if (r < -65)
        return 8;
    if (r < -60)
        return 7;
    if (r < -55)
        return 6;
    if (r < -50)
        return 5;
    if (r < -45)
        return 4;
    if (r < -40)
        return 3;
    if (r < -35)
        return 2;
    if (r < 0)
        return 1;
    return 10;
}

// ---- controller base ----

std::vector<std::shared_ptr<VLSensorConnection>> VLBTLEController::getSensorConnections(
    VLSensorType type) {
    std::vector<std::shared_ptr<VLSensorConnection>> out;
    for (const auto& request : peripheralConnectionCopy()) {
        auto connection = request->connectionInfo();
        if (!connection)
            continue;
        if (type == VL_SENSORTYPE_NONE ||
            static_cast<uint32_t>(connection->sensorType()) == static_cast<uint32_t>(type))
            out.push_back(connection);
    }
    return out;
}

std::shared_ptr<VLSensorConnection> VLBTLEController::getConnectionFromParams(
    const std::shared_ptr<VLConnectionParams>& params) {
    if (!params || params->isWildcard())
        return nullptr;
    auto devices = params->devices();
    for (const auto& request : peripheralConnectionCopy()) {
        auto connection = request->connectionInfo();
        // A request that is closing still lists its connection until the main queue lets go of
        // it: that one is ending, and a request for its device gets a new one.
        if (!connection || connection->sensorType() != params->sensorType() ||
            connection->isEnding())
            continue;
        std::string uuid = connection->deviceUUIDString();
        if (devices)
            for (const auto& device : *devices)
                if (device && device->deviceUUIDString() &&
                    VLUUIDServices::isUUIDString(uuid, *device->deviceUUIDString()))
                    return connection;
    }
    return nullptr;
}

std::shared_ptr<VLSensorConnection> VLBTLEController::requestSensorConnection(
    const std::shared_ptr<VLConnectionParams>& params, int32_t proximity, VLError* error) {
    if (!params) {
        // The failure reason is "There is a problem with the connection parameters."; the error
        // value carries one text.
        VLSetError(error, "VLConnectorErrorDomain", 5, "Invalid connection params.");
        return nullptr;
    }
    auto request = VLBTLEPeripheralConnection::initWithDelegate(weak_from_this());
    addPeripheralConnection(request);
    auto connection = request->requestSensorConnection(params, proximity);
    if (!connection) {
        request->setDelegate({});
        removePeripheralConnection(request);
    }
    return connection;
}

void VLBTLEController::setInterruptedState() {
    for (const auto& wrapper : peripheralsInPool())
        wrapper->processDisconnectedPeripheral(wrapper->thePeripheral());
    for (const auto& request : peripheralConnectionCopy())
        request->setInterrupted();
    removeAllPendingConnection();
}

void VLBTLEController::resetConnections() {
    for (const auto& request : peripheralConnectionCopy())
        request->resetSearchMode();
}

bool VLBTLEController::hasSensorsWithData() {
    for (const auto& request : peripheralConnectionCopy())
        if (request->hasData())
            return true;
    return false;
}

bool VLBTLEController::resetAllSensorData() {
    for (const auto& request : peripheralConnectionCopy())
        if (auto device = request->connectedDevice())
            device->resetSensorData();
    return true;
}

void VLBTLEController::perpareForDelete() {
    stopScanTimer();
    for (const auto& request : peripheralConnections_.takeAll()) {
        request->setDelegate({});
        request->prepareForDelete();
    }
    removeAllPendingConnection();
    std::shared_ptr<VLBTLEPeripheralPool> pool;
    {
        std::lock_guard<std::mutex> lock(refsMutex_);
        pool = std::move(peripheralPool_);
        delegate_.reset();
        hardwareController_.reset();
    }
    if (pool)
        pool->prepareForDelete();
}

// ---- central-manager events ----

void VLBTLEController::processDiscoveredPeripheral(
    const PeripheralPtr& peripheral, const platform::ble::AdvertisementData& advertisement,
    int rssi) {
    auto pool = peripheralPool();
    if (!pool)
        return;
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    if (auto wrapper = pool->addPeripheral(peripheral))
        wrapper->processDiscoveredPeripheral(peripheral, advertisement, rssi);
}

void VLBTLEController::processConnectedPeripheral(const PeripheralPtr& peripheral) {
    auto pool = peripheralPool();
    if (!pool)
        return;
    if (auto wrapper = pool->vlPeripheralForPeripheral(peripheral))
        wrapper->processConnectedPeripheral(peripheral);
}

void VLBTLEController::processFailedPeripheralConnection(const PeripheralPtr& peripheral) {
    auto pool = peripheralPool();
    if (!pool)
        return;
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    if (auto wrapper = pool->vlPeripheralForPeripheral(peripheral))
        wrapper->processFailedPeripheralConnection(peripheral);
}

void VLBTLEController::processDisconnectedPeripheral(const PeripheralPtr& peripheral) {
    auto pool = peripheralPool();
    if (!pool)
        return;
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    if (auto wrapper = pool->vlPeripheralForPeripheral(peripheral))
        wrapper->processDisconnectedPeripheral(peripheral);
}

void VLBTLEController::processConnectedPeripherals(const std::vector<PeripheralPtr>& peripherals) {
    auto pool = peripheralPool();
    if (!pool)
        return;
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    for (const auto& peripheral : peripherals)
        if (auto wrapper = pool->addPeripheral(peripheral))
            wrapper->processPeripheralRetrievedByConnection(peripheral);
}

void VLBTLEController::processRetrievedPeripherals(const std::vector<PeripheralPtr>& peripherals) {
    auto pool = peripheralPool();
    if (!pool)
        return;
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    for (const auto& peripheral : peripherals)
        if (auto wrapper = pool->addPeripheral(peripheral))
            wrapper->processPeripheralRetrievedByDeviceUUID(peripheral);
}

// ---- retrievals ----

bool VLBTLEController::queueRetrieval(Retrieval retrieval) {
    if (!retrieval.request || !isConnectionCached(retrieval.request) ||
        isConnectionPending(retrieval.request))
        return false;
    auto self = shared_from_this();
    platform::DispatchQueue::main()->async([self, retrieval = std::move(retrieval)] {
        self->retrievePeripheralForConnection(retrieval);
    });
    return true;
}

bool VLBTLEController::peripheralConnectionRetrievePeripheralWithSensorType(
    const RequestPtr& request, VLSensorType sensorType) {
    if (sensorType == 0)
        return false;
    return queueRetrieval({request, sensorType, std::nullopt, std::nullopt});
}

bool VLBTLEController::peripheralConnectionRetrievePeripheralWithServiceUUIDInfo(
    const RequestPtr& request, const VLBTLEServiceUUIDInfo& info) {
    if (info.serviceUUIDStrings().empty())
        return false;
    return queueRetrieval({request, std::nullopt, info, std::nullopt});
}

bool VLBTLEController::peripheralConnectionRetrievePeripheralWithDeviceUUIDs(
    const RequestPtr& request, const std::vector<std::string>& uuids) {
    if (uuids.empty())
        return false;
    return queueRetrieval({request, std::nullopt, std::nullopt, uuids});
}

void VLBTLEController::retrievePeripheralForConnection(const Retrieval& retrieval) {
    const auto& request = retrieval.request;
    auto pool = peripheralPool();
    // A request closed or bound since it asked has nothing more to find.
    if (!request || !pool || !isConnectionCached(request) || request->peripheralWrapper())
        return;
    addPendingConnection(request);
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    std::set<WrapperPtr> candidates;
    std::vector<std::string> missing;
    std::optional<VLBTLEServiceUUIDInfo> info = retrieval.serviceUUIDInfo;
    if (retrieval.deviceUUIDStrings) {
        for (const auto& uuid : *retrieval.deviceUUIDStrings) {
            auto wrapper = pool->vlPeripheralForDeviceUUID(uuid);
            if (!wrapper) {
                missing.push_back(uuid);
                continue;
            }
            if (wrapper->isDiscoveryComplete()) {
                candidates.insert(wrapper);
            } else {
                wrapper->refreshServiceDiscovery();
                wrapper->touch();
            }
            break;
        }
        if (candidates.empty() && !missing.empty())
            if (auto c = central())
                VL_retrievePeripherals(c, missing);
    } else if (retrieval.sensorType) {
        candidates = pool->vlPeripheralsForSensorType(*retrieval.sensorType);
        if (candidates.empty())
            info = VLBTLEService::serviceUUIDInfoForSensorType(*retrieval.sensorType);
    }
    if (info && candidates.empty()) {
        candidates = pool->vlPeripheralsForServiceUUIDs(&*info);
        if (candidates.empty()) {
            if (auto c = central())
                VL_retrieveConnectedPeripherals(c);
            scanForPeripherals(std::make_shared<VLBTLEScanInfo>(request, info->serviceUUIDs()));
        }
    }
    bool bound = false;
    for (const auto& candidate : candidates)
        if ((bound = request->checkPeripheralForMatch(candidate)))
            break;
    // Candidates that were all refused (blacklisted, too far away) may qualify later: keep
    // scanning, so that they are reported, rediscovered and offered again.
    if (!bound && !candidates.empty() && info && !request->hasClosed() &&
        !request->peripheralWrapper())
        scanForPeripherals(std::make_shared<VLBTLEScanInfo>(request, info->serviceUUIDs()));
}

void VLBTLEController::checkPeripheralForMatch(const WrapperPtr& wrapper) {
    for (const auto& request : pendingConnectionCopy())
        request->checkPeripheralForMatch(wrapper);
}

std::set<VLBTLEController::WrapperPtr> VLBTLEController::peripheralsInPool() {
    auto pool = peripheralPool();
    if (!pool)
        return {};
    std::lock_guard<std::mutex> lock(peripheralPoolLock_);
    return pool->allPeripheralsInPool();
}

std::set<VLUUID> VLBTLEController::serviceUUIDSetForDiscovery() {
    std::set<VLUUID> out;
    for (const auto& request : pendingConnectionCopy()) {
        auto set = request->serviceUUIDSetForDiscovery();
        out.insert(set.begin(), set.end());
    }
    return out;
}

std::shared_ptr<platform::ble::CentralManager> VLBTLEController::poolCentralManager() {
    return central();
}

// ---- pool events ----

void VLBTLEController::peripheralPoolDidAddConnection(VLBTLEPeripheralPool&,
                                                      const RequestPtr& request,
                                                      VLBTLEPeripheral& wrapper) {
    removePendingConnection(request);
    deleteExtraDeviceByUUIDPeripheralsForConnection(request, wrapper.deviceUUIDString());
    stopScanningForConnection(request);
}

void VLBTLEController::peripheralPoolPeripheralIsReady(VLBTLEPeripheralPool&,
                                                       const WrapperPtr& wrapper) {
    checkPeripheralForMatch(wrapper);
}

void VLBTLEController::deleteExtraDeviceByUUIDPeripheralsForConnection(
    const RequestPtr& request, const std::optional<std::string>& connectedUUID) {
    auto uuids = request->deviceUUIDStringsFromPrarms();
    if (!uuids || uuids->size() < 2)
        return;
    std::set<std::string> release;
    for (const auto& uuid : *uuids) {
        if (connectedUUID && VLUUIDServices::isUUIDString(uuid, *connectedUUID))
            continue;
        bool namedElsewhere = false;
        for (const auto& other : pendingConnectionCopy()) {
            if (other == request)
                continue;
            if (auto names = other->deviceUUIDStringsFromPrarms())
                for (const auto& name : *names)
                    namedElsewhere = namedElsewhere || VLUUIDServices::isUUIDString(name, uuid);
        }
        if (!namedElsewhere)
            release.insert(uuid);
    }
    if (auto pool = peripheralPool())
        pool->cancelPeripheralsByUUID(release);
}

// ---- requests ----

void VLBTLEController::connectionDidConnect(const std::shared_ptr<VLSensorConnection>& c) {
    if (auto d = delegate())
        d->btleControllerConnectedDevice(*this, c);
}

void VLBTLEController::connectionDidDisconnect(const std::shared_ptr<VLSensorConnection>& c) {
    if (auto d = delegate())
        d->btleControllerDisconnectedDevice(*this, c);
}

void VLBTLEController::connectionDidClose(const RequestPtr& request) {
    request->setDelegate({});
    stopScanningForConnection(request);
    removePendingConnection(request);
    // All of its devices that no other pending request names.
    auto uuids = request->deviceUUIDStringsFromPrarms();
    if (uuids && !uuids->empty()) {
        std::set<std::string> release;
        for (const auto& uuid : *uuids) {
            bool namedElsewhere = false;
            for (const auto& other : pendingConnectionCopy())
                if (auto names = other->deviceUUIDStringsFromPrarms())
                    for (const auto& name : *names)
                        namedElsewhere = namedElsewhere || VLUUIDServices::isUUIDString(name, uuid);
            if (!namedElsewhere)
                release.insert(uuid);
        }
        if (auto pool = peripheralPool())
            pool->cancelPeripheralsByUUID(release);
    }
    if (peripheralConnections_.erase(request))
        if (auto pool = peripheralPool())
            pool->cancelAllPeripherals();
}

// ---- scan cycle ----

void VLBTLEController::scanForPeripherals(const std::shared_ptr<VLBTLEScanInfo>& info) {
    if (!info || !info->peripheralConnection)
        return;
    removeScanInfoForConnection(info->peripheralConnection);
    {
        std::lock_guard<std::mutex> lock(scanInfoLock_);
        scanningInfo_.push_back(info);
    }
    {
        std::lock_guard<std::mutex> lock(scanUUIDLock_);
        scanUUIDs_.insert(info->serviceUUIDs.begin(), info->serviceUUIDs.end());
    }
    std::lock_guard<std::mutex> lock(scanLock_);
    if (bScanEnabled_) {
        // End the current phase at once, so that the new set is scanned soon.
        auto self = shared_from_this();
        platform::DispatchQueue::main()->async([self] { self->handleScanTimeout(); });
    } else {
        bScanEnabled_ = true;
        bScanning_ = true;
        startScanning();
    }
}

void VLBTLEController::startScanning() {
    if (!bScanEnabled_)
        return;
    std::optional<std::vector<VLUUID>> uuids;
    {
        std::lock_guard<std::mutex> lock(scanUUIDLock_);
        if (!scanUUIDs_.empty())
            uuids = std::vector<VLUUID>(scanUUIDs_.begin(), scanUUIDs_.end());
    }
    stopScanTimer();
    if (auto c = central()) {
        platform::ble::ScanOptions options;
        options.allowDuplicates = false;
        c->scanForPeripherals(uuids, options);
    }
    bScanning_ = true;
    scanInterval_ = kScanInterval;
    startScanTimer();
}

void VLBTLEController::stopScanning() {
    if (!bScanEnabled_)
        return;
    stopScanTimer();
    if (auto c = central())
        c->stopScan();
    bScanning_ = false;
    scanInterval_ = kPauseInterval;
    startScanTimer();
}

void VLBTLEController::startScanTimer() {
    stopScanTimer();
    std::weak_ptr<VLBTLEController> weak = shared_from_this();
    auto timer = platform::Timer::scheduled(platform::seconds(scanInterval_), false, [weak] {
        if (auto self = weak.lock())
            self->handleScanTimeout();
    });
    std::lock_guard<std::mutex> lock(scanTimerLock_);
    scanTimer_ = timer;
}

void VLBTLEController::stopScanTimer() {
    std::shared_ptr<platform::Timer> timer;
    {
        std::lock_guard<std::mutex> lock(scanTimerLock_);
        timer = std::move(scanTimer_);
        scanTimer_.reset();
    }
    if (timer && timer->isValid())
        timer->invalidate();
}

void VLBTLEController::handleScanTimeout() {
    std::lock_guard<std::mutex> lock(scanLock_);
    stopScanTimer();
    if (!bScanEnabled_)
        return;
    if (bScanning_)
        stopScanning();
    else
        startScanning();
}

std::shared_ptr<VLBTLEScanInfo> VLBTLEController::scanInfoForConnection(const RequestPtr& request) {
    std::vector<std::shared_ptr<VLBTLEScanInfo>> copy;
    {
        std::lock_guard<std::mutex> lock(scanInfoLock_);
        copy = scanningInfo_;
    }
    for (const auto& info : copy)
        if (info->peripheralConnection == request)
            return info;
    return nullptr;
}

void VLBTLEController::removeScanInfoForConnection(const RequestPtr& request) {
    std::lock_guard<std::mutex> lock(scanInfoLock_);
    for (auto i = scanningInfo_.size(); i-- > 0;)
        if (scanningInfo_[i]->peripheralConnection == request)
            scanningInfo_.erase(scanningInfo_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool VLBTLEController::stopScanningForConnection(const RequestPtr& request) {
    if (!scanInfoForConnection(request))
        return false;
    removeScanInfoForConnection(request);
    bool noneLeft;
    {
        std::lock_guard<std::mutex> infoLock(scanInfoLock_);
        std::lock_guard<std::mutex> uuidLock(scanUUIDLock_);
        scanUUIDs_.clear();
        for (const auto& info : scanningInfo_)
            scanUUIDs_.insert(info->serviceUUIDs.begin(), info->serviceUUIDs.end());
        noneLeft = scanningInfo_.empty();
    }
    if (noneLeft) {
        std::lock_guard<std::mutex> lock(scanLock_);
        bScanEnabled_ = false;
        bScanning_ = false;
        stopScanTimer();
        if (auto c = central())
            c->stopScan();
    }
    return true;
}

bool VLBTLEController::isScanEnabled() const {
    std::lock_guard<std::mutex> lock(scanLock_);
    return bScanEnabled_;
}

bool VLBTLEController::isScanning() const {
    std::lock_guard<std::mutex> lock(scanLock_);
    return bScanEnabled_ && bScanning_;
}

std::set<VLUUID> VLBTLEController::scanUUIDs() const {
    std::lock_guard<std::mutex> lock(scanUUIDLock_);
    return scanUUIDs_;
}

// ---- request sets ----

void VLBTLEController::RequestSet::insert(const RequestPtr& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.insert(request);
}

bool VLBTLEController::RequestSet::erase(const RequestPtr& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.erase(request);
    return requests_.empty();
}

std::set<VLBTLEController::RequestPtr> VLBTLEController::RequestSet::takeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(requests_, {});
}

bool VLBTLEController::RequestSet::contains(const RequestPtr& request) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.count(request) > 0;
}

size_t VLBTLEController::RequestSet::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

std::set<VLBTLEController::RequestPtr> VLBTLEController::RequestSet::copy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void VLBTLEController::addPendingConnection(const RequestPtr& request) {
    pendingPeripheralConnections_.insert(request);
}

void VLBTLEController::removePendingConnection(const RequestPtr& request) {
    pendingPeripheralConnections_.erase(request);
}

void VLBTLEController::removeAllPendingConnection() {
    pendingPeripheralConnections_.takeAll();
}

bool VLBTLEController::isConnectionPending(const RequestPtr& request) const {
    return pendingPeripheralConnections_.contains(request);
}

size_t VLBTLEController::pendingConnectionCount() const {
    return pendingPeripheralConnections_.size();
}

std::set<VLBTLEController::RequestPtr> VLBTLEController::pendingConnectionCopy() const {
    return pendingPeripheralConnections_.copy();
}

void VLBTLEController::addPeripheralConnection(const RequestPtr& request) {
    peripheralConnections_.insert(request);
}

void VLBTLEController::removePeripheralConnection(const RequestPtr& request) {
    peripheralConnections_.erase(request);
}

bool VLBTLEController::isConnectionCached(const RequestPtr& request) const {
    return peripheralConnections_.contains(request);
}

size_t VLBTLEController::peripheralConnectionCount() const {
    return peripheralConnections_.size();
}

std::set<VLBTLEController::RequestPtr> VLBTLEController::peripheralConnectionCopy() const {
    return peripheralConnections_.copy();
}
