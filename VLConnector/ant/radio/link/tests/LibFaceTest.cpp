// The library face against the simulated chip: answer waits that feed made-up failures into
// the normal paths, acknowledged-data waits, and bursts on the command queue.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <mutex>
#include <thread>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/testing/ScratchEnvironment.h"
#include "sim/ant/SimAntPort.h"

// The ANT side writes its debug log into the temporary directory: this process's own, removed
// at the end.
[[maybe_unused]] const auto* const kScratchTmp = ::testing::AddGlobalTestEnvironment(
    new platform::testing::ScratchFolderEnvironment("ant-tests", "TMPDIR"));

namespace {

// The chip holds no sensors: any key will do.
constexpr std::array<uint8_t, 8> kNetworkKey = {0x3C, 0x7E, 0x19, 0xD4, 0xA2, 0x58, 0xE6, 0x0B};

struct Delivered {
    bool response;
    uint8_t channel, code;
    std::vector<uint8_t> bytes;  // first 3
};

class Recorder : public VLANTLibResponseDelegate, public VLANTLibChannelEventDelegate {
  public:
    void didReceiveResponse(uint8_t channel, uint8_t code, const uint8_t* b) override {
        record({true, channel, code, {b[0], b[1], b[2]}});
    }
    void didReceiveChannelEvent(uint8_t channel, uint8_t code, const uint8_t* b) override {
        record({false, channel, code, {b[0], b[1], b[2]}});
    }
    void record(const Delivered& d) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(d);
        }
        if (react)
            react(d);
    }
    // What a consumer does on a delivery (run on the delivering thread).
    std::function<void(const Delivered&)> react;
    int count(bool response, uint8_t code, std::vector<uint8_t> bytes = {}) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& d : log)
            if (d.response == response && d.code == code && (bytes.empty() || d.bytes == bytes))
                ++n;
        return n;
    }
    std::mutex mutex;
    std::vector<Delivered> log;
};

// A port in front of a fast radio: while `answered` is set, a write returns only once the
// chip's answer has been delivered (or after a bounded wait).
class FastRadioPort : public simant::SimAntPort {
  public:
    using simant::SimAntPort::SimAntPort;
    bool WriteBytes(const void* data, uint16_t size) override {
        const bool written = simant::SimAntPort::WriteBytes(data, size);
        if (answered) {
            for (int i = 0; i < 2000000 && !answered(); ++i)
                std::this_thread::yield();
        }
        return written;
    }
    std::function<bool()> answered;
};

class LibFaceTest : public ::testing::Test {
  protected:
    ManualDSIClock dsi;
    platform::ManualRuntime runtime;
    std::shared_ptr<simant::SimAntChip> chip = std::make_shared<simant::SimAntChip>();
    FastRadioPort port{chip};
    Recorder recorder;
    std::shared_ptr<VLANTLib> lib;

    void SetUp() override {
        lib = VLANTLib::initWithResponseDelegate(&recorder, &port);
        ASSERT_TRUE(lib);
        ASSERT_TRUE(lib->assignChannelEventFunctions(8, &recorder));
    }
    void TearDown() override {
        lib->Close();
        runtime.runUntilIdle();
    }
    // Lets the port's and library's threads deliver, then moves the platform clock.
    void settle(double seconds = 0) {
        for (int i = 0; i < 2000; ++i) {
            runtime.runUntilIdle();
            std::this_thread::yield();
        }
        if (seconds > 0)
            runtime.advanceSeconds(seconds);
        runtime.runUntilIdle();
    }
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 200000; ++i) {
            runtime.runUntilIdle();
            if (done())
                return true;
            std::this_thread::yield();
        }
        return false;
    }
    void openChannel(uint8_t channel) {
        ASSERT_TRUE(lib->SetNetworkKey(kNetworkKey.data(), 1));
        ASSERT_TRUE(lib->AssignChannel(channel, 0x00, 1));
        ASSERT_TRUE(lib->SetChannelId(channel, 0, 120, 0));
        ASSERT_TRUE(lib->SetChannelSearchTimeout(channel, 255));
        ASSERT_TRUE(lib->OpenChannel(channel));
    }
};

TEST_F(LibFaceTest, AnsweredRequestClearsTheWait) {
    EXPECT_TRUE(lib->RequestMessage(0, 0x54));
    ASSERT_TRUE(waitFor([&] { return recorder.count(true, 0x54) == 1; }));
    settle(1.0);
    EXPECT_EQ(recorder.count(true, 0x40), 0);
    EXPECT_FALSE(lib->commandTimer()->isWaitingForResponse());
}

TEST_F(LibFaceTest, UnansweredOpenBecomesAFailedResponse) {
    chip->ignoreCommand(0x4B);
    EXPECT_TRUE(lib->OpenChannelAsync(2));
    settle(0.4);
    EXPECT_EQ(recorder.count(true, 0x40, {2, 0x4B, 0xA9}), 0);
    settle(0.2);
    EXPECT_EQ(recorder.count(true, 0x40, {2, 0x4B, 0xA9}), 1);
    settle(2.0);
    EXPECT_EQ(recorder.count(true, 0x40, {2, 0x4B, 0xA9}), 1);
}

TEST_F(LibFaceTest, ASecondCommandReplacesTheWait) {
    chip->ignoreCommand(0x4B);
    chip->ignoreCommand(0x4C);
    lib->OpenChannelAsync(1);
    lib->CloseChannelAsync(1);
    settle(1.0);
    EXPECT_EQ(recorder.count(true, 0x40, {1, 0x4B, 0xA9}), 0);
    EXPECT_EQ(recorder.count(true, 0x40, {1, 0x4C, 0xA9}), 1);
}

// A wait is cleared only by an answer for its own channel and message: a late answer meant for
// another channel leaves it, and its failure is still reported.
TEST_F(LibFaceTest, AnAnswerForAnotherChannelLeavesTheWait) {
    struct Case {
        const char* name;
        std::function<bool()> send;
        std::vector<uint8_t> failure;  // the made-up failure the wait ends with
        uint8_t strayId;               // the stray answer: message id and data
        simant::Bytes strayData;
    };
    const std::vector<Case> cases = {
        {"open on 2, the answer to an open on 1",
         [&] { return lib->OpenChannelAsync(2); },
         {2, 0x4B, 0xA9},
         0x40,
         {1, 0x4B, 0x00}},
        {"close on 2, the answer to a close on 3",
         [&] { return lib->CloseChannelAsync(2); },
         {2, 0x4C, 0xA9},
         0x40,
         {3, 0x4C, 0x00}},
        {"status of 2, the status of 1",
         [&] { return lib->RequestMessage(2, 0x52); },
         {2, 0x4D, 0xA9},
         0x52,
         {1, 0x03}},
    };
    chip->setSilent(true);  // nothing but the stray answers comes back
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.send());
        settle();
        chip->setSilent(false);
        chip->sendRaw(simant::antFrame(c.strayId, c.strayData));
        chip->setSilent(true);
        ASSERT_TRUE(waitFor([&] { return recorder.count(true, c.strayId) > 0; }));
        EXPECT_TRUE(lib->commandTimer()->isWaitingForResponse());
        settle(0.6);
        EXPECT_EQ(recorder.count(true, 0x40, c.failure), 1);
        EXPECT_FALSE(lib->commandTimer()->isWaitingForResponse());
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.log.clear();
    }
}

// Every command with an answer wait, against a radio that answers before the send returns: the
// answer clears the wait, and no made-up failure follows.
TEST_F(LibFaceTest, AnAnswerBeforeTheSendReturnsClearsTheWait) {
    struct Case {
        const char* name;
        std::function<bool()> send;
        bool response;  // the answer is a response (else a channel event)
        uint8_t code;
    };
    const std::array<uint8_t, 8> payload{1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<Case> cases = {
        {"open", [&] { return lib->OpenChannelAsync(1); }, true, 0x40},
        {"request", [&] { return lib->RequestMessage(0, 0x54); }, true, 0x54},
        {"acknowledged data",
         [&] { return lib->SendAcknowledgedDataAsync(1, payload.data(), 1.0); }, false, 0x05},
        {"close", [&] { return lib->CloseChannelAsync(1); }, true, 0x40},
    };
    ASSERT_TRUE(lib->SetNetworkKey(kNetworkKey.data(), 1));
    ASSERT_TRUE(lib->AssignChannel(1, 0x00, 1));
    ASSERT_TRUE(lib->SetChannelId(1, 0, 120, 0));
    ASSERT_TRUE(lib->SetChannelSearchTimeout(1, 255));
    chip->setTransferOutcome(simant::TransferOutcome::Completed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int seen = recorder.count(c.response, c.code);
        port.answered = [&] { return recorder.count(c.response, c.code) > seen; };
        EXPECT_TRUE(c.send());
        port.answered = nullptr;
        ASSERT_GT(recorder.count(c.response, c.code), seen);
        settle(1.0);
        EXPECT_EQ(recorder.count(true, 0x40, {1, 0x4B, 0xA9}), 0);
        EXPECT_EQ(recorder.count(true, 0x40, {1, 0x4C, 0xA9}), 0);
        EXPECT_EQ(recorder.count(true, 0x40, {0, 0x4D, 0xA9}), 0);
        EXPECT_EQ(recorder.count(false, VL_ANT_EVENT_NO_ACK_RESULT), 0);
        EXPECT_FALSE(lib->commandTimer()->isWaitingForResponse());
    }
}

// A consumer that answers a made-up failure with its next command keeps that command's wait.
TEST_F(LibFaceTest, AFailureHandledWithANewCommandKeepsItsWait) {
    chip->ignoreCommand(0x4C);
    chip->ignoreCommand(0x4D);
    recorder.react = [&](const Delivered& d) {
        if (d.response && d.bytes == std::vector<uint8_t>{3, 0x4C, 0xA9})
            lib->RequestMessage(3, 0x52);
    };
    lib->CloseChannelAsync(3);
    settle(0.6);
    EXPECT_EQ(recorder.count(true, 0x40, {3, 0x4C, 0xA9}), 1);
    EXPECT_TRUE(lib->commandTimer()->isWaitingForResponse());
    settle(0.6);
    EXPECT_EQ(recorder.count(true, 0x40, {3, 0x4D, 0xA9}), 1);
}

TEST_F(LibFaceTest, AcknowledgedDataWaits) {
    openChannel(1);
    chip->setTransferOutcome(simant::TransferOutcome::Silent);
    lib->SendAcknowledgedDataAsync(1, std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}.data(), 0);
    settle(2.0);
    EXPECT_EQ(recorder.count(false, VL_ANT_EVENT_NO_ACK_RESULT), 0);  // no wait was armed

    lib->SendAcknowledgedDataAsync(1, std::array<uint8_t, 8>{}.data(), 1.0);
    settle(0.9);
    EXPECT_EQ(recorder.count(false, VL_ANT_EVENT_NO_ACK_RESULT), 0);
    settle(0.2);
    EXPECT_EQ(recorder.count(false, VL_ANT_EVENT_NO_ACK_RESULT, {1, 0x01, 0xAA}), 1);

    chip->setTransferOutcome(simant::TransferOutcome::Completed);
    lib->SendAcknowledgedDataAsync(1, std::array<uint8_t, 8>{}.data(), 1.0);
    ASSERT_TRUE(waitFor([&] { return recorder.count(false, 0x05) == 1; }));
    settle(2.0);
    EXPECT_EQ(recorder.count(false, VL_ANT_EVENT_NO_ACK_RESULT), 1);  // the sent event cleared it
}

TEST_F(LibFaceTest, BurstsRunOnTheCommandQueue) {
    openChannel(1);
    const std::array<uint8_t, 24> data{0x48, 0x42};
    EXPECT_TRUE(lib->SendBurstTransfer(1, data.data(), 3, 0));
    settle();
    EXPECT_TRUE(chip->hostMessages(0x50).empty());
    EXPECT_TRUE(lib->SendBurstTransfer(1, data.data(), 3, 5));
    ASSERT_TRUE(waitFor([&] { return chip->hostMessages(0x50).size() == 3; }));
    EXPECT_EQ(chip->hostMessages(0x50)[0][2], 0x48);
}

}  // namespace
