#include "VLConnector/ant/radio/VLAntChannel.h"

#include <bit>
#include <cassert>

#include "VLConnector/ant/profiles/VLAntDeviceMaster.h"
#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/ant/profiles/VLFitnessEquipmentSensor.h"
#include "VLConnector/ant/radio/VLAntChannelAP2.h"
#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/sensordata/VLSensorData.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

constexpr uint8_t kResponse = 0x40;
constexpr uint8_t kChannelId = 0x51;
constexpr uint8_t kChannelStatus = 0x52;
constexpr uint8_t kConnectedSearchTimeout = 72;  // 180 s

struct ProfileRow {
    VLSensorType sensorType;
    bool suunto;
    uint8_t deviceType, channelType;
    uint16_t period;
    uint8_t network, frequency;
};

constexpr ProfileRow kProfiles[] = {
    {VL_SENSORTYPE_BIKE_POWER, false, 11, 0x00, VLBikePowerSensor::kChannelPeriod, 1, 57},
    {VL_SENSORTYPE_BIKE_SPEED, false, 123, 0x00, 8118, 1, 57},
    {VL_SENSORTYPE_BIKE_CADENCE, false, 122, 0x00, 8102, 1, 57},
    {VL_SENSORTYPE_BIKE_SPEED_CADENCE, false, 121, 0x00, 8086, 1, 57},
    {VL_SENSORTYPE_FOOTPOD, false, 124, 0x00, 8134, 1, 57},
    {VL_SENSORTYPE_HEARTRATE, false, 120, 0x00, 8070, 1, 57},
    {VL_SENSORTYPE_HEARTRATE, true, 4, 0x00, 6554, 2, 65},
    {VL_SENSORTYPE_WEIGHT_SCALE, false, 119, 0x00, 8192, 1, 57},
    {VL_SENSORTYPE_CALORIMETER, false, 21, 0x00, 8192, 1, 57},
    {VL_SENSORTYPE_GEO_CACHE, false, 19, 0x00, 8192, 1, 57},
    {VL_SENSORTYPE_FITNESS_EQUIPMENT, false, 17, 0x00, VLFitnessEquipmentSensor::kChannelPeriod, 1,
     57},
    {VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE, false, 15, 0x10, 8192, 1, 57},
    {VL_SENSORTYPE_GLUCOSE, false, 23, 0x00, 4096, 1, 57},
};

}  // namespace

std::shared_ptr<VLAntChannel> VLAntChannel::createChannelForChipType(int chipType,
                                                                     VLAntChannelDelegate* d,
                                                                     uint8_t channelNumber) {
    if (chipType == 0)
        return std::make_shared<VLAntChannel>(d, channelNumber);
    if (chipType == 1)
        return std::make_shared<VLAntChannelAP2>(d, channelNumber);
    return nullptr;
}

VLAntChannel::VLAntChannel(VLAntChannelDelegate* delegate, uint8_t channelNumber)
    : delegate_(delegate), channelNumber_(channelNumber) {
    initConfiguration();
}

VLAntChannel::~VLAntChannel() {
    if (watchdogTimer_)
        watchdogTimer_->invalidate();
}

VLAntChannel::Entry::Entry(const VLAntChannel& channel) : channel_(channel) {
    assert(channel_.holder_.load() != std::this_thread::get_id() &&
           "an ANT channel's lock was taken again by the thread that holds it");
    channel_.mutex_.lock();
    channel_.holder_ = std::this_thread::get_id();
    decoderCalls_.emplace(channel_.notices_);
}

VLAntChannel::Entry::~Entry() {
    decoderCalls_.reset();
    auto notices = std::move(channel_.notices_);
    channel_.notices_.clear();
    channel_.holder_ = std::thread::id();
    channel_.mutex_.unlock();
    for (auto& notice : notices)
        notice();
}

void VLAntChannel::notify(std::function<void()> notice) {
    notices_.push_back(std::move(notice));
}

void VLAntChannel::setStatusLater(const std::shared_ptr<VLSensorConnection>& connection,
                                  VLSensorConnectionStatus status) {
    notify([connection, status] { connection->setConnectionStatus(status); });
}

std::shared_ptr<VLANTLib> VLAntChannel::antLib() const {
    Entry entry(*this);
    return antLib_;
}

std::shared_ptr<VLSensorConnection> VLAntChannel::connectionInfo() const {
    Entry entry(*this);
    return connectionInfo_;
}

std::shared_ptr<VLAntDevice> VLAntChannel::connectedDevice() const {
    Entry entry(*this);
    return connectedDevice_;
}

void VLAntChannel::setAntLib(std::shared_ptr<VLANTLib> lib) {
    Entry entry(*this);
    antLib_ = std::move(lib);
    if (connectedDevice_)
        connectedDevice_->setAntLib(antLib_);
}

void VLAntChannel::initConfiguration() {
    const uint8_t channelType = channelConfig_.ucChannelType;
    channelConfig_ = ChannelConfig{};
    channelConfig_.ucChannelType = channelType;
    currentState_ = 0;
    targetState_ = 0;
}

bool VLAntChannel::configureChannel(ChannelConfig& config, const VLConnectionParams& params) {
    const bool suunto = params.networkType() == VL_NETWORKTYPE_SUUNTO;
    for (const auto& row : kProfiles) {
        if (row.sensorType != params.sensorType())
            continue;
        if (row.sensorType == VL_SENSORTYPE_HEARTRATE && row.suunto != suunto)
            continue;
        config.ucDeviceType = row.deviceType;
        config.ucChannelType = row.channelType;
        config.usChannelPeriod = row.period;
        config.ucNetworkNumber = row.network;
        config.ucChannelFrequency = row.frequency;
        config.ucSearchTimeout = 12;
        config.searchTime = VLSensorData::now();
        return true;
    }
    return false;
}

uint8_t VLAntChannel::searchTicksFromSeconds(uint16_t seconds) {
    // 255 is no time-out at all on the radio ("search for ever"): a longer search than the
    // radio can time is sent as its largest finite value, 254 ticks (635 s).
    constexpr uint32_t kLongestFiniteSearch = 254;
    const auto ticks = static_cast<uint32_t>(seconds / 2.5);
    return static_cast<uint8_t>(std::min<uint32_t>(ticks, kLongestFiniteSearch));
}

// ---- request ----

std::shared_ptr<VLDeviceParams> VLAntChannel::wildcardTarget() const {
    auto target = std::make_shared<VLDeviceParams>();
    target->setDeviceNumber(0);
    target->setNetworkType(connectionParams_->networkType());
    target->setTransmissionType(
        connectionParams_->sensorSubType() != VL_SENSOR_SUBTYPE_NONE
            ? VLAntDevice::transmissionTypeForSensorSubtype(connectionParams_->sensorSubType())
            : 0);
    return target;
}

std::shared_ptr<VLSensorConnection> VLAntChannel::requestSensorConnection(
    const std::shared_ptr<VLConnectionParams>& params, int32_t proximity) {
    Entry entry(*this);
    return requestSensorConnectionLocked(params, proximity);
}

std::shared_ptr<VLSensorConnection> VLAntChannel::requestSensorConnectionLocked(
    const std::shared_ptr<VLConnectionParams>& params, int32_t) {
    if (!isAvailable() || !params || params->sensorType() == VL_SENSORTYPE_NONE)
        return nullptr;
    VLConnectionCreationRecord record;
    record.sensorType = params->sensorType();
    record.networkType = params->networkType();
    record.channel = channelNumber_;
    record.transport = weak_from_this();
    auto connection = VLSensorConnection::createConnectionWithParams(record);
    if (!connection)
        return nullptr;
    targetState_ = kSearch;
    connectionParams_ = params;
    targetDeviceParams_ = params->isWildcard() ? wildcardTarget() : params->firstDevice();
    signalMeter_ = 0xFFFFFFFF;
    connectionInfo_ = connection;
    beginSearchMode();
    setStatusLater(connection, VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    return connection;
}

void VLAntChannel::beginSearchMode() {
    if (currentState_ == kNotOpen)
        configureChannel();
    else
        resetState();
    gotMessage_ = true;
    startWatchdogTimer();
}

void VLAntChannel::configureChannel() {
    if (!connectionParams_)
        return;
    configureChannel(channelConfig_, *connectionParams_);
    if (connectionParams_->searchTimeout() != 0)
        channelConfig_.ucSearchTimeout = searchTicksFromSeconds(connectionParams_->searchTimeout());
    else
        channelConfig_.ucSearchTimeout = connectionParams_->deviceCount() <= 1 ? 12 : 4;
    VL_RADIO(AssignChannel, channelNumber_, channelConfig_.ucChannelType,
             channelConfig_.ucNetworkNumber);
}

// ---- responses ----

void VLAntChannel::noteMessage() {
    signalMeter_ = signalMeter_ * 2 + 1;
    gotMessage_ = true;
}

bool VLAntChannel::processResponse(const VLAntMessageBuffer* buffer) {
    Entry entry(*this);
    if (!buffer)
        return false;
    signalMeter_ = signalMeter_ * 2 + 1;
    const VLAntMessageBuffer& b = *buffer;
    if ((b[2] & 0x1F) != channelNumber_)
        return false;
    gotMessage_ = true;
    switch (b[1]) {
        case kChannelStatus:
            return processChannelStatus(b);
        case kChannelId:
            return processChannelID(b);
        case kResponse:
            if (connectedDevice_ && connectedDevice_->channelId() != 0 &&
                connectedDevice_->processResponse(buffer))
                return true;
            if (targetState_ == kClose)
                return processResponseCloseMode(b);
            if (targetState_ == kSearch || targetState_ == kConnected)
                return processResponseSearchMode(b);
            return false;
        default:
            return false;
    }
}

bool VLAntChannel::processResponseSearchMode(const VLAntMessageBuffer& b) {
    if (b[4] != 0 || !antLib_)
        return false;
    switch (b[3]) {
        case 0x45:
            VL_RADIO(SetChannelSearchTimeout, channelNumber_, channelConfig_.ucSearchTimeout);
            return true;
        case 0x44:
            setPeriodUnlessTracking();
            return true;
        case 0x43:
            openForSearch();
            return true;
        default:
            return processCommonSearchStep(b[3]);
    }
}

bool VLAntChannel::processCommonSearchStep(uint8_t answeredMessage) {
    const uint8_t ch = channelNumber_;
    switch (answeredMessage) {
        case 0x42:
            VL_RADIO(SetChannelId, ch,
                     targetDeviceParams_ ? targetDeviceParams_->deviceNumber() : 0,
                     channelConfig_.ucDeviceType,
                     targetDeviceParams_ ? targetDeviceParams_->transmissionType() : 0);
            return true;
        case 0x51:
            VL_RADIO(SetChannelRFFreq, ch, channelConfig_.ucChannelFrequency);
            return true;
        case 0x4B:
            if (channelConfig_.ucChannelType == 0x10)
                configureDeviceForMasterChannel();
            else
                currentState_ = kSearching;
            return true;
        case 0x41:
            currentState_ = kNotOpen;
            if (connectedDevice_)
                connectedDevice_->setChannelId(0);
            beginSearchMode();
            return true;
        default:
            return false;
    }
}

void VLAntChannel::setPeriodUnlessTracking() {
    if (currentState_ != kTracking)
        VL_RADIO(SetChannelPeriod, channelNumber_, channelConfig_.usChannelPeriod);
}

void VLAntChannel::openForSearch() {
    VL_RADIO(OpenChannelAsync, channelNumber_);
    channelConfig_.searchTime = VLSensorData::now();
}

bool VLAntChannel::processChannelID(const VLAntMessageBuffer& b) {
    // Every page heard while searching asks for the ID, so answers can still come once the
    // connection is let go: pairing then would undo the close and keep the channel from the pool.
    if (targetState_ != kSearch && targetState_ != kConnected)
        return false;
    const uint16_t deviceNumber = static_cast<uint16_t>(b[3] | (b[4] << 8));
    const uint8_t deviceType = b[5];
    const uint8_t transmissionType = b[6];
    if (deviceNumber == 0 || deviceType != channelConfig_.ucDeviceType) {
        if (connectionInfo_)
            setStatusLater(connectionInfo_, VL_SENSOR_CONNECTION_STATUS_CONNECTING);
        resetState();
        return false;
    }
    const uint32_t channelId =
        uint32_t{transmissionType} << 24 | uint32_t{deviceType} << 16 | deviceNumber;
    if (connectedDevice_ && targetState_ == kConnected && targetDeviceParams_ &&
        deviceNumber == targetDeviceParams_->deviceNumber()) {
        connectedDevice_->setChannelId(channelId);
        return true;
    }
    if (!connectionParams_)
        return false;
    letGoOfDeviceLocked();
    auto device = VLAntDevice::sensorForSensorType(connectionParams_->sensorType(),
                                                   connectionParams_->networkType());
    if (!device) {
        closeChannelLocked();
        return false;
    }
    device->setAntLib(antLib_);
    device->setChannelNumber(channelNumber_);
    device->setDeviceNumber(deviceNumber);
    device->setSensorSubType(VLAntDevice::sensorSubtypeFromTransmissionType(
        transmissionType, connectionParams_->sensorType()));
    device->setChannelId(channelId);
    connectedDevice_ = device;
    targetState_ = kConnected;
    if (!targetDeviceParams_)
        targetDeviceParams_ = wildcardTarget();
    if (targetDeviceParams_->deviceNumber() == 0)
        targetDeviceParams_->setDeviceNumber(deviceNumber);
    if (targetDeviceParams_->transmissionType() == 0)
        targetDeviceParams_->setTransmissionType(transmissionType);
    channelConfig_.ucSearchTimeout = kConnectedSearchTimeout;
    setConnectedSearchTimeout();
    auto connection = connectionInfo_;
    if (connection) {
        connection->setDeviceParams(deviceNumber, transmissionType);
        setStatusLater(connection, VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        notify([this, connection] {
            if (delegate_)
                delegate_->antChannelConnectedDevice(*this, connection);
        });
    }
    return true;
}

void VLAntChannel::setConnectedSearchTimeout() {
    VL_RADIO(SetChannelSearchTimeout, channelNumber_, channelConfig_.ucSearchTimeout);
}

bool VLAntChannel::processChannelStatus(const VLAntMessageBuffer& b) {
    const uint8_t s = b[3] & 3;
    currentState_ = s <= 1 ? kNotOpen : (s == 2 ? kSearching : kTracking);
    if (targetState_ == kClose) {
        if (s >= 2) {
            VL_RADIO(CloseChannelAsync, channelNumber_);
        } else if (s == 1) {
            VL_RADIO(UnAssignChannel, channelNumber_);
        } else {
            endCloseModeLocked();
        }
        return true;
    }
    if (targetState_ == kSearch) {
        if (s != 3 && didTimeoutLocked()) {
            handleSearchTimeout();
            return true;
        }
        if (s == 3) {
            VL_RADIO(RequestMessage, channelNumber_, kChannelId);
            return true;
        }
    }
    if (targetState_ == kSearch || targetState_ == kConnected) {
        if (s == 1) {
            VL_RADIO(SetChannelRFFreq, channelNumber_, channelConfig_.ucChannelFrequency);
        } else if (s == 0) {
            beginSearchMode();
        }
    }
    return true;
}

// ---- events ----

bool VLAntChannel::dispatchEventToCloseModeOrDecoder(uint8_t eventCode,
                                                     const VLAntMessageBuffer* buffer,
                                                     bool& answer) {
    noteMessage();
    if (targetState_ == kClose && buffer) {
        if (processEventCloseMode(eventCode, *buffer)) {
            answer = true;
            return true;
        }
    } else if (connectedDevice_ && connectedDevice_->channelId() != 0) {
        if (connectedDevice_->processEvent(eventCode, buffer)) {
            answer = true;
            return true;
        }
    }
    return false;
}

bool VLAntChannel::processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer) {
    Entry entry(*this);
    bool answer = false;
    if (dispatchEventToCloseModeOrDecoder(eventCode, buffer, answer))
        return answer;
    switch (eventCode) {
        case 0x01:
            if (!handleSearchTimeout() && antLib_)
                VL_RADIO(OpenChannelAsync, channelNumber_);
            return true;
        case 0x07:
            VL_RADIO(OpenChannelAsync, channelNumber_);
            return true;
        case 0x08:
            return true;
        default:
            return processCommonEvent(eventCode, buffer);
    }
}

bool VLAntChannel::processCommonEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer) {
    switch (eventCode) {
        case 0x02:
            signalMeter_ &= ~1u;
            return true;
        case 0x16:
            VL_RADIO(OpenChannelAsync, channelNumber_);
            return true;
        case 0x15:
            requestChannelStatus();
            return true;
        case 0x18:
            resetState();
            return true;
        case 0x9A:
        case 0x9B:
        case 0x9C:
            if (buffer)
                processDataEvent(*buffer);
            return true;
        default:
            return false;
    }
}

void VLAntChannel::processDataEvent(const VLAntMessageBuffer& b) {
    if (targetState_ == kSearch) {
        VL_RADIO(RequestMessage, channelNumber_, kChannelId);
        currentState_ = kTracking;
        return;
    }
    if (targetState_ != kConnected)
        return;
    if (connectionInfo_ &&
        connectionInfo_->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_INTERRUPTED) {
        setStatusLater(connectionInfo_, VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    } else if (connectedDevice_ && connectedDevice_->channelId() == 0 && antLib_) {
        VL_RADIO(RequestMessage, channelNumber_, kChannelId);
    }
    if (connectedDevice_)
        connectedDevice_->processMessage(&b);
}

bool VLAntChannel::handleSearchTimeout() {
    if (targetState_ != kSearch || !connectionParams_)
        return false;
    channelConfig_.searchTime = VLSensorData::now();
    auto next = connectionParams_->nextDevice();
    if (connectionParams_->searchTimeout() != 0) {
        if (next) {
            targetDeviceParams_ = next;
            beginSearchMode();
        } else {
            if (connectionInfo_)
                connectionInfo_->setDidTimeout(true);
            closeChannelLocked();
        }
        return true;
    }
    if (next) {
        targetDeviceParams_ = next;
        beginSearchMode();
        return true;
    }
    if (connectionParams_->deviceCount() < 2)
        return false;
    targetDeviceParams_ = connectionParams_->firstDevice();
    beginSearchMode();
    return true;
}

bool VLAntChannel::didTimeout() const {
    Entry entry(*this);
    return didTimeoutLocked();
}

bool VLAntChannel::didTimeoutLocked() const {
    if (targetState_ != kSearch)
        return false;
    const auto limit = static_cast<int64_t>(channelConfig_.ucSearchTimeout * 2.5) + 5;
    return VLSensorData::now() - channelConfig_.searchTime >= static_cast<double>(limit);
}

void VLAntChannel::resetState() {
    if (targetState_ == kConnected)
        requestChannelStatus();
    else if (targetState_ == kClose)
        beginCloseMode();
    else if (targetState_ == kSearch && antLib_)
        VL_RADIO(UnAssignChannel, channelNumber_);
    gotMessage_ = true;
}

void VLAntChannel::requestChannelStatus() {
    VL_RADIO(RequestMessage, channelNumber_, kChannelStatus);
}

// ---- watchdog ----

void VLAntChannel::startWatchdogTimer() {
    stopWatchdogTimer();
    std::weak_ptr<VLAntChannel> weak = weak_from_this();
    watchdogTimer_ = platform::Timer::scheduled(platform::seconds(1.0), true, [weak] {
        if (auto self = weak.lock())
            self->onWatchdogTick();
    });
}

void VLAntChannel::stopWatchdogTimer() {
    if (watchdogTimer_)
        watchdogTimer_->invalidate();
    watchdogTimer_.reset();
}

void VLAntChannel::onWatchdogTick() {
    Entry entry(*this);
    // A radio that leaves a close unanswered (a stick gone silent before its session was
    // closed) would hold the channel and its connection's end for ever: the close ends anyway.
    if (targetState_ == kClose && VLSensorData::now() - closeBeganAt_ >= kUnansweredCloseSeconds) {
        endCloseModeLocked();
        return;
    }
    if (gotMessage_) {
        gotMessage_ = false;
        return;
    }
    signalMeter_ <<= 4;
    requestChannelStatus();
    gotMessage_ = true;
}

float VLAntChannel::signalEfficiency() const {
    Entry entry(*this);
    return static_cast<float>(std::popcount(signalMeter_)) / 32.0f;
}

// ---- close ----

bool VLAntChannel::closeChannel() {
    Entry entry(*this);
    return closeChannelLocked();
}

bool VLAntChannel::closeChannelLocked() {
    bool began = false;
    if (targetState_ != kClose) {
        beginCloseMode();
        began = true;
    }
    letGoOfDeviceLocked();
    return began;
}

void VLAntChannel::beginCloseMode() {
    if (targetState_ != kClose)
        closeBeganAt_ = VLSensorData::now();
    targetState_ = kClose;
    if (!delegate_ || !delegate_->isMeltraConnected()) {
        endCloseModeLocked();
        return;
    }
    VL_RADIO(CloseChannelAsync, channelNumber_);
    gotMessage_ = true;
    // The watchdog bounds the close.
    if (!watchdogTimer_)
        startWatchdogTimer();
    if (connectionInfo_)
        setStatusLater(connectionInfo_, VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    if (auto master = std::dynamic_pointer_cast<VLAntDeviceMaster>(connectedDevice_))
        master->stopBroadcast();
}

bool VLAntChannel::processResponseCloseMode(const VLAntMessageBuffer& b) {
    if (b[4] != 0) {
        requestChannelStatus();
        return false;
    }
    if (b[3] == 0x4C) {
        currentState_ = kCloseAcknowledged;
        return true;
    }
    if (b[3] == 0x41) {
        endCloseModeLocked();
        return true;
    }
    return false;
}

bool VLAntChannel::processEventCloseMode(uint8_t eventCode, const VLAntMessageBuffer&) {
    if (eventCode == 0x07 || eventCode == 0x16) {
        VL_RADIO(UnAssignChannel, channelNumber_);
        return true;
    }
    requestChannelStatus();
    return false;
}

void VLAntChannel::endCloseMode() {
    Entry entry(*this);
    endCloseModeLocked();
}

void VLAntChannel::endCloseModeLocked() {
    auto main = platform::DispatchQueue::main();
    if (!main->isCurrent()) {
        std::weak_ptr<VLAntChannel> weak = weak_from_this();
        main->async([weak] {
            if (auto self = weak.lock())
                self->endCloseMode();
        });
        return;
    }
    if (targetState_ != kClose)
        return;  // already ended (a second status or answer raced the first)
    stopWatchdogTimer();
    initConfiguration();
    letGoOfDeviceLocked();
    targetDeviceParams_.reset();
    auto connection = std::move(connectionInfo_);  // alive until this call ends
    connectionInfo_.reset();
    connectionParams_.reset();
    if (connection)
        endConnectionLater(connection, EndOrder::InvalidateThenIdle);
}

void VLAntChannel::endConnectionLater(const std::shared_ptr<VLSensorConnection>& connection,
                                      EndOrder order) {
    notify([this, connection, order] {
        // Which connection of the application's this end ends (none for a leg of a request on
        // several networks that its parent goes on without); invalidating this one cuts the link
        // to it, so it is asked first.
        auto ended = connection->connectionEndingWithThis();
        if (order == EndOrder::InvalidateThenIdle) {
            connection->invalidate();
            connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_IDLE);
        } else {
            connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_IDLE);
            connection->invalidate();
        }
        if (delegate_ && ended)
            delegate_->antChannelClosedChannel(*this, ended);
    });
}

bool VLAntChannel::configureDeviceForMasterChannel() {
    if (connectedDevice_ && targetState_ == kConnected)
        return true;
    if (!connectionParams_)
        return false;
    auto device = VLAntDevice::sensorForSensorType(connectionParams_->sensorType(),
                                                   connectionParams_->networkType());
    if (!device) {
        closeChannelLocked();
        return false;
    }
    if (!targetDeviceParams_)
        targetDeviceParams_ = wildcardTarget();
    const uint16_t number = targetDeviceParams_->deviceNumber();
    const uint8_t trans = targetDeviceParams_->transmissionType();
    device->setAntLib(antLib_);
    device->setChannelNumber(channelNumber_);
    device->setDeviceNumber(number);
    device->setChannelId(uint32_t{trans} << 24 | uint32_t{channelConfig_.ucDeviceType} << 16 |
                         number);
    connectedDevice_ = device;
    targetState_ = kConnected;
    if (auto connection = connectionInfo_) {
        connection->setDeviceParams(number, trans);
        setStatusLater(connection, VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        notify([this, connection] {
            if (delegate_)
                delegate_->antChannelConnectedDevice(*this, connection);
        });
    }
    if (auto master = std::dynamic_pointer_cast<VLAntDeviceMaster>(device))
        master->startBroadcast();
    return true;
}

// ---- the rest ----

void VLAntChannel::letGoOfDeviceLocked() {
    if (auto device = std::move(connectedDevice_))
        device->connectionEnded();
    connectedDevice_.reset();
}

void VLAntChannel::releaseChannel() {
    Entry entry(*this);
    stopWatchdogTimer();
    antLib_.reset();
    letGoOfDeviceLocked();
    // A connection the channel still serves (connected, searching or closing) ends with it, and
    // is told ended as a close would tell it: the pool is rebuilt by a reset of the radio, or
    // after the adapter went, and nothing else would.
    if (auto connection = std::move(connectionInfo_))
        endConnectionLater(connection, EndOrder::IdleThenInvalidate);
    connectionInfo_.reset();
}

bool VLAntChannel::resetSensorData() {
    Entry entry(*this);
    if (!connectedDevice_)
        return false;
    connectedDevice_->reset();
    return true;
}

bool VLAntChannel::hasData() const {
    Entry entry(*this);
    return connectedDevice_ && connectedDevice_->hasData();
}

uint16_t VLAntChannel::connectedDeviceNumber() const {
    Entry entry(*this);
    return connectionInfo_ ? connectionInfo_->deviceNumber() : 0;
}

void VLAntChannel::connectionDisconnectSensor() {
    closeChannel();
}

std::shared_ptr<VLGenericDevice> VLAntChannel::connectionGetDevice() {
    Entry entry(*this);
    return connectedDevice_;
}
