#include "VLConnector/core/VLRateEvents.h"

#include <limits>

bool VLRateSpan::linked(double now) const {
    return lastPage_ && now >= *lastPage_ && now - *lastPage_ <= longestGap_;
}

double VLRateSpan::take(double now, bool rateCounts, double readingWithin) {
    double counted = 0;
    if (rateCounts && previous_ && linked(now) && now >= *previous_ &&
        (!stopped_ || now - *previous_ <= readingWithin))
        counted = now - *previous_;
    if (rateCounts)
        previous_ = now;
    else
        previous_.reset();
    lastPage_ = now;
    repeats_ = 0;
    stopped_ = false;
    return counted;
}

void VLRateSpan::repeat(double now, bool rateCounts, double nextReadingWithin) {
    const bool due = previous_ && now >= *previous_ && now - *previous_ <= nextReadingWithin;
    if (!rateCounts || !linked(now)) {
        previous_.reset();
        stopped_ = false;
    } else if (++repeats_ >= mostRepeats_ && !due) {
        stopped_ = true;
    }
    lastPage_ = now;
}

uint32_t VLCountRateEvents(double now, double& base, VLRateSpan& span, uint32_t perMinute,
                           uint32_t highest) {
    const bool counts = perMinute >= 1 && perMinute <= highest;
    const double stretch = span.take(now, counts);
    if (!(stretch > 0) || !(now >= base)) {
        base = now;
        span.setCarriedPeriod(0);
        return 0;
    }
    // The period in single precision, as the sensors' own arithmetic has it.
    const float period = 60.0f / static_cast<float>(perMinute);
    // What the earlier counts left over is part of an event at their period: it goes on as the
    // same part of an event at this one (5 a minute left 11 s over, which at 200 a minute would
    // be 36 events where less than one was made).
    const double previous = now - stretch;
    if (span.carriedPeriod() > 0 && previous > base) {
        const double part = (previous - base) / span.carriedPeriod();
        base = previous - (part < 1 ? part : 1) * static_cast<double>(period);
    }
    span.setCarriedPeriod(period);
    const double events = (now - base) / static_cast<double>(period);
    if (events < 1)
        return 0;
    const double most = std::numeric_limits<uint32_t>::max();
    const auto whole = static_cast<uint32_t>(events < most ? events : most);
    base += whole * static_cast<double>(period);
    return whole;
}
