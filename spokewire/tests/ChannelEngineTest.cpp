// The channel set-up chain, responses, channel events, discovery and signal strength, against
// the fake host library.

#include <gtest/gtest.h>

#include "ConsoleTestSupport.h"

namespace spokewire {
namespace {

using Lines = std::vector<std::string>;

class ChannelEngineTest : public testing::ConsoleTest {
  protected:
    const std::vector<uint8_t> firstPage = {0x04, 0, 0, 0x00, 0x00, 0x04, 0x04, 0x48};
    const std::vector<uint8_t> secondPage = {0x84, 0, 0, 0x04, 0x40, 0x07, 0x05, 0x48};

    void addStrap(uint16_t deviceNumber = 1234) {
        fake.sensors.push_back({deviceNumber, 120, 1, {firstPage, secondPage}});
    }
    // A flagged broadcast as the scan channel receives it: payload, flag, id.
    std::vector<uint8_t> flagged(const std::vector<uint8_t>& payload, uint16_t device,
                                 uint8_t type) {
        std::vector<uint8_t> bytes = payload;
        bytes.push_back(0x80);
        bytes.push_back(device & 0xFF);
        bytes.push_back(device >> 8);
        bytes.push_back(type);
        bytes.push_back(1);
        return bytes;
    }
};

TEST_F(ChannelEngineTest, HeartRateChannelRunsTheWholeChain) {
    addStrap();
    start();
    console->ProcessArguments("-hr 1234");
    EXPECT_EQ(fake.calls,
              (Lines{"CloseChannel 0", "UnAssignChannel 0", "AssignChannel_RTO 0 1 0",
                     "SetChannelId_RTO 0 1234 120 0", "SetChannelRFFreq_RTO 0 57",
                     "SetChannelPeriod 0 8070", "SetChannelSearchTimeout_RTO 0 255",
                     "OpenChannel_RTO 0", "AssignChannelEventFunction 0", "RequestMessage 0 81"}));
    EXPECT_EQ(out.lines(),
              (Lines{"Search Started|hr|0|", "id|hr|1234|0|", "1234|heart|72|812|5|0|"}));
    EXPECT_EQ(console->channelStates[0], STATE_CHANNEL_OPEN);
    EXPECT_TRUE(console->bChannelConnected[0]);
    EXPECT_FALSE(console->bSettingUpChannel);
    EXPECT_EQ(console->device(0)->deviceNum(), 1234);
}

TEST_F(ChannelEngineTest, SearchOptionsOfTheStickShapeTheChain) {
    fake.advancedOptions = 0x20;
    fake.advancedOptions2 = 0x10;
    start();
    Output::SetLogLevel(LOG_DEBUG);
    console->ProcessArguments("-hr 0 0 5");
    EXPECT_EQ(fake.callsNamed("SetProximitySearch_RTO"), Lines{"SetProximitySearch_RTO 0 5"});
    EXPECT_TRUE(out.has("log|debug|0|Proximity set!|0|-1|"));
    EXPECT_TRUE(fake.called("SetLowPriorityChannelSearchTimeout_RTO 0 255"));
    EXPECT_TRUE(fake.called("OpenChannel_RTO 0"));
    fake.calls.clear();
    console->ProcessArguments("-hr 7 0 5");  // a device number: no proximity search
    EXPECT_TRUE(fake.callsNamed("SetProximitySearch_RTO").empty());
    EXPECT_TRUE(fake.called("AssignChannel_RTO 1 1 0"));
}

// A set-up that fails at any step is told once, with its channel closed, and gives the channel
// back: the stick never opened it, so no close answer would.
TEST_F(ChannelEngineTest, FailedStepsLogCloseAndGiveTheChannelBack) {
    struct Case {
        const char* failing;
        const char* line;
    } cases[] = {
        {"AssignChannel_RTO",
         "log|error|2|ANT_AssignChannel_RTO or ANT_SetProximitySearch operation failed|1|0|"},
        {"SetChannelId_RTO", "log|error|2|ANT_SetChannelId_RTO failed|1|0|"},
        {"SetChannelRFFreq_RTO", "log|error|2|ANT_SetChannelRFFreq_RTO failed|1|0|"},
        {"SetChannelSearchTimeout_RTO", "log|error|2|ANT_SetChannelSearchTimeout_RTO failed|1|0|"},
        {"OpenChannel_RTO", "log|error|2|ANT_OpenChannel_RTO failed|1|0|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        TearDown();
        SetUp();
        start();
        fake.failing = {c.failing};
        console->ProcessArguments("-hr 1");
        fake.deliver();
        EXPECT_EQ(out.lines(), (Lines{c.line, "Channel Closed|hr|0|"}));
        EXPECT_EQ(fake.callsNamed("CloseChannel 0").size(), 2u);  // the free-channel one too
        EXPECT_FALSE(console->bSettingUpChannel);
        EXPECT_FALSE(console->bChannelInUse[0]);
        EXPECT_EQ(console->channelStates[0], STATE_CHANNEL_CLOSED);
        EXPECT_EQ(console->device(0), nullptr);
        // The next opener takes the channel.
        fake.failing.clear();
        out.clear();
        console->ProcessArguments("-hr 1");
        EXPECT_EQ(out.lines(), (Lines{"Search Started|hr|0|"}));
    }
}

TEST_F(ChannelEngineTest, SetUpThatNeverOpensGivesUpAfterFiveNaps) {
    start();
    fake.silent = {"OpenChannel_RTO"};
    uint32_t napped = fake.nappedMs;
    console->ProcessArguments("-hr 1");
    fake.deliver();
    EXPECT_EQ(out.lines(),
              (Lines{"log|error|7|setting up channel failed|1|0|", "Channel Closed|hr|0|"}));
    EXPECT_EQ(fake.nappedMs - napped, 5u * 500);
    EXPECT_FALSE(console->bSettingUpChannel);
    EXPECT_FALSE(console->bChannelInUse[0]);
}

// The extended-messages and scan-mode commands are the stick's: their answers name channel 0,
// whichever channel's scan asked them. They belong to that scan, and leave the sensor on
// channel 0 alone; one that no scan asked is nobody's.
TEST_F(ChannelEngineTest, AStickWideAnswerBelongsToTheScanThatAskedIt) {
    struct Case {
        const char* name;
        uint8_t extendedMessagesCode;
        Lines lines;
    } cases[] = {
        {"answered", 0x00, {"Search Started|scan|1|"}},
        {"refused",
         0x28,
         {"log|error|8|INVALID_MESSAGE - Command: 102|0|1|",
          "log|error|7|setting up channel failed|1|1|", "Channel Closed|scan|1|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        addStrap(1);
        start();
        console->ProcessArguments("-hr 1");
        fake.deliver();
        fake.answerCodes = {{"RxExtMesgsEnable", c.extendedMessagesCode}};
        out.clear();
        console->ProcessArguments("-scan");
        fake.deliver();
        EXPECT_EQ(out.lines(), c.lines);
        EXPECT_EQ(console->channelStates[0], STATE_CHANNEL_OPEN);
        EXPECT_NE(console->device(0), nullptr);
        EXPECT_EQ(console->bChannelInUse[1], c.extendedMessagesCode == 0);
    }
    // Answers nobody asked for.
    out.clear();
    fake.channelResponse(0, 0x66, 0x00);
    fake.channelResponse(0, 0x5B, 0x00);
    fake.deliver();
    EXPECT_TRUE(out.lines().empty());
    EXPECT_EQ(console->channelStates[0], STATE_CHANNEL_OPEN);
}

// The stick follows a search time-out with the channel's closed event: one close, one line.
TEST_F(ChannelEngineTest, SearchTimeOutClosesAndFreesTheChannel) {
    start();
    console->ProcessArguments("-hr 1");
    out.clear();
    fake.channelEvent(0, 1);
    fake.channelEvent(0, 7);
    fake.deliver();
    EXPECT_EQ(out.lines(), (Lines{"Channel Closed|hr|0|"}));
    EXPECT_EQ(console->device(0), nullptr);
    EXPECT_FALSE(console->bChannelInUse[0]);
    EXPECT_EQ(console->channelStates[0], STATE_CHANNEL_CLOSED);
    EXPECT_TRUE(fake.called("UnAssignChannel 0"));
    console->ProcessArguments("-hr 2");
    EXPECT_TRUE(fake.called("SetChannelId_RTO 0 2 120 0"));
}

// The close answer tells the host, with the channel's profile; the stick's closed event that
// follows tells nothing more.
TEST_F(ChannelEngineTest, CloseCommandIsToldOnceByItsAnswer) {
    start();
    console->ProcessArguments("-hr 1");
    out.clear();
    console->ProcessArguments("-close 0");
    fake.deliver();
    EXPECT_EQ(out.lines(), (Lines{"Channel Closed|hr|0|"}));
    EXPECT_EQ(console->device(0), nullptr);
}

// The host opens a channel again as soon as it reads the close answer: the stick's closed event
// of the channel's last life comes while the new one is being set up, and leaves it alone; the
// new sensor is identified as the first one was.
TEST_F(ChannelEngineTest, AClosedEventLateForAChannelOpenedAgainLeavesTheNewOne) {
    addStrap(1);
    start();
    console->ProcessArguments("-hr 1");
    fake.deliver();
    ASSERT_TRUE(out.has("id|hr|1|0|"));
    fake.sensors.front().deviceNumber = 2;
    out.clear();
    console->ProcessArguments("-close 0");
    ASSERT_TRUE(fake.deliverOne());  // the close answer only
    ASSERT_EQ(out.lines(), (Lines{"Channel Closed|hr|0|"}));
    console->ProcessArguments("-hr 2");  // the set-up's naps deliver the late event first
    fake.deliver();
    EXPECT_EQ(out.starting("Channel Closed|"), (Lines{"Channel Closed|hr|0|"}));
    EXPECT_TRUE(out.has("Search Started|hr|0|"));
    EXPECT_TRUE(out.has("id|hr|2|0|"));
    EXPECT_TRUE(out.starting("log|").empty());
    EXPECT_EQ(console->channelStates[0], STATE_CHANNEL_OPEN);
    ASSERT_NE(console->device(0), nullptr);
    EXPECT_EQ(console->device(0)->deviceNum(), 2);
}

TEST_F(ChannelEngineTest, ResponsesOutsideTheChain) {
    start();
    console->ProcessArguments("-hr 1");  // channel 0 open
    console->channelStates[1] = STATE_CHANNEL_OPENING;
    out.clear();
    fake.calls.clear();
    struct Case {
        uint8_t channel, answered, code;
        Lines lines;
    } cases[] = {
        {3, 0x4C, 0x00, {}},  // close answer without an object: only frees the channel
        {1, 0x42, 0x28, {"log|error|10|INVALID_MESSAGE - Command: 66|0|1|"}},
        {1, 0x42, 0xA9, {"log|error|7|EVENT_COMMAND_TIMEOUT received|0|1|"}},
        {1, 0x42, 0x15, {}},
        {1, 0x42, 0x1F, {"log|error|9|Unhandled response: 31 Command: 66|0|1|"}},
        {0, 0x42, 0x1F, {}},  // not opening: unhandled codes pass silently
        {1, 0x99, 0x00, {"log|error|11|Unknown command153|0|1|"}},
        // Wrong state: the channel is closed, told once (by its close answer).
        {0,
         0x51,
         0x00,
         {"log|error|6|MESG_CHANNEL_ID_ID: entered with Invalid State|0|0|",
          "Channel Closed|hr|0|"}},
    };
    for (const auto& c : cases) {
        out.clear();
        fake.channelResponse(c.channel, c.answered, c.code);
        fake.deliver();
        EXPECT_EQ(out.lines(), c.lines) << int(c.answered) << "/" << int(c.code);
    }
    EXPECT_TRUE(fake.called("UnAssignChannel 3"));
    EXPECT_TRUE(fake.called("CloseChannel 0"));  // after the wrong-state answer
    EXPECT_EQ(console->channelStates[1], STATE_CHANNEL_OPENING);
}

TEST_F(ChannelEngineTest, ChannelIdRequestIsRetriedSixTimes) {
    addStrap();
    start();
    fake.channelIdRefusals = 6;
    console->ProcessArguments("-hr 1234");
    EXPECT_EQ(fake.callsNamed("RequestMessage 0 81").size(), 6u);
    EXPECT_TRUE(out.has("log|error|2|ANT_RequestMessage_RTO failed, MESG_CHANNEL_ID_ID|1|-1|"));
    EXPECT_TRUE(out.starting("id|").empty());

    TearDown();
    SetUp();
    addStrap();
    start();
    fake.channelIdRefusals = 2;
    console->ProcessArguments("-hr 1234");
    EXPECT_EQ(fake.callsNamed("RequestMessage 0 81").size(), 3u);
    EXPECT_TRUE(out.has("id|hr|1234|0|"));
}

TEST_F(ChannelEngineTest, OtherChannelEvents) {
    start();
    console->ProcessArguments("-hr 1");
    out.clear();
    for (uint8_t event : {2, 3, 8, 9, 0x9D, 0x9F})
        fake.channelEvent(0, event, firstPage);
    fake.channelEvent(0, 15);
    fake.channelEvent(0, 0);
    fake.channelEvent(0, 0xA0);
    fake.deliver();
    EXPECT_EQ(out.lines(), (Lines{"log|debug|0|Channel Active|0|-1|", "log|error|5|Event:0|0|0|",
                                  "log|error|5|Event:160|0|0|"}));
}

TEST_F(ChannelEngineTest, ScanChannelFindsEachDeviceOnce) {
    start();
    console->ProcessArguments("-scan");
    EXPECT_EQ(fake.calls,
              (Lines{"CloseChannel 0", "UnAssignChannel 0", "AssignChannel_RTO 0 1 0",
                     "SetChannelId_RTO 0 0 0 0", "SetChannelRFFreq_RTO 0 57", "RxExtMesgsEnable 1",
                     "OpenRxScanMode_RTO", "AssignChannelEventFunction 0"}));
    EXPECT_EQ(out.lines(), (Lines{"Search Started|scan|0|"}));
    out.clear();
    fake.channelEvent(0, 0xA3, flagged(firstPage, 4711, 120));
    fake.channelEvent(0, 0xA3, flagged(firstPage, 4711, 120));  // seeds the new object
    fake.channelEvent(0, 0xA3, flagged(secondPage, 4711, 120));
    fake.channelEvent(0, 0xA3, flagged(firstPage, 99, 17));  // no class for FE-C here
    auto noId = flagged(firstPage, 5, 120);
    noId[8] = 0;  // flag byte without the channel id
    fake.channelEvent(0, 0xA3, noId);
    fake.channelEvent(0, 0x9D, firstPage);
    fake.deliver();
    EXPECT_EQ(out.lines(), (Lines{"found|hr|4711|0|", "4711|heart|72|812|5|0|",
                                  "log|warn|0|Not expecting EVENT_RX_EXT_ events|0|-1|"}));
    EXPECT_EQ(console->findDevice(4711), 0);
    EXPECT_EQ(console->findDevice(99), -1);
    EXPECT_EQ(console->discovered().size(), 1u);

    out.clear();
    fake.channelEvent(0, 7);
    fake.deliver();
    EXPECT_EQ(out.lines(), (Lines{"Channel Closed|scan|0|"}));
    EXPECT_EQ(console->discovered().size(), 1u);  // discovered devices live until tear-down
}

TEST_F(ChannelEngineTest, ScanOpenedAgainTellsTheDevicesItHearsAnew) {
    start();
    console->ProcessArguments("-scan");
    fake.channelEvent(0, 0xA3, flagged(firstPage, 4711, 120));
    fake.channelEvent(0, 7);
    fake.deliver();
    out.clear();
    // The host let go of every number the closed scan gave: the next scan gives them again,
    // its first message of each device heard as that of a device found.
    console->ProcessArguments("-scan");
    fake.channelEvent(0, 0xA3, flagged(firstPage, 4711, 120));
    fake.channelEvent(0, 0xA3, flagged(firstPage, 4711, 120));
    fake.channelEvent(0, 0xA3, flagged(secondPage, 4711, 120));
    fake.deliver();
    EXPECT_EQ(out.lines(),
              (Lines{"Search Started|scan|0|", "found|hr|4711|0|", "4711|heart|72|812|5|0|"}));
    EXPECT_EQ(console->discovered().size(), 1u);  // the same object, at the same place
}

TEST_F(ChannelEngineTest, PowerMeterIsIdentifiedAtItsSeventhMessage) {
    std::vector<std::vector<uint8_t>> pages;
    for (uint8_t i = 1; i <= 8; ++i)
        pages.push_back({0x10, i, 0xFF, 90, static_cast<uint8_t>(i * 100), 0, 100, 0});
    fake.sensors.push_back({4321, 11, 5, pages});
    start();
    Output::SetLogLevel(LOG_DEBUG);
    console->ProcessArguments("-pw 4321 1");
    EXPECT_TRUE(fake.called("SetChannelId_RTO 0 4321 139 0"));  // pairing bit
    EXPECT_EQ(fake.callsNamed("RequestMessage 0 81").size(), 1u);
    // Power lines flow from the 5th page on; the device number is known from the 7th.
    EXPECT_EQ(
        out.lines(),
        (Lines{"Search Started|pw|0|", "0|power|100|90|-1|-1|-1|1|1|0|0|255|0|0|",
               "0|power|100|90|-1|-1|-1|2|1|0|0|255|0|0|",
               "0|power|100|90|-1|-1|-1|3|1|0|0|255|0|0|", "log|debug|0|Transmission type: 5|0|-1|",
               "id|pw|4321|0|POWER_ONLY|", "4321|power|100|90|-1|-1|-1|4|1|0|0|255|0|0|"}));
}

// A power meter's calibration request goes as acknowledged data: the stick's word that the
// transfer failed reaches the meter's channel object, which sends it again (up to its bound),
// and its word that the transfer got through ends the retries.
TEST_F(ChannelEngineTest, TransferEventsReachThePowerMeterSCalibration) {
    std::vector<std::vector<uint8_t>> pages;
    for (uint8_t i = 1; i <= 8; ++i)
        pages.push_back({0x10, i, 0xFF, 90, static_cast<uint8_t>(i * 100), 0, 100, 0});
    fake.sensors.push_back({4321, 11, 5, pages});
    start();
    console->ProcessArguments("-pw 4321 1");
    console->ProcessArguments("-sendManualCalibration 0");
    auto sends = [&] { return fake.callsNamed("SendAcknowledgedData_RTO").size(); };
    const size_t first = sends();
    ASSERT_GE(first, 1u);
    for (int i = 0; i < 3; ++i)
        fake.channelEvent(0, 6);  // the transfer failed
    fake.deliver();
    EXPECT_EQ(sends(), first + 3);
    fake.channelEvent(0, 5);  // it got through
    fake.channelEvent(0, 6);  // a late failure of an earlier send: no request is waiting
    fake.deliver();
    EXPECT_EQ(sends(), first + 3);
}

TEST_F(ChannelEngineTest, ScanChannelMakesAnObjectPerKnownSensorKind) {
    start();
    console->ProcessArguments("-scan");
    out.clear();
    const std::vector<uint8_t> page = {0x10, 1, 0xFF, 90, 100, 0, 100, 0};
    fake.channelEvent(0, 0xA3, flagged(page, 777, 11));
    fake.channelEvent(0, 0xA3, flagged(page, 778, 122));
    fake.channelEvent(0, 0xA3, flagged(page, 779, 123));
    fake.channelEvent(0, 0xA3, flagged(page, 780, 121));
    fake.deliver();
    EXPECT_EQ(out.lines(), (Lines{"found|pw|777|0|", "found|cd|778|0|", "found|sp|779|0|",
                                  "found|spcd|780|0|"}));
}

TEST_F(ChannelEngineTest, SignalStrengthCountsHitsOfTheLast32Events) {
    addStrap();
    start();
    console->ProcessArguments("-hr 1234");
    ASSERT_TRUE(console->bChannelConnected[0]);
    out.clear();
    auto page = secondPage;  // no new beat: no heart lines
    for (int event = 1; event <= 33; ++event) {
        bool miss = event >= 2 && event <= 6;
        fake.channelEvent(0, miss ? 2 : 0x9A, page);
    }
    fake.deliver();
    EXPECT_EQ(out.lines(), (Lines{"Signal|hr|84|0|"}));
    for (int event = 0; event < 16; ++event)
        fake.channelEvent(0, 0x9A, page);
    fake.deliver();
    EXPECT_EQ(out.starting("Signal").back(), "Signal|hr|100|0|");
}

}  // namespace
}  // namespace spokewire
