// The power receiver: page sequences of every meter type in, lines and requests out.

#include <gtest/gtest.h>

#include "ConsoleTestSupport.h"
#include "spokewire/BikePowerDisplay.h"

namespace spokewire {
namespace {

using Lines = std::vector<std::string>;
using Page = std::vector<uint8_t>;

Page powerOnly(uint8_t events, uint8_t pedal, uint8_t cadence, uint16_t accumulated,
               uint16_t power) {
    return {0x10,
            events,
            pedal,
            cadence,
            static_cast<uint8_t>(accumulated),
            static_cast<uint8_t>(accumulated >> 8),
            static_cast<uint8_t>(power),
            static_cast<uint8_t>(power >> 8)};
}

Page torquePage(uint8_t page, uint8_t events, uint8_t ticks, uint8_t cadence, uint16_t period,
                uint16_t torque) {
    return {page,
            events,
            ticks,
            cadence,
            static_cast<uint8_t>(period),
            static_cast<uint8_t>(period >> 8),
            static_cast<uint8_t>(torque),
            static_cast<uint8_t>(torque >> 8)};
}

Page ctfPage(uint8_t events, uint16_t slope, uint16_t time, uint16_t ticks) {
    return {0x20,
            events,
            static_cast<uint8_t>(slope >> 8),
            static_cast<uint8_t>(slope),
            static_cast<uint8_t>(time >> 8),
            static_cast<uint8_t>(time),
            static_cast<uint8_t>(ticks >> 8),
            static_cast<uint8_t>(ticks)};
}

class BikePowerTest : public ::testing::Test {
  protected:
    testing::FakeAntHost fake;
    testing::CapturedLines out;

    void SetUp() override {
        fake.bind(AntLibrary::shared());
        Output::setClocks(nullptr, [] { return std::time_t(1000); });
        Output::prevCTFTime = 1000;
    }
    void TearDown() override {
        Output::resetClocks();
        AntLibrary::shared().clear();
    }
    void feed(BikePowerDisplay& meter, const std::vector<Page>& pages, uint8_t event = 0x9A) {
        for (const Page& page : pages)
            meter.ANT_eventNotification(event, page.data());
    }
};

TEST_F(BikePowerTest, PowerOnlyMeterStartsAfterFourPagesAndOneMoreEvent) {
    BikePowerDisplay meter(1, 2096);
    meter.setDeviceNum(7);
    feed(meter, {powerOnly(1, 0xBC, 90, 200, 200), powerOnly(2, 0xBC, 90, 400, 200),
                 powerOnly(3, 0xBC, 90, 600, 200), powerOnly(4, 0xBC, 90, 800, 200)});
    EXPECT_TRUE(out.lines().empty());
    EXPECT_EQ(meter.getSensorType(), 1);
    feed(meter, {powerOnly(5, 0xBC, 90, 1000, 210), powerOnly(5, 0xBC, 90, 1000, 210),
                 powerOnly(6, 0x3C, 0xFF, 1200, 220), powerOnly(7, 0xE5, 91, 1400, 230),
                 powerOnly(8, 0xFF, 92, 1600, 240)});
    EXPECT_EQ(out.lines(), (Lines{"7|power|210|90|-1|-1|-1|1|1|0|0|60|1|1|",
                                  "7|power|220|4294967295|-1|-1|-1|2|1|0|0|60|2|1|",
                                  "log|warn|0|Invalid Pedal power|0|-1|",
                                  "7|power|230|91|-1|-1|-1|3|1|0|0|255|0|1|",
                                  "7|power|240|92|-1|-1|-1|4|1|0|0|255|0|1|"}));
}

TEST_F(BikePowerTest, WheelTorqueSpeedTorqueDistanceAndCoasting) {
    BikePowerDisplay meter(2, 2096);
    meter.setDeviceNum(8);
    feed(meter, {
                    torquePage(0x11, 10, 50, 80, 1000, 3000),  // start: nothing new yet
                    torquePage(0x11, 11, 51, 80, 2024, 3320),  // 10 Nm at one turn per 0.5 s
                    torquePage(0x11, 12, 52, 81, 3048, 3320),  // coasting: torque unchanged
                    torquePage(0x11, 13, 53, 82, 3048, 3640),  // period unchanged: stopped
                });
    EXPECT_EQ(out.lines(), (Lines{"8|power|0|0|0|0|0|0|2|1|0|255|0|2|",
                                  "8|power|125|80|15091|209|10|1|2|0|0|255|0|2|",
                                  "8|power|0|81|15091|210|0|2|2|1|0|255|0|2|",
                                  "8|power|0|82|0|209|10|3|2|0|1|255|0|2|"}));
}

// A wheel torque meter that does not know the cadence sends 0xFF ("invalid"): its line says
// none, as a power-only meter's does, never a cadence of 255 rpm.
TEST_F(BikePowerTest, AWheelTorqueMetersInvalidCadenceIsNone) {
    BikePowerDisplay meter(2, 2096);
    meter.setDeviceNum(8);
    feed(meter, {
                    torquePage(0x11, 10, 50, 0xFF, 1000, 3000),
                    torquePage(0x11, 11, 51, 0xFF, 2024, 3320),
                    torquePage(0x11, 12, 52, 85, 3048, 3640),
                });
    EXPECT_EQ(out.lines(), (Lines{"8|power|0|0|0|0|0|0|2|1|0|255|0|2|",
                                  "8|power|125|4294967295|15091|209|10|1|2|0|0|255|0|2|",
                                  "8|power|125|85|15091|210|10|2|2|0|0|255|0|2|"}));
}

TEST_F(BikePowerTest, CrankTorqueMeterThatStopsWritesZeroLines) {
    BikePowerDisplay meter(3, 0);
    meter.setDeviceNum(9);
    feed(meter,
         {torquePage(0x12, 1, 1, 0, 0, 0), torquePage(0x12, 2, 2, 0, 1536, 640)});  // 80 rpm, 20 Nm
    std::vector<Page> idle(12, torquePage(0x12, 2, 2, 0, 1536, 640));
    feed(meter, idle);
    EXPECT_EQ(out.lines(), (Lines{"9|power|167|80|-1|-1|640|1|3|0|0|255|0|3|",
                                  "9|power|0|0|-1|-1|640|1|3|1|0|255|0|3|"}));
    feed(meter, {torquePage(0x12, 2, 2, 0, 1536, 640)});
    EXPECT_EQ(out.lines().size(), 3u);  // every further broadcast
}

TEST_F(BikePowerTest, CrankTorqueFrequencyMeter) {
    BikePowerDisplay meter(4, 0);
    meter.setDeviceNum(10);
    feed(meter, {ctfPage(1, 250, 1000, 100)});
    // Its first page brings exactly one zero request.
    EXPECT_EQ(fake.callsNamed("SendAcknowledgedData_RTO"),
              (Lines{"SendAcknowledgedData_RTO 4 01 AA FF FF FF FF FF FF"}));
    feed(meter, {ctfPage(2, 250, 2500, 1600)});  // no offset yet: no line
    EXPECT_TRUE(out.lines().empty());
    meter.setOffset(500);
    feed(meter, {ctfPage(3, 250, 4000, 3100),  // 80 rpm, 60 Nm: 502 W
                 ctfPage(4, 99, 5000, 4600),   // slope out of range: cadence only
                 ctfPage(5, 501, 6500, 6100)});
    EXPECT_EQ(out.lines(), (Lines{"10|power|502|80|-1|-1|60|2|4|0|0|0|0|4|",
                                  "10|power|502|120|-1|-1|60|3|4|0|0|0|0|4|",
                                  "10|power|502|80|-1|-1|60|4|4|0|0|0|0|4|"}));
    EXPECT_EQ(fake.callsNamed("SendAcknowledgedData_RTO").size(), 1u);
    out.clear();
    feed(meter, {{0x01, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 0x01, 0xF4}});  // offset 500 reported
    EXPECT_EQ(out.lines(), (Lines{"10|Offset|pw|500|4|", "10|power|0|0|-1|-1|0|0|4|0|0|0|0|4|"}));
}

TEST_F(BikePowerTest, CalibrationAndCommonPages) {
    BikePowerDisplay meter(5, 0);
    meter.setDeviceNum(11);
    feed(meter, {
                    {0x01, 0x12, 0x03, 0x10, 0x00, 0xF0, 0xFF, 0xFF},  // no data yet: 33000
                    {0x01, 0xAC, 0x01, 0xFF, 0xFF, 0xFF, 0x9C, 0xFF},  // success, -100
                    {0x01, 0xAF, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00},  // failure, 16
                    {0x50, 0xFF, 0xFF, 0x03, 0x0F, 0x00, 0x39, 0x30},
                    {0x51, 0xFF, 0x00, 0x07, 0x15, 0xCD, 0x5B, 0x07},
                    {0x52, 0xFF, 0x00, 0x18, 0x15, 0x00, 0x80, 0xB3},  // 5400 x 2 s
                });
    EXPECT_EQ(out.lines(),
              (Lines{"calib_response|1|33000|1|1|-16|16|5|", "calib_response|1|-100|1|1|--|--|5|",
                     "calib_response|0|16|0|0|--|--|5|", "11|Manufact|pw|15|12345|3|11|5|",
                     "11|Software|pw|123456789|7|11|5|", "11|Batt|pw|3hrs|5|"}));
}

TEST_F(BikePowerTest, CalibrationRequestIsRetriedUntilAnswered) {
    BikePowerDisplay meter(6, 0);
    fake.failing = {"SendAcknowledgedData_RTO"};
    meter.SendCalibrationMsg(0xAA);
    EXPECT_EQ(out.lines(),
              (Lines{std::string("log|error|2|ANT_SendAcknowledgedData_RTO, Calibration request "
                                 "failed. \xEF\xBF\xBD|1|6|")}));  // 0xAA is not UTF-8
    fake.failing.clear();
    uint8_t none[8] = {};
    for (int i = 0; i < 45; ++i)
        meter.ANT_eventNotification(6, none);
    EXPECT_EQ(fake.callsNamed("SendAcknowledgedData_RTO").size(), 41u);  // first + 40 retries
    EXPECT_FALSE(meter.HandleRetransmit());
    meter.ANT_eventNotification(5, none);  // transfer done
    EXPECT_TRUE(meter.HandleRetransmit());
    meter.SendCalibrationMsg(0x42);  // not a request this class knows
    EXPECT_EQ(fake.callsNamed("SendAcknowledgedData_RTO").size(), 41u);
}

TEST_F(BikePowerTest, TwoMetersDoNotShareState) {
    auto run = [&](bool interleaved) {
        out.clear();
        BikePowerDisplay a(0, 2096), b(1, 2096);
        a.setDeviceNum(1);
        b.setDeviceNum(2);
        std::vector<Page> pagesA, pagesB;
        for (uint8_t i = 0; i < 6; ++i) {
            pagesA.push_back(torquePage(0x11, i, i, 80, static_cast<uint16_t>(1024 * i),
                                        static_cast<uint16_t>(320 * i)));
            pagesB.push_back(torquePage(0x12, static_cast<uint8_t>(100 + i), i, 0,
                                        static_cast<uint16_t>(1536 * i),
                                        static_cast<uint16_t>(640 * i)));
        }
        for (size_t i = 0; i < pagesA.size(); ++i) {
            a.ANT_eventNotification(0x9A, pagesA[i].data());
            if (interleaved)
                b.ANT_eventNotification(0x9A, pagesB[i].data());
        }
        if (!interleaved)
            for (const auto& page : pagesB)
                b.ANT_eventNotification(0x9A, page.data());
        Lines forA = out.starting("1|"), forB = out.starting("2|");
        return std::make_pair(forA, forB);
    };
    auto alone = run(false);
    auto together = run(true);
    EXPECT_EQ(alone, together);
    EXPECT_EQ(alone.first.back(), "1|power|125|80|15091|210|10|5|2|0|0|255|0|0|");
}

}  // namespace
}  // namespace spokewire
