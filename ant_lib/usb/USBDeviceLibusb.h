#pragma once
// Record of an ANT stick reached over libusb: bulk endpoints (device type 4), or a CP210x bridge
// programmed directly (type 8, product ids 0x1004 and 0x1006).

#include <cstdint>
#include <memory>

#include "ant_lib/usb/USBDevice.h"
#include "platform/usb/UsbBackend.h"

class USBDeviceLibusb : public USBDevice {
  public:
    USBDeviceLibusb() = default;
    explicit USBDeviceLibusb(const platform::usb::UsbDeviceInfo& device);

    uint16_t GetVid() const override { return usVid; }
    uint16_t GetPid() const override { return usPid; }
    uint32_t GetSerialNumber() const override { return ulSerialNumber; }
    bool GetProductDescription(uint8_t* buffer, uint16_t size) const override;
    bool GetSerialString(uint8_t* buffer, uint16_t size) const override;
    uint8_t GetDeviceType() const override;
    std::unique_ptr<USBDevice> Clone() const override {
        return std::make_unique<USBDeviceLibusb>(*this);
    }

    // Copies size bytes over the serial text (at most 256; false when cut). The serial number
    // stays as enumeration found it.
    bool UpdateSerialString(const uint8_t* text, uint32_t size);
    const platform::usb::UsbDeviceInfo& GetUsbDevice() const { return stDevice; }
    // "%03i-%04x-%04x-%02x-%02x" of address, vendor, product, class and subclass.
    const char* GetIdentity() const { return szIdentity; }

  private:
    platform::usb::UsbDeviceInfo stDevice;
    uint16_t usVid = 0;
    uint16_t usPid = 0;
    uint32_t ulSerialNumber = 0;
    char szProductDescription[256] = {};
    uint8_t aucSerialString[256] = {};
    char szIdentity[21] = {};
};
