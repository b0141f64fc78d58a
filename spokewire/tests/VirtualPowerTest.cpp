// The virtual power transmitter's pages and schedule, and its channel through the console.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ConsoleTestSupport.h"
#include "spokewire/TimerJobs.h"
#include "spokewire/VirtualPower.h"

namespace spokewire {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(VirtualPower& vp, uint16_t power, float speed, uint8_t cadence, uint16_t wheel) {
    uint8_t out[8] = {};
    vp.EncodeMainData(0, out, power, speed, cadence, wheel);
    return Bytes(out, out + 8);
}

TEST(VirtualPower, FirstWheelTorquePage) {
    VirtualPower vp;
    EXPECT_EQ(encode(vp, 250, 36, 90, 2096),
              (Bytes{0x11, 0x00, 0x01, 0x5A, 0xAD, 0x01, 0x0A, 0x01}));
    EXPECT_EQ(vp.periodStep, 429);
    EXPECT_NEAR(vp.wheelRevolutions, 2500.0 / 2096, 1e-5);
}

TEST(VirtualPower, PageScheduleOverTwoMinutes) {
    VirtualPower vp;
    for (int m = 1; m <= 120; ++m) {
        Bytes page = encode(vp, 200, 30, 85, 2096);
        uint8_t expected = m == 60 ? 0x50 : m == 120 ? 0x51 : m % 6 == 0 ? 0x10 : 0x11;
        ASSERT_EQ(page[0], expected) << "call " << m;
        if (m == 6) {
            EXPECT_EQ(page, (Bytes{0x10, 0x00, 0xFF, 85, 0xC8, 0x00, 0xC8, 0x00}));
        }
        if (m == 60) {
            EXPECT_EQ(page, (Bytes{0x50, 0xFF, 0xFF, 0x01, 0x02, 0x00, 0x85, 0x83}));
        }
        if (m == 120) {
            EXPECT_EQ(page, (Bytes{0x51, 0xFF, 0xFF, 0x01, 0xD2, 0x02, 0x96, 0x49}));
        }
    }
    // The 60th and 120th calls built a power-only page too, before the common page.
    EXPECT_EQ(vp.powerEventCount, 20);
}

TEST(VirtualPower, StandingWheelAndUnknownWheelAreDefined) {
    struct Case {
        const char* name;
        uint16_t power, wheel;
        float speed;
        uint16_t periodStep, torqueStep;
    } cases[] = {
        // 2096 x 7.3728 / 0.001 = 15453388, of which the low 16 bits remain.
        {"SpeedZero", 250, 2096, 0.0f, 52428, static_cast<uint16_t>(32594)},
        {"PowerZero", 0, 2096, 36.0f, 429, 0},
        {"WheelZero", 250, 0, 36.0f, 0, 0},
        {"Negative", 250, 2096, -5.0f, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPower vp;
        Bytes page = encode(vp, c.power, c.speed, 90, c.wheel);
        EXPECT_EQ(vp.periodStep, c.periodStep);
        EXPECT_EQ(vp.torqueStep, c.torqueStep);
        if (c.speed <= 0 || c.wheel == 0) {
            EXPECT_EQ(page[2], 0);  // the wheel does not turn
        }
    }
}

class VirtualPowerChannel : public testing::ConsoleTest {};

TEST_F(VirtualPowerChannel, PowerOutBroadcastsTheHostsPower) {
    start();
    console->ProcessArguments("-setWheelCirc 2096");
    console->ProcessArguments("-powerOut");
    EXPECT_TRUE(fake.called("AssignChannel_RTO 0 16 0"));
    EXPECT_TRUE(fake.called("SetChannelId_RTO 0 63333 11 5"));
    EXPECT_TRUE(out.has("powerOutOpen|63333|0|"));
    ASSERT_TRUE(console->virtualPowerEnabled);

    console->sendVirtualPower();  // no host power yet
    EXPECT_TRUE(fake.callsNamed("SendBroadcastData").empty());
    console->ProcessArguments("-broadcastPower 250 36 90");
    console->sendVirtualPower();
    EXPECT_EQ(fake.callsNamed("SendBroadcastData"),
              (std::vector<std::string>{"SendBroadcastData 0 11 00 01 5A AD 01 0A 01"}));

    console->handleVirtualPowerTimeout();  // counter moved: still fresh
    console->handleVirtualPowerTimeout();  // a whole window without host power
    console->sendVirtualPower();
    EXPECT_EQ(fake.callsNamed("SendBroadcastData").size(), 1u);

    out.clear();
    console->ProcessArguments("-close 0");
    fake.deliver();
    EXPECT_FALSE(console->virtualPowerEnabled);
    EXPECT_TRUE(out.has("Channel Closed|vpw|0|"));
}

}  // namespace
}  // namespace spokewire
