#include "VLConnector/core/VLRollingCount.h"

#include <cmath>
#include <limits>

void VLMessageLink::heard(double now) {
    if (last_ && !(now - *last_ <= longestGap()))
        ++breaks_;  // a silence (or a clock that went back)
    if (last_ && !(now - *last_ <= 1.5 * spacing_))
        ++lapses_;  // a message missed (or a clock that went back)
    last_ = now;
}

void VLMessageLink::broke(double now) {
    ++breaks_;
    ++lapses_;
    last_ = now;
}

void VLRollingCounter::prime(uint32_t value, double now, const VLMessageLink& link) {
    // The value counts from when it was first seen: a repeat tells only that the link went on.
    if (!before_ || *before_ != value % modulus_ || beforeMark_ != link.mark())
        beforeAt_ = now;
    before_ = value % modulus_;
    lastAt_ = now;
    beforeMark_ = link.mark();
}

std::optional<uint32_t> VLRollingCounter::judge(uint32_t value, double now,
                                                const VLMessageLink& link, double most,
                                                double mostSinceLast) {
    const std::optional<uint32_t> before = before_;
    const bool sameStretch = beforeMark_ == link.mark();
    prime(value, now, link);
    if (!before)
        return std::nullopt;
    const uint32_t current = value % modulus_;
    const uint64_t counted = (uint64_t{current} + modulus_ - *before) % modulus_;
    if (current < *before && !sameStretch)
        return std::nullopt;  // started again
    if (!(mostSinceLast < static_cast<double>(modulus_)))
        return std::nullopt;  // may have turned whole: the field cannot tell
    if (static_cast<double>(counted) > most)
        return std::nullopt;  // more than it can count: started again
    return static_cast<uint32_t>(counted);
}

namespace {

// The most a sensor counts at `mostPerSecond` from `since` to `now`, with one message spacing on
// each side.
double mostCounted(double mostPerSecond, double since, double now, const VLMessageLink& link) {
    const double elapsed = now >= since ? now - since : 0.0;
    return std::ceil(mostPerSecond * (elapsed + 2 * link.spacing()));
}

}  // namespace

bool VLRollingCounter::cannotFollow(uint32_t value, double now, const VLMessageLink& link,
                                    double mostPerSecond) const {
    if (!before_)
        return false;
    const uint64_t rise = (uint64_t{value % modulus_} + modulus_ - *before_) % modulus_;
    return static_cast<double>(rise) > mostCounted(mostPerSecond, beforeAt_, now, link);
}

bool VLRollingCounter::cannotRiseWithin(uint32_t value, double most) const {
    if (!before_ || !(most < static_cast<double>(modulus_)))
        return false;
    const uint64_t rise = (uint64_t{value % modulus_} + modulus_ - *before_) % modulus_;
    return static_cast<double>(rise) > most;
}

std::optional<uint32_t> VLRollingCounter::takeAtMost(uint32_t value, double now,
                                                     const VLMessageLink& link, double most) {
    return judge(value, now, link, most, most);
}

std::optional<uint32_t> VLRollingCounter::take(uint32_t value, double now,
                                               const VLMessageLink& link, double mostPerSecond) {
    // What it counted came after the value before was first seen; a whole turn would have had
    // to come between this value and the last one taken (else it would have shown).
    return judge(value, now, link, mostCounted(mostPerSecond, beforeAt_, now, link),
                 mostCounted(mostPerSecond, lastAt_, now, link));
}

void VLEventInterval::start(uint16_t eventTime, double now) {
    eventTime_ = eventTime;
    seenAt_ = now;
    // The event the first message carries may be any age: a wheel that stood longer than a
    // span before the sensor was first heard shows a wrapped time. Only an event seen to come
    // while the sensor is heard dates the next interval.
    before_ = -std::numeric_limits<double>::infinity();
    last_ = now;
    silenceSinceSeen_ = false;
}

bool VLEventInterval::lastEventDated() const {
    return seenAt_ && std::isfinite(before_);
}

bool VLEventInterval::spanMayPass(double now) const {
    return seenAt_ && !((now - last_ + kSlackSeconds) * ticksPerSecond_ < 65536.0);
}

bool VLEventInterval::counts(uint16_t eventTime, uint32_t delta, double now,
                             double mostPerSecond) const {
    if (delta == 0)
        return false;
    if (!seenAt_ || eventTime != eventTime_)
        return true;
    return delta <= mostPerSecond * (now - last_ + kSlackSeconds);
}

std::optional<uint32_t> VLEventInterval::take(uint16_t eventTime, double now, bool counted) {
    if (!seenAt_) {
        start(eventTime, now);
        return std::nullopt;
    }
    if (now - last_ > kSilenceSeconds)
        silenceSinceSeen_ = true;
    if (eventTime == eventTime_ && !counted) {
        last_ = now;
        return 0;
    }
    constexpr double kSpan = 65536.0;
    const double wrapped = static_cast<uint16_t>(eventTime - eventTime_);
    // The new event came after the last message (which did not carry it) and by this one; the
    // event before came after `before_` and by `seenAt_`. Of the intervals the event times allow
    // (the wrapped one, and each a whole span longer) exactly one must lie between the least and
    // the most those times leave.
    const double least = (last_ - *seenAt_ - kSlackSeconds) * ticksPerSecond_;
    const double most = (now - before_ + kSlackSeconds) * ticksPerSecond_;
    double candidate = wrapped;
    if (candidate < least)
        candidate += std::ceil((least - candidate) / kSpan) * kSpan;
    std::optional<uint32_t> ticks;
    // A wrapped interval longer than the arrivals allow is still the only one the event times
    // give when its message came right after the one before (messages handed over together
    // tell little by their arrivals); after a silence it is none: the sensor started its event
    // time again (a battery change, asleep) and the times of its two starts do not pair.
    const bool handedOverTogether = now - last_ <= kSlackSeconds;
    // An interval a whole span longer than the event times give is the truth only when the
    // sensor was heard all along since its last event: one that stood through a silence may
    // have been started again in it (its times of two starts do not pair).
    const bool turnedWhole = candidate != wrapped;
    const bool fits = (candidate <= most || (candidate == wrapped && handedOverTogether)) &&
                      !(turnedWhole && silenceSinceSeen_);
    if (fits && !(candidate + kSpan <= most) && candidate <= std::numeric_limits<uint32_t>::max())
        ticks = static_cast<uint32_t>(candidate);
    // The new event came after the last message before this one, however long the silence
    // between them: a wheel may have turned at any moment of it.
    eventTime_ = eventTime;
    before_ = last_;
    seenAt_ = now;
    last_ = now;
    silenceSinceSeen_ = false;
    return ticks;
}
