// The built console, driven as the host drives it.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/ConsoleProcess.h"

using sensorweave::testing::ConsoleProcess;

namespace {

// The radio's start-up lines come from the main thread, in no fixed order with refusals.
std::vector<std::string> withoutStartupLines(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) {
        return line.rfind("version|", 0) == 0 ||
               line == "log|error|4|The platform/hardware doesn't support Bluetooth Low Energy.|";
    });
    return lines;
}

}  // namespace

TEST(ConsoleProcess, RefusesBadCommandsAndExitsOnCommand13) {
    ConsoleProcess console;
    console.send("10 0 2000\n11 0 -1.5\n8 3000\n17 0 1.5\n9 a b\n24\n\n15\n13\n");
    EXPECT_EQ(console.finish(), 0);
    EXPECT_EQ(withoutStartupLines(console.lines()),
              (std::vector<std::string>{
                  "log|error|1|SET_LOAD: 2000. Expected between 0 and 1800|",
                  "log|error|1|SET_GRADE: -1.500. Expected between -1.000 and 1.000|",
                  "log|error|1|SET_WHEEL_CIRC: wheelCircMM:3000.0. Expected between 0 and 3000|",
                  "log|error|1|SET_BRAKE_RESISTANCE: 1.500. Expected between 0 and 1.000000|",
                  "log|error|2|unknown command: 9 with 2 params|",
                  "log|error|2|invalid command: 24. Valid values are 1 to 23|",
                  "log|error|2|invalid command: . Valid values are 1 to 23|"}));
    EXPECT_NE(console.errorText().find("Outta here!"), std::string::npos);
}

TEST(ConsoleProcess, EndOfInputExitsTheSameWay) {
    ConsoleProcess console;
    console.send("12 0 3");
    EXPECT_EQ(console.finish(), 0);
    EXPECT_NE(console.errorText().find("Outta here!"), std::string::npos);
}

TEST(ConsoleProcess, WithoutARadioTheVersionSaysUnsupported) {
    ConsoleProcess console;
    ASSERT_TRUE(console.waitForLine("version|"));
    EXPECT_TRUE(console.waitForLine(
        "log|error|4|The platform/hardware doesn't support Bluetooth Low Energy.|"));
    EXPECT_NE(
        std::find(console.lines().begin(), console.lines().end(), "version|2|0.0.0.080412015|"),
        console.lines().end());
    EXPECT_EQ(console.finish(), 0);
}

TEST(ConsoleProcess, HeartRateStrapOfTheBuiltInWorld) {
    ConsoleProcess console("builtin");
    ASSERT_TRUE(console.waitForLine("version|5|3.6.1.080412015|"));
    console.send("1\n");
    ASSERT_TRUE(console.waitForLine("searching|hr|0|"));
    ASSERT_TRUE(console.waitForLine("found|hr|"));
    ASSERT_TRUE(console.waitForLine("heart|0|"));
    console.send("13\n");
    EXPECT_EQ(console.finish(), 0);
    EXPECT_NE(console.errorText().find("Disconnecting sensor connection"), std::string::npos);
}

namespace {

std::string world(const char* name) {
    return std::string(SENSORWEAVE_WORLDS) + "/" + name;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST(ConsoleProcess, StrapWithContactAndRRIntervalsGivesHeartLines) {
    ConsoleProcess console(world("strap-72bpm.json"));
    ASSERT_TRUE(console.waitForLine("version|5|"));
    console.send("1\n");
    ASSERT_TRUE(console.waitForLine("searching|hr|0|"));
    ASSERT_TRUE(console.waitForLine("found|hr|0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01|0|"));
    ASSERT_TRUE(console.waitForLine("heart|0|72|"));
    console.send("13\n");
    EXPECT_EQ(console.finish(), 0);
}

TEST(ConsoleProcess, PoweredOffRadio) {
    ConsoleProcess console(world("powered-off.json"));
    ASSERT_TRUE(console.waitForLine("log|error|3|"));
    EXPECT_TRUE(contains(console.lines(), "version|4|0.0.0.080412015|"));
    EXPECT_TRUE(contains(console.lines(), "log|error|3|Bluetooth is currently powered off.|"));
    EXPECT_EQ(console.finish(), 0);
}

TEST(ConsoleProcess, DisconnectRenumbersTheList) {
    ConsoleProcess console(world("two-straps.json"));
    ASSERT_TRUE(console.waitForLine("version|5|"));
    console.send("1\n1\n");
    ASSERT_TRUE(console.waitForLine("searching|hr|1|"));
    ASSERT_TRUE(console.waitForLine("heart|1|"));
    console.send("7 0\n");
    ASSERT_TRUE(console.waitForLine("disconnected|hr|0|"));
    size_t afterDisconnect = console.lines().size();
    // Both straps were connected; the one left now reports as device 0, and no device 1 remains.
    ASSERT_TRUE(console.waitForLine("heart|0|"));
    ASSERT_TRUE(console.waitForLine("heart|0|", 5));
    console.send("7 5\n");
    ASSERT_TRUE(console.waitForLine("log|error|1|DISCONNECT: 5. Expected between 0 and 0|"));
    for (size_t i = afterDisconnect; i < console.lines().size(); ++i) {
        EXPECT_NE(console.lines()[i].rfind("heart|1|", 0), 0u) << console.lines()[i];
    }
    console.send("13\n");
    EXPECT_EQ(console.finish(), 0);
}

TEST(ConsoleProcess, SmartTrainerTakesAnErgTarget) {
    ConsoleProcess console("builtin");
    ASSERT_TRUE(console.waitForLine("version|5|"));
    console.send("3\n");
    ASSERT_TRUE(console.waitForLine("found|pw|"));
    console.send("10 0 250\n");
    ASSERT_TRUE(console.waitForLine("trainer_mode|2|"));
    ASSERT_TRUE(console.waitForLine("power|0|"));
    console.send("16 0\n");
    ASSERT_TRUE(console.waitForLine("init_spindown_set|"));
    console.send("13\n");
    EXPECT_EQ(console.finish(), 0);
}

TEST(ConsoleProcess, SpeedAndCadenceWithoutVendorData) {
    ConsoleProcess console(world("csc-sensor.json"));
    ASSERT_TRUE(console.waitForLine("version|5|"));
    console.send("2\n");
    ASSERT_TRUE(console.waitForLine("found|spcd|"));
    console.send("8 2096\n");
    ASSERT_TRUE(console.waitForLine("spcd|0|30.2|89|-55|-1.0|-1.0|"));
    console.send("13\n");
    EXPECT_EQ(console.finish(), 0);
}
