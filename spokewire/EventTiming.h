#pragma once
// What the times messages arrived tell of a sensor's rolling counters. An event time of 16 bits
// comes round again after one span (64 s of 1/1024 s, 32 s of 1/2048 s), so it alone cannot tell
// an interval from one a whole span longer; and a count that fell may have rolled over or been
// started again by a sensor that was off. When the messages that carried them arrived tells.

#include <chrono>
#include <cstdint>
#include <optional>

namespace spokewire {

using ArrivalClock = std::chrono::steady_clock;
// When a message arrived; none for a message handed over without its time (nothing is then
// judged by time, and the counters are read as they come).
using Arrival = std::optional<ArrivalClock::time_point>;

// Whether a sensor that sends a message every `period` (1/32768 s) was silent between two
// messages arriving at `before` and `at`: more than a message missed. A count that fell over
// such a silence was started again; after steady reception it rolled over.
bool silentBetween(const Arrival& before, const Arrival& at, uint16_t period);

// Whether a sensor that sends a message every `period` (1/32768 s) and counts at most
// `mostPerSecond` could count `counted` between messages arriving at `before` and `at`: more is
// a count it started again, heard steadily or not. Without their times it could.
bool couldCount(uint32_t counted, double mostPerSecond, const Arrival& before, const Arrival& at,
                uint16_t period);

// The messages of one sensor as they arrive, whatever they carry.
class MessageArrivals {
  public:
    explicit MessageArrivals(uint16_t period) : period_(period) {}
    void next(const Arrival& at) {
        previous_ = current_;
        current_ = at;
    }
    // Whether the sensor was silent before the last message (see silentBetween).
    bool afterSilence() const { return silentBetween(previous_, current_, period_); }
    void forget() { previous_ = current_ = std::nullopt; }

  private:
    uint16_t period_;
    Arrival previous_, current_;
};

// The time between a sensor's events, from its event time (the time of its last event in
// 1/`ticksPerSecond` s, 16 bits) and the arrival of the messages that carried them.
class EventInterval {
  public:
    // `period`: the sensor's message period in 1/32768 s.
    EventInterval(uint32_t ticksPerSecond, uint16_t period)
        : ticksPerSecond_(ticksPerSecond), period_(period) {}

    // Starts from this message's event: the sensor's first message. Its event may be of any age
    // (a wheel that stood longer than a span before the sensor was first heard shows a wrapped
    // time): only an event seen to come while the sensor is heard is dated, so the first new
    // event after it gives no interval.
    void start(uint16_t eventTime, const Arrival& at);
    // Starts again from this message's event: the sensor started its counters again while it was
    // silent. Its event came after the last message heard before the silence; a sensor that has
    // counted no event since it started again (`eventKnown` false) has none to time the next
    // one by.
    void startAgain(uint16_t eventTime, const Arrival& at, bool eventKnown);
    // A message that brought no new event.
    void same(const Arrival& at) { last_ = at; }
    // A message with a new event at `eventTime`: the ticks since the event before (which may be
    // more than one span), or none when the arrival times leave more than one interval that the
    // event times allow, or none.
    std::optional<uint32_t> next(uint16_t eventTime, const Arrival& at);
    // When the last message of the sensor arrived.
    const Arrival& lastArrival() const { return last_; }
    uint16_t period() const { return period_; }

  private:
    uint32_t ticksPerSecond_;
    uint16_t period_;
    uint16_t eventTime_ = 0;
    bool eventKnown_ = true;
    bool dated_ = false;  // whether the last event is known to have come after `before_`
    Arrival seenAt_;      // the first message that carried the last event
    Arrival before_;      // the message before it: the event came after that one was sent
    Arrival last_;    // the last message
};

}  // namespace spokewire
