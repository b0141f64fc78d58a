// Events counted from a rate per minute and the time that passed.

#include <gtest/gtest.h>

#include "VLConnector/core/VLRateEvents.h"

TEST(RateEvents, WholeEventsMoveTheBaseAndAPauseIsNeverCountedLater) {
    struct Case {
        const char* name;
        double base, now;
        uint32_t perMinute;
        uint32_t events;
        double baseAfter;
    };
    const Case cases[] = {
        {"120 a minute over 1.2 s: two, the rest carries on", 100.0, 101.2, 120, 2, 101.0},
        {"less than one event", 100.0, 100.4, 120, 0, 100.0},
        {"the highest rate counts", 100.0, 160.0, 229, 229, 160.0},
        {"above the highest: not known", 100.0, 160.0, 230, 0, 160.0},
        {"a pause at 0", 100.0, 160.0, 0, 0, 160.0},
        {"the clock set back", 100.0, 40.0, 60, 0, 40.0},
    };
    for (const auto& c : cases) {
        double base = c.base;
        EXPECT_EQ(VLCountRateEvents(c.now, base, c.perMinute, 229), c.events) << c.name;
        EXPECT_NEAR(base, c.baseAfter, 1e-4) << c.name;
    }
}
