#include "FakeAntHost.h"

#include <cstring>

namespace spokewire::testing {

namespace {
FakeAntHost* currentHost = nullptr;
FakeAntHost& host() {
    return *currentHost;
}

std::string joined(const std::string& name, const std::vector<int>& args) {
    std::string text = name;
    for (int a : args) {
        text += ' ';
        text += std::to_string(a);
    }
    return text;
}

// Table entries: each forwards to the current fake.
bool fInit(uint8_t d, uint32_t b, uint8_t p, uint8_t f) {
    return host().Init(d, b, p, f);
}
void fClose() {
    host().Close();
}
bool fResetSystem() {
    return host().ResetSystem();
}
void fNap(uint32_t ms) {
    host().Nap(ms);
}
const char* fLibVersion() {
    return "FAKE1.0";
}
const char* fStickProblem() {
    return host().lastStickProblem.c_str();
}
bool fPID(uint16_t* out) {
    return host().GetDeviceUSBPID(out);
}
bool fVID(uint16_t* out) {
    return host().GetDeviceUSBVID(out);
}
void fAssignResponse(RESPONSE_FUNC f, uint8_t* b) {
    host().AssignResponseFunction(f, b);
}
void fAssignEvents(uint8_t c, CHANNEL_EVENT_FUNC f, uint8_t* b) {
    host().AssignChannelEventFunction(c, f, b);
}
bool fUnAssign(uint8_t c) {
    return host().UnAssignChannel(c);
}
bool fAssign_RTO(uint8_t c, uint8_t t, uint8_t n, uint32_t) {
    auto& ch = host().channelsState[c];
    bool ok = host().Command("AssignChannel_RTO", {c, t, n}, c, 0x42);
    if (ok)
        ch.assigned = true;
    return ok;
}
bool fSetChannelId_RTO(uint8_t c, uint16_t d, uint8_t t, uint8_t x, uint32_t) {
    auto& ch = host().channelsState[c];
    ch.deviceNumber = d;
    ch.deviceType = t;
    ch.transmissionType = x;
    return host().Command("SetChannelId_RTO", {c, d, t, x}, c, 0x51);
}
bool fSetChannelPeriod(uint8_t c, uint16_t p) {
    return host().Command("SetChannelPeriod", {c, p}, c, 0x43);
}
bool fSetChannelRFFreq_RTO(uint8_t c, uint8_t f, uint32_t) {
    return host().Command("SetChannelRFFreq_RTO", {c, f}, c, 0x45);
}
bool fSetNetworkKey(uint8_t n, uint8_t* key) {
    std::vector<int> args{n};
    for (int i = 0; i < 8; ++i)
        args.push_back(key[i]);
    return host().Command("SetNetworkKey", args, n, 0x46);
}
bool fSetTransmitPower(uint8_t p) {
    return host().Command("SetTransmitPower", {p}, 0, 0x47);
}
bool fOpenChannel_RTO(uint8_t c, uint32_t) {
    bool ok = host().Command("OpenChannel_RTO", {c}, c, 0x4B);
    if (ok)
        host().channelsState[c].open = true;
    return ok;
}
bool fCloseChannel(uint8_t c) {
    return host().CloseChannel(c);
}
bool fRequestMessage(uint8_t c, uint8_t m) {
    return host().RequestMessage(c, m);
}
bool fRxExtMesgsEnable(uint8_t e) {
    return host().Command("RxExtMesgsEnable", {e}, 0, 0x66);
}
bool fLowPriority_RTO(uint8_t c, uint8_t t, uint32_t) {
    return host().Command("SetLowPriorityChannelSearchTimeout_RTO", {c, t}, c, 0x63);
}
bool fSearchTimeout_RTO(uint8_t c, uint8_t t, uint32_t) {
    return host().Command("SetChannelSearchTimeout_RTO", {c, t}, c, 0x44);
}
bool fProximity_RTO(uint8_t c, uint8_t b, uint32_t) {
    return host().Command("SetProximitySearch_RTO", {c, b}, c, 0x71);
}
bool fOpenRxScanMode_RTO(uint32_t) {
    bool ok = host().Command("OpenRxScanMode_RTO", {}, 0, 0x5B);
    if (ok)
        host().channelsState[0].open = true;
    return ok;
}
bool fBroadcast(uint8_t c, uint8_t* d) {
    return host().SendData("SendBroadcastData", c, d, 8);
}
bool fAcknowledged(uint8_t c, uint8_t* d) {
    return host().SendData("SendAcknowledgedData", c, d, 8);
}
bool fAcknowledged_RTO(uint8_t c, uint8_t* d, uint32_t) {
    return host().SendData("SendAcknowledgedData_RTO", c, d, 8);
}
bool fBurstRetry(uint8_t c, uint8_t* d, uint16_t packets, uint8_t) {
    return host().SendData("SendBurstTransferRetry", c, d, static_cast<int>(packets * 8));
}

}  // namespace

FakeAntHost::FakeAntHost() {
    currentHost = this;
}
FakeAntHost::~FakeAntHost() {
    if (currentHost == this)
        currentHost = nullptr;
}
FakeAntHost* FakeAntHost::current() {
    return currentHost;
}

void FakeAntHost::bind(AntLibrary& library) {
    library.clear();
    library.ANT_Init = fInit;
    library.ANT_Close = fClose;
    library.ANT_ResetSystem = fResetSystem;
    library.ANT_Nap = fNap;
    library.ANT_LibVersion = fLibVersion;
    library.ANT_StickProblem = fStickProblem;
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

void FakeAntHost::record(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    calls.push_back(text);
}

std::vector<std::string> FakeAntHost::callsNamed(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

bool FakeAntHost::called(const std::string& call) const {
    for (const auto& c : calls)
        if (c == call)
            return true;
    return false;
}

void FakeAntHost::response(uint8_t channel, uint8_t messageId, std::vector<uint8_t> bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    queue.push_back({true, channel, messageId, std::move(bytes)});
}

void FakeAntHost::channelEvent(uint8_t channel, uint8_t event, std::vector<uint8_t> bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (event == 1 || event == 7)  // the stick closed the channel itself
        channelsState[channel].open = false;
    queue.push_back({false, channel, event, std::move(bytes)});
}

size_t FakeAntHost::pending() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return queue.size();
}

void FakeAntHost::deliver() {
    while (deliverOne()) {
    }
}

bool FakeAntHost::deliverOne() {
    {
        Delivery d;
        RESPONSE_FUNC responseFn;
        uint8_t* responseBuf;
        CHANNEL_EVENT_FUNC eventFn = nullptr;
        uint8_t* eventBuf = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            if (queue.empty())
                return false;
            d = std::move(queue.front());
            queue.pop_front();
            responseFn = responseFunction;
            responseBuf = responseBuffer;
            auto it = channelsState.find(d.channel);
            if (it != channelsState.end()) {
                eventFn = it->second.events;
                eventBuf = it->second.buffer;
            }
        }
        if (d.isResponse) {
            if (!responseFn || !responseBuf)
                return true;
            std::memset(responseBuf, 0, 41);
            if (!d.bytes.empty())
                std::memcpy(responseBuf, d.bytes.data(), std::min<size_t>(d.bytes.size(), 41));
            responseFn(d.channel, d.id);
        } else {
            if (!eventFn || !eventBuf)
                return true;
            std::memset(eventBuf, 0, 41);
            eventBuf[0] = d.channel;
            if (!d.bytes.empty())
                std::memcpy(eventBuf + 1, d.bytes.data(), std::min<size_t>(d.bytes.size(), 40));
            eventFn(d.channel, d.id);
        }
        if (d.sensorPage >= 0)
            queueSensorPage(d.channel, d.sensorPage + 1);
    }
    return true;
}

bool FakeAntHost::Init(uint8_t device, uint32_t baud, uint8_t port, uint8_t frame) {
    record(joined("Init", {device, static_cast<int>(baud), port, frame}));
    auto problem = stickProblems.find(device);
    lastStickProblem = problem == stickProblems.end() ? "" : problem->second;
    if (!stickPresent || device != 0 || problem != stickProblems.end())
        return false;
    closed = false;
    return true;
}

void FakeAntHost::Close() {
    record("Close");
    std::lock_guard<std::recursive_mutex> lock(mutex);
    closed = true;
    queue.clear();
    responseFunction = nullptr;
    for (auto& [number, channel] : channelsState)
        channel = Channel{};
}

bool FakeAntHost::ResetSystem() {
    record("ResetSystem");
    if (answeredResets >= 0 && ++resets > answeredResets)
        silent.insert("SetNetworkKey");
    response(0, 0x6F, {0x20});
    return true;
}

void FakeAntHost::Nap(uint32_t ms) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        nappedMs += ms;
    }
    deliver();
}

bool FakeAntHost::GetDeviceUSBPID(uint16_t* out) {
    *out = pid;
    return true;
}

bool FakeAntHost::GetDeviceUSBVID(uint16_t* out) {
    *out = vid;
    return true;
}

void FakeAntHost::AssignResponseFunction(RESPONSE_FUNC f, uint8_t* buffer) {
    record("AssignResponseFunction");
    std::lock_guard<std::recursive_mutex> lock(mutex);
    responseFunction = f;
    responseBuffer = buffer;
}

void FakeAntHost::AssignChannelEventFunction(uint8_t channel, CHANNEL_EVENT_FUNC f,
                                             uint8_t* buffer) {
    record(joined("AssignChannelEventFunction", {channel}));
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        channelsState[channel].events = f;
        channelsState[channel].buffer = buffer;
    }
    sensorPagesFor(channel);
}

const FakeAntHost::Sensor* FakeAntHost::sensorFor(uint8_t channel) {
    const Channel& ch = channelsState[channel];
    for (const Sensor& s : sensors) {
        if ((ch.deviceType & 0x7F) == s.deviceType &&
            (ch.deviceNumber == 0 || ch.deviceNumber == s.deviceNumber))
            return &s;
    }
    return nullptr;
}

void FakeAntHost::sensorPagesFor(uint8_t channel) {
    queueSensorPage(channel, 0);
}

// One page per channel period: the next page goes behind whatever the last one caused.
void FakeAntHost::queueSensorPage(uint8_t channel, int index) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!channelsState[channel].open || !channelsState[channel].events)
        return;
    const Sensor* s = sensorFor(channel);
    if (!s || index >= static_cast<int>(s->pages.size()))
        return;
    queue.push_back({false, channel, 0x9A, s->pages[index], index});
}

bool FakeAntHost::Command(const std::string& name, std::vector<int> args, uint8_t channel,
                          uint8_t answered) {
    record(joined(name, args));
    if (failing.count(name))
        return false;
    const auto code = answerCodes.find(name);
    if (!silent.count(name))
        channelResponse(channel, answered, code == answerCodes.end() ? 0 : code->second);
    return true;
}

bool FakeAntHost::RequestMessage(uint8_t channel, uint8_t messageId) {
    record(joined("RequestMessage", {channel, messageId}));
    if (failing.count("RequestMessage"))
        return false;
    switch (messageId) {
        case 0x54:
            response(channel, 0x54, {channels, 3, 0, advancedOptions, advancedOptions2});
            break;
        case 0x52: {
            auto it = channelStatus.find(channel);
            response(channel, 0x52, {channel, it == channelStatus.end() ? uint8_t(0) : it->second});
            break;
        }
        case 0x51: {
            if (channelIdRefusals > 0) {
                --channelIdRefusals;
                return false;
            }
            std::lock_guard<std::recursive_mutex> lock(mutex);
            if (const Sensor* s = sensorFor(channel))
                response(channel, 0x51,
                         {channel, static_cast<uint8_t>(s->deviceNumber & 0xFF),
                          static_cast<uint8_t>(s->deviceNumber >> 8), s->deviceType,
                          s->transmissionType});
            break;
        }
        default:
            break;
    }
    return true;
}

bool FakeAntHost::CloseChannel(uint8_t channel) {
    record(joined("CloseChannel", {channel}));
    if (failing.count("CloseChannel"))
        return false;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (silent.count("CloseChannel"))
        return true;
    Channel& ch = channelsState[channel];
    if (!ch.open) {
        channelResponse(channel, 0x4C, 0x15);
        return true;
    }
    ch.open = false;
    channelResponse(channel, 0x4C, 0);
    channelEvent(channel, 7);
    return true;
}

bool FakeAntHost::UnAssignChannel(uint8_t channel) {
    record(joined("UnAssignChannel", {channel}));
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Channel& ch = channelsState[channel];
    channelResponse(channel, 0x41, ch.assigned && !ch.open ? 0 : 0x15);
    if (!ch.open)
        ch.assigned = false;
    return true;
}

bool FakeAntHost::SendData(const std::string& name, uint8_t channel, const uint8_t* data,
                           int bytes) {
    std::string text = name + " " + std::to_string(channel);
    char hex[4];
    for (int i = 0; i < bytes; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", data[i]);
        text += hex;
    }
    record(text);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    sent.emplace_back(data, data + bytes);
    return !failing.count(name);
}

}  // namespace spokewire::testing
