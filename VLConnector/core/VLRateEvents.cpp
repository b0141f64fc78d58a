#include "VLConnector/core/VLRateEvents.h"

#include <limits>

double VLRateSpan::take(double now, bool rateCounts) {
    double counted = 0;
    if (rateCounts && previous_ && now >= *previous_ && now - *previous_ <= longestGap_)
        counted = now - *previous_;
    if (rateCounts)
        previous_ = now;
    else
        previous_.reset();
    return counted;
}

uint32_t VLCountRateEvents(double now, double& base, VLRateSpan& span, uint32_t perMinute,
                           uint32_t highest) {
    const bool counts = perMinute >= 1 && perMinute <= highest;
    if (!(span.take(now, counts) > 0) || !(now >= base)) {
        base = now;
        return 0;
    }
    // The period in single precision, as the sensors' own arithmetic has it.
    const float period = 60.0f / static_cast<float>(perMinute);
    const double events = (now - base) / static_cast<double>(period);
    if (events < 1)
        return 0;
    const double most = std::numeric_limits<uint32_t>::max();
    const auto whole = static_cast<uint32_t>(events < most ? events : most);
    base += whole * static_cast<double>(period);
    return whole;
}
