#pragma once
// An opened USB device with its 32 interface slots: claims, endpoint checks and the standard
// string-descriptor read on top of a backend connection.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/usb/UsbBackend.h"

namespace platform::usb {

class UsbDeviceHandle {
  public:
    static constexpr uint8_t kInterfaceSlots = 32;

    // Opens the device through the backend in force; 0 with the handle set, or the error.
    static int open(const UsbDeviceInfo& device, std::unique_ptr<UsbDeviceHandle>& handle);
    // Wakes every waiting transfer (they end with USB_ERROR_NO_DEVICE), releases the interfaces
    // and gives the device back. Nothing for a null handle.
    static void close(std::unique_ptr<UsbDeviceHandle>& handle);

    UsbDeviceHandle(const UsbDeviceInfo& device, std::unique_ptr<UsbConnection> connection);
    ~UsbDeviceHandle();
    UsbDeviceHandle(const UsbDeviceHandle&) = delete;
    UsbDeviceHandle& operator=(const UsbDeviceHandle&) = delete;

    const UsbDeviceInfo& device() const { return device_; }

    // -2 outside 0..31, -6 when already claimed, else the backend's result.
    int claimInterface(int number);
    int releaseInterface(int number);
    void cancelQueuedTransfers();
    // Clears the halt of an endpoint of a claimed interface (-5 for any other).
    int clearHalt(uint8_t endpoint);

    // Bulk or interrupt transfer on an endpoint of a claimed interface (-5 for any other).
    int bulkTransfer(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& actual,
                     uint32_t timeoutMs);
    int interruptTransfer(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& actual,
                          uint32_t timeoutMs);
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint16_t length, uint32_t& actual, uint32_t timeoutMs);
    // String descriptor `index` in the device's first language as ASCII (other characters
    // become '?'), at most size - 1 characters and a terminator; length receives the
    // descriptor's length byte. -1 for a malformed descriptor, else a transfer's error.
    int getStringDescriptorAscii(uint8_t index, char* text, uint32_t size, uint8_t& length);

  private:
    bool endpointClaimed(uint8_t endpoint);

    UsbDeviceInfo device_;
    std::unique_ptr<UsbConnection> connection_;
    std::mutex interfaceMutex_;
    struct Slot {
        bool claimed = false;
        std::vector<uint8_t> endpoints;
    };
    Slot slots_[kInterfaceSlots];
};

}  // namespace platform::usb
