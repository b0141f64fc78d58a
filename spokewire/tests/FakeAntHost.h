#pragma once
// A fake ANT host library for the console's tests. It answers configuration commands and
// requests the way an ANT stick does, but delivers every answer and event only when the console
// naps (ANT_Nap) or the test calls deliver(), on the caller's thread: runs are deterministic and
// nothing waits. Every call is recorded as a text ("AssignChannel_RTO 0 1 0").

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "spokewire/AntLibrary.h"

namespace spokewire::testing {

using api::CHANNEL_EVENT_FUNC;
using api::RESPONSE_FUNC;

class FakeAntHost {
  public:
    FakeAntHost();
    ~FakeAntHost();

    static FakeAntHost* current();

    // Fills `library` with this fake's functions and marks it loaded.
    void bind(AntLibrary& library);

    // --- the simulated stick
    bool stickPresent = true;
    // Sticks of the machine (by number) that cannot be opened, with what the library says why.
    std::map<uint8_t, std::string> stickProblems;
    std::string lastStickProblem;
    uint8_t channels = 8;
    uint8_t advancedOptions = 0;               // capabilities byte 3 (0x20 low-priority search)
    uint8_t advancedOptions2 = 0;              // capabilities byte 4 (0x10 proximity search)
    std::map<uint8_t, uint8_t> channelStatus;  // channel -> status answered to 0x52
    uint16_t vid = 0x0FCF, pid = 0x1008;
    // A sensor that every opened slave channel of its device type finds: its pages are
    // broadcast right after the channel opens, and it answers the channel-id request.
    struct Sensor {
        uint16_t deviceNumber;
        uint8_t deviceType;
        uint8_t transmissionType;
        std::vector<std::vector<uint8_t>> pages;
    };
    std::vector<Sensor> sensors;

    // Calls that answer false (by name without the ANT_ prefix), and calls that answer true but
    // whose response never comes.
    std::set<std::string> failing;
    std::set<std::string> silent;
    // Calls whose answer carries this response code instead of 0 (the call itself returns true).
    std::map<std::string, uint8_t> answerCodes;
    // RequestMessage(channel, 0x51) refused this many times before it is accepted.
    int channelIdRefusals = 0;
    // The stick answers the start-up handshake after this many resets (-1: after every one);
    // after a later reset it sets no network key, so no handshake ends.
    int answeredResets = -1;

    // --- what the console did
    std::vector<std::string> calls;
    uint32_t nappedMs = 0;
    int resets = 0;
    bool closed = false;
    std::vector<std::string> callsNamed(const std::string& prefix) const;
    bool called(const std::string& call) const;

    // --- driving the console
    void response(uint8_t channel, uint8_t messageId, std::vector<uint8_t> bytes);
    void channelResponse(uint8_t channel, uint8_t answered, uint8_t code) {
        response(channel, 0x40, {channel, answered, code});
    }
    // `bytes` is the channel buffer after byte 0: payload (8), then flag, device number, type...
    void channelEvent(uint8_t channel, uint8_t event, std::vector<uint8_t> bytes = {});
    void broadcast(uint8_t channel, const std::vector<uint8_t>& payload) {
        channelEvent(channel, 0x9A, payload);
    }
    // Delivers everything queued, including what the deliveries cause.
    void deliver();
    // Delivers the first message queued, if any; whether there was one.
    bool deliverOne();
    size_t pending();

    // --- the library's functions (called through the bound table)
    bool Init(uint8_t device, uint32_t baud, uint8_t port, uint8_t frame);
    void Close();
    bool ResetSystem();
    void Nap(uint32_t ms);
    bool GetDeviceUSBPID(uint16_t* out);
    bool GetDeviceUSBVID(uint16_t* out);
    void AssignResponseFunction(RESPONSE_FUNC f, uint8_t* buffer);
    void AssignChannelEventFunction(uint8_t channel, CHANNEL_EVENT_FUNC f, uint8_t* buffer);
    bool Command(const std::string& name, std::vector<int> args, uint8_t channel, uint8_t answered);
    bool RequestMessage(uint8_t channel, uint8_t messageId);
    bool CloseChannel(uint8_t channel);
    bool UnAssignChannel(uint8_t channel);
    bool SendData(const std::string& name, uint8_t channel, const uint8_t* data, int bytes);

    // Per-channel configuration the console set.
    struct Channel {
        bool assigned = false, open = false;
        uint16_t deviceNumber = 0;
        uint8_t deviceType = 0, transmissionType = 0;
        CHANNEL_EVENT_FUNC events = nullptr;
        uint8_t* buffer = nullptr;
    };
    std::map<uint8_t, Channel> channelsState;
    std::vector<std::vector<uint8_t>> sent;  // payloads the console transmitted

  private:
    struct Delivery {
        bool isResponse;
        uint8_t channel, id;
        std::vector<uint8_t> bytes;
        int sensorPage = -1;  // a sensor's page: the next one is queued once this one is out
    };
    std::recursive_mutex mutex;
    std::deque<Delivery> queue;
    RESPONSE_FUNC responseFunction = nullptr;
    uint8_t* responseBuffer = nullptr;

    void record(const std::string& text);
    void sensorPagesFor(uint8_t channel);
    void queueSensorPage(uint8_t channel, int index);
    const Sensor* sensorFor(uint8_t channel);
};

}  // namespace spokewire::testing
