#include "sim/ant/SimAntChip.h"

#include <algorithm>

#include "sim/ant/SimAntAir.h"

namespace simant {

namespace {

// Appends to a log that keeps at least the latest SimAntChip::kLogLimit entries: once it holds
// twice that, the older half goes (a run of hours then stays within a bound).
void keepLatest(std::vector<Bytes>& log, Bytes entry) {
    log.push_back(std::move(entry));
    if (log.size() >= 2 * SimAntChip::kLogLimit)
        log.erase(log.begin(), log.end() - SimAntChip::kLogLimit);
}

uint8_t xorOf(const Bytes& bytes) {
    uint8_t sum = 0;
    for (uint8_t b : bytes)
        sum ^= b;
    return sum;
}

constexpr uint8_t kNoError = 0x00;
constexpr uint8_t kEventRxFail = 0x02;
constexpr uint8_t kEventTransmit = 0x03;
constexpr uint8_t kEventTransferRxFailed = 0x04;
constexpr uint8_t kEventTransferCompleted = 0x05;
constexpr uint8_t kEventTransferFailed = 0x06;
constexpr uint8_t kEventChannelClosed = 0x07;
constexpr uint8_t kEventRxFailGoToSearch = 0x08;
constexpr uint8_t kWrongState = 0x15;
constexpr uint8_t kNotOpened = 0x16;
constexpr uint8_t kTransferInProgress = 0x1F;
constexpr uint8_t kSequenceError = 0x20;
constexpr uint8_t kInvalidMessage = 0x28;
constexpr uint8_t kInvalidNetwork = 0x29;

// The commands that set one byte of a channel's configuration: search time-out, RF frequency,
// transmit power, low-priority search time-out.
uint8_t SimChannel::*byteSettingOf(uint8_t id) {
    switch (id) {
        case 0x44:
            return &SimChannel::searchTimeout;
        case 0x45:
            return &SimChannel::rfFrequency;
        case 0x60:
            return &SimChannel::transmitPower;
        case 0x63:
            return &SimChannel::lowPrioritySearchTimeout;
        default:
            return nullptr;
    }
}

// When a slave's search for a master ends: as a chip does, it searches first at low priority for
// the low-priority search time-out, then at high priority for the high-priority one (each in
// steps of 2.5 s, 0 skips that part), counted from `since`: the opening, or the last time a
// master was heard. Either at 255 searches for ever.
std::optional<uint32_t> searchEndsAt(const SimChannel& channel, uint32_t since) {
    if (channel.searchTimeout == 255 || channel.lowPrioritySearchTimeout == 255)
        return std::nullopt;
    return since + (channel.lowPrioritySearchTimeout + channel.searchTimeout) * 2500u;
}

// A channel byte followed by the given bytes: the body of a data message.
Bytes withChannel(uint8_t channel, const Bytes& bytes) {
    Bytes data;
    data.reserve(1 + bytes.size());
    data.push_back(channel);
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

}  // namespace

Bytes antFrame(uint8_t id, const Bytes& data) {
    Bytes out{0xA4, static_cast<uint8_t>(data.size()), id};
    for (uint8_t byte : data)
        out.push_back(byte);
    out.push_back(xorOf(out));
    return out;
}

SimAntChip::SimAntChip(uint8_t channels, uint8_t networks, uint32_t serialNumber)
    : channels_(channels), networkKeys_(networks), serialNumber_(serialNumber), radios_(channels), served_(channels) {}

SimAntChip::~SimAntChip() {
    if (air_)
        air_->leave(this);
}

void SimAntChip::joinAir(const std::shared_ptr<SimAntAir>& air) {
    if (air_ || !air)
        return;
    air_ = air;
    lock_ = air->lock_;
    wake_ = air->wake_;
    air->join(this);
}

void SimAntChip::setOutput(std::function<void(const Bytes&)> output) {
    std::lock_guard<std::mutex> lock(*lock_);
    output_ = std::move(output);
}

void SimAntChip::followClock(uint32_t (*clock)()) {
    std::lock_guard<std::mutex> lock(*lock_);
    clock_ = clock;
}

void SimAntChip::receive(const uint8_t* data, size_t size) {
    std::function<void(const Bytes&)> hook;
    std::vector<Bytes> written;
    {
        std::lock_guard<std::mutex> lock(*lock_);
        if (clock_ != nullptr)
            now_ = clock_();
        for (size_t i = 0; i < size; ++i)
            parse(data[i]);
        hook = hostMessageHook_;
        written.swap(hostMessagesToTell_);
    }
    wake_->bump();
    if (hook)
        for (const Bytes& message : written)
            hook(message);
}

void SimAntChip::onHostMessage(std::function<void(const Bytes& message)> hook) {
    std::lock_guard<std::mutex> lock(*lock_);
    hostMessageHook_ = std::move(hook);
    hostMessagesToTell_.clear();
}

void SimAntChip::parse(uint8_t byte) {
    if (frame_.empty()) {
        if (byte == 0xA4)
            frame_.push_back(byte);
        return;
    }
    frame_.push_back(byte);
    if (frame_.size() == 2) {
        expected_ = byte + 4u;  // sync, length, id, data, checksum
        return;
    }
    if (frame_.size() < expected_)
        return;
    const uint8_t checksum = frame_.back();
    frame_.pop_back();
    if (xorOf(frame_) == checksum) {
        const uint8_t id = frame_[2];
        Bytes data(frame_.begin() + 3, frame_.end());
        Bytes message{id};
        for (uint8_t byte : data)
            message.push_back(byte);
        if (hostMessageHook_)
            hostMessagesToTell_.push_back(message);
        keepLatest(hostMessages_, std::move(message));
        hostWrote_.notify_all();
        handle(id, data);
    }
    frame_.clear();
}

void SimAntChip::emit(uint8_t id, const Bytes& data) {
    if (silent_ || !output_)
        return;
    output_(antFrame(id, data));
}

void SimAntChip::respond(uint8_t channel, uint8_t messageId, uint8_t code) {
    emit(0x40, {channel, messageId, code});
}

bool SimAntChip::isOpen(uint8_t channel) const {
    return channel < channels_.size() && (channels_[channel].state == ChannelState::Searching ||
                                          channels_[channel].state == ChannelState::Tracking);
}

void SimAntChip::handle(uint8_t id, const Bytes& data) {
    if (ignored_.count(id))
        return;
    if (data.empty()) {
        respond(0, id, kInvalidMessage);
        return;
    }
    switch (id) {
        case 0x4A: {  // reset
            for (SimChannel& c : channels_)
                c = SimChannel{};
            for (auto& key : networkKeys_)
                key.fill(0);
            for (Radio& radio : radios_)
                radio = Radio{};
            for (Served& served : served_)
                served = Served{};
            extendedMessages_ = false;
            ++resets_;
            emit(0x6F, {0x20});
            return;
        }
        case 0x4D:
            if (data.size() < 2) {
                respond(data[0], id, kInvalidMessage);
            } else {
                request(data[0], data[1]);
            }
            return;
        case 0x4E:
        case 0x4F:
        case 0x50:
        case 0x5D:
        case 0x5E:
        case 0x5F:
            dataMessage(id, data);
            return;
        default:
            break;
    }
    uint8_t code = kNoError;
    if (!configure(id, data, code))
        code = kInvalidMessage;
    auto failure = failures_.find(id);
    if (failure != failures_.end())
        code = failure->second;
    respond(data[0], id, code);
    if (id == 0x4C && code == kNoError)
        emit(0x40, {data[0], 0x01, kEventChannelClosed});
}

// Applies a configuration command; false for a message the chip does not know.
bool SimAntChip::configure(uint8_t id, const Bytes& data, uint8_t& code) {
    const uint8_t number = data[0];
    auto need = [&](size_t size) {
        if (data.size() < size)
            code = kInvalidMessage;
        return data.size() >= size;
    };
    // Commands on one channel: the channel must exist and be assigned.
    auto channelFor = [&](size_t size) -> SimChannel* {
        if (!need(size))
            return nullptr;
        if (number >= channels_.size()) {
            code = kInvalidMessage;
            return nullptr;
        }
        SimChannel& c = channels_[number];
        if (c.state == ChannelState::Unassigned) {
            code = kWrongState;
            return nullptr;
        }
        return &c;
    };
    // Unassigning and opening: the channel must be assigned and not open.
    auto closedChannel = [&]() -> SimChannel* {
        SimChannel* c = channelFor(1);
        if (c != nullptr && c->state != ChannelState::Assigned) {
            code = kWrongState;
            return nullptr;
        }
        return c;
    };
    if (uint8_t SimChannel::*setting = byteSettingOf(id)) {
        if (SimChannel* c = channelFor(2))
            c->*setting = data[1];
        return true;
    }
    switch (id) {
        case 0x41:  // unassign
            if (SimChannel* c = closedChannel())
                *c = SimChannel{};
            return true;
        case 0x42: {  // assign
            if (!need(3))
                return true;
            if (number >= channels_.size()) {
                code = kInvalidMessage;
                return true;
            }
            if (data[2] >= networkKeys_.size()) {
                code = kInvalidNetwork;
                return true;
            }
            SimChannel& c = channels_[number];
            if (c.state != ChannelState::Unassigned) {
                code = kWrongState;
                return true;
            }
            c.state = ChannelState::Assigned;
            c.type = data[1];
            c.network = data[2];
            c.extendedAssignment = data.size() > 3 ? data[3] : 0;
            return true;
        }
        case 0x43:
            if (SimChannel* c = channelFor(3))
                c->period = static_cast<uint16_t>(data[1] | data[2] << 8);
            return true;
        case 0x46:  // network key
            if (!need(9))
                return true;
            if (number >= networkKeys_.size()) {
                code = kInvalidNetwork;
                return true;
            }
            std::copy(data.begin() + 1, data.begin() + 9, networkKeys_[number].begin());
            return true;
        case 0x4B: {  // open
            SimChannel* c = closedChannel();
            if (c == nullptr)
                return true;
            // A master is on the air at once; a slave searches until it hears its master.
            c->state = (c->type & 0x10) ? ChannelState::Tracking : ChannelState::Searching;
            radios_[number] = Radio{};
            radios_[number].openedAt = now_;
            radios_[number].nextDue = now_ + c->period * 1000u / 32768u;
            return true;
        }
        case 0x4C: {  // close
            if (!need(1))
                return true;
            if (!isOpen(number)) {
                code = kWrongState;
                return true;
            }
            noteServed(number);
            // A transfer still waiting for its slot never goes.
            if (radios_[number].waitingTransfer) {
                radios_[number].waitingTransfer.reset();
                emit(0x40, {number, 0x01, kEventTransferFailed});
            }
            channels_[number].state = ChannelState::Assigned;
            return true;
        }
        case 0x51:
            if (SimChannel* c = channelFor(5)) {
                c->deviceNumber = static_cast<uint16_t>(data[1] | data[2] << 8);
                c->deviceType = data[3];
                c->transmissionType = data[4];
            }
            return true;
        case 0x59:
        case 0x5A:
        case 0x65:
        case 0x70:
        case 0x71:
        case 0xC4:
            channelFor(2);
            return true;
        case 0x66:  // extended data (flag and channel id) behind received payloads
            if (need(2))
                extendedMessages_ = data[1] != 0;
            return true;
        case 0x47:  // transmit power, all channels
        case 0x48:
        case 0x49:
        case 0x53:
            return true;
        case 0x5B: {  // receive scan mode on channel 0
            SimChannel& c = channels_[0];
            if (c.state != ChannelState::Assigned) {
                code = kWrongState;
                return true;
            }
            c.state = ChannelState::Searching;
            Radio& radio = radios_[0];
            radio = Radio{};
            radio.scan = true;
            radio.openedAt = now_;
            for (const SimSensor& sensor : sensors_) {
                radio.sensorDue.push_back(now_ + sensor.period * 1000u / 32768u);
                radio.sensorPage.push_back(0);
            }
            return true;
        }
        case 0x56:
        case 0x57:
        case 0x68:
        case 0x6D:
        case 0x6E:
        case 0x8F:
        case 0x91:
        case 0xC5:
        case 0xC7:
            return true;
        default:
            return false;
    }
}

void SimAntChip::request(uint8_t channel, uint8_t requested) {
    const uint8_t number = channel & 0x1F;
    switch (requested) {
        case 0x54:  // capabilities
            emit(0x54, {static_cast<uint8_t>(channels_.size()),
                        static_cast<uint8_t>(networkKeys_.size()), 0x00, 0xBA, 0x36, 0x00});
            return;
        case 0x3E:
            emit(0x3E, {'S', 'I', 'M', '1', '.', '0', '0', 0});
            return;
        case 0x61:
            emit(0x61,
                 {static_cast<uint8_t>(serialNumber_), static_cast<uint8_t>(serialNumber_ >> 8),
                  static_cast<uint8_t>(serialNumber_ >> 16),
                  static_cast<uint8_t>(serialNumber_ >> 24)});
            return;
        case 0x51:
        case 0x52: {
            if (number >= channels_.size()) {
                respond(channel, 0x4D, kInvalidMessage);
                return;
            }
            const SimChannel& c = channels_[number];
            if (requested == 0x51) {
                emit(0x51,
                     {number, static_cast<uint8_t>(c.deviceNumber),
                      static_cast<uint8_t>(c.deviceNumber >> 8), c.deviceType, c.transmissionType});
            } else {
                const uint8_t status = static_cast<uint8_t>(
                    static_cast<uint8_t>(c.state) | (c.network & 0x03) << 2 | (c.type & 0xF0));
                emit(0x52, {number, status});
            }
            return;
        }
        default:
            respond(channel, 0x4D, kInvalidMessage);
            return;
    }
}

void SimAntChip::dataMessage(uint8_t id, const Bytes& data) {
    const uint8_t number = data[0] & 0x1F;
    if (!isOpen(number)) {
        // Data meant for a device, on a channel closed since: the host still sent it.
        const bool firstOfBurst = (id == 0x50 || id == 0x5F) && (data[0] & 0x60) == 0;
        const bool heardBroadcast =
            id == 0x4E && number < channels_.size() && served_[number].hearsBroadcasts;
        if (number < channels_.size() && (id == 0x4F || id == 0x5E || firstOfBurst || heardBroadcast))
            logHostData(id, data, false);
        respond(data[0], id, kNotOpened);
        return;
    }
    switch (id) {
        case 0x4E:
        case 0x5D: {
            channels_[number].transmitPage.assign(data.begin() + 1, data.end());
            keepLatest(channels_[number].transmitted, channels_[number].transmitPage);
            const int sensor = radios_[number].sensor;
            if (id == 0x4E && sensor >= 0 && !(channels_[number].type & 0x10) &&
                sensors_[sensor].hearsBroadcasts) {
                logHostData(id, data);
                answerHostData(number, Bytes(data.begin() + 1, data.end()));
            }
            return;
        }
        case 0x4F:
        case 0x5E:
            logHostData(id, data);
            if (air_ && radios_[number].sensor < 0 && id == 0x4F) {
                transferOverAir(id, data, true, true);
                return;
            }
            if (radios_[number].sensor >= 0 && sensors_[radios_[number].sensor].transfersInItsSlot) {
                if (!waitForSlot(number, Bytes(data.begin() + 1, data.end())))
                    respond(number, id, kTransferInProgress);
                return;
            }
            if (transferEnded(number))
                answerHostData(number, Bytes(data.begin() + 1, data.end()));
            return;
        default: {  // burst packets: the first carries sequence 0, the last bit 7
            // A burst is followed per channel: other messages may come between its packets.
            Radio& radio = radios_[number];
            const bool first = (data[0] & 0x60) == 0;
            const bool last = (data[0] & 0x80) != 0;
            if (!first && !radio.burstOpen) {
                respond(number, id, kSequenceError);
                return;
            }
            radio.burstOpen = !last;
            if (first)
                logHostData(id, data);
            if (air_ && radio.sensor < 0 && id == 0x50) {
                transferOverAir(id, data, first, last);
                return;
            }
            if (first)
                radio.burst.clear();
            radio.burst.insert(radio.burst.end(), data.begin() + 1, data.end());
            if (last) {
                if (radio.sensor >= 0 && sensors_[radio.sensor].transfersInItsSlot) {
                    if (!waitForSlot(number, radio.burst))
                        respond(number, id, kTransferInProgress);
                } else if (transferEnded(number)) {
                    answerHostData(number, radio.burst);
                }
                radio.burst.clear();
            }
            return;
        }
    }
}

void SimAntChip::addSensor(const SimSensor& sensor) {
    {
        std::lock_guard<std::mutex> lock(*lock_);
        sensors_.push_back(sensor);
    }
    wake_->bump();
}

void SimAntChip::setInReach(uint16_t deviceNumber, bool inReach) {
    {
        std::lock_guard<std::mutex> lock(*lock_);
        for (SimSensor& sensor : sensors_)
            if (sensor.deviceNumber == deviceNumber)
                sensor.inReach = inReach;
    }
    wake_->bump();  // a searching channel may find it now
}

// A channel's id against a transmitter's: 0 is a wildcard, and the pairing bit of the device
// type does not take part.
bool SimAntChip::idMatches(const SimChannel& channel, uint16_t deviceNumber, uint8_t deviceType,
                           uint8_t transmissionType) {
    if (channel.deviceNumber != 0 && channel.deviceNumber != deviceNumber)
        return false;
    const uint8_t type = channel.deviceType & 0x7F;
    if (type != 0 && type != (deviceType & 0x7F))
        return false;
    return channel.transmissionType == 0 || channel.transmissionType == transmissionType;
}

bool SimAntChip::matches(const SimChannel& channel, const SimSensor& sensor) const {
    if (networkKeys_[channel.network] != sensor.networkKey)
        return false;
    if (channel.rfFrequency != sensor.frequency() || channel.period != sensor.period)
        return false;
    return idMatches(channel, sensor.deviceNumber, sensor.deviceType, sensor.transmissionType);
}

bool SimAntChip::trackedOnAir(uint8_t number) const {
    const SimSensor& sensor = sensors_[radios_[number].sensor];
    return sensor.inReach && sensor.frequency() == channels_[number].rfFrequency;
}

// The sensor a slave channel pairs with: the first in reach that matches; -1 for none.
int SimAntChip::sensorFor(const SimChannel& channel) const {
    for (size_t i = 0; i < sensors_.size(); ++i) {
        if (sensors_[i].inReach && matches(channel, sensors_[i]))
            return static_cast<int>(i);
    }
    return -1;
}

// The scan hears every sensor on its network and frequency, whatever its period; the channel
// id still filters.
bool SimAntChip::scanHears(const SimChannel& channel, const SimSensor& sensor) const {
    SimChannel probe = channel;
    probe.period = sensor.period;
    return sensor.inReach && matches(probe, sensor) && sensor.hasPages();
}

std::optional<uint32_t> SimAntChip::nextDue() const {
    std::lock_guard<std::mutex> lock(*lock_);
    std::optional<uint32_t> earliest;
    auto consider = [&](uint32_t at) {
        // Compared as wrapping differences from the last tick.
        if (!earliest || static_cast<int32_t>(at - now_) < static_cast<int32_t>(*earliest - now_))
            earliest = at;
    };
    for (uint8_t number = 0; number < channels_.size(); ++number) {
        if (!isOpen(number))
            continue;
        const SimChannel& channel = channels_[number];
        const Radio& radio = radios_[number];
        if (channel.type & 0x10) {
            consider(radio.nextDue);
        } else if (radio.scan) {
            for (size_t i = 0; i < sensors_.size() && i < radio.sensorDue.size(); ++i) {
                if (scanHears(channel, sensors_[i]))
                    consider(radio.sensorDue[i]);
            }
        } else if (radio.sensor >= 0 || sensorFor(channel) >= 0) {
            consider(radio.nextDue);
        } else {
            SimAntChip* peer = nullptr;
            uint8_t peerChannel = 0;
            if (radio.outboxReady && !peerOf(number, peer, peerChannel))
                consider(now_);
            if (auto end = searchEndsAt(channel, radio.heard ? radio.lastHeard : radio.openedAt))
                consider(*end);
        }
    }
    return earliest;
}

void SimAntChip::tick(uint32_t nowMs) {
    std::lock_guard<std::mutex> lock(*lock_);
    now_ = nowMs;
    auto due = [&](uint32_t at) { return static_cast<int32_t>(nowMs - at) >= 0; };
    for (uint8_t number = 0; number < channels_.size(); ++number) {
        if (!isOpen(number))
            continue;
        SimChannel& channel = channels_[number];
        Radio& radio = radios_[number];
        const uint32_t periodMs = std::max<uint32_t>(1, channel.period * 1000u / 32768u);
        if (channel.type & 0x10) {  // master: its page and one transmit event per period
            while (due(radio.nextDue)) {
                const uint32_t slot = radio.nextDue;
                radio.nextDue += periodMs;
                // The host's transfer takes the slot in place of the page; while a burst is
                // still being written, it holds the slot.
                if (!radio.outbox.empty()) {
                    if (radio.outboxReady)
                        sendOutbox(number);
                    continue;
                }
                if (air_ && inReach_) {
                    for (SimAntChip* other : air_->chips_) {
                        if (other != this)
                            other->masterSlot(*this, number, slot);
                    }
                }
                emit(0x40, {number, 0x01, kEventTransmit});
            }
            continue;
        }
        if (radio.scan) {
            scanTick(number);
            continue;
        }
        if (radio.sensor < 0) {
            radio.sensor = sensorFor(channel);
            if (radio.sensor >= 0) {
                radio.lostSensor = false;
                noteServed(number);
            }
            // Found again after a while: its next message comes now, not the ones the channel
            // missed while it searched.
            if (radio.sensor >= 0 && due(radio.nextDue))
                radio.nextDue = nowMs;
        }
        if (radio.sensor < 0) {
            // A transfer waiting for a master that is no longer in reach fails.
            SimAntChip* peer = nullptr;
            uint8_t peerChannel = 0;
            if (radio.outboxReady && !peerOf(number, peer, peerChannel)) {
                radio.outbox.clear();
                radio.outboxReady = false;
                emit(0x40, {number, 0x01, kEventTransferFailed});
            }
            const auto end = searchEndsAt(channel, radio.heard ? radio.lastHeard : radio.openedAt);
            if (end && due(*end)) {
                emit(0x40, {number, 0x01, 0x01});
                emit(0x40, {number, 0x01, kEventChannelClosed});
                noteServed(number);
                channel.state = ChannelState::Assigned;
            }
            continue;
        }
        while (isOpen(number) && due(radio.nextDue)) {
            const uint32_t slot = radio.nextDue;
            radio.nextDue += periodMs;
            if (trackedOnAir(number)) {
                radio.missed = 0;
                endWaitingTransfer(number, broadcastFromSensor(number, slot));
                continue;
            }
            emit(0x40, {number, 0x01, kEventRxFail});
            endWaitingTransfer(number, false);
            if (++radio.missed >= kMissesBeforeSearch) {
                emit(0x40, {number, 0x01, kEventRxFailGoToSearch});
                // Answers the sensor sent while the channel missed it are long gone by the time
                // the channel finds it again.
                radio.pendingPages.clear();
                radio.sensor = -1;
                radio.lostSensor = true;
                radio.missed = 0;
                radio.openedAt = nowMs;
                channel.state = ChannelState::Searching;
                break;
            }
        }
    }
}

bool SimAntChip::broadcastFromSensor(uint8_t number, uint32_t slotMs) {
    SimChannel& channel = channels_[number];
    Radio& radio = radios_[number];
    const SimSensor& sensor = sensors_[radio.sensor];
    Bytes page;
    if (!radio.pendingPages.empty()) {
        page = radio.pendingPages.front();
        radio.pendingPages.pop_front();
        if (sensor.answerSent)
            sensor.answerSent();
    } else if (sensor.hasPages()) {
        page = sensor.heard(radio.pageIndex++, slotMs);
        // A broadcast the sensor lost on the air: the channel hears nothing in its slot.
        if (page.empty()) {
            if (channel.state == ChannelState::Tracking)
                emit(0x40, {number, 0x01, kEventRxFail});
            return false;
        }
    } else {
        return false;
    }
    // Once paired, the channel takes the sensor's id.
    channel.state = ChannelState::Tracking;
    channel.deviceNumber = sensor.deviceNumber;
    channel.deviceType = sensor.deviceType;
    channel.transmissionType = sensor.transmissionType;
    emitSensorPage(number, sensor, page, extendedMessages_);
    return true;
}

bool SimAntChip::waitForSlot(uint8_t number, const Bytes& payload) {
    Radio& radio = radios_[number];
    if (radio.waitingTransfer)
        return false;
    radio.waitingTransfer = payload;
    return true;
}

void SimAntChip::endWaitingTransfer(uint8_t number, bool heard) {
    Radio& radio = radios_[number];
    if (!radio.waitingTransfer)
        return;
    const Bytes payload = std::move(*radio.waitingTransfer);
    radio.waitingTransfer.reset();
    // A slave sends only right after its master's page: not heard in the slot, it is not sent.
    if (!heard) {
        if (transferOutcome_ != TransferOutcome::Silent)
            emit(0x40, {number, 0x01, kEventTransferFailed});
        return;
    }
    switch (transferOutcome_) {
        case TransferOutcome::Completed:
            answerHostData(number, payload);
            emit(0x40, {number, 0x01, kEventTransferCompleted});
            break;
        case TransferOutcome::Untold:
            answerHostData(number, payload);
            break;
        case TransferOutcome::Failed:
            emit(0x40, {number, 0x01, kEventTransferFailed});
            break;
        case TransferOutcome::Silent:
            break;
    }
}

void SimAntChip::emitSensorPage(uint8_t number, const SimSensor& sensor, Bytes page,
                                bool extended) {
    page.resize(8, 0);
    Bytes data{number};
    for (uint8_t byte : page)
        data.push_back(byte);
    if (extended) {
        data.push_back(0x80);
        data.push_back(static_cast<uint8_t>(sensor.deviceNumber));
        data.push_back(static_cast<uint8_t>(sensor.deviceNumber >> 8));
        data.push_back(sensor.deviceType);
        data.push_back(sensor.transmissionType);
    }
    emit(0x4E, data);
}

void SimAntChip::scanTick(uint8_t number) {
    const SimChannel& channel = channels_[number];
    Radio& radio = radios_[number];
    for (size_t i = 0; i < sensors_.size() && i < radio.sensorDue.size(); ++i) {
        const SimSensor& sensor = sensors_[i];
        if (!scanHears(channel, sensor))
            continue;
        const uint32_t periodMs = std::max<uint32_t>(1, sensor.period * 1000u / 32768u);
        while (static_cast<int32_t>(now_ - radio.sensorDue[i]) >= 0) {
            const Bytes page = sensor.heard(radio.sensorPage[i]++, radio.sensorDue[i]);
            // A scan without the channel id would be of no use: it always comes along.
            if (!page.empty())
                emitSensorPage(number, sensor, page, true);
            radio.sensorDue[i] += periodMs;
        }
    }
}

void SimAntChip::answerHostData(uint8_t number, const Bytes& payload) {
    const Radio& radio = radios_[number];
    if (radio.sensor < 0)
        return;
    if (const auto& answerTo = sensors_[radio.sensor].answerTo) {
        for (Bytes& page : answerTo(payload))
            radios_[number].pendingPages.push_back(std::move(page));
        return;
    }
    for (const SimAnswer& answer : sensors_[radio.sensor].answers) {
        if (answer.prefix.size() <= payload.size() &&
            std::equal(answer.prefix.begin(), answer.prefix.end(), payload.begin())) {
            for (const Bytes& page : answer.pages)
                radios_[number].pendingPages.push_back(page);
            return;
        }
    }
}

// A slave channel hears a master of another chip: the same frequency and network key, and a
// channel id that matches.
bool SimAntChip::hears(uint8_t slave, const SimAntChip& master, uint8_t masterChannel) const {
    if (!isOpen(slave) || !master.isOpen(masterChannel))
        return false;
    const SimChannel& s = channels_[slave];
    const SimChannel& m = master.channels_[masterChannel];
    if ((s.type & 0x10) || !(m.type & 0x10) || radios_[slave].scan)
        return false;
    if (s.rfFrequency != m.rfFrequency || networkKeys_[s.network] != master.networkKeys_[m.network])
        return false;
    return idMatches(s, m.deviceNumber, m.deviceType, m.transmissionType);
}

// A master of another chip has its slot: the slave channels that hear it get its page, and a
// transfer their host has waiting goes to it right behind.
void SimAntChip::masterSlot(const SimAntChip& master, uint8_t masterChannel, uint32_t atMs) {
    if (!inReach_)
        return;
    const SimChannel& m = master.channels_[masterChannel];
    for (uint8_t number = 0; number < channels_.size(); ++number) {
        if (radios_[number].sensor >= 0 || !hears(number, master, masterChannel))
            continue;
        // Once it hears its master, the channel tracks it and carries its id.
        SimChannel& channel = channels_[number];
        channel.state = ChannelState::Tracking;
        channel.deviceNumber = m.deviceNumber;
        channel.deviceType = m.deviceType;
        channel.transmissionType = m.transmissionType;
        radios_[number].heard = true;
        radios_[number].lastHeard = atMs;
        if (!m.transmitPage.empty()) {
            Bytes data = withChannel(number, m.transmitPage);
            data.resize(9, 0);
            if (extendedMessages_) {
                data.insert(data.end(), {0x80, static_cast<uint8_t>(m.deviceNumber),
                                         static_cast<uint8_t>(m.deviceNumber >> 8), m.deviceType,
                                         m.transmissionType});
            }
            emit(0x4E, data);
        }
        if (radios_[number].outboxReady)
            sendOutbox(number);
    }
}

// The channel of another chip at the far end of this one: the master a slave hears, or a slave
// that tracks this master.
bool SimAntChip::peerOf(uint8_t number, SimAntChip*& peer, uint8_t& peerChannel) const {
    const bool master = (channels_[number].type & 0x10) != 0;
    for (SimAntChip* other : air_->chips_) {
        if (other == this || !inReach_ || !other->inReach_)
            continue;
        for (uint8_t n = 0; n < other->channels_.size(); ++n) {
            const bool linked = master ? other->channels_[n].state == ChannelState::Tracking &&
                                             other->hears(n, *this, number)
                                       : hears(number, *other, n);
            if (linked) {
                peer = other;
                peerChannel = n;
                return true;
            }
        }
    }
    return false;
}

// An acknowledged message or a burst packet from the host. It waits for the master's next
// slot, when the whole transfer goes to the far end at once.
void SimAntChip::transferOverAir(uint8_t id, const Bytes& data, bool first, bool last) {
    const uint8_t number = data[0] & 0x1F;
    Radio& radio = radios_[number];
    if (first) {
        radio.burstLost = false;
        if (radio.outboxReady) {  // the transfer before still waits for its slot
            radio.burstLost = !last;
            respond(number, id, kTransferInProgress);
            return;
        }
        radio.outbox.clear();  // what is left of a burst the host gave up
    }
    if (radio.burstLost || transferOutcome_ == TransferOutcome::Silent)
        return;
    SimAntChip* peer = nullptr;
    uint8_t peerChannel = 0;
    if (transferOutcome_ == TransferOutcome::Failed || !peerOf(number, peer, peerChannel)) {
        // Nobody confirms it: a burst ends with its first lost packet.
        radio.burstLost = !last;
        radio.outbox.clear();
        emit(0x40, {number, 0x01, kEventTransferFailed});
        return;
    }
    Bytes message{id};
    message.insert(message.end(), data.begin(), data.end());
    radio.outbox.push_back(message);
    radio.outboxReady = last;
}

// The host's waiting transfer crosses the air in this slot.
void SimAntChip::sendOutbox(uint8_t number) {
    Radio& radio = radios_[number];
    const std::vector<Bytes> packets = std::move(radio.outbox);
    radio.outbox.clear();
    radio.outboxReady = false;
    SimAntChip* peer = nullptr;
    uint8_t peerChannel = 0;
    if (!peerOf(number, peer, peerChannel)) {
        emit(0x40, {number, 0x01, kEventTransferFailed});
        return;
    }
    for (size_t i = 0; i < packets.size(); ++i) {
        const uint8_t id = packets[i][0];
        const uint8_t channelByte =
            static_cast<uint8_t>((id == 0x50 ? (packets[i][1] & 0xE0) : 0) | peerChannel);
        Bytes payload(packets[i].begin() + 2, packets[i].end());
        if (air_->inFlight_ && !air_->inFlight_(id, channelByte, payload)) {
            emit(0x40, {number, 0x01, kEventTransferFailed});
            if (i > 0)
                peer->emit(0x40, {peerChannel, 0x01, kEventTransferRxFailed});
            return;
        }
        peer->emit(id, withChannel(channelByte, payload));
    }
    if (transferOutcome_ != TransferOutcome::Untold)
        emit(0x40, {number, 0x01, kEventTransferCompleted});
}

bool SimAntChip::transferEnded(uint8_t channel) {
    // The sensor the channel tracks hears the transfer and confirms it only in reach; gone quiet
    // (or lost, the channel searching for it again) it fails, unheard.
    const int sensor = radios_[channel].sensor;
    if (sensor >= 0 ? !trackedOnAir(channel) : radios_[channel].lostSensor) {
        if (transferOutcome_ != TransferOutcome::Silent)
            emit(0x40, {channel, 0x01, kEventTransferFailed});
        return false;
    }
    switch (transferOutcome_) {
        case TransferOutcome::Completed:
            emit(0x40, {channel, 0x01, kEventTransferCompleted});
            break;
        case TransferOutcome::Failed:
            emit(0x40, {channel, 0x01, kEventTransferFailed});
            break;
        case TransferOutcome::Silent:
        case TransferOutcome::Untold:
            break;
    }
    return transferOutcome_ == TransferOutcome::Completed ||
           transferOutcome_ == TransferOutcome::Untold;
}

void SimAntChip::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(*lock_);
    silent_ = silent;
}

void SimAntChip::failCommand(uint8_t messageId, uint8_t responseCode) {
    std::lock_guard<std::mutex> lock(*lock_);
    failures_[messageId] = responseCode;
}

void SimAntChip::ignoreCommand(uint8_t messageId) {
    std::lock_guard<std::mutex> lock(*lock_);
    ignored_[messageId] = true;
}

void SimAntChip::clearScript() {
    std::lock_guard<std::mutex> lock(*lock_);
    failures_.clear();
    ignored_.clear();
    silent_ = false;
    transferOutcome_ = TransferOutcome::Completed;
}

void SimAntChip::setTransferOutcome(TransferOutcome outcome) {
    std::lock_guard<std::mutex> lock(*lock_);
    transferOutcome_ = outcome;
}

void SimAntChip::receiveBroadcast(uint8_t channel, const Bytes& payload) {
    receiveData(0x4E, channel, payload);
}

void SimAntChip::receiveAcknowledged(uint8_t channel, const Bytes& payload) {
    receiveData(0x4F, channel, payload);
}

void SimAntChip::receiveData(uint8_t id, uint8_t channel, const Bytes& payload) {
    std::lock_guard<std::mutex> lock(*lock_);
    if (!isOpen(channel))
        return;
    channels_[channel].state = ChannelState::Tracking;
    emit(id, withChannel(channel, payload));
}

void SimAntChip::sendEvent(uint8_t channel, uint8_t eventCode) {
    std::lock_guard<std::mutex> lock(*lock_);
    emit(0x40, {channel, 0x01, eventCode});
}

void SimAntChip::sendRaw(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(*lock_);
    if (!silent_ && output_)
        output_(bytes);
}

SimChannel SimAntChip::channel(uint8_t number) const {
    std::lock_guard<std::mutex> lock(*lock_);
    return number < channels_.size() ? channels_[number] : SimChannel{};
}

std::array<uint8_t, 8> SimAntChip::networkKey(uint8_t network) const {
    std::lock_guard<std::mutex> lock(*lock_);
    return network < networkKeys_.size() ? networkKeys_[network] : std::array<uint8_t, 8>{};
}

SimAntChip::Served SimAntChip::servedNow(uint8_t number) const {
    Served now{channels_[number].deviceNumber, false, false};
    SimAntChip* peer = nullptr;
    uint8_t peerChannel = 0;
    if (radios_[number].sensor >= 0) {
        const SimSensor& sensor = sensors_[radios_[number].sensor];
        now.deviceNumber = sensor.deviceNumber;
        now.hearsBroadcasts = sensor.hearsBroadcasts && !(channels_[number].type & 0x10);
    } else if (air_ && peerOf(number, peer, peerChannel))
        now = Served{peer->channels_[peerChannel].deviceNumber, true};
    return now;
}

void SimAntChip::noteServed(uint8_t number) {
    const Served now = servedNow(number);
    if (now.deviceNumber != 0 || now.otherChip)
        served_[number] = now;
}

void SimAntChip::logHostData(uint8_t id, const Bytes& data, bool channelOpen) {
    const uint8_t number = data[0] & 0x1F;
    HostData d;
    d.sequence = hostDataSequence_++;
    d.messageId = id;
    d.channelOpen = channelOpen;
    d.payload.assign(data.begin() + 1, data.end());
    if (channelOpen)
        noteServed(number);
    const Served served = channelOpen ? servedNow(number) : served_[number];
    d.deviceNumber = served.deviceNumber;
    d.toOtherChip = served.otherChip;
    hostData_.push_back(std::move(d));
    if (hostData_.size() > 2 * kLogLimit)
        hostData_.erase(hostData_.begin(), hostData_.end() - kLogLimit);
}

std::vector<SimAntChip::HostData> SimAntChip::hostData() const {
    std::lock_guard<std::mutex> lock(*lock_);
    return hostData_;
}

uint64_t SimAntChip::hostDataSequence() const {
    std::lock_guard<std::mutex> lock(*lock_);
    return hostDataSequence_;
}

std::vector<Bytes> SimAntChip::hostMessages() const {
    std::lock_guard<std::mutex> lock(*lock_);
    return hostMessages_;
}

std::vector<Bytes> SimAntChip::hostMessages(uint8_t messageId) const {
    std::lock_guard<std::mutex> lock(*lock_);
    std::vector<Bytes> selected;
    for (const Bytes& m : hostMessages_) {
        if (m[0] == messageId)
            selected.push_back(m);
    }
    return selected;
}

bool SimAntChip::waitForHostMessages(const std::function<bool(const std::vector<Bytes>&)>& done,
                                     std::chrono::milliseconds realLimit) const {
    const std::shared_ptr<std::mutex> mutex = lock_;
    std::unique_lock<std::mutex> lock(*mutex);
    return hostWrote_.wait_for(lock, realLimit, [&] { return done(hostMessages_); });
}

int SimAntChip::resetCount() const {
    std::lock_guard<std::mutex> lock(*lock_);
    return resets_;
}

}  // namespace simant
