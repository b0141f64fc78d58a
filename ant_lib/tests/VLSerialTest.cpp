// The bridged port: bytes queued by a transport reach the framer on the port's own thread.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "AdvanceUntil.h"
#include "FakePort.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"
#include "ant_lib/vorla/VLSerial.h"

namespace {

class RecordingShim : public VLSerialShim {
  public:
    bool WriteBytes(const void* data, uint16_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        const auto* bytes = static_cast<const uint8_t*>(data);
        writes.emplace_back(bytes, bytes + size);
        return false;  // the port does not care
    }
    std::mutex mutex;
    std::vector<Bytes> writes;
};

class BridgeShim : public RecordingShim {
  public:
    uint32_t GetDeviceSerialNumber() override { return 0x01020304; }
};

void closeOn(ManualDSIClock& clock, VLSerial& port) {
    auto closed = std::async(std::launch::async, [&] { port.Close(); });
    ASSERT_TRUE(advanceUntilReady(clock, closed, 100));
}

TEST(VLSerialTest, BytesLoadedInPiecesFormOneMessage) {
    ManualDSIClock clock;
    RecordingShim shim;
    VLSerial port;
    DSIFramerANT framer(&port);
    ASSERT_TRUE(framer.Init());
    ASSERT_TRUE(port.Init(&shim));
    port.SetCallback(&framer);
    ASSERT_TRUE(port.Open());

    const Bytes whole = frame(0x4B, {0x00});
    const Bytes first(whole.begin(), whole.begin() + 2);
    const Bytes rest(whole.begin() + 2, whole.end());
    shim.LoadMessage(first.data(), static_cast<uint32_t>(first.size()));
    shim.LoadMessage(rest.data(), static_cast<uint32_t>(rest.size()));

    auto size = std::async(std::launch::async, [&] { return framer.WaitForMessage(5000); });
    ASSERT_TRUE(advanceUntilReady(clock, size, 10));
    ASSERT_EQ(size.get(), 1);
    uint8_t message[2] = {};
    ASSERT_EQ(framer.GetMessage(message), 1);
    EXPECT_EQ(message[0], 0x4B);

    // Writes go to the shim unchanged and always succeed.
    EXPECT_TRUE(framer.WriteMessage(message, 1));
    EXPECT_EQ(shim.writes.back(), written(0x4B, {0x00}));

    closeOn(clock, port);
    // The thread notices the stop within one read time-out.
    EXPECT_LE(clock.elapsed(), 1000u + 1100u);
}

TEST(VLSerialTest, OpenNeedsAShimAndACallback) {
    ManualDSIClock clock;
    VLSerial port;
    DSIFramerANT framer(&port);
    port.SetCallback(&framer);
    EXPECT_FALSE(port.AutoInit());
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.GetDeviceSerialNumber(), 0xDDCCBBAAu);
    EXPECT_EQ(port.GetDeviceNumber(), 0);

    RecordingShim plain;
    EXPECT_FALSE(port.Init(nullptr));
    ASSERT_TRUE(port.Init(&plain));
    EXPECT_EQ(port.GetDeviceSerialNumber(), 0xDDCCBBAAu);
    BridgeShim bridge;
    ASSERT_TRUE(port.Init(&bridge));
    EXPECT_TRUE(port.Init(57600, 0));
    EXPECT_EQ(port.GetDeviceSerialNumber(), 0x01020304u);

    VLSerial noCallback;
    ASSERT_TRUE(noCallback.Init(&bridge));
    EXPECT_FALSE(noCallback.Open());
}

TEST(VLSerialTest, OpenOnAnOpenPortRestartsItsThread) {
    ManualDSIClock clock;
    RecordingShim shim;
    VLSerial port;
    DSIFramerANT framer(&port);
    ASSERT_TRUE(framer.Init());
    ASSERT_TRUE(port.Init(&shim));
    port.SetCallback(&framer);
    ASSERT_TRUE(port.Open());
    auto reopened = std::async(std::launch::async, [&] { return port.Open(); });
    ASSERT_TRUE(advanceUntilReady(clock, reopened, 100));
    EXPECT_TRUE(reopened.get());

    const Bytes message = frame(0x6F, {0x20});
    shim.LoadMessage(message.data(), static_cast<uint32_t>(message.size()));
    auto size = std::async(std::launch::async, [&] { return framer.WaitForMessage(5000); });
    ASSERT_TRUE(advanceUntilReady(clock, size, 10));
    EXPECT_EQ(size.get(), 1);
    closeOn(clock, port);
}

TEST(VLSerialTest, TheLibraryObjectRunsOverTheShim) {
    ManualDSIClock clock;
    // The chip behind the transport answers every command at once.
    class AnsweringShim : public VLSerialShim {
      public:
        bool WriteBytes(const void* data, uint16_t size) override {
            const auto* b = static_cast<const uint8_t*>(data);
            if (size >= 4) {
                const Bytes answer = frame(0x40, {b[3], b[2], 0x00});
                LoadMessage(answer.data(), static_cast<uint32_t>(answer.size()));
            }
            return true;
        }
    } shim;
    VLSerial port;
    ASSERT_TRUE(port.Init(&shim));
    VLANTLibWrapper ant;
    ASSERT_TRUE(ant.ANT_Init(&port));
    auto assigned =
        std::async(std::launch::async, [&] { return ant.ANT_AssignChannel_RTO(0, 0x00, 0, 500); });
    ASSERT_TRUE(advanceUntilReady(clock, assigned, 10));
    EXPECT_TRUE(assigned.get());
    auto closed = std::async(std::launch::async, [&] { ant.ANT_Close(); });
    ASSERT_TRUE(advanceUntilReady(clock, closed, 100));
}

}  // namespace
