#pragma once
// USB devices and transfers, in the place of the platform's USB user-client interfaces. A
// backend lists the devices of the bus and opens them; libusb's is the real one, and tests put
// a fake behind the same interface. Results are the libusb error numbers (0 success).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::usb {

enum UsbError : int {
    USB_SUCCESS = 0,
    USB_ERROR_IO = -1,
    USB_ERROR_INVALID_PARAM = -2,
    USB_ERROR_ACCESS = -3,
    USB_ERROR_NO_DEVICE = -4,
    USB_ERROR_NOT_FOUND = -5,
    USB_ERROR_BUSY = -6,
    USB_ERROR_TIMEOUT = -7,
    USB_ERROR_OVERFLOW = -8,
    USB_ERROR_PIPE = -9,
    USB_ERROR_INTERRUPTED = -10,
    USB_ERROR_NO_MEM = -11,
    USB_ERROR_NOT_SUPPORTED = -12,
    USB_ERROR_OTHER = -99,
};

// One device of the bus as enumeration found it.
struct UsbDeviceInfo {
    uint8_t busNumber = 0;
    uint8_t address = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t numConfigurations = 0;
    uint8_t serialStringIndex = 0;
    // Bus number in the top 8 bits, then the port path, 4 bits per hop.
    uint32_t locationId = 0;
    std::string productName;
    std::string serialText;
    // A system driver (a tty driver) holds interface 0: the device is used through it instead.
    bool ownedBySystemDriver = false;
    // The backend's own key of the device.
    uint64_t key = 0;
};

// An opened device. Every operation may be called from any thread; a transfer blocks its
// caller until it completes, times out (the time-out is the backend's) or is cancelled.
class UsbConnection {
  public:
    virtual ~UsbConnection() = default;
    virtual int claimInterface(uint8_t number) = 0;
    virtual int releaseInterface(uint8_t number) = 0;
    // Endpoint addresses of an interface of the active configuration (bit 7 set for IN).
    virtual int interfaceEndpoints(uint8_t number, std::vector<uint8_t>& endpoints) = 0;
    virtual int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                uint16_t index, uint8_t* data, uint16_t length, uint32_t timeoutMs,
                                uint32_t& actual) = 0;
    virtual int bulkTransfer(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t timeoutMs,
                             uint32_t& actual) = 0;
    virtual int interruptTransfer(uint8_t endpoint, uint8_t* data, uint32_t length,
                                  uint32_t timeoutMs, uint32_t& actual) = 0;
    // Clears the halt of a stalled endpoint, so that transfers on it go through again.
    virtual int clearHalt(uint8_t endpoint) = 0;
    // Ends every transfer in flight at once, with USB_ERROR_TIMEOUT.
    virtual void cancelTransfers() = 0;
    // Ends every transfer in flight with USB_ERROR_NO_DEVICE and gives the device back.
    virtual void close() = 0;
};

class UsbBackend {
  public:
    virtual ~UsbBackend() = default;
    // The devices of the bus; what could be read when the enumeration fails part of the way.
    virtual int listDevices(std::vector<UsbDeviceInfo>& devices) = 0;
    // Opens the device exclusively.
    virtual int open(const UsbDeviceInfo& device, std::unique_ptr<UsbConnection>& connection) = 0;

    // The backend in force: libusb unless a test installed another. A null backend puts libusb
    // back. Install before any USB use starts and remove after it ended.
    static UsbBackend& current();
    static void install(UsbBackend* backend);
};

}  // namespace platform::usb
