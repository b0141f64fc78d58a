#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include "AdvanceUntil.h"
#include "FakePort.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"
#include "sim/ant/SimAntPort.h"

namespace {

using simant::antFrame;
using simant::Bytes;

const uint8_t kKey[8] = {0xB9, 0xA5, 0x21, 0xFB, 0xBD, 0x72, 0xC3, 0x45};
const uint8_t kPage[8] = {0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x48};

// One callback call as the application saw it.
struct Delivery {
    bool response;  // response callback, else a channel callback
    uint8_t channel;
    uint8_t code;
    Bytes buffer;  // the first bytes of the buffer, as many as the case cares about

    bool operator==(const Delivery& o) const {
        return response == o.response && channel == o.channel && code == o.code &&
               buffer == o.buffer;
    }
};

std::ostream& operator<<(std::ostream& os, const Delivery& d) {
    os << (d.response ? "response" : "channel") << " ch" << int(d.channel) << " code 0x" << std::hex
       << int(d.code) << " [";
    for (uint8_t b : d.buffer)
        os << " " << int(b);
    return os << " ]" << std::dec;
}

class Recorder {
  public:
    uint8_t responseBuffer[MESG_MAX_SIZE_VALUE] = {};
    uint8_t channelBuffers[8][MESG_MAX_SIZE_VALUE] = {};
    std::string threadName;

    static uint8_t onResponse(uint8_t channel, uint8_t code, void* context) {
        auto* self = static_cast<Recorder*>(context);
        self->add({true, channel, code, Bytes(self->responseBuffer, self->responseBuffer + 41)});
        return 0;
    }
    static uint8_t onChannel(uint8_t channel, uint8_t code, void* context) {
        auto* self = static_cast<Recorder*>(context);
        const uint8_t* buffer = self->channelBuffers[channel];
        self->add({false, channel, code, Bytes(buffer, buffer + 41)});
        return 0;
    }

    // Waits (bounded) until a delivery matching `code` on the response callback arrived.
    bool waitForResponse(uint8_t code) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const Delivery& d : log_) {
                if (d.response && d.code == code)
                    return true;
            }
            return false;
        });
    }
    bool waitForChannel(uint8_t channel, uint8_t code) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const Delivery& d : log_) {
                if (!d.response && d.channel == channel && d.code == code)
                    return true;
            }
            return false;
        });
    }
    std::vector<Delivery> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(log_, {});
    }

  private:
    void add(Delivery d) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> lock(mutex_);
        threadName = name;
        log_.push_back(std::move(d));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> log_;
};

class WrapperFixture : public ::testing::Test {
  protected:
    ManualDSIClock clock;  // first: the library's threads use it until the end
    simant::SimAntPort port;
    Recorder recorder;
    VLANTLibWrapper ant;

    void SetUp() override {
        ant.ANT_AssignResponseFunction(&Recorder::onResponse, recorder.responseBuffer, &recorder);
        ASSERT_TRUE(ant.ANT_Init(&port));
        for (uint8_t ch = 0; ch < 8; ++ch) {
            ant.ANT_AssignChannelEventFunction(ch, &Recorder::onChannel,
                                               recorder.channelBuffers[ch]);
        }
    }
    void TearDown() override { ant.ANT_Close(); }

    void openSlaveChannel(uint8_t channel) {
        ASSERT_TRUE(ant.ANT_SetNetworkKey_RTO(0, kKey, 500));
        ASSERT_TRUE(ant.ANT_AssignChannel_RTO(channel, 0x00, 0, 500));
        ASSERT_TRUE(ant.ANT_SetChannelId_RTO(channel, 0, 120, 0, 500));
        ASSERT_TRUE(ant.ANT_SetChannelPeriod_RTO(channel, 8070, 500));
        ASSERT_TRUE(ant.ANT_SetChannelRFFreq_RTO(channel, 57, 500));
        ASSERT_TRUE(ant.ANT_SetChannelSearchTimeout_RTO(channel, 255, 500));
        ASSERT_TRUE(ant.ANT_OpenChannel_RTO(channel, 500));
    }

    // Everything delivered up to a start-up message sent behind it (delivery keeps order).
    std::vector<Delivery> deliveredAfter(const Bytes& raw) {
        port.chip().sendRaw(raw);
        port.chip().sendRaw(antFrame(0x6F, {0x20}));
        EXPECT_TRUE(recorder.waitForResponse(0x6F));
        auto log = recorder.take();
        EXPECT_FALSE(log.empty());
        if (!log.empty())
            log.pop_back();
        return log;
    }
};

Delivery response(uint8_t channel, uint8_t code, Bytes buffer) {
    return {true, channel, code, std::move(buffer)};
}
Delivery onChannel(uint8_t channel, uint8_t code, Bytes buffer) {
    return {false, channel, code, std::move(buffer)};
}

// Keeps only the bytes each expected delivery names.
std::vector<Delivery> trimmedLike(std::vector<Delivery> seen, const std::vector<Delivery>& like) {
    for (size_t i = 0; i < seen.size() && i < like.size(); ++i) {
        seen[i].buffer.resize(like[i].buffer.size());
    }
    return seen;
}

TEST_F(WrapperFixture, ResetSendsTheStartUpMessageToTheResponseCallback) {
    ASSERT_TRUE(ant.ANT_ResetSystem());
    ASSERT_TRUE(recorder.waitForResponse(0x6F));
    const auto log = recorder.take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].channel, 0);  // 0x20 AND 0x1F
    EXPECT_EQ(log[0].buffer[0], 0x20);
    EXPECT_EQ(recorder.threadName, "VL_ANTLIB_MSG");
    EXPECT_EQ(port.chip().resetCount(), 1);
    EXPECT_STREQ(VLANTLibWrapper::ANT_LibVersion(), "ALU2.903");
    EXPECT_FALSE(ant.ANT_SetDebugLogDirectory("/tmp"));
}

TEST_F(WrapperFixture, ChannelSetUpBroadcastAndClose) {
    openSlaveChannel(0);
    const simant::SimChannel channel = port.chip().channel(0);
    EXPECT_EQ(channel.state, simant::ChannelState::Searching);
    EXPECT_EQ(channel.period, 8070);
    EXPECT_EQ(channel.rfFrequency, 57);
    EXPECT_EQ(channel.deviceType, 120);
    // The answers to waited-for commands still reach the response callback.
    ASSERT_TRUE(recorder.waitForResponse(0x40));

    port.chip().receiveBroadcast(0, Bytes(kPage, kPage + 8));
    ASSERT_TRUE(recorder.waitForChannel(0, CHANNEL_CODE_BROADCAST));

    ASSERT_TRUE(ant.ANT_RequestMessage(0, 0x51));
    ASSERT_TRUE(recorder.waitForResponse(0x51));

    ASSERT_TRUE(ant.ANT_CloseChannel_RTO(0, 1000));
    ASSERT_TRUE(recorder.waitForChannel(0, 0x07));
    EXPECT_EQ(port.chip().channel(0).state, simant::ChannelState::Assigned);

    std::vector<Delivery> broadcasts, ids;
    for (const Delivery& d : recorder.take()) {
        if (!d.response && d.code == CHANNEL_CODE_BROADCAST)
            broadcasts.push_back(d);
        if (d.response && d.code == 0x51)
            ids.push_back(d);
    }
    ASSERT_EQ(broadcasts.size(), 1u);
    EXPECT_EQ(Bytes(broadcasts[0].buffer.begin(), broadcasts[0].buffer.begin() + 9),
              (Bytes{0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x48}));
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(Bytes(ids[0].buffer.begin(), ids[0].buffer.begin() + 5),
              (Bytes{0x00, 0x00, 0x00, 120, 0x00}));
}

TEST_F(WrapperFixture, CommandsReportTheChipsRefusal) {
    port.chip().failCommand(0x42, 0x15);
    EXPECT_FALSE(ant.ANT_AssignChannel_RTO(0, 0x00, 0, 500));
    EXPECT_TRUE(ant.ANT_AssignChannel(0, 0x00, 0));  // written; the answer is not awaited
    EXPECT_FALSE(ant.ANT_OpenChannel_RTO(3, 500));   // unassigned
    EXPECT_FALSE(ant.ANT_WriteMessage(0x4E, kPage, 42));

    port.chip().setSilent(true);
    auto silent =
        std::async(std::launch::async, [&] { return ant.ANT_UnAssignChannel_RTO(0, 5000); });
    ASSERT_TRUE(advanceUntilReady(clock, silent, 100));
    EXPECT_FALSE(silent.get());
}

TEST_F(WrapperFixture, AnNvmDumpTheStickDidNotTakeHasFailed) {
    EXPECT_TRUE(ant.ANT_NVM_Dump());
    EXPECT_EQ(port.chip().hostMessages(0x57).back(), (Bytes{0x57, 0, 1, 0}));
    port.setFailWrites(true);
    EXPECT_FALSE(ant.ANT_NVM_Dump());
    EXPECT_FALSE(ant.ANT_NVM_Dump_RTO(500));
}

TEST_F(WrapperFixture, AcknowledgedTransferCompletesOrTimesOut) {
    openSlaveChannel(1);
    EXPECT_EQ(ant.ANT_SendAcknowledgedData_RTO(1, kPage, 2000), TRANSFER_DONE);
    ASSERT_TRUE(recorder.waitForChannel(1, 0x05));  // the event reaches the channel too

    port.chip().setTransferOutcome(simant::TransferOutcome::Failed);
    EXPECT_EQ(ant.ANT_SendAcknowledgedData_RTO(1, kPage, 2000), TRANSFER_FAILED);

    port.chip().setTransferOutcome(simant::TransferOutcome::Silent);
    const uint64_t before = clock.elapsed();
    auto silent = std::async(std::launch::async,
                             [&] { return ant.ANT_SendAcknowledgedData_RTO(1, kPage, 2000); });
    ASSERT_TRUE(advanceUntilReady(clock, silent, 100));
    EXPECT_EQ(silent.get(), TRANSFER_TIMED_OUT);
    EXPECT_GE(clock.elapsed() - before, 2000u);
}

TEST_F(WrapperFixture, BurstsCarryTheirSequenceNumbers) {
    openSlaveChannel(1);
    uint8_t data[40];
    for (int i = 0; i < 40; ++i)
        data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(ant.ANT_SendBurstTransfer_RTO(1, data, 5, 1000), TRANSFER_DONE);
    std::vector<uint8_t> sequences;
    Bytes carried;
    for (const Bytes& m : port.chip().hostMessages(0x50)) {
        sequences.push_back(m[1]);
        carried.insert(carried.end(), m.begin() + 2, m.end());
    }
    EXPECT_EQ(sequences, (std::vector<uint8_t>{0x01, 0x21, 0x41, 0x61, 0xA1}));
    EXPECT_EQ(carried, Bytes(data, data + 40));

    // Extended packets carry 12 bytes: 3 packets are 36 bytes.
    uint8_t extended[36];
    for (int i = 0; i < 36; ++i)
        extended[i] = static_cast<uint8_t>(100 + i);
    EXPECT_TRUE(ant.ANT_SendExtBurstTransfer_RTO(1, extended, 3, 1000));
    const auto packets = port.chip().hostMessages(0x5F);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[2][1], 0xC1);
    EXPECT_EQ(Bytes(packets[2].begin() + 2, packets[2].end()), Bytes(extended + 24, extended + 36));

    port.chip().setTransferOutcome(simant::TransferOutcome::Failed);
    EXPECT_EQ(ant.ANT_SendBurstTransfer_RTO(1, data, 5, 1000), TRANSFER_FAILED);
}

TEST_F(WrapperFixture, EachMessageReachesItsCallback) {
    struct Case {
        const char* name;
        Bytes raw;
        std::vector<Delivery> expected;
    };
    const Bytes eight{1, 2, 3, 4, 5, 6, 7, 8};
    auto with = [](std::initializer_list<uint8_t> head, const Bytes& tail) {
        Bytes b(head);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const Bytes extendedFlags{0x80, 0x34, 0x12};
    const std::vector<Case> cases = {
        {"broadcast",
         antFrame(0x4E, with({3}, eight)),
         {onChannel(3, CHANNEL_CODE_BROADCAST, with({3}, eight))}},
        {"flagged broadcast",
         antFrame(0x4E, with({3}, with({1, 2, 3, 4, 5, 6, 7, 8, 0x80}, {0x34, 0x12, 0x78}))),
         {onChannel(3, CHANNEL_CODE_FLAGGED_BROADCAST,
                    with({3}, with({1, 2, 3, 4, 5, 6, 7, 8, 0x80}, {0x34, 0x12, 0x78})))}},
        {"acknowledged",
         antFrame(0x4F, with({2}, eight)),
         {onChannel(2, CHANNEL_CODE_ACKNOWLEDGED, with({2}, eight))}},
        {"burst with sequence bits",
         antFrame(0x50, with({0xA2}, eight)),
         {onChannel(2, CHANNEL_CODE_BURST, with({0xA2}, eight))}},
        {"extended broadcast",
         antFrame(0x5D, with({1, 1, 2, 3, 4}, eight)),
         {onChannel(1, CHANNEL_CODE_EXT_BROADCAST, with({1, 1, 2, 3, 4}, eight))}},
        {"channel event",
         antFrame(0x40, {0x02, 0x01, 0x07}),
         {onChannel(2, 0x07, {0x02, 0x01, 0x07})}},
        {"command response",
         antFrame(0x40, {0x02, 0x4B, 0x00}),
         {response(2, 0x40, {0x02, 0x4B, 0x00})}},
        {"broadcast for channel 9", antFrame(0x4E, with({9}, eight)), {}},
        {"response for channel 9",
         antFrame(0x40, {0x09, 0x4B, 0x00}),
         {response(9, 0x40, {0x09, 0x4B, 0x00})}},
        {"capabilities",
         antFrame(0x54, {8, 8, 0, 0xBA, 0x36, 0}),
         {response(8, 0x54, {8, 8, 0, 0xBA, 0x36, 0})}},
        {"script data",
         antFrame(0x56, {0x01, 0xAA, 0xBB}),
         {response(1, 0x56, {0x01, 0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 3})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(recorder.responseBuffer, 0, sizeof recorder.responseBuffer);
        EXPECT_EQ(trimmedLike(deliveredAfter(c.raw), c.expected), c.expected);
    }
}

class RecordingProcessor : public DSIANTMessageProcessor {
  public:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> messages;
    bool closed = false;
    bool Init(DSIFramerANT* framer, uint8_t channel) override {
        ucChannelNumber = channel;
        return framer != nullptr;
    }
    void Close() override { closed = true; }
    void ProcessMessage(ANT_MESSAGE* message, uint16_t size) override {
        if (size > 0xFFFD)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        Bytes m{message->ucMessageID};
        m.insert(m.end(), message->aucData, message->aucData + size);
        messages.push_back(m);
        arrived.notify_all();
    }
    bool waitForMessages(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10),
                                [&] { return messages.size() >= count; });
    }
    void ProcessDeviceNotification(ANT_DEVICE_NOTIFICATION, void*) override {}
    bool GetEnabled() override { return true; }
};

TEST_F(WrapperFixture, NoResponseCallbackMeansNoDeliveryAtAll) {
    // A processor on channel 5 shows when the message thread got past the broadcast.
    RecordingProcessor processor;
    ASSERT_TRUE(ant.ANTFS_Init(&processor, 5));
    ant.ANT_UnassignAllResponseFunctions();
    ant.ANT_AssignChannelEventFunction(0, &Recorder::onChannel, recorder.channelBuffers[0]);
    port.chip().sendRaw(antFrame(0x4E, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
    port.chip().sendRaw(antFrame(0x4E, {5, 1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(processor.waitForMessages(1));
    ant.ANT_AssignResponseFunction(&Recorder::onResponse, recorder.responseBuffer, &recorder);
    const auto log = deliveredAfter(antFrame(0x40, {0x00, 0x01, 0x07}));
    // The broadcast went by while nothing was assigned; the event after it arrives.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, 0x07);
    EXPECT_TRUE(ant.ANTFS_Close());
}

TEST_F(WrapperFixture, AnAttachedProcessorTakesItsChannelsMessages) {
    RecordingProcessor processor;
    EXPECT_TRUE(ant.ANTFS_Init(&processor, 0));
    EXPECT_FALSE(ant.ANTFS_Init(&processor, 1));  // one at a time
    const Bytes ch0 = antFrame(0x4E, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    const Bytes ch1 = antFrame(0x4E, {1, 1, 2, 3, 4, 5, 6, 7, 8});
    Bytes both = ch0;
    both.insert(both.end(), ch1.begin(), ch1.end());
    const auto log = deliveredAfter(both);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].channel, 1);
    {
        std::lock_guard<std::mutex> lock(processor.mutex);
        ASSERT_EQ(processor.messages.size(), 1u);
        EXPECT_EQ(processor.messages[0], (Bytes{0x4E, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    }

    const uint64_t before = clock.elapsed();
    EXPECT_TRUE(ant.ANTFS_Close());
    EXPECT_TRUE(processor.closed);
    EXPECT_EQ(clock.elapsed() - before, 500u);
    EXPECT_FALSE(ant.ANTFS_Close());
    EXPECT_EQ(port.chip().resetCount(), 1);
    recorder.waitForResponse(0x6F);
    recorder.take();
    EXPECT_EQ(deliveredAfter(ch0).size(), 1u);  // back to the channel callback
}

TEST_F(WrapperFixture, CloseEndsTheThreadAndTheObjectCanOpenAgain) {
    ant.ANT_Close();
    EXPECT_FALSE(ant.isInitialized());
    EXPECT_FALSE(ant.ANT_SetNetworkKey_RTO(0, kKey, 500));
    EXPECT_FALSE(ant.ANT_ResetSystem());
    EXPECT_FALSE(port.isOpen());
    ant.ANT_Close();  // nothing to do

    ASSERT_TRUE(ant.ANT_Init(&port));
    EXPECT_TRUE(ant.ANT_SetNetworkKey_RTO(0, kKey, 500));
    EXPECT_EQ(ant.ANT_GetDeviceSerialNumber(), 0x5EED0001u);
    uint16_t vid = 0;
    EXPECT_TRUE(ant.ANT_GetDeviceUSBVID(&vid));
    EXPECT_EQ(vid, 0x0FCF);
}

// A command waiting for its reply on one thread while another closes the library: the close
// ends the wait (no reply will come; the command fails) and lets the command return before the
// framer it waits in goes.
TEST(WrapperCloseTest, ACommandWaitingForItsReplyReturnsBeforeTheFramerGoes) {
    ManualDSIClock clock;
    FakePort port;  // takes every message, answers none
    VLANTLibWrapper ant;
    ASSERT_TRUE(ant.ANT_Init(&port));
    auto command =
        std::async(std::launch::async, [&] { return ant.ANT_SetNetworkKey_RTO(0, kKey, 500); });
    // The message thread and the command, each in its wait.
    ASSERT_TRUE(clock.waitForWaiters(2));
    ant.ANT_Close();
    const bool ended = command.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended)
        clock.advance(1000);  // the command's time-out, so that the test ends all the same
    EXPECT_TRUE(ended) << "the close left the command waiting in the framer it freed";
    EXPECT_FALSE(command.get());
    EXPECT_FALSE(ant.ANT_SetNetworkKey_RTO(0, kKey, 500));  // turned away once closed
    EXPECT_EQ(port.writes().size(), 1u);
}

TEST(WrapperWithoutInitTest, CommandsFailAndWriteNothing) {
    ManualDSIClock clock;
    simant::SimAntPort port;
    VLANTLibWrapper ant;
    EXPECT_FALSE(ant.ANT_SetNetworkKey_RTO(0, kKey, 500));
    EXPECT_EQ(ant.ANT_SendBurstTransfer(0, kPage, 1), TRANSFER_FAILED);
    EXPECT_EQ(ant.ANT_SendAcknowledgedData(0, kPage), TRANSFER_FAILED);
    EXPECT_EQ(ant.ANT_GetDeviceSerialNumber(), 0u);
    EXPECT_TRUE(port.chip().hostMessages().empty());
    EXPECT_FALSE(ant.ANT_Init(nullptr));
    EXPECT_FALSE(ant.ANT_Init_Special(0, 0, 7, 0));  // no such port kind
}

TEST(WrapperDeathTest, InitTwiceStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            simant::SimAntPort port;
            VLANTLibWrapper ant;
            ant.ANT_Init(&port);
            ant.ANT_Init(&port);
        },
        "!bInitialized");
}

}  // namespace
