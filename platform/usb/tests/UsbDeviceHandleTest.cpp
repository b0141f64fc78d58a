// The USB device handle over the in-memory bus, and the libusb backend on this machine's bus.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/usb/FakeUsbBackend.h"
#include "platform/usb/LibusbBackend.h"
#include "platform/usb/UsbDeviceHandle.h"

namespace platform::usb {
namespace {

using Bytes = std::vector<uint8_t>;

UsbDeviceInfo stick() {
    UsbDeviceInfo info;
    info.vendorId = 0x0FCF;
    info.productId = 0x1008;
    info.address = 5;
    return info;
}

// Answers the two string-descriptor reads: the language table, then the string.
void answerStrings(FakeUsbDevice& device, Bytes descriptor) {
    device.controlRule = [descriptor](const FakeControlRequest& r, Bytes& reply) {
        if (r.request != 6)
            return 0;
        reply = r.value == 0x0300 ? Bytes{4, 3, 0x09, 0x04} : descriptor;
        return 0;
    };
}

struct HandleFixture : ::testing::Test {
    FakeUsbBackend bus;
    std::shared_ptr<FakeUsbDevice> device = bus.addDevice(stick());
    std::unique_ptr<UsbDeviceHandle> handle;

    void SetUp() override { ASSERT_EQ(UsbDeviceHandle::open(device->info(), handle), 0); }
};

TEST_F(HandleFixture, InterfacesAreClaimedOnceAndOnlyWhenTheyExist) {
    EXPECT_EQ(handle->claimInterface(32), USB_ERROR_INVALID_PARAM);
    EXPECT_EQ(handle->claimInterface(-1), USB_ERROR_INVALID_PARAM);
    EXPECT_EQ(handle->claimInterface(3), USB_ERROR_NOT_FOUND);
    EXPECT_EQ(handle->claimInterface(0), USB_SUCCESS);
    EXPECT_EQ(handle->claimInterface(0), USB_ERROR_BUSY);
    EXPECT_EQ(handle->releaseInterface(0), USB_SUCCESS);
    EXPECT_EQ(handle->claimInterface(0), USB_SUCCESS);
}

TEST_F(HandleFixture, TransfersNeedAClaimedEndpoint) {
    uint8_t data[4] = {1, 2, 3, 4};
    uint32_t actual = 9;
    EXPECT_EQ(handle->bulkTransfer(0x01, data, 4, actual, 1000), USB_ERROR_NOT_FOUND);
    EXPECT_EQ(actual, 0u);
    EXPECT_TRUE(device->outLog().empty());
    ASSERT_EQ(handle->claimInterface(0), USB_SUCCESS);
    EXPECT_EQ(handle->bulkTransfer(0x02, data, 4, actual, 1000), USB_ERROR_NOT_FOUND);
    EXPECT_EQ(handle->bulkTransfer(0x01, data, 4, actual, 1000), USB_SUCCESS);
    EXPECT_EQ(actual, 4u);
    EXPECT_EQ(device->outLog(), (std::vector<Bytes>{{1, 2, 3, 4}}));
}

TEST_F(HandleFixture, AStalledPipeWorksAgainOnceItsHaltIsCleared) {
    EXPECT_EQ(handle->clearHalt(0x81), USB_ERROR_NOT_FOUND);  // not claimed
    ASSERT_EQ(handle->claimInterface(0), USB_SUCCESS);
    device->stallIn(false);
    uint8_t data[4];
    uint32_t actual = 0;
    EXPECT_EQ(handle->bulkTransfer(0x81, data, 4, actual, 1000), USB_ERROR_PIPE);
    EXPECT_EQ(handle->clearHalt(0x81), USB_SUCCESS);
    EXPECT_EQ(device->haltsCleared(), 1);
    device->pushIn({7});
    EXPECT_EQ(handle->bulkTransfer(0x81, data, 4, actual, 1000), USB_SUCCESS);
    EXPECT_EQ(actual, 1u);
}

TEST_F(HandleFixture, ADeviceIsOpenedByOneHandleAtATime) {
    std::unique_ptr<UsbDeviceHandle> second;
    EXPECT_EQ(UsbDeviceHandle::open(device->info(), second), USB_ERROR_ACCESS);
    EXPECT_FALSE(second);
    UsbDeviceHandle::close(handle);
    EXPECT_FALSE(handle);
    EXPECT_EQ(UsbDeviceHandle::open(device->info(), second), USB_SUCCESS);
}

TEST_F(HandleFixture, StringDescriptorsBecomeAscii) {
    const Bytes abcd{10, 3, 'A', 0, 'B', 0, 'C', 0, 'D', 0};
    struct Case {
        const char* name;
        Bytes descriptor;
        uint32_t size;
        int result;
        std::string text;
        uint8_t length;
    };
    const std::vector<Case> cases = {
        {"whole", abcd, 255, 0, "ABCD", 10},
        {"cut to the buffer", abcd, 3, 0, "AB", 10},
        {"wide character", {6, 3, 'A', 0, 0x3A, 0x04}, 255, 0, "A?", 6},
        {"zero ends the text", {8, 3, 'A', 0, 0, 0, 'C', 0}, 255, 0, "A", 8},
        {"not a string descriptor", {10, 2, 'A', 0, 'B', 0, 'C', 0, 'D', 0}, 255, -1, "", 0},
        {"longer than received", {20, 3, 'A', 0}, 255, -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answerStrings(*device, c.descriptor);
        char text[256] = "unchanged";
        uint8_t length = 0;
        EXPECT_EQ(handle->getStringDescriptorAscii(3, text, c.size, length), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(text), c.text);
            EXPECT_EQ(length, c.length);
        }
    }
    const auto log = device->controlLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].value, 0x0303);
    EXPECT_EQ(log[1].index, 0x0409);
    EXPECT_EQ(log[1].requestType, 0x80);

    // A language table too short to name a language.
    device->controlRule = [](const FakeControlRequest&, Bytes& reply) {
        reply = {2, 3};
        return 0;
    };
    char text[8];
    uint8_t length = 0;
    EXPECT_EQ(handle->getStringDescriptorAscii(3, text, sizeof text, length), USB_ERROR_IO);
}

TEST_F(HandleFixture, AWaitingReadEndsByDataTimeOutCancelOrClose) {
    ASSERT_EQ(handle->claimInterface(0), USB_SUCCESS);
    auto read = [&] {
        return std::async(std::launch::async, [&] {
            uint8_t buffer[255];
            uint32_t actual = 0;
            const int result = handle->bulkTransfer(0x81, buffer, sizeof buffer, actual, 60000);
            return std::make_pair(result, Bytes(buffer, buffer + actual));
        });
    };
    auto waitForReader = [&] {
        while (device->readsWaiting() == 0)
            std::this_thread::yield();
    };

    auto data = read();
    waitForReader();
    device->pushIn({0xA4, 0x01});
    EXPECT_EQ(data.get(), std::make_pair(0, Bytes{0xA4, 0x01}));

    auto silent = read();
    waitForReader();
    device->expireReads();
    EXPECT_EQ(silent.get(), std::make_pair(int(USB_ERROR_TIMEOUT), Bytes{}));

    auto cancelled = read();
    waitForReader();
    handle->cancelQueuedTransfers();
    EXPECT_EQ(cancelled.get().first, USB_ERROR_TIMEOUT);

    auto closed = read();
    waitForReader();
    auto closing = std::async(std::launch::async, [&] { UsbDeviceHandle::close(handle); });
    EXPECT_EQ(closed.get().first, USB_ERROR_NO_DEVICE);
    closing.get();
    EXPECT_FALSE(device->isOpen());
}

TEST(LibusbBackendTest, ListsThisMachinesBusWithoutFailing) {
    LibusbBackend backend;
    std::vector<UsbDeviceInfo> devices;
    const int result = backend.listDevices(devices);
    // A machine without a USB bus (a container) may refuse; neither way may it crash.
    if (result != USB_SUCCESS) {
        EXPECT_TRUE(devices.empty());
        GTEST_SKIP() << "no USB bus here: " << result;
    }
    for (const UsbDeviceInfo& d : devices)
        EXPECT_EQ(d.locationId >> 24, d.busNumber);
    UsbDeviceInfo absent;
    absent.key = 0xFFFFFFFF;
    std::unique_ptr<UsbConnection> connection;
    EXPECT_EQ(backend.open(absent, connection), USB_ERROR_NO_DEVICE);
    EXPECT_FALSE(connection);
}

}  // namespace
}  // namespace platform::usb
