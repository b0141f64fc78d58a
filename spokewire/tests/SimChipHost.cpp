#include "SimChipHost.h"

#include <algorithm>
#include <cstring>

namespace spokewire::testing {

namespace {

SimChipHost* currentHost = nullptr;
SimChipHost& host() {
    return *currentHost;
}

// The library's channel codes for received data: plain, or flagged when the chip appended the
// extended data (flag and channel id) to the payload.
constexpr uint8_t kBroadcast = 0x9A;
constexpr uint8_t kFlaggedBroadcast = 0xA3;

simant::Bytes bytes(std::initializer_list<int> values) {
    simant::Bytes out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

bool fInit(uint8_t d, uint32_t, uint8_t, uint8_t) {
    return host().Init(d);
}
void fClose() {
    host().Close();
}
bool fResetSystem() {
    return host().ResetSystem();
}
void fNap(uint32_t) {
    host().deliver();
}
const char* fLibVersion() {
    return "SIMCHIP1.0";
}
bool fPID(uint16_t* out) {
    *out = 0x1008;
    return true;
}
bool fVID(uint16_t* out) {
    *out = 0x0FCF;
    return true;
}
void fAssignResponse(api::RESPONSE_FUNC f, uint8_t* b) {
    host().AssignResponseFunction(f, b);
}
void fAssignEvents(uint8_t c, api::CHANNEL_EVENT_FUNC f, uint8_t* b) {
    host().AssignChannelEventFunction(c, f, b);
}
bool fUnAssign(uint8_t c) {
    return host().Command(0x41, bytes({c}), false);
}
bool fAssign_RTO(uint8_t c, uint8_t t, uint8_t n, uint32_t) {
    return host().Command(0x42, bytes({c, t, n}), true);
}
bool fSetChannelId_RTO(uint8_t c, uint16_t d, uint8_t t, uint8_t x, uint32_t) {
    return host().Command(0x51, bytes({c, d & 0xFF, d >> 8, t, x}), true);
}
bool fSetChannelPeriod(uint8_t c, uint16_t p) {
    return host().Command(0x43, bytes({c, p & 0xFF, p >> 8}), false);
}
bool fSetChannelRFFreq_RTO(uint8_t c, uint8_t f, uint32_t) {
    return host().Command(0x45, bytes({c, f}), true);
}
bool fSetNetworkKey(uint8_t n, uint8_t* key) {
    simant::Bytes data{n};
    data.insert(data.end(), key, key + 8);
    return host().Command(0x46, data, false);
}
bool fSetTransmitPower(uint8_t p) {
    return host().Command(0x47, bytes({0, p}), false);
}
bool fOpenChannel_RTO(uint8_t c, uint32_t) {
    return host().Command(0x4B, bytes({c}), true);
}
bool fCloseChannel(uint8_t c) {
    return host().Command(0x4C, bytes({c}), false);
}
bool fRequestMessage(uint8_t c, uint8_t m) {
    return host().Command(0x4D, bytes({c, m}), false);
}
bool fRxExtMesgsEnable(uint8_t e) {
    return host().Command(0x66, bytes({0, e}), false);
}
bool fLowPriority_RTO(uint8_t c, uint8_t t, uint32_t) {
    return host().Command(0x63, bytes({c, t}), true);
}
bool fSearchTimeout_RTO(uint8_t c, uint8_t t, uint32_t) {
    return host().Command(0x44, bytes({c, t}), true);
}
bool fProximity_RTO(uint8_t c, uint8_t b, uint32_t) {
    return host().Command(0x71, bytes({c, b}), true);
}
bool fOpenRxScanMode_RTO(uint32_t) {
    return host().Command(0x5B, bytes({0}), true);
}
bool fBroadcast(uint8_t c, uint8_t* d) {
    return host().Send(0x4E, c, d, 8);
}
bool fAcknowledged(uint8_t c, uint8_t* d) {
    return host().Send(0x4F, c, d, 8);
}
bool fAcknowledged_RTO(uint8_t c, uint8_t* d, uint32_t) {
    return host().Send(0x4F, c, d, 8);
}
bool fBurstRetry(uint8_t c, uint8_t* d, uint16_t packets, uint8_t) {
    return host().Send(0x50, c, d, static_cast<size_t>(packets) * 8);
}

}  // namespace

SimChipHost::SimChipHost(std::shared_ptr<simant::SimAntChip> chip) : chip_(std::move(chip)) {
    currentHost = this;
    chip_->setOutput([this](const simant::Bytes& frame) {
        // Called under the chip's lock: only queue here.
        received_.insert(received_.end(), frame.begin(), frame.end());
        while (received_.size() >= 4 && received_.size() >= received_[1] + 4u) {
            const size_t length = received_[1];
            messages_.push_back({received_[2], simant::Bytes(received_.begin() + 3,
                                                             received_.begin() + 3 + length)});
            received_.erase(received_.begin(), received_.begin() + 4 + length);
        }
    });
}

SimChipHost::~SimChipHost() {
    chip_->setOutput(nullptr);
    if (currentHost == this)
        currentHost = nullptr;
}

void SimChipHost::bind(AntLibrary& library) {
    library.clear();
    library.ANT_Init = fInit;
    library.ANT_Close = fClose;
    library.ANT_ResetSystem = fResetSystem;
    library.ANT_Nap = fNap;
    library.ANT_LibVersion = fLibVersion;
    library.ANT_GetDeviceUSBPID = fPID;
    library.ANT_GetDeviceUSBVID = fVID;
    library.ANT_AssignResponseFunction = fAssignResponse;
    library.ANT_AssignChannelEventFunction = fAssignEvents;
    library.ANT_UnAssignChannel = fUnAssign;
    library.ANT_AssignChannel_RTO = fAssign_RTO;
    library.ANT_SetChannelId_RTO = fSetChannelId_RTO;
    library.ANT_SetChannelPeriod = fSetChannelPeriod;
    library.ANT_SetChannelRFFreq_RTO = fSetChannelRFFreq_RTO;
    library.ANT_SetNetworkKey = fSetNetworkKey;
    library.ANT_SetTransmitPower = fSetTransmitPower;
    library.ANT_OpenChannel_RTO = fOpenChannel_RTO;
    library.ANT_CloseChannel = fCloseChannel;
    library.ANT_RequestMessage = fRequestMessage;
    library.ANT_RxExtMesgsEnable = fRxExtMesgsEnable;
    library.ANT_SetLowPriorityChannelSearchTimeout_RTO = fLowPriority_RTO;
    library.ANT_SetChannelSearchTimeout_RTO = fSearchTimeout_RTO;
    library.ANT_SetProximitySearch_RTO = fProximity_RTO;
    library.ANT_OpenRxScanMode_RTO = fOpenRxScanMode_RTO;
    library.ANT_SendBroadcastData = fBroadcast;
    library.ANT_SendAcknowledgedData = fAcknowledged;
    library.ANT_SendAcknowledgedData_RTO = fAcknowledged_RTO;
    library.ANT_SendBurstTransferRetry = fBurstRetry;
    library.markLoaded();
}

void SimChipHost::write(uint8_t id, const simant::Bytes& data) {
    simant::Bytes frame = simant::antFrame(id, data);
    frame.push_back(0);  // the library's two trailing zeros
    frame.push_back(0);
    chip_->receive(frame.data(), frame.size());
}

bool SimChipHost::Init(uint8_t device) {
    if (device != 0)
        return false;
    open_ = true;
    return true;
}

void SimChipHost::Close() {
    open_ = false;
    messages_.clear();
    responseFunction_ = nullptr;
    std::fill(std::begin(eventFunctions_), std::end(eventFunctions_), nullptr);
}

bool SimChipHost::ResetSystem() {
    if (!open_)
        return false;
    write(0x4A, {0});
    return true;
}

void SimChipHost::AssignResponseFunction(api::RESPONSE_FUNC f, uint8_t* buffer) {
    responseFunction_ = f;
    responseBuffer_ = buffer;
}

void SimChipHost::AssignChannelEventFunction(uint8_t channel, api::CHANNEL_EVENT_FUNC f,
                                             uint8_t* buffer) {
    if (channel >= kChannels)
        return;
    eventFunctions_[channel] = f;
    eventBuffers_[channel] = buffer;
}

bool SimChipHost::Command(uint8_t id, const simant::Bytes& data, bool wait) {
    if (!open_)
        return false;
    const size_t before = messages_.size();
    write(id, data);
    if (!wait)
        return true;
    // The chip answers at once: find its response to this command among what it just sent.
    for (size_t i = before; i < messages_.size(); ++i) {
        const Message& m = messages_[i];
        if (m.id == 0x40 && m.data.size() >= 3 && m.data[1] == id)
            return m.data[2] == 0;
    }
    return false;
}

bool SimChipHost::Send(uint8_t id, uint8_t channel, const uint8_t* data, size_t bytes) {
    if (!open_)
        return false;
    if (id != 0x50) {
        simant::Bytes message{channel};
        message.insert(message.end(), data, data + 8);
        write(id, message);
        return true;
    }
    const size_t packets = bytes / 8;
    for (size_t i = 0; i < packets; ++i) {
        uint8_t sequence = i == 0 ? 0 : static_cast<uint8_t>(((i - 1) % 3 + 1) << 5);
        if (i + 1 == packets)
            sequence |= 0x80;
        simant::Bytes message{static_cast<uint8_t>(channel | sequence)};
        message.insert(message.end(), data + 8 * i, data + 8 * i + 8);
        write(id, message);
    }
    return true;
}

void SimChipHost::tick(uint32_t nowMs) {
    chip_->tick(nowMs);
    deliver();
}

void SimChipHost::deliver() {
    // A handler may call the library, which queues more: those are handed over in this loop too.
    if (delivering_)
        return;
    delivering_ = true;
    while (!messages_.empty()) {
        Message m = std::move(messages_.front());
        messages_.pop_front();
        dispatch(m);
    }
    delivering_ = false;
}

// As the library's message thread: events and data to the channel's function with the message
// in its buffer, everything else to the response function.
void SimChipHost::dispatch(const Message& m) {
    if (m.data.empty())
        return;
    const uint8_t channel = m.data[0] & 0x1F;
    auto toChannel = [&](uint8_t code) {
        if (channel >= kChannels || !eventFunctions_[channel] || !eventBuffers_[channel])
            return;
        std::memset(eventBuffers_[channel], 0, 41);
        std::memcpy(eventBuffers_[channel], m.data.data(), std::min<size_t>(m.data.size(), 41));
        eventFunctions_[channel](channel, code);
    };
    switch (m.id) {
        case 0x40:
            if (m.data.size() >= 3 && m.data[1] == 0x01) {
                toChannel(m.data[2]);
                return;
            }
            break;
        case 0x4E:
            toChannel(m.data.size() < 10 ? kBroadcast : kFlaggedBroadcast);
            return;
        case 0x4F:
            toChannel(m.data.size() < 10 ? 0x9B : 0xA4);
            return;
        case 0x50:
            toChannel(m.data.size() < 10 ? 0x9C : 0xA5);
            return;
        default:
            break;
    }
    if (!responseFunction_ || !responseBuffer_)
        return;
    std::memset(responseBuffer_, 0, 41);
    std::memcpy(responseBuffer_, m.data.data(), std::min<size_t>(m.data.size(), 41));
    responseFunction_(channel, m.id);
}

}  // namespace spokewire::testing
