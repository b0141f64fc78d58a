#pragma once
// The ANT host library's entry points over a simulated ANT chip, on the caller's thread: every
// call is written to the chip as the library's frame, and what the chip sends back is handed to
// the console's response and channel-event functions as the library hands it over, when the
// console naps or the test calls deliver(). The chip's radio runs when the test ticks it, so a
// whole session runs on the test's clock, deterministically, with the chip's own behaviour
// (channel set-up, periods, search time-outs, sensors going out of reach).

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sim/ant/SimAntChip.h"
#include "spokewire/AntLibrary.h"

namespace spokewire::testing {

class SimChipHost {
  public:
    explicit SimChipHost(std::shared_ptr<simant::SimAntChip> chip);
    ~SimChipHost();

    // Fills `library` with this host's functions and marks it loaded.
    void bind(AntLibrary& library);

    simant::SimAntChip& chip() { return *chip_; }
    // Runs the chip's radio up to `nowMs`, then hands over what it sent.
    void tick(uint32_t nowMs);
    // Hands over every message the chip sent so far (and what that causes).
    void deliver();
    size_t pending() const { return messages_.size(); }

    // --- the library's functions (called through the bound table)
    bool Init(uint8_t device);
    void Close();
    bool ResetSystem();
    void AssignResponseFunction(api::RESPONSE_FUNC f, uint8_t* buffer);
    void AssignChannelEventFunction(uint8_t channel, api::CHANNEL_EVENT_FUNC f, uint8_t* buffer);
    // A command: true when written; with `wait`, only when the chip answered it with code 0.
    bool Command(uint8_t id, const simant::Bytes& data, bool wait);
    bool Send(uint8_t id, uint8_t channel, const uint8_t* data, size_t bytes);

  private:
    struct Message {
        uint8_t id;
        simant::Bytes data;
    };
    void dispatch(const Message& message);
    void write(uint8_t id, const simant::Bytes& data);

    std::shared_ptr<simant::SimAntChip> chip_;
    std::deque<Message> messages_;
    simant::Bytes received_;  // the chip's bytes not yet a whole frame
    api::RESPONSE_FUNC responseFunction_ = nullptr;
    uint8_t* responseBuffer_ = nullptr;
    static constexpr int kChannels = 8;
    api::CHANNEL_EVENT_FUNC eventFunctions_[kChannels] = {};
    uint8_t* eventBuffers_[kChannels] = {};
    bool open_ = false;
    bool delivering_ = false;
};

}  // namespace spokewire::testing
