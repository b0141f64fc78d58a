// ANT+ speed, cadence and speed-and-cadence decoders: event times and counts in, revolutions,
// times and rates out.

#include <gtest/gtest.h>

#include "AntPageBuffers.h"
#include "VLConnector/ant/profiles/VLBikeSpeedCadenceSensors.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

Page revPage(uint8_t page, uint16_t time, uint16_t count) {
    return {page,
            0,
            0,
            0,
            static_cast<uint8_t>(time),
            static_cast<uint8_t>(time >> 8),
            static_cast<uint8_t>(count),
            static_cast<uint8_t>(count >> 8)};
}

Page combinedPage(uint16_t cadTime, uint16_t cadCount, uint16_t speedTime, uint16_t speedCount) {
    return {static_cast<uint8_t>(cadTime),    static_cast<uint8_t>(cadTime >> 8),
            static_cast<uint8_t>(cadCount),   static_cast<uint8_t>(cadCount >> 8),
            static_cast<uint8_t>(speedTime),  static_cast<uint8_t>(speedTime >> 8),
            static_cast<uint8_t>(speedCount), static_cast<uint8_t>(speedCount >> 8)};
}

struct StepCase {
    const char* name;
    uint16_t time0, count0, time1, count1;
    uint32_t revs;  // accumulated after the second message
    float time;     // accumulated (1/1024 s)
    uint16_t rpm;
};

TEST(CadenceDecoder, RevolutionStepTable) {
    const StepCase cases[] = {
        {"rollover, 1.5 s", 65000, 10, 1000, 12, 2, 1536, 80},
        {"20 per second is dropped", 1000, 10, 2024, 30, 0, 0, 0},
        {"unchanged event time adds nothing", 1000, 10, 1000, 11, 0, 0, 0},
        {"300 rpm saturates at the 8-bit limit", 0, 0, 1024, 5, 5, 1024, 255},
        {"256 rpm saturates too", 0, 0, 240, 1, 1, 240, 255},
        {"255 rpm fits", 0, 0, 4096, 17, 17, 4096, 255},
        {"240 rpm fits", 0, 0, 1024, 4, 4, 1024, 240},
    };
    for (const auto& c : cases) {
        platform::ManualRuntime runtime;
        VLBikeCadenceSensor cadence;
        const auto a = dataBuffer(revPage(0, c.time0, c.count0));
        const auto b = dataBuffer(revPage(0, c.time1, c.count1));
        cadence.processMessage(&a);
        EXPECT_EQ(cadence.accumRevolutions(), 0u) << c.name;  // the first only primes
        cadence.processMessage(&b);
        EXPECT_EQ(cadence.accumRevolutions(), c.revs) << c.name;
        EXPECT_FLOAT_EQ(cadence.accumTime(), c.time) << c.name;
        EXPECT_EQ(cadence.instantRPM(), c.rpm) << c.name;
        auto data = std::dynamic_pointer_cast<VLBikeCadenceData>(cadence.getData());
        EXPECT_FLOAT_EQ(data->accumCadenceTime(), c.time / 1024.0f) << c.name;
    }
}

TEST(CadenceDecoder, DroppedStepIsMeasuredFromForTheNext) {
    platform::ManualRuntime runtime;
    VLBikeCadenceSensor cadence;
    for (auto page : {revPage(0, 0, 0), revPage(0, 1024, 20), revPage(0, 2048, 21)}) {
        const auto b = dataBuffer(page);
        cadence.processMessage(&b);
    }
    EXPECT_EQ(cadence.accumRevolutions(), 1u);
    EXPECT_EQ(cadence.instantRPM(), 60);
}

TEST(SpeedDecoders, LimitsOfTheSpeedAndCombinedSensors) {
    platform::ManualRuntime runtime;
    struct Case {
        uint16_t revs;
        bool speedTakes, combinedTakes;
    } cases[] = {{25, true, true}, {40, false, true}, {60, false, false}};
    for (const auto& c : cases) {
        VLBikeSpeedSensor speed;
        VLBikeSpeedCadenceSensor combined;
        const auto s0 = dataBuffer(revPage(0, 0, 0));
        const auto s1 = dataBuffer(revPage(0, 1024, c.revs));
        speed.processMessage(&s0);
        speed.processMessage(&s1);
        EXPECT_EQ(speed.accumRevolutions(), c.speedTakes ? c.revs : 0u) << c.revs;
        const auto c0 = dataBuffer(combinedPage(0, 0, 0, 0));
        const auto c1 = dataBuffer(combinedPage(0, 0, 1024, c.revs));
        combined.processMessage(&c0);
        combined.processMessage(&c1);
        auto data = std::dynamic_pointer_cast<VLBikeSpeedCadenceData>(combined.getData());
        EXPECT_EQ(data->accumWheelRevolutions(), c.combinedTakes ? c.revs : 0u) << c.revs;
    }
}

TEST(SpeedDecoders, WheelRpmAndCombinedCrankStep) {
    platform::ManualRuntime runtime;
    VLBikeSpeedSensor speed;
    const auto a = dataBuffer(revPage(0, 0, 0));
    const auto b = dataBuffer(revPage(0, 10240, 11));  // 1.1 revolutions per second
    speed.processMessage(&a);
    speed.processMessage(&b);
    EXPECT_EQ(speed.instantRPM(), 66);

    VLBikeSpeedCadenceSensor combined;
    const auto c0 = dataBuffer(combinedPage(65000, 10, 100, 5));
    runtime.advanceSeconds(1);
    const auto c1 = dataBuffer(combinedPage(1000, 12, 100, 5));
    combined.processMessage(&c0);
    runtime.advanceSeconds(1);
    combined.processMessage(&c1);
    auto data = std::dynamic_pointer_cast<VLBikeSpeedCadenceData>(combined.getData());
    EXPECT_EQ(data->accumCrankRevolutions(), 2u);
    EXPECT_EQ(data->instantCrankRPM(), 80);
    EXPECT_FLOAT_EQ(data->accumCadenceTime(), 1.5f);
    EXPECT_EQ(data->accumWheelRevolutions(), 0u);
    EXPECT_GT(data->lastCadenceDataTime(), data->lastWheelDataTime());
    auto raw = std::dynamic_pointer_cast<VLBikeSpeedCadenceRawData>(combined.getRawData());
    EXPECT_EQ(raw->lastCadenceTime(), 1000);
    EXPECT_EQ(raw->totalCrankRevolutions(), 12);
}

TEST(SpeedDecoders, CombinedCrankRateSaturatesAtItsLimit) {
    platform::ManualRuntime runtime;
    struct Case {
        uint16_t crankRevs, span;
        int rpm;
    } cases[] = {{5, 1024, 255}, {1, 240, 255}, {4, 1024, 240}};
    for (const auto& c : cases) {
        VLBikeSpeedCadenceSensor combined;
        const auto c0 = dataBuffer(combinedPage(0, 0, 0, 0));
        const auto c1 = dataBuffer(combinedPage(c.span, c.crankRevs, 0, 0));
        combined.processMessage(&c0);
        combined.processMessage(&c1);
        auto data = std::dynamic_pointer_cast<VLBikeSpeedCadenceData>(combined.getData());
        EXPECT_EQ(int{data->instantCrankRPM()}, c.rpm) << c.crankRevs << " in " << c.span;
    }
}

TEST(SpeedDecoders, NumberedPagesAreDecodedFromTheirFirstChange) {
    platform::ManualRuntime runtime;
    VLBikeSpeedSensor speed;
    speed.setDeviceNumber(0x0102);
    const auto p0 = dataBuffer(revPage(0, 0, 0));
    Page page2 = revPage(2, 1024, 1);
    page2[1] = 9;
    page2[2] = 0x34;
    page2[3] = 0x12;
    const auto p2 = dataBuffer(page2);
    speed.processMessage(&p0);
    speed.processMessage(&p2);
    EXPECT_EQ(speed.pageState(), 2);
    auto raw = std::dynamic_pointer_cast<VLBikeSpeedRawData>(speed.getRawData());
    EXPECT_EQ(raw->commonData()->manufacturerId(), 9);
    EXPECT_EQ(raw->commonData()->serialNumberUpper(), 0x1234);
    EXPECT_EQ(raw->commonData()->serialNumberLower(), 0x0102);
    EXPECT_EQ(raw->totalWheelRevolutions(), 1);
}

}  // namespace
