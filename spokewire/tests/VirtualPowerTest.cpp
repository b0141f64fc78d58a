// The virtual power transmitter's pages and schedule, and its channel through the console.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <limits>

#include "ConsoleTestSupport.h"
#include "SimChipHost.h"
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

// A wheel that does not turn (a speed that is 0, negative or not finite, a wheel of unknown
// size, a revolution longer than the 16-bit period) sends no new wheel event: after a turning
// wheel's first event, the page repeats it (count, revolutions, period, torque), with the new
// cadence. Nothing of such a speed enters the running totals: the wheel turns on as before once
// the speed is back.
TEST(VirtualPower, AStandingWheelSendsNoNewWheelEvent) {
    struct Case {
        const char* name;
        float speed;
        uint16_t wheel;
    } cases[] = {
        {"SpeedZero", 0.0f, 2096},
        {"Negative", -5.0f, 2096},
        {"NotANumber", std::nanf(""), 2096},
        {"Infinite", INFINITY, 2096},
        {"WheelOfUnknownSize", 36.0f, 0},
        {"SlowerThanThePeriodCanSay", 0.2f, 2096},  // 2096 x 7.3728 / 0.2 = 77266 > 65535
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPower vp;
        const Bytes first = encode(vp, 250, 36, 90, 2096);
        ASSERT_EQ(first, (Bytes{0x11, 0x00, 0x01, 0x5A, 0xAD, 0x01, 0x0A, 0x01}));
        const Bytes standing = encode(vp, 250, c.speed, 80, c.wheel);
        EXPECT_EQ(standing, (Bytes{0x11, 0x01, 0x01, 80, 0xAD, 0x01, 0x0A, 0x01}));
        EXPECT_EQ(vp.wheelTorqueEventCount, 1);
        EXPECT_EQ(vp.periodStep, 0);
        EXPECT_EQ(vp.torqueStep, 0);
        EXPECT_NEAR(vp.wheelRevolutions, 2500.0 / 2096, 1e-5);
        // Back at 36 km/h: the next event follows the first as if the standstill had not been.
        EXPECT_EQ(encode(vp, 250, 36, 90, 2096),
                  (Bytes{0x11, 0x01, 0x02, 0x5A, 0x5A, 0x03, 0x14, 0x02}));
    }
    VirtualPower powerless;
    encode(powerless, 0, 36, 90, 2096);
    EXPECT_EQ(powerless.periodStep, 429);
    EXPECT_EQ(powerless.torqueStep, 0);  // power 0 turns the wheel without torque
}

// The running count of wheel turns stays a number however fast and long the wheel turns: the
// page carries its low 8 bits only.
TEST(VirtualPower, TheWheelCountStaysFiniteAtTheLargestSpeed) {
    VirtualPower vp;
    for (int m = 0; m < 200; ++m)
        encode(vp, 250, std::numeric_limits<float>::max(), 90, 2096);
    EXPECT_TRUE(std::isfinite(vp.wheelRevolutions));
    VirtualPower steady;
    for (int m = 0; m < 2000; ++m)
        encode(steady, 250, 36, 90, 2096);
    // 2000 intervals of 2500 / 2096 turns: 2385.49 turns, of which the page shows 2385 mod 256.
    EXPECT_EQ(encode(steady, 250, 36, 90, 2096)[2], (2001 * 2500 / 2096) % 256);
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

// What the pages cannot carry of "-broadcastPower" is refused with a line and changes nothing:
// the transmitter goes on with the last numbers taken, its wheel turning on.
TEST_F(VirtualPowerChannel, BroadcastPowerThatThePagesCannotCarryIsRefused) {
    start();
    console->ProcessArguments("-setWheelCirc 2096");
    console->ProcessArguments("-powerOut");
    console->ProcessArguments("-broadcastPower 250 36 90");
    console->sendVirtualPower();
    out.clear();
    for (const char* line :
         {"-broadcastPower 250 nan 90", "-broadcastPower 250 inf 90", "-broadcastPower 250 -5 90",
          "-broadcastPower 70000 36 90", "-broadcastPower 250 36 256", "-broadcastPower 250 3O 90"})
        console->ProcessArguments(line);
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{
                  "log|error|1|250|0|-1|", "log|error|1|nan|0|-1|", "log|error|1|90|0|-1|",
                  "log|error|1|250|0|-1|", "log|error|1|inf|0|-1|", "log|error|1|90|0|-1|",
                  "log|error|1|-broadcastPower 250 -5 90 refused: the speed takes 0 km/h or "
                  "more|0|-1|",
                  "log|error|1|-broadcastPower 70000 36 90 refused: the power takes 0 to 65535 "
                  "W|0|-1|",
                  "log|error|1|-broadcastPower 250 36 256 refused: the cadence takes 0 to 255 "
                  "rpm|0|-1|",
                  "log|error|1|250|0|-1|", "log|error|1|3O|0|-1|", "log|error|1|90|0|-1|"}));
    console->sendVirtualPower();
    EXPECT_EQ(fake.callsNamed("SendBroadcastData"),
              (std::vector<std::string>{"SendBroadcastData 0 11 00 01 5A AD 01 0A 01",
                                        "SendBroadcastData 0 11 01 02 5A 5A 03 14 02"}));
}

// Transmitters over the simulated stick, as the host opens and closes them: every transmitter
// the host was told open carries the host's power, each on its own channel, until it closes; and
// a transmitter opened after the others closed (by "-close" or "-reset") waits for power the
// host gives it, not the power the host gave the one before.
TEST(VirtualPowerTransmitters, EachOneToldOpenCarriesTheHostsPowerAndANewOneWaitsForIt) {
    testing::CapturedLines out;
    testing::SimChipHost host(std::make_shared<simant::SimAntChip>());
    host.bind(AntLibrary::shared());
    {
        Console console(AntLibrary::shared());
        console.exitProcess = [](int) {};
        ASSERT_TRUE(console.Test_Init());
        host.deliver();
        // The pages each channel has sent so far.
        const auto sent = [&](uint8_t channel) {
            int pages = 0;
            for (const auto& m : host.chip().hostMessages(0x4E))
                pages += m.size() > 1 && m[1] == channel;
            return pages;
        };
        const auto tick = [&] {
            console.sendVirtualPower();
            host.deliver();
        };
        console.ProcessArguments("-setWheelCirc 2096");
        console.ProcessArguments("-powerOut 1000");
        console.ProcessArguments("-powerOut 2000");
        host.deliver();
        EXPECT_TRUE(out.has("powerOutOpen|1000|0|"));
        EXPECT_TRUE(out.has("powerOutOpen|2000|1|"));
        console.ProcessArguments("-broadcastPower 250 36 90");
        tick();
        EXPECT_EQ(sent(0), 1);
        EXPECT_EQ(sent(1), 1);

        // Closing one leaves the other sending.
        console.ProcessArguments("-close 1");
        host.deliver();
        EXPECT_TRUE(out.has("Channel Closed|vpw|1|"));
        tick();
        EXPECT_EQ(sent(0), 2);
        EXPECT_EQ(sent(1), 1);

        // The last one closed, a new one waits for the host's power.
        console.ProcessArguments("-close 0");
        host.deliver();
        EXPECT_TRUE(out.has("Channel Closed|vpw|0|"));
        console.ProcessArguments("-powerOut 3000");
        host.deliver();
        EXPECT_TRUE(out.has("powerOutOpen|3000|0|"));
        tick();
        EXPECT_EQ(sent(0), 2);
        console.ProcessArguments("-broadcastPower 200 30 85");
        tick();
        EXPECT_EQ(sent(0), 3);

        // The same after a reset of the stick.
        console.ProcessArguments("-reset");
        host.deliver();
        EXPECT_EQ(out.starting("Channel Closed|vpw|0|").size(), 2u);
        const int beforeReopening = sent(0);
        console.ProcessArguments("-powerOut 4000");
        host.deliver();
        EXPECT_TRUE(out.has("powerOutOpen|4000|0|"));
        tick();
        EXPECT_EQ(sent(0), beforeReopening);
        console.ProcessArguments("-broadcastPower 200 30 85");
        tick();
        EXPECT_EQ(sent(0), beforeReopening + 1);
        console.closeLibrary();
    }
    AntLibrary::shared().clear();
}

}  // namespace
}  // namespace spokewire
