#pragma once
// What the times messages arrived tell of a sensor's rolling counters.
//
// A count that rolls over (an 8-bit event count, 16-bit accumulated power, a 16-bit event time)
// cannot tell by itself a rollover from a count the sensor started again: a sensor that was off
// or out of reach starts from wherever it starts. A count that fell after a silence (or a broken
// link) was started again; after steady reception it rolled over. And a 16-bit event time comes
// round again after one span (64 s of 1/1024 s, 32 s of 1/2048 s), so it alone cannot tell an
// interval from one a whole span longer: the arrival of the messages that carried the events
// tells how many spans may have passed.

#include <cstdint>
#include <optional>

// The messages of one sensor as they arrive, whatever they carry: it tells whether the link was
// silent (or broken) since a given message.
class VLMessageLink {
  public:
    // `spacingSeconds`: the time between two of the sensor's messages; `longestGapSeconds`: the
    // longest gap between two messages of one steady reception (by default one message missed,
    // or a late one). A longer one is a silence: time enough for the sensor to start again.
    explicit VLMessageLink(double spacingSeconds = 0.25, double longestGapSeconds = 0)
        : spacing_(spacingSeconds),
          longestGap_(longestGapSeconds > 0 ? longestGapSeconds : 2.5 * spacingSeconds) {}

    // A message arrived at `now` (seconds). Call it before reading the counters it carries.
    void heard(double now);
    // The link broke at `now` (lost, bound again): what the sensor counts may have started again.
    void broke(double now);
    // Forgets every message.
    void forget() {
        last_.reset();
        ++breaks_;
        ++lapses_;
    }

    // Stands for the stretch of the link since the latest silence or break: two messages with
    // the same mark came over one unbroken stretch.
    uint32_t mark() const { return breaks_; }
    // Stands for the run of messages since the latest one missed (a gap of more than one and a
    // half spacings, a silence or a break): two messages with the same run came with none
    // missed between them. A sensor that is power cycled is off the air for a message or more,
    // so only a missed message leaves room for a restart the channel kept its track over; a
    // rollover across it is still the likelier reading unless the values say otherwise.
    uint32_t run() const { return lapses_; }
    double spacing() const { return spacing_; }
    // The longest gap between two messages of one unbroken stretch.
    double longestGap() const { return longestGap_; }

  private:
    double spacing_;
    double longestGap_;
    std::optional<double> last_;
    uint32_t breaks_ = 0;
    uint32_t lapses_ = 0;
};

// A rolling count of `modulus` values read against the value before it.
class VLRollingCounter {
  public:
    explicit VLRollingCounter(uint32_t modulus) : modulus_(modulus) {}

    // Takes `value` as the one to count from, counting nothing.
    void prime(uint32_t value, double now, const VLMessageLink& link);
    void forget() { before_.reset(); }
    bool primed() const { return before_.has_value(); }
    // Whether `value` cannot follow the value before as a rise (it rose by more than the sensor
    // counts at `mostPerSecond` since the value before was first seen): the sensor surely started
    // again. A fall after a silence that a rollover explains as well is not sure. False for the
    // first value.
    bool cannotFollow(uint32_t value, double now, const VLMessageLink& link,
                      double mostPerSecond) const;
    // Whether `value` cannot follow the value before as a rise of at most `most` (less than a
    // whole turn): the sensor surely started again. False for the first value, and where `most`
    // reaches the modulus.
    bool cannotRiseWithin(uint32_t value, double most) const;

    // What was counted since the value before, which `value` replaces: none for the first value,
    // for a count that fell after a silence or a break (the sensor started again), for one that
    // rose by more than `most` (more than it can count meanwhile: it started again), and when
    // `most` reaches the modulus (the count may have turned whole: the field cannot tell).
    std::optional<uint32_t> takeAtMost(uint32_t value, double now, const VLMessageLink& link,
                                       double most);
    // As takeAtMost, with the most the sensor can count at `mostPerSecond` in the time since the
    // value before was first seen (and one message spacing on each side of it); it may have
    // turned whole only when it can count the modulus since the last value taken.
    std::optional<uint32_t> take(uint32_t value, double now, const VLMessageLink& link,
                                 double mostPerSecond);

  private:
    std::optional<uint32_t> judge(uint32_t value, double now, const VLMessageLink& link,
                                  double most, double mostSinceLast);

    uint32_t modulus_;
    std::optional<uint32_t> before_;
    double beforeAt_ = 0;  // when the value before was first seen
    double lastAt_ = 0;    // when the last value was taken
    uint32_t beforeMark_ = 0;
};

// The time between a sensor's events from its 16-bit event time, in ticks of
// 1/`ticksPerSecond` s, and the arrival of the messages that carried them. The event the first
// message carries may be of any age (a wheel that stood still before the sensor was first
// heard): only an event seen to come while the sensor is heard is dated, so the first interval
// known is the one after it.
class VLEventInterval {
  public:
    // How far a message's arrival may lie from when it was sent.
    static constexpr double kSlackSeconds = 1.0;
    // A gap between messages longer than this is a silence (more than one message lost in a
    // row): the sensor may have started its event time and counts again in it.
    static constexpr double kSilenceSeconds = 2.5;

    explicit VLEventInterval(double ticksPerSecond) : ticksPerSecond_(ticksPerSecond) {}

    // A message carrying the event time `eventTime` arrived at `now`: the ticks since the event
    // before, which may be more than one span; 0 for a message that repeats the event time. None
    // for the first message (and after forget()), for the first new event after it (the event
    // before is not dated), and when the arrival times leave more than one interval the event
    // times allow: a rate over such a gap is not known. `counted`: the message's event count
    // says it carries a new event, though its time may equal the last one's (an event exactly
    // a whole span after it).
    std::optional<uint32_t> take(uint16_t eventTime, double now, bool counted = false);
    void forget() { seenAt_.reset(); }

    // Whether a message arriving at `now` whose event count moved on by `delta` (modulo the
    // count's own span) carries a new event, for take()'s `counted`. A count that moved while
    // the event time stood is an event a whole span after the last one only when it rose by no
    // more than the sensor counts at `mostPerSecond` since the message before: one that fell or
    // jumped further was set anew (an odometer written, counts started again) and carries none.
    bool counts(uint16_t eventTime, uint32_t delta, double now, double mostPerSecond) const;

    // Whether the event the last message carried is dated: seen to come while the sensor was
    // heard. Before a take() that gives none, it tells a long gap (dated) from an event time of
    // unknown age (not dated).
    bool lastEventDated() const;
    // Whether a whole span of the event time may have passed between the last message and `now`.
    bool spanMayPass(double now) const;

  private:
    void start(uint16_t eventTime, double now);

    double ticksPerSecond_;
    uint16_t eventTime_ = 0;
    std::optional<double> seenAt_;  // the first message that carried the last event
    double before_ = 0;             // the message before it: the event came after that one
    double last_ = 0;               // the last message
    bool silenceSinceSeen_ = false; // a silence since the last event was first seen
};
