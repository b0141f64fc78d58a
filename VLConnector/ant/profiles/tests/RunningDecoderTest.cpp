#include <gtest/gtest.h>

#include <limits>

#include "VLConnector/ant/profiles/VLFootpodSensor.h"
#include "VLConnector/ant/profiles/VLMultiSportSensor.h"
#include "VLConnector/ant/profiles/tests/AntPageBuffers.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

// Page 1: time fraction, time, distance, distance16|speed, speed256, strides, latency.
Page page1(uint16_t distance16, uint8_t strides, uint8_t speed = 0, uint8_t speed256 = 0) {
    return {1,
            0,
            0,
            static_cast<uint8_t>(distance16 >> 4),
            static_cast<uint8_t>(((distance16 & 0x0F) << 4) | speed),
            speed256,
            strides,
            0};
}

TEST(FootpodDecoder, AccumulatesDistanceAndStridesAcrossRollovers) {
    platform::ManualRuntime runtime;
    VLFootpodSensor footpod;
    struct Step {
        uint16_t distance16;
        uint8_t strides;
        uint32_t accumDistance16, accumStrides;
    } steps[] = {
        {4000, 240, 0, 0},  // first page only seeds
        {4090, 250, 90, 10},
        {5, 3, 101, 19},  // 4090 -> 5 adds 11/16 m; 250 -> 3 adds 9
        {5, 3, 101, 19},
    };
    for (const auto& s : steps) {
        runtime.advanceSeconds(2);
        auto b = dataBuffer(page1(s.distance16, s.strides));
        EXPECT_FALSE(footpod.processMessage(&b));
        EXPECT_EQ(footpod.accumulatedDistance16(), s.accumDistance16);
        EXPECT_EQ(footpod.accumulatedStrides(), s.accumStrides);
    }
    auto data = std::static_pointer_cast<VLFootpodData>(footpod.getData());
    EXPECT_FLOAT_EQ(data->accumulatedDistance(), 101 / 16.0f);
    EXPECT_EQ(data->accumulatedStride(), 19u);
    EXPECT_FALSE(footpod.hasData());
}

// A footpod at 3 m/s and 1.5 strides a second, four pages a second, its counts rolling over
// while in reach. After a silence it may start its counts again: a fall over a silence adds
// nothing, a rollover after steady reception counts, a silence long enough for the counts to
// turn whole tells nothing.
TEST(FootpodDecoder, CountsStartedAgainAfterASilenceAddNothing) {
    struct Case {
        const char* name;
        double silence;
        uint16_t distanceAfter;  // 1/16 m
        uint8_t stridesAfter;
        uint32_t distanceAdded, stridesAdded;
    };
    // The ride ends at distance 4086/16 m and 255 strides.
    const Case cases[] = {
        {"a fall after 5 s of silence: started again", 5, 16, 2, 0, 0},
        {"a fall after 1 s without pages: rolled over", 1, 38, 1, 48, 2},
        {"70 s of silence: the counts may have turned whole", 70, 4095, 252, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualRuntime runtime;
        VLFootpodSensor footpod;
        double distance16 = 4086 - 40 * 12, strides = 255.5 - 40 * 0.375;
        for (int i = 0; i <= 40; ++i) {
            feedPage(footpod, page1(static_cast<uint16_t>(distance16) % 4096,
                                    static_cast<uint8_t>(strides)));
            runtime.advanceSeconds(0.25);
            distance16 += 12;
            strides += 0.375;
        }
        // Steady reception across rollovers of neither (the ride stays below them).
        const uint32_t distance = footpod.accumulatedDistance16();
        const uint32_t strideCount = footpod.accumulatedStrides();
        EXPECT_EQ(distance, 480u);
        EXPECT_EQ(strideCount, 15u);
        runtime.advanceSeconds(c.silence - 0.25);
        feedPage(footpod, page1(c.distanceAfter, c.stridesAfter));
        EXPECT_EQ(footpod.accumulatedDistance16() - distance, c.distanceAdded);
        EXPECT_EQ(footpod.accumulatedStrides() - strideCount, c.stridesAdded);
    }
}

TEST(FootpodDecoder, SpeedFallsBackToStatusPageAndStatusBitsDecode) {
    platform::ManualRuntime runtime;
    VLFootpodSensor footpod;
    auto p1 = dataBuffer(page1(0, 0));
    // Page 2: cadence 90 + 8/16, speed 2 + 128/256, status 0x6D.
    auto p2 = dataBuffer({2, 0, 0, 90, 0x82, 128, 0, 0x6D});
    footpod.processMessage(&p1);
    footpod.processMessage(&p2);
    auto data = std::static_pointer_cast<VLFootpodData>(footpod.getData());
    auto raw = std::static_pointer_cast<VLFootpodRawData>(footpod.getRawData());
    EXPECT_FLOAT_EQ(data->instantaneousSpeed(), 2.5f);
    EXPECT_FLOAT_EQ(raw->instantaneousSpeed(), 2.5f);
    EXPECT_FLOAT_EQ(data->cadence(), 90.5f);
    EXPECT_EQ(raw->moduleLocation(), 1);
    EXPECT_EQ(raw->unitHealth(), 3);
    EXPECT_EQ(raw->useState(), 1);
    EXPECT_EQ(raw->commonData()->batteryStatus(), 3);

    // Page 1 speed wins when not zero.
    auto fast = dataBuffer(page1(0, 0, 3, 64));
    footpod.processMessage(&fast);
    EXPECT_FLOAT_EQ(
        std::static_pointer_cast<VLFootpodData>(footpod.getData())->instantaneousSpeed(), 3.25f);

    footpod.reset();
    data = std::static_pointer_cast<VLFootpodData>(footpod.getData());
    EXPECT_EQ(data->instantaneousSpeed(), 0.0f);
    EXPECT_EQ(data->cadence(), 0.0f);
    // Common pages go to the base.
    auto p80 = dataBuffer({80, 0xFF, 0xFF, 1, 0x20, 0x00, 0x05, 0x00});
    EXPECT_TRUE(footpod.processMessage(&p80));
    EXPECT_FALSE(footpod.processMessage(nullptr));
}

// A footpod that carries its speed on page 1 sends 0 there when the runner stands: from then
// on page 2's speed, perhaps from before the stop, is no longer the runner's. One that never
// carried a speed on page 1 has only page 2's.
TEST(FootpodDecoder, OncePageOneCarriedASpeedItsZeroMeansStanding) {
    platform::ManualRuntime runtime;
    VLFootpodSensor footpod;
    auto speedShown = [&] {
        return std::static_pointer_cast<VLFootpodData>(footpod.getData())->instantaneousSpeed();
    };
    auto rawSpeedShown = [&] {
        return std::static_pointer_cast<VLFootpodRawData>(footpod.getRawData())
            ->instantaneousSpeed();
    };
    const Page running2 = {2, 0, 0, 90, 0x03, 64, 0, 0x01};  // 3.25 m/s
    const Page runningPage1 = page1(100, 10, 3, 64);
    const Page standingPage1 = page1(100, 10);
    struct Step {
        const char* what;
        Page page;
        float speed;
    } steps[] = {
        {"page 2 alone", running2, 3.25f},
        {"page 1 without a speed yet", standingPage1, 3.25f},
        {"page 1 with a speed", runningPage1, 3.25f},
        {"page 1 at a stand", standingPage1, 0.0f},
        {"page 2 still", running2, 0.0f},
        {"running again", runningPage1, 3.25f},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        runtime.advanceSeconds(0.25);
        feedPage(footpod, step.page);
        EXPECT_FLOAT_EQ(speedShown(), step.speed);
        EXPECT_FLOAT_EQ(rawSpeedShown(), step.speed);
    }
    // A reset forgets what page 1 carried.
    footpod.reset();
    feedPage(footpod, running2);
    feedPage(footpod, standingPage1);
    EXPECT_FLOAT_EQ(speedShown(), 3.25f);
}

class RecordingMultiSport : public VLMultiSportSensor {
  public:
    std::vector<::Page> sent;

  protected:
    bool sendBroadcast(const VLMultiSportSensor::Page& p) override {
        sent.emplace_back(p.begin(), p.end());
        return true;
    }
};

TEST(MultiSportMaster, DataPagesRunOneOneTwoThreeWithSetValues) {
    platform::ManualRuntime runtime;
    RecordingMultiSport sensor;
    EXPECT_EQ(sensor.commonPagePeriod(), 65);
    sensor.setSpeed(3.5f);
    sensor.setDistance(1234.5f);
    sensor.setLatitude(-33.9);
    sensor.setHeading(-1);
    sensor.setFixType(3);
    sensor.setElevation(100);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(sensor.broadcastPage(VLAntDeviceMaster::kNoPage));
    ASSERT_EQ(sensor.sent.size(), 5u);
    std::vector<uint8_t> numbers;
    for (const auto& p : sensor.sent)
        numbers.push_back(p[0]);
    EXPECT_EQ(numbers, (std::vector<uint8_t>{1, 1, 2, 3, 1}));
    const ::Page& p1 = sensor.sent[0];
    EXPECT_EQ(p1[1], 0xFF);
    EXPECT_EQ(p1[4] | p1[5] << 8, 12345);
    EXPECT_EQ(p1[6] | p1[7] << 8, 3500);
    const ::Page& p2 = sensor.sent[2];
    EXPECT_EQ(p2[1], 0x18);
    EXPECT_EQ(p2[2], 0x4B);
    EXPECT_EQ(p2[3], 0x7E);
    EXPECT_EQ(p2[4] >> 4, 0xE);
    const ::Page& p3 = sensor.sent[3];
    EXPECT_EQ(p3[4], 0x3F);  // fix type 3, heading low nibble 0xF
    EXPECT_EQ(p3[5], 0xFF);
    EXPECT_EQ(p3[6] | p3[7] << 8, 3000);
}

// Values no page field holds are sent by their low bits, never converted out of range.
TEST(MultiSportMaster, ValuesBeyondAnyFieldAreSentByTheirLowBits) {
    platform::ManualRuntime runtime;
    RecordingMultiSport sensor;
    // 5 * 2^61 + 5 * 2^13 tenths of a degree: beyond 64 bits, its low 16 bits are 0xA000.
    sensor.setHeading(0x1p60 + 0x1p12);
    EXPECT_EQ(sensor.page(3)[4] & 0x0F, 0);
    EXPECT_EQ(sensor.page(3)[5], 0x00);
    for (double huge : {1e300, -1e300, std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(huge);
        EXPECT_TRUE(sensor.setSpeed(static_cast<float>(huge)));
        EXPECT_TRUE(sensor.setDistance(static_cast<float>(huge)));
        EXPECT_TRUE(sensor.setElevation(static_cast<float>(huge)));
        EXPECT_TRUE(sensor.setLatitude(huge));
        EXPECT_TRUE(sensor.setLongitude(huge));
        EXPECT_TRUE(sensor.setHeading(huge));
        EXPECT_TRUE(sensor.broadcastPage(VLAntDeviceMaster::kNoPage));
    }
}

TEST(MultiSportMaster, ResetPagesTimestampAndReceivedPages) {
    platform::ManualRuntime runtime;
    RecordingMultiSport sensor;
    EXPECT_EQ(sensor.page(1), (VLMultiSportSensor::Page{1, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(sensor.page(2), (VLMultiSportSensor::Page{2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sensor.page(3),
              (VLMultiSportSensor::Page{3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    runtime.advance(std::chrono::milliseconds(1500));
    sensor.broadcastPage(VLAntDeviceMaster::kNoPage);
    EXPECT_EQ(sensor.sent[0][2] | sensor.sent[0][3] << 8, 1536);

    sensor.setLongitude(10);
    auto received = dataBuffer({0x82, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_TRUE(sensor.processMessage(&received));
    EXPECT_EQ(sensor.page(2), (VLMultiSportSensor::Page{2, 1, 2, 3, 4, 5, 6, 7}));
    auto other = dataBuffer({9, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_TRUE(sensor.processMessage(&other));
    EXPECT_EQ(sensor.page(2), (VLMultiSportSensor::Page{2, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
