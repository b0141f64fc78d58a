#include "fit/VLFitMessageBase.h"

#include "VLConnector/core/VLAPIUtilities.h"
#include "fit/VLFitParser.h"

std::optional<platform::WallTime> VLFitMessageBase::timestamp() const {
    // Computed from the record on every call: the record does not change, so this is the value
    // a cached one would be, without a cache to race on.
    // No time (0), or one still on a device's own clock (its offset from UTC unknown): no
    // date, where read from the FIT epoch it would be a day of 1990.
    const uint32_t raw = getTimestampFromStructure();
    if (raw < kFitDeviceClockLimit)
        return std::nullopt;
    return VLFitParser::getDateFromTimestamp(raw);
}

std::string VLFitMessageBase::stringFromTimestamp() const {
    const auto date = timestamp();
    return date ? stringFromTime(*date) : std::string();
}

std::string VLFitMessageBase::stringFromTime(platform::WallTime time) {
    return VLAPIUtilities::dateFormatterForDisplay().stringFromDate(time);
}
