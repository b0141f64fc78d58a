// The time-zone face: fixed zones for tests, the machine's zone through the C library, and the
// local time the clock gives in the current zone.

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/TimeZone.h"
#include "platform/runtime/tests/ScopedTZVariable.h"

using namespace platform;

namespace {

WallTime utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return std::chrono::system_clock::from_time_t(timegm(&t));
}

std::string text(const std::tm& t) {
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %a", &t);
    return buf;
}

}  // namespace

TEST(TimeZone, AFixedZoneShiftsTheWallTime) {
    auto zone = TimeZone::fixed(-5 * 3600, 3600);
    int ms = -1;
    auto t = zone->localTime(utc(2025, 1, 1, 0, 0) + std::chrono::milliseconds(250), &ms);
    EXPECT_EQ(text(t), "2024-12-31 20:00:00 Tue");
    EXPECT_EQ(ms, 250);
    EXPECT_EQ(t.tm_isdst, 1);
    EXPECT_EQ(t.tm_gmtoff, -4 * 3600);
    EXPECT_EQ(zone->offsetsAt(utc(2025, 7, 1, 0, 0)).standardSeconds, -5 * 3600);
    EXPECT_EQ(zone->offsetsAt(utc(2025, 7, 1, 0, 0)).daylightSavingSeconds, 3600);
}

TEST(TimeZone, TheMachinesZoneTellsStandardTimeFromDaylightSaving) {
    platformtest::ScopedTZVariable tz("EST5EDT,M3.2.0,M11.1.0");
    auto zone = TimeZone::system();
    auto winter = zone->offsetsAt(utc(2025, 1, 15, 12, 0));
    EXPECT_EQ(winter.standardSeconds, -5 * 3600);
    EXPECT_EQ(winter.daylightSavingSeconds, 0);
    auto summer = zone->offsetsAt(utc(2025, 7, 15, 12, 0));
    EXPECT_EQ(summer.standardSeconds, -5 * 3600);
    EXPECT_EQ(summer.daylightSavingSeconds, 3600);
    EXPECT_EQ(text(zone->localTime(utc(2025, 7, 15, 12, 0))), "2025-07-15 08:00:00 Tue");

    // The southern hemisphere keeps daylight saving in January.
    platformtest::ScopedTZVariable south("AEST-10AEDT,M10.1.0,M4.1.0/3");
    auto january = TimeZone::system()->offsetsAt(utc(2025, 1, 15, 12, 0));
    EXPECT_EQ(january.standardSeconds, 10 * 3600);
    EXPECT_EQ(january.daylightSavingSeconds, 3600);
}

TEST(TimeZone, TheClockShowsLocalTimeInTheCurrentZone) {
    ManualRuntime runtime;  // 2025-01-01 00:00:00 UTC
    EXPECT_EQ(TimeZone::current(), TimeZone::system());
    {
        ScopedTimeZone zone(TimeZone::fixed(5 * 3600 + 45 * 60));
        EXPECT_EQ(text(Clock::localTime(Clock::wallNow())), "2025-01-01 05:45:00 Wed");
    }
    EXPECT_EQ(TimeZone::current(), TimeZone::system());
}
