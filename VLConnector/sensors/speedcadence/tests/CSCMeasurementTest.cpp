#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "VLConnector/sensordata/VLSensorData.h"
#include "VLConnector/sensors/speedcadence/VLCSCMeasurementCh.h"
#include "platform/ble/Attributes.h"
#include "platform/runtime/ManualRuntime.h"

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::Uuid;

namespace {

// A measurement decoder fed values directly, as the Bluetooth queue would, one second apart.
struct MeasurementFeed {
    platform::ManualRuntime runtime;
    std::shared_ptr<VLCSCMeasurementCh> decoder =
        VLCharacteristicDecoder::make<VLCSCMeasurementCh>();
    std::shared_ptr<platform::ble::Characteristic> characteristic =
        std::make_shared<platform::ble::Characteristic>(*Uuid::fromString("2A5B"),
                                                        platform::ble::kPropertyNotify,
                                                        std::weak_ptr<platform::ble::Service>());
    MeasurementFeed() { decoder->setCharacteristic(characteristic); }

    bool feed(Bytes value, std::chrono::milliseconds after = 1s) {
        runtime.advance(after);
        characteristic->setValue(std::move(value));
        return decoder->decodeCharacteristicDataUsingLock();
    }
};

Bytes wheelAndCrank(uint32_t wheelRevs, uint16_t wheelTime, uint16_t crankRevs,
                    uint16_t crankTime) {
    return Bytes{0x03,
                 static_cast<uint8_t>(wheelRevs),
                 static_cast<uint8_t>(wheelRevs >> 8),
                 static_cast<uint8_t>(wheelRevs >> 16),
                 static_cast<uint8_t>(wheelRevs >> 24),
                 static_cast<uint8_t>(wheelTime),
                 static_cast<uint8_t>(wheelTime >> 8),
                 static_cast<uint8_t>(crankRevs),
                 static_cast<uint8_t>(crankRevs >> 8),
                 static_cast<uint8_t>(crankTime),
                 static_cast<uint8_t>(crankTime >> 8)};
}

Bytes wheelOnly(uint32_t revs, uint16_t time) {
    Bytes b = wheelAndCrank(revs, time, 0, 0);
    b[0] = 0x01;
    b.resize(7);
    return b;
}

Bytes crankOnly(uint16_t revs, uint16_t time) {
    return Bytes{0x02, static_cast<uint8_t>(revs), static_cast<uint8_t>(revs >> 8),
                 static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8)};
}

// The packet before `value`: each side it carries one revolution and one second earlier. The
// event a sensor's first packet carries may be of any age (it may have stood longer than the
// event time's span), so its first pair tells no rate: a sensor heard before, with its event
// times moving, dates the events of `value`.
Bytes earlier(const Bytes& value) {
    Bytes b = value;
    size_t at = 1;
    if (b[0] & 0x01) {
        const uint32_t revs =
            (b[1] | b[2] << 8 | b[3] << 16 | static_cast<uint32_t>(b[4]) << 24) - 1;
        const auto time = static_cast<uint16_t>((b[5] | b[6] << 8) - 1024);
        for (int i = 0; i < 4; ++i)
            b[1 + i] = static_cast<uint8_t>(revs >> (8 * i));
        b[5] = static_cast<uint8_t>(time);
        b[6] = static_cast<uint8_t>(time >> 8);
        at = 7;
    }
    if (b[0] & 0x02) {
        const auto revs = static_cast<uint16_t>((b[at] | b[at + 1] << 8) - 1);
        const auto time = static_cast<uint16_t>((b[at + 2] | b[at + 3] << 8) - 1024);
        b[at] = static_cast<uint8_t>(revs);
        b[at + 1] = static_cast<uint8_t>(revs >> 8);
        b[at + 2] = static_cast<uint8_t>(time);
        b[at + 3] = static_cast<uint8_t>(time >> 8);
    }
    return b;
}

// What the calculated record holds after one packet.
struct Want {
    uint16_t wheelRPM;
    uint32_t wheelRevs;
    float wheelTime;  // 1/1024 s
    uint8_t crankRPM;
    uint32_t crankRevs;
    float crankTime;
};

struct Step {
    Bytes value;
    Want want;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

void runSequence(const Sequence& s) {
    MeasurementFeed f;
    ASSERT_TRUE(f.feed(earlier(s.steps.front().value)));
    int i = 0;
    for (const Step& step : s.steps) {
        SCOPED_TRACE(std::string(s.name) + ", packet " + std::to_string(i++));
        ASSERT_TRUE(f.feed(step.value));
        auto c = f.decoder->stCalculatedData();
        EXPECT_EQ(c.instantWheelRPM, step.want.wheelRPM);
        EXPECT_EQ(c.accumWheelRevolutions, step.want.wheelRevs);
        EXPECT_FLOAT_EQ(c.accumSpeedTime, step.want.wheelTime);
        EXPECT_EQ(c.instantCrankRPM, step.want.crankRPM);
        EXPECT_EQ(c.accumCrankRevolutions, step.want.crankRevs);
        EXPECT_FLOAT_EQ(c.accumCadenceTime, step.want.crankTime);
    }
}

}  // namespace

TEST(CSCMeasurement, PublicVectorsGiveSpeedAndCadence) {
    MeasurementFeed f;
    const double wheel = 2.096;  // metres
    auto metresPerSecond = [&] {
        return f.decoder->stCalculatedData().instantWheelRPM * wheel / 60;
    };

    const Bytes first{0x03, 0xD9, 0x00, 0x00, 0x00, 0x77, 0x0C, 0x01, 0x00, 0x00, 0x98};
    ASSERT_TRUE(f.feed(earlier(first)));
    ASSERT_TRUE(f.feed(first));
    EXPECT_EQ(f.decoder->ulTotalWheelRevs(), 217u);
    EXPECT_EQ(f.decoder->stCalculatedData().instantWheelRPM, 0);  // the first only starts
    EXPECT_EQ(f.decoder->lastWheelDataTime(), 0);

    ASSERT_TRUE(f.feed({0x01, 0xDB, 0x00, 0x00, 0x00, 0x18, 0x12}));
    EXPECT_NEAR(metresPerSecond(), 3.0, 0.05);  // 2 revolutions in 1441/1024 s: 85 rpm
    EXPECT_EQ(f.decoder->stCalculatedData().instantWheelRPM, 85);
    EXPECT_GT(f.decoder->lastWheelDataTime(), 0);
    EXPECT_EQ(f.decoder->lastCadenceDataTime(), 0);

    ASSERT_TRUE(f.feed({0x03, 0xDC, 0x00, 0x00, 0x00, 0x91, 0x14, 0x03, 0x00, 0x4E, 0x9F}));
    EXPECT_NEAR(metresPerSecond(), 3.4, 0.05);  // 1 revolution in 633/1024 s: 97 rpm
    // 2 crank revolutions in 1870/1024 s are 65.7 rpm, counted in whole rpm.
    EXPECT_EQ(f.decoder->stCalculatedData().instantCrankRPM, 65);
    EXPECT_NEAR(f.decoder->stCalculatedData().instantCrankRPM, 66, 1);
    auto c = f.decoder->stCalculatedData();
    EXPECT_EQ(c.accumWheelRevolutions, 3u);
    EXPECT_FLOAT_EQ(c.accumSpeedTime, 1441 + 633);
    EXPECT_EQ(c.accumCrankRevolutions, 2u);
    EXPECT_FLOAT_EQ(c.accumCadenceTime, 1870);
    EXPECT_EQ(f.decoder->ulTotalWheelRevs(), 220u);
    EXPECT_GT(f.decoder->lastCadenceDataTime(), 0);
}

TEST(CSCMeasurement, AccumulatesAcrossRolloverAndHoldsBackImplausibleSamples) {
    const Sequence sequences[] = {
        {"wheel time and revolutions roll over",
         {{wheelOnly(65535, 0xFC00), {0, 0, 0, 0, 0, 0}},
          {wheelOnly(65537, 0x0400), {60, 2, 2048, 0, 0, 0}},  // 2 revolutions in 2 s
          {wheelOnly(65538, 0x0800), {60, 3, 3072, 0, 0, 0}}}},
        {"0xFFF0 then 0x0010 is 32 ticks",
         {{wheelOnly(100, 0xF410), {0, 0, 0, 0, 0, 0}},
          {wheelOnly(101, 0xFFF0), {20, 1, 3040, 0, 0, 0}},
          {wheelOnly(102, 0x0010), {20, 1, 3040, 0, 0, 0}},  // 1920 rpm: held back once
          {wheelOnly(103, 0x0030), {1920, 2, 3072, 0, 0, 0}}}},
        {"crank time and revolutions roll over",
         {{crankOnly(0xFFFF, 0xF800), {0, 0, 0, 0, 0, 0}},
          {crankOnly(0x0003, 0x0800), {0, 0, 0, 60, 4, 4096}}}},
        {"60 revolutions a second is noise, 49 passes the rate check",
         {{wheelOnly(0, 0), {0, 0, 0, 0, 0, 0}},
          {wheelOnly(60, 1024), {0, 0, 0, 0, 0, 0}},
          {wheelOnly(120, 2048), {0, 0, 0, 0, 0, 0}},           // 60 from 60: still noise
          {wheelOnly(169, 3072), {0, 0, 0, 0, 0, 0}},           // 2940 rpm: a jump, held back
          {wheelOnly(218, 4096), {2940, 49, 1024, 0, 0, 0}}}},  // confirmed
        {"a wheel jump from 100 to 250 rpm waits for confirmation",
         {{wheelOnly(0, 0), {0, 0, 0, 0, 0, 0}},
          {wheelOnly(6, 6144), {60, 6, 6144, 0, 0, 0}},
          {wheelOnly(16, 12288), {100, 16, 12288, 0, 0, 0}},
          {wheelOnly(41, 18432), {100, 16, 12288, 0, 0, 0}},
          {wheelOnly(66, 24576), {250, 41, 18432, 0, 0, 0}}}},
        {"a crank jump of 80 rpm waits for confirmation",
         {{crankOnly(0, 0), {0, 0, 0, 0, 0, 0}},
          {crankOnly(1, 1024), {0, 0, 0, 60, 1, 1024}},
          {crankOnly(3, 1536), {0, 0, 0, 60, 1, 1024}},  // 240 rpm
          {crankOnly(5, 2048), {0, 0, 0, 240, 3, 1536}}}},
        {"an unchanged event time accumulates nothing",
         {{wheelOnly(0, 0), {0, 0, 0, 0, 0, 0}},
          {wheelOnly(1, 1024), {60, 1, 1024, 0, 0, 0}},
          {wheelOnly(3, 1024), {60, 1, 1024, 0, 0, 0}},
          // The difference is taken from the count of the packet before: 1 revolution.
          {wheelOnly(4, 2048), {60, 2, 2048, 0, 0, 0}}}},
        {"crank-only packets read the crank fields from byte 1",
         {{crankOnly(10, 0x1000), {0, 0, 0, 0, 0, 0}},
          {crankOnly(11, 0x1400), {0, 0, 0, 60, 1, 1024}}}},
        {"one side per packet: a side's first reading only starts it, and its first new event "
         "has no rate",
         {{wheelOnly(5000, 0x2000), {0, 0, 0, 0, 0, 0}},
          {crankOnly(39, 0x2C00), {0, 0, 0, 0, 0, 0}},
          {crankOnly(40, 0x3000), {0, 0, 0, 0, 0, 0}},
          {wheelOnly(5001, 0x2400), {60, 1, 1024, 0, 0, 0}},
          {crankOnly(41, 0x3400), {60, 1, 1024, 60, 1, 1024}}}},
    };
    for (const Sequence& s : sequences)
        runSequence(s);
}

// After a stop longer than the event time's span (64 s) a rate is the truth when the packets in
// between pin the gap, and none (the value stays as old as it was) when the sensor went quiet;
// the next pair of events gives a rate again.
TEST(CSCMeasurement, RatesAcrossAGapLongerThanTheEventTimesSpan) {
    struct Case {
        const char* name;
        bool wheel;
        bool notifiesWhileStill;
        int rpm;     // after the one turn
        bool fresh;  // whether that rate is new
        // Still for exactly one span (64 s): the turn's time equals the last one's, and only
        // its count tells it; else for 64.3 s.
        bool exactSpan = false;
    };
    const Case cases[] = {
        {"wheel, notifying through a 64.3 s stop", true, true, 0, true},
        {"wheel, quiet through a 64.3 s stop", true, false, 128, false},
        {"crank, notifying through a 64.3 s stop", false, true, 0, true},
        {"crank, quiet through a 64.3 s stop", false, false, 128, false},
        {"wheel, notifying through a stop of exactly 64 s", true, true, 0, true, true},
        {"wheel, quiet through a stop of exactly 64 s", true, false, 128, false, true},
        {"crank, notifying through a coast of exactly 64 s", false, true, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeasurementFeed f;
        auto packet = [&](uint16_t revs, uint16_t time) {
            return c.wheel ? wheelOnly(revs, time) : crankOnly(revs, time);
        };
        auto rpm = [&] {
            const auto d = f.decoder->stCalculatedData();
            return c.wheel ? int{d.instantWheelRPM} : int{d.instantCrankRPM};
        };
        auto dataTime = [&] {
            return c.wheel ? f.decoder->lastWheelDataTime() : f.decoder->lastCadenceDataTime();
        };
        // 128 rpm (an event every 480 ticks) for a few seconds.
        const uint16_t last = 10 * 480;
        for (uint16_t i = 0; i <= 10; ++i)
            ASSERT_TRUE(f.feed(packet(i, static_cast<uint16_t>(i * 480)), 469ms));
        ASSERT_EQ(rpm(), 128);
        const double lastRate = dataTime();
        // Still for 64.3 s, then one turn: 307 ticks past one span (or exactly one span).
        const auto turn = static_cast<uint16_t>(last + (c.exactSpan ? 65536 : 65843));
        const auto lastStep = c.exactSpan ? 1000ms : 300ms;
        if (c.notifiesWhileStill) {
            for (int i = 0; i < (c.exactSpan ? 63 : 64); ++i)
                ASSERT_TRUE(f.feed(packet(10, last)));
            ASSERT_TRUE(f.feed(packet(11, turn), lastStep));
        } else {
            ASSERT_TRUE(f.feed(packet(11, turn), c.exactSpan ? 64000ms : 64300ms));
        }
        EXPECT_EQ(rpm(), c.rpm);
        if (c.fresh) {
            EXPECT_DOUBLE_EQ(dataTime(), VLSensorData::now());
        } else {
            EXPECT_DOUBLE_EQ(dataTime(), lastRate);
        }
        // Then turning at 128 rpm again (a jump from a stop waits for a second packet).
        ASSERT_TRUE(f.feed(packet(12, static_cast<uint16_t>(turn + 480)), 469ms));
        ASSERT_TRUE(f.feed(packet(13, static_cast<uint16_t>(turn + 960)), 469ms));
        EXPECT_EQ(rpm(), 128);
    }
}

// An odometer written while the wheel stands sets the sensor's count anew under the same event
// time, as often as the write is sent again: that is no event. The first turn after the stop is
// timed from the wheel's last real event, however many times its count was set meanwhile.
TEST(CSCMeasurement, ACountSetWhileTheWheelStandsIsNoEvent) {
    struct Case {
        const char* name;
        std::vector<uint32_t> setTo;  // the counts written during the stop, in order
    };
    const Case cases[] = {
        {"set to 0 once", {0}},
        {"set to 0, written again twice", {0, 0, 0}},
        {"set to a larger count", {1000000}},
        {"set to 0 from a count whose low half is about to turn", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeasurementFeed f;
        const bool nearTurn = std::string(c.name).find("about to turn") != std::string::npos;
        const uint32_t base = nearTurn ? 0x1FFF0u : 500u;
        // 128 rpm (an event every 480 ticks) for a few seconds.
        for (uint16_t i = 0; i <= 10; ++i)
            ASSERT_TRUE(f.feed(wheelOnly(base + i, static_cast<uint16_t>(i * 480)), 469ms));
        ASSERT_EQ(f.decoder->stCalculatedData().instantWheelRPM, 128);
        const uint32_t revsBefore = f.decoder->stCalculatedData().accumWheelRevolutions;
        const uint16_t last = 10 * 480;
        // Standing for 70.99 s, notifying every second; the count set anew every 5 s, the last
        // time 8 s before the wheel turns again.
        uint32_t count = base + 10;
        const int firstWrite = 63 - 5 * static_cast<int>(c.setTo.size() - 1);
        for (int second = 1; second <= 70; ++second) {
            if (second >= firstWrite && second <= 63 && (second - firstWrite) % 5 == 0)
                count = c.setTo[static_cast<size_t>((second - firstWrite) / 5)];
            ASSERT_TRUE(f.feed(wheelOnly(count, last)));
        }
        // Six turns, the last 70.99 s after the wheel's last event: 5.07 rpm.
        const auto turn = static_cast<uint16_t>(last + 72694);
        ASSERT_TRUE(f.feed(wheelOnly(count + 6, turn), 990ms));
        const auto calculated = f.decoder->stCalculatedData();
        EXPECT_EQ(calculated.instantWheelRPM, 5);
        EXPECT_DOUBLE_EQ(f.decoder->lastWheelDataTime(), VLSensorData::now());
        EXPECT_EQ(calculated.accumWheelRevolutions, revsBefore + 6);
        EXPECT_EQ(f.decoder->ulTotalWheelRevs(), count + 6);
    }
}

TEST(CSCMeasurement, ShortValuesAreIgnoredWhole) {
    const Bytes shortValues[] = {
        {},
        {0x01, 0x10, 0x00, 0x00, 0x00, 0x00},              // wheel data needs six bytes
        {0x02, 0x01, 0x00, 0x00},                          // crank data needs four
        {0x03, 0x10, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01},  // both need ten
    };
    for (const Bytes& value : shortValues) {
        MeasurementFeed f;
        ASSERT_TRUE(f.feed(wheelAndCrank(99, 0x0000, 9, 0x0000)));
        ASSERT_TRUE(f.feed(wheelAndCrank(100, 0x0400, 10, 0x0400)));
        ASSERT_TRUE(f.feed(wheelAndCrank(101, 0x0800, 11, 0x0800)));
        auto before = f.decoder->stCBSCPage0Data();
        auto calculated = f.decoder->stCalculatedData();
        EXPECT_FALSE(f.feed(value)) << ::testing::PrintToString(value);
        auto after = f.decoder->stCBSCPage0Data();
        EXPECT_EQ(after.usLastTime1024, before.usLastTime1024);
        EXPECT_EQ(after.usCumSpeedRevCount, before.usCumSpeedRevCount);
        EXPECT_EQ(after.usLastCadence1024, before.usLastCadence1024);
        EXPECT_EQ(after.usCumCadenceRevCount, before.usCumCadenceRevCount);
        EXPECT_EQ(f.decoder->stCalculatedData().accumWheelRevolutions,
                  calculated.accumWheelRevolutions);
        EXPECT_EQ(f.decoder->ulTotalWheelRevs(), 101u);
        EXPECT_TRUE(f.decoder->hasData());
        EXPECT_TRUE(f.decoder->hasSpeedData());
        // The next whole packet carries on from the last good one.
        ASSERT_TRUE(f.feed(wheelAndCrank(102, 0x0C00, 12, 0x0C00)));
        EXPECT_EQ(f.decoder->stCalculatedData().accumWheelRevolutions, 2u);
    }
}

TEST(CSCMeasurement, ResetStartsAFreshAccumulation) {
    MeasurementFeed f;
    ASSERT_TRUE(f.feed(wheelAndCrank(99, 0x0000, 9, 0x0000)));
    ASSERT_TRUE(f.feed(wheelAndCrank(100, 0x0400, 10, 0x0400)));
    ASSERT_TRUE(f.feed(wheelAndCrank(101, 0x0800, 11, 0x0800)));
    EXPECT_EQ(f.decoder->stCalculatedData().accumWheelRevolutions, 1u);
    f.decoder->resetUsingLock();
    EXPECT_FALSE(f.decoder->hasData());
    EXPECT_EQ(f.decoder->lastWheelDataTime(), 0);
    EXPECT_EQ(f.decoder->stCalculatedData().accumWheelRevolutions, 0u);
    // The first packet after the reset gives nothing, nor does the first new event after it
    // (the event before may be of any age); the next one does.
    ASSERT_TRUE(f.feed(wheelAndCrank(500, 0x1000, 20, 0x1000)));
    EXPECT_TRUE(f.decoder->hasData());
    EXPECT_EQ(f.decoder->stCalculatedData().accumWheelRevolutions, 0u);
    EXPECT_EQ(f.decoder->stCalculatedData().instantWheelRPM, 0);
    ASSERT_TRUE(f.feed(wheelAndCrank(501, 0x1400, 21, 0x1400)));
    EXPECT_EQ(f.decoder->stCalculatedData().accumWheelRevolutions, 0u);
    EXPECT_EQ(f.decoder->stCalculatedData().instantCrankRPM, 0);
    ASSERT_TRUE(f.feed(wheelAndCrank(502, 0x1800, 22, 0x1800)));
    EXPECT_EQ(f.decoder->stCalculatedData().accumWheelRevolutions, 1u);
    EXPECT_EQ(f.decoder->stCalculatedData().instantCrankRPM, 60);
    EXPECT_EQ(f.decoder->ulTotalWheelRevs(), 502u);
}

// Only an accepted rate makes speed or cadence fresh. A fresh decoder's first rates, taken at
// 29.9 km/h and 90 rpm, have nothing before them and wait for confirmation: until then the
// values keep no time (they show stale), never a fresh 0. A later refusal (noise) leaves the
// time of the last accepted rate.
TEST(CSCMeasurement, ARefusedRateLeavesTheValueStale) {
    MeasurementFeed f;
    const struct {
        Bytes value;
        bool wheelFresh;  // the wheel time is this packet's
        bool crankFresh;
        uint16_t wheelRPM;
        uint8_t crankRPM;
    } packets[] = {
        {wheelAndCrank(996, 0xFC00, 99, 0xFD56), false, false, 0, 0},      // only starts
        {wheelAndCrank(1000, 0x0000, 100, 0x0000), false, false, 0, 0},    // no rate yet
        {wheelAndCrank(1004, 0x0400, 101, 0x02AA), false, false, 0, 0},    // 240 and 90: jumps
        {wheelAndCrank(1008, 0x0800, 102, 0x0554), true, true, 240, 90},   // confirmed
        {wheelAndCrank(1108, 0x0C00, 103, 0x07FE), false, true, 240, 90},  // 100 rps: noise
        {wheelAndCrank(1112, 0x1000, 104, 0x0AA8), true, true, 240, 90},
    };
    double wheelTime = 0, crankTime = 0;
    int i = 0;
    for (const auto& p : packets) {
        SCOPED_TRACE("packet " + std::to_string(i++));
        ASSERT_TRUE(f.feed(p.value));
        const double now = VLSensorData::now();
        if (p.wheelFresh)
            wheelTime = now;
        if (p.crankFresh)
            crankTime = now;
        EXPECT_EQ(f.decoder->lastWheelDataTime(), wheelTime);
        EXPECT_EQ(f.decoder->lastCadenceDataTime(), crankTime);
        EXPECT_EQ(f.decoder->lastDataTime(), std::max(wheelTime, crankTime));
        EXPECT_EQ(f.decoder->stCalculatedData().instantWheelRPM, p.wheelRPM);
        EXPECT_EQ(f.decoder->stCalculatedData().instantCrankRPM, p.crankRPM);
    }
}
