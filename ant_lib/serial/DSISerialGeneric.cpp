#include "ant_lib/serial/DSISerialGeneric.h"

#include <mutex>

#include "ant_lib/serial/ANTMessage.h"

namespace {

// When AutoInit last asked for a bus reset, for every port of the process.
struct UsbResetRequests {
    std::mutex mutex;
    bool requested = false;
    uint32_t lastMs = 0;  // on the library clock
};
UsbResetRequests gUsbResets;

}  // namespace

DSISerialGeneric::DSISerialGeneric() = default;

DSISerialGeneric::~DSISerialGeneric() {
    Close(0);
}

bool DSISerialGeneric::Init(uint32_t baud, uint8_t deviceNumber) {
    Close(0);
    pclDevice.reset();
    ulBaud = baud;
    ucDeviceNumber = deviceNumber;
    return true;
}

bool DSISerialGeneric::Init(uint32_t baud, std::unique_ptr<USBDevice> record,
                            uint8_t deviceNumber) {
    Close(0);
    pclDevice = std::move(record);
    ulBaud = baud;
    ucDeviceNumber = deviceNumber;
    return true;
}

bool DSISerialGeneric::AutoInit() {
    Close(0);
    pclDevice.reset();
    ucDeviceNumber = 0xFF;
    const auto available = USBDeviceHandle::GetAvailableDevices(0xFFFFFFFF);
    if (available.GetSize() > 0) {
        USBDeviceHandle::CopyANTDevice(pclDevice, available[0]);
        ucDeviceNumber = 0;
        ulBaud = pclDevice && pclDevice->GetPid() == 0x1004 ? 50000 : 57600;
        return true;
    }
    // No stick: ask for a bus reset, at most once in 30 s.
    bool reset = false;
    {
        std::lock_guard<std::mutex> lock(gUsbResets.mutex);
        const uint32_t now = DSIThread_GetSystemTime();
        if (!gUsbResets.requested || now - gUsbResets.lastMs >= 31000) {
            gUsbResets.requested = true;
            gUsbResets.lastMs = now;
            reset = true;
        }
    }
    if (reset)
        USBReset();
    return false;
}

void DSISerialGeneric::USBReset() {
    if (pclDevice) {
        pclDevice->USBReset();
        return;
    }
    const auto all = USBDeviceHandle::GetAllDevices(0xFFFFFFFF);
    if (ucDeviceNumber < all.GetSize())
        const_cast<USBDevice*>(all[ucDeviceNumber])->USBReset();
}

bool DSISerialGeneric::Open() {
    Close(0);
    if (callback_ == nullptr)
        return false;
    if (pclDevice) {
        USBDeviceHandle::Open(*pclDevice, pclDeviceHandle, ulBaud);
    } else {
        const auto all = USBDeviceHandle::GetAllDevices(0xFFFFFFFF);
        if (ucDeviceNumber >= all.GetSize())
            return false;
        USBDeviceHandle::Open(*all[ucDeviceNumber], pclDeviceHandle, ulBaud);
    }
    if (!pclDeviceHandle)
        return false;

    bStopReceiveThread = false;
    bGoneReported = false;
    hReceiveThread = DSIThread_CreateThread(&DSISerialGeneric::ProcessThread, this);
    if (hReceiveThread == 0) {
        Close(0);
        return false;
    }
    return true;
}

void DSISerialGeneric::Close(int8_t reset) {
    if (hReceiveThread != 0) {
        // The thread ends within its current read, which the cancel ends at once.
        bStopReceiveThread = true;
        if (pclDeviceHandle)
            pclDeviceHandle->CancelRead();
        DSIThread_JoinThread(hReceiveThread);
        hReceiveThread = 0;
    }
    if (pclDeviceHandle)
        USBDeviceHandle::Close(pclDeviceHandle, reset);
    pclDeviceHandle.reset();
}

bool DSISerialGeneric::WriteBytes(const void* data, uint16_t size) {
    if (data == nullptr || !pclDeviceHandle)
        return false;
    uint32_t written = 0;
    const uint8_t result = pclDeviceHandle->Write(data, size, written);
    if (result == USB_HANDLE_DONE)
        return true;
    if (callback_ != nullptr) {
        // An unplugged stick is reported as gone, once, whichever thread finds out first.
        if (result != USB_HANDLE_DEVICE_GONE)
            callback_->Error(SERIAL_ERROR_WRITE_FAILED);
        else if (!bGoneReported.exchange(true))
            callback_->Error(SERIAL_ERROR_RX_FAULT);
    }
    return false;
}

uint32_t DSISerialGeneric::GetDeviceSerialNumber() {
    return pclDeviceHandle ? pclDeviceHandle->GetDevice().GetSerialNumber() : 0;
}

bool DSISerialGeneric::GetDevicePID(uint16_t& pid) {
    if (!pclDeviceHandle)
        return false;
    pid = pclDeviceHandle->GetDevice().GetPid();
    return true;
}

bool DSISerialGeneric::GetDeviceVID(uint16_t& vid) {
    if (!pclDeviceHandle)
        return false;
    vid = pclDeviceHandle->GetDevice().GetVid();
    return true;
}

bool DSISerialGeneric::GetDeviceSerialString(uint8_t* buffer, uint16_t size) {
    return pclDeviceHandle && pclDeviceHandle->GetDevice().GetSerialString(buffer, size);
}

bool DSISerialGeneric::GetDeviceUSBInfo(uint8_t deviceIndex, uint8_t* productString,
                                        uint8_t* serialString, uint16_t bufferSize) {
    const auto all = USBDeviceHandle::GetAllDevices(0xFFFFFFFF);
    if (deviceIndex >= all.GetSize())
        return false;
    if (!all[deviceIndex]->GetProductDescription(productString, bufferSize))
        return false;
    return all[deviceIndex]->GetSerialString(serialString, bufferSize);
}

DSI_THREAD_RETURN DSISerialGeneric::ProcessThread(void* port) {
    DSIThread_SetThreadName(kReceiveThreadName);
    static_cast<DSISerialGeneric*>(port)->ReceiveThread();
    return nullptr;
}

void DSISerialGeneric::ReceiveThread() {
    uint8_t buffer[255];
    while (!bStopReceiveThread) {
        uint32_t received = 0;
        const uint8_t result = pclDeviceHandle->Read(buffer, sizeof buffer, received, 1000);
        if (result == USB_HANDLE_DONE) {
            for (uint32_t i = 0; i < received; ++i)
                callback_->ProcessByte(buffer[i]);
            continue;
        }
        if (result == USB_HANDLE_TIMED_OUT)
            continue;
        // A lost stick or a failed read is reported once, and the thread ends.
        if (result != USB_HANDLE_DEVICE_GONE)
            callback_->Error(SERIAL_ERROR_READ_FAILED);
        else if (!bGoneReported.exchange(true))
            callback_->Error(SERIAL_ERROR_RX_FAULT);
        break;
    }
    bStopReceiveThread = true;
}
