#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "platform/runtime/ManualRuntime.h"
#include "sensorweave/Helper.h"
#include "tests/ConsoleTestSupport.h"

using namespace sensorweave;
using namespace sensorweave::testing;

TEST(Output, LineFormats) {
    CapturedLines output;
    Output::writeHeartRate(72, 0, -1.0f);
    Output::writeHeartRate(150, 3, 87.9f);
    Output::writeHeartRate(150, 3, std::nanf(""));
    Output::writeSpeedCadence(1, "32.4", "90", 100.0f, "12.3", "21.1");
    Output::writePower(2, "250", "30.1", std::nullopt, "12", 50.0f);
    Output::writeSearchStarted("hr", 0, std::nullopt);
    Output::writeSearchStarted("pw", 1, "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01");
    Output::writeDeviceFound("hr", "0C3C", 0, std::nullopt, "0", 1, "1.2", "SN1");
    Output::writeDeviceDisconnected("spcd", 4);
    Output::writeVersion("3.6.1.080412015", 5);
    Output::writeSpindown(2, 0);
    Output::writeInRideParamsSet(1, 0, -1);
    Output::writeInitSpindownSet();
    Output::writeTrainerMode(2);
    Output::writeFirmwareUpdateAvailable("http://example.invalid/fw", 1, UINT64_MAX);
    Output::writeTrainerSpindown(12.3456f, 21.5f, 513, 0);
    EXPECT_EQ(
        output.bodies(),
        (std::vector<std::string>{
            "heart|0|72|--", "heart|3|150|87", "heart|3|150|--", "spcd|1|32.4|90|100|12.3|21.1",
            "power|2|250|30.1", "searching|hr|0",
            "searching|pw|1|0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01",
            "found|hr|0C3C|0|Unknown|0|1|1.2|SN1", "disconnected|spcd|4",
            "version|5|3.6.1.080412015", "spindown|2|0", "inride_set|1|0|-1", "init_spindown_set",
            "trainer_mode|2", "firmwareupdate|-1|1|http://example.invalid/fw",
            "trainer_spindown|12346|21.50|513|0"}));
}

// A device's texts (its name, firmware and serial number) come from the air.
TEST(Output, TextsOfDevicesStayInTheirField) {
    CapturedLines output;
    Output::writeDeviceFound("hr", "0C3C", 0, "Strap|1\r\nheart|0|250", "32", 0,
                             std::string("1.0\0", 4), "SN\xFF" + std::string(5000, 'x'));
    ASSERT_EQ(output.raw().size(), 1u);
    const std::string& line = output.raw()[0];
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(line.rfind("|found|hr|0C3C|0|Strap\\x7C1\\x0D\\x0Aheart\\x7C0\\x7C250|32|0|1.0\\x00|"
                         "SN\xEF\xBF\xBDxxx"),
              line.find('|'));
    EXPECT_LT(line.size(), 1200u);
}

TEST(Output, TimeStampIsDayHourMinuteSecondMillisecond) {
    platform::ManualRuntime rt;
    setenv("TZ", "UTC", 1);
    tzset();
    rt.advance(std::chrono::milliseconds(3723004));  // 01:02:03.004 after the manual start
    CapturedLines output;
    Output::writeInitSpindownSet();
    ASSERT_EQ(output.raw().size(), 1u);
    EXPECT_EQ(output.raw()[0], "01:01:02:03:004|init_spindown_set|\n");
    EXPECT_TRUE(std::regex_match(Output::timeStamp(), std::regex(R"(\d\d:\d\d:\d\d:\d\d:\d\d\d)")));
}

TEST(Output, LevelNames) {
    std::vector<std::string> names;
    for (uint64_t level : {0, 1, 2, 3, 4, 5, 9})
        names.push_back(Helper::GetDebugLevel(level));
    EXPECT_EQ(names, (std::vector<std::string>{"trace", "debug", "info", "warn", "error", "trace",
                                               "trace"}));
}
