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
