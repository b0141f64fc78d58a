// PowerBeam Pro, ic300 and ic400: scrambling, command messages, calibration status and the
// ic400 pairing job.

#include <gtest/gtest.h>

#include <cstring>

#include "ConsoleTestSupport.h"
#include "spokewire/ProprietaryTrainers.h"

namespace spokewire {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

Bytes encodePbp(PowerBeamPro& pbp, uint8_t packet) {
    uint8_t out[8];
    pbp.EncodeMainData(packet, out);
    pbp.decryptMessage(out);
    return Bytes(out, out + 8);
}

TEST(TrainerScrambler, KnownMessageAndRoundTrips) {
    PowerBeamPro pbp;
    pbp.SetDeviceId(0x1234);
    pbp.SetLoad(250);
    uint8_t out[8];
    pbp.EncodeMainData(1, out);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x01, 0x40, 0xB1, 0x74, 0xEE, 0x27, 0x41, 0x41}));

    const uint8_t* masks[2] = {ic300::kMasks, PowerBeamPro::kMasks};
    for (const uint8_t* m : masks) {
        for (int first = 0; first < 256; ++first) {
            uint8_t plain[8] = {static_cast<uint8_t>(first),     0x10, 0x0F, 0xA0,
                                static_cast<uint8_t>(first * 7), 0xFE, 0x02, 0x99};
            uint8_t message[8];
            std::memcpy(message, plain, 8);
            TrainerScrambler::encrypt(message, static_cast<uint16_t>(first * 257 + 3), m);
            TrainerScrambler::decrypt(message, static_cast<uint16_t>(first * 257 + 3), m);
            ASSERT_EQ(Bytes(message, message + 8), Bytes(plain, plain + 8)) << first;
        }
    }
    // Device number 0 and bit 1 clear everywhere: each byte is the nibble swap.
    uint8_t plain[8] = {0x01, 0x10, 0x21, 0x44, 0x85, 0x00, 0x11, 0x3C};
    uint8_t message[8];
    std::memcpy(message, plain, 8);
    TrainerScrambler::encrypt(message, 0, ic300::kMasks);
    for (int i = 1; i < 7; ++i)
        EXPECT_EQ(message[i], TrainerScrambler::swapNibbles(plain[i] ^ plain[0])) << i;
}

TEST(PowerBeamPro, CommandMessages) {
    PowerBeamPro pbp;
    pbp.SetDeviceId(0x0102);
    pbp.SetSensorId(0xABCD);
    pbp.SetLoad(250);
    EXPECT_EQ(encodePbp(pbp, 4), (Bytes{4, 0x10, 0x0F, 0xA0, 0xFA, 0xAB, 0xCD, 0}));
    pbp.SetGearRatio(108);
    pbp.SetGradient(150);
    EXPECT_EQ(encodePbp(pbp, 5), (Bytes{5, 0x20, 108, 80, 100, 0xAB, 0xCD, 0}));
    EXPECT_EQ(pbp.gradient, 100);
    pbp.IncreaseManualCalibrationValue();  // before any reading: 0 + 200
    pbp.SetManualCalibrationMode();
    EXPECT_EQ(encodePbp(pbp, 6), (Bytes{6, 0xE0, 0, 0x00, 0xC8, 0xAB, 0xCD, 0}));
    pbp.SetCalExit();
    EXPECT_EQ(encodePbp(pbp, 7), (Bytes{7, 0x00, 0, 0, 0, 0xAB, 0xCD, 0}));
}

TEST(PowerBeamPro, RollDownCalibrationStatus) {
    testing::CapturedLines out;
    PowerBeamPro pbp;
    std::time_t now = 1000;
    pbp.now = [&] { return now; };
    pbp.SetChannel(2);
    pbp.SetRollDownCalibrationMode(1);
    EXPECT_EQ(pbp.commandMode, 0xC0);
    auto status = [&](uint8_t cls, uint8_t step, uint16_t result = 0) {
        Bytes m{0x02,
                0,
                0,
                static_cast<uint8_t>(result >> 8),
                static_cast<uint8_t>(result),
                static_cast<uint8_t>(cls << 4 | step),
                0,
                0};
        pbp.Decode(m.data());
    };
    status(12, 0);
    now += 100;
    status(12, 1);
    now += 30;
    status(12, 1);  // after the end time: 0 left, the trainer is told to roll down
    EXPECT_EQ(pbp.commandMode, 0xD0);
    status(13, 2);
    status(13, 7);
    status(13, 11, 1234);
    EXPECT_EQ(pbp.commandMode, 0);
    status(14, 0, 1500);
    pbp.SetManualCalibrationMode();
    EXPECT_EQ(pbp.manualCalibrationValue, 1234);  // the stored result
    pbp.DecreaseManualCalibrationValue();
    EXPECT_EQ(pbp.manualCalibrationValue, 1300);
    EXPECT_EQ(out.lines(), (Lines{"pbp_calib_status|0|120|2|", "pbp_calib_status|1|20|2|",
                                  "pbp_calib_status|1|0|2|", "pbp_calib_coast|2|2|",
                                  "log|warn|0|Bad PowerBeam Calibration Status|0|-1|",
                                  "pbp_calib_result|1|1234|2|", "pbp_calib_manual|0|1500|2|"}));
}

class TrainerObjects : public ::testing::Test {
  protected:
    testing::FakeAntHost fake;
    testing::CapturedLines out;
    void SetUp() override { fake.bind(AntLibrary::shared()); }
    void TearDown() override { AntLibrary::shared().clear(); }
};

TEST_F(TrainerObjects, Ic300PowerSpeedAndStandstill) {
    ic300Display sensor(3);
    sensor.setDeviceNum(0x2211);
    auto data = [&](uint16_t period, uint16_t power, uint8_t battery) {
        uint8_t m[8] = {0x00,
                        battery,
                        90,
                        0,
                        static_cast<uint8_t>(period >> 8),
                        static_cast<uint8_t>(period),
                        static_cast<uint8_t>(power >> 8),
                        static_cast<uint8_t>(power)};
        sensor.codec().encryptMessage(m);
        sensor.ANT_eventNotification(0x9A, m);
    };
    data(409, 250, 0x10);  // 1000 cm/s: 36 km/h
    data(4095, 0, 0x00);   // standing
    data(0, 10, 0x10);     // no period: taken as standing
    EXPECT_EQ(out.lines(),
              (Lines{"8721|power|250|90|36000|0|9|0|0|0|0|0|0|3|", "8721|Batt|ic300|Ok|3|",
                     "8721|power|0|90|0|0|9|0|0|0|1|0|0|3|", "8721|Batt|ic300|Low|3|",
                     "8721|power|10|90|0|0|9|0|0|0|1|0|0|3|", "8721|Batt|ic300|Ok|3|"}));
    out.clear();
    uint8_t response[8] = {0x03, 5, 0x50, 0, 0x01, 0x02, 0x03, 0x04};
    sensor.ANT_eventNotification(0x9B, response);
    EXPECT_EQ(out.lines(), (Lines{"calib_response|1|33000|1|1|772|258|3|"}));
    sensor.SendCalibrationMsg();
    sensor.SetAutoZeroMode(1);
    sensor.SendAutoZeroMsg();
    EXPECT_EQ(fake.callsNamed("SendAcknowledgedData"),
              (Lines{"SendAcknowledgedData_RTO 3 01 AA FF FF FF FF FF FF",
                     "SendAcknowledgedData_RTO 3 01 AB 01 FF FF FF FF FF"}));
    EXPECT_EQ(out.lines().size(), 1u);  // the calibration response only: both got through
}

TEST_F(TrainerObjects, PowerBeamSendsItsCommandEveryThirdBroadcast) {
    PowerBeamProDisplay pbp(1);
    pbp.setDeviceNum(0x1234);
    uint8_t data[8] = {0x00, 80, 0x03, 0, 0x03, 0xE8, 0x00, 0xC8};  // 80 rpm, 1000 cm/s, 200 W
    pbp.codec().encryptMessage(data);
    for (int i = 0; i < 6; ++i)
        pbp.ANT_eventNotification(0x9A, data);
    EXPECT_EQ(fake.callsNamed("SendBroadcastData").size(), 2u);
    EXPECT_EQ(out.lines().front(), "4660|power|200|80|36000|3|9|0|0|0|0|0|0|1|");

    ic400ruDisplay unit(2);
    out.clear();
    for (int i = 0; i < 3; ++i)
        unit.ANT_eventNotification(0x9A, data);
    EXPECT_TRUE(out.lines().empty());  // the resistance unit writes no power lines
    EXPECT_EQ(fake.callsNamed("SendBroadcastData").size(), 3u);
}

class Ic400 : public testing::ConsoleTest {};

TEST_F(Ic400, PairsThePowerTapWithTheResistanceUnit) {
    start();
    console->ProcessArguments("-ic400 100 200");
    EXPECT_TRUE(fake.called("AssignChannel_RTO 0 1 1"));  // network 1
    EXPECT_TRUE(fake.called("SetChannelId_RTO 0 200 8 0"));
    EXPECT_TRUE(fake.called("SetChannelId_RTO 1 100 24 0"));
    console->handleIC400PowerTapSearch();  // nothing known yet
    fake.response(0, 0x51, {0, 200, 0, 8, 0});
    fake.response(1, 0x51, {1, 100, 0, 24, 0});
    fake.deliver();
    console->handleIC400PowerTapSearch();
    console->handleIC400PowerTapSearch();  // once only
    EXPECT_EQ(out.starting("log|info"),
              (Lines{"log|info|0|IC400 Powertap Sensor Id Sent to IC400 Resistance Unit|0|-1|"}));
    EXPECT_TRUE(out.has("id|ic400pt|200|0|"));
    EXPECT_TRUE(out.has("id|ic400ru|100|1|"));
    auto unit = std::dynamic_pointer_cast<ResistanceUnitDisplay>(console->device(1));
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->codec().sensorId, 200);
    EXPECT_EQ(unit->codec().gearRatio, 108);
}

// The same ic400 asked for twice, or a second ic400 beside the first, whatever the order in
// which its halves are identified: each resistance unit is given its own power tap's number,
// once; a unit whose power tap is gone is given nothing.
TEST_F(Ic400, EachResistanceUnitIsPairedWithItsOwnPowerTap) {
    const struct {
        const char* name;
        bool firstPairedFirst;  // the job ran between the two
        bool powerTapFirst;     // the second power tap is identified before its unit
    } cases[] = {
        {"the second after the first was paired, its power tap first", true, true},
        {"the second after the first was paired, its unit first", true, false},
        {"the second while the first waits", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start();
        const auto identify = [&](uint8_t channel, uint16_t number, uint8_t type) {
            fake.response(channel, 0x51,
                          {channel, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                           type, 0});
            fake.deliver();
        };
        const auto unitOn = [&](uint8_t channel) {
            return std::dynamic_pointer_cast<ResistanceUnitDisplay>(console->device(channel));
        };
        console->ProcessArguments("-ic400 100 200");  // power tap 200 on 0, unit 100 on 1
        identify(0, 200, 8);
        identify(1, 100, 24);
        if (c.firstPairedFirst)
            console->handleIC400PowerTapSearch();
        console->ProcessArguments("-ic400 300 400");  // power tap 400 on 2, unit 300 on 3
        if (c.powerTapFirst) {
            identify(2, 400, 8);
            console->handleIC400PowerTapSearch();
            identify(3, 300, 24);
        } else {
            identify(3, 300, 24);
            console->handleIC400PowerTapSearch();
            identify(2, 400, 8);
        }
        console->handleIC400PowerTapSearch();
        console->handleIC400PowerTapSearch();
        ASSERT_TRUE(unitOn(1) && unitOn(3));
        EXPECT_EQ(unitOn(1)->codec().sensorId, 200);
        EXPECT_EQ(unitOn(3)->codec().sensorId, 400);
        EXPECT_EQ(out.starting("log|info|0|IC400 Powertap Sensor Id Sent").size(), 2u);
    }
    // A unit whose power tap closed is paired no more.
    TearDown();
    SetUp();
    start();
    console->ProcessArguments("-ic400 100 200");
    fake.response(1, 0x51, {1, 100, 0, 24, 0});
    fake.deliver();
    console->ProcessArguments("-close 0");
    fake.deliver();
    console->handleIC400PowerTapSearch();
    ASSERT_NE(console->device(1), nullptr);
    EXPECT_EQ(
        std::dynamic_pointer_cast<ResistanceUnitDisplay>(console->device(1))->codec().sensorId, 0);
    EXPECT_TRUE(out.starting("log|info").empty());
}

// The pairing gives the resistance unit its gear ratio, unless the host gave it one: the host's
// stays, whether given before the pairing or after.
TEST_F(Ic400, AGearRatioTheHostGaveStaysOverThePairings) {
    const struct {
        const char* name;
        const char* before;  // given before the pairing
        const char* after;   // and after
        uint16_t ratio;
    } cases[] = {
        {"none given", "", "", 108},
        {"given before", "-setGearRatio 1 50", "", 50},
        {"given after", "", "-setGearRatio 1 60", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start();
        console->ProcessArguments("-ic400 100 200");
        console->ProcessArguments(c.before);
        fake.response(0, 0x51, {0, 200, 0, 8, 0});
        fake.response(1, 0x51, {1, 100, 0, 24, 0});
        fake.deliver();
        console->handleIC400PowerTapSearch();
        console->ProcessArguments(c.after);
        auto unit = std::dynamic_pointer_cast<ResistanceUnitDisplay>(console->device(1));
        ASSERT_TRUE(unit);
        EXPECT_EQ(unit->codec().gearRatio, c.ratio);
        EXPECT_EQ(unit->codec().sensorId, 200);
    }
}

// A request to a power sensor that does not reach it (out of reach, the stick refusing) is told
// in one line, as the power meter's is; one that does reach it is not.
TEST_F(Ic400, ARequestThatDoesNotReachThePowerSensorIsTold) {
    start();
    console->ProcessArguments("-ic300 5");
    fake.deliver();
    out.clear();
    console->ProcessArguments("-sendManualCalibration 0 -autozero 0 1");
    EXPECT_TRUE(out.lines().empty());
    fake.failing = {"SendAcknowledgedData_RTO"};
    console->ProcessArguments("-sendManualCalibration 0 -autozero 0 1");
    EXPECT_EQ(out.lines(), (Lines{"log|error|2|ANT_SendAcknowledgedData_RTO, Calibration request "
                                  "failed. \xEF\xBF\xBD|1|0|",
                                  "log|error|2|ANT_SendAcknowledgedData_RTO, Calibration request "
                                  "failed. \xEF\xBF\xBD|1|0|"}));
}

}  // namespace
}  // namespace spokewire
