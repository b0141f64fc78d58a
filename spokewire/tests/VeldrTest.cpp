// The smart-trainer command protocol: bursts, responses, retries and the stored load.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "ConsoleTestSupport.h"
#include "spokewire/TimerJobs.h"
#include "spokewire/Veldr.h"

namespace spokewire {
namespace {

using Lines = std::vector<std::string>;

TEST(Veldr, ParameterEncodings) {
    struct Case {
        const char* name;
        uint16_t value, expected;
    } cases[] = {
        {"resistance 0.25", Veldr::resistanceParameter(0.25f), 12287},
        {"resistance 2 held at 1", Veldr::resistanceParameter(2.0f), 0},
        {"grade 0", Veldr::gradeParameter(0.0f), 32768},
        {"grade -1", Veldr::gradeParameter(-1.0f), 0},
        {"grade +1 is the largest value", Veldr::gradeParameter(1.0f), 0xFFFF},
        {"grade 3 held at +1", Veldr::gradeParameter(3.0f), 0xFFFF},
        {"wind 0", Veldr::windSpeedParameter(0.0f), 32768},
        {"wind 32.768 is the largest value", Veldr::windSpeedParameter(32.768f), 0xFFFF},
        {"wind 50", Veldr::windSpeedParameter(50.0f), 0xFFFF},
        {"wind -32.768", Veldr::windSpeedParameter(-32.768f), 0},
        {"wind -40", Veldr::windSpeedParameter(-40.0f), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.name;
}

class VeldrChannel : public testing::ConsoleTest {
  protected:
    void SetUp() override {
        JobClock::setManual(boost::posix_time::time_from_string("2026-01-01 00:00:00"));
        ConsoleTest::SetUp();
        start();
        console->ProcessArguments("-vdant 0");
        ownMakersPage();
        out.clear();
        fake.calls.clear();
    }
    void TearDown() override {
        ConsoleTest::TearDown();
        JobClock::setReal();
    }
    // A tick of the retry job, a second after the last.
    void retryTick() {
        JobClock::advance(boost::posix_time::seconds(1));
        console->retryVeldrSetLoad();
    }
    // The trainer's manufacturer page, naming this system's maker: it takes commands from then.
    void ownMakersPage(uint8_t channel = 0) {
        receive(manufacturerPage(Veldr::kOwnManufacturer), channel);
    }
    static std::vector<uint8_t> manufacturerPage(uint16_t maker) {
        return {80, 0xFF, 0xFF, 2, static_cast<uint8_t>(maker), static_cast<uint8_t>(maker >> 8),
                1, 0};
    }
    void receive(std::vector<uint8_t> page, uint8_t channel = 0) {
        fake.channelEvent(channel, 0x9A, page);
        fake.deliver();
    }
    Lines bursts() { return fake.callsNamed("SendBurstTransferRetry"); }
    std::shared_ptr<VeldrDisplay> trainer(uint8_t channel = 0) {
        return std::dynamic_pointer_cast<VeldrDisplay>(console->device(channel));
    }
};

TEST_F(VeldrChannel, ErgBurstAndItsAnswer) {
    console->ProcessArguments("-setLoad 0 250");
    EXPECT_EQ(bursts(), (Lines{testing::burstSendLine(0, 0x42, 0, 250)}));
    receive({0xF0, 0x42, 0x00, 0x05, 0xFA, 0x00, 0x00, 0x01});
    receive({0xF0, 0x42, 0x00, 0x05, 0xFA, 0x00, 0x00, 0x01});  // a repetition
    EXPECT_EQ(out.lines(), (Lines{"trainer_mode|2|0|250|1"}));
    EXPECT_TRUE(trainer()->veldr().trainerModeAcknowledged());
}

TEST_F(VeldrChannel, ResponsesAndTrainerPages) {
    console->ProcessArguments("-setResistanceMode 0 0.5");
    receive({0xF0, 0x40, 0x00, 0x05, 0xFF, 0x1F, 0x00, 0x01});
    console->ProcessArguments("-initSpindown 0");
    receive({0xF0, 0x49, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00});
    receive({0xF0, 0x5A, 0x10, 0x27, 0xF4, 0x7E, 0x90, 0x01});  // 10 s, 25 degrees, 400
    receive({0xF0, 0x65, 0x00, 0x07, 0, 0, 0, 0});              // button pressed
    receive({0xF0, 0x65, 0x00, 0x07, 0, 0, 0, 0});
    receive({0x24, 0xE8, 0x03, 200, 7, 0xFF, 0xFF, 255});
    EXPECT_EQ(out.lines(), (Lines{"trainer_mode|4|0|50|1", "init_spindown_set|0|",
                                  "trainer_spindown|10000|25|400|0|", "button_start_pause|0|",
                                  "emotion_data|1000|200|7|65535|255|0|"}));
}

TEST_F(VeldrChannel, ResistanceAnswersBeyondTheCommandsRangeReadAsNone) {
    // The answer carries the resistance as the command does: 16383 none, 0 full. A larger word
    // is no resistance the trainer can have, and never a negative percentage.
    const struct {
        uint8_t low, high;
        const char* line;
    } cases[] = {{0xFF, 0x3F, "trainer_mode|4|0|0|1"},
                 {0x00, 0x40, "trainer_mode|4|0|0|1"},
                 {0xFF, 0xFF, "trainer_mode|4|0|0|1"},
                 {0x00, 0x00, "trainer_mode|4|0|100|1"}};
    uint8_t sequence = 0x10;
    for (const auto& c : cases) {
        out.clear();
        receive({0xF0, 0x40, 0x00, sequence++, c.low, c.high, 0x00, 0x01});
        EXPECT_EQ(out.lines(), (Lines{c.line})) << int(c.high) << " " << int(c.low);
    }
}

// A command the trainer never answers is sent again each second, eleven times, silently; when
// the last resend has had its second too, the host is told once that it failed, and nothing more
// is sent. The same load asked again is sent again: it never reached the trainer.
TEST_F(VeldrChannel, UnansweredModeIsResentElevenTimesThenToldFailedOnce) {
    console->ProcessArguments("-setLoad 0 250");
    for (int tick = 0; tick < 11; ++tick)
        retryTick();
    EXPECT_TRUE(out.lines().empty());
    ASSERT_EQ(bursts().size(), 12u);  // the command and 11 resends, each a new sequence
    EXPECT_EQ(bursts().back(), testing::burstSendLine(0, 0x42, 11, 250));
    for (int tick = 0; tick < 5; ++tick)
        retryTick();
    EXPECT_EQ(out.lines(), (Lines{"log|error|2|Veldr set mode: failed. Retries: 11|0|0|"}));
    EXPECT_EQ(bursts().size(), 12u);
    EXPECT_FALSE(console->trainerCommands[0].of(TrainerCommandKind::Mode).served);

    out.clear();
    console->ProcessArguments("-setLoad 0 250");
    EXPECT_EQ(bursts().back(), testing::burstSendLine(0, 0x42, 12, 250));
    receive({0xF0, 0x42, 0x00, 0x20, 0xFA, 0x00, 0x00, 0x01});
    retryTick();
    EXPECT_EQ(out.lines(), (Lines{"trainer_mode|2|0|250|1"}));
    EXPECT_EQ(console->trainerCommands[0].of(TrainerCommandKind::Mode).retries, 0);
    EXPECT_EQ(bursts().size(), 13u);
}

// A command given just before the retry job's tick is not sent again at that tick: the trainer
// has its whole retry interval to answer, whenever the tick falls. It is sent again at the next
// tick, and failed after its eleven resends, as one given just after a tick.
TEST_F(VeldrChannel, ACommandGivenJustBeforeATickWaitsItsWholeIntervalToBeSentAgain) {
    for (const int beforeTickMs : {10, 500, 990}) {
        SCOPED_TRACE(beforeTickMs);
        fake.calls.clear();
        out.clear();
        retryTick();
        JobClock::advance(boost::posix_time::milliseconds(1000 - beforeTickMs));
        console->ProcessArguments("-setLoad 0 250");
        ASSERT_EQ(bursts().size(), 1u);
        JobClock::advance(boost::posix_time::milliseconds(beforeTickMs));
        console->retryVeldrSetLoad();
        EXPECT_EQ(bursts().size(), 1u);
        for (int t = 0; t < 11; ++t)
            retryTick();
        EXPECT_TRUE(out.lines().empty());
        EXPECT_EQ(bursts().size(), 12u);
        retryTick();
        EXPECT_EQ(out.lines(), (Lines{"log|error|2|Veldr set mode: failed. Retries: 11|0|0|"}));
        EXPECT_EQ(bursts().size(), 12u);
    }
}

// Each command has its retries of its own: one sent while another was being retried starts
// from none.
TEST_F(VeldrChannel, ANewCommandGetsAllItsRetries) {
    console->ProcessArguments("-setGrade 0 0.05");
    for (int tick = 0; tick < 8; ++tick)
        retryTick();
    console->ProcessArguments("-setLoad 0 150");
    for (int tick = 0; tick < 11; ++tick)
        retryTick();
    EXPECT_TRUE(out.lines().empty());
    EXPECT_EQ(bursts().back(), testing::burstSendLine(0, 0x42, 20, 150));
    retryTick();
    EXPECT_EQ(out.lines(), (Lines{"log|error|2|Veldr set mode: failed. Retries: 11|0|0|"}));
}

// Two trainers, each with a command of its own unanswered: a command for the second does not
// take the first one's retries away. Each is sent again eleven times and told failed once;
// the answer of one confirms its own command only.
TEST_F(VeldrChannel, EachTrainersCommandHasItsOwnRetries) {
    console->ProcessArguments("-vdant 0");  // a second trainer on channel 1
    ownMakersPage(1);
    fake.calls.clear();
    out.clear();
    console->ProcessArguments("-setStandardMode 0 3");
    retryTick();
    console->ProcessArguments("-setStandardMode 1 4");
    console->ProcessArguments("-setLoad 1 200");  // the second trainer's newest command
    for (int tick = 0; tick < 10; ++tick)
        retryTick();
    receive({0xF0, 0x42, 0, 0x30, 200, 0, 0, 1}, 1);
    EXPECT_EQ(out.lines(), (Lines{"trainer_mode|2|1|200|1"}));
    const auto sentTo = [&](uint8_t channel) {
        const Lines sent = bursts();
        const std::string prefix = "SendBurstTransferRetry " + std::to_string(channel) + " ";
        return std::count_if(sent.begin(), sent.end(),
                             [&](const std::string& b) { return b.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(sentTo(0), 12);  // the command and its eleven resends
    EXPECT_EQ(sentTo(1), 12);  // two commands, the load sent again until its answer came
    for (int tick = 0; tick < 5; ++tick)
        retryTick();
    EXPECT_EQ(out.starting("log|"),
              (Lines{"log|error|2|Veldr set mode: failed. Retries: 11|0|0|"}));
    EXPECT_EQ(sentTo(0), 12);
    EXPECT_EQ(sentTo(1), 12);
}

// The trainer answers a command with the command's opcode and, where the answer carries it,
// the value the command sent (bytes 4-5; the level in byte 4): that answer confirms it, and it is
// not sent again. An answer with another opcode confirms nothing, nor does one with the opcode
// and another value (the answer to an older command of the same kind). The weight is a kind of
// its own, confirmed by its own answer.
TEST_F(VeldrChannel, OnlyTheAnswerToWhatWasSentConfirmsIt) {
    const struct {
        const char* command;
        uint8_t opcode;
        bool carriesValue;
        TrainerCommandKind kind;
    } cases[] = {
        {"-setResistanceMode 0 0.5", 0x40, true, TrainerCommandKind::Mode},
        {"-setStandardMode 0 3", 0x41, true, TrainerCommandKind::Mode},
        {"-setLoad 0 180", 0x42, true, TrainerCommandKind::Mode},
        {"-setSimMode 0 75 0.004 0.5", 0x43, false, TrainerCommandKind::Mode},
        {"-setRollingResistance 0 0.004", 0x44, true, TrainerCommandKind::Mode},
        {"-setWindResistance 0 0.51", 0x45, true, TrainerCommandKind::Mode},
        {"-setGrade 0 0.05", 0x46, true, TrainerCommandKind::Mode},
        {"-setGradient 0 30", 0x46, true, TrainerCommandKind::Mode},
        {"-setWindSpeed 0 3", 0x47, true, TrainerCommandKind::Mode},
        {"-initSpindown 0", 0x49, false, TrainerCommandKind::Mode},
        {"-setWeight 0 75", 0x60, true, TrainerCommandKind::Weight},
    };
    uint8_t sequence = 0x30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        console->ProcessArguments(c.command);
        const size_t sent = bursts().size();
        // The value the burst carried: bytes 16-17 (the level: byte 16 alone).
        std::istringstream hex(
            bursts().back().substr(std::string("SendBurstTransferRetry 0").size()));
        std::vector<int> bytes;
        for (std::string b; hex >> b;)
            bytes.push_back(std::stoi(b, nullptr, 16));
        ASSERT_EQ(bytes.size(), 24u);
        const auto low = static_cast<uint8_t>(bytes[16]);
        const auto high = static_cast<uint8_t>(c.opcode == 0x41 ? 0 : bytes[17]);
        const auto resent = [&] { return bursts().size() - sent; };
        // Another command's answer.
        const uint8_t other = c.opcode == 0x42 ? 0x41 : 0x42;
        receive({0xF0, other, 0, sequence++, low, high, 0, 1});
        retryTick();
        EXPECT_EQ(resent(), 1u);
        if (c.carriesValue) {
            // An answer to another value of the same command.
            receive({0xF0, c.opcode, 0, sequence++, static_cast<uint8_t>(low + 1), high, 0, 1});
            retryTick();
            EXPECT_EQ(resent(), 2u);
        }
        receive({0xF0, c.opcode, 0, sequence++, low, high, 0, 1});
        const size_t answered = resent();
        for (int tick = 0; tick < 13; ++tick)
            retryTick();
        EXPECT_EQ(resent(), answered);
        EXPECT_TRUE(out.starting("log|").empty());
        EXPECT_EQ(console->trainerCommands[0].of(c.kind).retries, 0);
    }
}

// A weight given while a mode command waits for its answer leaves that command to its retries:
// each is sent again until answered and ends in its answer or in its one failure line, whatever
// the other kind does.
TEST_F(VeldrChannel, AWeightAndAModeCommandEachEndInTheirAnswerOrTheirFailure) {
    const auto sentOf = [&](uint8_t opcode) {
        char prefix[40];
        std::snprintf(prefix, sizeof prefix, "SendBurstTransferRetry 0 48 %02X", opcode);
        const Lines sent = bursts();
        return std::count_if(sent.begin(), sent.end(),
                             [&](const std::string& b) { return b.rfind(prefix, 0) == 0; });
    };
    const std::string modeFailed = "log|error|2|Veldr set mode: failed. Retries: 11|0|0|";
    const std::string weightFailed = "log|error|2|Veldr set weight: failed. Retries: 11|0|0|";
    for (const char* modeCommand : {"-setLoad 0 200", "-setGrade 0 0.05"}) {
        const uint8_t opcode = modeCommand[4] == 'L' ? 0x42 : 0x46;
        SCOPED_TRACE(modeCommand);
        // Neither answered.
        fake.calls.clear();
        out.clear();
        console->ProcessArguments(modeCommand);
        console->ProcessArguments("-setWeight 0 75");
        for (int tick = 0; tick < 11; ++tick)
            retryTick();
        EXPECT_TRUE(out.lines().empty());
        retryTick();
        EXPECT_EQ(out.lines(), (Lines{modeFailed, weightFailed}));
        EXPECT_EQ(sentOf(opcode), 12);
        EXPECT_EQ(sentOf(0x60), 12);

        // The weight answered, the mode command not: only the mode command goes on and fails.
        fake.calls.clear();
        out.clear();
        console->ProcessArguments(modeCommand);
        console->ProcessArguments("-setWeight 0 75");
        receive({0xF0, 0x60, 0, static_cast<uint8_t>(0x40 + opcode), 0x4C, 0x1D, 0, 1});
        for (int tick = 0; tick < 12; ++tick)
            retryTick();
        EXPECT_EQ(out.starting("log|"), (Lines{modeFailed}));
        EXPECT_EQ(sentOf(opcode), 12);
        EXPECT_EQ(sentOf(0x60), 1);
    }
}

// Every mode command other than a load forgets the stored load: an ERG target right after one
// A command the trainer has not confirmed when its channel goes (closed by the host, taken by a
// reset of the stick, or ended by the program's end, the stick answering or not) will never be
// answered: the host is told it failed, once, before the channel's close. One the trainer
// confirmed, or one told failed already, is not told again.
TEST_F(VeldrChannel, ACommandUnansweredWhenItsChannelGoesIsToldFailedOnce) {
    const auto failed = [](int retries) {
        return "log|error|2|Veldr set mode: failed. Retries: " + std::to_string(retries) + "|0|0|";
    };
    const struct {
        const char* road;
        int ticks;  // of the retry job before the channel goes
        Lines told;
        bool silentStick = false;  // it answers no close
    } cases[] = {
        {"-close 0", 3, {failed(3), "Channel Closed|vdant|0|"}},
        {"-reset", 0, {failed(0), "Channel Closed|vdant|0|"}},
        {"-close 0", 12, {failed(11), "Channel Closed|vdant|0|"}},
        {"-q", 2, {failed(2), "Channel Closed|vdant|0|"}},
        {"-q", 2, {failed(2)}, true},
    };
    uint8_t sequence = 0x50;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.road) + " after " + std::to_string(c.ticks) + " ticks" +
                     (c.silentStick ? ", the stick silent" : ""));
        TearDown();
        SetUp();
        fake.silent.clear();
        if (c.silentStick)
            fake.silent = {"CloseChannel"};
        console->ProcessArguments("-setLoad 0 200");
        console->ProcessArguments("-setWeight 0 75");
        receive({0xF0, 0x60, 0, sequence++, 0x4C, 0x1D, 0, 1});  // the weight is confirmed
        for (int tick = 0; tick < c.ticks; ++tick)
            retryTick();
        console->ProcessArguments(c.road);
        fake.deliver();
        for (int tick = 0; tick < 13; ++tick)
            retryTick();
        Lines told = out.starting("log|");
        for (const auto& line : out.starting("Channel Closed|"))
            told.push_back(line);
        EXPECT_EQ(told, c.told);
    }
}

// is sent whatever it is, 0 W too (a host leaving a grade segment for a 0 W block).
TEST_F(VeldrChannel, ALoadAfterAnyOtherModeCommandIsSentZeroToo) {
    const char* const modeCommands[] = {
        "-setGrade 0 0.05",     "-setGradient 0 30",           "-setResistanceMode 0 0.3",
        "-setSimMode 0 75 0 0", "-setStandardMode 0 3",        "-setWeight 0 75",
        "-setWindSpeed 0 2",    "-setRollingResistance 0 0.1", "-setWindResistance 0 0.5",
        "-initSpindown 0",
    };
    for (uint16_t watts : {0, 200}) {
        for (const char* command : modeCommands) {
            SCOPED_TRACE(std::string(command) + ", then " + std::to_string(watts) + " W");
            console->ProcessArguments("-setLoad 0 " + std::to_string(watts));
            console->ProcessArguments(command);
            fake.calls.clear();
            console->ProcessArguments("-setLoad 0 " + std::to_string(watts));
            ASSERT_EQ(bursts().size(), 1u);
            // An ERG burst with the target, whatever its sequence number (byte 2).
            const std::string expected = testing::burstSendLine(0, 0x42, 0, watts);
            EXPECT_EQ(bursts()[0].substr(0, 30), expected.substr(0, 30));
            EXPECT_EQ(bursts()[0].substr(33), expected.substr(33));
            console->ProcessArguments("-setLoad 0 " + std::to_string(watts));  // the same again
            EXPECT_EQ(bursts().size(), 1u);
        }
    }
}

// A burst the library refuses is told as "set_mode_failed" with the opcode, and stays to be
// sent: the retry job sends it again.
TEST_F(VeldrChannel, RejectedBurstReportsTheOpcodeAndIsSentAgain) {
    fake.failing = {"SendBurstTransferRetry"};
    console->ProcessArguments("-setLoad 0 250");
    console->ProcessArguments("-setWeight 0 75.5");
    EXPECT_EQ(out.lines(), (Lines{"set_mode_failed|B|0|", "set_mode_failed|`|0|"}));
    fake.failing.clear();
    out.clear();
    retryTick();
    EXPECT_EQ(
        bursts(),
        (Lines{testing::burstSendLine(0, 0x42, 0, 250), testing::burstSendLine(0, 0x60, 1, 7550),
               testing::burstSendLine(0, 0x42, 2, 250), testing::burstSendLine(0, 0x60, 3, 7550)}));
    EXPECT_TRUE(out.lines().empty());
}

TEST_F(VeldrChannel, StoredLoadBelongsToOneTrainerChannel) {
    console->ProcessArguments("-vdant 0");  // a second trainer on channel 1
    ownMakersPage(1);
    fake.calls.clear();
    console->ProcessArguments("-setLoad 0 200");
    console->ProcessArguments("-setLoad 0 200");  // same load, same trainer: skipped
    console->ProcessArguments("-setLoad 1 200");  // another trainer: sent
    console->ProcessArguments("-setGrade 1 0.05");
    console->ProcessArguments("-setLoad 1 200");  // the grade reset the stored load
    EXPECT_EQ(bursts(), (Lines{testing::burstSendLine(0, 0x42, 0, 200),
                               testing::burstSendLine(1, 0x42, 0, 200),
                               testing::burstSendLine(1, 0x46, 1, Veldr::gradeParameter(0.05f)),
                               testing::burstSendLine(1, 0x42, 2, 200)}));
    // Both trainers have their commands served.
    EXPECT_TRUE(console->trainerCommands[0].of(TrainerCommandKind::Mode).served);
    EXPECT_TRUE(console->trainerCommands[1].of(TrainerCommandKind::Mode).served);
}

// The same load is not sent twice while the trainer holds it; once the link dropped (the channel
// went back to search), the trainer may come back without it, and the same load is sent again.
TEST_F(VeldrChannel, TheSameLoadIsSentAgainAfterTheLinkDropped) {
    console->ProcessArguments("-setLoad 0 200");
    receive({0xF0, 0x42, 0, 0x05, 200, 0, 0, 1});
    console->ProcessArguments("-setLoad 0 200");
    EXPECT_EQ(bursts().size(), 1u);
    fake.channelEvent(0, 8);  // back to search
    fake.deliver();
    console->ProcessArguments("-setLoad 0 200");
    EXPECT_EQ(bursts(), (Lines{testing::burstSendLine(0, 0x42, 0, 200),
                               testing::burstSendLine(0, 0x42, 1, 200)}));
}

// A power meter of the trainer's transmission type is a trainer of this system only once its
// manufacturer page has named this system's maker: before that page, and while a page names
// another maker, every command is refused (nothing sent, no sequence number used, the host told).
TEST_F(VeldrChannel, CommandsGoOutOnlyOnceTheManufacturerPageNamesThisSystemsMaker) {
    TearDown();
    ConsoleTest::SetUp();
    start();
    console->ProcessArguments("-vdant 0");
    fake.calls.clear();
    out.clear();
    console->ProcessArguments("-setLoad 0 200");
    console->ProcessArguments("-setGrade 0 0.05");
    for (int tick = 0; tick < 3; ++tick)
        retryTick();
    receive(manufacturerPage(Veldr::kOwnManufacturer + 1));
    console->ProcessArguments("-setLoad 0 210");
    EXPECT_TRUE(bursts().empty());
    EXPECT_EQ(trainer()->veldr().commandSequence, 0);
    const auto lines = out.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("set_mode_failed|", 0) == 0; }),
              3);
    ownMakersPage();
    console->ProcessArguments("-setLoad 0 220");
    EXPECT_EQ(bursts(), (Lines{testing::burstSendLine(0, 0x42, 0, 220)}));
    receive(manufacturerPage(13));  // a module maker's id names no trainer
    fake.calls.clear();
    console->ProcessArguments("-setLoad 0 230");
    retryTick();
    EXPECT_TRUE(bursts().empty());
}

TEST_F(VeldrChannel, TrainerIdentifiedAsVeldr) {
    TearDown();
    SetUp();  // fresh console, with a trainer broadcasting this time
    std::vector<std::vector<uint8_t>> pages(7, {0x10, 1, 0xFF, 90, 0, 0, 100, 0});
    fake.sensors.push_back({900, 11, 0xA5, pages});
    console->ProcessArguments("-vdant 900");
    EXPECT_TRUE(out.has("log|debug|0|veldr found|0|-1|"));
    EXPECT_TRUE(out.has("id|vdant|900|1|UNKNOWN|"));
}

}  // namespace
}  // namespace spokewire
