#include "ant_lib/serial/DSIANTDevice.h"

#include <stdexcept>

#include "ant_lib/serial/DSISerialGeneric.h"

namespace {
constexpr uint32_t kRequestWaitMs = 1000;
constexpr uint32_t kRequestThreadExitMs = 9000;
constexpr uint32_t kReceiveThreadExitMs = 2000;
constexpr uint8_t MESG_SERIAL_ERROR_ID = 0xAE;

// Waits on the condition until the thread's flag clears or the time-out passes (in real time);
// whether it cleared.
bool waitUntilCleared(DSI_CONDITION_VAR* cond, DSI_MUTEX* mutex, const bool& flag,
                      uint32_t timeoutMs) {
    return DSIThread_WaitForThreadEnd(cond, mutex, timeoutMs, [&] { return !flag; });
}
}  // namespace

DSIANTDevice::DSIANTDevice() {
    ownedSerial = std::make_unique<DSISerialGeneric>();
    Construct(ownedSerial.get());
}

DSIANTDevice::DSIANTDevice(DSISerial* serial) {
    Construct(serial);
}

void DSIANTDevice::Construct(DSISerial* serial) {
    pclSerialObject = serial;
    pclANT = std::make_unique<DSIFramerANT>();
    bool ok = serial != nullptr && pclANT->Init(serial);
    if (ok) {
        pclANT->SetCancelParameter(&bCancel);
        serial->SetCallback(pclANT.get());
    }
    DSI_MUTEX* mutexes[] = {&stMutexCriticalSection};
    DSI_CONDITION_VAR* conditions[] = {&stCondReqestThreadExit, &stCondReceiveThreadExit,
                                       &stCondRequest};
    for (DSI_MUTEX* m : mutexes) {
        if (!ok || DSIThread_MutexInit(m) != DSI_THREAD_ENONE) {
            ok = false;
            break;
        }
        ++iLocksMade;
    }
    for (DSI_CONDITION_VAR* c : conditions) {
        if (!ok || DSIThread_CondInit(c) != DSI_THREAD_ENONE) {
            ok = false;
            break;
        }
        ++iLocksMade;
    }
    if (!ok) {
        bInitFailed = true;
        // Nothing of a half-made manager is used; undo what was made before reporting.
        for (int i = 0; i < iLocksMade; ++i) {
            if (i < 1)
                DSIThread_MutexDestroy(mutexes[i]);
            else
                DSIThread_CondDestroy(conditions[i - 1]);
        }
        iLocksMade = 0;
        if (serial != nullptr)
            serial->SetCallback(nullptr);
        throw std::runtime_error("ANTFS constructor: init failed");
    }
}

DSIANTDevice::~DSIANTDevice() {
    Close();
    if (pclSerialObject != nullptr)
        pclSerialObject->SetCallback(nullptr);
    ownedSerial.reset();
    pclANT.reset();
    if (iLocksMade == 4) {
        DSIThread_CondDestroy(&stCondRequest);
        DSIThread_CondDestroy(&stCondReceiveThreadExit);
        DSIThread_CondDestroy(&stCondReqestThreadExit);
        DSIThread_MutexDestroy(&stMutexCriticalSection);
    }
}

bool DSIANTDevice::Init(int8_t autoReopen) {
    if (bInitFailed)
        return false;
    bAutoInit = true;
    bAutoReopen = autoReopen;
    return ReInitDevice();
}

bool DSIANTDevice::Init(uint8_t deviceNumber, uint16_t baud, int8_t autoReopen) {
    if (bInitFailed)
        return false;
    bAutoInit = false;
    ucDeviceNumber = deviceNumber;
    usBaudRate = baud;
    bAutoReopen = autoReopen;
    return ReInitDevice();
}

bool DSIANTDevice::ReInitDevice() {
    if (bInitFailed)
        return false;
    if (eStatus != DEVICE_STATUS_NONE)
        Close();
    bCancel = 0;
    bKillThread = false;
    if (!pclANT->Init(pclSerialObject))
        return false;

    DSIThread_MutexLock(&stMutexCriticalSection);
    bool started = true;
    if (hRequestThread == 0) {
        bRequestThreadRunning = true;
        hRequestThread = DSIThread_CreateThread(&DSIANTDevice::RequestThreadStart, this);
        if (hRequestThread == 0) {
            bRequestThreadRunning = false;
            started = false;
        }
    }
    if (started && hReceiveThread == 0) {
        bReceiveThreadRunning = true;
        hReceiveThread = DSIThread_CreateThread(&DSIANTDevice::ReceiveThreadStart, this);
        if (hReceiveThread == 0) {
            bReceiveThreadRunning = false;
            started = false;
        }
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (!started)
        return false;

    clResponseQueue.Open();

    DSIThread_MutexLock(&stMutexCriticalSection);
    eRequest = DEVICE_REQUEST_OPEN;
    DSIThread_CondSignal(&stCondRequest);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return true;
}

void DSIANTDevice::Close() {
    if (bInitFailed)
        return;
    DSIThread_MutexLock(&stMutexCriticalSection);
    bKillThread = true;
    DSIThread_CondSignal(&stCondRequest);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    clResponseQueue.Close();
    ClearManagedChannelList();

    if (hRequestThread != 0) {
        DSIThread_MutexLock(&stMutexCriticalSection);
        const bool ended = waitUntilCleared(&stCondReqestThreadExit, &stMutexCriticalSection,
                                            bRequestThreadRunning, kRequestThreadExitMs);
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        DSIThread_EndThread(hRequestThread, ended);
        hRequestThread = 0;
        DSIThread_MutexLock(&stMutexCriticalSection);
        bRequestThreadRunning = false;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
    }
    if (hReceiveThread != 0) {
        // The receive thread waits on the framer; end that wait at once.
        pclANT->CancelWait();
        DSIThread_MutexLock(&stMutexCriticalSection);
        const bool ended = waitUntilCleared(&stCondReceiveThreadExit, &stMutexCriticalSection,
                                            bReceiveThreadRunning, kReceiveThreadExitMs);
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        DSIThread_EndThread(hReceiveThread, ended);
        hReceiveThread = 0;
        DSIThread_MutexLock(&stMutexCriticalSection);
        bReceiveThreadRunning = false;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
    }

    CloseDevice(0);
    eStatus = DEVICE_STATUS_NONE;
}

// The request thread's (or, once it is gone, the owner's): the port and the framer are called
// with no lock held.
void DSIANTDevice::CloseDevice(int8_t reset) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool serialError = eRequest == DEVICE_REQUEST_SERIAL_ERROR;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (bOpened && !serialError)
        pclANT->ResetSystem(0);
    if (pclSerialObject != nullptr)
        pclSerialObject->Close(reset);
    bOpened = false;
}

ANT_USB_RESPONSE DSIANTDevice::WaitForResponse(uint32_t timeoutMs) {
    if (bInitFailed)
        return ANT_USB_RESPONSE_NONE;
    return clResponseQueue.WaitForResponse(timeoutMs);
}

void DSIANTDevice::AddResponse(ANT_USB_RESPONSE response) {
    clResponseQueue.AddResponse(response);
}

bool DSIANTDevice::AddMessageProcessor(uint8_t channel, DSIANTMessageProcessor* processor) {
    if (channel >= kProcessorSlots || processor == nullptr || bInitFailed)
        return false;
    {
        DSIDeliveryGate::Change change(channelGate);
        if (apclChannelList[channel] != nullptr)
            return false;
        apclChannelList[channel] = processor;
    }
    // The processor takes the channel's messages once it is enabled by its own start.
    processor->Init(pclANT.get(), channel);
    return true;
}

bool DSIANTDevice::RemoveMessageProcessor(DSIANTMessageProcessor* processor) {
    if (processor == nullptr || bInitFailed)
        return false;
    const uint8_t channel = processor->GetChannelNumber();
    if (channel >= kProcessorSlots)
        return false;
    bool stored;
    {
        DSIDeliveryGate::Change change(channelGate);
        stored = apclChannelList[channel] == processor;
        if (stored)
            apclChannelList[channel] = nullptr;
    }
    if (stored)
        processor->Close();
    return stored;
}

void DSIANTDevice::ClearManagedChannelList() {
    if (bInitFailed)
        return;
    DSIDeliveryGate::Change change(channelGate);
    for (auto& slot : apclChannelList)
        slot = nullptr;
}

bool DSIANTDevice::AttemptOpen() {
    if (bOpened)
        CloseDevice(0);
    const bool configured =
        bAutoInit ? pclSerialObject->AutoInit() : pclSerialObject->Init(usBaudRate, ucDeviceNumber);
    if (!configured || !pclSerialObject->Open())
        return false;
    ulUSBSerialNumber = pclSerialObject->GetDeviceSerialNumber();
    bOpened = true;
    return true;
}

// Request thread, no lock held: the processors hear that the device is gone, and the port is
// closed without a reset command, as it has failed.
void DSIANTDevice::HandleSerialError() {
    {
        const DSIDeliveryGate::Delivery delivery(channelGate);
        for (DSIANTMessageProcessor* processor : apclChannelList) {
            if (processor != nullptr)
                processor->ProcessDeviceNotification(ANT_DEVICE_NOTIFICATION_SHUTDOWN, nullptr);
        }
    }
    CloseDevice(1);
    AddResponse(ANT_USB_RESPONSE_SERIAL_FAIL);
}

DSI_THREAD_RETURN DSIANTDevice::RequestThreadStart(void* device) {
    DSIThread_SetThreadName(kRequestThreadName);
    static_cast<DSIANTDevice*>(device)->RequestThread();
    return nullptr;
}

void DSIANTDevice::RequestThread() {
    while (!bKillThread) {
        DSIThread_MutexLock(&stMutexCriticalSection);
        if (eRequest == DEVICE_REQUEST_NONE) {
            // A wake-up may be spurious: only a full quiet second counts as the time-out.
            const uint32_t start = DSIThread_GetSystemTime();
            bool timedOut = false;
            while (eRequest == DEVICE_REQUEST_NONE && !bKillThread) {
                const uint32_t spent = DSIThread_GetSystemTime() - start;
                if (spent >= kRequestWaitMs) {
                    timedOut = true;
                    break;
                }
                if (DSIThread_CondTimedWait(&stCondRequest, &stMutexCriticalSection,
                                            kRequestWaitMs - spent) == DSI_THREAD_EFAIL)
                    break;
            }
            if (timedOut && eRequest == DEVICE_REQUEST_NONE && eStatus == DEVICE_STATUS_REOPENING &&
                bAutoReopen) {
                eRequest = DEVICE_REQUEST_OPEN;
            }
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            continue;
        }
        const Request request = eRequest;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (bKillThread)
            break;

        if (request == DEVICE_REQUEST_OPEN) {
            if (AttemptOpen()) {
                eStatus = DEVICE_STATUS_OPEN;
                AddResponse(ANT_USB_RESPONSE_OPEN_PASS);
            } else if (bAutoReopen) {
                eStatus = DEVICE_STATUS_REOPENING;
            } else {
                eStatus = DEVICE_STATUS_CLOSED;
                AddResponse(ANT_USB_RESPONSE_OPEN_FAIL);
            }
        }

        DSIThread_MutexLock(&stMutexCriticalSection);
        const bool failed = eRequest == DEVICE_REQUEST_SERIAL_ERROR;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (failed && eStatus == DEVICE_STATUS_OPEN)
            HandleSerialError();
        DSIThread_MutexLock(&stMutexCriticalSection);
        if (eRequest == DEVICE_REQUEST_SERIAL_ERROR) {
            if (bAutoReopen) {
                eStatus = DEVICE_STATUS_REOPENING;
                eRequest = DEVICE_REQUEST_OPEN;
            } else {
                eStatus = DEVICE_STATUS_CLOSED;
                eRequest = DEVICE_REQUEST_NONE;
            }
        } else {
            eRequest = DEVICE_REQUEST_NONE;
        }
        DSIThread_MutexUnlock(&stMutexCriticalSection);
    }

    DSIThread_MutexLock(&stMutexCriticalSection);
    eRequest = DEVICE_REQUEST_NONE;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    CloseDevice(0);
    DSIThread_MutexLock(&stMutexCriticalSection);
    bRequestThreadRunning = false;
    DSIThread_CondSignal(&stCondReqestThreadExit);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void DSIANTDevice::SignalSerialFailure() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (eRequest == DEVICE_REQUEST_NONE || eRequest == DEVICE_REQUEST_OPEN)
        eRequest = DEVICE_REQUEST_SERIAL_ERROR;
    DSIThread_CondSignal(&stCondRequest);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

DSI_THREAD_RETURN DSIANTDevice::ReceiveThreadStart(void* device) {
    DSIThread_SetThreadName(kReceiveThreadName);
    static_cast<DSIANTDevice*>(device)->ReceiveThread();
    return nullptr;
}

void DSIANTDevice::ReceiveThread() {
    ANT_MESSAGE message{};
    while (!bKillThread) {
        const uint16_t size = pclANT->WaitForMessage(1000);
        if (bKillThread)
            break;
        if (size == DSI_FRAMER_ERROR) {
            pclANT->GetMessage(&message);
            SignalSerialFailure();
            continue;
        }
        if (size == DSI_FRAMER_TIMEDOUT)
            continue;
        const uint16_t got = pclANT->GetMessage(&message, MESG_MAX_SIZE_VALUE);
        if (got == DSI_FRAMER_ERROR) {
            SignalSerialFailure();
            continue;
        }
        if (got == DSI_FRAMER_TIMEDOUT)
            continue;
        if (message.ucMessageID == MESG_SERIAL_ERROR_ID) {
            SignalSerialFailure();
            continue;
        }
        const uint8_t channel = pclANT->GetChannelNumber(&message);
        if (channel >= kProcessorSlots)
            continue;
        const DSIDeliveryGate::Delivery delivery(channelGate);
        DSIANTMessageProcessor* processor = apclChannelList[channel];
        if (processor != nullptr && processor->GetEnabled())
            processor->ProcessMessage(&message, got);
    }
    DSIThread_MutexLock(&stMutexCriticalSection);
    bReceiveThreadRunning = false;
    DSIThread_CondSignal(&stCondReceiveThreadExit);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}
