#include "ant_lib/usb/USBDeviceLibusb.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

USBDeviceLibusb::USBDeviceLibusb(const platform::usb::UsbDeviceInfo& device)
    : stDevice(device), usVid(device.vendorId), usPid(device.productId) {
    // A product text that does not fit with its terminator stays empty.
    if (device.productName.size() < sizeof szProductDescription)
        std::memcpy(szProductDescription, device.productName.c_str(),
                    device.productName.size() + 1);
    // Only a device that names a serial string has a serial text.
    if (device.serialStringIndex != 0) {
        const std::string serial = device.serialText.substr(0, 254);
        std::memcpy(aucSerialString, serial.data(), serial.size());
        uint64_t number = 0;
        for (char c : serial) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                break;
            number = number * 10 + static_cast<uint64_t>(c - '0');
        }
        ulSerialNumber = static_cast<uint32_t>(number);
    }
    std::snprintf(szIdentity, sizeof szIdentity, "%03i-%04x-%04x-%02x-%02x", device.address,
                  device.vendorId, device.productId, device.deviceClass, device.deviceSubClass);
}

uint8_t USBDeviceLibusb::GetDeviceType() const {
    return usPid == 0x1004 || usPid == 0x1006 ? DEVICE_TYPE_SI_IOKIT : DEVICE_TYPE_IOKIT;
}

bool USBDeviceLibusb::GetProductDescription(uint8_t* buffer, uint16_t size) const {
    return CopyProductDescription(szProductDescription, buffer, size);
}

bool USBDeviceLibusb::GetSerialString(uint8_t* buffer, uint16_t size) const {
    return CopySerialString(aucSerialString, buffer, size);
}

bool USBDeviceLibusb::UpdateSerialString(const uint8_t* text, uint32_t size) {
    if (text == nullptr)
        return false;
    const uint32_t count = std::min<uint32_t>(size, sizeof aucSerialString);
    std::memset(aucSerialString, 0, sizeof aucSerialString);
    std::memcpy(aucSerialString, text, count);
    return size <= sizeof aucSerialString;
}
