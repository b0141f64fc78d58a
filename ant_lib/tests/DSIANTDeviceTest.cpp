// The device manager: opening on its own thread, reopening, failures and message dispatch.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>

#include "AdvanceUntil.h"
#include "FakePort.h"
#include "ant_lib/serial/DSIANTDevice.h"
#include "ant_lib/system/ManualDSIClock.h"

namespace {

// A stick that can be unplugged: Open fails while it is absent.
class PluggablePort : public FakePort {
  public:
    std::atomic<bool> present{false};
    std::atomic<int> opens{0};
    std::atomic<int> resetCloses{0};
    bool Open() override {
        ++opens;
        return present.load();
    }
    void Close(int8_t reset) override {
        if (reset)
            ++resetCloses;
    }
};

class CountingProcessor : public DSIANTMessageProcessor {
  public:
    bool Init(DSIFramerANT*, uint8_t channel) override {
        ucChannelNumber = channel;
        ++inits;
        return true;
    }
    void Close() override { ++closes; }
    void ProcessMessage(ANT_MESSAGE* message, uint16_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.emplace_back(&message->ucMessageID, &message->ucMessageID + 1 + size);
    }
    void ProcessDeviceNotification(ANT_DEVICE_NOTIFICATION n, void*) override {
        if (n == ANT_DEVICE_NOTIFICATION_SHUTDOWN)
            ++shutdowns;
    }
    bool GetEnabled() override { return true; }

    std::vector<Bytes> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    std::atomic<int> inits{0}, closes{0}, shutdowns{0};
    std::mutex mutex;
    std::vector<Bytes> messages;
};

struct DeviceFixture : ::testing::Test {
    ManualDSIClock clock;  // first: the manager's threads use it until the end
    PluggablePort port;
    std::unique_ptr<DSIANTDevice> device = std::make_unique<DSIANTDevice>(&port);

    ANT_USB_RESPONSE next(uint32_t timeoutMs = 5000) {
        auto response =
            std::async(std::launch::async, [&] { return device->WaitForResponse(timeoutMs); });
        EXPECT_TRUE(advanceUntilReady(clock, response, 50));
        return response.get();
    }

    // At most 20 s of the library's time.
    template <typename Predicate>
    bool advanceUntil(Predicate done) {
        return ::advanceUntil(clock, done, 50, 400);
    }

    void TearDown() override {
        auto closed = std::async(std::launch::async, [&] { device.reset(); });
        ASSERT_TRUE(advanceUntilReady(clock, closed, 50));
    }
};

TEST_F(DeviceFixture, AMissingStickFailsToOpen) {
    EXPECT_EQ(device->WaitForResponse(0), ANT_USB_RESPONSE_NONE);
    ASSERT_TRUE(device->Init(0, 57600, 0));
    EXPECT_EQ(next(), ANT_USB_RESPONSE_OPEN_FAIL);
    EXPECT_EQ(device->GetStatus(), DEVICE_STATUS_CLOSED);
    EXPECT_EQ(device->WaitForResponse(0), ANT_USB_RESPONSE_NONE);
}

TEST_F(DeviceFixture, AutoReopenRetriesUntilTheStickIsPluggedIn) {
    ASSERT_TRUE(device->Init(0, 57600, 1));
    ASSERT_TRUE(advanceUntil([&] { return port.opens.load() >= 3; }));
    EXPECT_EQ(device->GetStatus(), DEVICE_STATUS_REOPENING);
    EXPECT_EQ(device->WaitForResponse(0), ANT_USB_RESPONSE_NONE);
    port.present = true;
    EXPECT_EQ(next(), ANT_USB_RESPONSE_OPEN_PASS);
    EXPECT_EQ(device->GetStatus(), DEVICE_STATUS_OPEN);
    EXPECT_EQ(device->GetSerialNumber(), 0x12345678u);
}

TEST_F(DeviceFixture, MessagesGoToTheProcessorOfTheirChannel) {
    CountingProcessor four, other;
    EXPECT_FALSE(device->AddMessageProcessor(8, &other));
    EXPECT_EQ(other.inits, 0);
    ASSERT_TRUE(device->AddMessageProcessor(4, &four));
    EXPECT_EQ(four.inits, 1);
    EXPECT_FALSE(device->AddMessageProcessor(4, &other));

    port.present = true;
    ASSERT_TRUE(device->Init(0));
    ASSERT_EQ(next(), ANT_USB_RESPONSE_OPEN_PASS);
    // Channel 12 has no slot; the start-up message has no channel; channel 4's broadcast
    // arrives.
    port.feed(frame(0x4E, {12, 1, 2, 3, 4, 5, 6, 7, 8}));
    port.feed(frame(0x6F, {0x20}));
    port.feed(frame(0x4E, {4, 1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(advanceUntil([&] { return !four.received().empty(); }));
    EXPECT_EQ(four.received(), (std::vector<Bytes>{{0x4E, 4, 1, 2, 3, 4, 5, 6, 7, 8}}));

    EXPECT_FALSE(device->RemoveMessageProcessor(&other));
    EXPECT_TRUE(device->RemoveMessageProcessor(&four));
    EXPECT_EQ(four.closes, 1);
}

TEST_F(DeviceFixture, ASerialFailureNotifiesAndReopens) {
    CountingProcessor processor;
    ASSERT_TRUE(device->AddMessageProcessor(0, &processor));
    port.present = true;
    ASSERT_TRUE(device->Init(1));
    ASSERT_EQ(next(), ANT_USB_RESPONSE_OPEN_PASS);

    // The chip reports a serial error message.
    port.feed(frame(0xAE, {0x02}));
    EXPECT_EQ(next(), ANT_USB_RESPONSE_SERIAL_FAIL);
    EXPECT_EQ(processor.shutdowns, 1);
    EXPECT_EQ(port.resetCloses, 1);
    EXPECT_EQ(next(), ANT_USB_RESPONSE_OPEN_PASS);

    // A port failure reported to the framer does the same.
    static_cast<DSISerialCallback*>(device->GetFramer())->Error(SERIAL_ERROR_READ_FAILED);
    EXPECT_EQ(next(), ANT_USB_RESPONSE_SERIAL_FAIL);
    EXPECT_EQ(processor.shutdowns, 2);
    EXPECT_EQ(next(), ANT_USB_RESPONSE_OPEN_PASS);
}

TEST_F(DeviceFixture, AFailureWhileReopeningOnlyMarksTheRequest) {
    CountingProcessor processor;
    ASSERT_TRUE(device->AddMessageProcessor(0, &processor));
    ASSERT_TRUE(device->Init(1));
    ASSERT_TRUE(advanceUntil([&] { return device->GetStatus() == DEVICE_STATUS_REOPENING; }));
    static_cast<DSISerialCallback*>(device->GetFramer())->Error(SERIAL_ERROR_READ_FAILED);
    ASSERT_TRUE(advanceUntil([&] { return port.opens.load() >= 3; }));
    EXPECT_EQ(processor.shutdowns, 0);
    EXPECT_EQ(device->WaitForResponse(0), ANT_USB_RESPONSE_NONE);
}

TEST_F(DeviceFixture, CloseEndsTheThreadsAndInitStartsAgain) {
    port.present = true;
    ASSERT_TRUE(device->Init(0));
    ASSERT_EQ(next(), ANT_USB_RESPONSE_OPEN_PASS);
    auto closed = std::async(std::launch::async, [&] { device->Close(); });
    ASSERT_TRUE(advanceUntilReady(clock, closed, 50));
    EXPECT_EQ(device->GetStatus(), DEVICE_STATUS_NONE);
    EXPECT_EQ(device->WaitForResponse(0), ANT_USB_RESPONSE_NONE);
    // The open stick got the reset command on the way out.
    EXPECT_EQ(port.writes().back(), written(0x4A, {0x00}));

    ASSERT_TRUE(device->Init(0));
    EXPECT_EQ(next(), ANT_USB_RESPONSE_OPEN_PASS);
}

TEST(DSIANTDeviceConstructionTest, ANullPortCannotBeManaged) {
    try {
        DSIANTDevice device(nullptr);
        FAIL() << "constructed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ANTFS constructor: init failed");
    }
}

}  // namespace
