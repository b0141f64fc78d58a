#pragma once
// A USB bus in memory, for tests: devices with interfaces and endpoints, a log of what was
// written, control requests answered by a rule, and bulk IN data queued by the test. A read
// with nothing queued waits until data comes, the test lets its time-out pass (expireReads),
// the transfer is cancelled or the device is closed or unplugged; no real time is involved.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/UsbBackend.h"

namespace platform::usb {

struct FakeControlRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    std::vector<uint8_t> data;  // host-to-device data
    uint16_t length = 0;

    bool operator==(const FakeControlRequest& o) const {
        return requestType == o.requestType && request == o.request && value == o.value &&
               index == o.index && data == o.data && length == o.length;
    }
};

class FakeUsbDevice {
  public:
    explicit FakeUsbDevice(UsbDeviceInfo info) : info_(std::move(info)) {}

    const UsbDeviceInfo& info() const { return info_; }
    // Endpoint addresses of each interface, by interface number.
    std::vector<std::vector<uint8_t>> interfaces{{0x01, 0x81}};
    // Answers a control request: its result, with device-to-host bytes written into `reply`.
    // Without a rule every request succeeds and moves its whole length.
    std::function<int(const FakeControlRequest&, std::vector<uint8_t>& reply)> controlRule;
    // At most this many bytes of each bulk OUT transfer are taken (the rest is left).
    uint32_t outLimit = 0xFFFFFFFF;
    int openResult = USB_SUCCESS;

    void pushIn(const std::vector<uint8_t>& bytes);
    // Every waiting read ends as if its time-out passed.
    void expireReads();
    // The device leaves the bus: waiting and later transfers end with USB_ERROR_NO_DEVICE.
    void unplug();
    // The IN pipe stalls: reads fail with USB_ERROR_PIPE at once until the host clears the
    // halt; with `forGood` it stalls again each time it is cleared.
    void stallIn(bool forGood);
    int haltsCleared();
    // While on, every read completes at once with an empty packet (a zero-length transfer).
    void sendEmptyPackets(bool on);
    int emptyPacketsSent();
    // Waits (at most `realLimit`) until the host has cleared the halt `count` times.
    bool waitForHaltsCleared(int count, std::chrono::milliseconds realLimit);

    std::vector<FakeControlRequest> controlLog();
    std::vector<std::vector<uint8_t>> outLog();
    int readsWaiting();
    // Reads that ended with data.
    int readsCompleted();
    bool isOpen();
    int opens();

  private:
    friend class FakeUsbConnection;
    friend class FakeUsbBackend;

    UsbDeviceInfo info_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> in_;
    std::vector<FakeControlRequest> controlLog_;
    std::vector<std::vector<uint8_t>> outLog_;
    uint64_t expireGeneration_ = 0;
    uint64_t cancelGeneration_ = 0;
    int readsWaiting_ = 0;
    int readsCompleted_ = 0;
    bool open_ = false;
    bool closed_ = false;  // the open connection was closed
    bool gone_ = false;
    bool inHalted_ = false;
    bool stallForGood_ = false;
    int haltsCleared_ = 0;
    bool emptyPackets_ = false;
    int emptyPacketsSent_ = 0;
    int opens_ = 0;
};

class FakeUsbBackend : public UsbBackend {
  public:
    // Installs itself for its lifetime.
    FakeUsbBackend();
    ~FakeUsbBackend() override;
    FakeUsbBackend(const FakeUsbBackend&) = delete;
    FakeUsbBackend& operator=(const FakeUsbBackend&) = delete;

    std::shared_ptr<FakeUsbDevice> addDevice(UsbDeviceInfo info);
    int listResult = USB_SUCCESS;

    int listDevices(std::vector<UsbDeviceInfo>& devices) override;
    // A device already open gives USB_ERROR_ACCESS.
    int open(const UsbDeviceInfo& device, std::unique_ptr<UsbConnection>& connection) override;

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeUsbDevice>> devices_;
};

}  // namespace platform::usb
