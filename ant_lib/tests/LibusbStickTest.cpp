// ANT sticks opened over USB directly, on the in-memory bus and the manual clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "AdvanceUntil.h"
#include "FakePort.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "ant_lib/serial/DSISerialGeneric.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "ant_lib/usb/USBDeviceHandleLibusb.h"
#include "ant_lib/usb/USBDeviceHandleSI.h"
#include "platform/usb/FakeUsbBackend.h"

namespace fs = std::filesystem;
using platform::usb::FakeControlRequest;
using platform::usb::FakeUsbBackend;
using platform::usb::FakeUsbDevice;
using platform::usb::UsbDeviceInfo;

namespace {

UsbDeviceInfo usbDevice(uint16_t vid, uint16_t pid, uint8_t address, std::string serial = "") {
    UsbDeviceInfo info;
    info.vendorId = vid;
    info.productId = pid;
    info.address = address;
    info.productName = "ANT USB Stick";
    info.serialText = serial;
    info.serialStringIndex = serial.empty() ? 0 : 3;
    return info;
}

void waitForReads(FakeUsbDevice& device, int count) {
    while (device.readsWaiting() < count)
        std::this_thread::yield();
}

struct LibusbStickFixture : ::testing::Test {
    ManualDSIClock clock;
    FakeUsbBackend bus;
    fs::path empty =
        fs::temp_directory_path() /
        ("antfs-no-tty-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));

    void SetUp() override {
        // No ttys: the front sees only the USB bus.
        fs::create_directories(empty / "class/tty");
        USBDeviceHandleSI::SetRoots(empty.string(), empty.string());
    }
    void TearDown() override {
        USBDeviceHandleSI::SetRoots("/sys", "/dev");
        fs::remove_all(empty);
    }

    // Runs an operation that waits on the library clock.
    template <typename F>
    auto onClock(F f) {
        auto future = std::async(std::launch::async, f);
        EXPECT_TRUE(advanceUntilReady(clock, future, 100));
        return future.get();
    }

    // The generic port on stick 0 with the framer on it.
    void openPort(DSISerialGeneric& port, DSIFramerANT& framer) {
        ASSERT_TRUE(framer.Init());
        port.SetCallback(&framer);
        ASSERT_TRUE(onClock([&] { return port.Init(57600, 0); }));
        ASSERT_TRUE(onClock([&] { return port.Open(); }));
    }
};

TEST_F(LibusbStickFixture, TheFrontListsEachVendorStickOnceUnderItsKind) {
    bus.addDevice(usbDevice(0x046D, 0xC52B, 1));  // a keyboard receiver
    bus.addDevice(usbDevice(0x0FCF, 0x1008, 2));
    bus.addDevice(usbDevice(0x0FCF, 0x1004, 3));
    UsbDeviceInfo held = usbDevice(0x0FCF, 0x1009, 4);
    held.ownedBySystemDriver = true;  // its tty driver has it
    bus.addDevice(held);

    const auto all = USBDeviceHandle::GetAllDevices();
    ASSERT_EQ(all.GetSize(), 2u);
    EXPECT_EQ(all[0]->GetPid(), 0x1004);
    EXPECT_EQ(all[0]->GetDeviceType(), DEVICE_TYPE_SI_IOKIT);
    EXPECT_EQ(all[1]->GetPid(), 0x1008);
    EXPECT_EQ(all[1]->GetDeviceType(), DEVICE_TYPE_IOKIT);

    EXPECT_EQ(USBDeviceHandle::GetAllDevices(DEVICE_TYPE_IOKIT).GetSize(), 1u);
    EXPECT_EQ(USBDeviceHandleLibusb::GetAllDevices().GetSize(), 3u);  // every vendor, not held

    const auto free = onClock([] { return USBDeviceHandle::GetAvailableDevices(); });
    EXPECT_EQ(free.GetSize(), 2u);
}

TEST_F(LibusbStickFixture, RecordsCarryTheUsbIdentity) {
    USBDeviceLibusb record(usbDevice(0x0FCF, 0x1008, 5, "123abc"));
    EXPECT_STREQ(record.GetIdentity(), "005-0fcf-1008-00-00");
    EXPECT_EQ(record.GetSerialNumber(), 123u);
    uint8_t text[256];
    EXPECT_TRUE(record.GetSerialString(text, sizeof text));
    EXPECT_STREQ(reinterpret_cast<char*>(text), "123abc");

    // Without a serial-string index there is no serial, whatever text came along.
    UsbDeviceInfo noIndex = usbDevice(0x0FCF, 0x1008, 5, "999");
    noIndex.serialStringIndex = 0;
    USBDeviceLibusb plain(noIndex);
    EXPECT_EQ(plain.GetSerialNumber(), 0u);
    ASSERT_TRUE(plain.GetSerialString(text, sizeof text));
    EXPECT_EQ(text[0], 0);
}

TEST_F(LibusbStickFixture, TheBridgeIsProgrammedOnOpenAndClose) {
    struct Case {
        uint32_t baud;
        uint16_t divisor;
    };
    for (const Case c : {Case{57600, 64}, Case{50000, 74}}) {
        SCOPED_TRACE(c.baud);
        auto stick = bus.addDevice(usbDevice(0x0FCF, 0x1004, 7));
        USBDeviceLibusb record(stick->info());
        std::unique_ptr<USBDeviceHandle> handle;
        ASSERT_TRUE(onClock([&] { return USBDeviceHandle::Open(record, handle, c.baud); }));
        const Bytes flow{8, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const std::vector<FakeControlRequest> opening = {
            {0x40, 0x00, 0xFFFF, 0, {}, 0}, {0x40, 0x01, c.divisor, 0, {}, 0},
            {0x40, 0x03, 0x0800, 0, {}, 0}, {0x40, 0x13, 0, 0, flow, 16},
            {0x40, 0x12, 0x000C, 0, {}, 0},
        };
        EXPECT_EQ(stick->controlLog(), opening);

        const uint64_t before = clock.elapsed();
        ASSERT_TRUE(onClock([&] { return USBDeviceHandle::Close(handle, 1); }));
        EXPECT_FALSE(handle);
        EXPECT_GE(clock.elapsed() - before, 500u);
        auto log = stick->controlLog();
        const std::vector<FakeControlRequest> closing = {
            {0x40, 0x13, 0, 0, flow, 16},
            {0x40, 0x12, 0x000C, 0, {}, 0},
            {0x40, 0x00, 0x0000, 0, {}, 0},
        };
        EXPECT_EQ(std::vector<FakeControlRequest>(log.end() - 3, log.end()), closing);
        EXPECT_FALSE(stick->isOpen());
    }
}

TEST_F(LibusbStickFixture, ARefusedSetUpRequestLeavesNothingOpen) {
    auto stick = bus.addDevice(usbDevice(0x0FCF, 0x1006, 7));
    stick->controlRule = [](const FakeControlRequest& r, Bytes&) {
        return r.request == 0x03 ? platform::usb::USB_ERROR_PIPE : 0;
    };
    USBDeviceLibusb record(stick->info());
    std::unique_ptr<USBDeviceHandle> handle;
    EXPECT_FALSE(onClock([&] { return USBDeviceHandle::Open(record, handle, 57600); }));
    EXPECT_FALSE(handle);
    EXPECT_FALSE(stick->isOpen());
}

TEST_F(LibusbStickFixture, BytesMoveThroughTheBulkPipes) {
    auto stick = bus.addDevice(usbDevice(0x0FCF, 0x1008, 2, "42"));
    stick->controlRule = [](const FakeControlRequest& r, Bytes& reply) {
        if (r.value == 0x0300)
            reply = {4, 3, 0x09, 0x04};
        else
            reply = {8, 3, '7', 0, '7', 0, '7', 0};
        return 0;
    };
    USBDeviceLibusb record(stick->info());
    std::unique_ptr<USBDeviceHandle> handle;
    ASSERT_TRUE(onClock([&] { return USBDeviceHandle::Open(record, handle, 0); }));
    // The serial text comes fresh from the stick; the number stays as listed.
    uint8_t text[256];
    handle->GetDevice().GetSerialString(text, sizeof text);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "777");
    EXPECT_EQ(handle->GetDevice().GetSerialNumber(), 42u);

    uint32_t written = 0;
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(handle->Write(ten, 10, written), USB_HANDLE_DONE);
    EXPECT_EQ(written, 10u);
    stick->outLimit = 8;
    EXPECT_EQ(handle->Write(ten, 10, written), USB_HANDLE_FAILED);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(handle->Write(nullptr, 10, written), USB_HANDLE_BAD_ARGUMENT);

    waitForReads(*stick, 1);
    stick->pushIn({0xA4, 0x01, 0x6F});
    uint8_t buffer[16];
    uint32_t received = 0;
    EXPECT_EQ(onClock([&] { return handle->Read(buffer, sizeof buffer, received, 1000); }),
              USB_HANDLE_DONE);
    EXPECT_EQ(Bytes(buffer, buffer + received), (Bytes{0xA4, 0x01, 0x6F}));

    // A silent minute: the read times out and the next one is issued.
    waitForReads(*stick, 1);
    stick->expireReads();
    waitForReads(*stick, 1);
    EXPECT_EQ(onClock([&] { return handle->Read(buffer, sizeof buffer, received, 100); }),
              USB_HANDLE_TIMED_OUT);

    // Unplugged: gone at once, even with bytes still queued.
    const int completed = stick->readsCompleted();
    stick->pushIn({0x01});
    while (stick->readsCompleted() == completed)
        std::this_thread::yield();
    stick->unplug();
    for (int i = 0; i < 10000 && handle->Read(buffer, 1, received, 0) != USB_HANDLE_DEVICE_GONE;
         ++i)
        std::this_thread::yield();
    EXPECT_EQ(handle->Read(buffer, sizeof buffer, received, 1000), USB_HANDLE_DEVICE_GONE);
    EXPECT_EQ(handle->Write(ten, 10, written), USB_HANDLE_DEVICE_GONE);
    EXPECT_TRUE(onClock([&] { return USBDeviceHandle::Close(handle, 0); }));
}

TEST_F(LibusbStickFixture, ThreadsListAndLookForSticksAtTheSameTime) {
    for (uint8_t address = 2; address < 6; ++address)
        bus.addDevice(usbDevice(0x0FCF, address % 2 ? 0x1008 : 0x1004, address));
    // Each list's records stay whole while other threads enumerate and set the roots.
    auto worker = [this] {
        uint32_t sticks = 0;
        for (int i = 0; i < 200; ++i) {
            USBDeviceHandleSI::SetRoots(empty.string(), empty.string());
            const auto all = USBDeviceHandle::GetAllDevices();
            for (uint32_t n = 0; n < all.GetSize(); ++n)
                sticks += all[n]->GetVid() == USB_ANT_VID ? 1 : 0;
        }
        return sticks;
    };
    std::vector<std::future<uint32_t>> workers;
    for (int t = 0; t < 4; ++t)
        workers.push_back(std::async(std::launch::async, worker));
    for (auto& w : workers)
        EXPECT_EQ(w.get(), 200u * 4u);  // four sticks every time
}

TEST(SerialPortResetsTest, PortsWithoutSticksShareTheirResetBookkeeping) {
    FakeUsbBackend bus;  // no stick anywhere
    const fs::path empty =
        fs::temp_directory_path() / ("antlib-resets-" + std::to_string(getpid()));
    fs::create_directories(empty / "class/tty");
    USBDeviceHandleSI::SetRoots(empty.string(), empty.string());
    std::vector<std::future<bool>> ports;
    for (int t = 0; t < 4; ++t) {
        ports.push_back(std::async(std::launch::async, [] {
            DSISerialGeneric port;
            bool any = false;
            for (int i = 0; i < 50; ++i)
                any = port.AutoInit() || any;
            return any;
        }));
    }
    for (auto& p : ports)
        EXPECT_FALSE(p.get());
    USBDeviceHandleSI::SetRoots("/sys", "/dev");
    fs::remove_all(empty);
}

TEST_F(LibusbStickFixture, AStickHeldOpenIsNotAvailable) {
    auto stick = bus.addDevice(usbDevice(0x0FCF, 0x1008, 2));
    auto other = bus.addDevice(usbDevice(0x1234, 0x1008, 3));
    USBDeviceLibusb record(stick->info());
    std::unique_ptr<USBDeviceHandle> handle;
    ASSERT_TRUE(onClock([&] { return USBDeviceHandle::Open(record, handle, 0); }));
    EXPECT_FALSE(onClock([&] { return USBDeviceHandleLibusb::TryOpen(record); }));
    EXPECT_FALSE(USBDeviceHandleLibusb::CanOpenDevice(nullptr));
    // Another vendor's device is never opened.
    EXPECT_FALSE(
        onClock([&] { return USBDeviceHandleLibusb::TryOpen(USBDeviceLibusb(other->info())); }));
    EXPECT_EQ(other->opens(), 0);
    ASSERT_TRUE(onClock([&] { return USBDeviceHandle::Close(handle, 0); }));
    EXPECT_TRUE(onClock([&] { return USBDeviceHandleLibusb::TryOpen(record); }));
}

TEST_F(LibusbStickFixture, TheGenericPortRunsTheFramerOverTheStick) {
    auto stick = bus.addDevice(usbDevice(0x0FCF, 0x1008, 2, "3000111"));
    DSISerialGeneric port;
    DSIFramerANT framer(&port);
    ASSERT_NO_FATAL_FAILURE(openPort(port, framer));
    EXPECT_EQ(port.GetDeviceSerialNumber(), 3000111u);

    const uint8_t reset[2] = {0x4A, 0x00};
    EXPECT_TRUE(framer.WriteMessage(reset, 1));
    EXPECT_EQ(stick->outLog().back(), written(0x4A, {0x00}));

    waitForReads(*stick, 1);
    stick->pushIn(frame(0x6F, {0x20}));
    EXPECT_EQ(onClock([&] { return framer.WaitForMessage(2000); }), 1);
    onClock([&] {
        port.Close();
        return true;
    });
}

// Closing the generic port ends its reader at once: nothing waits, on the library clock, for
// the read under way to time out (a stick's session took a second to close).
TEST_F(LibusbStickFixture, TheGenericPortClosesWithoutWaitingOutARead) {
    auto stick = bus.addDevice(usbDevice(0x0FCF, 0x1008, 2));
    DSISerialGeneric port;
    DSIFramerANT framer(&port);
    ASSERT_NO_FATAL_FAILURE(openPort(port, framer));
    waitForReads(*stick, 1);
    auto closed = std::async(std::launch::async, [&] { port.Close(); });
    EXPECT_TRUE(closed.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        << "the close waits out a read";
    // A close that does wait gets the library's time, so that the test ends.
    while (closed.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        clock.advance(100);
}

}  // namespace

#include <time.h>

namespace {

// CPU time the whole process has used, in milliseconds.
double processCpuMs() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) * 1000.0 + static_cast<double>(used.tv_nsec) / 1e6;
}

// On the real library clock: what a stalled stick costs is measured, not how long it takes.
TEST(LibusbStallTest, AStalledPipeIsClearedAndTriedAgainWithoutSpinning) {
    FakeUsbBackend bus;
    auto stick = bus.addDevice(usbDevice(0x0FCF, 0x1008, 2));
    USBDeviceLibusb record(stick->info());
    std::unique_ptr<USBDeviceHandle> handle;
    ASSERT_TRUE(USBDeviceHandleLibusb::Open(record, handle));
    waitForReads(*stick, 1);

    const double before = processCpuMs();
    stick->stallIn(true);
    const bool cleared = stick->waitForHaltsCleared(5, std::chrono::seconds(3));
    // A spinning receive thread would burn the whole wait (seconds); a few retries cost
    // next to nothing, even under a sanitizer.
    EXPECT_LT(processCpuMs() - before, 500.0);
    ASSERT_TRUE(cleared);

    // Once a clear takes, bytes come through again.
    stick->stallIn(false);
    stick->pushIn({0xA4, 0x01, 0x6F});
    uint8_t buffer[8];
    uint32_t received = 0;
    EXPECT_EQ(handle->Read(buffer, sizeof buffer, received, 10000), USB_HANDLE_DONE);
    EXPECT_EQ(Bytes(buffer, buffer + received), (Bytes{0xA4, 0x01, 0x6F}));
    EXPECT_TRUE(USBDeviceHandle::Close(handle));
}

// A pipe that answers every read at once, with a stall or with an empty packet, is read again
// only after pauses that grow: it costs next to no CPU, and it ends the session as gone once it
// has answered nothing else for the bound.
TEST_F(LibusbStickFixture, APipeThatAnswersEveryReadAtOnceEndsTheSessionAsGone) {
    struct Case {
        const char* what;
        void (*start)(FakeUsbDevice&);
        int (*answeredAtOnce)(FakeUsbDevice&);
    } cases[] = {
        {"stalled", [](FakeUsbDevice& s) { s.stallIn(true); },
         [](FakeUsbDevice& s) { return s.haltsCleared(); }},
        {"empty packets", [](FakeUsbDevice& s) { s.sendEmptyPackets(true); },
         [](FakeUsbDevice& s) { return s.emptyPacketsSent(); }},
    };
    uint8_t address = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto stick = bus.addDevice(usbDevice(0x0FCF, 0x1008, address++));
        DSISerialGeneric port;
        DSIFramerANT framer(&port);
        ASSERT_NO_FATAL_FAILURE(openPort(port, framer));
        waitForReads(*stick, 1);

        const uint64_t start = clock.elapsed();
        c.start(*stick);
        EXPECT_EQ(onClock([&] { return framer.WaitForMessage(60000); }), DSI_FRAMER_ERROR);
        uint8_t report[2] = {};
        EXPECT_EQ(framer.GetMessage(report), DSI_FRAMER_ERROR);
        EXPECT_EQ(report[0], FRAMER_ERROR_SERIAL);
        EXPECT_EQ(report[1], SERIAL_ERROR_RX_FAULT);
        // Given up after the bounded time, with pauses that grew in between: a receive thread
        // reading in a loop would have been answered far more often than this.
        const uint64_t spent = clock.elapsed() - start;
        EXPECT_GE(spent, USBDeviceHandleLibusb::kGiveUpMs);
        EXPECT_LT(spent, USBDeviceHandleLibusb::kGiveUpMs + 3000);
        EXPECT_GE(c.answeredAtOnce(*stick), 5);
        EXPECT_LT(c.answeredAtOnce(*stick), 30);
        onClock([&] {
            port.Close();
            return true;
        });
        stick->unplug();  // the next case's stick is the first on the bus
    }
}

// A pipe that has begun to fail gives the stick up at the bound counted from then: an empty
// packet that comes after a wait (here one the test makes longer than an answer at once, as a
// busy machine may) does not start the count again.
TEST_F(LibusbStickFixture, AnEmptyPacketAfterAWaitDoesNotRestartTheGiveUpTime) {
    auto stick = bus.addDevice(usbDevice(0x0FCF, 0x1008, 2));
    DSISerialGeneric port;
    DSIFramerANT framer(&port);
    ASSERT_NO_FATAL_FAILURE(openPort(port, framer));
    waitForReads(*stick, 1);

    // One stall: the failing read is followed, after the first pause, by a read that waits.
    const uint64_t failingFrom = clock.elapsed();
    stick->stallIn(false);
    EXPECT_TRUE(stick->waitForHaltsCleared(1, std::chrono::seconds(10)));
    // The halt is cleared before the pause, and the stalled read has left by then: the read
    // waited for here is the next one.
    EXPECT_TRUE(onClock([&] {
        waitForReads(*stick, 1);
        return true;
    }));
    clock.advance(6000);
    const auto waitingSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - waitingSince <
           std::chrono::milliseconds(2 * USBDeviceHandleLibusb::kFirstRetryMs))
        std::this_thread::yield();
    stick->sendEmptyPackets(true);

    EXPECT_EQ(onClock([&] { return framer.WaitForMessage(60000); }), DSI_FRAMER_ERROR);
    const uint64_t spent = clock.elapsed() - failingFrom;
    EXPECT_GE(spent, USBDeviceHandleLibusb::kGiveUpMs);
    EXPECT_LT(spent, USBDeviceHandleLibusb::kGiveUpMs + 3000);
    onClock([&] {
        port.Close();
        return true;
    });
}

}  // namespace
