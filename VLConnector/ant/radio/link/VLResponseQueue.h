#pragma once
// The acknowledged messages of one channel, sent one at a time. The radio tells an
// acknowledgement (or a failure) without saying of which message, so only one is ever on its
// way: it goes out, is sent again after each failure up to a limit, and ends with its own
// acknowledgement or when it is given up; only then does the next one go out.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"

class VLANTLib;

class VLResponseQueue {
  public:
    using Message = std::array<uint8_t, 8>;
    // Hands one message to the radio on `channel`; false when the radio did not take it.
    using Writer = std::function<bool(uint8_t channel, const Message& message)>;
    // How a message ended: acknowledged by the far side, or not (the radio did not take it, it
    // failed past its resends, or the channel closed under it). Told once, with no lock held.
    using Ended = std::function<void(bool acknowledged)>;

    // A message the far side never confirms is sent again after each failure at most this many
    // times and then given up: otherwise it went out for as long as the channel lives, and
    // where failures come without delay, for ever within one instant.
    static constexpr int kMaxResends = 8;
    // How long the radio waits for the far side to acknowledge a message it wrote, before it
    // tells the message failed.
    static constexpr double kAckTimeout = 0.5;

    // Queues `message`: it goes out at once when none is on its way, otherwise once the ones
    // before it ended. False when it went out at once and the radio did not take it (`ended` is
    // then not told); true when `ended` will be told.
    bool send(const Message& message, Ended ended = {});
    // A channel event: an acknowledgement ends the message on its way (true); a failure sends it
    // again or gives it up; a closed channel ends it.
    bool processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer);
    bool isEmpty() const;
    size_t count() const;

    // The writer; by default the radio's acknowledged send on the queue's channel.
    void setWriter(Writer writer);
    std::shared_ptr<VLANTLib> antLib() const;
    void setAntLib(std::shared_ptr<VLANTLib> lib);
    uint8_t channelNumber() const;
    void setChannelNumber(uint8_t channel);

  private:
    struct Entry {
        Message message{};
        Ended ended;
        bool written = false;
        int resends = 0;
    };

    // Writes `entry`, which is first in line; false when the radio did not take it.
    bool write(const Entry& entry);
    // Writes the first in line unless it is on its way already; one the radio does not take ends
    // there, and the next one goes.
    void writeNext();
    // `entry` leaves the queue (if still first) and is told `acknowledged`.
    void end(const std::shared_ptr<Entry>& entry, bool acknowledged);

    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<Entry>> entries_;  // first in line first
    Writer writer_;
    std::shared_ptr<VLANTLib> antLib_;
    uint8_t channelNumber_ = 0;
};
