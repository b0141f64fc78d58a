#include "ant_lib/antfs/ANTFSHost.h"

#include <stdexcept>

namespace {
constexpr uint32_t kWorkerExitMs = 9000;
}

ANTFSHost::ANTFSHost() {
    try {
        pclDevice = std::make_unique<DSIANTDevice>();
        pclHost = std::make_unique<ANTFSHostChannel>();
    } catch (const std::exception&) {
        bInitFailed = true;
    }
    DSIThread_MutexInit(&stMutexState);
    DSIThread_CondInit(&stCondEnded);
}

ANTFSHost::ANTFSHost(DSISerial* serial) {
    try {
        pclDevice = std::make_unique<DSIANTDevice>(serial);
        pclHost = std::make_unique<ANTFSHostChannel>();
    } catch (const std::exception&) {
        bInitFailed = true;
    }
    DSIThread_MutexInit(&stMutexState);
    DSIThread_CondInit(&stCondEnded);
}

ANTFSHost::~ANTFSHost() {
    Close();
    pclHost.reset();
    pclDevice.reset();
    DSIThread_CondDestroy(&stCondEnded);
    DSIThread_MutexDestroy(&stMutexState);
}

bool ANTFSHost::Init(uint8_t deviceNumber, uint16_t baud) {
    return InitHost(false, deviceNumber, baud);
}

bool ANTFSHost::Init() {
    return InitHost(true, 0, 0);
}

bool ANTFSHost::InitHost(bool automatic, uint8_t deviceNumber, uint16_t baud) {
    if (bInitFailed)
        return false;
    if (bOpened)
        Close();
    bKill = false;
    // Emptied before the device opens: its first response may come at once.
    clResponseQueue.Open();
    const bool started = automatic ? pclDevice->Init(1) : pclDevice->Init(deviceNumber, baud, 1);
    if (!started)
        return false;
    pclDevice->AddMessageProcessor(0, pclHost.get());
    if (hWorker == 0) {
        DSIThread_MutexLock(&stMutexState);
        bWorkerRunning = true;
        DSIThread_MutexUnlock(&stMutexState);
        hWorker = DSIThread_CreateThread(&ANTFSHost::ThreadStart, this);
        if (hWorker == 0) {
            bWorkerRunning = false;
            return false;
        }
    }
    bOpened = true;
    return true;
}

void ANTFSHost::Close() {
    if (bInitFailed)
        return;
    bKill = true;
    clResponseQueue.Close();
    DSIThread_MutexLock(&stMutexState);
    if (hWorker != 0) {
        const bool ended = DSIThread_WaitForThreadEnd(&stCondEnded, &stMutexState, kWorkerExitMs,
                                                      [&] { return !bWorkerRunning; });
        DSIThread_MutexUnlock(&stMutexState);
        DSIThread_EndThread(hWorker, ended);
        DSIThread_MutexLock(&stMutexState);
        hWorker = 0;
    }
    DSIThread_MutexUnlock(&stMutexState);
    pclDevice->RemoveMessageProcessor(pclHost.get());
    pclHost->Close();
    pclDevice->Close();
    bOpened = false;
    eStatus = 0;
}

int32_t ANTFSHost::GetStatus() {
    if (bInitFailed)
        return 0;
    // Read before the lock is taken: the device and the engine are not called under it.
    const uint32_t device = pclDevice->GetStatus();
    const int32_t engine = pclHost->GetStatus();
    DSIThread_MutexLock(&stMutexState);
    auto refine = [&](int32_t status) {
        if (engine == ANTFS_HOST_STATE_DISCONNECTING)
            return 3;
        if (engine >= ANTFS_HOST_STATE_SEARCHING)
            return engine;
        return status;
    };
    if (device < DEVICE_STATUS_REOPENING)
        eStatus = 0;
    else if (device == DEVICE_STATUS_REOPENING)
        eStatus = 1;
    else if (device == DEVICE_STATUS_OPEN)
        eStatus = refine(2);
    else if (eStatus > 1)
        eStatus = refine(eStatus);
    const int32_t status = eStatus;
    DSIThread_MutexUnlock(&stMutexState);
    return status;
}

uint8_t ANTFSHost::SearchForDevice(uint8_t searchFrequency, uint8_t transportFrequency,
                                   uint16_t deviceNumber, uint8_t requestSession) {
    if (bInitFailed || pclDevice->GetStatus() < DEVICE_STATUS_OPEN)
        return 0;
    return pclHost->SearchForDevice(searchFrequency, transportFrequency, deviceNumber,
                                    requestSession);
}

void ANTFSHost::AddResponse(ANTFS_RESPONSE response) {
    clResponseQueue.AddResponse(response);
}

ANTFS_RESPONSE ANTFSHost::WaitForResponse(uint32_t timeoutMs) {
    if (bInitFailed)
        return ANTFS_HOST_RESPONSE_NONE;
    return clResponseQueue.WaitForResponse(timeoutMs);
}

DSI_THREAD_RETURN ANTFSHost::ThreadStart(void* host) {
    DSIThread_SetThreadName("ANTFSClient");
    static_cast<ANTFSHost*>(host)->ANTFSThread();
    return nullptr;
}

void ANTFSHost::ANTFSThread() {
    while (!bKill) {
        const ANTFS_HOST_RESPONSE engine = pclHost->WaitForResponse(100);
        if (engine == ANTFS_HOST_RESPONSE_SERIAL_FAIL || engine >= ANTFS_HOST_RESPONSE_CONNECT_PASS)
            AddResponse(engine);
        const ANT_USB_RESPONSE device = pclDevice->WaitForResponse(100);
        if (device == ANT_USB_RESPONSE_OPEN_PASS) {
            if (ulHostSerialNumber == 0) {
                ulHostSerialNumber = pclDevice->GetSerialNumber();
                pclHost->SetSerialNumber(ulHostSerialNumber);
            }
            AddResponse(ANTFS_HOST_RESPONSE_INIT_PASS);
        } else if (device == ANT_USB_RESPONSE_SERIAL_FAIL &&
                   engine != ANTFS_HOST_RESPONSE_SERIAL_FAIL) {
            AddResponse(ANTFS_HOST_RESPONSE_SERIAL_FAIL);
        }
    }
    DSIThread_MutexLock(&stMutexState);
    bWorkerRunning = false;
    DSIThread_CondSignal(&stCondEnded);
    DSIThread_MutexUnlock(&stMutexState);
}
