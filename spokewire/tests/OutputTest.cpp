// Event line formats, the time prefix, the log threshold and the power-line rules.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ConsoleTestSupport.h"

namespace spokewire {
namespace {

using testing::CapturedLines;
namespace pt = boost::posix_time;

TEST(Output, TimePrefixIsDayHoursMinutesSecondsMilliseconds) {
    EXPECT_EQ(Output::formatTime(pt::time_from_string("2026-12-07 14:03:09.045678")),
              "07:14:03:09:045|");
    EXPECT_EQ(Output::formatTime(pt::time_from_string("2026-03-01 09:05:03.007999")),
              "01:09:05:03:007|");
}

TEST(Output, WholeLineCarriesPrefixFieldsAndNewline) {
    std::vector<std::string> raw;
    Output::setSink([&](const std::string& line) { raw.push_back(line); });
    Output::setClocks([] { return pt::time_from_string("2026-12-07 14:03:09.045"); }, nullptr);
    Output::WriteConnected();
    Output::resetClocks();
    Output::resetSink();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0], "07:14:03:09:045|ant_available|\n");
}

TEST(Output, LineFormats) {
    CapturedLines out;
    Output::WriteVersion("0.24.140310");
    Output::WriteUSBInfo(4047, 4104, 8);
    Output::WriteChannelState(3, 2);
    Output::WriteSearchStarted("hr", 0);
    Output::WritePowerOutOpen(1, 63333);
    Output::WriteNoOpenChannel("ic400 - powertap");
    Output::WriteChannelClosed("hr", 0);
    Output::WriteDeviceID("hr", 1234, 0);
    Output::WritePowerDeviceID("pw", 7, "POWER_ONLY", 1);
    Output::WriteDeviceFound("hr", 4711, 0);
    Output::WriteSignalStrength("hr", 84, 0);
    Output::WriteHeartRate(1234, 72, 5, 0, 812);
    Output::setClocks(nullptr, [] { return std::time_t(1000); });
    Output::WritePower(7, 250, static_cast<uint32_t>(-1), -1, -1, -1, 12, 1, true, false, 50, 1, 1);
    Output::resetClocks();
    Output::WriteTrainerMode(2, 3, 250, true);
    Output::WriteSetModeFailed(66, 3);
    Output::WriteTrainerSpindown(12.3456789f, 21.75f, 500, 3);
    Output::WriteTrainerSpindown(0.00001f, 0.5f, 0, 3);
    Output::WriteFecSpindownComplete(1, 0, 900, 12, 25, 4);
    Output::WriteEMotionData(3, 1000, 200, 7, 65535, 255);
    Output::Log(LOG_ERROR, 2, "ANT_SetChannelId_RTO failed", 1, 4);
    Output::Log(LOG_INFO, "plain");

    std::vector<std::string> expected = {
        "Version|0.24.140310|",
        "USB|4047|4104|8|",
        "channel_status|2|3|STATUS_TRACKING_CHANNEL|",
        "Search Started|hr|0|",
        "powerOutOpen|63333|1|",
        "NoOpenChannel|ic400 - powertap|",
        "Channel Closed|hr|0|",
        "id|hr|1234|0|",
        "id|pw|7|1|POWER_ONLY|",
        "found|hr|4711|0|",
        "Signal|hr|84|0|",
        "1234|heart|72|812|5|0|",
        "7|power|250|4294967295|-1|-1|-1|12|1|1|0|50|1|1|",
        "trainer_mode|2|3|250|1",
        "set_mode_failed|B|3|",
        "trainer_spindown|12346|22|500|3|",
        "trainer_spindown|0.01|0.5|0|3|",
        "fec_spindown_complete|1|0|25|900|12|4|",
        "emotion_data|1000|200|7|65535|255|3|",
        "log|error|2|ANT_SetChannelId_RTO failed|1|4|",
        "log|info|0|plain|0|-1|",
    };
    EXPECT_EQ(out.lines(), expected);
}

TEST(Output, LogThresholdIsClampedAndFilters) {
    CapturedLines out;
    struct Case {
        int set, expect;
    } cases[] = {{9, 4}, {-3, 0}, {2, 2}};
    for (auto c : cases) {
        Output::SetLogLevel(c.set);
        EXPECT_EQ(Output::log_level, c.expect) << c.set;
    }
    Output::SetLogLevel(4);
    Output::Log(LOG_WARN, "dropped");
    Output::Log(LOG_ERROR, 1, "kept", 0, -1);
    Output::SetLogLevel(LOG_DEBUG);
    Output::Log(LOG_TRACE, "dropped too");
    Output::Log(LOG_DEBUG, "shown");
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"log|error|1|kept|0|-1|", "log|debug|0|shown|0|-1|"}));
}

TEST(Output, PowerLinesDropOverRangeAndLoneCrankTorqueFrequency) {
    CapturedLines out;
    std::time_t now = 5000;
    Output::setClocks(nullptr, [&] { return now; });
    Output::prevCTFTime = now - 10;
    // A lone crank-torque-frequency line after 10 s of silence is dropped...
    Output::WritePower(1, 100, 80, 0, 0, 0, 1, 4, false, false, 0, 0, 0);
    now += 5;
    // ...the next one within 6 s is written.
    Output::WritePower(1, 110, 80, 0, 0, 0, 2, 4, false, false, 0, 0, 0);
    // 2000 W writes nothing, but still counts as an attempt for the rule.
    now += 5;
    Output::WritePower(2, 2000, 80, 0, 0, 0, 1, 1, false, false, 0, 0, 1);
    now += 5;
    Output::WritePower(1, 120, 80, 0, 0, 0, 3, 4, false, false, 0, 0, 0);
    now += 6;
    Output::WritePower(1, 130, 80, 0, 0, 0, 4, 4, false, false, 0, 0, 0);
    Output::resetClocks();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"1|power|110|80|0|0|0|2|4|0|0|0|0|0|",
                                                     "1|power|120|80|0|0|0|3|4|0|0|0|0|0|"}));
}

}  // namespace
}  // namespace spokewire
