#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "AdvanceUntil.h"
#include "FramerOnFakePort.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "ant_lib/system/ManualDSIClock.h"

namespace {

Bytes goodFrame() {
    return {0xA4, 0x01, 0x4B, 0x00, 0xEE};
}

struct FramerFixture : FramerOnFakePort {
    // Everything the reader would see, as text: "4B:00" for a message, "error:2,4" for a report.
    std::vector<std::string> drain() {
        std::vector<std::string> seen;
        for (;;) {
            uint8_t buffer[1 + MESG_MAX_SIZE_VALUE] = {};
            const uint16_t size = framer->GetMessage(buffer);
            if (size == DSI_FRAMER_TIMEDOUT)
                break;
            char text[8];
            if (size == DSI_FRAMER_ERROR) {
                std::snprintf(text, sizeof text, "%u", buffer[0]);
                std::string report("error:");
                report += text;
                if (buffer[0] == FRAMER_ERROR_SERIAL) {
                    std::snprintf(text, sizeof text, ",%u", buffer[1]);
                    report += text;
                }
                seen.push_back(report);
                continue;
            }
            std::snprintf(text, sizeof text, "%02X:", buffer[0]);
            std::string message = text;
            for (uint16_t i = 0; i < size; ++i) {
                std::snprintf(text, sizeof text, "%02X", buffer[1 + i]);
                message += text;
            }
            seen.push_back(message);
        }
        return seen;
    }
};

TEST_F(FramerFixture, WritesOneFrameWithTwoTrailingZerosInOneWrite) {
    const uint8_t reset[] = {0x4A, 0x00};
    ASSERT_TRUE(framer->WriteMessage(reset, 1));
    ASSERT_TRUE(framer->SetChannelPeriod(0, 8070));
    const uint8_t tooLong[43] = {0x4E};
    EXPECT_FALSE(framer->WriteMessage(tooLong, 42));

    const auto writes = port.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (Bytes{0xA4, 0x01, 0x4A, 0x00, 0xEF, 0x00, 0x00}));
    EXPECT_EQ(writes[1], (Bytes{0xA4, 0x03, 0x43, 0x00, 0x86, 0x1F, 0x7D, 0x00, 0x00}));
}

TEST_F(FramerFixture, ParsesFramesAndResynchronisesAfterBadOnes) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<std::string> expected;
    };
    const Bytes goodOpen{0xA4, 0x01, 0x4B, 0x00, 0xEE};
    std::vector<Case> cases = {
        {"plain frame", goodOpen, {"4B:00"}},
        {"noise before the sync byte",
         Bytes{0x00, 0x13, 0xFF, 0xA4, 0x01, 0x4B, 0x00, 0xEE},
         {"4B:00"}},
        {"network key answer", Bytes{0xA4, 0x03, 0x40, 0x00, 0x46, 0x00, 0xA1}, {"40:004600"}},
        {"bad checksum, then a good frame",
         Bytes{0xA4, 0x01, 0x4B, 0x00, 0x55, 0x17, 0xA4, 0x01, 0x4B, 0x00, 0xEE},
         {"error:2,4", "4B:00"}},
        {"length shorter than the bytes sent",
         Bytes{0xA4, 0x01, 0x4E, 0x01, 0x02, 0x03, 0xA4, 0x01, 0x4B, 0x00, 0xEE},
         {"error:2,4", "4B:00"}},
        {"length 254 returns to idle quietly",
         Bytes{0xA4, 0xFE, 0x4B, 0xA4, 0x01, 0x4B, 0x00, 0xEE},
         {"4B:00"}},
        {"length 255 returns to idle quietly",
         Bytes{0xA4, 0xFF, 0xA4, 0x01, 0x4B, 0x00, 0xEE},
         {"4B:00"}},
        {"two frames back to back",
         [] {
             Bytes b = frame(0x40, {0x02, 0x01, 0x07});
             Bytes c = frame(0x6F, {0x20});
             b.insert(b.end(), c.begin(), c.end());
             return b;
         }(),
         {"40:020107", "6F:20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port.feed(c.input);
        EXPECT_EQ(drain(), c.expected);
    }
}

TEST_F(FramerFixture, OverlongFrameIsReportedAndTheNextOnesAreRead) {
    // The longest frame a length byte allows (253 data bytes), checksum included.
    port.feed(frame(0x4E, Bytes(253, 0x5A)));
    port.feed(frame(0x4E, Bytes(60, 0x11)));
    port.feed(goodFrame());
    EXPECT_EQ(drain(), (std::vector<std::string>{"error:3", "error:3", "4B:00"}));
}

TEST_F(FramerFixture, GetMessageCapsToItsMaximumAndRemovesTheWholeMessage) {
    port.feed(frame(0x4E, {0x00, 1, 2, 3, 4, 5, 6, 7, 8}));
    port.feed(goodFrame());
    EXPECT_EQ(framer->WaitForMessage(0), 9);
    uint8_t buffer[1 + MESG_MAX_SIZE_VALUE] = {};
    EXPECT_EQ(framer->GetMessage(buffer, 8), 8);
    EXPECT_EQ(buffer[0], 0x4E);
    EXPECT_EQ(buffer[8], 7);
    EXPECT_EQ(drain(), (std::vector<std::string>{"4B:00"}));
}

TEST_F(FramerFixture, PortErrorsBecomeOneReportBetweenMessages) {
    port.feed(goodFrame());
    framer->Error(SERIAL_ERROR_RX_FAULT);
    EXPECT_EQ(framer->WaitForMessage(0), DSI_FRAMER_ERROR);
    port.feed(goodFrame());
    EXPECT_EQ(drain(), (std::vector<std::string>{"error:2,1", "4B:00", "4B:00"}));
}

TEST_F(FramerFixture, FullRingRaisesOverflowAndKeepsEveryQueuedMessage) {
    const Bytes one = frame(0x4E, {0x01, 0, 0, 0, 0, 0, 0, 0, 0});
    for (uint32_t i = 0; i < DSIFramerANT::kRingEntries - 1; ++i)
        port.feed(one);
    EXPECT_EQ(framer->WaitForMessage(0), 9);
    port.feed(goodFrame());  // dropped
    EXPECT_EQ(framer->WaitForMessage(0), DSI_FRAMER_ERROR);

    uint8_t buffer[1 + MESG_MAX_SIZE_VALUE];
    EXPECT_EQ(framer->GetMessage(buffer), DSI_FRAMER_ERROR);
    EXPECT_EQ(buffer[0], FRAMER_ERROR_QUEUE_OVERFLOW);
    uint32_t read = 0;
    while (framer->GetMessage(buffer) == 9)
        ++read;
    EXPECT_EQ(read, DSIFramerANT::kRingEntries - 1);
    EXPECT_EQ(framer->GetMessage(buffer), DSI_FRAMER_TIMEDOUT);
}

TEST_F(FramerFixture, ReaderWaitEndsOnAMessageOnCancelOrOnTheTimeOut) {
    EXPECT_EQ(framer->WaitForMessage(0), DSI_FRAMER_TIMEDOUT);
    EXPECT_EQ(clock.elapsed(), 0u);

    auto waiting = std::async(std::launch::async, [&] { return framer->WaitForMessage(60000); });
    port.feed(goodFrame());
    EXPECT_EQ(waiting.get(), 1);
    drain();

    auto cancelled = std::async(std::launch::async, [&] { return framer->WaitForMessage(60000); });
    ASSERT_TRUE(clock.waitForWaiters(1));
    framer->CancelWait();
    EXPECT_EQ(cancelled.get(), DSI_FRAMER_TIMEDOUT);

    auto timedOut = std::async(std::launch::async, [&] { return framer->WaitForMessage(1000); });
    ASSERT_TRUE(advanceUntilReady(clock, timedOut, 100));
    EXPECT_EQ(timedOut.get(), DSI_FRAMER_TIMEDOUT);
    EXPECT_GE(clock.elapsed(), 1000u);
}

TEST_F(FramerFixture, ChannelOfAMessage) {
    struct Case {
        Bytes message;  // id, data
        uint8_t channel;
    };
    const std::vector<Case> cases = {
        {{0x4E, 0x03, 1, 2, 3, 4, 5, 6, 7, 8}, 3},
        {{0x50, 0xA3, 1, 2, 3, 4, 5, 6, 7, 8}, 3},  // sequence bits masked
        {{0x40, 0x02, 0x01, 0x07}, 2},
        {{0x40, 0x01, 0x46, 0x00}, 0xFF},  // network key answer: network number, no channel
        {{0x40, 0x00, 0x47, 0x00}, 0xFF},
        {{0x40, 0x00, 0x66, 0x00}, 0xFF},
        {{0x40, 0x04, 0x4B, 0x00}, 4},
        {{0x3E, 0x41}, 0xFF},
        {{0x54, 0x08}, 0xFF},
        {{0x61, 0x01}, 0xFF},
        {{0x6F, 0x20}, 0xFF},
    };
    for (const Case& c : cases) {
        ANT_MESSAGE message{};
        message.ucMessageID = c.message[0];
        std::copy(c.message.begin() + 1, c.message.end(), message.aucData);
        EXPECT_EQ(framer->GetChannelNumber(&message), c.channel) << int(c.message[0]);
    }
}

TEST_F(FramerFixture, CreatedMessagesAreZeroedAndBounded) {
    EXPECT_EQ(framer->CreateAntMsg_wOptExtBuf(42), nullptr);
    auto message = framer->CreateAntMsg_wOptExtBuf(13);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->ucMessageID, 0);
    EXPECT_EQ(message->aucData[40], 0);
}

TEST_F(FramerFixture, InitDiscardsWhatWasQueued) {
    port.feed(goodFrame());
    framer->Error(SERIAL_ERROR_READ_FAILED);
    ASSERT_TRUE(framer->Init());
    EXPECT_EQ(framer->WaitForMessage(0), DSI_FRAMER_TIMEDOUT);
    DSIFramerANT portless;
    EXPECT_FALSE(portless.Init());
}

}  // namespace

namespace {

TEST_F(FramerFixture, EachReplyReachesEveryWaiterItMatches) {
    // Two independent waiters for the same reply both get it; a waiter for another does not.
    ANTMessageResponse first, second, other;
    const uint8_t done[3] = {0x01, 0x01, 0x05};
    const uint8_t closed[3] = {0x01, 0x01, 0x07};
    first.Attach(0x40, done, 3, framer.get());
    second.Attach(0x40, done, 3, framer.get());
    other.Attach(0x40, closed, 3, framer.get());
    port.feed(frame(0x40, {0x01, 0x01, 0x05}));
    EXPECT_TRUE(first.WaitForResponse(0));
    EXPECT_TRUE(second.WaitForResponse(0));
    EXPECT_FALSE(other.WaitForResponse(0));
    EXPECT_EQ(second.message().aucData[2], 0x05);

    // A channel-id request is not answered by another channel's channel id.
    port.answer = [](const Bytes& block) {
        return block[4] == 0x51 ? frame(0x51, {0x02, 0x99, 0x00, 11, 1}) : Bytes{};
    };
    auto wrongChannel = std::async(std::launch::async, [&] {
        uint16_t number = 0;
        uint8_t type = 0, transmission = 0;
        return framer->GetChannelID(1, &number, &type, &transmission, 1000);
    });
    ASSERT_TRUE(advanceUntilReady(clock, wrongChannel, 50));
    EXPECT_FALSE(wrongChannel.get());
}

}  // namespace
