// The library face against the simulated chip: answer waits that feed made-up failures into
// the normal paths, acknowledged-data waits, and bursts on the command queue.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "AntTestSupport.h"
#include "VLConnector/ant/VLANTLib.h"

namespace {

struct Delivered {
    bool response;
    uint8_t channel, code;
    std::vector<uint8_t> bytes;  // first 3
};

class Recorder : public VLANTLibResponseDelegate, public VLANTLibChannelEventDelegate {
  public:
    void didReceiveResponse(uint8_t channel, uint8_t code, const uint8_t* b) override {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back({true, channel, code, {b[0], b[1], b[2]}});
    }
    void didReceiveChannelEvent(uint8_t channel, uint8_t code, const uint8_t* b) override {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back({false, channel, code, {b[0], b[1], b[2]}});
    }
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

class LibFaceTest : public ::testing::Test {
  protected:
    ManualDSIClock dsi;
    platform::ManualRuntime runtime;
    std::shared_ptr<simant::SimAntChip> chip = std::make_shared<simant::SimAntChip>();
    simant::SimAntPort port{chip};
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
        ASSERT_TRUE(lib->SetNetworkKey(VLAntNetworkKey1.data(), 1));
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
