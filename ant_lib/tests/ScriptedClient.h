#pragma once
// An ANT-FS client written out in a test, for what the client engine never does (take an
// upload, answer a manual transfer, speak the legacy download) and for clients that misbehave.
// It beacons on its own simulated chip, follows a host's link and authentication as a client
// does, and answers each transport command with the packets the test's answer function gives.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ant_lib/vorla/VLANTLibWrapper.h"

class ScriptedClient {
  public:
    using Bytes = std::vector<uint8_t>;
    // The answer burst after the client's beacon packet (padded to whole packets); nothing
    // for no answer. Runs on the client library's message thread.
    using Answer = std::function<Bytes(const Bytes& command)>;

    static constexpr uint32_t kSerialNumber = 0x00C0FFEE;

    ScriptedClient(DSISerial& port, uint16_t deviceType, uint16_t manufacturer);
    ~ScriptedClient();
    ScriptedClient(const ScriptedClient&) = delete;
    ScriptedClient& operator=(const ScriptedClient&) = delete;

    // Opens the beacon on RF channel 50 with the ANT-FS network key.
    bool open();
    void setAnswer(Answer answer);
    // Every whole command the host sent in transport, in order.
    std::vector<Bytes> commands();
    // Sends an answer burst now, from the caller's thread, whatever the host asked: a late
    // repeat or an answer nobody asked for.
    void sendUnasked(const Bytes& answer) { sendAnswer(answer); }

    // Packets of an answer.
    static Bytes downloadAnswer(uint32_t offset, uint32_t fileSize, const Bytes& block,
                                uint16_t crc);

  private:
    static uint8_t onResponse(uint8_t, uint8_t, void*) { return 0; }
    static uint8_t onChannel(uint8_t channel, uint8_t code, void* self);
    void onEvent(uint8_t code);
    void onCommand(const Bytes& command);
    Bytes beacon();
    void sendAnswer(const Bytes& answer);

    VLANTLibWrapper lib_;
    uint8_t responseBuffer_[MESG_MAX_SIZE_VALUE] = {};
    uint8_t channelBuffer_[MESG_MAX_SIZE_VALUE] = {};
    uint16_t deviceType_;
    uint16_t manufacturer_;
    std::mutex mutex_;
    Answer answer_;
    std::vector<Bytes> commands_;
    // Changed on the message thread; read for the beacon also by sendUnasked's caller.
    std::atomic<uint8_t> state_{0};  // 0 link, 1 authentication, 2 transport
    std::atomic<bool> busy_{false};  // beacons "busy" while a request is being answered
    std::atomic<uint32_t> hostSerial_{0};
    Bytes burst_;  // message thread only
};
