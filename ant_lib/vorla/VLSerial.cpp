#include "ant_lib/vorla/VLSerial.h"

#include "ant_lib/serial/ANTMessage.h"

VLSerial::~VLSerial() {
    Close();
}

bool VLSerial::Init(VLSerialShim* shim) {
    pclShim = shim;
    return shim != nullptr;
}

uint32_t VLSerial::GetDeviceSerialNumber() {
    return pclShim != nullptr ? pclShim->GetDeviceSerialNumber() : VL_SERIAL_DEFAULT_SERIAL_NUMBER;
}

bool VLSerial::WriteBytes(const void* data, uint16_t size) {
    // A lost frame only shows as a missing reply, which the command's time-out handles.
    if (pclShim != nullptr && data != nullptr)
        pclShim->WriteBytes(data, size);
    return true;
}

bool VLSerial::Open() {
    Close();
    if (callback_ == nullptr || pclShim == nullptr)
        return false;
    if (DSIThread_MutexInit(&stMutex) != DSI_THREAD_ENONE)
        return false;
    if (DSIThread_CondInit(&stCondEnded) != DSI_THREAD_ENONE) {
        DSIThread_MutexDestroy(&stMutex);
        return false;
    }
    bSyncMade = true;
    bThreadEnded = false;
    bStop = false;
    hReceiveThread = DSIThread_CreateThread(&VLSerial::ReceiveThreadStart, this);
    if (hReceiveThread == 0) {
        bStop = true;
        bThreadEnded = true;
        Close();
        return false;
    }
    return true;
}

void VLSerial::Close(int8_t) {
    if (!bSyncMade)
        return;
    if (hReceiveThread != 0) {
        DSIThread_MutexLock(&stMutex);
        bStop = true;
        // The reader may be waiting for bytes that will not come: it ends now, not when its
        // read times out (a closing session held the bridge's main thread for that second).
        pclShim->WakeReader();
        const bool ended = DSIThread_WaitForThreadEnd(&stCondEnded, &stMutex, kCloseWaitMs,
                                                      [&] { return bThreadEnded; });
        DSIThread_MutexUnlock(&stMutex);
        DSIThread_EndThread(hReceiveThread, ended);
        hReceiveThread = 0;
    }
    DSIThread_CondDestroy(&stCondEnded);
    DSIThread_MutexDestroy(&stMutex);
    bSyncMade = false;
}

DSI_THREAD_RETURN VLSerial::ReceiveThreadStart(void* port) {
    DSIThread_SetThreadName(kReceiveThreadName);
    static_cast<VLSerial*>(port)->ReceiveThread();
    return nullptr;
}

void VLSerial::ReceiveThread() {
    uint8_t buffer[255];
    while (!bStop) {
        uint32_t count = 0;
        const uint8_t result = pclShim->Read(buffer, sizeof buffer, count, kReadTimeoutMs);
        if (result == 4)
            continue;
        if (result != 0) {
            callback_->Error(SERIAL_ERROR_READ_FAILED);
            bStop = true;
            break;
        }
        for (uint32_t i = 0; i < count; ++i)
            callback_->ProcessByte(buffer[i]);
    }
    DSIThread_MutexLock(&stMutex);
    bStop = true;
    bThreadEnded = true;
    DSIThread_CondSignal(&stCondEnded);
    DSIThread_MutexUnlock(&stMutex);
}
