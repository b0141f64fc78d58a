// The built program over the project's ANT host library and its simulated stick (SIM_WORLD),
// as the host runs it: commands written to standard input, lines read with bounded waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/task/testing/PipedProcess.h"
#include "sim/worldfile/testing/UnreadableWorlds.h"

using platform::task::testing::PipedProcess;
using platform::task::testing::TemporaryFile;

namespace {

const char* const kWorld = R"({ "ant": {
  "stick": { "channels": 8, "vid": 4047, "pid": 4104 },
  "sensors": [
    { "deviceNumber": 1234, "deviceType": 120, "transmissionType": 1, "rfFrequency": 57,
      "period": 8070, "networkKey": "3C7E19D4A258E60B",
      "pages": ["0400000000040448", "8400000440070548"] },
    { "deviceNumber": 4321, "deviceType": 11, "transmissionType": 5, "rfFrequency": 57,
      "period": 8182, "networkKey": "3C7E19D4A258E60B",
      "pages": ["1001FF5A64006400", "1002FF5AC8006400", "1003FF5A2C016400",
                "1004FF5A90016400", "1005FF5AF4016400", "1006FF5A58026400"] },
    { "deviceNumber": 777, "deviceType": 17, "transmissionType": 5, "rfFrequency": 57,
      "period": 8192, "networkKey": "3C7E19D4A258E60B",
      "pages": ["1019140A88130000", "1901551000C80000"],
      "answers": [ { "acknowledged": "31", "pages": ["473100000000FFFF"] } ] } ] } })";

// The program over the simulated stick of `world` (none: SIM_WORLD unset).
PipedProcess::Options over(const std::string& world) {
    PipedProcess::Options options;
    options.unset = {"SIM_WORLD", "ANT_NETWORK_KEY"};
    if (!world.empty())
        options.environment = {"SIM_WORLD=" + world};
    return options;
}

class SimulatedStick : public ::testing::Test {
  protected:
    void SetUp() override { file.holds(kWorld); }
    TemporaryFile file{"world.json"};
    const std::string& world = file.path();
};

TEST_F(SimulatedStick, StartsUpThenHeartRateStrapThenQuits) {
    PipedProcess p(SPOKEWIRE_BIN, over(world));
    ASSERT_TRUE(p.waitForPrefix("USB|"));
    // Version, the first answer set of channel statuses, then ant_available; the second answer
    // set and the USB line after it, in any order.
    const auto& lines = p.lines();
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(lines[0], "Version|0.24.140310|");
    for (int ch = 0; ch < 8; ++ch)
        EXPECT_EQ(lines[1 + ch],
                  "channel_status|" + std::to_string(ch) + "|0|STATUS_UNASSIGNED_CHANNEL|");
    EXPECT_EQ(lines[9], "ant_available|");
    EXPECT_TRUE(p.contains("USB|4047|4104|8|"));

    p.send("-hr 1234\n");
    ASSERT_TRUE(p.waitForLine("Search Started|hr|0|"));
    ASSERT_TRUE(p.waitForLine("id|hr|1234|0|"));
    ASSERT_TRUE(p.waitForLine("1234|heart|72|812|5|0|"));
    p.send("-q\n");
    EXPECT_EQ(p.finish(), 0) << p.errorText();
}

// A host writes its first commands as the program starts, before any line came: they wait until
// the stick is ready and are served then, each once, with no refusal (the same strap asked twice
// gets a channel each).
TEST_F(SimulatedStick, CommandsWrittenAtTheStartAreServedOnceTheStickIsReady) {
    PipedProcess p(SPOKEWIRE_BIN, over(world));
    p.send("-hr 1234\n-hr 1234\n");
    ASSERT_TRUE(p.waitForLine("id|hr|1234|0|"));
    ASSERT_TRUE(p.waitForLine("id|hr|1234|1|"));
    p.send("-q\n");
    EXPECT_EQ(p.finish(), 0) << p.errorText();
    const auto& lines = p.lines();
    const auto at = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    for (const std::string channel : {"0", "1"}) {
        const std::string started = "Search Started|hr|" + channel + "|";
        EXPECT_LT(at("ant_available|"), at(started));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), started), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Channel Closed|hr|" + channel + "|"), 1);
    }
    for (const auto& line : lines)
        EXPECT_NE(line.rfind("log|error|", 0), 0u) << line;
}

// At "-q" the host is told of every channel that closes with the program, whatever the moment.
TEST_F(SimulatedStick, EveryChannelOpenAtTheExitIsToldClosed) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        PipedProcess p(SPOKEWIRE_BIN, over(world));
        ASSERT_TRUE(p.waitForPrefix("USB|"));
        // One after the other: the strap's id line may come before or after the meter's search
        // starts, and the waits look only forward.
        p.send("-hr 1234\n");
        ASSERT_TRUE(p.waitForLine("id|hr|1234|0|"));
        p.send("-pw 4321\n");
        ASSERT_TRUE(p.waitForLine("Search Started|pw|1|"));
        p.send("-q\n");
        EXPECT_EQ(p.finish(), 0) << p.errorText();
        EXPECT_TRUE(p.contains("Channel Closed|hr|0|"));
        EXPECT_TRUE(p.contains("Channel Closed|pw|1|"));
    }
}

// One close, one line, naming the channel's profile: "-close" and the exit tell the host once
// each, the stick's closed event after the close's answer tells nothing more, also while the
// channel is already being set up anew.
TEST_F(SimulatedStick, EachCloseIsToldOnceWithTheChannelsProfile) {
    PipedProcess p(SPOKEWIRE_BIN, over(world));
    ASSERT_TRUE(p.waitForPrefix("USB|"));
    p.send("-hr 1234\n");
    ASSERT_TRUE(p.waitForLine("id|hr|1234|0|"));
    p.send("-close 0\n");
    ASSERT_TRUE(p.waitForLine("Channel Closed|hr|0|"));
    p.send("-pw 4321\n");
    ASSERT_TRUE(p.waitForLine("Search Started|pw|0|"));
    ASSERT_TRUE(p.waitForPrefix("id|pw|4321|0|"));
    p.send("-q\n");
    EXPECT_EQ(p.finish(), 0) << p.errorText();
    std::vector<std::string> closed;
    for (const auto& line : p.lines())
        if (line.rfind("Channel Closed|", 0) == 0)
            closed.push_back(line);
    EXPECT_EQ(closed, (std::vector<std::string>{"Channel Closed|hr|0|", "Channel Closed|pw|0|"}));
}

// The scan channel closes as every other one does: told once by "-close", and once at the
// exit when it is still open then.
TEST_F(SimulatedStick, AScanChannelIsToldClosedOnceByEachRoad) {
    PipedProcess p(SPOKEWIRE_BIN, over(world));
    ASSERT_TRUE(p.waitForPrefix("USB|"));
    p.send("-scan\n");
    ASSERT_TRUE(p.waitForLine("Search Started|scan|0|"));
    p.send("-close 0\n");
    ASSERT_TRUE(p.waitForLine("Channel Closed|scan|0|"));
    p.send("-scan\n");
    ASSERT_TRUE(p.waitForPrefix("Search Started|scan|"));
    p.send("-q\n");
    EXPECT_EQ(p.finish(), 0) << p.errorText();
    std::vector<std::string> closed;
    for (const auto& line : p.lines())
        if (line.rfind("Channel Closed|", 0) == 0)
            closed.push_back(line);
    EXPECT_EQ(closed,
              (std::vector<std::string>{"Channel Closed|scan|0|", "Channel Closed|scan|0|"}));
}

// A scan asked while channel 0 holds a sensor: the stick's answers to the scan's requests name
// channel 0, and are the scan's, not the sensor's. The stick scans only on channel 0, so this
// scan fails: it is told closed and its channel is free for the next sensor; the strap goes on.
// A reset of the stick then takes every channel, and each is told closed.
TEST_F(SimulatedStick, AScanThatFailsLeavesTheOtherChannelsAndGivesItsOwnBack) {
    PipedProcess p(SPOKEWIRE_BIN, over(world));
    ASSERT_TRUE(p.waitForPrefix("USB|"));
    p.send("-hr 1234\n");
    ASSERT_TRUE(p.waitForLine("id|hr|1234|0|"));
    p.send("-scan\n");
    ASSERT_TRUE(p.waitForLine("Channel Closed|scan|1|"));
    ASSERT_TRUE(p.waitForPrefix("1234|heart|"));
    p.send("-pw 4321\n");
    ASSERT_TRUE(p.waitForLine("Search Started|pw|1|"));
    ASSERT_TRUE(p.waitForPrefix("id|pw|4321|1|"));
    EXPECT_FALSE(p.contains("Channel Closed|hr|0|"));
    for (const auto& line : p.lines())
        EXPECT_NE(line.rfind("log|error|6|", 0), 0u) << line;

    p.send("-reset\n");
    ASSERT_TRUE(p.waitForPrefix("USB|"));
    EXPECT_TRUE(p.contains("Channel Closed|hr|0|"));
    EXPECT_TRUE(p.contains("Channel Closed|pw|1|"));
    p.send("-q\n");
    EXPECT_EQ(p.finish(), 0) << p.errorText();
    std::vector<std::string> closed;
    for (const auto& line : p.lines())
        if (line.rfind("Channel Closed|", 0) == 0)
            closed.push_back(line);
    EXPECT_EQ(closed, (std::vector<std::string>{"Channel Closed|scan|1|", "Channel Closed|hr|0|",
                                                "Channel Closed|pw|1|"}));
}

TEST_F(SimulatedStick, EndOfInputExitsOne) {
    PipedProcess p(SPOKEWIRE_BIN, over(world));
    ASSERT_TRUE(p.waitForLine("ant_available|"));
    EXPECT_EQ(p.finish(), 1);
}

TEST_F(SimulatedStick, PowerMeterAndFecTrainer) {
    PipedProcess p(SPOKEWIRE_BIN, over(world));
    ASSERT_TRUE(p.waitForPrefix("USB|"));
    p.send("-pw 4321\n");
    ASSERT_TRUE(p.waitForPrefix("4321|power|100|90|-1|-1|-1|"));
    p.send("-fec 777\n");
    ASSERT_TRUE(p.waitForLine("Search Started|fec|1|"));
    p.send("-setLoad 1 200\n");
    ASSERT_TRUE(p.waitForPrefix("777|power|200|85|18000|"));
    p.send("-powerOut\n-broadcastPower 250 36 90\n");
    ASSERT_TRUE(p.waitForLine("powerOutOpen|63333|2|"));
    p.send("-q\n");
    EXPECT_EQ(p.finish(), 0) << p.errorText();
}

TEST(WorldFile, ThatCannotBeReadIsNamedWithItsProblemAndEndsTheProgram) {
    const TemporaryFile world("bad-world.json");
    const std::string file = "world file \"" + world.path() + "\"";
    struct Case {
        const char* content;  // none: no file
        std::string start;    // how the reason starts
        std::string detail;   // and what else it says
    } cases[] = {
        {nullptr, "cannot read " + file, ": No such file or directory|1|-1|"},
        {"{ \"ant\": {\n  \"sensors\": [\n", file + " is not valid JSON: ", "line 3"},
        {R"({"ant": {"stick": {"channels": 0}}})", file + ": ant.stick: ", "at least 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        world.holds(c.content);
        PipedProcess p(SPOKEWIRE_BIN, over(world.path()));
        EXPECT_EQ(p.finish(), 78);
        ASSERT_EQ(p.lines().size(), 2u);
        EXPECT_EQ(p.lines()[0], "Version|0.24.140310|");
        const std::string& line = p.lines()[1];
        EXPECT_EQ(line.rfind("log|error|4|" + c.start, 0), 0u) << line;
        EXPECT_NE(line.find(c.detail), std::string::npos) << line;
    }
    // Places that are no world file are refused without being read to their end.
    const sim::worldfile::testing::UnreadableWorlds unreadable;
    for (const auto& place : unreadable.places()) {
        SCOPED_TRACE(place.what);
        PipedProcess p(SPOKEWIRE_BIN, over(place.path));
        EXPECT_EQ(p.finish(), 78);
        ASSERT_EQ(p.lines().size(), 2u);
        EXPECT_EQ(p.lines()[1].rfind("log|error|4|" + place.refusal(), 0), 0u) << p.lines()[1];
    }
}

// The user's ANT+ key: set on the ANT+ network, so sensors on that key are found; the simulated
// sensors that name no key of their own are on it too. A value that is not a key is named and
// nothing runs.
TEST(UsersNetworkKey, ReachesTheSensorsOnThatKey) {
    const TemporaryFile file("keyed-world.json");
    file.holds(R"({ "ant": { "sensors": [
      { "deviceNumber": 1234, "deviceType": 120, "transmissionType": 1, "period": 8070,
        "networkKey": "0123456789ABCDEF", "pages": ["0400000000040448"] },
      { "deviceNumber": 4321, "deviceType": 11, "transmissionType": 5, "period": 8182,
        "pages": ["1001FF5A64006400", "1002FF5AC8006400"] } ] } })");
    for (const std::string& world : {file.path(), std::string("builtin")}) {
        SCOPED_TRACE(world);
        auto options = over(world);
        options.environment.push_back("ANT_NETWORK_KEY=0123456789abcdef");
        PipedProcess p(SPOKEWIRE_BIN, options);
        ASSERT_TRUE(p.waitForLine("ant_available|"));
        p.send(world == "builtin" ? "-hr 1234\n" : "-hr 1234\n-pw 4321\n");
        EXPECT_TRUE(p.waitForLine("id|hr|1234|0|"));
        if (world != "builtin") {
            EXPECT_TRUE(p.waitForPrefix("4321|power|"));
        }
        p.send("-q\n");
        EXPECT_EQ(p.finish(), 0) << p.errorText();
    }

    auto options = over("builtin");
    options.environment.push_back("ANT_NETWORK_KEY=not a key");
    PipedProcess p(SPOKEWIRE_BIN, options);
    EXPECT_EQ(p.finish(), 78);
    EXPECT_EQ(p.lines(), (std::vector<std::string>{
                             "Version|0.24.140310|",
                             "log|error|4|ANT_NETWORK_KEY: expected 16 hexadecimal digits (the 8 "
                             "bytes of the ANT+ network key), found 9 characters|1|-1|"}));
}

TEST(NoStick, LogsAndExitsZero) {
    PipedProcess p(SPOKEWIRE_BIN, over(""));
    ASSERT_TRUE(p.waitForLine("log|error|4|No ant stick found|1|-1|"));
    EXPECT_EQ(p.finish(), 0) << p.errorText();
}

}  // namespace
