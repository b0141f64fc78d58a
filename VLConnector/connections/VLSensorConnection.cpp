#include "VLConnector/connections/VLSensorConnection.h"

#include <algorithm>
#include <any>

#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/core/VLUUIDFormat.h"
#include "VLConnector/sensordata/VLBikePowerRawData.h"
#include "VLConnector/sensordata/VLBikeSpeedCadenceData.h"
#include "VLConnector/sensordata/VLDeviceInformation.h"
#include "VLConnector/sensordata/VLFitnessEquipmentData.h"
#include "VLConnector/sensordata/VLFootpodData.h"
#include "VLConnector/sensordata/VLGlucoseData.h"
#include "VLConnector/sensordata/VLHeartrateData.h"
#include "VLConnector/sensordata/VLWeightScaleData.h"
#include "platform/runtime/NotificationCenter.h"

namespace {

template <class T>
bool takeCommonData(const std::shared_ptr<VLSensorData>& data, std::shared_ptr<VLCommonData>& out) {
    if (auto typed = std::dynamic_pointer_cast<T>(data)) {
        out = typed->commonData();
        return true;
    }
    return false;
}

std::shared_ptr<VLCommonData> commonDataOf(const std::shared_ptr<VLSensorData>& data) {
    std::shared_ptr<VLCommonData> out;
    if (!data)
        return out;
    takeCommonData<VLHeartrateRawData>(data, out) ||
        takeCommonData<VLBikePowerRawData>(data, out) ||
        takeCommonData<VLBikeCadenceRawData>(data, out) ||
        takeCommonData<VLBikeSpeedRawData>(data, out) ||
        takeCommonData<VLFootpodRawData>(data, out) ||
        takeCommonData<VLFitnessEquipmentRawData>(data, out) ||
        takeCommonData<VLGlucoseData>(data, out) || takeCommonData<VLANTWeightScaleData>(data, out);
    return out;
}

}  // namespace

VLSensorConnection::VLSensorConnection(VLSensorType sensorType) : sensorType_(sensorType) {
    subConnections_.reserve(3);
}

VLSensorConnection::~VLSensorConnection() = default;

void VLSensorConnection::initWithDelegate(
    std::weak_ptr<VLSensorConnectionDelegatePrivate> transport, uint8_t channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    hasTransport_ = !transport.expired();
    transport_ = std::move(transport);
    channel_ = channel;
}

std::shared_ptr<VLSensorConnectionDelegate> VLSensorConnection::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void VLSensorConnection::setDelegate(std::weak_ptr<VLSensorConnectionDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

bool VLSensorConnection::delegateIs(const VLSensorConnectionDelegate* candidate) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto current = delegate_.lock();
    return current.get() == candidate;
}

std::shared_ptr<VLSensorConnection> VLSensorConnection::winner() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return childConnection_;
}

std::shared_ptr<VLSensorConnectionDelegatePrivate> VLSensorConnection::transport() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transport_.lock();
}

// ---- status machinery ----

void VLSensorConnection::setConnectionStatus(VLSensorConnectionStatus status) {
    if (auto w = winner()) {
        w->setConnectionStatus(status);
        return;
    }
    // The end is a connection's last word: a transport's thread may report a status just after a
    // reset or a close on another thread ended the link, and that changes nothing. A status the
    // connection has already is no change either: the radio going away reaches a link by more
    // than one road (the adapter's report, every peripheral's, a reset after an off), and the
    // application hears of it once. The end is always told.
    auto noChange = [&] {
        return status != VL_SENSOR_CONNECTION_STATUS_IDLE &&
               (!isValid_ || status == connectionStatus_);
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (noChange())
            return;
    }
    auto bridge = transportForAntBridge();
    if (bridge && status == VL_SENSOR_CONNECTION_STATUS_INTERRUPTED)
        bridge->transportDisconnected(true);
    if (bridge && status == VL_SENSOR_CONNECTION_STATUS_CONNECTED) {
        bridge->transportConnected();
        setHasAntBridgeSupport(true);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (noChange())
            return;
        connectionStatus_ = status;
    }
    delegateStateChanged();
}

void VLSensorConnection::delegateStateChanged() {
    // The status is taken now, not when the main thread gets to it: a quick interrupted-then-
    // connected on the Bluetooth queue must reach the application as both statuses.
    VLSensorConnectionStatus status;
    bool afterTheEnd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status = connectionStatus_;
        afterTheEnd = linkEnded_;
    }
    auto self = shared_from_this();
    ++stateReportsInFlight_;
    VLRunOnMainThread([self, status, afterTheEnd] {
        // A link that came up and ended before the main thread heard of it was never one to use:
        // its "connected" is no news (a parent would take the child for its winner and let the
        // other radios go), while every other last word is still heard before the end.
        if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED || self->isValid()) {
            platform::NotificationCenter::defaultCenter().post(
                notificationCenterNameForConnectionStateChangedEvent(), self.get());
            if (auto d = afterTheEnd ? nullptr : self->delegate())
                d->connectionStateChanged(self, status);
        }
        --self->stateReportsInFlight_;
    });
}

void VLSensorConnection::delegateTimeout() {
    // Told on the main thread without waiting there: the transport's thread that ends the child
    // may be one the main thread waits for (an ANT radio's messages are handled on it while the
    // main thread ends the radio's session), and neither would go on.
    auto self = shared_from_this();
    VLRunOnMainThread([self] {
        if (auto d = self->delegate())
            d->connectionDidTimeout(self);
    });
}

void VLSensorConnection::letGoOf(const std::shared_ptr<VLSensorConnection>& child) {
    child->setDelegate({});
    child->disconnect();
}

void VLSensorConnection::connectionStateChanged(const std::shared_ptr<VLSensorConnection>& child,
                                                VLSensorConnectionStatus status) {
    if (!child)
        return;
    std::vector<std::shared_ptr<VLSensorConnection>> others;
    if (status == VL_SENSOR_CONNECTION_STATUS_CONNECTED) {
        VLSensorType type = child->sensorType();
        VLNetworkType network = child->networkType();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!childConnection_) {
            childConnection_ = child;
            sensorType_ = type;
            networkType_ = network;
            hadChildConnection_ = true;
            for (const auto& c : subConnections_)
                if (c != child)
                    others.push_back(c);
        }
    }
    for (auto it = others.rbegin(); it != others.rend(); ++it)
        letGoOf(*it);

    bool fromWinner;
    bool report = false;
    int32_t childError = status == VL_SENSOR_CONNECTION_STATUS_DISCONNECTING ? child->error() : 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fromWinner = childConnection_ == child;
        if (fromWinner) {
            // The winner tells each change once; the end is always passed on.
            report = status != connectionStatus_ || status == VL_SENSOR_CONNECTION_STATUS_IDLE;
            connectionStatus_ = status;
        } else if (status == VL_SENSOR_CONNECTION_STATUS_DISCONNECTING &&
                   connectionStatus_ == VL_SENSOR_CONNECTION_STATUS_CONNECTING && childError != 0) {
            error_ = childError;
            connectionStatus_ = VL_SENSOR_CONNECTION_STATUS_DISCONNECTING;
            report = true;
        }
    }
    if (report)
        delegateStateChanged();
}

void VLSensorConnection::invalidate() {
    if (auto w = winner()) {
        w->invalidate();
        return;
    }
    std::shared_ptr<VLSensorSubConnectionDelegate> parent;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        isValid_ = false;
        transport_.reset();
        hasTransport_ = false;
        connectionStatus_ = VL_SENSOR_CONNECTION_STATUS_IDLE;
        parent = parentDelegate_;
        if (parent)
            linkEnded_ = true;
    }
    if (parent)
        parent->subConnectionDidInvalidate(shared_from_this());
}

void VLSensorConnection::subConnectionDidInvalidate(
    const std::shared_ptr<VLSensorConnection>& child) {
    if (!child)
        return;
    child->setParentDelegate(nullptr);
    // A transport may end the link right after reporting a status from its own thread: the
    // statuses still on their way to the main thread are the child's last words, and the parent
    // hears them before it lets the child go, in the order they were made.
    if (child->stateReportsInFlight_ > 0) {
        auto self = shared_from_this();
        platform::DispatchQueue::main()->async([self, child] { self->endSubConnection(child); });
        return;
    }
    endSubConnection(child);
}

void VLSensorConnection::endSubConnection(const std::shared_ptr<VLSensorConnection>& child) {
    auto keep = shared_from_this();
    int32_t childError = child->error();
    bool childTimedOut = child->didTimeout();
    // The sensor the child served: an ended connection still names it (what its requests end
    // with afterwards is told through it), until it serves another.
    const uint16_t childDeviceNumber = child->deviceNumber();
    const uint8_t childTransmissionType = child->transmissionType();
    const std::string childUUID = child->deviceUUIDString();
    std::vector<std::shared_ptr<VLSensorConnection>> children;
    bool wasWinner;
    bool report = false;
    bool timeout = false;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = childError;
        wasWinner = childConnection_ == child;
        if (wasWinner) {
            isValid_ = false;
            transport_.reset();
            hasTransport_ = false;
            // A winner that reported idle just before it ended has been heard ending already.
            report = connectionStatus_ != VL_SENSOR_CONNECTION_STATUS_IDLE;
            connectionStatus_ = VL_SENSOR_CONNECTION_STATUS_IDLE;
            childConnection_.reset();
            deviceNumber_ = childDeviceNumber;
            transmissionType_ = childTransmissionType;
            deviceUUIDString_ = childUUID;
            children.swap(subConnections_);
            ended = true;
        } else {
            subConnections_.erase(
                std::remove(subConnections_.begin(), subConnections_.end(), child),
                subConnections_.end());
            if (subConnections_.empty() && !hadChildConnection_) {
                connectionStatus_ = VL_SENSOR_CONNECTION_STATUS_IDLE;
                isValid_ = false;
                ended = true;
                if (childTimedOut) {
                    didTimeout_ = true;
                    timeout = true;
                } else {
                    report = true;
                }
            }
        }
    }
    if (wasWinner) {
        for (const auto& c : children) {
            if (c->delegateIs(this))
                c->setDelegate({});
            c->setParentDelegate(nullptr);
        }
    } else if (child->delegateIs(this)) {
        child->setDelegate({});
    }
    if (ended)
        connectionEnded();
    if (timeout)
        delegateTimeout();
    else if (report)
        delegateStateChanged();
}

std::shared_ptr<VLSensorConnection> VLSensorConnection::subConnectionRequestForParent() {
    return shared_from_this();
}

void VLSensorConnection::disconnect() {
    auto keep = shared_from_this();
    auto w = winner();
    if (w) {
        w->disconnect();
    } else {
        if (auto bridge = transportForAntBridge())
            bridge->transportDisconnected(false);
        if (auto t = transport())
            t->connectionDisconnectSensor();
        else
            invalidate();
    }
    std::vector<std::shared_ptr<VLSensorConnection>> others;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& c : subConnections_)
            if (c != w)
                others.push_back(c);
    }
    for (auto it = others.rbegin(); it != others.rend(); ++it)
        letGoOf(*it);
}

void VLSensorConnection::disconnect(bool kill) {
    setKillOnDisconnect(kill);
    disconnect();
}

void VLSensorConnection::delegateConnectionRejectedByDevice(const VLError& error,
                                                            const VLUserInfo& userInfo) {
    auto outer = outermostConnection();
    auto d = outer->delegate();
    if (!d)
        return;
    auto entry = [&](const char* key) -> std::optional<std::string> {
        auto it = userInfo.find(key);
        if (it == userInfo.end())
            return std::nullopt;
        return it->second;
    };
    auto deviceName = entry("deviceName");
    auto appName = entry("CFBundleDisplayName");
    platform::DispatchQueue::main()->async([d, outer, deviceName, appName] {
        d->connectionRejectedByDeviceNamed(outer, deviceName, appName);
    });
}

void VLSensorConnection::rejectedByDevice() {
    outermostConnection()->connectionRejected();
}

// ---- setters ----

void VLSensorConnection::setDeviceParams(uint16_t deviceNumber, uint8_t transType) {
    if (auto w = winner()) {
        w->setDeviceParams(deviceNumber, transType);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    deviceNumber_ = deviceNumber;
    transmissionType_ = transType;
}

void VLSensorConnection::setDeviceUUIDString(const std::string& uuid) {
    if (auto w = winner()) {
        w->setDeviceUUIDString(uuid);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    deviceUUIDString_ = uuid;
}

void VLSensorConnection::setDidTimeout(bool timedOut) {
    std::lock_guard<std::mutex> lock(mutex_);
    didTimeout_ = timedOut;
}

void VLSensorConnection::setError(int32_t error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
}

void VLSensorConnection::setKillOnDisconnect(bool kill) {
    if (auto w = winner()) {
        w->setKillOnDisconnect(kill);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    killOnDisconnect_ = kill;
}

void VLSensorConnection::setHasAntBridgeSupport(bool support) {
    if (auto w = winner()) {
        w->setHasAntBridgeSupport(support);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    hasAntBridgeSupport_ = support;
}

void VLSensorConnection::setNetworkType(VLNetworkType network) {
    std::lock_guard<std::mutex> lock(mutex_);
    networkType_ = network;
}

void VLSensorConnection::addSubConnection(const std::shared_ptr<VLSensorConnection>& child) {
    std::lock_guard<std::mutex> lock(mutex_);
    subConnections_.push_back(child);
}

std::shared_ptr<VLSensorSubConnectionDelegate> VLSensorConnection::parentDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return parentDelegate_;
}

void VLSensorConnection::setParentDelegate(std::shared_ptr<VLSensorSubConnectionDelegate> parent) {
    // A child let go of by its parent still answers what was asked of that parent.
    std::shared_ptr<VLSensorConnection> left;
    if (auto previous = parentDelegate(); previous && !parent)
        left = previous->subConnectionRequestForParent();
    std::shared_ptr<VLSensorSubConnectionDelegate> old;
    std::lock_guard<std::mutex> lock(mutex_);
    old.swap(parentDelegate_);  // released after the lock
    wasChild_ = wasChild_ || parent;
    parentDelegate_ = std::move(parent);
    if (left)
        formerOutermost_ = left;
}

std::shared_ptr<VLSensorConnection> VLSensorConnection::connectionEndingWithThis() {
    std::shared_ptr<VLSensorSubConnectionDelegate> parent;
    bool wasChild;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        parent = parentDelegate_;
        wasChild = wasChild_;
    }
    if (!parent)
        return wasChild ? nullptr : shared_from_this();  // a child whose parent is done with it
    return parent->subConnectionEndsParent(*this) ? parent->subConnectionRequestForParent()
                                                  : nullptr;
}

bool VLSensorConnection::subConnectionEndsParent(const VLSensorConnection& child) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (childConnection_)
        return childConnection_.get() == &child;
    return !hadChildConnection_ && subConnections_.size() == 1 &&
           subConnections_.front().get() == &child;
}

// ---- getters ----

#define VL_FROM_WINNER(expr, field)           \
    if (auto w = winner())                    \
        return w->expr;                       \
    std::lock_guard<std::mutex> lock(mutex_); \
    return field

VLSensorConnectionStatus VLSensorConnection::connectionStatus() const {
    VL_FROM_WINNER(connectionStatus(), connectionStatus_);
}
VLSensorType VLSensorConnection::sensorType() const {
    VL_FROM_WINNER(sensorType(), sensorType_);
}
VLNetworkType VLSensorConnection::networkType() const {
    VL_FROM_WINNER(networkType(), networkType_);
}
uint16_t VLSensorConnection::deviceNumber() const {
    VL_FROM_WINNER(deviceNumber(), deviceNumber_);
}
uint8_t VLSensorConnection::transmissionType() const {
    VL_FROM_WINNER(transmissionType(), transmissionType_);
}
std::string VLSensorConnection::deviceUUIDString() const {
    VL_FROM_WINNER(deviceUUIDString(), deviceUUIDString_);
}
int32_t VLSensorConnection::error() const {
    VL_FROM_WINNER(error(), error_);
}
bool VLSensorConnection::isValid() const {
    VL_FROM_WINNER(isValid(), isValid_);
}
bool VLSensorConnection::hasAntBridgeSupport() const {
    VL_FROM_WINNER(hasAntBridgeSupport(), hasAntBridgeSupport_);
}
bool VLSensorConnection::killOnDisconnect() const {
    VL_FROM_WINNER(killOnDisconnect(), killOnDisconnect_);
}
uint8_t VLSensorConnection::channel() const {
    VL_FROM_WINNER(channel(), channel_);
}

#undef VL_FROM_WINNER

bool VLSensorConnection::didTimeout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return didTimeout_;
}

std::shared_ptr<VLGenericDevice> VLSensorConnection::getDevice() const {
    if (auto w = winner())
        return w->getDevice();
    auto t = transport();
    return t ? t->connectionGetDevice() : nullptr;
}

std::shared_ptr<VLSensorData> VLSensorConnection::getData() const {
    auto device = getDevice();
    return device ? device->getData() : nullptr;
}

std::shared_ptr<VLSensorData> VLSensorConnection::getRawData() const {
    auto device = getDevice();
    return device ? device->getRawData() : nullptr;
}

bool VLSensorConnection::hasData() const {
    auto device = getDevice();
    if (auto link = std::dynamic_pointer_cast<VLDeviceLiveState>(device))
        return link->hasDataNow();
    return device && device->hasData();
}

float VLSensorConnection::signalEfficiency() const {
    if (auto w = winner())
        return w->signalEfficiency();
    // Without a transport there is no link, so no signal: 0 would read as 0 dBm, the strongest.
    auto t = transport();
    return t ? t->connectionSignalEfficiency() : kNoSignal;
}

double VLSensorConnection::timeSinceLastMessage() const {
    if (auto w = winner())
        return w->timeSinceLastMessage();
    auto device = getDevice();
    if (!device)
        return -1;
    if (auto link = std::dynamic_pointer_cast<VLDeviceLiveState>(device))
        return VLSensorData::now() - link->lastMessageTimeNow();
    return VLSensorData::now() - device->lastMessageTime();
}

bool VLSensorConnection::isConnected() const {
    auto status = connectionStatus();
    return status == VL_SENSOR_CONNECTION_STATUS_CONNECTED ||
           status == VL_SENSOR_CONNECTION_STATUS_INTERRUPTED;
}

bool VLSensorConnection::isEnding() const {
    return !isValid() || connectionStatus() == VL_SENSOR_CONNECTION_STATUS_DISCONNECTING;
}

bool VLSensorConnection::isBTLEConnection() const {
    return networkType() == VL_NETWORKTYPE_BTLE;
}

bool VLSensorConnection::isANTConnection() const {
    return networkType() == VL_NETWORKTYPE_ANTPLUS;
}

std::optional<std::string> VLSensorConnection::deviceIDString() const {
    if (auto w = winner())
        return w->deviceIDString();
    if (!isConnected())
        return std::nullopt;
    if (isBTLEConnection())
        return deviceUUIDString();
    return std::to_string(deviceNumber());
}

bool VLSensorConnection::hasValidParams() const {
    if (sensorType() == VL_SENSORTYPE_NONE)
        return false;
    switch (networkType()) {
        case VL_NETWORKTYPE_ANTPLUS:
        case VL_NETWORKTYPE_SUUNTO:
            return deviceNumber() != 0 && transmissionType() != 0;
        case VL_NETWORKTYPE_BTLE:
            return !deviceUUIDString().empty();
        default:
            return false;
    }
}

bool VLSensorConnection::hasWildcardParams() const {
    switch (networkType()) {
        case VL_NETWORKTYPE_ANTPLUS:
        case VL_NETWORKTYPE_SUUNTO:
            return deviceNumber() == 0;
        case VL_NETWORKTYPE_BTLE:
            return deviceUUIDString().empty();
        default:
            return false;
    }
}

VLSensorSubType VLSensorConnection::sensorSubType() const {
    auto device = getDevice();
    if (auto link = std::dynamic_pointer_cast<VLDeviceLiveState>(device))
        return link->sensorSubTypeNow();
    return device ? device->sensorSubType() : VL_SENSOR_SUBTYPE_NONE;
}

std::shared_ptr<VLBTLEDeviceLink> VLSensorConnection::btleDevice() const {
    return std::dynamic_pointer_cast<VLBTLEDeviceLink>(getDevice());
}

std::shared_ptr<VLSerialTransferTransportDelegate> VLSensorConnection::transportForAntBridge()
    const {
    auto device = btleDevice();
    return device ? device->transportForAntBridge() : nullptr;
}

std::shared_ptr<VLBTLEServiceProcessor> VLSensorConnection::vorlaFirmwareService() const {
    auto device = btleDevice();
    return device ? device->serviceProcessorForServiceNumber(0xEE01) : nullptr;
}

uint16_t VLSensorConnection::serviceNumberForSensorType(VLSensorType sensorType) {
    switch (sensorType) {
        case VL_SENSORTYPE_BIKE_POWER:
            return 0x1818;
        case VL_SENSORTYPE_BIKE_SPEED_CADENCE:
            return 0x1816;
        case VL_SENSORTYPE_FOOTPOD:
            return 0x1814;
        case VL_SENSORTYPE_HEARTRATE:
            return 0x180D;
        case VL_SENSORTYPE_WEIGHT_SCALE:
            return 0x1901;
        case VL_SENSORTYPE_PROXIMITY:
            return 0x1802;
        case VL_SENSORTYPE_HEALTH_THERMOMETER:
            return 0x1809;
        case VL_SENSORTYPE_BLOOD_PRESSURE:
            return 0x1810;
        case VL_SENSORTYPE_BTLE_GLUCOSE:
            return 0x1808;
        case VL_SENSORTYPE_DISPLAY:
            return 0xEE02;
        case VL_SENSORTYPE_VORLA_RAW_SENSOR:
            return 0xEE04;
        default:
            return 0;
    }
}

std::shared_ptr<VLBTLEServiceProcessor> VLSensorConnection::serviceProcessorForSensorType(
    VLSensorType sensorType) const {
    uint16_t number = serviceNumberForSensorType(sensorType);
    auto device = btleDevice();
    if (!number || !device)
        return nullptr;
    return device->serviceProcessorForServiceNumber(number);
}

std::shared_ptr<VLCommonData> VLSensorConnection::getANTCommonData() const {
    if (auto common = commonDataOf(getData()))
        return common;
    return commonDataOf(getRawData());
}

std::shared_ptr<VLBTLECommonData> VLSensorConnection::getBTLECommonData() const {
    auto device = btleDevice();
    if (!device)
        return nullptr;
    auto data = std::make_shared<VLBTLECommonData>();
    device->fillCommonData(*data);
    return data;
}

// ---- tree ----

std::shared_ptr<VLSensorConnection> VLSensorConnection::innermostConnection() {
    if (auto w = winner())
        return w;
    return shared_from_this();
}

std::shared_ptr<VLSensorConnection> VLSensorConnection::outermostConnection() {
    if (auto parent = parentDelegate())
        if (auto outer = parent->subConnectionRequestForParent())
            return outer;
    return shared_from_this();
}

std::shared_ptr<VLSensorConnection> VLSensorConnection::heldConnection() {
    if (parentDelegate())
        return outermostConnection();
    std::shared_ptr<VLSensorConnection> former;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        former = formerOutermost_.lock();
    }
    return former ? former : shared_from_this();
}

bool VLSensorConnection::isOuttermostConntion() const {
    return parentDelegate() == nullptr;
}

std::vector<std::shared_ptr<VLSensorConnection>> VLSensorConnection::subConnections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subConnections_;
}

std::shared_ptr<VLSensorConnection> VLSensorConnection::childConnection() const {
    return winner();
}

bool VLSensorConnection::hadChildConnection() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hadChildConnection_;
}

std::shared_ptr<VLDeviceInformation> VLSensorConnection::deviceInformation() {
    if (auto w = winner())
        return w->deviceInformation();
    std::shared_ptr<VLDeviceInformation> info;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info = deviceInformation_;
    }
    if (info) {
        info->updateWithSensorConnection(*this);
        return info;
    }
    if (!isConnected())
        return nullptr;
    info = VLDeviceInformation::discoveryDeviceInfoWithSensorConnection(*this);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!deviceInformation_)
        deviceInformation_ = info;
    return deviceInformation_;
}

void VLSensorConnection::setDeviceInformation(std::shared_ptr<VLDeviceInformation> info) {
    if (auto w = winner()) {
        w->setDeviceInformation(std::move(info));
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    deviceInformation_ = std::move(info);
}

const void* VLSensorConnection::uniqueOwner() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uniqueOwner_;
}

void VLSensorConnection::setUniqueOwner(const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    uniqueOwner_ = owner;
}

// ---- suppression ----

VLSensorConnection::Handle VLSensorConnection::suppressNextDelegateCallbackForSelector(
    const std::string& selector) {
    auto outer = outermostConnection();
    std::string token = VLNewUUIDString();
    std::lock_guard<std::mutex> lock(outer->mutex_);
    outer->delegateCallsToSupress_[selector].insert(token);
    return {selector, token};
}

void VLSensorConnection::undoSuppressNextDelegateCallbackForSelectorWithHandle(
    const Handle& handle) {
    if (handle.size() != 2)
        return;
    auto outer = outermostConnection();
    std::lock_guard<std::mutex> lock(outer->mutex_);
    auto it = outer->delegateCallsToSupress_.find(handle[0]);
    if (it == outer->delegateCallsToSupress_.end())
        return;
    it->second.erase(handle[1]);
    if (it->second.empty())
        outer->delegateCallsToSupress_.erase(it);
}

bool VLSensorConnection::checkShouldSuppressDelegateCallbackWithSelector(
    const std::string& selector) {
    auto outer = outermostConnection();
    std::lock_guard<std::mutex> lock(outer->mutex_);
    return outer->delegateCallsToSupress_.erase(selector) > 0;
}
