#include "ant_lib/usb/USBDeviceHandleLibusb.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ant_lib/system/DSIClock.h"

using platform::usb::UsbBackend;
using platform::usb::UsbDeviceInfo;

namespace {

// The class stores: the records of each class's last enumeration, under one lock. The lists
// handed out keep the enumeration their pointers point into alive.
using LibusbDeviceRecords = std::vector<USBDeviceLibusb>;
std::mutex gLibusbStoreMutex;
std::shared_ptr<LibusbDeviceRecords> clDeviceListLibusb;
std::shared_ptr<LibusbDeviceRecords> clDeviceListSILibusb;

USBDeviceList<const USBDeviceLibusb*> enumerate(std::shared_ptr<LibusbDeviceRecords>& store) {
    auto records = std::make_shared<LibusbDeviceRecords>();
    std::vector<UsbDeviceInfo> devices;
    // A failed enumeration lists what it found, possibly nothing.
    UsbBackend::current().listDevices(devices);
    for (const UsbDeviceInfo& device : devices) {
        // A device a system driver holds (the tty driver of a bridged stick) is used through
        // that driver's tty instead.
        if (!device.ownedBySystemDriver)
            records->emplace_back(device);
    }
    {
        std::lock_guard<std::mutex> lock(gLibusbStoreMutex);
        store = records;
    }
    USBDeviceList<const USBDeviceLibusb*> result;
    for (const USBDeviceLibusb& record : *records)
        result.Add(&record);
    result.KeepAlive(records);
    return result;
}

template <typename CanOpen>
USBDeviceList<const USBDeviceLibusb*> available(const USBDeviceList<const USBDeviceLibusb*>& all,
                                                CanOpen canOpen) {
    return all.GetSubList([&](const USBDeviceLibusb* const& record) { return canOpen(record); });
}

// Results of the receive thread's read that mean "read again" (after a pause: they come at once,
// unlike a time-out).
bool transient(int result) {
    using namespace platform::usb;
    return result == USB_ERROR_IO || result == USB_ERROR_BUSY || result == USB_ERROR_PIPE ||
           result == USB_ERROR_INTERRUPTED;
}

}  // namespace

USBDeviceHandleLibusb::USBDeviceHandleLibusb(const USBDeviceLibusb& record) : clDevice(record) {}

USBDeviceHandleLibusb::~USBDeviceHandleLibusb() {
    PClose(0);
}

USBDeviceList<const USBDeviceLibusb*> USBDeviceHandleLibusb::GetAllDevices() {
    return enumerate(clDeviceListLibusb);
}

USBDeviceList<const USBDeviceLibusb*> USBDeviceHandleLibusb::GetAvailableDevices() {
    return available(GetAllDevices(), &USBDeviceHandleLibusb::CanOpenDevice);
}

bool USBDeviceHandleLibusb::CanOpenDevice(const USBDeviceLibusb* record) {
    return record != nullptr && TryOpen(*record);
}

int USBDeviceHandleLibusb::OpenDevice(const USBDeviceLibusb& record,
                                      std::unique_ptr<platform::usb::UsbDeviceHandle>& device) {
    if (record.GetVid() != USB_ANT_VID)
        return platform::usb::USB_ERROR_OTHER;
    return platform::usb::UsbDeviceHandle::open(record.GetUsbDevice(), device);
}

bool USBDeviceHandleLibusb::TryOpen(const USBDeviceLibusb& record) {
    std::unique_ptr<platform::usb::UsbDeviceHandle> device;
    if (OpenDevice(record, device) != platform::usb::USB_SUCCESS)
        return false;
    platform::usb::UsbDeviceHandle::close(device);
    DSIThread_Sleep(kClosePauseMs);
    return true;
}

bool USBDeviceHandleLibusb::Open(const USBDeviceLibusb& record,
                                 std::unique_ptr<USBDeviceHandle>& handle) {
    std::unique_ptr<USBDeviceHandleLibusb> opened(new USBDeviceHandleLibusb(record));
    if (!opened->POpen()) {
        handle.reset();
        return false;
    }
    handle = std::move(opened);
    return true;
}

bool USBDeviceHandleLibusb::Close(std::unique_ptr<USBDeviceHandle>& handle, int8_t reset) {
    auto* stick = dynamic_cast<USBDeviceHandleLibusb*>(handle.get());
    if (stick == nullptr)
        return false;
    stick->PClose(reset);
    handle.reset();
    return true;
}

bool USBDeviceHandleLibusb::POpen() {
    PClose(0);
    if (OpenDevice(clDevice, pclDevice) != platform::usb::USB_SUCCESS)
        return false;
    bDeviceGone = false;

    if (!SetUpBridge()) {
        PClose(0);
        return false;
    }

    const uint8_t serialIndex = clDevice.GetUsbDevice().serialStringIndex;
    if (serialIndex != 0) {
        char text[255] = {};
        uint8_t length = 0;
        if (pclDevice->getStringDescriptorAscii(serialIndex, text, sizeof text, length) == 0)
            clDevice.UpdateSerialString(reinterpret_cast<const uint8_t*>(text), sizeof text);
    }

    if (pclDevice->claimInterface(0) != platform::usb::USB_SUCCESS ||
        DSIThread_MutexInit(&stMutexCriticalSection) != DSI_THREAD_ENONE) {
        PClose(0);
        return false;
    }
    if (DSIThread_CondInit(&stCondReceiveThreadExit) != DSI_THREAD_ENONE) {
        DSIThread_MutexDestroy(&stMutexCriticalSection);
        PClose(0);
        return false;
    }
    if (DSIThread_CondInit(&stCondReceiveThreadWake) != DSI_THREAD_ENONE) {
        DSIThread_CondDestroy(&stCondReceiveThreadExit);
        DSIThread_MutexDestroy(&stMutexCriticalSection);
        PClose(0);
        return false;
    }
    bSyncMade = true;
    bThreadEnded = false;
    bStopReceiveThread = false;
    hReceiveThread = DSIThread_CreateThread(&USBDeviceHandleLibusb::ReceiveThreadStart, this);
    if (hReceiveThread == 0) {
        bStopReceiveThread = true;
        bThreadEnded = true;
        PClose(0);
        return false;
    }
    return true;
}

void USBDeviceHandleLibusb::PClose(int8_t) {
    if (pclDevice && !bDeviceGone)
        TearDownBridge();
    bDeviceGone = true;

    if (bSyncMade) {
        if (hReceiveThread != 0) {
            DSIThread_MutexLock(&stMutexCriticalSection);
            bool ended = bThreadEnded;
            if (!bStopReceiveThread || !ended) {
                bStopReceiveThread = true;
                DSIThread_CondSignal(&stCondReceiveThreadWake);
                // In real time, as every wait for a thread's end (see DSIThread_WaitForThreadEnd).
                DSIClockSource& clock = DSIClock_Real();
                const uint32_t start = clock.systemTimeMs();
                while (!bThreadEnded) {
                    const uint32_t spent = clock.systemTimeMs() - start;
                    if (spent >= kStopWaitMs)
                        break;
                    // Ends the pending bulk read at once; again now and then, for a read the
                    // thread began just before it saw the stop. The device is called with
                    // the lock let go.
                    if (pclDevice) {
                        DSIThread_MutexUnlock(&stMutexCriticalSection);
                        pclDevice->cancelQueuedTransfers();
                        DSIThread_MutexLock(&stMutexCriticalSection);
                        if (bThreadEnded)
                            break;
                    }
                    DSIThread_CondTimedWaitOn(clock, &stCondReceiveThreadExit,
                                              &stMutexCriticalSection,
                                              std::min<uint32_t>(100, kStopWaitMs - spent));
                }
                ended = bThreadEnded;
            }
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            DSIThread_EndThread(hReceiveThread, ended);
            hReceiveThread = 0;
        }
        DSIThread_CondDestroy(&stCondReceiveThreadWake);
        DSIThread_CondDestroy(&stCondReceiveThreadExit);
        DSIThread_MutexDestroy(&stMutexCriticalSection);
        bSyncMade = false;
    }

    if (pclDevice) {
        // Reset or not, the device is given back the same way; the pause lets the stick
        // settle before anyone opens it again.
        platform::usb::UsbDeviceHandle::close(pclDevice);
        DSIThread_Sleep(kClosePauseMs);
    }
}

uint8_t USBDeviceHandleLibusb::Write(const void* data, uint32_t size, uint32_t& written) {
    written = 0;
    if (bDeviceGone || !pclDevice)
        return USB_HANDLE_DEVICE_GONE;
    if (data == nullptr)
        return USB_HANDLE_BAD_ARGUMENT;
    // The platform transfer does not write into an OUT buffer.
    auto* bytes = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
    const int result = pclDevice->bulkTransfer(kOutEndpoint, bytes, size, written, kWriteTimeoutMs);
    return result == platform::usb::USB_SUCCESS && written == size ? USB_HANDLE_DONE
                                                                   : USB_HANDLE_FAILED;
}

uint8_t USBDeviceHandleLibusb::Read(void* buffer, uint32_t size, uint32_t& received,
                                    uint32_t timeoutMs) {
    received = 0;
    if (bDeviceGone)
        return USB_HANDLE_DEVICE_GONE;
    if (buffer == nullptr)
        return USB_HANDLE_BAD_ARGUMENT;
    received = clRxQueue.PopArray(static_cast<uint8_t*>(buffer), size, timeoutMs);
    return received > 0 ? USB_HANDLE_DONE : USB_HANDLE_TIMED_OUT;
}

void USBDeviceHandleLibusb::CancelRead() {
    clRxQueue.WakeReader();
}

DSI_THREAD_RETURN USBDeviceHandleLibusb::ReceiveThreadStart(void* handle) {
    DSIThread_SetThreadName("ANTUSBReceive");
    static_cast<USBDeviceHandleLibusb*>(handle)->ReceiveThread();
    return nullptr;
}

bool USBDeviceHandleLibusb::PauseBeforeRetry(uint32_t milliseconds) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    DSIThread_CondWaitUntil(&stCondReceiveThreadWake, &stMutexCriticalSection, milliseconds,
                            [&] { return bStopReceiveThread.load(); });
    const bool goOn = !bStopReceiveThread;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return goOn;
}

void USBDeviceHandleLibusb::ReceiveThread() {
    uint8_t buffer[kReadLength];
    bool failing = false;
    uint32_t failingSince = 0;
    uint32_t pause = kFirstRetryMs;
    while (!bStopReceiveThread) {
        uint32_t received = 0;
        // The transfer keeps its time-out on the real clock, so how long it took is measured
        // there too.
        DSIClockSource& realClock = DSIClock_Real();
        const uint32_t began = realClock.systemTimeMs();
        const int result =
            pclDevice->bulkTransfer(kInEndpoint, buffer, sizeof buffer, received, kReadTimeoutMs);
        // An empty packet that came back at once is no sign of a working pipe either: a stick
        // that answers every read so would otherwise be read in a busy loop. Once the pipe is
        // failing, no empty packet ends that, however long it seemed to take: a receive thread
        // that was merely put off its processor during the read must not restart the give-up
        // time.
        const bool empty = result == platform::usb::USB_SUCCESS && received == 0;
        const bool emptyIsFailure =
            empty && (failing || realClock.systemTimeMs() - began < kFirstRetryMs);
        if (!emptyIsFailure &&
            (result == platform::usb::USB_SUCCESS || result == platform::usb::USB_ERROR_TIMEOUT)) {
            // Data, or a quiet stick (or a cancelled read): the pipe works.
            if (received > 0)
                clRxQueue.PushArray(buffer, received);
            failing = false;
            pause = kFirstRetryMs;
            continue;
        }
        if (emptyIsFailure || transient(result)) {
            // A read that fails or comes back empty at once must not turn into a busy loop:
            // clear a stall, pause (longer each time), and give the stick up when the pipe does
            // not come back.
            const uint32_t now = DSIThread_GetSystemTime();
            if (!failing) {
                failing = true;
                failingSince = now;
            }
            if (now - failingSince < kGiveUpMs) {
                if (result == platform::usb::USB_ERROR_PIPE)
                    pclDevice->clearHalt(kInEndpoint);
                if (!PauseBeforeRetry(pause))
                    break;
                pause = std::min(2 * pause, kLongestRetryMs);
                continue;
            }
        }
        bDeviceGone = true;
        bStopReceiveThread = true;
    }
    bDeviceGone = true;
    DSIThread_MutexLock(&stMutexCriticalSection);
    bStopReceiveThread = true;
    bThreadEnded = true;
    DSIThread_CondSignal(&stCondReceiveThreadExit);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

// The CP210x bridge.

namespace {
constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t CP210X_IFC_ENABLE = 0x00;
constexpr uint8_t CP210X_SET_BAUDDIV = 0x01;
constexpr uint8_t CP210X_SET_LINE_CTL = 0x03;
constexpr uint8_t CP210X_PURGE = 0x12;
constexpr uint8_t CP210X_SET_FLOW = 0x13;

// Control handshake, flow replace, XON limit, XOFF limit.
void flowControl(uint8_t (&bytes)[16]) {
    const uint32_t words[4] = {0x08, 0x40, 0, 0};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b)
            bytes[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    }
}
}  // namespace

USBDeviceHandleSILibusb::USBDeviceHandleSILibusb(const USBDeviceLibusb& record, uint32_t baud)
    : USBDeviceHandleLibusb(record), ulBaud(baud) {}

USBDeviceHandleSILibusb::~USBDeviceHandleSILibusb() {
    // While the bridge part still exists, so that its closing requests are sent.
    PClose(0);
}

USBDeviceList<const USBDeviceLibusb*> USBDeviceHandleSILibusb::GetAllDevices() {
    return enumerate(clDeviceListSILibusb);
}

USBDeviceList<const USBDeviceLibusb*> USBDeviceHandleSILibusb::GetAvailableDevices() {
    return available(GetAllDevices(), &USBDeviceHandleSILibusb::CanOpenDevice);
}

bool USBDeviceHandleSILibusb::CanOpenDevice(const USBDeviceLibusb* record) {
    return record != nullptr && TryOpen(*record);
}

bool USBDeviceHandleSILibusb::Open(const USBDeviceLibusb& record,
                                   std::unique_ptr<USBDeviceHandle>& handle, uint32_t baud) {
    std::unique_ptr<USBDeviceHandleSILibusb> opened(new USBDeviceHandleSILibusb(record, baud));
    if (!opened->POpen()) {
        handle.reset();
        return false;
    }
    handle = std::move(opened);
    return true;
}

bool USBDeviceHandleSILibusb::Close(std::unique_ptr<USBDeviceHandle>& handle, int8_t reset) {
    return USBDeviceHandleLibusb::Close(handle, reset);
}

uint16_t USBDeviceHandleSILibusb::BaudDivisor(uint32_t baud) {
    if (baud == 0)
        return 0;
    return static_cast<uint16_t>((3686400u + baud / 2) / baud);
}

uint8_t USBDeviceHandleSILibusb::WriteControlTransfer(uint8_t requestType, uint8_t request,
                                                      uint16_t value) {
    if (bDeviceGone || !pclDevice)
        return USB_HANDLE_DEVICE_GONE;
    uint32_t actual = 0;
    const int result = pclDevice->controlTransfer(requestType, request, value, 0, nullptr, 0,
                                                  actual, kControlTimeoutMs);
    return result == platform::usb::USB_SUCCESS && actual == 0 ? USB_HANDLE_DONE
                                                               : USB_HANDLE_FAILED;
}

uint8_t USBDeviceHandleSILibusb::WriteControlTransfer(uint8_t requestType, uint8_t request,
                                                      uint16_t value, uint16_t index, uint8_t* data,
                                                      uint16_t length, uint32_t& actual) {
    actual = 0;
    if (bDeviceGone || !pclDevice)
        return USB_HANDLE_DEVICE_GONE;
    if (data == nullptr)
        return USB_HANDLE_BAD_ARGUMENT;
    const int result = pclDevice->controlTransfer(requestType, request, value, index, data, length,
                                                  actual, kControlTimeoutMs);
    return result == platform::usb::USB_SUCCESS && actual == length ? USB_HANDLE_DONE
                                                                    : USB_HANDLE_FAILED;
}

bool USBDeviceHandleSILibusb::SetUpBridge() {
    uint8_t flow[16];
    flowControl(flow);
    uint32_t actual = 0;
    return WriteControlTransfer(kVendorOut, CP210X_IFC_ENABLE, 0xFFFF) == USB_HANDLE_DONE &&
           WriteControlTransfer(kVendorOut, CP210X_SET_BAUDDIV, BaudDivisor(ulBaud)) ==
               USB_HANDLE_DONE &&
           WriteControlTransfer(kVendorOut, CP210X_SET_LINE_CTL, 0x0800) == USB_HANDLE_DONE &&
           WriteControlTransfer(kVendorOut, CP210X_SET_FLOW, 0, 0, flow, sizeof flow, actual) ==
               USB_HANDLE_DONE &&
           WriteControlTransfer(kVendorOut, CP210X_PURGE, 0x000C) == USB_HANDLE_DONE;
}

void USBDeviceHandleSILibusb::TearDownBridge() {
    uint8_t flow[16];
    flowControl(flow);
    uint32_t actual = 0;
    WriteControlTransfer(kVendorOut, CP210X_SET_FLOW, 0, 0, flow, sizeof flow, actual);
    WriteControlTransfer(kVendorOut, CP210X_PURGE, 0x000C);
    WriteControlTransfer(kVendorOut, CP210X_IFC_ENABLE, 0x0000);
}
