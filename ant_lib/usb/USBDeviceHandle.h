#pragma once
// An open ANT stick, and the stick front: one numbered list of the sticks of every kind, opened
// and closed with the handle class each kind needs.

#include <cstdint>
#include <memory>
#include <string>

#include "ant_lib/usb/USBDevice.h"
#include "ant_lib/usb/USBDeviceList.h"

enum USBHandleResult : uint8_t {
    USB_HANDLE_DONE = 0,
    USB_HANDLE_DEVICE_GONE = 1,
    USB_HANDLE_BAD_ARGUMENT = 2,
    USB_HANDLE_FAILED = 3,
    USB_HANDLE_TIMED_OUT = 4,
};

class USBDeviceHandle {
  public:
    virtual ~USBDeviceHandle() = default;
    virtual uint8_t Write(const void* data, uint32_t size, uint32_t& written) = 0;
    virtual uint8_t Read(void* buffer, uint32_t size, uint32_t& received, uint32_t timeoutMs) = 0;
    virtual const USBDevice& GetDevice() const = 0;
    // Ends a Read that is waiting, at once (used by a port that is closing).
    virtual void CancelRead() {}

    // The merged list: ttys first (bit 1), then the sticks opened over libusb, bridged (bit 8)
    // and bulk (bit 4), each stick once. Pointers stay valid as long as the list.
    static USBDeviceList<const USBDevice*> GetAllDevices(uint32_t kindMask = 0xFFFFFFFF);
    static USBDeviceList<const USBDevice*> GetAvailableDevices(uint32_t kindMask = 0xFFFFFFFF);
    static bool SiDeviceMatch(const USBDevice* record);
    static bool IOKitDeviceMatch(const USBDevice* record);
    static bool Open(const USBDevice& record, std::unique_ptr<USBDeviceHandle>& handle,
                     uint32_t baud);
    static bool Close(std::unique_ptr<USBDeviceHandle>& handle, int8_t reset = 0);
    // Why a stick that Open refused cannot be used, for the user: the device and the reason
    // ("/dev/ttyUSB0: Permission denied (the group dialout may use it)").
    static std::string DescribeOpenFailure(const USBDevice& record);
    static bool CopyANTDevice(std::unique_ptr<USBDevice>& slot, const USBDevice* record);
};
