// FE-C: decoded pages and their lines, and the pending control command sent after the next
// received message.

#include <gtest/gtest.h>

#include "ConsoleTestSupport.h"
#include "spokewire/FitnessEquipmentControl.h"

namespace spokewire {
namespace {

using Lines = std::vector<std::string>;
using Page = std::vector<uint8_t>;

const Page kTrainerData = {25, 1, 85, 0x10, 0x00, 0xC8, 0x00, 0x00};  // 200 W at 85 rpm
const Page kGeneralData = {16, 25, 10, 20, 0x88, 0x13, 0xFF, 0x00};   // 5 m/s

class FecChannel : public testing::ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        start();
        console->ProcessArguments("-fec 55 1");
        openCalls = fake.calls;
        out.clear();
        fake.calls.clear();
    }
    void receive(const Page& page, uint8_t event = 0x9A) {
        fake.channelEvent(0, event, page);
        fake.deliver();
    }
    Lines sent() { return fake.callsNamed("SendAcknowledgedData_RTO"); }
    Lines openCalls;
};

TEST_F(FecChannel, OpensWithPairingAndSendsLoadAfterTheNextMessage) {
    console->ProcessArguments("-setLoad 0 200");
    EXPECT_TRUE(sent().empty());
    receive(kTrainerData);
    EXPECT_EQ(sent(), (Lines{"SendAcknowledgedData_RTO 0 31 FF FF FF FF FF 20 03"}));
    receive(kTrainerData);
    EXPECT_EQ(sent().size(), 1u);  // delivered once
}

TEST_F(FecChannel, LatestCommandWinsAndFailedSendsStayPending) {
    console->ProcessArguments("-setLoad 0 200");
    console->ProcessArguments("-setResistanceMode 0 0.5");
    fake.failing = {"SendAcknowledgedData_RTO"};
    receive(kTrainerData);
    receive(kTrainerData);
    fake.failing.clear();
    receive(kTrainerData, 0x9B);  // acknowledged data also carries the command out
    receive(kTrainerData);
    EXPECT_EQ(sent(), (Lines(3, "SendAcknowledgedData_RTO 0 30 FF FF FF FF FF FF 64")));
    console->ProcessArguments("-initSpindown 0");
    receive(kTrainerData);
    EXPECT_EQ(sent().back(), "SendAcknowledgedData_RTO 0 01 C0 FF FF FF FF FF FF");
}

// A calibration request and a control command given before the trainer's next message: neither
// takes the other's place; both go out, one per message, in the order given. Of two control
// commands, the newer replaces the older (the trainer holds one target); so does a calibration
// request given again.
TEST_F(FecChannel, ACalibrationRequestAndAControlCommandBothReachTheTrainer) {
    const std::string calibration = "SendAcknowledgedData_RTO 0 01 C0 FF FF FF FF FF FF";
    const std::string power = "SendAcknowledgedData_RTO 0 31 FF FF FF FF FF 90 01";
    const std::string resistance = "SendAcknowledgedData_RTO 0 30 FF FF FF FF FF FF 64";
    const struct {
        const char* name;
        std::vector<std::string> commands;
        Lines sent;
    } cases[] = {
        {"spin-down, then a load", {"-initSpindown 0", "-setLoad 0 100"}, {calibration, power}},
        {"a load, then spin-down", {"-setLoad 0 100", "-initSpindown 0"}, {power, calibration}},
        {"a load, spin-down, a resistance",
         {"-setLoad 0 100", "-initSpindown 0", "-setResistanceMode 0 0.5"},
         {calibration, resistance}},
        {"spin-down twice around a load",
         {"-initSpindown 0", "-setLoad 0 100", "-initSpindown 0"},
         {power, calibration}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        for (const auto& command : c.commands)
            console->ProcessArguments(command);
        for (int message = 0; message < 4; ++message)
            receive(kTrainerData);
        EXPECT_EQ(sent(), c.sent);
    }
}

TEST_F(FecChannel, EveryBroadcastWritesAPowerLineAndCalibrationPagesTheirOwn) {
    receive(kTrainerData);  // no speed known yet
    receive(kGeneralData);
    receive({54, 0xFF, 0xFF, 0xFF, 0xFF, 0xD0, 0x07, 0x07});
    receive({71, 49, 3, 7, 0xFF, 0xFF, 0x20, 0x03});
    receive({2, 0x80, 0xFF, 20, 0x88, 0x13, 0x10, 0x27});
    receive({1, 0xC0, 0xFF, 21, 0x10, 0x00, 0xE8, 0x03});
    receive(kTrainerData, 0x9B);  // acknowledged: decoded, no line
    EXPECT_EQ(out.lines(), (Lines{"55|power|200|85|-1|-1|-1|4294967295|65535|0|0|0|0|0|",
                                  "55|power|200|85|18000|-1|-1|4294967295|65535|0|0|0|0|0|",
                                  "55|power|200|85|18000|-1|-1|4294967295|65535|0|0|0|0|0|",
                                  "55|power|200|85|18000|-1|-1|4294967295|65535|0|0|0|0|0|",
                                  "fec_spindown_progress|18000|20|10000|0|",
                                  "55|power|200|85|18000|-1|-1|4294967295|65535|0|0|0|0|0|",
                                  "fec_spindown_complete|1|1|21|1000|16|0|",
                                  "55|power|200|85|18000|-1|-1|4294967295|65535|0|0|0|0|0|"}));
    auto fec = std::dynamic_pointer_cast<FitnessEquipmentControlDisplay>(console->device(0));
    ASSERT_TRUE(fec);
    EXPECT_EQ(fec->codec().commandStatus, 255u);  // status 7 is not a status
    EXPECT_EQ(fec->codec().echoedTargetPower, 800);
    EXPECT_EQ(fec->codec().maximumResistance, 2000);
    EXPECT_EQ(fec->codec().targetPowerSupported, 2);
    // Device type 17 with the pairing bit.
    EXPECT_NE(std::find(openCalls.begin(), openCalls.end(), "SetChannelId_RTO 0 55 145 0"),
              openCalls.end());
}

// A power the trainer has not sent yet, or marks invalid (0xFFF), is shown as absent, the line
// still bringing the cadence and speed it measured; never as 0 W, nor as a line held back.
TEST_F(FecChannel, APowerNotMeasuredIsShownAsAbsent) {
    receive(kGeneralData);
    receive({25, 2, 90, 0x10, 0x00, 0xFF, 0x0F, 0x00});
    receive(kTrainerData);
    EXPECT_EQ(out.lines(),
              (Lines{"55|power|4294967295|4294967295|18000|-1|-1|4294967295|65535|0|0|0|0|0|",
                     "55|power|4294967295|90|18000|-1|-1|4294967295|65535|0|0|0|0|0|",
                     "55|power|200|85|18000|-1|-1|4294967295|65535|0|0|0|0|0|"}));
}

// A command still waiting for the trainer when its channel goes (closed by the host, taken by a
// reset of the stick, or ended by the program's end, the stick answering or not) will never be
// sent: the host is told it failed, once, with the resends made so far, before the channel's
// close. One the trainer received is not told; nor is anything sent after.
// A spin-down in progress tells the speed to reach in metres an hour, whole; a target the trainer
// marks invalid (0xFFFF) is shown as absent, as the power line shows its speed, and a fast one is
// never cut to 16 bits.
TEST_F(FecChannel, ASpindownTargetSpeedIsMetresAnHourOrAbsent) {
    const struct {
        const char* name;
        uint8_t low, high;  // in 1/1000 m/s
        const char* line;
    } cases[] = {
        {"5 m/s", 0x88, 0x13, "fec_spindown_progress|18000|20|10000|0|"},
        {"20 m/s, beyond 16 bits of metres an hour", 0x20, 0x4E,
         "fec_spindown_progress|72000|20|10000|0|"},
        {"invalid", 0xFF, 0xFF, "fec_spindown_progress|-1|20|10000|0|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        out.clear();
        receive({2, 0x80, 0xFF, 20, c.low, c.high, 0x10, 0x27});
        ASSERT_FALSE(out.lines().empty());
        EXPECT_EQ(out.lines().front(), c.line);  // the power line follows
    }
}

TEST_F(FecChannel, ACommandStillWaitingWhenItsChannelGoesIsToldFailedOnce) {
    const auto mode = [](int retries) {
        return "log|error|2|FE-C set mode: failed. Retries: " + std::to_string(retries) + "|0|0|";
    };
    const auto calibration = [](int retries) {
        return "log|error|2|FE-C calibration request: failed. Retries: " + std::to_string(retries) +
               "|0|0|";
    };
    const std::string closed = "Channel Closed|fec|0|";
    const struct {
        const char* what;
        const char* road;
        std::vector<std::string> commands;
        int messages;      // received from the trainer before the channel goes: one send each
        bool sendsFail;    // of the command waiting first
        bool silentStick;  // it answers no close
        Lines told;
    } cases[] = {
        {"a load, closed", "-close 0", {"-setLoad 0 200"}, 0, false, false, {mode(0), closed}},
        {"a resistance, reset",
         "-reset",
         {"-setResistanceMode 0 0.5"},
         0,
         false,
         false,
         {mode(0), closed}},
        {"a load, quit", "-q", {"-setLoad 0 200"}, 0, false, false, {mode(0), closed}},
        {"a load, quit, the stick not answering",
         "-q",
         {"-setLoad 0 200"},
         0,
         false,
         true,
         {mode(0)}},
        {"a load sent three times in vain, and a spin-down behind it, closed",
         "-close 0",
         {"-setLoad 0 200", "-initSpindown 0"},
         3,
         true,
         false,
         {mode(2), calibration(0), closed}},
        {"a load the trainer received, closed",
         "-close 0",
         {"-setLoad 0 200"},
         1,
         false,
         false,
         {closed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        for (const auto& command : c.commands)
            console->ProcessArguments(command);
        if (c.sendsFail)
            fake.failing = {"SendAcknowledgedData_RTO"};
        for (int message = 0; message < c.messages; ++message)
            receive(kTrainerData);
        fake.failing.clear();
        fake.silent.clear();
        if (c.silentStick)
            fake.silent = {"CloseChannel"};
        const auto fec =
            std::dynamic_pointer_cast<FitnessEquipmentControlDisplay>(console->device(0));
        ASSERT_TRUE(fec);
        out.clear();
        fake.calls.clear();
        console->ProcessArguments(c.road);
        fake.deliver();
        Lines told = out.starting("log|error|2|FE-C");
        for (const auto& line : out.starting("Channel Closed|"))
            told.push_back(line);
        EXPECT_EQ(told, c.told);
        // Nothing of it goes out after, and the trainer takes no command now (one given as its
        // channel went is told failed by the console at once).
        fec->HandleReceive(0x9A, kTrainerData.data());
        EXPECT_TRUE(sent().empty());
        out.clear();
        EXPECT_FALSE(fec->SetLoad(800));
        EXPECT_FALSE(fec->SendData());
    }
}

TEST(FitnessEquipmentControl, StandAloneEncoders) {
    FitnessEquipmentControl fec;
    uint8_t out[8];
    fec.EncodeSetWindResistance(out, 2.0f, 0, 1.5f);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
              (std::vector<uint8_t>{0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0xFF}));
    fec.EncodeSetWindResistance(out, 0.5f, 10, 0.25f);
    EXPECT_EQ(std::vector<uint8_t>(out + 5, out + 8), (std::vector<uint8_t>{50, 138, 25}));
    fec.EncodeSetTrackResistance(out, 0.05f, 0.004f);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
              (std::vector<uint8_t>{0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xCD, 0x00, 0x28}));
    fec.EncodeSetTrackResistance(out, 9.0f, -0.0002f);  // grade held at 2; rolling out of range
    EXPECT_EQ(std::vector<uint8_t>(out + 5, out + 8), (std::vector<uint8_t>{0x90, 0x01, 0xFF}));
    FitnessEquipmentControl::EncodeSetBasicResistance(out, 77.9f);
    EXPECT_EQ(out[7], 77);
}

}  // namespace
}  // namespace spokewire
