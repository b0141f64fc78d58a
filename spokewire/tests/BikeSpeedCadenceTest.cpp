// The speed, cadence and combined receivers: message sequences in, lines out.

#include <gtest/gtest.h>

#include "ConsoleTestSupport.h"
#include "spokewire/BikeSpeedCadence.h"

namespace spokewire {
namespace {

using Lines = std::vector<std::string>;
using Page = std::vector<uint8_t>;

// Cadence or speed message: toggle/page byte, background bytes, event time, revolutions.
Page message(uint8_t byte0, uint16_t time, uint16_t revolutions, uint8_t b1 = 0, uint8_t b2 = 0,
             uint8_t b3 = 0) {
    return {byte0,
            b1,
            b2,
            b3,
            static_cast<uint8_t>(time),
            static_cast<uint8_t>(time >> 8),
            static_cast<uint8_t>(revolutions),
            static_cast<uint8_t>(revolutions >> 8)};
}

Page combined(uint16_t cadenceTime, uint16_t cadenceRevs, uint16_t wheelTime, uint16_t wheelRevs) {
    return {static_cast<uint8_t>(cadenceTime), static_cast<uint8_t>(cadenceTime >> 8),
            static_cast<uint8_t>(cadenceRevs), static_cast<uint8_t>(cadenceRevs >> 8),
            static_cast<uint8_t>(wheelTime),   static_cast<uint8_t>(wheelTime >> 8),
            static_cast<uint8_t>(wheelRevs),   static_cast<uint8_t>(wheelRevs >> 8)};
}

template <typename Sensor>
void feed(Sensor& sensor, const std::vector<Page>& pages) {
    for (const Page& page : pages)
        sensor.ANT_eventNotification(0x9A, page.data());
}

TEST(BikeCadence, RevolutionsStopsWrapsAndBackgroundPages) {
    testing::CapturedLines out;
    BikeCadenceDisplay cadence;
    cadence.setDeviceNum(5);
    cadence.setChannel(1);
    feed(cadence, {message(0x00, 64232, 65534),  // first: seeds, counts as no revolution
                   message(0x00, 65000, 65535),  // 0.75 s: 80 rpm
                   message(0x00, 232, 0),        // both counters wrap: 80 rpm again
                   message(0x00, 232, 1),        // same time: keeps 80
                   message(0x00, 432, 2)});      // 200/1024 s: 307 rpm, held at 255
    EXPECT_EQ(out.lines(), (Lines{"5|cadence|80|65535|0|1|", "5|cadence|80|0|0|1|",
                                  "5|cadence|80|1|0|1|", "5|cadence|255|2|0|1|"}));
    out.clear();
    std::vector<Page> idle(15, message(0x00, 432, 2));
    feed(cadence, idle);  // 15 messages without a revolution: still turning
    EXPECT_TRUE(out.lines().empty());
    feed(cadence, {message(0x00, 432, 2), message(0x00, 432, 2)});
    EXPECT_EQ(out.lines(), (Lines{"5|cadence|0|2|1|1|", "5|cadence|0|2|1|1|"}));
    out.clear();
    feed(cadence, {message(0x81, 432, 2, 0x08, 0x07, 0x00),  // toggled: paged from now on
                   message(0x82, 432, 2, 0x0F, 0x39, 0x30)});
    EXPECT_EQ(out.starting("5|Batt"), (Lines{"5|Batt|cd|1h|1|"}));
    EXPECT_EQ(out.starting("5|Manufact"), (Lines{"5|Manufact|cd|15|0|0|5|1|"}));
    EXPECT_EQ(out.starting("5|Software"), (Lines{"5|Software|cd|12345|0|5|1|"}));
}

TEST(BikeCadence, TwoSensorsCountTheirOwnIdleMessages) {
    testing::CapturedLines out;
    BikeCadenceDisplay a, b;
    a.setDeviceNum(1);
    b.setDeviceNum(2);
    for (int i = 0; i < 16; ++i) {
        a.ANT_eventNotification(0x9A, message(0x00, 100, 7).data());
        Page turning = message(0x00, static_cast<uint16_t>(768 * i), static_cast<uint16_t>(i));
        b.ANT_eventNotification(0x9A, turning.data());
    }
    EXPECT_EQ(out.starting("1|"), (Lines{"1|cadence|0|7|1|0|"}));
}

TEST(BikeSpeed, SpeedDistanceAndUnknownWheel) {
    testing::CapturedLines out;
    BikeSpeedDisplay speed;
    speed.setDeviceNum(6);
    speed.setChannel(2);
    feed(speed, {message(0x00, 0, 100)});  // wheel circumference 0
    feed(speed, {message(0x00, 1024, 101)});
    speed.setWheelCirc(2096);
    feed(speed, {message(0x00, 2048, 102), message(0x00, 2560, 104), message(0x00, 2560, 105)});
    EXPECT_EQ(out.lines(), (Lines{"6|speed|0|0|101|0|2|", "6|speed|7545|419|102|0|2|",
                                  "6|speed|30182|419|104|0|2|", "6|speed|30182|210|105|0|2|"}));
    out.clear();
    std::vector<Page> idle(16, message(0x00, 2560, 105));
    feed(speed, idle);
    EXPECT_EQ(out.lines(), (Lines{"6|speed|0|0|105|1|2|"}));
}

// Speed and distance come from the wheel's whole millimetres, not from it cut to centimetres: one
// turn a second, two lines, whose distances add up to the wheel's two turns.
TEST(BikeSpeed, SpeedAndDistanceFollowTheWholeMillimetresOfTheWheel) {
    const struct {
        uint16_t circumference;
        Lines lines;
    } cases[] = {
        {255, {"6|speed|918|25|11|0|2|", "6|speed|918|26|12|0|2|"}},
        {2096, {"6|speed|7545|209|11|0|2|", "6|speed|7545|210|12|0|2|"}},
        {65535, {"6|speed|235926|6553|11|0|2|", "6|speed|235926|6554|12|0|2|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.circumference);
        testing::CapturedLines out;
        BikeSpeedDisplay speed;
        speed.setDeviceNum(6);
        speed.setChannel(2);
        speed.setWheelCirc(c.circumference);
        feed(speed, {message(0x00, 0, 10), message(0x00, 1024, 11), message(0x00, 2048, 12)});
        EXPECT_EQ(out.lines(), c.lines);
    }
}

TEST(BikeSpdCad, BothHalvesWithTheirOwnKeywords) {
    testing::CapturedLines out;
    BikeSpdCadDisplay sensor;
    sensor.setDeviceNum(3);
    sensor.setWheelCirc(2096);
    feed(sensor, {combined(1000, 10, 5000, 20), combined(1768, 11, 6024, 21),
                  combined(1768, 11, 7048, 22)});
    EXPECT_EQ(out.lines(), (Lines{"3|cadence2|80|11|0|0|", "3|speed2|7545|209|21|0|0|",
                                  "3|speed2|7545|210|22|0|0|"}));
    out.clear();
    std::vector<Page> idle(16, combined(1768, 11, 7048, 22));
    feed(sensor, idle);  // the cadence half stopped one message before the speed half
    EXPECT_EQ(out.starting("3|cadence2").size(), 2u);
    EXPECT_EQ(out.starting("3|cadence2").back(), "3|cadence2|0|11|1|0|");
    EXPECT_EQ(out.starting("3|speed2"), (Lines{"3|speed2|0|0|22|1|0|"}));
}

}  // namespace
}  // namespace spokewire
