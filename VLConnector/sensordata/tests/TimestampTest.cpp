#include <gtest/gtest.h>

#include "VLConnector/sensordata/VLTimestamp.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

// One update: wait this long, then feed the event time.
struct Step {
    double wait;
    uint16_t eventTime;
    bool changed;
    double advancedBy;  // dataTime - baseTime after the step
    bool resynchronised;
};

void run(VLTimestamp& ts, platform::ManualRuntime& runtime, const std::vector<Step>& steps,
         bool withPeriod, const char* name) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        runtime.advanceSeconds(s.wait);
        const bool changed = withPeriod ? ts.updateTimestampWithPeriod(s.eventTime)
                                        : ts.updateTimestamp(s.eventTime);
        EXPECT_EQ(changed, s.changed) << name << " step " << i;
        EXPECT_NEAR(ts.dataTime() - ts.baseTime(), s.advancedBy, 1e-9) << name << " step " << i;
        EXPECT_EQ(ts.rolloverOverflow(), s.resynchronised) << name << " step " << i;
        EXPECT_EQ(ts.usPreviousSensorTime(), s.eventTime) << name << " step " << i;
    }
}

}  // namespace

TEST(Timestamp, RollingEventTimes) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"first update synchronises", {{1, 100, true, 0, true}}},
        {"first update at event time 0 reports no change", {{1, 0, false, 0, true}}},
        {"65000 then 500 advances 1036 ticks",
         {{1, 65000, true, 0, true}, {1, 500, true, 1036 / 1024.0, false}}},
        {"the same event time twice",
         {{1, 1024, true, 0, true}, {1, 2048, true, 1.0, false}, {1, 2048, false, 1.0, false}}},
        {"a pause of 64 s resynchronises",
         {{1, 1000, true, 0, true}, {63.9, 2024, true, 1.0, false}, {64, 3048, true, 0, true}}},
        {"wrapping twice accumulates",
         {{1, 60000, true, 0, true},
          {2, 1000, true, 6536 / 1024.0, false},
          {2, 60000, true, 65536 / 1024.0, false}}},
    };
    for (const auto& c : cases) {
        platform::ManualRuntime runtime;
        VLTimestamp ts;
        run(ts, runtime, c.steps, false, c.name);
    }
}

TEST(Timestamp, FirstSynchronisationSetsTheFirstTimeOnce) {
    platform::ManualRuntime runtime;
    VLTimestamp ts;
    runtime.advanceSeconds(1);
    const double start = platform::Clock::referenceDateNow();
    ts.updateTimestamp(uint16_t{10});
    EXPECT_DOUBLE_EQ(ts.firstTime(), start);
    EXPECT_DOUBLE_EQ(ts.dataTime(), start);
    runtime.advanceSeconds(100);
    ts.updateTimestamp(uint16_t{20});  // resynchronises, firstTime stays
    EXPECT_DOUBLE_EQ(ts.firstTime(), start);
    EXPECT_DOUBLE_EQ(ts.timeSinceFirst(), 100);
}

TEST(Timestamp, WithPeriodResynchronisesAfterSilenceLongerThanTheReportedInterval) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"10 s silence, 2 s reported: resynchronise",
         {{1, 1000, true, 0, true}, {10, 1000 + 2048, true, 0, true}}},
        {"10 s silence, 8 s reported: advance",
         {{1, 1000, true, 0, true}, {10, 1000 + 8192, true, 8.0, false}}},
        {"regular updates advance",
         {{1, 0, false, 0, true}, {1, 1024, true, 1.0, false}, {1, 2048, true, 2.0, false}}},
    };
    for (const auto& c : cases) {
        platform::ManualRuntime runtime;
        VLTimestamp ts;
        run(ts, runtime, c.steps, true, c.name);
    }
}

TEST(Timestamp, FootpodWholeAndFractionalUnits) {
    platform::ManualRuntime runtime;
    VLTimestamp ts;
    ts.setUnitFactor(200);
    runtime.advanceSeconds(1);
    EXPECT_TRUE(ts.updateTimestamp(uint8_t{250}, uint8_t{100}));  // synchronises
    EXPECT_TRUE(ts.rolloverOverflow());
    EXPECT_EQ(ts.usPreviousSensorTime(), 250 * 200 + 100);
    runtime.advanceSeconds(1);
    // 2 whole units and 50 later, across the 256-unit wrap of the footpod's field.
    EXPECT_TRUE(ts.updateTimestamp(uint8_t{2}, uint8_t{50}));
    EXPECT_FALSE(ts.rolloverOverflow());
    EXPECT_EQ(ts.ulAccumOffset(), uint32_t(2 * 200 + 50 + 51200 - (250 * 200 + 100)));
    EXPECT_FALSE(ts.updateTimestamp(uint8_t{2}, uint8_t{50}));
}

TEST(Timestamp, OffsetOnRolloverUsesTheEventTimeAsOffset) {
    platform::ManualRuntime runtime;
    VLTimestamp ts;
    runtime.advanceSeconds(10);
    const double t = platform::Clock::referenceDateNow();
    EXPECT_TRUE(ts.updateTimestampAndOffsetOnRollover(2048));
    EXPECT_EQ(ts.ulAccumOffset(), 2048u);
    EXPECT_DOUBLE_EQ(ts.baseTime(), t - 2.0);
    EXPECT_DOUBLE_EQ(ts.firstTime(), t - 2.0);
    runtime.advanceSeconds(1);
    EXPECT_TRUE(ts.updateTimestampAndOffsetOnRollover(3072));
    EXPECT_EQ(ts.ulAccumOffset(), 3072u);
    EXPECT_DOUBLE_EQ(ts.dataTime(), t - 2.0 + 3.0);
}
