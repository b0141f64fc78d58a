#include "ant_lib/antfs/ANTFSEngine.h"

#include <stdexcept>

ANTFSEngine::ANTFSEngine() {
    if (DSIThread_MutexInit(&stMutexCriticalSection) != DSI_THREAD_ENONE)
        throw std::runtime_error("ANTFS constructor: init failed");
    DSI_CONDITION_VAR* conditions[] = {&stCondThreadEnded, &stCondRequest, &stCondEvent};
    for (size_t made = 0; made < 3; ++made) {
        if (DSIThread_CondInit(conditions[made]) != DSI_THREAD_ENONE) {
            while (made > 0)
                DSIThread_CondDestroy(conditions[--made]);
            DSIThread_MutexDestroy(&stMutexCriticalSection);
            throw std::runtime_error("ANTFS constructor: init failed");
        }
    }
}

ANTFSEngine::~ANTFSEngine() {
    DSIThread_CondDestroy(&stCondEvent);
    DSIThread_CondDestroy(&stCondRequest);
    DSIThread_CondDestroy(&stCondThreadEnded);
    DSIThread_MutexDestroy(&stMutexCriticalSection);
}

bool ANTFSEngine::AttachFramer(DSIFramerANT* framer, uint8_t channel) {
    if (framer == nullptr)
        return false;
    pclANT = framer;
    ucChannelNumber = channel;
    if (framer->GetCancelParameter() != nullptr) {
        pscCancel = framer->GetCancelParameter();
    } else {
        pscCancel = &scOwnCancel;
        framer->SetCancelParameter(pscCancel);
    }
    return true;
}

void ANTFSEngine::ReleaseFramer(bool detach) {
    // The flag is shared with the framer, which goes on serving the library: leave it down.
    DSICancel_Set(pscCancel, 0);
    if (!detach || pclANT == nullptr)
        return;
    if (pclANT->GetCancelParameter() == &scOwnCancel)
        pclANT->SetCancelParameter(nullptr);
    DSIThread_MutexLock(&stMutexCriticalSection);
    pscCancel = &scOwnCancel;
    pclANT = nullptr;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

DSIFramerANT* ANTFSEngine::Framer() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    DSIFramerANT* const framer = pclANT;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return framer;
}

bool ANTFSEngine::StartWorker(DSI_THREAD_FUNC start, void* engine) {
    if (hWorker != 0)
        return true;
    DSIThread_MutexLock(&stMutexCriticalSection);
    bWorkerRunning = true;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    hWorker = DSIThread_CreateThread(start, engine);
    if (hWorker != 0)
        return true;
    DSIThread_MutexLock(&stMutexCriticalSection);
    bWorkerRunning = false;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return false;
}

void ANTFSEngine::StopWorker() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    bKill = true;
    DSICancel_Set(pscCancel, 1);
    if (hWorker == 0) {
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        return;
    }
    DSIThread_CondSignal(&stCondRequest);
    DSIThread_CondSignal(&stCondEvent);
    const bool ended = DSIThread_WaitForThreadEnd(&stCondThreadEnded, &stMutexCriticalSection,
                                                  kWorkerExitMs, [&] { return !bWorkerRunning; });
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    DSIThread_EndThread(hWorker, ended);
    hWorker = 0;
    DSIThread_MutexLock(&stMutexCriticalSection);
    bWorkerRunning = false;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSEngine::WorkerEnded() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    bWorkerRunning = false;
    DSIThread_CondSignal(&stCondThreadEnded);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSEngine::ResetChannelAfterSerialError() {
    pclANT->CloseChannel(ucChannelNumber, kCloseMs);
    pclANT->UnAssignChannel(ucChannelNumber, kCommandMs);
    uint8_t status = 0;
    pclANT->GetChannelStatus(ucChannelNumber, &status, kCommandMs);
}

void ANTFSEngine::ProcessMessage(ANT_MESSAGE* message, uint16_t size) {
    // Error reports (sizes above the largest message) and what is not of our channel are
    // no business of the engine.
    if (message == nullptr || size == 0 || size > MESG_MAX_SIZE_VALUE || !GetEnabled())
        return;
    const uint8_t* data = message->aucData;
    if ((data[0] & CHANNEL_NUMBER_MASK) != ucChannelNumber)
        return;
    switch (message->ucMessageID) {
        case MESG_RESPONSE_EVENT_ID:
            if (size < 3)
                return;
            if (data[1] == MESG_EVENT_ID)
                OnChannelEvent(data[2]);
            else
                OnCommandResponse(data[1], data[2]);
            return;
        case MESG_BROADCAST_DATA_ID:
        case MESG_ACKNOWLEDGED_DATA_ID:
        case MESG_BURST_DATA_ID:
            if (size < 9)
                return;
            OnDataPacket(message->ucMessageID, data[0], &data[1]);
            return;
        default:
            return;
    }
}
