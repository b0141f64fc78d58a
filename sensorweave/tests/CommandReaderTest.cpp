#include <gtest/gtest.h>

#include <algorithm>

#include "sensorweave/CommandReader.h"
#include "sensorweave/TokenValues.h"
#include "tests/ConsoleTestSupport.h"

using namespace sensorweave;
using namespace sensorweave::testing;

namespace {

struct ReaderFixture : ::testing::Test {
    CapturedLines output;
    RecordingDelegate delegate;
    int exits = 0;
    CommandReader reader{delegate, [this] { ++exits; }};

    void SetUp() override { Output::setLogLevel(kLevelDebug); }
    void TearDown() override { Output::setLogLevel(kLevelDebug); }
    void send(const std::string& text) { reader.handleRead(text.data(), text.size()); }
};

const std::string kUuid = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";

}  // namespace

struct ReaderCase {
    std::string input;     // one read
    std::string wantLine;  // expected output line body, "" for none
    std::string wantCall;  // expected delegate call, "" for none
};

class ReaderTable : public ReaderFixture, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderTable, AnswersOneLine) {
    const ReaderCase& c = GetParam();
    send(c.input);
    auto lines = output.bodies();
    if (c.wantLine.empty()) {
        EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines[0]);
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.wantLine);
    }
    if (c.wantCall.empty()) {
        EXPECT_TRUE(delegate.calls.empty()) << (delegate.calls.empty() ? "" : delegate.calls[0]);
    } else {
        ASSERT_EQ(delegate.calls.size(), 1u);
        EXPECT_EQ(delegate.calls[0], c.wantCall);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ReaderTable,
    ::testing::Values(
        ReaderCase{"1 abc\n",
                   "log|error|1|CONNECT_HR: deviceUUID:abc. Expected string with length 36", ""},
        ReaderCase{
            "23 short\n",
            "log|error|1|CONNECT_VELDR_SNAP: deviceUUID:short. Expected string with length 36", ""},
        ReaderCase{"10 0 2000\n", "log|error|1|SET_LOAD: 2000. Expected between 0 and 1800", ""},
        ReaderCase{"10 0 -5\n", "log|error|1|SET_LOAD: -5. Expected between 0 and 1800", ""},
        ReaderCase{"10 250\n", "log|error|0|SET_LOAD: 1 params. Expected 2", ""},
        ReaderCase{"10  0 250\n", "log|error|0|SET_LOAD: 3 params. Expected 2", ""},
        ReaderCase{"11 0 -1.5\n",
                   "log|error|1|SET_GRADE: -1.500. Expected between -1.000 and 1.000", ""},
        ReaderCase{"8 3000\n",
                   "log|error|1|SET_WHEEL_CIRC: wheelCircMM:3000.0. Expected between 0 and 3000",
                   ""},
        ReaderCase{"8 0\n",
                   "log|error|1|SET_WHEEL_CIRC: wheelCircMM:0.0. Expected between 0 and 3000", ""},
        ReaderCase{"8 1e999\n",
                   "log|error|1|SET_WHEEL_CIRC: wheelCircMM:inf. Expected between 0 and 3000", ""},
        ReaderCase{"17 0 1.5\n",
                   "log|error|1|SET_BRAKE_RESISTANCE: 1.500. Expected between 0 and 1.000000", ""},
        ReaderCase{"12 0 10\n", "log|error|1|SET_LEVEL: 10. Expected between 0 and 9", ""},
        ReaderCase{"0\n", "log|error|2|invalid command: 0. Valid values are 1 to 23", ""},
        ReaderCase{"24\n", "log|error|2|invalid command: 24. Valid values are 1 to 23", ""},
        ReaderCase{"abc\n", "log|error|2|invalid command: abc. Valid values are 1 to 23", ""},
        ReaderCase{"-3\n", "log|error|2|invalid command: -3. Valid values are 1 to 23", ""},
        // Codes beyond the 64-bit range read as its ends.
        ReaderCase{"-9223372036854775809\n",
                   "log|error|2|invalid command: -9223372036854775809. Valid values are 1 to 23",
                   ""},
        ReaderCase{"99999999999999999999\n",
                   "log|error|2|invalid command: 99999999999999999999. Valid values are 1 to 23",
                   ""},
        ReaderCase{"\n", "log|error|2|invalid command: . Valid values are 1 to 23", ""},
        ReaderCase{"9 a b\n", "log|error|2|unknown command: 9 with 2 params", ""},
        ReaderCase{"7\n", "log|error|0|DISCONNECT: 0 params. Expected 1", ""},
        ReaderCase{"8 1 2\n", "log|error|0|SET_WHEEL_CIRC: 2 params. Expected 1", ""},
        ReaderCase{"11 0\n", "log|error|0|SET_GRADE: 1 params. Expected 2", ""},
        ReaderCase{"12 0\n", "log|error|0|SET_LEVEL: 1 params. Expected 2", ""},
        ReaderCase{"14 0 1\n", "log|error|0|SET_KINETIC_PRO_FLYWHEEL: 2 params. Expected 3", ""},
        ReaderCase{"16\n", "log|error|0|INIT_SPINDOWN: 0 params. Expected 1", ""},
        ReaderCase{"17 0\n", "log|error|0|SET_BRAKE_RESISTANCE: 1 params. Expected 2", ""},
        ReaderCase{"18 0 0\n", "log|error|0|MANUAL_ZERO: 2 params. Expected 1", ""},
        ReaderCase{"19\n", "log|error|0|SET_LOG_LEVEL: 0 params. Expected 1", ""},
        ReaderCase{"19 7\n", "log|error|1|SET_LOG_LEVEL: 7. Expected between 0 and 4", ""},
        ReaderCase{"19 -1\n", "log|error|1|SET_LOG_LEVEL: -1. Expected between 0 and 4", ""},
        ReaderCase{"15\n", "", ""}, ReaderCase{"22 x y\n", "", ""}));

INSTANTIATE_TEST_SUITE_P(
    Dispatch, ReaderTable,
    ::testing::Values(
        ReaderCase{"1\n", "", "connect 32 0"},
        ReaderCase{"1 " + kUuid + "\n", "", "connect 32 0 " + kUuid},
        ReaderCase{"2 " + kUuid + " extra\n", "", "connect 8 0 " + kUuid},
        ReaderCase{"3\n", "", "connect 1 0"}, ReaderCase{"4\n", "", "connect 1 1"},
        ReaderCase{"5\n", "", "connect 1 3"}, ReaderCase{"6\n", "", "connect 1 2"},
        ReaderCase{"21\n", "", "connect 1 0"}, ReaderCase{"23\n", "", "connect 1 12"},
        ReaderCase{"7 2\n", "", "disconnect 2"}, ReaderCase{"8 2096\n", "", "wheel 2096"},
        ReaderCase{"10 0 250\n", "", "load 250"}, ReaderCase{"10abc 0 250\n", "", "load 250"},
        ReaderCase{"11 0 -1\n", "", "grade -1"}, ReaderCase{"12 0 9\n", "", "level 9"},
        ReaderCase{"14 1 yes 0\n", "", "brask 1 1 0"},
        ReaderCase{"14 1 -007 T\n", "", "brask 1 1 1"}, ReaderCase{"16 0\n", "", "initSpindown"},
        ReaderCase{"17 0 0.4\n", "", "brake 0.4"}, ReaderCase{"18 0\n", "", "manualZero"},
        // Carriage returns are ignored by number conversion and trimmed from UUIDs.
        ReaderCase{"10 0 250\r\n", "", "load 250"},
        ReaderCase{"1 " + kUuid + "\r\n", "", "connect 32 0 " + kUuid}));

TEST(TokenValues, LenientConversions) {
    struct IntCase {
        const char* text;
        int64_t want;
    };
    for (auto c : std::vector<IntCase>{{"42", 42},
                                       {"  -7x", -7},
                                       {"+3", 3},
                                       {"abc", 0},
                                       {"", 0},
                                       {"12.9", 12},
                                       {"99999999999999999999", INT64_MAX},
                                       {"-99999999999999999999", INT64_MIN}}) {
        EXPECT_EQ(integerValue(c.text), c.want) << c.text;
    }
    struct FloatCase {
        const char* text;
        float want;
    };
    for (auto c : std::vector<FloatCase>{{"2.5", 2.5f},
                                         {" -0.05x", -0.05f},
                                         {".5", 0.5f},
                                         {"1e3", 1000.0f},
                                         {"1e", 1.0f},
                                         {"x1", 0.0f},
                                         {"-", 0.0f}}) {
        EXPECT_FLOAT_EQ(floatValue(c.text), c.want) << c.text;
    }
    for (auto [text, want] : std::vector<std::pair<const char*, bool>>{{"YES", true},
                                                                       {"t", true},
                                                                       {"007", true},
                                                                       {"-1", true},
                                                                       {"0", false},
                                                                       {"no", false},
                                                                       {"", false},
                                                                       {"000", false},
                                                                       {"false", false}}) {
        EXPECT_EQ(boolValue(text), want) << text;
    }
}

TEST_F(ReaderFixture, EveryLineOfOneReadIsHandledInOrder) {
    send("10 0 2000\n11 0 -1.5\n8 3000\n17 0 1.5\n9 a b\n24\n\n15\n13\n1\n");
    EXPECT_EQ(output.bodies(),
              (std::vector<std::string>{
                  "log|error|1|SET_LOAD: 2000. Expected between 0 and 1800",
                  "log|error|1|SET_GRADE: -1.500. Expected between -1.000 and 1.000",
                  "log|error|1|SET_WHEEL_CIRC: wheelCircMM:3000.0. Expected between 0 and 3000",
                  "log|error|1|SET_BRAKE_RESISTANCE: 1.500. Expected between 0 and 1.000000",
                  "log|error|2|unknown command: 9 with 2 params",
                  "log|error|2|invalid command: 24. Valid values are 1 to 23",
                  "log|error|2|invalid command: . Valid values are 1 to 23"}));
    // The exit code does not stop the lines after it in the same read.
    EXPECT_EQ(delegate.calls,
              (std::vector<std::string>{"exiting", "disconnectAll", "connect 32 0"}));
    EXPECT_EQ(exits, 1);
}

TEST_F(ReaderFixture, ALineSplitAcrossReadsIsOneLine) {
    send("10 0 2");
    EXPECT_TRUE(delegate.calls.empty());
    send("50\n12 0");
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"load 250"}));
    send(" 3\n");
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"load 250", "level 3"}));
    EXPECT_TRUE(output.bodies().empty());
}

TEST_F(ReaderFixture, EndOfInputTakesTheTailAsALastLineThenExits) {
    send("12 0 4");
    reader.handleEndOfInput();
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"level 4", "exiting", "disconnectAll"}));
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(output.bodies().empty());
}

// A line with a byte that is no command text (above 0x7F, or a zero byte) is refused on its own:
// the lines after it, in the same read or the next, are taken. So is one whose bytes arrive in
// two reads.
TEST_F(ReaderFixture, ABadByteLosesOnlyItsOwnLine) {
    const std::string notAscii = "log|error|2|invalid command: the line is not ASCII text";
    const std::string zeroByte = "log|error|2|invalid command: the line holds a zero byte";
    const struct {
        const char* what;
        std::vector<std::string> reads;
        std::vector<std::string> calls;
        std::vector<std::string> lines;
    } cases[] = {
        {"not ASCII", {"10 0 100\n12 0 \xC3\xA9\n12 0 2\n"}, {"load 100", "level 2"}, {notAscii}},
        {"a zero byte",
         {std::string("12 0 5\n10 0 1\0 junk\n7 1\n16 0\n", 29)},
         {"level 5", "disconnect 1", "initSpindown"},
         {zeroByte}},
        {"a zero byte, the line ending in the next read",
         {std::string("12 0 5\n10 0 1\0", 14), "00\n12 0 6\n"},
         {"level 5", "level 6"},
         {zeroByte}},
        {"a zero byte alone", {std::string("\0\n18 0\n", 7)}, {"manualZero"}, {zeroByte}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        output.clear();
        delegate.calls.clear();
        for (const auto& read : c.reads)
            send(read);
        EXPECT_EQ(delegate.calls, c.calls);
        EXPECT_EQ(output.bodies(), c.lines);
    }
}

TEST_F(ReaderFixture, OverlongLinesAreRefusedOnceAndNotBuffered) {
    std::string longLine(1500, '7');
    send(longLine.substr(0, 1000));
    send(longLine.substr(1000));  // the kept tail passes the limit: refused now
    send("still the same line\n12 0 1\n");
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"level 1"}));
    ASSERT_EQ(output.bodies().size(), 1u);
    // The line's length is not known when it is refused: only the limit is stated.
    EXPECT_EQ(output.bodies()[0], "log|error|2|invalid command: line longer than 1024 bytes");
    output.clear();
    send(std::string(1100, '8') + "\n");  // one read holding a whole overlong line
    EXPECT_EQ(
        output.bodies(),
        (std::vector<std::string>{"log|error|2|invalid command: line longer than 1024 bytes"}));
    output.clear();
    send(std::string(1024, '9') + "\n");  // at the limit: taken (and refused as a code)
    ASSERT_EQ(output.bodies().size(), 1u);
    EXPECT_EQ(output.bodies()[0].rfind("log|error|2|invalid command: 999", 0), 0u);
}

TEST_F(ReaderFixture, WordsOfTheHostStayInTheirField) {
    send("24\r\n1 a|b\nx|y z\n");
    EXPECT_EQ(output.bodies(),
              (std::vector<std::string>{
                  "log|error|2|invalid command: 24\\x0D. Valid values are 1 to 23",
                  "log|error|1|CONNECT_HR: deviceUUID:a\\x7Cb. Expected string with length 36",
                  "log|error|2|invalid command: x\\x7Cy. Valid values are 1 to 23"}));
    for (const auto& line : output.raw())
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

TEST_F(ReaderFixture, LogThreshold) {
    send("20\n");
    EXPECT_TRUE(output.bodies().empty());  // trace is below the starting threshold
    send("19 0\n20\n");
    auto lines = output.bodies();
    // "setLogLevel 0" is written before the threshold changes, so it does not show.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "log|trace|0|PRESS_SHIFT received");
    EXPECT_EQ(lines[1], "log|trace|0|no desktop session to press Shift in");
    output.clear();
    send("19 1\n");
    EXPECT_EQ(output.bodies(), (std::vector<std::string>{"log|trace|0|setLogLevel 1"}));
    send("19 0\n");
    for (const char* ignored : {"19 7\n", "19 -1\n"}) {
        send(ignored);
        EXPECT_EQ(Output::logLevel(), kLevelTrace) << ignored;
    }
    send("19 4\n");
    output.clear();
    send("10 0 9999\n19 3\n");
    EXPECT_EQ(
        output.bodies(),
        (std::vector<std::string>{"log|error|1|SET_LOAD: 9999. Expected between 0 and 1800"}));
}
