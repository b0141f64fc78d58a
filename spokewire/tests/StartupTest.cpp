// Start-up of the library and the stick, the handshake, serial errors and tear-down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "ConsoleTestSupport.h"
#include "spokewire/HRMDisplay.h"
#include "spokewire/Program.h"

namespace spokewire {
namespace {

using testing::ConsoleTest;

std::vector<std::string> statusLines(int from, int count) {
    std::vector<std::string> out;
    for (int ch = from; ch < from + count; ++ch)
        out.push_back("channel_status|" + std::to_string(ch) + "|0|STATUS_UNASSIGNED_CHANNEL|");
    return out;
}

TEST_F(ConsoleTest, HandshakeEndsInAntAvailableThenUSB) {
    ASSERT_TRUE(console->Test_Init());
    auto expected = statusLines(0, 8);
    expected.push_back("ant_available|");
    auto second = statusLines(0, 8);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.push_back("USB|4047|4104|8|");
    EXPECT_EQ(out.lines(), expected);
    EXPECT_EQ(console->numChannels, 8);
    // Both network keys, in this byte order, then transmit power 3 once per key.
    EXPECT_EQ(fake.callsNamed("SetNetworkKey"),
              (std::vector<std::string>{"SetNetworkKey 0 60 126 25 212 162 88 230 11",
                                        "SetNetworkKey 1 240 45 122 89 198 131 30 180"}));
    EXPECT_EQ(fake.callsNamed("SetTransmitPower").size(), 2u);
    EXPECT_TRUE(fake.called("Init 0 50000 0 0"));
    EXPECT_TRUE(console->bDisplay);
}

TEST_F(ConsoleTest, CapabilitiesSetSearchOptions) {
    fake.advancedOptions = 0x20;
    fake.advancedOptions2 = 0x10;
    fake.channels = 4;
    ASSERT_TRUE(console->Test_Init());
    EXPECT_TRUE(console->hasLowPrioritySearch);
    EXPECT_TRUE(console->hasProximitySearch);
    EXPECT_TRUE(out.has("USB|4047|4104|4|"));
}

TEST_F(ConsoleTest, BusyChannelKeepsResettingUntilItGivesUp) {
    fake.channelStatus[3] = 1;
    EXPECT_FALSE(console->Test_Init());
    EXPECT_TRUE(out.starting("ant_available").empty());
    EXPECT_TRUE(out.starting("USB").empty());
    EXPECT_TRUE(out.has("channel_status|3|1|STATUS_ASSIGNED_CHANNEL|"));
    // The first reset, then one every 20 naps of 50 ms while one still fits: the whole wait,
    // the resets' naps of 500 ms included, is the 15 s that the last line names.
    EXPECT_EQ(fake.callsNamed("ResetSystem").size(), 10u);
    EXPECT_EQ(fake.nappedMs, 15000u);
    // The last line says why the program ends.
    EXPECT_EQ(out.lines().back(),
              "log|error|4|The ANT stick (USB 0FCF:1008) reports a channel in use after every "
              "reset: no start-up handshake within 15 s|1|-1|");
}

// Time that passes besides the naps (opening the stick, a slow machine) counts too: the wait
// ends by 15 s of the clock, with fewer naps.
TEST_F(ConsoleTest, TheStartupWaitCountsTheClocksTimeBesidesItsNaps) {
    fake.silent = {"SetNetworkKey"};
    std::chrono::steady_clock::time_point now{};
    console->startupClock = [&now] { return now += std::chrono::milliseconds(100); };
    EXPECT_FALSE(console->Test_Init());
    EXPECT_LT(fake.nappedMs, 15000u);
    EXPECT_GE(now - std::chrono::steady_clock::time_point{}, std::chrono::milliseconds(14900));
    EXPECT_LE(now - std::chrono::steady_clock::time_point{}, std::chrono::milliseconds(15200));
    EXPECT_EQ(out.lines().back(),
              "log|error|4|The ANT stick (USB 0FCF:1008) does not answer: no start-up handshake "
              "within 15 s|1|-1|");
}

TEST_F(ConsoleTest, AStickThatNeverAnswersIsNamedBeforeTheProgramEnds) {
    fake.silent = {"SetNetworkKey"};
    EXPECT_FALSE(console->Test_Init());
    EXPECT_EQ(fake.nappedMs, 15000u);
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"log|error|4|The ANT stick (USB 0FCF:1008) does not "
                                        "answer: no start-up handshake within 15 s|1|-1|"}));
    EXPECT_FALSE(console->bDone);  // a stick was there: only Test_Init's answer ends the program
}

// A "-reset" whose stick does not start again ends the program as a stick that never started
// does: the line that says why, the library closed, nothing more of the line run.
TEST_F(ConsoleTest, AResetTheStickDoesNotAnswerEndsTheProgram) {
    start();
    console->ProcessArguments("-hr 1");
    fake.deliver();
    out.clear();
    fake.calls.clear();
    fake.silent = {"SetNetworkKey"};
    console->ProcessArguments("-reset -hr 2");
    EXPECT_TRUE(console->bDone);
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"Channel Closed|hr|0|",
                                        "log|error|4|The ANT stick (USB 0FCF:1008) does not "
                                        "answer: no start-up handshake within 15 s|1|-1|"}));
    EXPECT_TRUE(fake.callsNamed("AssignChannel_RTO").empty());
    EXPECT_EQ(fake.calls.back(), "Close");
}

// ANT_NETWORK_KEY set for one scope, and put back as it was.
class NetworkKeyVariable {
  public:
    explicit NetworkKeyVariable(const char* value) {
        if (const char* was = std::getenv("ANT_NETWORK_KEY"))
            previous_ = was;
        setenv("ANT_NETWORK_KEY", value, 1);
    }
    ~NetworkKeyVariable() {
        if (previous_)
            setenv("ANT_NETWORK_KEY", previous_->c_str(), 1);
        else
            unsetenv("ANT_NETWORK_KEY");
    }

  private:
    std::optional<std::string> previous_;
};

int runWithInput(Console& console, const std::string& input) {
    std::istringstream lines(input);
    char name[] = "spokewire";
    char* argv[] = {name, nullptr};
    return runSpokewire(1, argv, lines, console);
}

TEST_F(ConsoleTest, TheUsersAntPlusKeyIsSetOnNetworkZero) {
    NetworkKeyVariable key("0123456789abcdef");
    EXPECT_EQ(runWithInput(*console, "-q\n"), 0);
    EXPECT_EQ(fake.callsNamed("SetNetworkKey"),
              (std::vector<std::string>{"SetNetworkKey 0 1 35 69 103 137 171 205 239",
                                        "SetNetworkKey 1 240 45 122 89 198 131 30 180"}));
}

TEST_F(ConsoleTest, AMalformedAntPlusKeyIsNamedAndNothingRuns) {
    NetworkKeyVariable key("0123456789abcde");
    EXPECT_EQ(runWithInput(*console, "-hr\n"), 78);
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{
                  "Version|0.24.140310|",
                  "log|error|4|ANT_NETWORK_KEY: expected 16 hexadecimal digits (the 8 bytes of "
                  "the ANT+ network key), found 15 characters|1|-1|"}));
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ConsoleTest, NoStickEndsTheProgram) {
    fake.stickPresent = false;
    EXPECT_FALSE(console->Test_Init());
    EXPECT_TRUE(console->bDone);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"log|error|4|No ant stick found|1|-1|"}));
    EXPECT_EQ(fake.callsNamed("Init").size(), 10u);
    EXPECT_TRUE(fake.called("Init 9 50000 0 0"));
}

TEST_F(ConsoleTest, SticksThatCannotBeOpenedAreNamedWithTheReason) {
    fake.stickPresent = false;
    fake.stickProblems = {{0, "/dev/ttyUSB0: Permission denied (the group dialout may use it)"},
                          {1, "/dev/ttyUSB1: in use by another program"}};
    EXPECT_FALSE(console->Test_Init());
    EXPECT_TRUE(console->bDone);
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{
                  "log|error|4|No ant stick found: /dev/ttyUSB0: Permission denied (the group "
                  "dialout may use it); /dev/ttyUSB1: in use by another program|1|-1|"}));
    EXPECT_EQ(fake.callsNamed("Init").size(), 10u);
}

TEST(ConsoleLoad, MissingLibraryLogsAndExits71) {
    testing::CapturedLines out;
    AntLibrary library;
    Console console(library, std::string(FAKEANT_DIR) + "/spokewire_fakeant_incomplete.so");
    std::vector<int> exits;
    console.exitProcess = [&](int code) { exits.push_back(code); };
    EXPECT_FALSE(console.Test_Init());
    EXPECT_EQ(exits, std::vector<int>{71});
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"log|error|3|Failed to load ANT Library|1|-1|"}));
}

TEST_F(ConsoleTest, StartupReasonsAreTraced) {
    start();
    Output::SetLogLevel(LOG_TRACE);
    struct Case {
        uint8_t reason;
        const char* text;
    } cases[] = {{0x00, "RESET_POR"},
                 {0x21, "RESET_CMD RESET_RST "},
                 {0xC2, "RESET_SUSPEND RESET_SYNC RESET_WDT "}};
    for (auto c : cases) {
        out.clear();
        fake.response(0, 0x6F, {c.reason});
        fake.deliver();
        EXPECT_EQ(out.lines(),
                  (std::vector<std::string>{std::string("log|trace|0|RESET Complete, reason: ") +
                                            c.text + "|0|-1|"}));
    }
}

TEST_F(ConsoleTest, SerialErrorsAfterStartUp) {
    fake.response(0, 0xC9, {1});  // during the handshake: not reported
    start();
    struct Case {
        uint8_t code;
        std::vector<std::string> lines;
    } cases[] = {
        {1, {"USBRemoved|unknown|", "log|error|4|USB Stick Removed|1|2|"}},
        {0, {"log|error|12|DSI ERROR code: DSI_SERIAL_ENONE|0|2|"}},
        {2, {"log|error|12|DSI ERROR code: DSI_SERIAL_EWRITE|0|2|"}},
        {3, {"log|error|12|DSI ERROR code: DSI_SERIAL_EREAD|0|2|"}},
        {255, {"log|error|12|DSI ERROR code: DSI_SERIAL_EOTHER|0|2|"}},
        {9, {"log|error|12|DSI ERROR code: UNKNOWN|0|2|"}},
    };
    for (const auto& c : cases) {
        out.clear();
        fake.response(2, 0xC9, {c.code});
        fake.deliver();
        EXPECT_EQ(out.lines(), c.lines) << int(c.code);
    }
    EXPECT_TRUE(exits.empty());
}

TEST_F(ConsoleTest, TearDownClosesChannelsWithObjectsAndTheLibrary) {
    start();
    console->ProcessArguments("-hr 0");
    fake.calls.clear();
    console->tearDown();
    // The close is answered (the channel is let go on the stick) before the library closes.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"CloseChannel 0", "UnAssignChannel 0", "Close"}));
    EXPECT_TRUE(console->discovered().empty());
}

// Every way out that tears down (-q, and a keep-alive window without a beat) tells the host of
// each channel it closes: the library stays until the stick has answered the closes, whose
// "Channel Closed" lines would otherwise be lost with it.
TEST_F(ConsoleTest, EveryChannelClosedOnTheWayOutIsToldClosed) {
    struct Open {
        const char* words;
        std::vector<std::string> closed;
    };
    // The scan channel has no device object of its own, and is closed all the same.
    const std::vector<Open> opens{
        {"-hr 0 -pw 0", {"Channel Closed|hr|0|", "Channel Closed|pw|1|"}},
        {"-scan", {"Channel Closed|scan|0|"}},
    };
    for (const auto& open : opens) {
        for (const bool byQuit : {true, false}) {
            SCOPED_TRACE(std::string(open.words) + (byQuit ? ", -q" : ", keep-alive"));
            start();
            console->ProcessArguments(open.words);
            fake.deliver();
            out.clear();
            if (byQuit)
                console->ProcessArguments("-q");
            else
                EXPECT_FALSE(console->checkHeartbeat());
            fake.deliver();  // whatever the stick still has to say
            auto closed = out.starting("Channel Closed|");
            std::sort(closed.begin(), closed.end());
            EXPECT_EQ(closed, open.closed);
            EXPECT_EQ(fake.calls.back(), "Close");
            EXPECT_TRUE(fake.closed);
        }
    }
    EXPECT_EQ(exits, (std::vector<int>{74, 74}));
}

// The way out waits for the stick's answers to its closes, and for nothing more: a refused close
// is answered too, a close that could not be sent (the stick is gone) and a stick reported
// removed are answered by nothing, and a stick that does not answer at all holds it for a
// second at most.
TEST_F(ConsoleTest, TheWayOutWaitsForTheClosesAnswersAndNoLonger) {
    struct Case {
        const char* name;
        std::function<void()> stick;
        uint32_t mostNappedMs;
    };
    const std::vector<Case> cases{
        {"answered", [] {}, 50},
        {"refused (the stick lost the channel)", [&] { fake.channelsState[0].open = false; }, 50},
        {"not sent (the stick is gone)", [&] { fake.failing.insert("CloseChannel"); }, 0},
        {"reported removed",
         [&] {
             fake.silent.insert("CloseChannel");
             fake.response(0, ant::MESG_SERIAL_ERROR_ID, {1});
         },
         50},
        {"never answered", [&] { fake.silent.insert("CloseChannel"); }, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.failing.clear();
        fake.silent.clear();
        start();
        console->ProcessArguments("-hr 0");
        fake.deliver();
        c.stick();
        const uint32_t nappedBefore = fake.nappedMs;
        console->tearDown();
        EXPECT_LE(fake.nappedMs - nappedBefore, c.mostNappedMs);
        EXPECT_TRUE(fake.closed);
    }
}

TEST_F(ConsoleTest, StandardInputTakesCrLfLinesAndRefusesAnEndlessOne) {
    std::string input = "-hr 0\r\n";
    input += std::string(100 * 1024, 'w') + "\n";
    input += "-q\r\n";
    std::istringstream lines(input);
    char name[] = "spokewire";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(runSpokewire(1, argv, lines, *console), 0);
    EXPECT_FALSE(fake.callsNamed("OpenChannel").empty());
    EXPECT_TRUE(out.has("log|error|0|invalid command: line longer than 65536 bytes|0|-1|"));
    for (const auto& line : out.lines()) {
        EXPECT_EQ(line.find("www"), std::string::npos) << line.substr(0, 80);
        EXPECT_EQ(line.rfind("log|error|1|", 0), std::string::npos) << line;  // no unknown word
    }
    EXPECT_TRUE(console->bDone);
}

}  // namespace
}  // namespace spokewire
