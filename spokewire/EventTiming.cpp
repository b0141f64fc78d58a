#include "spokewire/EventTiming.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace spokewire {

namespace {

// How far a message's arrival may lie from when it was sent (the stick's and the host
// library's delivery, messages handed over together).
constexpr double kSlackSeconds = 1.0;
constexpr double kSpanTicks = 65536.0;

double seconds(ArrivalClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double periodSeconds(uint16_t period) {
    return period / 32768.0;
}

}  // namespace

bool silentBetween(const Arrival& before, const Arrival& at, uint16_t period) {
    if (!before || !at)
        return false;
    // One message missed (or a late one) is still steady reception.
    return seconds(*at - *before) > 2.5 * periodSeconds(period);
}

bool couldCount(uint32_t counted, double mostPerSecond, const Arrival& before, const Arrival& at,
                uint16_t period) {
    if (!before || !at)
        return true;
    const double elapsed = std::max(0.0, seconds(*at - *before));
    return counted <= std::ceil(mostPerSecond * (elapsed + 2 * periodSeconds(period)));
}

void EventInterval::start(uint16_t eventTime, const Arrival& at) {
    eventTime_ = eventTime;
    eventKnown_ = true;
    dated_ = false;
    seenAt_ = at;
    before_ = std::nullopt;
    last_ = at;
}

void EventInterval::startAgain(uint16_t eventTime, const Arrival& at, bool eventKnown) {
    eventTime_ = eventTime;
    eventKnown_ = eventKnown;
    // However long the silence, the sensor started again and counted this event after the last
    // message heard before it.
    dated_ = last_.has_value();
    before_ = last_;
    seenAt_ = at;
    last_ = at;
}

std::optional<uint32_t> EventInterval::next(uint16_t eventTime, const Arrival& at) {
    const uint16_t wrapped = static_cast<uint16_t>(eventTime - eventTime_);
    std::optional<uint32_t> ticks = wrapped;
    if (!eventKnown_) {
        ticks = std::nullopt;
    } else if (at && seenAt_ && last_ && !dated_) {
        ticks = std::nullopt;  // the event before is of unknown age
    } else if (at && seenAt_ && before_ && last_) {
        // The new event came after the last message (which did not carry it) and by this one;
        // the event before came after `before_` and by `seenAt_`. Of the intervals the event
        // times allow (the wrapped one, and each a whole span longer) exactly one must lie
        // between the least and the most those times leave.
        const double least = (seconds(*last_ - *seenAt_) - kSlackSeconds) * ticksPerSecond_;
        const double most = (seconds(*at - *before_) + kSlackSeconds) * ticksPerSecond_;
        double candidate = wrapped;
        if (candidate < least)
            candidate += std::ceil((least - candidate) / kSpanTicks) * kSpanTicks;
        if (candidate > most || candidate + kSpanTicks <= most ||
            candidate > std::numeric_limits<uint32_t>::max())
            ticks = std::nullopt;
        else
            ticks = static_cast<uint32_t>(candidate);
    }
    eventTime_ = eventTime;
    eventKnown_ = true;
    // The new event came after the last message before this one, however long the silence
    // between them: a wheel may have turned at any moment of it.
    dated_ = last_.has_value();
    before_ = last_;
    seenAt_ = at;
    last_ = at;
    return ticks;
}

}  // namespace spokewire
