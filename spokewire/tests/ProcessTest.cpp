// Runs the built program with pipes, as the host does, over the fake host library.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/task/testing/PipedProcess.h"

using platform::task::testing::PipedProcess;

namespace {

struct Result {
    int exitCode = -1;
    std::vector<std::string> lines;  // without the time prefix
};

// Starts `program` with `args` and `env` added to the environment, writes `input`, closes
// standard input and reads until the program ends (bounded).
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::string>& env, const std::string& input) {
    PipedProcess::Options options;
    options.arguments = args;
    options.environment = env;
    options.unset = {"ANT_NETWORK_KEY"};
    PipedProcess p(program, options);
    EXPECT_TRUE(p.started());
    p.send(input);
    Result result;
    result.exitCode = p.finish();
    result.lines = p.lines();
    return result;
}

std::string library(const std::string& variant) {
    return "SPOKEWIRE_TEST_LIBANT=" + std::string(FAKEANT_DIR) + "/spokewire_fakeant_" + variant +
           ".so";
}

std::vector<std::string> startUpLines() {
    std::vector<std::string> lines{"Version|0.24.140310|"};
    for (int pass = 0; pass < 2; ++pass) {
        for (int ch = 0; ch < 8; ++ch)
            lines.push_back("channel_status|" + std::to_string(ch) +
                            "|0|STATUS_UNASSIGNED_CHANNEL|");
        if (pass == 0)
            lines.push_back("ant_available|");
    }
    lines.push_back("USB|4047|4104|8|");
    return lines;
}

TEST(SpokewireProcess, HeartRateStrapThenQuit) {
    Result r = run(SPOKEWIRE_TESTPROG, {}, {library("full")}, "-hr 1234\n-q\n");
    auto expected = startUpLines();
    // The exit closes the channel, and the host is told once, with the channel's profile (the
    // stick's closed event after the close's answer tells nothing more).
    expected.insert(expected.end(), {"Search Started|hr|0|", "id|hr|1234|0|",
                                     "1234|heart|72|812|5|0|", "Channel Closed|hr|0|"});
    EXPECT_EQ(r.lines, expected);
    EXPECT_EQ(r.exitCode, 0);
}

TEST(SpokewireProcess, ArgumentsAreTheFirstCommandLine) {
    Result r = run(SPOKEWIRE_TESTPROG, {"-hr", "1234"}, {library("full")}, "");
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "1234|heart|72|812|5|0|");
    EXPECT_EQ(r.exitCode, 1);  // end of input
}

TEST(SpokewireProcess, EndsWithTheCodeOfItsCause) {
    struct Case {
        const char* variant;
        std::string input;
        int exitCode;
        std::vector<std::string> lines;
    } cases[] = {
        {"full", "", 1, startUpLines()},
        {"nostick", "-hr\n", 0, {"Version|0.24.140310|", "log|error|4|No ant stick found|1|-1|"}},
        {"incomplete",
         "",
         71,
         {"Version|0.24.140310|", "log|error|3|Failed to load ANT Library|1|-1|"}},
        // A stick that does not start again after "-reset" ends the program as one that does
        // not start at all: the reset took the channel (told closed), the line says why, and
        // nothing after it runs.
        {"deafreset",
         "-reset\n-hr 1234\n-beat\n",
         0,
         [] {
             auto lines = startUpLines();
             lines.push_back(
                 "log|error|4|The ANT stick (USB 0FCF:1008) does not answer: no start-up "
                 "handshake within 15 s|1|-1|");
             return lines;
         }()},
    };
    for (const auto& c : cases) {
        Result r = run(SPOKEWIRE_TESTPROG, {}, {library(c.variant)}, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.variant;
        EXPECT_EQ(r.lines, c.lines) << c.variant;
    }
}

// Commands written together reach the program before the stick answers the first of them:
// a channel the host closed is closed to every command after it, a second close included.
TEST(SpokewireProcess, AChannelClosedIsClosedToTheCommandsWrittenWithTheClose) {
    Result r = run(SPOKEWIRE_TESTPROG, {}, {library("full")},
                   "-hr 1234\n-close 0\n-close 0\n-setLoad 0 200\n-q\n");
    ASSERT_GE(r.lines.size(), 3u);
    const std::vector<std::string> last(r.lines.end() - 3, r.lines.end());
    EXPECT_EQ(last, (std::vector<std::string>{
                        "log|error|1|-close 0 refused: channel 0 is not open|0|0|",
                        "log|error|1|-setLoad 0 200 refused: channel 0 is not open|0|0|",
                        "Channel Closed|hr|0|"}));
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "Channel Closed|hr|0|"), 1);
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
