#pragma once
// Time for the whole process. Every timer, delay and pause goes through here, so that tests can
// run on a manual clock (see ManualRuntime.h) and never sleep.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace platform {

using Duration = std::chrono::nanoseconds;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Seconds between 1970-01-01 and 2001-01-01 00:00:00 UTC, the reference date of snapshot times.
inline constexpr double kReferenceDateOffset = 978307200.0;

class Clock {
  public:
    // Monotonic time for timers and time-outs.
    static MonoTime now();
    // Wall-clock time.
    static WallTime wallNow();
    // Wall-clock time as seconds since 2001-01-01 00:00:00 UTC.
    static double referenceDateNow();
    // Breaks a wall time down into local time (in TimeZone::current()), with the milliseconds
    // of the second.
    static std::tm localTime(WallTime t, int* milliseconds = nullptr);
    // Pauses the calling thread. On the manual clock it moves time forward instead (and runs
    // whatever falls due).
    static void sleepFor(Duration d);
};

// A time of about a century or more is as good as never: it is held at that, so that no value
// beyond what a duration holds is converted, nor added to a clock's time. Not a number is none.
inline Duration seconds(double s) {
    constexpr double kLongestSeconds = 100.0 * 365.25 * 24 * 3600;
    if (std::isnan(s))
        return Duration::zero();
    s = std::clamp(s, -kLongestSeconds, kLongestSeconds);
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

}  // namespace platform
