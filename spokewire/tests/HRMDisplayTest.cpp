// The heart-rate receiver: page sequences in, lines out.

#include <gtest/gtest.h>

#include "ConsoleTestSupport.h"
#include "spokewire/HRMDisplay.h"

namespace spokewire {
namespace {

using Page = std::vector<uint8_t>;

struct PageCase {
    const char* name;
    std::vector<Page> pages;
    std::vector<std::string> lines;
};

class HRMDisplayPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(HRMDisplayPages, WritesTheirLines) {
    testing::CapturedLines out;
    HRMDisplay hr;
    hr.setChannel(2);
    hr.setDeviceNum(1234);
    for (const Page& page : GetParam().pages)
        hr.ANT_eventNotification(EVENT_RX_BROADCAST, page.data());
    EXPECT_EQ(out.lines(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, HRMDisplayPages,
    ::testing::Values(
        PageCase{"PagedStrapGivesRR",
                 {{0x04, 0, 0, 0x00, 0x00, 0x04, 0x04, 0x48},
                  {0x84, 0, 0, 0x04, 0x40, 0x07, 0x05, 0x48}},
                 {"1234|heart|72|812|5|2|"}},
        PageCase{"LegacyStrapBeatsWithoutRR",
                 {{0x00, 0, 0, 0, 0x00, 0x04, 0x10, 60},
                  {0x00, 0, 0, 0, 0x00, 0x08, 0x11, 61},
                  {0x00, 0, 0, 0, 0x00, 0x08, 0x11, 61},
                  {0x04, 0, 0, 0, 0x00, 0x0C, 0x12, 62}},
                 {"1234|heart|61|0|17|2|", "1234|heart|62|0|18|2|"}},
        PageCase{"BackgroundPages",
                 {{0x00, 0, 0, 0, 0, 0, 1, 70},
                  {0x81, 0x08, 0x07, 0x00, 0, 0, 1, 70},  // 1800 x 2 s = 1 h
                  {0x82, 0x0F, 0x39, 0x30, 0, 0, 1, 70},  // manufacturer 15, serial 12345
                  {0x83, 0x02, 0x05, 0x07, 0, 0, 1, 70},  // hw 2, sw 5, model 7
                  {0x85, 0, 0, 0, 0x00, 0x04, 2, 71}},    // page 5 with a new beat: nothing
                 {"1234|Batt|hr|1h|2|", "1234|Manufact|hr|15|0|0|1234|2|",
                  "1234|Software|hr|12345|0|1234|2|", "1234|Manufact|hr|15|7|2|1234|2|",
                  "1234|Software|hr|12345|5|1234|2|"}},
        PageCase{"PageZeroHasNoRR",
                 {{0x00, 0, 0, 0, 0x00, 0x04, 1, 70}, {0x80, 0, 0, 0, 0x00, 0x08, 2, 71}},
                 {"1234|heart|71|0|2|2|"}},
        // A page 4 carries its beat and the one before it: its R-R is theirs, whatever was lost
        // between it and the message before.
        PageCase{"TwoBeatsTakeThePagesOwnInterval",
                 {{0x04, 0, 0, 0x00, 0x00, 0x04, 1, 70},
                  {0x84, 0, 0x00, 0x04, 0x00, 0x08, 2, 70},   // one beat: R-R 1024 -> 1000 ms
                  {0x84, 0, 0x00, 0x08, 0x00, 0x0E, 4, 70}},  // two beats: 1536 -> 1500 ms
                 {"1234|heart|70|1000|2|2|", "1234|heart|70|1500|4|2|"}},
        PageCase{"AMessageLostBetweenBeats",
                 {{0x04, 0, 0x00, 0x00, 0x00, 0x04, 1, 60},
                  {0x84, 0, 0x00, 0x04, 0x00, 0x08, 2, 60},   // 1000 ms
                  {0x84, 0, 0x00, 0x0C, 0x00, 0x0F, 4, 80}},  // beat 3 lost: 768 -> 750 ms
                 {"1234|heart|60|1000|2|2|", "1234|heart|80|750|4|2|"}},
        PageCase{"ABackgroundPageBetweenBeats",
                 {{0x04, 0, 0x00, 0x00, 0x00, 0x04, 1, 60},
                  {0x84, 0, 0x00, 0x04, 0x00, 0x08, 2, 60},   // 1000 ms
                  {0x82, 0x0F, 0x39, 0x30, 0x00, 0x0C, 3, 60},  // background page, beat 3
                  {0x84, 0, 0x00, 0x10, 0x00, 0x13, 5, 80}},  // beat 4 lost: 768 -> 750 ms
                 {"1234|heart|60|1000|2|2|", "1234|Manufact|hr|15|0|0|1234|2|",
                  "1234|Software|hr|12345|0|1234|2|", "1234|heart|80|750|5|2|"}},
        PageCase{"CountAndTimeWrapWithoutFalseInterval",
                 {{0x04, 0, 0x00, 0x00, 0x00, 0xFE, 254, 80},
                  {0x84, 0, 0x00, 0xFE, 0x00, 0xFF, 255, 80},  // 256/1024 s = 250 ms
                  {0x84, 0, 0x00, 0xFF, 0x00, 0x01, 0, 81}},   // 0xFF00 -> 0x0100: 512 = 500 ms
                 {"1234|heart|80|250|255|2|", "1234|heart|81|500|0|2|"}},
        PageCase{"FirstMessageOnlySeeds", {{0x84, 0, 0, 0, 0, 0x04, 9, 70}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HRMDisplay, IgnoresOtherEventsAndAnswersItsConstants) {
    testing::CapturedLines out;
    HRMDisplay hr;
    uint8_t a[8] = {0, 0, 0, 0, 0, 0, 1, 60}, b[8] = {0, 0, 0, 0, 0, 4, 2, 61};
    hr.ANT_eventNotification(EVENT_RX_ACKNOWLEDGED, a);
    hr.ANT_eventNotification(EVENT_RX_BURST_PACKET, b);
    EXPECT_TRUE(out.lines().empty());
    hr.ANT_eventNotification(EVENT_RX_FLAG_BROADCAST, a);
    hr.ANT_eventNotification(EVENT_RX_EXT_BROADCAST, b);
    EXPECT_EQ(out.lines().size(), 1u);
    EXPECT_EQ(hr.getDeviceType(), 120);
    EXPECT_EQ(hr.getTransmitPeriod(), 8070);
    EXPECT_EQ(hr.getTransmissionType(), 0);
    EXPECT_EQ(hr.getSensorType(), 0);
    EXPECT_DOUBLE_EQ(hr.getTimerInterval(), 3600000.0);
}

}  // namespace
}  // namespace spokewire
