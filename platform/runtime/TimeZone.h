#pragma once
// The time zone in which wall-clock times are shown and sent to devices. The machine's zone
// (TZ or /etc/localtime, through the C library) unless a test puts a fixed one in its place, so
// that code that composes local dates runs the same on every machine.

#include <cstdint>
#include <ctime>
#include <memory>

#include "platform/runtime/Clock.h"

namespace platform {

// A zone's offsets east of UTC at one instant.
struct ZoneOffsets {
    int32_t standardSeconds = 0;
    int32_t daylightSavingSeconds = 0;  // added while daylight-saving time is in force
    int32_t totalSeconds() const { return standardSeconds + daylightSavingSeconds; }
};

class TimeZone {
  public:
    virtual ~TimeZone() = default;

    virtual ZoneOffsets offsetsAt(WallTime t) const = 0;
    // The local date and time at `t` (with tm_isdst and tm_gmtoff), and the milliseconds of
    // the second.
    virtual std::tm localTime(WallTime t, int* milliseconds = nullptr) const;

    // The machine's zone.
    static std::shared_ptr<const TimeZone> system();
    // The same offsets at every instant.
    static std::shared_ptr<const TimeZone> fixed(int32_t standardSeconds,
                                                 int32_t daylightSavingSeconds = 0);
    // The zone in effect: the machine's unless one was set.
    static std::shared_ptr<const TimeZone> current();
    // None puts the machine's zone back.
    static void setCurrent(std::shared_ptr<const TimeZone> zone);
};

// Tests: makes `zone` the current one for the guard's lifetime.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(std::shared_ptr<const TimeZone> zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::shared_ptr<const TimeZone> previous_;
};

}  // namespace platform
