// The debug parser's mode switching, codes decoding and command replies.

#include <gtest/gtest.h>

#include "VLConnector/firmware/VLDebugParser.h"
#include "VLConnector/firmware/tests/FirmwareFixture.h"

using namespace fwtest;

namespace {

struct ParserEvents : VLDebugParserDelegate {
    std::vector<std::string> events;
    void debugParserDidReceiveDebugCodeData(VLDebugParser&, const Bytes& d) override {
        events.push_back("data [" + hex(d) + "]");
    }
    void debugParserDidChangedEnabledState(VLDebugParser&, bool enabled) override {
        events.push_back(std::string("enabled ") + (enabled ? "YES" : "NO"));
    }
    void debugParserDidChangeDebugMode(VLDebugParser&, int32_t mode) override {
        events.push_back("mode " + std::to_string(mode));
    }
    void debugParserDidReceiveResponseToDebugCOmmand(VLDebugParser&, uint8_t command, bool ok,
                                                     const Bytes& d) override {
        events.push_back("command " + std::to_string(command) + (ok ? " YES [" : " NO [") + hex(d) +
                         "]");
    }
};

struct ParserFixture : FirmwareFixture {
    std::shared_ptr<VLDebugParser> parser = std::make_shared<VLDebugParser>();
    std::shared_ptr<ParserEvents> events = std::make_shared<ParserEvents>();
    ParserFixture() {
        parser->setFirmwareService(service);
        parser->setParserDelegate(events);
        parser->setDebugDelegate(recorder);
        service->setDebugDelegate(parser);
        world->clearWrites();
        takeEvents();
    }
    std::vector<std::string> take() {
        auto out = events->events;
        events->events.clear();
        return out;
    }
};

}  // namespace

TEST(DebugParser, SwitchWhileEnabledIsDisableSetModeEnable) {
    ParserFixture f;
    auto& p = *f.parser;
    EXPECT_EQ(p.eCurrentMode(), VLDebugModeStream);
    ASSERT_TRUE(p.startDebugStreamMode());  // same mode, off: enable
    f.deviceSends(0xE002, hex("01 0A 01"));
    EXPECT_TRUE(p.bDebugEnabled());
    EXPECT_EQ(f.take(), (std::vector<std::string>{"enabled YES"}));
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"debug on 1"}));
    f.world->clearWrites();
    EXPECT_TRUE(p.startDebugStreamMode());  // same mode, on: nothing sent
    f.runtime.runUntilIdle();
    EXPECT_TRUE(f.writes(0xE002).empty());

    ASSERT_TRUE(p.startDebugCommandMode());
    EXPECT_EQ(p.ePendingMode(), VLDebugModeCommand);
    f.deviceSends(0xE002, hex("01 0C 01"));
    f.deviceSends(0xE002, hex("01 40 01"));
    f.deviceSends(0xE002, hex("01 0A 04"));
    EXPECT_EQ(f.writes(0xE002), (std::vector<std::string>{"0C", "40 04", "0A"}));
    EXPECT_EQ(f.take(), (std::vector<std::string>{"enabled NO", "mode 4", "enabled YES"}));
    EXPECT_EQ(p.eCurrentMode(), VLDebugModeCommand);
    EXPECT_EQ(p.ePendingMode(), VLDebugModeNone);
    EXPECT_FALSE(p.bEnableOnModeChange());
    EXPECT_TRUE(p.bDebugEnabled());
}

TEST(DebugParser, RefusedSetModeAbandonsTheSwitch) {
    ParserFixture f;
    auto& p = *f.parser;
    ASSERT_TRUE(p.startDebugCodesMode());  // off: set mode at once
    f.deviceSends(0xE002, hex("01 40 02"));
    EXPECT_EQ(p.eCurrentMode(), VLDebugModeStream);
    EXPECT_EQ(p.ePendingMode(), VLDebugModeNone);
    EXPECT_FALSE(p.bEnableOnModeChange());
    EXPECT_TRUE(f.take().empty());
    EXPECT_EQ(f.writes(0xE002), (std::vector<std::string>{"40 02"}));

    VLDebugParser lonely;  // no firmware service: every send fails and nothing changes
    EXPECT_FALSE(lonely.startDebugCodesMode());
    EXPECT_EQ(lonely.ePendingMode(), VLDebugModeNone);
}

TEST(DebugParser, CodesModeDecodesRecordsIntoCsvLines) {
    ParserFixture f;
    auto& p = *f.parser;
    p.startDebugCodesMode();
    f.deviceSends(0xE002, hex("01 40 01"));
    f.deviceSends(0xE002, hex("01 0A 01"));
    f.take();
    f.takeEvents();

    f.deviceSends(0xE004, hex("07 01 10 05 05 00 80"));
    f.deviceSends(0xE004, hex("03 02 04"));
    f.deviceSends(0xE004, hex("09 09 03 02 07 03 0A"));  // unknown tag; a RAM byte; a cut record
    f.deviceSends(0xE004, hex("01 01 10 05"));           // length below 2: nothing
    ASSERT_EQ(p.debugCodeValues().size(), 5u);
    auto interval = std::dynamic_pointer_cast<VLDebugCodesInterval>(p.debugCodeValues()[1]);
    ASSERT_TRUE(interval);
    EXPECT_EQ(interval->usInterval, 32768);
    EXPECT_DOUBLE_EQ(interval->microSeconds, 1000000.0);
    EXPECT_DOUBLE_EQ(interval->milliSeconds, 1000.0);
    EXPECT_EQ(p.csvArrayFromCodes(true),
              (std::vector<std::string>{"VL_DEBUG_ISR_CODE_TIMER_A0, 5\r\n",
                                        "32768, 1000000.00\r\n", "ISR_CLEAR\r\n",
                                        "RAM_BYTE_CLEAR\r\n", "VL_DEBUG_RAM_BYTE_2, 7\r\n"}));
    EXPECT_TRUE(p.debugCodeValues().empty());
    EXPECT_EQ(f.take().size(), 4u);        // every chunk reaches the parser delegate
    EXPECT_EQ(f.takeEvents().size(), 4u);  // and the debug delegate
    EXPECT_EQ(p.logArrayFromCommands(false), std::nullopt);
}

TEST(DebugParser, CommandModeRepliesAndRefusals) {
    ParserFixture f;
    auto& p = *f.parser;
    EXPECT_FALSE(p.executeDebugCommandReadRegister(0x1234, 2));  // not in command mode
    p.startDebugCommandMode();
    f.deviceSends(0xE002, hex("01 40 01"));
    EXPECT_FALSE(p.executeDebugCommandReadRegister(0x1234, 2));  // not enabled yet
    f.deviceSends(0xE002, hex("01 0A 01"));
    f.world->clearWrites();
    f.take();

    EXPECT_TRUE(p.executeDebugCommandReadRegister(0x1234, 2));
    EXPECT_TRUE(p.executeDebugCommandReadMemory(0x0200, 3));
    EXPECT_TRUE(p.executeDebugCommandWriteByteRegister(0x0102, 0x55, 0x1FF));
    EXPECT_TRUE(p.executeDebugCommandWriteWordRegister(0x0102, 0xBEEF, 1));
    EXPECT_TRUE(p.executeDebugCommandWriteMemory(0x0300, hex("0A 0B")));
    EXPECT_FALSE(p.executeDebugCommandWriteMemory(0x0300, {}));
    f.runtime.runUntilIdle();
    // One command at a time: each goes out once the one before has its reply.
    EXPECT_EQ(f.writes(0xE002), (std::vector<std::string>{"41 01 02 34 12"}));

    f.deviceSends(0xE002, hex("01 41 01 01 02 34 12"));
    f.deviceSends(0xE002, hex("01 41 01 03 03 AA BB CC DD"));
    f.deviceSends(0xE002, hex("01 41 00 02"));
    f.deviceSends(0xE002, hex("01 41 01 01 01 7F"));
    EXPECT_EQ(f.writes(0xE002),
              (std::vector<std::string>{"41 01 02 34 12", "41 03 03 00 02", "41 02 01 02 01 FF 55",
                                        "41 02 02 02 01 01 EF BE", "41 04 02 00 03 0A 0B"}));
    ASSERT_EQ(p.commandResponseValues().size(), 4u);
    EXPECT_EQ(p.commandResponseValues()[0].usWordValue, 0x1234);
    EXPECT_EQ(p.commandResponseValues()[1].data, hex("AA BB CC"));
    EXPECT_EQ(p.logArrayFromCommands(true),
              (std::vector<std::string>{"READ_REGISTER SUCCEEDED [length: 2, value: 0x1234]",
                                        "READ_MEMORY SUCCEEDED [length: 3, value: [AA BB CC ]]",
                                        "WRITE_REGISTER FALIED [length: 0, value: []]",
                                        "READ_REGISTER SUCCEEDED [length: 1, value: 0x7F]"}));
    EXPECT_EQ(f.take().front(), "command 1 YES [02 34 12]");
    EXPECT_EQ(p.csvArrayFromCodes(false), std::nullopt);
}

// Every reply reaches the debug delegate, a refused or unanswered one too: a switch refused by
// the device (at its disable or its set mode) ends there, and its owner hears how.
TEST(DebugParser, RefusedStepsOfASwitchEndItAndArePassedThrough) {
    struct Case {
        const char* name;
        bool enabledFirst;      // debugging on when the switch starts
        const char* refusal;    // the device's reply that refuses the switch
        std::vector<std::string> writes;  // after the start
        std::vector<std::string> heard;   // by the debug delegate
        bool enabledAfter;
    };
    const Case cases[] = {
        {"set mode refused", false, "01 40 03", {"40 04"}, {"debug mode 3"}, false},
        {"set mode unanswered at a drop", false, "01 40 FF", {"40 04"}, {"debug mode 255"}, false},
        {"disable refused", true, "01 0C 02", {"0C"}, {"debug off 2"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParserFixture f;
        auto& p = *f.parser;
        if (c.enabledFirst) {
            ASSERT_TRUE(p.startDebugStreamMode());
            f.deviceSends(0xE002, hex("01 0A 01"));
            ASSERT_TRUE(p.bDebugEnabled());
            f.world->clearWrites();
            f.takeEvents();
        }
        ASSERT_TRUE(p.startDebugCommandMode());
        f.deviceSends(0xE002, hex(c.refusal));
        EXPECT_EQ(f.writes(0xE002), c.writes);
        EXPECT_EQ(f.takeEvents(), c.heard);
        EXPECT_EQ(p.eCurrentMode(), VLDebugModeStream);
        EXPECT_EQ(p.ePendingMode(), VLDebugModeNone);
        EXPECT_FALSE(p.bEnableOnModeChange());
        EXPECT_EQ(p.bDebugEnabled(), c.enabledAfter);

        // Nothing of the abandoned switch comes back: a later disable sets no mode.
        f.world->clearWrites();
        ASSERT_TRUE(p.sendDisableDebugRequest());
        f.deviceSends(0xE002, hex("01 0C 01"));
        EXPECT_EQ(f.writes(0xE002), (std::vector<std::string>{"0C"}));
        EXPECT_EQ(p.eCurrentMode(), VLDebugModeStream);
    }
}

TEST(DebugParser, CommandRepliesArePassedThroughWithTheirStatus) {
    ParserFixture f;
    auto& p = *f.parser;
    p.startDebugCommandMode();
    f.deviceSends(0xE002, hex("01 40 01"));
    f.deviceSends(0xE002, hex("01 0A 01"));
    f.takeEvents();
    ASSERT_TRUE(p.executeDebugCommandReadRegister(0x0010, 1));
    f.deviceSends(0xE002, hex("01 41 01 01 01 5A"));
    ASSERT_TRUE(p.executeDebugCommandWriteByteRegister(0x0010, 0x01, 0));
    f.deviceSends(0xE002, hex("01 41 04 02 00"));
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"debug command 1 1 [01 5A]",
                                                        "debug command 4 2 [00]"}));
}

// A switch started while the mode of an earlier one is still being set: the earlier reply is
// that earlier mode's, and the new switch waits for its own.
TEST(DebugParser, EachSetModeReplyIsItsOwnRequests) {
    struct Case {
        const char* name;
        const char* secondReply;
        int32_t modeAfter;
        std::vector<std::string> told;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"both taken", "01 40 01", VLDebugModeCommand,
         {"mode 2", "mode 4"}, {"40 02", "40 04", "0A"}},
        {"the second refused", "01 40 03", VLDebugModeCodes, {"mode 2"}, {"40 02", "40 04"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParserFixture f;
        auto& p = *f.parser;
        ASSERT_TRUE(p.startDebugCodesMode());
        ASSERT_TRUE(p.startDebugCommandMode());
        f.deviceSends(0xE002, hex("01 40 01"));
        EXPECT_EQ(p.eCurrentMode(), VLDebugModeCodes);
        EXPECT_EQ(p.ePendingMode(), VLDebugModeCommand);
        f.deviceSends(0xE002, hex(c.secondReply));
        EXPECT_EQ(p.eCurrentMode(), c.modeAfter);
        EXPECT_EQ(p.ePendingMode(), VLDebugModeNone);
        EXPECT_EQ(f.take(), c.told);
        EXPECT_EQ(f.writes(0xE002), c.writes);
    }
}
