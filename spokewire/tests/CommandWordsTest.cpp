// The command-word parser: one table of lines and what they do.

#include <gtest/gtest.h>

#include <algorithm>

#include "ConsoleTestSupport.h"

namespace spokewire {
namespace {

using Lines = std::vector<std::string>;

struct Case {
    const char* name;
    std::vector<std::string> input;  // lines given one after the other
    Lines lines;                     // every output line, in order
    Lines calls = {};                // host-library calls that must have been made
    Lines absent = {};               // calls that must not have been made
    uint8_t advancedOptions2 = 0;
    uint8_t channels = 8;
};

class CommandWords : public testing::ConsoleTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandWords, DoWhatTheTableSays) {
    const Case& c = GetParam();
    fake.advancedOptions2 = c.advancedOptions2;
    fake.channels = c.channels;
    start();
    for (const auto& line : c.input)
        console->ProcessArguments(line);
    fake.deliver();
    EXPECT_EQ(out.lines(), c.lines);
    for (const auto& call : c.calls)
        EXPECT_TRUE(fake.called(call)) << call;
    for (const auto& call : c.absent)
        EXPECT_FALSE(fake.called(call)) << call;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandWords,
    ::testing::Values(
        Case{"SlotKeepsItsValueWithinTheLine",
             {"-hr 1234 -hr"},
             {"Search Started|hr|0|", "Search Started|hr|1|"},
             {"SetChannelId_RTO 0 1234 120 0", "SetChannelId_RTO 1 1234 120 0"}},
        Case{"SlotsStartAtZeroOnEachLine",
             {"-hr 1234", "-hr"},
             {"Search Started|hr|0|", "Search Started|hr|1|"},
             {"SetChannelId_RTO 1 0 120 0"}},
        Case{"CommandWordIsNeverReadAsANumber",
             {"-hr -hr"},
             {"Search Started|hr|0|", "Search Started|hr|1|"},
             {"SetChannelId_RTO 0 0 120 0", "SetChannelId_RTO 1 0 120 0"}},
        Case{"ChannelWordWithoutItsNumbersConsumesNothing",
             {"-setLoad 2"},
             {"log|error|1|-setLoad channel invalid|0|-1|", "log|error|1|2|0|-1|"}},
        Case{"ChannelWordStopsAtACommandWord",
             {"-setLoad -hr 5"},
             {"log|error|1|-setLoad channel invalid|0|-1|", "Search Started|hr|0|"},
             {"SetChannelId_RTO 0 5 120 0"}},
        Case{"ChannelOutsideZeroToSeven",
             {"-setGrade 9 1.5", "-setLoad 255 100", "-setLoad -1 100"},
             {"log|error|1|veldr channel invalid|0|-1|",
              "log|error|1|-setLoad channel invalid|0|-1|",
              "log|error|1|-setLoad channel invalid|0|-1|"}},
        // A channel that is not open is said to be so; an open one of a kind the word does not
        // serve (the scan channel among them) too.
        Case{"ChannelNotOpen",
             {"-setLoad 3 200", "-initSpindown 4", "-scan", "-setLoad 0 200"},
             {"log|error|1|-setLoad 3 200 refused: channel 3 is not open|0|3|",
              "log|error|1|-initSpindown 4 refused: channel 4 is not open|0|4|",
              "Search Started|scan|0|",
              "log|error|1|-setLoad 0 200 refused: channel 0 (scan) takes no such command|0|0|"}},
        // The channel is the whole number, not its low byte nor its leading digits.
        Case{"ChannelIsNotWrapped",
             {"-hr 1", "-setLoad 256 100", "-setLoad 0.5 100", "-setLoad -0.5 100",
              "-setLoad 7.5 100", "-setLoad 1e0 100"},
             {"Search Started|hr|0|", "log|error|1|-setLoad channel invalid|0|-1|",
              "log|error|1|-setLoad channel invalid|0|-1|",
              "log|error|1|-setLoad channel invalid|0|-1|",
              "log|error|1|-setLoad channel invalid|0|-1|",
              "log|error|1|-setLoad 1e0 100 refused: channel 1 is not open|0|1|"}},
        // A device number is 16 bits: one beyond is refused, never searched for as the device
        // its low bits name; a pair flag is any number but 0.
        Case{"DeviceNumbersAreNotWrapped",
             {"-hr 70000", "-hr -1", "-pw 65536 1", "-ic400 1 70000", "-powerOut 65536",
              "-hr 70000 -cd", "-hr 65535", "-pw 5 256"},
             {"log|error|1|-hr 70000 refused: the device number takes 0 to 65535|0|-1|",
              "log|error|1|-hr -1 refused: the device number takes 0 to 65535|0|-1|",
              "log|error|1|-pw 65536 1 refused: the device number takes 0 to 65535|0|-1|",
              "log|error|1|-ic400 1 70000 refused: the device number takes 0 to 65535|0|-1|",
              "log|error|1|-powerOut 65536 refused: the device number takes 1 to 65535|0|-1|",
              "log|error|1|-hr 70000 refused: the device number takes 0 to 65535|0|-1|",
              "log|error|1|-cd refused: the device number takes 0 to 65535|0|-1|",
              "Search Started|hr|0|", "Search Started|pw|1|"},
             {"SetChannelId_RTO 0 65535 120 0", "SetChannelId_RTO 1 5 139 0"}},
        // A transmitter's number is the one receivers pair with: 0, their "any device", is
        // refused, as is what truncates to it; nothing is opened for it.
        Case{"ATransmitterIsNeverDeviceZero",
             {"-powerOut 0", "-powerOut 0.5 1", "-powerOut 1"},
             {"log|error|1|-powerOut 0 refused: the device number takes 1 to 65535|0|-1|",
              "log|error|1|-powerOut 0.5 1 refused: the device number takes 1 to 65535|0|-1|",
              "powerOutOpen|1|0|"},
             {"SetChannelId_RTO 0 1 11 5"},
             {"SetChannelId_RTO 0 0 11 5"}},
        // A word that is not a number ends the numbers: it is read as the next word.
        Case{"WordsThatAreNoNumbers",
             {"-hr 12x4", "-close abc", "-setWheelCirc 2l00"},
             {"Search Started|hr|0|", "log|error|1|12x4|0|-1|",
              "log|error|1|-close channel invalid|0|-1|", "log|error|1|abc|0|-1|",
              "log|error|1|-setWheelCirc args invalid|0|-1|", "log|error|1|2l00|0|-1|"},
             {"SetChannelId_RTO 0 0 120 0"}},
        Case{"ValuesTheirSixteenBitsCannotCarry",
             {"-hr 1", "-setWheelCirc 70000", "-setOffset -1", "-setWheelCirc 2.1e3"},
             {"Search Started|hr|0|",
              "log|error|1|-setWheelCirc 70000 refused: the wheel circumference takes 0 to 65535 "
              "mm|0|-1|",
              "log|error|1|-setOffset -1 refused: the offset takes 0 to 65535|0|-1|",
              "log|debug|0|setWheelCirc: 2100 channel:0|0|-1|"}},
        // A word for a channel of another kind does nothing there, and says so.
        Case{"ChannelWordsOnAChannelOfAnotherKindAreRefused",
             {"-hr 1",
              "-pbprollcal 0 1 -pbpmancal 0 -pbpmancalinc 0 -pbpmancaldec 0 -pbpmancalval 0 9 "
              "-pbpcalexit 0",
              "-setLoad 0 200 -setGearRatio 0 50 -setGradient 0 5 -setStandardMode 0 3",
              "-setResistanceMode 0 0.5 -setSimMode 0 75 0.004 0.5 -setWeight 0 75",
              "-setWindResistance 0 0.5 -setRollingResistance 0 0.004 -setWindSpeed 0 3",
              "-setGrade 0 0.05 -initSpindown 0 -sendManualCalibration 0 -autozero 0 1"},
             {"Search Started|hr|0|",
              "log|error|1|-pbprollcal 0 1 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-pbpmancal 0 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-pbpmancalinc 0 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-pbpmancaldec 0 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-pbpmancalval 0 9 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-pbpcalexit 0 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-setLoad 0 200 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-setGearRatio 0 50 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-setGradient 0 5 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-setStandardMode 0 3 refused: channel 0 (hr) takes no such "
              "command|0|0|",
              "log|error|1|-setResistanceMode 0 0.5 refused: channel 0 (hr) takes no such "
              "command|0|0|",
              "log|error|1|-setSimMode 0 75 0.004 0.5 refused: channel 0 (hr) takes no such "
              "command|0|0|",
              "log|error|1|-setWeight 0 75 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-setWindResistance 0 0.5 refused: channel 0 (hr) takes no such "
              "command|0|0|",
              "log|error|1|-setRollingResistance 0 0.004 refused: channel 0 (hr) takes no such "
              "command|0|0|",
              "log|error|1|-setWindSpeed 0 3 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-setGrade 0 0.05 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-initSpindown 0 refused: channel 0 (hr) takes no such command|0|0|",
              "log|error|1|-sendManualCalibration 0 refused: channel 0 (hr) takes no such "
              "command|0|0|",
              "log|error|1|-autozero 0 1 refused: channel 0 (hr) takes no such command|0|0|"}},
        // The words of one kind, on a channel of another kind that takes other trainer words.
        Case{"TrainerWordsOnATrainerOfAnotherKind",
             {"-fec 1", "-setGearRatio 0 50 -setStandardMode 0 3 -autozero 0 1"},
             {"Search Started|fec|0|",
              "log|error|1|-setGearRatio 0 50 refused: channel 0 (fec) takes no such "
              "command|0|0|",
              "log|error|1|-setStandardMode 0 3 refused: channel 0 (fec) takes no such "
              "command|0|0|",
              "log|error|1|-autozero 0 1 refused: channel 0 (fec) takes no such command|0|0|"}},
        Case{"BroadcastPowerBeforePowerOut",
             {"-broadcastPower 100 20.5 90"},
             {"log|error|1|100|0|-1|", "log|error|1|20.5|0|-1|", "log|error|1|90|0|-1|"}},
        Case{"UnknownWordsAndTabs",
             {"-bogus", "-hr\t5", "   "},
             {"log|error|1|-bogus|0|-1|", "log|error|1|-hr\\x095|0|-1|"}},
        // Unknown words reach the host inside their field: separator, line ends, NUL and
        // bytes that are not UTF-8 do not.
        Case{"UnknownWordsStayInTheirField",
             {"-a|b|c", "-x\r", std::string("-n\0l", 4), "caf\xE9"},
             {"log|error|1|-a\\x7Cb\\x7Cc|0|-1|", "log|error|1|-x\\x0D|0|-1|",
              "log|error|1|-n\\x00l|0|-1|", "log|error|1|caf\xEF\xBF\xBD|0|-1|"}},
        Case{"SetLogLevelNeedsAWord",
             {"-setLogLevel", "-setLogLevel 4", "-bogus"},
             {"log|error|1|-bogus|0|-1|"}},
        Case{"ValueWordsNeedTheirWord",
             {"-setWheelCirc", "-setOffset", "-sendManualCalibration", "-autozero 1"},
             {"log|error|1|-setWheelCirc args invalid|0|-1|",
              "log|error|1|-setOffset args invalid|0|-1|",
              "log|error|1|-sendManualCalibration args invalid|0|-1|",
              "log|error|1|-autozero args invalid|0|-1|", "log|error|1|1|0|-1|"}},
        Case{"WheelCircumferenceReachesEveryChannelObject",
             {"-hr 1", "-setWheelCirc 2100"},
             {"Search Started|hr|0|", "log|debug|0|setWheelCirc: 2100 channel:0|0|-1|"}},
        Case{"StatusAsksEveryChannel",
             {"-status"},
             {"channel_status|0|0|STATUS_UNASSIGNED_CHANNEL|",
              "channel_status|1|0|STATUS_UNASSIGNED_CHANNEL|"},
             {"RequestMessage 0 82", "RequestMessage 1 82"},
             {"RequestMessage 2 82"},
             0,
             2},
        Case{"NoFreeChannel",
             {"-hr 1 -hr 2 -scan -ic400 1 2"},
             {"Search Started|hr|0|", "NoOpenChannel|hr|", "NoOpenChannel|scan|",
              "NoOpenChannel|ic400 - powertap|", "NoOpenChannel|ic400 - resistance unit|"},
             {},
             {},
             0,
             1},
        // A bin beyond 10 (or below 0) is none, whatever its low byte.
        Case{"ProximityBinAboveTenMeansNone",
             {"-hr 0 0 5", "-hr 0 0 261", "-hr 0 0 11", "-hr 0 0 -246"},
             {"log|debug|0|Proximity set!|0|-1|", "Search Started|hr|0|", "Search Started|hr|1|",
              "Search Started|hr|2|", "Search Started|hr|3|"},
             {"SetProximitySearch_RTO 0 5", "AssignChannel_RTO 1 1 0", "AssignChannel_RTO 2 1 0",
              "AssignChannel_RTO 3 1 0"},
             {"SetProximitySearch_RTO 1 5", "SetProximitySearch_RTO 2 11",
              "SetProximitySearch_RTO 3 10"},
             0x10},
        Case{"NothingAfterQuit", {"-q -hr 1"}, {}, {"Close"}, {"AssignChannel_RTO 0 1 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

class CommandLine : public testing::ConsoleTest {};

// A command line is traced once, with its whole text, once every word of it has run: the host
// may take that line as the end of what its line brought. Each word that is no command (a
// surplus number among them) still gets its own refusal line before it.
TEST_F(CommandLine, ALineIsTracedOnceAfterAllItsWords) {
    const struct {
        const char* line;
        Lines before;  // what the line writes before its trace, in order
    } cases[] = {
        {"-beat -bogus", {"log|error|1|-bogus|0|-1|"}},
        {"-beat 5 6", {"log|error|1|5|0|-1|", "log|error|1|6|0|-1|"}},
        {"-setLogLevel 0 7", {"log|error|1|7|0|-1|"}},
        {"bogus", {"log|error|1|bogus|0|-1|"}},
        {"-hr 1 2 3 4", {"Search Started|hr|0|", "log|error|1|4|0|-1|"}},
        {"-hr 1 -hr 2", {"Search Started|hr|0|", "Search Started|hr|1|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        start();
        Output::SetLogLevel(LOG_TRACE);
        console->ProcessArguments(c.line);
        Lines expected = c.before;
        expected.push_back("log|trace|0|Command processed:" + std::string(c.line) + "|0|-1|");
        // The set-up's own trace lines are not the line's.
        Lines lines;
        for (const auto& line : out.lines())
            if (line.rfind("log|trace|", 0) != 0 || line.find("Command processed") != line.npos)
                lines.push_back(line);
        EXPECT_EQ(lines, expected);
    }
    EXPECT_TRUE(out.has("log|trace|0|Command processed:-hr 1 -hr 2|0|-1|"));
}

TEST_F(CommandLine, TheBeatIsTakenFromALineWithOtherWords) {
    start();
    console->ProcessArguments("-beat -bogus");
    EXPECT_TRUE(console->beatReceived);
}

TEST_F(CommandLine, AnEnormousWordIsCutToOneBoundedLine) {
    start();
    Output::SetLogLevel(LOG_TRACE);
    const std::string word(10 * 1024 * 1024, 'w');
    console->ProcessArguments(word);
    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), 2u);  // the refusal and the trace of the line
    for (const auto& line : lines) {
        EXPECT_LT(line.size(), 1100u);
        EXPECT_NE(line.find("ww...|"), std::string::npos);
    }
}

// Every "-close" is answered: the close of an open channel (the scan channel too) by the stick's
// answer, a close the stick cannot be asked by a line that says so, and one of a channel that is
// not open, or of no channel 0-7, by its refusal.
TEST_F(CommandLine, EveryCloseIsAnswered) {
    const struct {
        const char* what;
        std::vector<std::string> before;
        const char* close;
        Lines lines;
        bool closeFails = false;
    } cases[] = {
        {"an open channel", {"-hr 1"}, "-close 0", {"Channel Closed|hr|0|"}},
        {"the scan channel", {"-scan"}, "-close 0", {"Channel Closed|scan|0|"}},
        {"a channel never opened",
         {"-hr 1"},
         "-close 3",
         {"log|error|1|-close 3 refused: channel 3 is not open|0|3|"}},
        {"a channel closed already",
         {"-hr 1", "-close 0"},
         "-close 0",
         {"log|error|1|-close 0 refused: channel 0 is not open|0|0|"}},
        // The stick's answer to the first close comes later: the channel is closing already,
        // and the host is told so, not left without an answer.
        {"a channel closed twice in one line",
         {"-hr 1"},
         "-close 0 -close 0",
         {"log|error|1|-close 0 refused: channel 0 is not open|0|0|", "Channel Closed|hr|0|"}},
        {"a channel closed, then given a command in the same line",
         {"-fec 1"},
         "-close 0 -setLoad 0 200",
         {"log|error|1|-setLoad 0 200 refused: channel 0 is not open|0|0|",
          "Channel Closed|fec|0|"}},
        {"no channel", {}, "-close", {"log|error|1|-close channel invalid|0|-1|"}},
        {"channel 9", {}, "-close 9", {"log|error|1|-close channel invalid|0|-1|"}},
        {"a close the stick cannot be asked",
         {"-hr 1"},
         "-close 0",
         {"log|error|2|ANT_CloseChannel failed|1|0|"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        start();
        for (const auto& command : c.before)
            console->ProcessArguments(command);
        fake.deliver();
        out.clear();
        if (c.closeFails)
            fake.failing = {"CloseChannel"};
        console->ProcessArguments(c.close);
        fake.deliver();
        EXPECT_EQ(out.lines(), c.lines);
    }
}

// "-close" closes a channel named by a whole number 0-7 and passes over any other number.
TEST_F(CommandLine, CloseTakesOnlyAWholeChannel) {
    start();
    console->ProcessArguments("-hr 1");
    fake.calls.clear();
    console->ProcessArguments("-close 0.5 -close -0.5 -close 8");
    EXPECT_TRUE(fake.callsNamed("CloseChannel").empty());
    console->ProcessArguments("-close 0");
    EXPECT_EQ(fake.callsNamed("CloseChannel"), std::vector<std::string>{"CloseChannel 0"});
}

// The crank-torque-frequency offset the host gives reaches every power meter, whenever it is
// given: before the meter's channel is opened, after, or before the scan finds the meter. A
// meter's power lines need it.
TEST_F(CommandLine, TheOffsetReachesEveryPowerMeterWhenEverItIsGiven) {
    const auto ctfPage = [](uint8_t events, uint16_t time, uint16_t ticks) {
        return std::vector<uint8_t>{0x20,
                                    events,
                                    0,
                                    250,
                                    static_cast<uint8_t>(time >> 8),
                                    static_cast<uint8_t>(time),
                                    static_cast<uint8_t>(ticks >> 8),
                                    static_cast<uint8_t>(ticks)};
    };
    // As the scan channel receives it: payload, flag, device 10 of type 11.
    const auto flagged = [](std::vector<uint8_t> page) {
        page.insert(page.end(), {0x80, 10, 0, 11, 0});
        return page;
    };
    const struct {
        const char* name;
        std::vector<std::string> commands;
        bool scan;
    } cases[] = {
        {"given after the meter opened", {"-pw 10", "-setOffset 500"}, false},
        {"given before the meter opened", {"-setOffset 500", "-pw 10"}, false},
        {"given before the scan found the meter", {"-setOffset 500", "-scan"}, true},
        {"given after the scan found the meter", {"-scan", "-setOffset 500"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start();
        console->ProcessArguments(c.commands[0]);
        if (c.scan) {
            fake.channelEvent(0, 0xA3, flagged(ctfPage(1, 1000, 100)));  // found
            fake.deliver();
        }
        console->ProcessArguments(c.commands[1]);
        const uint8_t event = c.scan ? 0xA3 : 0x9A;
        // The meter's first event after it is heard is of unknown age: its first timed event
        // is the one after the next.
        for (const auto& page : {ctfPage(1, 1000, 100), ctfPage(2, 2500, 1600),
                                 ctfPage(3, 4000, 3100), ctfPage(4, 5500, 4600)})
            fake.channelEvent(0, event, c.scan ? flagged(page) : page);
        fake.deliver();
        // 80 rpm at 60 Nm: 502 W (the meter's number is known from its 7th page on a channel).
        const auto lines = out.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("|power|502|80|") != std::string::npos;
        }));
    }
}

TEST_F(CommandLine, QuitEndsTheProgramAfterTearDown) {
    start();
    console->ProcessArguments("-hr 1");
    console->ProcessArguments("-q");
    EXPECT_TRUE(console->bDone);
    EXPECT_TRUE(fake.called("Close"));
}

}  // namespace
}  // namespace spokewire
