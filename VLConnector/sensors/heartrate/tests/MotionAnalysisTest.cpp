// The motion-analysis characteristic: both layouts, the record built from the difference of two
// notifications (motion count and cadence, running, indoor cycling, repetition counting and
// elliptical values), smoothing of the legacy running type and taps.

#include <gtest/gtest.h>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisData.h"
#include "VLConnector/sensors/heartrate/VLVorlaMotionAnalysisCh.h"
#include "VLConnector/sensors/heartrate/tests/StrapFixture.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct MotionFeed {
    platform::ManualRuntime runtime;
    std::shared_ptr<VLVorlaMotionAnalysisCh> decoder =
        VLCharacteristicDecoder::make<VLVorlaMotionAnalysisCh>();
    std::shared_ptr<platform::ble::Characteristic> characteristic;

    explicit MotionFeed(uint16_t number = 0xE010) {
        characteristic = std::make_shared<platform::ble::Characteristic>(
            VLUUIDServices::uuidFromCharacteristicEnum(number), platform::ble::kPropertyNotify,
            std::weak_ptr<platform::ble::Service>());
        decoder->setCharacteristic(characteristic);
        decoder->setLayout(number);
    }
    // One notification a second.
    bool feed(Bytes value) {
        runtime.advanceSeconds(1);
        characteristic->setValue(std::move(value));
        return decoder->decodeCharacteristicDataUsingLock();
    }
    std::shared_ptr<VLVorlaMotionAnalysisData> record() { return decoder->getMotionAnalysisData(); }
};

// Flags 0x06: an 8-bit motion count and its update time; then the activity block, if any.
Bytes counted(uint8_t type, uint8_t count, uint16_t time1024, Bytes block = {}) {
    Bytes v{0x06, type, count, static_cast<uint8_t>(time1024), static_cast<uint8_t>(time1024 >> 8)};
    v.insert(v.end(), block.begin(), block.end());
    return v;
}

Bytes u24(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
}

Bytes jerkBlock(uint32_t x, uint32_t y, uint32_t z, uint8_t extraFlags = 0, Bytes extra = {}) {
    Bytes b{static_cast<uint8_t>(0x01 | extraFlags)};
    for (uint32_t v : {x, y, z}) {
        Bytes e = u24(v);
        b.insert(b.end(), e.begin(), e.end());
    }
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

}  // namespace

TEST(MotionAnalysis, MotionCountAndCadence) {
    struct Case {
        const char* name;
        std::vector<Bytes> notifications;
        double cadence;
        uint32_t motionCount;
    };
    const Case cases[] = {
        {"8-bit rollover, 2 s apart",
         {counted(0, 240, 0), counted(0, 250, 2048), counted(0, 4, 4096)},
         300,
         20},
        {"one per second",
         {counted(0, 99, 0), counted(0, 100, 1024), counted(0, 101, 2048)},
         60,
         2},
        {"no motion: no cadence",
         {counted(0, 100, 0), counted(0, 100, 1024), counted(0, 100, 2048)},
         0,
         0},
        {"16-bit counts differ in 16 bits: 1000 to 1300 is 300",
         {{0x02, 0, 0xE8, 0x03, 0, 0}, {0x02, 0, 0xE8, 0x03, 0, 4}, {0x02, 0, 0x14, 0x05, 0, 8}},
         300 * 60,
         300},
        {"16-bit rollover",
         {{0x02, 0, 0xF0, 0xFF, 0, 0}, {0x02, 0, 0xF0, 0xFF, 0, 4}, {0x02, 0, 0x0A, 0x00, 0, 8}},
         26 * 60,
         26},
        {"identical update times give no cadence",
         {counted(0, 1, 100), counted(0, 2, 1124), counted(0, 3, 1124)},
         0,
         2},
        // A count that goes back is no rollover: no motions invented, no cadence.
        {"8-bit count back by 10",
         {counted(0, 100, 0), counted(0, 102, 1024), counted(0, 92, 2048)},
         0,
         2},
        {"16-bit count back by 10",
         {{0x02, 0, 0xE8, 0x03, 0, 0}, {0x02, 0, 0xEA, 0x03, 0, 4}, {0x02, 0, 0xE0, 0x03, 0, 8}},
         0,
         2},
        {"counting on from where it went back",
         {counted(0, 100, 0), counted(0, 90, 1024), counted(0, 91, 2048)},
         60,
         1},
        {"8-bit rollover of 6 in one second",
         {counted(0, 250, 0), counted(0, 253, 1024), counted(0, 3, 2048)},
         360,
         9},
    };
    for (const Case& c : cases) {
        MotionFeed f;
        EXPECT_TRUE(f.feed(c.notifications[0])) << c.name;
        EXPECT_FALSE(f.record()) << c.name << ": the first notification only primes";
        for (size_t i = 1; i < c.notifications.size(); ++i)
            EXPECT_TRUE(f.feed(c.notifications[i])) << c.name;
        auto r = f.record();
        ASSERT_TRUE(r) << c.name;
        EXPECT_NEAR(r->cadenceRPM(), c.cadence, 1e-9) << c.name;
        EXPECT_EQ(r->motionCount(), c.motionCount) << c.name;
        EXPECT_EQ(f.decoder->lastDataTime(), platform::Clock::referenceDateNow()) << c.name;
    }
}

TEST(MotionAnalysis, RunningValues) {
    {
        // Type 6: raw per-motion differences, modulo 2^24.
        MotionFeed f;
        f.feed(counted(6, 10, 0, jerkBlock(0xFFFFF0, 100, 0, 0x86, {0x10, 0x00, 0x20, 0x00})));
        f.feed(counted(6, 12, 1024, jerkBlock(0x000010, 300, 0, 0x86, {0x50, 0x00, 0x30, 0x00})));
        auto r = f.record();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->activityType(), 6);
        EXPECT_EQ(r->runningSquaredJerkX(), 16.0);
        EXPECT_EQ(r->runningSquaredJerkY(), 100.0);
        EXPECT_EQ(r->runningSquaredJerkZ(), 0.0);
        EXPECT_DOUBLE_EQ(*r->runningGroundContactTimeSeconds(), 0.032);
        EXPECT_DOUBLE_EQ(*r->runningVerticalOscillationMetres(), 0.008);
        EXPECT_EQ(r->runningIsRunningStatus(), 2);
        // No motion: no running values, the status all the same.
        f.feed(counted(6, 12, 2048, jerkBlock(0x000020, 400, 0)));
        r = f.record();
        EXPECT_FALSE(r->runningSquaredJerkX());
        EXPECT_EQ(r->runningIsRunningStatus(), 1);
    }
    {
        // Type 1 is shown as 6 and smoothed: nothing until five samples, then their mean.
        MotionFeed f;
        f.feed(counted(1, 0, 0, jerkBlock(0, 0, 0)));
        uint32_t x = 0;
        for (int i = 1; i <= 5; ++i) {
            x += static_cast<uint32_t>(10 * i);  // per-motion 10, 20, 30, 40, 50
            f.feed(counted(1, static_cast<uint8_t>(i), static_cast<uint16_t>(1024 * i),
                           jerkBlock(x, 0, 0)));
            auto r = f.record();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->activityType(), 6);
            EXPECT_EQ(r->underlyingActivityType(), 1);
            if (i < 5)
                EXPECT_FALSE(r->runningSquaredJerkX()) << i;
            else
                EXPECT_EQ(r->runningSquaredJerkX(), 30.0);
        }
    }
}

TEST(MotionAnalysis, OtherActivities) {
    struct Case {
        const char* name;
        Bytes first, second;
        std::function<void(const VLVorlaMotionAnalysisData&)> check;
    };
    const Case cases[] = {
        {"indoor cycling", counted(2, 0, 0, {0x0E, 5, 250, 10}),
         counted(2, 0, 0, {0x0F, 0x2D, 0x00, 5, 4, 12}),
         [](const VLVorlaMotionAnalysisData& r) {
             EXPECT_EQ(r.indoorCyclingTrunkAngleDegrees(), 45);
             EXPECT_EQ(r.indoorCyclingRiderPosition(), 0);  // 5 is not a position
             EXPECT_EQ(r.indoorCyclingCumulativeSittingTime(), 10u);
             EXPECT_EQ(r.indoorCyclingCumulativeStandingTime(), 2u);
         }},
        {"repetition counting", counted(5, 0, 0, {0x0F, 0x00, 0x04, 0x00, 0x00, 0xF0, 0xFF, 3}),
         counted(5, 0, 0, {0x0F, 0x00, 0x08, 0x00, 0x02, 0x00, 0x04, 7}),
         [](const VLVorlaMotionAnalysisData& r) {
             EXPECT_EQ(r.xCountingCumulativeMovingTime(), 1.0);
             EXPECT_EQ(r.xCountingCumulativeCorrectPositionHeldTime(), 0.5);
             EXPECT_EQ(r.xCountingCumulativeIncorrectPositionHeldTime(), 1.015625);
             EXPECT_EQ(r.xCountingCurrentDeviceOrientation(), 0);  // 7 is not an orientation
         }},
        {"elliptical", counted(7, 0, 0, {0x01, 0x00, 0x01}), counted(7, 0, 0, {0x01, 0x80, 0x01}),
         [](const VLVorlaMotionAnalysisData& r) {
             EXPECT_EQ(r.ellipticalInstantaneousSpeed(), 1.5);
         }},
        {"activity 4 counts as none; its block is not read", counted(4, 0, 0, {0xFF}),
         counted(9, 0, 0),
         [](const VLVorlaMotionAnalysisData& r) { EXPECT_EQ(r.activityType(), 0); }},
        {"16-bit activity type",
         {0x01, 0x07, 0x00, 0x01, 0x00, 0x01},
         {0x01, 0x07, 0x00, 0x01, 0x00, 0x02},
         [](const VLVorlaMotionAnalysisData& r) {
             EXPECT_EQ(r.activityType(), 7);
             EXPECT_EQ(r.ellipticalInstantaneousSpeed(), 2.0);
         }},
    };
    for (const Case& c : cases) {
        MotionFeed f;
        EXPECT_TRUE(f.feed(c.first)) << c.name;
        EXPECT_TRUE(f.feed(c.second)) << c.name;
        auto r = f.record();
        ASSERT_TRUE(r) << c.name;
        c.check(*r);
    }
}

TEST(MotionAnalysis, TapsLegacyLayoutAndShortValues) {
    MotionFeed f;
    f.feed({0x08, 0x00, 0x03});
    EXPECT_FALSE(f.decoder->tapEventOccurred());  // the first notification never taps
    f.feed({0x08, 0x00, 0x03});
    EXPECT_FALSE(f.decoder->tapEventOccurred());
    f.feed({0x08, 0x00, 0x04});
    EXPECT_TRUE(f.decoder->tapEventOccurred());

    // Skipped fields are stepped over.
    f.decoder->setTapEventOccurred(false);
    f.feed({0xF8, 0x00, 0x05, 1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(f.decoder->tapEventOccurred());
    EXPECT_EQ(f.decoder->latestCumulativeChData().tapCount, 5);

    // Shorter than the flags announce: ignored, the last values kept.
    auto before = f.record();
    for (Bytes shortValue : {Bytes{}, Bytes{0x06, 0x00, 0x01}, Bytes{0x01, 0x06},
                             Bytes{0x00, 0x06, 0x01}, Bytes{0x00, 0x06, 0x01, 0x00}}) {
        EXPECT_FALSE(f.feed(shortValue));
        EXPECT_EQ(f.record(), before);
    }

    MotionFeed legacy(0xE00E);
    Bytes v{0x00, 0x00, 0x00, 10};
    v.resize(13, 0);
    EXPECT_TRUE(legacy.feed(v));
    Bytes w{0x03, 0x00, 0x04, 12, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0x10, 0x00};
    EXPECT_TRUE(legacy.feed(w));
    auto r = legacy.record();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->activityType(), 6);
    EXPECT_EQ(r->underlyingActivityType(), 1);
    EXPECT_EQ(r->motionCount(), 2u);
    EXPECT_EQ(r->runningIsRunningStatus(), 2);
    EXPECT_FALSE(r->runningSquaredJerkX());  // smoothed: not yet five samples
    Bytes tooShort(12, 0);
    EXPECT_FALSE(legacy.feed(tooShort));

    // reset forgets everything.
    legacy.decoder->resetUsingLock();
    EXPECT_FALSE(legacy.record());
    EXPECT_EQ(legacy.decoder->lastDataTime(), 0);
    EXPECT_EQ(legacy.decoder->motionCountAccumulator(), 0u);
}

TEST(MotionAnalysis, AStrapWithSixteenBitCountsOnTheRadio) {
    // Once a second the strap notifies 1000, 1300 and 1600 motions (16-bit counts with their
    // update times): 300 motions each time, not their low byte (44).
    straptest::StrapOptions options;
    options.motionNotifications = sim::ble::NotifyScript{std::chrono::seconds(1),
                                                         {{0x02, 0x00, 0xE8, 0x03, 0x00, 0x04},
                                                          {0x02, 0x00, 0x14, 0x05, 0x00, 0x08},
                                                          {0x02, 0x00, 0x40, 0x06, 0x00, 0x0C}},
                                                         nullptr};
    straptest::StrapFixture f(options);
    f.runtime.advance(std::chrono::milliseconds(1500));
    auto record = f.service->getMotionAnalysisData();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->motionCount(), 300u);
    f.runtime.advance(std::chrono::seconds(1));
    record = f.service->getMotionAnalysisData();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->motionCount(), 600u);
    EXPECT_DOUBLE_EQ(record->cadenceRPM(), 300 * 60.0);
}
