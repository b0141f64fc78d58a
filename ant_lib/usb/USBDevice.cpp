#include "ant_lib/usb/USBDevice.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

void copyText(char* destination, size_t capacity, const std::string& text) {
    const size_t count = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), count);
    destination[count] = '\0';
}

}  // namespace

USBDeviceSI::USBDeviceSI(const std::string& calloutPath) {
    copyText(szCalloutPath, sizeof szCalloutPath, calloutPath);
}

USBDeviceSI::USBDeviceSI(const std::string& calloutPath, uint16_t vid, uint16_t pid,
                         const std::string& product, const std::string& serial, uint32_t locationId)
    : usVid(vid), usPid(pid), ulLocationId(locationId) {
    copyText(szCalloutPath, sizeof szCalloutPath, calloutPath);
    copyText(szProductDescription, sizeof szProductDescription, product);
    const std::string shortSerial = serial.substr(0, 254);
    std::memcpy(aucSerialString, shortSerial.data(), shortSerial.size());
    // The serial number is the value of the serial text's leading decimal digits.
    uint64_t number = 0;
    for (char c : shortSerial) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    ulSerialNumber = static_cast<uint32_t>(number);
}

bool USBDeviceSI::GetProductDescription(uint8_t* buffer, uint16_t size) const {
    return CopyProductDescription(szProductDescription, buffer, size);
}

bool USBDeviceSI::GetSerialString(uint8_t* buffer, uint16_t size) const {
    return CopySerialString(aucSerialString, buffer, size);
}

bool USBDevice::CopyProductDescription(const char* description, uint8_t* buffer, uint16_t size) {
    const size_t length = std::strlen(description);
    if (buffer == nullptr || size == 0 || length + 1 > size)
        return false;
    std::memcpy(buffer, description, length + 1);
    return true;
}

bool USBDevice::CopySerialString(const uint8_t (&serial)[256], uint8_t* buffer, uint16_t size) {
    if (buffer == nullptr)
        return false;
    if (size >= sizeof serial) {
        std::memcpy(buffer, serial, sizeof serial);
        return true;
    }
    std::memcpy(buffer, serial, size);
    return false;
}
