#include "VLConnector/btle/transport/VLBTLEPeripheralConnection.h"

#include <algorithm>
#include <cmath>

#include "VLConnector/btle/VLBTLEService.h"
#include "VLConnector/btle/VLCentralManagerShims.h"
#include "VLConnector/btle/transport/VLBTLEController.h"
#include "VLConnector/btle/transport/VLBTLEPeripheral.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/runtime/Clock.h"

namespace {

// The first four bytes, big-endian; none when there are fewer.
std::optional<uint32_t> leadingWord(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes || bytes->size() < 4)
        return std::nullopt;
    const auto& b = *bytes;
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

std::optional<std::set<std::string>> namedUUIDs(const VLConnectionParams& params) {
    if (params.isWildcard())
        return std::nullopt;
    std::set<std::string> uuids;
    if (auto devices = params.devices())
        for (const auto& device : *devices)
            if (device && device->deviceUUIDString())
                uuids.insert(*device->deviceUUIDString());
    return uuids;
}

}  // namespace

std::shared_ptr<VLPeripheralBlackListInfo>
VLPeripheralBlackListInfo::peripheralBlackInfoForCBPeriperial(
    const std::shared_ptr<platform::ble::Peripheral>& peripheral) {
    auto info = std::make_shared<VLPeripheralBlackListInfo>();
    info->uuidString = VL_identifier(peripheral).value_or("");
    info->timestamp = platform::Clock::referenceDateNow();
    info->duration = kDuration;
    return info;
}

std::shared_ptr<VLBTLEPeripheralConnection> VLBTLEPeripheralConnection::initWithDelegate(
    std::weak_ptr<VLBTLEPeripheralConnectionDelegate> delegate) {
    auto request = std::shared_ptr<VLBTLEPeripheralConnection>(new VLBTLEPeripheralConnection());
    request->delegate_ = std::move(delegate);
    request->blacklistPeripheralInfo_.reserve(5);
    return request;
}

VLBTLEPeripheralConnection::~VLBTLEPeripheralConnection() {
    if (searchTimer_)
        searchTimer_->invalidate();
}

std::string VLBTLEPeripheralConnection::stringFromConnectionState(int32_t state) {
    switch (state) {
        case 0:
            return "VL_BTLE_PERIPHERAL_CONN_STATUS_IDLE";
        case 2:
            return "VL_BTLE_PERIPHERAL_CONN_STATUS_RETRIEVE_CONNECTED";
        case 3:
            return "VL_BTLE_PERIPHERAL_CONN_STATUS_DISCOVERY";
        case 4:
            return "VL_BTLE_PERIPHERAL_CONN_STATUS_CONNECTING";
        case 5:
            return "VL_BTLE_PERIPHERAL_CONN_STATUS_CONNECTED";
        case 6:
            return "VL_BTLE_PERIPHERAL_CONN_STATUS_INTERRUPTED";
        case 7:
            return "VL_BTLE_PERIPHERAL_CONN_STATUS_DISCONNECTING";
        default:
            return "UNSPECIFIED";
    }
}

// ---- accept and search ----

std::shared_ptr<VLSensorConnection> VLBTLEPeripheralConnection::requestSensorConnection(
    const std::shared_ptr<VLConnectionParams>& params, int32_t proximity) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!params || currentState_ != VL_BTLE_PERIPHERAL_CONN_STATUS_IDLE || connectionParams_ ||
            params->networkType() != VL_NETWORKTYPE_BTLE)
            return nullptr;
    }
    VLConnectionCreationRecord record;
    record.sensorType = params->sensorType();
    record.networkType = VL_NETWORKTYPE_BTLE;
    record.transport = weak_from_this();
    auto connection = VLSensorConnection::createConnectionWithParams(record);
    if (!connection)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(discoveryMutex_);
        serviceUUIDSetForDiscovery_ =
            VLBTLEService::allServiceUUIDInfoForSensorType(params->sensorType()).serviceUUIDs();
        // Built here rather than on first use: other requests' locks may be held then.
        deviceUUIDStrings_ = namedUUIDs(*params);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        currentState_ = VL_BTLE_PERIPHERAL_CONN_STATUS_IDLE;
        proximityRequirement_ = params->isWildcard() ? proximity : 0;
        connectionParams_ = params;
        connectionInfo_ = connection;
        requiredServiceUUIDInfo_ =
            VLBTLEService::serviceUUIDInfoForSensorType(params->sensorType());
    }
    if (params->searchTimeout() != 0)
        startSearchTimer(params->searchTimeout());
    beginSearchMode();
    connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    return connection;
}

void VLBTLEPeripheralConnection::beginSearchMode() {
    VLBTLEServiceUUIDInfo info;
    std::shared_ptr<VLBTLEPeripheralConnectionDelegate> controller;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (currentState_ != VL_BTLE_PERIPHERAL_CONN_STATUS_IDLE)
            return;
        currentState_ = VL_BTLE_PERIPHERAL_CONN_STATUS_DISCOVERY;
        info = requiredServiceUUIDInfo_;
        controller = delegate_.lock();
    }
    if (controller)
        controller->peripheralConnectionRetrievePeripheralWithServiceUUIDInfo(shared_from_this(),
                                                                              info);
}

std::set<VLUUID> VLBTLEPeripheralConnection::serviceUUIDSetForDiscovery() const {
    std::lock_guard<std::mutex> lock(discoveryMutex_);
    return serviceUUIDSetForDiscovery_;
}

std::optional<std::set<std::string>> VLBTLEPeripheralConnection::deviceUUIDStringsFromPrarms() {
    std::lock_guard<std::mutex> lock(discoveryMutex_);
    return deviceUUIDStrings_;
}

int32_t VLBTLEPeripheralConnection::connectMode() const {
    auto params = connectionParams();
    return params && !params->isWildcard() && !isConditionalConnectionSpecified() ? 1 : 0;
}

bool VLBTLEPeripheralConnection::isConditionalConnectionSpecified() const {
    auto params = connectionParams();
    if (!params)
        return false;
    if (!params->isWildcard() && params->isConnectionConditional())
        return true;
    return params->sensorSubType() != VL_SENSOR_SUBTYPE_NONE;
}

// ---- matching ----

bool VLBTLEPeripheralConnection::checkPeripheralForMatch(const WrapperPtr& wrapper) {
    if (!wrapper)
        return false;
    std::shared_ptr<VLConnectionParams> params;
    std::shared_ptr<VLBTLEDevice> device;
    VLBTLEServiceUUIDInfo required;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A request that is closing, or already binding another peripheral, binds nothing more.
        if (peripheralWrapper_ || binding_ || hasClosed_ || !connectionInfo_ ||
            currentState_ == VL_BTLE_PERIPHERAL_CONN_STATUS_DISCONNECTING)
            return false;
        binding_ = true;
        params = connectionParams_;
        device = connectedDevice_;
        required = requiredServiceUUIDInfo_;
    }
    // The peripheral, its wrapper and the device are asked with the lock released; binding_
    // keeps any other match out meanwhile.
    auto endBinding = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        binding_ = false;
    };
    auto peripheral = wrapper->thePeripheral();
    auto identifier = VL_identifier(peripheral);
    if (!identifier || !params) {
        endBinding();
        return false;
    }
    bool disconnect = false;
    bool accepted;
    VLSensorType sensorType = params->sensorType();
    if (connectMode() == 1) {
        accepted = doesPeripheralUUIDMatchConnectionParams(*identifier);
    } else {
        accepted = isConditionalConnectionSpecified()
                       ? checkConditionalRequirements(wrapper, &disconnect)
                       : doesPeripheralUUIDMatchConnectionParams(*identifier);
        accepted = accepted && required.doServiceUUIDStringsMatch(wrapper->serviceUUIDStrings());
        float rssi = peripheral->rssi() ? static_cast<float>(*peripheral->rssi()) : NAN;
        accepted = accepted && doesRSSIPassProximityRequirement(rssi);
        if (accepted && sensorType == VL_SENSORTYPE_DISPLAY) {
            auto strings = wrapper->serviceUUIDStrings();
            VLSensorType offered =
                VLBTLEService::sensorTypesFromServiceUUIDs({strings.begin(), strings.end()});
            accepted = (static_cast<uint32_t>(offered) & VL_SENSORTYPE_DISPLAY) != 0 ||
                       VLBTLEDevice::sensorSubTypeFromDeviceName(peripheral->name()) ==
                           VL_SENSOR_SUBTYPE_CASIO;
        }
    }
    if (!accepted) {
        endBinding();
        if (disconnect) {
            auto self = shared_from_this();
            platform::DispatchQueue::main()->async([self] { self->closeConnection(); });
        }
        return false;
    }

    auto self = shared_from_this();
    if (device) {
        device->prepareSensorForSensorType(sensorType, peripheral, self);
    } else {
        device = VLBTLEDevice::sensorForSensorType(sensorType, peripheral, self);
        if (!device) {
            endBinding();
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        connectedDevice_ = device;
    }
    bool servicesMatch = device->configurePeripheral(peripheral);
    if (!wrapper->registerConnection(self)) {
        device->prepareForDelete();
        device->setDeviceDelegate({});
        std::lock_guard<std::mutex> lock(mutex_);
        connectedDevice_.reset();
        binding_ = false;
        return false;
    }
    stopSearchTimer();
    bool closedMeanwhile;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        binding_ = false;
        closedMeanwhile =
            hasClosed_ || currentState_ == VL_BTLE_PERIPHERAL_CONN_STATUS_DISCONNECTING;
        if (!closedMeanwhile) {
            currentState_ = VL_BTLE_PERIPHERAL_CONN_STATUS_CONNECTED;
            peripheralWrapper_ = wrapper;
        }
    }
    if (closedMeanwhile) {
        // The request was closed while the peripheral was being bound: let it go again.
        wrapper->unregisterConnection(self);
        return false;
    }
    if (!servicesMatch)
        wrapper->refreshServiceDiscovery();
    return true;
}

bool VLBTLEPeripheralConnection::doesPeripheralUUIDMatchConnectionParams(
    const std::string& identifier) {
    if (isPeripheralBlacklisted(identifier))
        return false;
    auto params = connectionParams();
    if (!params)
        return false;
    if (params->isWildcard())
        return true;
    if (auto devices = params->devices())
        for (const auto& device : *devices)
            if (device && device->deviceUUIDString() &&
                VLUUIDServices::isUUIDString(*device->deviceUUIDString(), identifier))
                return true;
    return false;
}

bool VLBTLEPeripheralConnection::doesRSSIPassProximityRequirement(float rssi) const {
    int32_t requirement = proximityRequirement();
    if (requirement == 0)
        return true;
    // NaN compares false: an unknown RSSI never passes.
    return rssi >= VLBTLEController::rssiLimitFromProximity(requirement);
}

bool VLBTLEPeripheralConnection::checkConditionalRequirements(const WrapperPtr& wrapper,
                                                              bool* disconnect) {
    auto params = connectionParams();
    if (params && !params->isWildcard() && params->isConnectionConditional())
        return checkConditionalByManufacturerData(wrapper, disconnect);
    if (params && params->sensorSubType() != VL_SENSOR_SUBTYPE_NONE)
        return checkConditionalByDeviceName(wrapper, disconnect);
    VL_DEBUG_LOG("ERROR: the conditional connection names neither maker data nor a device subtype.");
    return false;
}

bool VLBTLEPeripheralConnection::checkConditionalByDeviceName(const WrapperPtr& wrapper, bool*) {
    auto params = connectionParams();
    auto peripheral = wrapper->thePeripheral();
    if (!params->isWildcard()) {
        auto identifier = VL_identifier(peripheral);
        if (!identifier || !doesPeripheralUUIDMatchConnectionParams(*identifier))
            return false;
    }
    VLSensorSubType wanted = params->sensorSubType();
    VLSensorSubType a = VLBTLEDevice::sensorSubTypeFromDeviceName(peripheral->name());
    auto advertisement = wrapper->theAdvertisementData();
    if (advertisement && advertisement->localName) {
        VLSensorSubType b = VLBTLEDevice::sensorSubTypeFromDeviceName(advertisement->localName);
        return a == wanted || b == wanted;
    }
    return a == wanted;
}

bool VLBTLEPeripheralConnection::checkConditionalByManufacturerData(const WrapperPtr& wrapper,
                                                                    bool* disconnect) {
    auto params = connectionParams();
    auto identifier = VL_identifier(wrapper->thePeripheral());
    if (!identifier || !doesPeripheralUUIDMatchConnectionParams(*identifier))
        return false;
    auto advertisement = wrapper->theAdvertisementData();
    auto adv = leadingWord(advertisement ? advertisement->manufacturerData : std::nullopt);
    auto cond = leadingWord(params->conditionalData());
    bool pass = false;
    // Missing or short data on either side fails the condition instead of reading past it.
    if (adv && cond) {
        switch (params->conditionalComparisonType()) {
            case 1:
                pass = *adv < *cond;
                break;
            case 2:
                pass = *adv <= *cond;
                break;
            case 3:
                pass = *adv == *cond;
                break;
            case 4:
                pass = *adv >= *cond;
                break;
            case 5:
                pass = *adv > *cond;
                break;
            default:
                pass = false;
                break;
        }
    }
    if (pass) {
        *disconnect = false;
        return true;
    }
    *disconnect = true;
    if (auto connection = connectionInfo())
        connection->setError(3);
    return false;
}

bool VLBTLEPeripheralConnection::isPeripheralBlacklisted(const std::string& identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    double now = platform::Clock::referenceDateNow();
    bool listed = false;
    std::vector<std::shared_ptr<VLPeripheralBlackListInfo>> kept;
    for (const auto& entry : blacklistPeripheralInfo_) {
        if (entry->duration != 0 && now - entry->timestamp > entry->duration) {
            VL_DEBUG_LOG("################### DEVICE BLACKLISTED EXPIRED, remove");
            continue;
        }
        kept.push_back(entry);
        if (VLUUIDServices::isUUIDString(entry->uuidString, identifier)) {
            VL_DEBUG_LOG("################### DEVICE BLACKLISTED isMainThread=%d",
                         VLIsMainThread() ? 1 : 0);
            listed = true;
        }
    }
    blacklistPeripheralInfo_.swap(kept);
    return listed;
}

// ---- device delegate ----

void VLBTLEPeripheralConnection::btleDeviceDidFailServiceDiscovery(VLBTLEDevice*,
                                                                   const platform::ble::Error*) {
    VL_DEBUG_LOG("ERROR:  SERVICE DISCOVERY FAILED - RESETTING CONNECTION.");
    resetSearchMode();
}

void VLBTLEPeripheralConnection::btleDeviceDidCompleteConnection(VLBTLEDevice& device) {
    auto self = shared_from_this();
    auto keepDevice = device.shared_from_this();
    VLRunOnMainThreadAndWait([self, keepDevice] { self->completeConnectionOnMain(keepDevice); });
}

void VLBTLEPeripheralConnection::completeConnectionOnMain(
    const std::shared_ptr<VLBTLEDevice>& device) {
    auto identifier = VL_identifier(device->btlePeripheral());
    if (!identifier)
        VL_DEBUG_LOG("ERROR - UUID is nil");
    std::string uuid = identifier.value_or("");
    std::shared_ptr<VLSensorConnection> connection;
    std::shared_ptr<VLBTLEPeripheralConnectionDelegate> controller;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection = connectionInfo_;
        controller = delegate_.lock();
        if (!connection)
            return;
        searchDeadline_.reset();
        if (connectionParams_ && connectionParams_->isWildcard()) {
            // From now on the request names the bound device: a later search finds only it.
            auto named = std::make_shared<VLConnectionParams>();
            named->setSensorType(connectionParams_->sensorType());
            named->setSensorSubType(connectionParams_->sensorSubType());
            named->setSearchTimeout(connectionParams_->searchTimeout());
            auto deviceParams = std::make_shared<VLDeviceParams>();
            deviceParams->setDeviceUUIDString(uuid);
            deviceParams->setNetworkType(VL_NETWORKTYPE_BTLE);
            named->setDevice1(deviceParams);
            connectionParams_ = named;
            std::lock_guard<std::mutex> names(discoveryMutex_);
            if (!deviceUUIDStrings_)
                deviceUUIDStrings_ = namedUUIDs(*named);
        }
    }
    connection->setDeviceUUIDString(uuid);
    connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    if (controller)
        controller->connectionDidConnect(connection);
}

void VLBTLEPeripheralConnection::btleDeviceDidDiscoverBaseService(uint16_t serviceNumber) {
    if (auto connection = connectionInfo())
        connection->configureBaseServiceSupport(serviceNumber);
}

void VLBTLEPeripheralConnection::btleDeviceDidRejectConnection(VLBTLEDevice& device,
                                                               const VLError* error,
                                                               const VLUserInfo& userInfo) {
    auto entry =
        VLPeripheralBlackListInfo::peripheralBlackInfoForCBPeriperial(device.btlePeripheral());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        blacklistPeripheralInfo_.push_back(entry);
    }
    auto connection = connectionInfo();
    resetSearchMode();
    if (error && connection)
        connection->delegateConnectionRejectedByDevice(*error, userInfo);
    if (connection)
        connection->rejectedByDevice();
}

// ---- link notices from the wrapper ----

void VLBTLEPeripheralConnection::setInterrupted() {
    std::shared_ptr<VLSensorConnection> connection;
    std::shared_ptr<VLBTLEDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A request that never found its device has no link to lose: it goes on searching
        // (and connecting, for its application) once the radio is back.
        if (!connectedDevice_ && !binding_)
            return;
        currentState_ = VL_BTLE_PERIPHERAL_CONN_STATUS_INTERRUPTED;
        connection = connectionInfo_;
        device = connectedDevice_;
    }
    if (connection)
        connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    if (device)
        device->peripheralConnectionInterrupted();
}

void VLBTLEPeripheralConnection::processConnectedPeripheral(const WrapperPtr& wrapper) {
    std::lock_guard<std::mutex> notices(connectionLock_);
    std::shared_ptr<VLBTLEDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!wrapper || wrapper != peripheralWrapper_ ||
            currentState_ != VL_BTLE_PERIPHERAL_CONN_STATUS_INTERRUPTED)
            return;
        currentState_ = VL_BTLE_PERIPHERAL_CONN_STATUS_CONNECTED;
        device = connectedDevice_;
    }
    if (device)
        device->configurePeripheral(wrapper->thePeripheral());
}

void VLBTLEPeripheralConnection::processDisconnectedPeripheral(const WrapperPtr& wrapper) {
    std::lock_guard<std::mutex> notices(connectionLock_);
    bool disconnecting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!wrapper || wrapper != peripheralWrapper_)
            return;
        disconnecting = currentState_ == VL_BTLE_PERIPHERAL_CONN_STATUS_DISCONNECTING;
    }
    const bool searchAgain = !disconnecting && wrapper->doesAutoReconnect();
    if (searchAgain)
        resetSearchMode();
    else
        closeConnection();
}

// ---- reset, close, tear-down ----

void VLBTLEPeripheralConnection::resetSearchMode() {
    // The search time-out is left as it is: a request that never found its device keeps waiting
    // for it only as long as it asked (a radio that goes off and on must not make the search
    // endless and the application never told), and one that was bound lost its time-out then.
    std::shared_ptr<VLBTLEDevice> device;
    WrapperPtr wrapper;
    bool closed;
    std::optional<double> rearmUntil;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        currentState_ = VL_BTLE_PERIPHERAL_CONN_STATUS_IDLE;
        device = connectedDevice_;
        if (device) {
            wrapper = std::move(peripheralWrapper_);
            peripheralWrapper_.reset();
        }
        closed = hasClosed_;
        // A match stopped the timer, but the device never completed its connection (the radio
        // went off, discovery failed, the device refused): the request keeps its deadline.
        if (!searchTimer_ && searchDeadline_)
            rearmUntil = searchDeadline_;
    }
    if (rearmUntil && !closed)
        startSearchTimer(std::max(0.0, *rearmUntil - platform::Clock::referenceDateNow()));
    if (device) {
        device->setDeviceDelegate({});
        device->clearObsoletePeripheral();
        if (wrapper)
            wrapper->unregisterConnection(shared_from_this());
    }
    if (!closed)
        beginSearchMode();
    else
        VL_DEBUG_LOG("ERROR:  ATTEMPT TO RESTART SEARCH ON CANCELLED CONNECTION.");
}

void VLBTLEPeripheralConnection::closeConnection() {
    std::shared_ptr<VLSensorConnection> connection;
    WrapperPtr wrapper;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        currentState_ = VL_BTLE_PERIPHERAL_CONN_STATUS_DISCONNECTING;
        connection = connectionInfo_;
        wrapper = peripheralWrapper_;
    }
    if (connection)
        connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    if (wrapper)
        wrapper->unregisterConnection(shared_from_this());
    auto self = shared_from_this();
    platform::DispatchQueue::main()->async([self] { self->endCloseAsync(); });
}

void VLBTLEPeripheralConnection::endCloseAsync() {
    std::lock_guard<std::mutex> closing(theLock_);
    std::shared_ptr<VLSensorConnection> connection;
    std::shared_ptr<VLBTLEPeripheralConnectionDelegate> controller;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool alreadyClosed = hasClosed_;
        hasClosed_ = true;
        if (alreadyClosed)
            return;
        connection = std::move(connectionInfo_);
        connectionInfo_.reset();
        connectionParams_.reset();
        controller = delegate_.lock();
    }
    // Which connection of the application's this end ends, asked before the invalidation cuts
    // the link to it (none for a leg its parent goes on without).
    std::shared_ptr<VLSensorConnection> ended;
    if (connection) {
        ended = connection->connectionEndingWithThis();
        connection->invalidate();
        connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_IDLE);
    }
    if (controller && ended)
        controller->connectionDidDisconnect(ended);
    cleanupResources();
    if (controller)
        controller->connectionDidClose(shared_from_this());
}

void VLBTLEPeripheralConnection::cleanupResources() {
    stopSearchTimer();
    std::shared_ptr<VLBTLEDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        currentState_ = VL_BTLE_PERIPHERAL_CONN_STATUS_IDLE;
        device = std::move(connectedDevice_);
        connectedDevice_.reset();
        peripheralWrapper_.reset();
    }
    if (device)
        device->prepareForDelete();
}

void VLBTLEPeripheralConnection::prepareForDelete() {
    std::shared_ptr<VLBTLEDevice> device;
    std::shared_ptr<VLSensorConnection> connection;
    WrapperPtr wrapper;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate_.reset();
        wrapper = std::move(peripheralWrapper_);
        peripheralWrapper_.reset();
        device = std::move(connectedDevice_);
        connectedDevice_.reset();
        connection = std::move(connectionInfo_);
        connectionInfo_.reset();
        hasClosed_ = true;
    }
    stopSearchTimer();
    if (wrapper)
        wrapper->unregisterConnection(shared_from_this());
    if (device) {
        device->prepareForDelete();
        device->setDeviceDelegate({});
    }
    if (connection) {
        connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_IDLE);
        connection->invalidate();
    }
}

void VLBTLEPeripheralConnection::connectionDisconnectSensor() {
    closeConnection();
}

std::shared_ptr<VLGenericDevice> VLBTLEPeripheralConnection::connectionGetDevice() {
    return connectedDevice();
}

float VLBTLEPeripheralConnection::connectionSignalEfficiency() {
    auto device = connectedDevice();
    return device ? device->signalEfficiency() : VLBTLEDevice::kNoSignal;
}

// ---- search timer ----

void VLBTLEPeripheralConnection::startSearchTimer(double seconds) {
    stopSearchTimer();
    const double deadline = platform::Clock::referenceDateNow() + seconds;
    std::weak_ptr<VLBTLEPeripheralConnection> weak = shared_from_this();
    auto timer = platform::Timer::scheduled(platform::seconds(seconds), false, [weak] {
        if (auto self = weak.lock())
            self->handleSearchTimeout();
    });
    std::lock_guard<std::mutex> lock(mutex_);
    bHandleTimeout_ = true;
    searchTimer_ = timer;
    searchDeadline_ = deadline;
}

void VLBTLEPeripheralConnection::stopSearchTimer() {
    std::shared_ptr<platform::Timer> timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer = std::move(searchTimer_);
        searchTimer_.reset();
        bHandleTimeout_ = false;
    }
    if (timer)
        timer->invalidate();
}

void VLBTLEPeripheralConnection::handleSearchTimeout() {
    bool armed;
    std::shared_ptr<VLSensorConnection> connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed = bHandleTimeout_;
        connection = connectionInfo_;
    }
    stopSearchTimer();
    if (!armed)
        return;
    if (connection)
        connection->setDidTimeout(true);
    closeConnection();
}

// ---- accessors ----

bool VLBTLEPeripheralConnection::hasData() const {
    auto device = connectedDevice();
    return device && device->hasDataNow();
}

bool VLBTLEPeripheralConnection::isControllerForPerpheral(
    const std::shared_ptr<platform::ble::Peripheral>& p) const {
    auto device = connectedDevice();
    return device && device->btlePeripheral() == p;
}

std::shared_ptr<VLSensorConnection> VLBTLEPeripheralConnection::connectionInfo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionInfo_;
}

std::shared_ptr<VLBTLEDevice> VLBTLEPeripheralConnection::connectedDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectedDevice_;
}

std::shared_ptr<VLConnectionParams> VLBTLEPeripheralConnection::connectionParams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionParams_;
}

VLBTLEPeripheralConnection::WrapperPtr VLBTLEPeripheralConnection::peripheralWrapper() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peripheralWrapper_;
}

std::shared_ptr<VLBTLEPeripheralConnectionDelegate> VLBTLEPeripheralConnection::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void VLBTLEPeripheralConnection::setDelegate(
    std::weak_ptr<VLBTLEPeripheralConnectionDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

int32_t VLBTLEPeripheralConnection::currentState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentState_;
}

int32_t VLBTLEPeripheralConnection::proximityRequirement() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return proximityRequirement_;
}

bool VLBTLEPeripheralConnection::hasClosed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hasClosed_;
}
