#include "platform/usb/UsbDeviceHandle.h"

#include <algorithm>
#include <cstring>

namespace platform::usb {

int UsbDeviceHandle::open(const UsbDeviceInfo& device, std::unique_ptr<UsbDeviceHandle>& handle) {
    std::unique_ptr<UsbConnection> connection;
    const int result = UsbBackend::current().open(device, connection);
    if (result != USB_SUCCESS)
        return result;
    if (!connection)
        return USB_ERROR_OTHER;
    handle = std::make_unique<UsbDeviceHandle>(device, std::move(connection));
    return USB_SUCCESS;
}

void UsbDeviceHandle::close(std::unique_ptr<UsbDeviceHandle>& handle) {
    handle.reset();
}

UsbDeviceHandle::UsbDeviceHandle(const UsbDeviceInfo& device,
                                 std::unique_ptr<UsbConnection> connection)
    : device_(device), connection_(std::move(connection)) {}

UsbDeviceHandle::~UsbDeviceHandle() {
    for (int i = 0; i < kInterfaceSlots; ++i)
        releaseInterface(i);
    connection_->close();
}

int UsbDeviceHandle::claimInterface(int number) {
    if (number < 0 || number >= kInterfaceSlots)
        return USB_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(interfaceMutex_);
    Slot& slot = slots_[number];
    if (slot.claimed)
        return USB_ERROR_BUSY;
    std::vector<uint8_t> endpoints;
    int result = connection_->interfaceEndpoints(static_cast<uint8_t>(number), endpoints);
    if (result != USB_SUCCESS)
        return result;
    result = connection_->claimInterface(static_cast<uint8_t>(number));
    if (result != USB_SUCCESS)
        return result;
    slot.claimed = true;
    slot.endpoints = std::move(endpoints);
    return USB_SUCCESS;
}

int UsbDeviceHandle::releaseInterface(int number) {
    if (number < 0 || number >= kInterfaceSlots)
        return USB_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(interfaceMutex_);
    Slot& slot = slots_[number];
    if (!slot.claimed)
        return USB_SUCCESS;
    slot.claimed = false;
    slot.endpoints.clear();
    return connection_->releaseInterface(static_cast<uint8_t>(number));
}

void UsbDeviceHandle::cancelQueuedTransfers() {
    connection_->cancelTransfers();
}

int UsbDeviceHandle::clearHalt(uint8_t endpoint) {
    if (!endpointClaimed(endpoint))
        return USB_ERROR_NOT_FOUND;
    return connection_->clearHalt(endpoint);
}

bool UsbDeviceHandle::endpointClaimed(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(interfaceMutex_);
    for (const Slot& slot : slots_) {
        if (slot.claimed && std::find(slot.endpoints.begin(), slot.endpoints.end(), endpoint) !=
                                slot.endpoints.end())
            return true;
    }
    return false;
}

int UsbDeviceHandle::bulkTransfer(uint8_t endpoint, uint8_t* data, uint32_t length,
                                  uint32_t& actual, uint32_t timeoutMs) {
    actual = 0;
    if (!endpointClaimed(endpoint))
        return USB_ERROR_NOT_FOUND;
    if (data == nullptr && length > 0)
        return USB_ERROR_INVALID_PARAM;
    return connection_->bulkTransfer(endpoint, data, length, timeoutMs, actual);
}

int UsbDeviceHandle::interruptTransfer(uint8_t endpoint, uint8_t* data, uint32_t length,
                                       uint32_t& actual, uint32_t timeoutMs) {
    actual = 0;
    if (!endpointClaimed(endpoint))
        return USB_ERROR_NOT_FOUND;
    if (data == nullptr && length > 0)
        return USB_ERROR_INVALID_PARAM;
    return connection_->interruptTransfer(endpoint, data, length, timeoutMs, actual);
}

int UsbDeviceHandle::controlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                     uint16_t index, uint8_t* data, uint16_t length,
                                     uint32_t& actual, uint32_t timeoutMs) {
    actual = 0;
    if (data == nullptr && length > 0)
        return USB_ERROR_INVALID_PARAM;
    return connection_->controlTransfer(requestType, request, value, index, data, length, timeoutMs,
                                        actual);
}

int UsbDeviceHandle::getStringDescriptorAscii(uint8_t index, char* text, uint32_t size,
                                              uint8_t& length) {
    constexpr uint8_t kGetDescriptor = 6;
    constexpr uint16_t kStringDescriptor = 0x0300;
    uint8_t buffer[130] = {};
    uint32_t received = 0;
    int result = controlTransfer(0x80, kGetDescriptor, kStringDescriptor, 0, buffer, sizeof buffer,
                                 received, 1000);
    if (result != USB_SUCCESS)
        return result;
    if (received < 4)
        return USB_ERROR_IO;
    const uint16_t language = static_cast<uint16_t>(buffer[2] | (buffer[3] << 8));

    std::memset(buffer, 0, sizeof buffer);
    result = controlTransfer(0x80, kGetDescriptor, static_cast<uint16_t>(kStringDescriptor | index),
                             language, buffer, sizeof buffer, received, 1000);
    if (result != USB_SUCCESS)
        return result;
    if (received < 2 || buffer[1] != 0x03 || buffer[0] > received)
        return USB_ERROR_IO;
    uint8_t descriptorLength = std::min<uint8_t>(buffer[0], 128);

    if (text != nullptr && size > 0) {
        uint32_t out = 0;
        if (size >= 2) {
            const uint32_t units = descriptorLength >= 2 ? (descriptorLength - 2u) / 2u : 0u;
            for (uint32_t i = 0; i < units && out < size - 1; ++i) {
                const uint8_t low = buffer[2 + 2 * i];
                const uint8_t high = buffer[3 + 2 * i];
                const char c = high == 0 ? static_cast<char>(low) : '?';
                if (c == '\0')
                    break;
                text[out++] = c;
            }
        }
        text[out] = '\0';
    }
    length = descriptorLength;
    return USB_SUCCESS;
}

}  // namespace platform::usb
