#include "VLConnector/ant/radio/VLAntControllerImpl.h"

#include <cmath>
#include <limits>
#include <utility>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

constexpr uint8_t kNetworkKeyId = 0x46;

void logError(const char* text) {
    VLAPIDebugLog(true, 1, 1, 1, __FILE__, __func__, __LINE__, {}, std::string(text));
}

// Whether `a` and `b` hold the same owner (one gone since included); never an address
// compare, which a new owner made where a gone one was would pass.
bool sameOwner(const std::weak_ptr<VLAntScanChannelDelegate>& a,
               const std::weak_ptr<VLAntScanChannelDelegate>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Whether `radio` is the library face `known` refers to, never an address compare.
bool sameRadio(const std::weak_ptr<VLANTLib>& known, const std::shared_ptr<VLANTLib>& radio) {
    return radio && !known.owner_before(radio) && !radio.owner_before(known);
}

// Whether a scan has an owner at all (the timed scan has none), gone or not.
bool hasOwner(const std::weak_ptr<VLAntScanChannelDelegate>& owner) {
    return !sameOwner(owner, {});
}

std::mutex gAntPlusKeyMutex;
std::array<uint8_t, 8> gAntPlusKey = VLAntNetworkKey1;  // under gAntPlusKeyMutex

}  // namespace

// The owner of the timed scan: when its time ends, and every device heard, kept across the
// scan channels that resets make (each starts with none).
class VLAntControllerImpl::TimedScan : public VLAntScanChannelDelegate {
  public:
    explicit TimedScan(std::optional<platform::MonoTime> ends) : ends_(ends) {}

    // The seconds left (0: no end), or none once the time is over.
    std::optional<uint16_t> secondsLeft() const {
        if (!ends_)
            return uint16_t{0};
        const double left = std::chrono::duration<double>(*ends_ - platform::Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        return static_cast<uint16_t>(
            std::min<double>(std::ceil(left), std::numeric_limits<uint16_t>::max()));
    }
    std::vector<std::shared_ptr<VLAntDeviceInfo>> devices() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_;
    }
    void antScanChannelDidDiscoverDevice(VLAntScanChannel&, const VLAntDeviceInfo& d) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& known : devices_)
            if (known->isSameDevice(d))
                return;
        devices_.push_back(std::make_shared<VLAntDeviceInfo>(d));
    }

  private:
    const std::optional<platform::MonoTime> ends_;
    mutable std::mutex mutex_;  // devices are heard on the receive thread
    std::vector<std::shared_ptr<VLAntDeviceInfo>> devices_;
};

void VLAntControllerImpl::setAntPlusNetworkKey(const std::array<uint8_t, 8>& key) {
    std::lock_guard<std::mutex> lock(gAntPlusKeyMutex);
    gAntPlusKey = key;
}

std::array<uint8_t, 8> VLAntControllerImpl::antPlusNetworkKey() {
    std::lock_guard<std::mutex> lock(gAntPlusKeyMutex);
    return gAntPlusKey;
}

std::shared_ptr<VLAntControllerImpl> VLAntControllerImpl::initWithDelegate(
    VLAntControllerDelegate* delegate) {
    return std::shared_ptr<VLAntControllerImpl>(new VLAntControllerImpl(delegate));
}

VLAntControllerImpl::VLAntControllerImpl(VLAntControllerDelegate* delegate) : delegate_(delegate) {}

VLAntControllerImpl::~VLAntControllerImpl() {
    // Going away, the controller tells nobody of the connections its channels end.
    delegate_ = nullptr;
    stopCapsTimer();
    discoveryRetry_.cancel();
    if (scanChannel_) {
        scanChannel_->setDelegate(nullptr);
        scanChannel_->setScanChannelDelegate({});
    }
    for (auto& slot : channelPool_)
        if (slot)
            slot->releaseChannel();
}

// ---- library and pool ----

std::shared_ptr<VLANTLib> VLAntControllerImpl::antLib() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return antLib_;
}

void VLAntControllerImpl::setAntLib(std::shared_ptr<VLANTLib> lib) {
    std::vector<std::shared_ptr<VLAntChannel>> channels;
    bool anotherRadio;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        anotherRadio = antLib_ != lib;
        antLib_ = lib;
        channels = channelsInUseLocked();
    }
    for (auto& c : channels)
        c->setAntLib(lib);
    // A scan lives on the radio it was started on. That one gone (a stick pulled, a bridge
    // session ended), the scan runs again on the radio that comes, whether the connector resets
    // its ANT side on the way or keeps its channels.
    if (anotherRadio)
        rescanOnTheRadioBack();
}

std::vector<std::shared_ptr<VLAntChannel>> VLAntControllerImpl::channelsInUse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channelsInUseLocked();
}

std::vector<std::shared_ptr<VLAntChannel>> VLAntControllerImpl::channelsInUseLocked() const {
    std::vector<std::shared_ptr<VLAntChannel>> out;
    const int end = std::min<int>(ucMaxAntChannels_, kPoolSlots);
    for (int i = ucANTChannelStart_; i < end; ++i)
        if (channelPool_[i])
            out.push_back(channelPool_[i]);
    return out;
}

void VLAntControllerImpl::initChannelPool() {
    // The channels are made, handed the library and let go with no lock held: they have locks
    // of their own and tell their connections.
    int chipType, start, end;
    std::shared_ptr<VLANTLib> lib;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chipType = antChipType_;
        start = ucANTChannelStart_;
        // Radios with more channels than the pool holds get the pool's 8.
        end = std::min<int>(ucMaxAntChannels_, kPoolSlots);
        lib = antLib_;
    }
    std::array<std::shared_ptr<VLAntChannel>, kPoolSlots> made{};
    for (int i = start; i < end; ++i) {
        made[i] = VLAntChannel::createChannelForChipType(chipType, this, static_cast<uint8_t>(i));
        if (made[i])
            made[i]->setAntLib(lib);
    }
    std::vector<std::shared_ptr<VLAntChannel>> released;
    std::shared_ptr<VLANTLib> current;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = start; i < end; ++i) {
            // Never drop a lent link behind its owner's back: it stays until it is closed.
            if (channelPool_[i] && channelPool_[i]->holdsLentChannel()) {
                if (made[i])
                    released.push_back(std::exchange(made[i], nullptr));
                continue;
            }
            if (channelPool_[i])
                released.push_back(channelPool_[i]);
            channelPool_[i] = made[i];
        }
        current = antLib_;
    }
    for (auto& c : released)
        c->releaseChannel();
    // The library changed while the channels were made: they take the new one.
    if (current != lib)
        for (auto& c : made)
            if (c)
                c->setAntLib(current);
}

void VLAntControllerImpl::addMissingChannels() {
    int chipType, start, end;
    std::shared_ptr<VLANTLib> lib;
    std::array<bool, kPoolSlots> lacking{};
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A pool not built yet is built whole by its first rebuild.
        if (ucANTChannelStart_ >= kPoolSlots || !channelPool_[ucANTChannelStart_])
            return;
        chipType = antChipType_;
        start = ucANTChannelStart_;
        end = std::min<int>(ucMaxAntChannels_, kPoolSlots);
        lib = antLib_;
        for (int i = start; i < end; ++i)
            any |= lacking[i] = !channelPool_[i];
    }
    if (!any)
        return;
    // Made and handed the library with no lock held, as in the rebuild.
    std::array<std::shared_ptr<VLAntChannel>, kPoolSlots> made{};
    for (int i = start; i < end; ++i) {
        if (!lacking[i])
            continue;
        made[i] = VLAntChannel::createChannelForChipType(chipType, this, static_cast<uint8_t>(i));
        if (made[i])
            made[i]->setAntLib(lib);
    }
    std::vector<std::shared_ptr<VLAntChannel>> unused;
    std::shared_ptr<VLANTLib> current;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int nowEnd = std::min<int>(ucMaxAntChannels_, kPoolSlots);
        for (int i = start; i < end; ++i) {
            if (!made[i])
                continue;
            // Filled meanwhile (a rebuild), or no longer the radio's: the new one goes.
            if (channelPool_[i] || i >= nowEnd || i < ucANTChannelStart_)
                unused.push_back(std::exchange(made[i], nullptr));
            else
                channelPool_[i] = made[i];
        }
        current = antLib_;
    }
    for (auto& c : unused)
        c->releaseChannel();
    if (current != lib)
        for (auto& c : made)
            if (c)
                c->setAntLib(current);
}

std::shared_ptr<VLAntChannel> VLAntControllerImpl::getFreeChannel() const {
    for (auto& c : channelsInUse())
        if (c->isAvailable())
            return c;
    return nullptr;
}

bool VLAntControllerImpl::isInUse() const {
    for (auto& c : channelsInUse())
        if (!c->isAvailable())
            return true;
    return false;
}

std::shared_ptr<VLAntChannel> VLAntControllerImpl::channel(uint8_t number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return number < kPoolSlots ? channelPool_[number] : nullptr;
}

std::shared_ptr<VLAntScanChannel> VLAntControllerImpl::scanChannel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scanChannel_;
}

void VLAntControllerImpl::reset() {
    rescanOnTheRadioBack();
    initChannelPool();
}

void VLAntControllerImpl::rescanOnTheRadioBack() {
    if (auto owner = dropScanChannel(); !owner.expired())
        waitToScan(std::move(owner));
}

std::weak_ptr<VLAntScanChannelDelegate> VLAntControllerImpl::dropScanChannel() {
    std::shared_ptr<VLAntScanChannel> scan;
    std::weak_ptr<VLAntScanChannelDelegate> owner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scan = std::move(scanChannel_);
        scanChannel_.reset();
        owner = std::exchange(scanOwner_, {});
    }
    if (!scan)
        return {};
    silenceScanChannel(*scan);
    return owner;
}

void VLAntControllerImpl::silenceScanChannel(VLAntScanChannel& scan) {
    scan.setDelegate(nullptr);
    scan.setScanChannelDelegate({});
    scan.stopSearchTimer();
}

bool VLAntControllerImpl::isInitialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ucANTChannelStart_ < kPoolSlots && channelPool_[ucANTChannelStart_] != nullptr;
}

uint8_t VLAntControllerImpl::availableChannelCount() const {
    uint8_t count = 0;
    for (auto& c : channelsInUse())
        if (c->isAvailable())
            ++count;
    return count;
}

bool VLAntControllerImpl::hasSensorsWithData() {
    for (auto& c : channelsInUse())
        if (c->hasData())
            return true;
    return false;
}

bool VLAntControllerImpl::resetAllSensorData() {
    bool result = true;
    for (auto& c : channelsInUse())
        if (!c->resetSensorData() && !c->isAvailable())
            result = false;
    return result;
}

std::vector<std::shared_ptr<VLSensorConnection>> VLAntControllerImpl::getSensorConnections(
    VLSensorType type) {
    std::vector<std::shared_ptr<VLSensorConnection>> out;
    for (auto& c : channelsInUse()) {
        auto connection = c->connectionInfo();
        if (connection && (type == 0 || connection->sensorType() == type))
            out.push_back(connection);
    }
    return out;
}

std::shared_ptr<VLSensorConnection> VLAntControllerImpl::getConnectionFromParams(
    const std::shared_ptr<VLConnectionParams>& params) {
    if (!params || params->isWildcard())
        return nullptr;
    const auto devices = params->devices();
    for (auto& c : channelsInUse()) {
        auto connection = c->connectionInfo();
        // A channel that is closing is no connection to hand out again.
        if (!connection || connection->sensorType() != params->sensorType() ||
            connection->isEnding())
            continue;
        if (devices)
            for (const auto& d : *devices)
                if (d && d->deviceNumber() == connection->deviceNumber())
                    return connection;
    }
    return nullptr;
}

std::shared_ptr<VLSensorConnection> VLAntControllerImpl::requestSensorConnection(
    const std::shared_ptr<VLConnectionParams>& params, int32_t proximity, VLError* error) {
    if (!params) {
        VLSetError(error, "VLConnectorErrorDomain", 5, "Invalid connection params.");
        return nullptr;
    }
    if (isDiscovering()) {
        VLSetError(error, "VLConnectorErrorDomain", 6,
                   "ANT+ device discovery is currently in progress.");
        return nullptr;
    }
    if (auto existing = getConnectionFromParams(params))
        return existing;
    // A channel taken by another request between the look and the ask: the next free one.
    while (auto channel = getFreeChannel()) {
        if (auto connection = channel->requestSensorConnection(params, proximity))
            return connection;
        // Still free: the channel refused the request itself (no connection for its type).
        if (channel->isAvailable())
            return nullptr;
    }
    VLSetError(error, "VLConnectorErrorDomain", kVLAntNoFreeChannelError,
               "All ANT channels are in use.");
    return nullptr;
}

void VLAntControllerImpl::setInterruptedState() {
    for (auto& c : channelsInUse()) {
        auto connection = c->connectionInfo();
        if (connection && connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED)
            connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    }
}

void VLAntControllerImpl::setFirstAvailableANTChannel(uint8_t channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    ucANTChannelStart_ = channel;
}

uint8_t VLAntControllerImpl::firstAvailableANTChannel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ucANTChannelStart_;
}

int VLAntControllerImpl::antChipType() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return antChipType_;
}

uint8_t VLAntControllerImpl::maxAntChannels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ucMaxAntChannels_;
}

// ---- capabilities and keys ----

void VLAntControllerImpl::requestCapabilities() {
    std::shared_ptr<VLANTLib> lib;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bCapsRequested_ = true;
        radioComingBack_ = true;
        // A new start: key answers still due from an earlier one are not this one's.
        ucNetworkKeysSent_ = 0;
        lib = antLib_;
    }
    if (lib)
        lib->RequestMessage(0, kVLAntCapabilitiesId);
    startCapsTimer();
}

void VLAntControllerImpl::startCapsTimer() {
    // Only the scheduler's lock is taken under this one.
    std::lock_guard<std::mutex> lock(capsTimerMutex_);
    if (!capsTimer_) {
        std::weak_ptr<VLAntControllerImpl> weak = weak_from_this();
        capsTimer_ = VLTimer::timerWithBlock(
            [weak] {
                if (auto self = weak.lock())
                    self->onCapsTick();
            },
            kCapabilitiesWait, false);
    }
    capsTimer_->reset();
}

void VLAntControllerImpl::stopUnneededWatchdog() {
    // Under the timer's lock: a start asked for meanwhile arms it after this.
    std::lock_guard<std::mutex> timerLock(capsTimerMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (radioComingBack_)
            return;
    }
    if (capsTimer_)
        capsTimer_->cancel();
}

void VLAntControllerImpl::stopCapsTimer() {
    std::lock_guard<std::mutex> lock(capsTimerMutex_);
    if (capsTimer_)
        capsTimer_->cancel();
}

void VLAntControllerImpl::onCapsTick() {
    bool capsAwaited, startUnconfirmed, hasLib;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capsAwaited = bCapsRequested_;
        startUnconfirmed = radioComingBack_;
        hasLib = antLib_ != nullptr;
    }
    if (capsAwaited) {
        logError("----- ERROR: Timeout when waiting for capabilities. Report to Ravo ------");
        processCapabilities(nullptr);
    } else if (startUnconfirmed && hasLib) {
        // A message of the start was lost (a link that dropped and came back just then): the
        // radio is started again rather than left without its keys for good. With no library
        // face there is nothing to try: the radio's next report starts it again.
        logError("ANT: the radio did not confirm its network keys, starting it again");
        requestCapabilities();
    }
}

void VLAntControllerImpl::processCapabilities(const VLAntMessageBuffer* buffer) {
    auto info = std::make_shared<VLMeltraInfo>();
    std::vector<std::shared_ptr<VLAntChannel>> missing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!bCapsRequested_)
            return;
        // Taken now: a request made while this answer is handled (the link came back again)
        // stays awaited, and its answer or time-out is handled in turn.
        bCapsRequested_ = false;
        std::optional<VLAntMessageBuffer> report;
        if (buffer) {
            report = *buffer;
            lastCapsReport_ = *buffer;
            lastCapsRadio_ = antLib_;
        } else if (lastCapsReport_ && sameRadio(lastCapsRadio_, antLib_)) {
            // No answer, from the stick that answered before in this session: what it said holds.
            report = lastCapsReport_;
        } else if (antLib_ && !sameRadio(capsAskedAgainOf_, antLib_)) {
            // Nothing known of this stick: the defaults, until it speaks.
            capsGuessedFor_ = antLib_;
        }
        if (report) {
            const VLAntMessageBuffer& b = *report;
            info->setMaxAntConnections(b[2]);
            info->setSupportsAntFSClient(b[2] > 4);
            info->setSupportsProximitySearch((b[6] & 0x10) != 0);
            info->setSupportsFitnessEquipment((b[6] & 0x10) != 0);
        } else {
            info->setMaxAntConnections(4);
        }
        antChipType_ = info->maxAntConnections() > 4 ? 1 : 0;
        ucMaxAntChannels_ = info->maxAntConnections();
        // A radio with fewer channels than the last one (a stick put back, another one): the
        // channels it does not have are gone, with the connections on them, which nothing would
        // end otherwise when the pool is kept (no automatic resets).
        for (int i = ucMaxAntChannels_; i < kPoolSlots; ++i)
            if (channelPool_[i] && !channelPool_[i]->holdsLentChannel())
                missing.push_back(std::exchange(channelPool_[i], nullptr));
    }
    stopCapsTimer();
    for (auto& c : missing)
        c->releaseChannel();
    // One with more channels: a pool that is kept gets the channels it lacks.
    addMissingChannels();
    if (delegate_)
        delegate_->antControllerReceivedMeltraInfo(*this, info);
    // The keys just set are awaited as the capabilities were: a start left unconfirmed is
    // tried again when the timer runs out.
    bool unconfirmed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unconfirmed = radioComingBack_;
    }
    if (unconfirmed)
        startCapsTimer();
}

void VLAntControllerImpl::setNetworkKeys() {
    std::shared_ptr<VLANTLib> lib;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ucNetworkKeysSent_ = 0;
        lib = antLib_;
    }
    if (lib) {
        auto key = antPlusNetworkKey();
        lib->SetNetworkKey(key.data(), 1);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++ucNetworkKeysSent_;
    }
    if (lib)
        lib->SetNetworkKey(VLAntNetworkKey2.data(), 2);
    std::lock_guard<std::mutex> lock(mutex_);
    ++ucNetworkKeysSent_;
}

void VLAntControllerImpl::processNetworkKeysResponse() {
    bool done = false;
    bool overtaken = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ucNetworkKeysSent_ == 0)
            return;
        done = --ucNetworkKeysSent_ == 0;
        // The start is over unless a newer one asks for capabilities already (asked while this
        // start's answer was handled, before its keys went out). The newer start's answer
        // restarts the pool: the side is ready only once its keys are set, or the connections
        // asked for in between would end with that restart.
        overtaken = done && bCapsRequested_ && radioComingBack_;
        if (done && !bCapsRequested_)
            radioComingBack_ = false;
    }
    if (!done || overtaken)
        return;
    stopUnneededWatchdog();
    // A scan that waited for the radio takes it before anyone hears that the side is ready, so
    // that no request takes a channel in between.
    startWaitingScan(true);
    if (delegate_)
        delegate_->antControllerDidSetNetworkKeys(*this);
}

// ---- routing ----

bool VLAntControllerImpl::processResponse(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return true;
    const VLAntMessageBuffer& b = *buffer;
    bool caps, keys, askAgain = false;
    std::shared_ptr<VLAntScanChannel> scan;
    std::shared_ptr<VLAntChannel> target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        caps = bCapsRequested_ && b[1] == kVLAntCapabilitiesId;
        // A radio whose capabilities went unanswered speaks: it is asked again, once, and its
        // start goes on from its answer (what it answers now belongs to the start given up).
        if (!caps && sameRadio(capsGuessedFor_, antLib_)) {
            capsGuessedFor_.reset();
            capsAskedAgainOf_ = antLib_;
            askAgain = true;
        }
        keys = !caps && ucNetworkKeysSent_ != 0 && b[1] == kVLAntResponseEventId &&
               b[3] == kNetworkKeyId;
        scan = scanChannel_;
        const uint8_t channel = b[2] & 0x1F;
        if (channel < ucMaxAntChannels_ && channel < kPoolSlots)
            target = channelPool_[channel];
    }
    if (askAgain)
        requestCapabilities();
    else if (caps)
        processCapabilities(buffer);
    else if (keys)
        processNetworkKeysResponse();
    else if (scan)
        scan->processResponse(buffer);
    else if (target)
        target->processResponse(buffer);
    return true;
}

bool VLAntControllerImpl::processEvent(uint8_t eventCode, uint8_t channel,
                                       const VLAntMessageBuffer* buffer) {
    std::shared_ptr<VLAntScanChannel> scan;
    std::shared_ptr<VLAntChannel> target;
    bool ownerGone = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scan = scanChannel_;
        ownerGone = scan && hasOwner(scanOwner_) && scanOwner_.expired();
        if (channel < ucMaxAntChannels_ && channel < kPoolSlots)
            target = channelPool_[channel];
        else if (!scan)
            return false;
    }
    if (ownerGone) {
        std::weak_ptr<VLAntControllerImpl> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak, scan] {
            if (auto self = weak.lock())
                self->endScanOfAGoneOwner(scan);
        });
    }
    if (scan)
        return scan->processEvent(eventCode, buffer);
    return target && target->processEvent(eventCode, buffer);
}

// ---- discovery ----

bool VLAntControllerImpl::isDiscovering() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scanChannel_ != nullptr;
}

void VLAntControllerImpl::discoverDevicesWithScanChannelDelegate(
    std::weak_ptr<VLAntScanChannelDelegate> owner) {
    startScan(owner, false);
}

VLAntControllerImpl::ScanStart VLAntControllerImpl::startScan(
    const std::weak_ptr<VLAntScanChannelDelegate>& owner, bool retry, bool keysJustSet) {
    const bool busy = isInUse();
    // Asked of the connector with no lock of ours held.
    const bool connectorReady = keysJustSet || !delegate_ || delegate_->isMeltraConnected();
    auto scan = std::make_shared<VLAntScanChannel>(this);
    scan->setAntLib(antLib());
    scan->setScanChannelDelegate(owner);
    ScanStart outcome;
    uint16_t seconds = 0;
    {
        // Decided and taken in one step: a retry and the radio's return may ask at once.
        std::lock_guard<std::mutex> lock(mutex_);
        const bool lent = channelPool_[0] && channelPool_[0]->holdsLentChannel();
        // The radio runs: its start is over, or an ANT-FS link holds it (taken back by a reset
        // when the scan is refused).
        const bool radioUp = connectorReady || lent;
        const bool timed = timedScan_ && sameOwner(owner, timedScan_);
        const std::optional<uint16_t> left = timed ? timedScan_->secondsLeft() : uint16_t{0};
        if (owner.expired() || (retry && !sameOwner(pendingScanDelegate_, owner))) {
            outcome = ScanStart::NoLongerWanted;
        } else if (!left) {
            // The timed scan's time ran out while it waited for the radio.
            outcome = ScanStart::NoLongerWanted;
            timedScan_.reset();
            pendingScanDelegate_.reset();
            discoveryRetry_.cancel();
        } else if (scanChannel_) {
            outcome = ScanStart::Refused;
        } else if (radioComingBack_ || !radioUp || (retry && lent)) {
            // A reset under way (another one would only start it over), a radio not up (no
            // session yet, or one not started), or a link lent to ANT-FS after the scan was
            // asked for: wait for the radio.
            outcome = ScanStart::Waits;
        } else if (busy) {
            outcome = ScanStart::Refused;
        } else {
            outcome = ScanStart::Started;
            seconds = *left;
            scanChannel_ = scan;
            scanOwner_ = owner;
            pendingScanDelegate_.reset();
            discoveryRetry_.cancel();
        }
    }
    switch (outcome) {
        case ScanStart::Started:
            scan->beginSearchForDevices(seconds);
            break;
        case ScanStart::Waits:
            waitToScan(owner);
            break;
        case ScanStart::Refused:
            // The radio is reset to free it (a running scan goes with it) and the scan is asked
            // again afterwards; the owner waits from before the reset so that its return finds it.
            logError(" ERROR: DID NOT START DISCOVERY --------");
            dropScanChannel();
            waitToScan(owner);
            if (delegate_)
                delegate_->antControllerDidCancelDiscovery(*this);
            break;
        case ScanStart::NoLongerWanted:
            break;
    }
    return outcome;
}

void VLAntControllerImpl::waitToScan(std::weak_ptr<VLAntScanChannelDelegate> owner) {
    std::weak_ptr<VLAntControllerImpl> weak = weak_from_this();
    platform::Cancellable retry =
        platform::DispatchQueue::main()->asyncAfter(platform::seconds(kDiscoveryRetry), [weak] {
            if (auto self = weak.lock())
                self->startWaitingScan();
        });
    std::lock_guard<std::mutex> lock(mutex_);
    discoveryRetry_.cancel();
    discoveryRetry_ = std::move(retry);
    pendingScanDelegate_ = std::move(owner);
}

void VLAntControllerImpl::startWaitingScan(bool keysJustSet) {
    std::weak_ptr<VLAntScanChannelDelegate> owner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        owner = pendingScanDelegate_;
        // An owner gone while it waited gets no scan.
        if (owner.expired()) {
            pendingScanDelegate_.reset();
            discoveryRetry_.cancel();
            return;
        }
    }
    startScan(owner, true, keysJustSet);
}

void VLAntControllerImpl::endScanOfAGoneOwner(const std::shared_ptr<VLAntScanChannel>& scan) {
    std::weak_ptr<VLAntScanChannelDelegate> owner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (scanChannel_ != scan || !hasOwner(scanOwner_) || !scanOwner_.expired())
            return;
        owner = scanOwner_;
    }
    cancelScanOf(&owner);
}

void VLAntControllerImpl::cancelDiscovery() {
    cancelScanOf(nullptr);
}

void VLAntControllerImpl::cancelDiscovery(const std::weak_ptr<VLAntScanChannelDelegate>& owner) {
    cancelScanOf(&owner);
}

void VLAntControllerImpl::cancelScanOf(const std::weak_ptr<VLAntScanChannelDelegate>* owner) {
    std::shared_ptr<VLAntScanChannel> scan;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!owner || sameOwner(pendingScanDelegate_, *owner)) {
            discoveryRetry_.cancel();
            pendingScanDelegate_.reset();
        }
        // Taken in the same step as the test: a scan of another owner started meanwhile stays.
        if (scanChannel_ && (!owner || sameOwner(scanOwner_, *owner))) {
            scan = std::exchange(scanChannel_, nullptr);
            scanOwner_.reset();
        }
    }
    if (!scan)
        return;
    silenceScanChannel(*scan);
    if (delegate_)
        delegate_->antControllerDidCancelDiscovery(*this);
}

bool VLAntControllerImpl::discoverDevicesOfType(VLSensorType type, uint16_t searchTimeout) {
    bool comingBack, timedRuns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        comingBack = radioComingBack_;
        timedRuns = timedScan_ != nullptr;  // running, or waiting for the radio
    }
    // A scan started on a radio being reset would be dropped by the reset's rebuild of the pool.
    if (timedRuns || comingBack || isInUse() || isDiscovering())
        return false;
    std::optional<platform::MonoTime> ends;
    if (searchTimeout != 0)
        ends = platform::Clock::now() + platform::seconds(searchTimeout);
    auto timed = std::make_shared<TimedScan>(ends);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (timedScan_)
            return false;
        timedScan_ = timed;
        discoverType_ = type;
    }
    if (startScan(timed, false) == ScanStart::Started)
        return true;
    // Taken by another scan in between: this one is not run, nor waited for.
    std::lock_guard<std::mutex> lock(mutex_);
    if (timedScan_ == timed)
        timedScan_.reset();
    if (sameOwner(pendingScanDelegate_, timed)) {
        pendingScanDelegate_.reset();
        discoveryRetry_.cancel();
    }
    return false;
}

std::optional<std::vector<std::shared_ptr<VLAntDeviceInfo>>>
VLAntControllerImpl::cancelDeviceDiscovery() {
    std::shared_ptr<TimedScan> timed;
    std::shared_ptr<VLAntScanChannel> scan;
    VLSensorType type;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timed = std::exchange(timedScan_, nullptr);
        scan = scanChannel_;
        type = discoverType_;
        if (timed) {
            if (sameOwner(pendingScanDelegate_, timed)) {
                pendingScanDelegate_.reset();
                discoveryRetry_.cancel();
            }
            // Another owner's scan is left alone.
            if (!sameOwner(scanOwner_, timed))
                scan = nullptr;
        }
    }
    if (!timed && !scan)
        return std::nullopt;
    std::vector<std::shared_ptr<VLAntDeviceInfo>> devices;
    if (scan) {
        devices = scan->cancelSearch();
        dropScanChannel();
    }
    // What the timed scan heard before a reset too.
    if (timed)
        devices = timed->devices();
    return VLAntDeviceInfo::filterDevices(devices, type);
}

void VLAntControllerImpl::endScanChannel() {
    auto owner = dropScanChannel();
    std::lock_guard<std::mutex> lock(mutex_);
    if (timedScan_ && sameOwner(owner, timedScan_))
        timedScan_.reset();
}

void VLAntControllerImpl::searchDidClose(VLAntScanChannel&) {
    endScanChannel();
}

void VLAntControllerImpl::searchDidDiscoverDevices(VLAntScanChannel&, bool searchCompleted) {
    if (searchCompleted)
        endScanChannel();
}

// ---- ANT-FS ----

std::shared_ptr<VLAntChannel> VLAntControllerImpl::swapInAntFSChannel(
    const AntFSChannelMaker& make) {
    if (!make)
        return nullptr;
    // Made, handed the library and let go with no lock held, as in the pool's rebuild.
    auto channel = make(this, 0);
    if (channel)
        channel->setAntLib(antLib());
    std::shared_ptr<VLAntChannel> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released = std::exchange(channelPool_[0], channel);
    }
    if (released)
        released->releaseChannel();
    return channel;
}

void VLAntControllerImpl::reclaimClosedAntFSSlot() {
    int chipType, start, end;
    std::shared_ptr<VLANTLib> lib;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!channelPool_[0] || !channelPool_[0]->isAntFSChannel() ||
            channelPool_[0]->holdsLentChannel())
            return;
        chipType = antChipType_;
        start = ucANTChannelStart_;
        end = std::min<int>(ucMaxAntChannels_, kPoolSlots);
        lib = antLib_;
    }
    // Made, handed the library and let go with no lock held, as in the pool's rebuild; a slot
    // outside the pool's channels stays empty.
    std::shared_ptr<VLAntChannel> made;
    if (start == 0 && end > 0) {
        made = VLAntChannel::createChannelForChipType(chipType, this, 0);
        if (made)
            made->setAntLib(lib);
    }
    std::shared_ptr<VLAntChannel> released;
    std::shared_ptr<VLANTLib> current;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Still the closed link (a rebuild meanwhile has put a channel there already).
        if (channelPool_[0] && channelPool_[0]->isAntFSChannel() &&
            !channelPool_[0]->holdsLentChannel())
            released = std::exchange(channelPool_[0], made);
        else
            released = std::exchange(made, nullptr);
        current = antLib_;
    }
    if (released)
        released->releaseChannel();
    if (made && current != lib)
        made->setAntLib(current);
}

bool VLAntControllerImpl::isAntFSChannelPresent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channelPool_[0] && channelPool_[0]->isAntFSChannel();
}

// ---- advanced mode ----

bool VLAntControllerImpl::initializeAdvancedMode(VLAntReceiverDelegate* receiver) {
    std::lock_guard<std::mutex> lock(mutex_);
    rxDelegate_ = receiver;
    advancedMode_ = receiver != nullptr;
    return advancedMode_;
}

bool VLAntControllerImpl::advancedMode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return advancedMode_;
}

void VLAntControllerImpl::processAdvancedMode(const std::vector<uint8_t>& message) {
    if (message.empty())
        return;
    // A short message is read as if padded with zeros, never beyond its end.
    std::array<uint8_t, 16> raw{};
    std::copy_n(message.begin(), std::min<size_t>(message.size(), raw.size()), raw.begin());
    bool caps, keys;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        caps = bCapsRequested_ && raw[1] == kVLAntCapabilitiesId;
        keys = !caps && ucNetworkKeysSent_ != 0 && raw[1] == kVLAntResponseEventId &&
               raw[3] == kNetworkKeyId;
    }
    if (caps || keys) {
        VLAntMessageBuffer buffer{};
        std::copy(raw.begin(), raw.end(), buffer.begin());
        if (caps)
            processCapabilities(&buffer);
        else
            processNetworkKeysResponse();
        return;
    }
    VLAntReceiverDelegate* receiver;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastAntMessage_ = raw;
        hasMessage_ = true;
        receiver = rxDelegate_;
    }
    if (receiver)
        receiver->antMessageReceived(raw);
}

bool VLAntControllerImpl::sendAntMessage(const uint8_t* raw) {
    auto lib = antLib();
    return lib && raw && lib->WriteMessage(raw);
}

// ---- channel delegate ----

void VLAntControllerImpl::antChannelClosedChannel(VLAntChannel&,
                                                  const std::shared_ptr<VLSensorConnection>& c) {
    if (delegate_)
        delegate_->antControllerDisconnectedDevice(*this, c);
}

void VLAntControllerImpl::antChannelConnectedDevice(VLAntChannel&,
                                                    const std::shared_ptr<VLSensorConnection>& c) {
    if (delegate_)
        delegate_->antControllerConnectedDevice(*this, c);
}

bool VLAntControllerImpl::isMeltraConnected() const {
    return delegate_ && delegate_->isMeltraConnected();
}

bool VLAntControllerImpl::isAntBridgeEnabled() const {
    return delegate_ && delegate_->isAntBridgeEnabled();
}
