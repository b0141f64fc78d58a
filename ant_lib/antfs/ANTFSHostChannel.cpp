// The ANT-FS host engine: construction, posting, the worker and the host's lists.

#include "ant_lib/antfs/ANTFSHostChannel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
constexpr uint32_t kWorkerIdleMs = 2000;
}  // namespace

ANTFSHostChannel::ANTFSHostChannel() {
    std::memcpy(aucNetworkKey, ANTFS_NETWORK_KEY, sizeof aucNetworkKey);
    aucInternal = std::make_unique<uint8_t[]>(kInternalArea);
    aucSendArea = std::make_unique<uint8_t[]>(8 + kManualMax + 8);
    for (int i = 0; i < 16; ++i)
        aucFrequencyTable[i] = aucTransportFrequencyList[i];
    ResetHostState();
}

ANTFSHostChannel::~ANTFSHostChannel() {
    Close();
}

bool ANTFSHostChannel::Init(DSIFramerANT* framer, uint8_t channel) {
    if (framer == nullptr)
        return false;
    if (eStatus != 0)
        Close();
    AttachFramer(framer, channel);
    return ReInitDevice();
}

bool ANTFSHostChannel::ReInitDevice() {
    if (pclANT == nullptr)
        return false;
    if (eStatus != ANTFS_HOST_STATE_OFF)
        CloseEngine(false);
    bKill = false;
    if (!StartWorker(&ANTFSHostChannel::ThreadStart, this))
        return false;
    if (!bTimerReady) {
        if (DSIThread_MutexInit(&stMutexBlackout) != DSI_THREAD_ENONE)
            return false;
        bBlackoutLockMade = true;
        blackouts.clear();
        pclQueueTimer = std::make_unique<DSITimer>(&ANTFSHostChannel::TimerStart, this, 1000, 1);
        if (!pclQueueTimer->NoError()) {
            pclQueueTimer.reset();
            DSIThread_MutexDestroy(&stMutexBlackout);
            bBlackoutLockMade = false;
            return false;
        }
        bTimerReady = true;
    }
    PopulateTransportFreqTable();

    clResponseQueue.Open();

    DSIThread_MutexLock(&stMutexCriticalSection);
    eRequest = REQUEST_INIT;
    DSIThread_CondSignal(&stCondRequest);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return true;
}

void ANTFSHostChannel::Close() {
    CloseEngine(true);
}

void ANTFSHostChannel::CloseEngine(bool detach) {
    clResponseQueue.Close();
    StopWorker();
    if (bTimerReady) {
        pclQueueTimer.reset();
        DSIThread_MutexDestroy(&stMutexBlackout);
        bBlackoutLockMade = false;
        bTimerReady = false;
    }
    eStatus = ANTFS_HOST_STATE_OFF;
    ReleaseFramer(detach);
    // The message thread may still be in the intake with a message it took before the close.
    DSIThread_MutexLock(&stMutexCriticalSection);
    pucHeapBlock.reset();
    ulHeapBlockSize = 0;
    pucCurrentBlock = nullptr;
    ulReceived = 0;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

DSI_THREAD_RETURN ANTFSHostChannel::TimerStart(void* engine) {
    static_cast<ANTFSHostChannel*>(engine)->QueueTimerCallback();
    return nullptr;
}

// Posting.

uint8_t ANTFSHostChannel::Post(Request request, bool allowed) {
    // Lock held by the caller.
    if (eRequest != REQUEST_NONE)
        return 2;
    if (!allowed)
        return 0;
    eRequest = request;
    DSIThread_CondSignal(&stCondRequest);
    return 1;
}

uint8_t ANTFSHostChannel::SearchForDevice(uint8_t searchFrequency, uint8_t transportFrequency,
                                          uint16_t deviceNumber, uint8_t requestSession) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = eRequest != REQUEST_NONE ? 2 : 0;
    if (result == 0 && eStatus == ANTFS_HOST_STATE_IDLE) {
        ucSearchFrequency = searchFrequency;
        ucRequestedTransportFrequency = transportFrequency;
        usSearchDeviceNumber = deviceNumber;
        bRequestSession = requestSession != 0;
        result = Post(REQUEST_SEARCH, true);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSHostChannel::SearchForDeviceEx(uint8_t searchFrequency, uint8_t transportFrequency,
                                            uint8_t specialHandling, uint16_t deviceNumber,
                                            uint8_t requestSession) {
    // Both are read by the intake with every beacon.
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool posting = eRequest == REQUEST_NONE && eStatus == ANTFS_HOST_STATE_IDLE;
    if (posting) {
        bSpecialHandling = specialHandling != 0;
        bSpecialDeviceActive = false;
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return SearchForDevice(searchFrequency, transportFrequency, deviceNumber, requestSession);
}

uint8_t ANTFSHostChannel::RequestSession(uint8_t searchFrequency, uint8_t transportFrequency) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = eRequest != REQUEST_NONE ? 2 : 0;
    if (result == 0 && eStatus == ANTFS_HOST_STATE_IDLE) {
        ucSearchFrequency = searchFrequency;
        ucRequestedTransportFrequency = transportFrequency;
        result = Post(REQUEST_SESSION, true);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSHostChannel::SwitchFrequency(uint8_t transportFrequency, uint8_t linkPeriodCode) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = eRequest != REQUEST_NONE ? 2 : 0;
    if (result == 0 && eStatus == ANTFS_HOST_STATE_TRANSPORT) {
        ucRequestedTransportFrequency = transportFrequency;
        ucLinkPeriodCode = linkPeriodCode;
        result = Post(REQUEST_SWITCH_FREQUENCY, true);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSHostChannel::Authenticate(uint8_t type, const uint8_t* string, uint8_t length,
                                       uint8_t* response, uint8_t* responseSize,
                                       uint32_t timeoutMs) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = eRequest != REQUEST_NONE ? 2 : 0;
    if (result == 0 && eStatus == ANTFS_HOST_STATE_CONNECTED &&
        (string != nullptr || length == 0)) {
        ucAuthType = type;
        ucAuthStringLength = length;
        std::memset(aucAuthString, 0, sizeof aucAuthString);
        if (length > 0)
            std::memcpy(aucAuthString, string, length);
        pucResponseBuffer = response;
        pucResponseBufferSize = responseSize;
        ulAuthTimeout = timeoutMs;
        result = Post(REQUEST_AUTHENTICATE, true);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSHostChannel::Disconnect(uint16_t blackoutSeconds, uint8_t type, uint8_t duration,
                                     uint8_t appDuration) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = eRequest != REQUEST_NONE ? 2 : 0;
    bool blackout = false;
    ANTFS_DEVICE_PARAMETERS found;
    if (result == 0 && eStatus > ANTFS_HOST_STATE_DISCONNECTING) {
        blackout = blackoutSeconds != 0 && eStatus >= ANTFS_HOST_STATE_CONNECTED;
        found = stFoundDeviceParameters;
        ucDisconnectType = type;
        ucDisconnectDuration = duration;
        ucDisconnectAppDuration = appDuration;
        result = Post(REQUEST_DISCONNECT, true);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    // The blackout list has its own lock, taken after the state lock is let go.
    if (blackout &&
        !Blackout(found.ulDeviceID, found.usManufacturerID, found.usDeviceType, blackoutSeconds))
        result = 0;
    return result;
}

uint8_t ANTFSHostChannel::Download(uint16_t fileIndex, uint32_t offset, uint32_t maxSize,
                                   uint32_t maxBlockSize) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = eRequest != REQUEST_NONE ? 2 : 0;
    // Clients of manufacturer 1 with device type 782 know only the legacy command, whose offset
    // and size fields have 16 bits: more is refused rather than cut.
    const bool legacy = usFoundManufacturer == 1 && usFoundDeviceType == 782;
    if (result == 0 && eStatus == ANTFS_HOST_STATE_TRANSPORT &&
        !(legacy && (offset > 0xFFFF || maxSize > 0xFFFF))) {
        bTransferDataReady = false;
        ulExpectedSize = 0;
        ulRemainingLength = 0;
        usFileIndex = fileIndex;
        ulDataOffset = offset;
        ulSize = maxSize;
        ulMaxBlockSize = maxBlockSize == 0 ? 0xFFFFFFFF : maxBlockSize;
        bStandardDownload = !legacy;
        result = Post(REQUEST_DOWNLOAD, true);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSHostChannel::Upload(uint16_t fileIndex, uint32_t offset, uint32_t size,
                                 const void* data, uint8_t forceOffset, uint32_t maxBlockSize) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = eRequest != REQUEST_NONE ? 2 : 0;
    if (result == 0 && eStatus == ANTFS_HOST_STATE_TRANSPORT && (data != nullptr || size == 0)) {
        bTransferDataReady = false;
        ulUploadProgress = 0;
        usFileIndex = fileIndex;
        ulDataOffset = offset;
        ulSize = size;
        pucUploadData = static_cast<const uint8_t*>(data);
        bForceUploadOffset = offset != 0 || forceOffset != 0;
        ulMaxBlockSize = maxBlockSize == 0 ? 0xFFFFFFFF : maxBlockSize;
        result = Post(REQUEST_UPLOAD, true);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSHostChannel::ManualTransfer(uint16_t fileIndex, uint32_t offset, uint32_t size,
                                         const void* data) {
    // The command carries the offset and the size in 8-byte blocks, the offset in 13 bits: what
    // it cannot carry exactly would land the data at another place, so it is refused here.
    if (offset % 8 != 0 || offset / 8 > kManualOffsetBlocks || size == 0 || size % 8 != 0 ||
        size > kManualMax || data == nullptr)
        return 0;
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = eRequest != REQUEST_NONE ? 2 : 0;
    if (result == 0 && eStatus == ANTFS_HOST_STATE_TRANSPORT) {
        std::memcpy(aucSendArea.get() + 8, data, size);
        usFileIndex = fileIndex;
        ulDataOffset = offset;
        ulSize = size;
        bTransferDataReady = false;
        ulUploadProgress = 0;
        ulExpectedSize = 0;
        bStandardDownload = false;  // the answer's data follows an 8-byte header
        result = Post(REQUEST_MANUAL_TRANSFER, true);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSHostChannel::EraseData(uint16_t fileIndex) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = eRequest != REQUEST_NONE ? 2 : 0;
    if (result == 0 && eStatus == ANTFS_HOST_STATE_TRANSPORT) {
        bTransferDataReady = false;
        usFileIndex = fileIndex;
        result = Post(REQUEST_ERASE, true);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSHostChannel::EnablePing(uint8_t enable) {
    bPingEnabled = enable != 0;
    return 1;
}

void ANTFSHostChannel::Cancel() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    // Raised under the framer's gate (the framer stays while the lock is held): a send the
    // worker looked at the flag for and has yet to write is held back by the framer, which
    // looks at the flag once more as each packet goes out. No send is written under this lock.
    if (pclANT != nullptr && pclANT->GetCancelParameter() == pscCancel)
        pclANT->RaiseCancel();
    DSICancel_Set(pscCancel, 1);
    DSIThread_CondSignal(&stCondEvent);
    DSIThread_CondSignal(&stCondRequest);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSHostChannel::ProcessDeviceNotification(ANT_DEVICE_NOTIFICATION notification, void*) {
    if (notification != ANT_DEVICE_NOTIFICATION_RESET &&
        notification != ANT_DEVICE_NOTIFICATION_SHUTDOWN)
        return;
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (eStatus > ANTFS_HOST_STATE_IDLE) {
        DSICancel_Set(pscCancel, 1);
        eRequest = REQUEST_INIT;
        DSIThread_CondSignal(&stCondEvent);
        DSIThread_CondSignal(&stCondRequest);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

// Responses.

void ANTFSHostChannel::AddResponse(ANTFS_HOST_RESPONSE response) {
    clResponseQueue.AddResponse(response);
}

ANTFS_HOST_RESPONSE ANTFSHostChannel::WaitForResponse(uint32_t timeoutMs) {
    return clResponseQueue.WaitForResponse(timeoutMs);
}

// Waiting for the channel.

void ANTFSHostChannel::ClearEvent() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    bEvent = false;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

bool ANTFSHostChannel::WaitForEvent(uint32_t timeoutMs) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool woken =
        DSIThread_CondWaitUntil(&stCondEvent, &stMutexCriticalSection, timeoutMs,
                                [&] { return bEvent || DSICancel_Get(pscCancel) != 0 || bKill; });
    bEvent = false;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return woken;
}

void ANTFSHostChannel::WakeWaiter() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    bEvent = true;
    DSIThread_CondSignal(&stCondEvent);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

uint8_t ANTFSHostChannel::SendAcknowledgedRetry(const uint8_t* data, uint32_t timeoutMs, int tries,
                                                AfterCancel afterCancel) {
    uint8_t result = TRANSFER_FAILED;
    for (int i = 0; i < tries; ++i) {
        if (afterCancel == AfterCancel::SendAnyway) {
            result = pclANT->SendAcknowledgedData(ucChannelNumber, data, timeoutMs);
        } else {
            result = SendUnlessCancelled([&] {
                return pclANT->SendAcknowledgedData(ucChannelNumber, data, timeoutMs, true);
            });
        }
        if (result != TRANSFER_FAILED)
            break;
    }
    return result;
}

// The worker.

DSI_THREAD_RETURN ANTFSHostChannel::ThreadStart(void* engine) {
    DSIThread_SetThreadName("ANTFSHost");
    static_cast<ANTFSHostChannel*>(engine)->ANTFSThread();
    return nullptr;
}

void ANTFSHostChannel::MarkSerialError() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (eRequest <= REQUEST_CONNECTION_LOST)
        eRequest = REQUEST_SERIAL_ERROR;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSHostChannel::RaiseStale(uint8_t amount) {
    ucStaleScore = static_cast<uint8_t>(std::min<int>(100, ucStaleScore + amount));
}

int32_t ANTFSHostChannel::RunningStatus(Request request) {
    switch (request) {
        case REQUEST_SESSION:
            return ANTFS_HOST_STATE_REQUESTING_SESSION;
        case REQUEST_SEARCH:
            return ANTFS_HOST_STATE_SEARCHING;
        case REQUEST_AUTHENTICATE:
            return ANTFS_HOST_STATE_AUTHENTICATING;
        case REQUEST_DISCONNECT:
            return ANTFS_HOST_STATE_DISCONNECTING;
        case REQUEST_DOWNLOAD:
            return ANTFS_HOST_STATE_DOWNLOADING;
        case REQUEST_UPLOAD:
            return ANTFS_HOST_STATE_UPLOADING;
        case REQUEST_MANUAL_TRANSFER:
            return ANTFS_HOST_STATE_SENDING;
        case REQUEST_ERASE:
            return ANTFS_HOST_STATE_ERASING;
        default:
            return ANTFS_HOST_STATE_OFF;
    }
}

void ANTFSHostChannel::ANTFSThread() {
    while (!bKill) {
        DSIThread_MutexLock(&stMutexCriticalSection);
        if (DSICancel_Get(pscCancel) == 1) {
            DSICancel_Set(pscCancel, 0);
            if (eRequest != REQUEST_INIT && eRequest != REQUEST_SERIAL_ERROR)
                eRequest = REQUEST_NONE;
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            AddResponse(ANTFS_HOST_RESPONSE_CANCEL_DONE);
            DSIThread_MutexLock(&stMutexCriticalSection);
        }
        if (eRequest == REQUEST_NONE) {
            const uint32_t start = DSIThread_GetSystemTime();
            bool timedOut = false;
            while (eRequest == REQUEST_NONE && !bKill && DSICancel_Get(pscCancel) == 0) {
                const uint32_t spent = DSIThread_GetSystemTime() - start;
                if (spent >= kWorkerIdleMs) {
                    timedOut = true;
                    break;
                }
                DSIThread_CondTimedWait(&stCondRequest, &stMutexCriticalSection,
                                        kWorkerIdleMs - spent);
            }
            const bool ping = timedOut && eRequest == REQUEST_NONE && bPingEnabled &&
                              eStatus >= ANTFS_HOST_STATE_CONNECTED;
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            if (ping)
                SendPing();
            continue;
        }
        // Taken at once, so that what is posted while it runs is kept for the next turn. The
        // status it runs in comes with it, under the same lock: no request that this status
        // refuses is posted in between, to change what the step reads.
        const Request request = eRequest;
        // The after-step handles these itself.
        if (request != REQUEST_CONNECTION_LOST && request != REQUEST_SERIAL_ERROR &&
            request != REQUEST_SERIAL_ERROR_HANDLED)
            eRequest = REQUEST_NONE;
        if (const int32_t running = RunningStatus(request); running != ANTFS_HOST_STATE_OFF)
            SetStatus(running);
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (bKill)
            break;

        switch (request) {
            case REQUEST_INIT:
                ResetHostState();
                SetStatus(ANTFS_HOST_STATE_IDLE);
                AddResponse(ANTFS_HOST_RESPONSE_INIT_PASS);
                break;
            case REQUEST_SESSION: {
                const Return session = AttemptRequestSession();
                if (session == RETURN_FAIL) {
                    SetStatus(ANTFS_HOST_STATE_IDLE);
                    AddResponse(ANTFS_HOST_RESPONSE_REQUEST_SESSION_FAIL);
                } else if (session == RETURN_CANCELLED) {
                    SetStatus(ANTFS_HOST_STATE_IDLE);
                } else if (session == RETURN_SERIAL_ERROR) {
                    MarkSerialError();
                } else {
                    const Return link = AttemptConnect();
                    if (link == RETURN_PASS) {
                        SetStatus(ANTFS_HOST_STATE_CONNECTED);
                        AddResponse(ANTFS_HOST_RESPONSE_CONNECT_PASS);
                    } else if (link == RETURN_SERIAL_ERROR) {
                        MarkSerialError();
                    } else if (link == RETURN_CANCELLED) {
                        EndCancelled();
                    } else {
                        SetStatus(ANTFS_HOST_STATE_IDLE);
                        AddResponse(ANTFS_HOST_RESPONSE_REQUEST_SESSION_FAIL);
                    }
                }
                break;
            }
            case REQUEST_SEARCH:
                RunSearchRequest();
                break;
            case REQUEST_AUTHENTICATE: {
                const Return result = AttemptAuthenticate();
                pucResponseBuffer = nullptr;
                pucResponseBufferSize = nullptr;
                switch (result) {
                    case RETURN_PASS:
                        SetStatus(ANTFS_HOST_STATE_TRANSPORT);
                        AddResponse(ANTFS_HOST_RESPONSE_AUTHENTICATE_PASS);
                        break;
                    case RETURN_REJECT:
                        SetStatus(ANTFS_HOST_STATE_CONNECTED);
                        AddResponse(ANTFS_HOST_RESPONSE_AUTHENTICATE_REJECT);
                        break;
                    case RETURN_FAIL:
                        RaiseStale(50);
                        SetStatus(ANTFS_HOST_STATE_CONNECTED);
                        AddResponse(ANTFS_HOST_RESPONSE_AUTHENTICATE_FAIL);
                        break;
                    case RETURN_CANCELLED:
                        SetStatus(ANTFS_HOST_STATE_CONNECTED);
                        AddResponse(ANTFS_HOST_RESPONSE_AUTHENTICATE_FAIL);
                        break;
                    case RETURN_NA:
                        SetStatus(ANTFS_HOST_STATE_CONNECTED);
                        AddResponse(ANTFS_HOST_RESPONSE_AUTHENTICATE_NA);
                        break;
                    default:
                        MarkSerialError();
                        AddResponse(ANTFS_HOST_RESPONSE_AUTHENTICATE_FAIL);
                        break;
                }
                break;
            }
            case REQUEST_DISCONNECT: {
                const Return result = AttemptDisconnect();
                if (result == RETURN_PASS) {
                    ResetHostState();
                    SetStatus(ANTFS_HOST_STATE_IDLE);
                    AddResponse(ANTFS_HOST_RESPONSE_DISCONNECT_PASS);
                } else {
                    MarkSerialError();
                }
                break;
            }
            case REQUEST_SWITCH_FREQUENCY: {
                const Return result = AttemptSwitchFrequency();
                if (result == RETURN_FAIL) {
                    const Return dropped = AttemptDisconnect();
                    if (dropped == RETURN_PASS) {
                        SetStatus(ANTFS_HOST_STATE_IDLE);
                        AddResponse(ANTFS_HOST_RESPONSE_CONNECTION_LOST);
                    } else {
                        MarkSerialError();
                    }
                } else if (result == RETURN_SERIAL_ERROR) {
                    MarkSerialError();
                }
                break;
            }
            case REQUEST_DOWNLOAD: {
                static constexpr TransferResponses kDownload = {
                    ANTFS_HOST_RESPONSE_DOWNLOAD_PASS,
                    ANTFS_HOST_RESPONSE_DOWNLOAD_FAIL,
                    {ANTFS_HOST_RESPONSE_DOWNLOAD_REJECT,
                     ANTFS_HOST_RESPONSE_DOWNLOAD_INVALID_INDEX,
                     ANTFS_HOST_RESPONSE_DOWNLOAD_FILE_NOT_READABLE,
                     ANTFS_HOST_RESPONSE_DOWNLOAD_NOT_READY}};
                const Return result = AttemptDownload();
                AwaitDataAnswer(false);
                FinishTransfer(result, kDownload);
                break;
            }
            case REQUEST_UPLOAD: {
                static constexpr TransferResponses kUpload = {
                    ANTFS_HOST_RESPONSE_UPLOAD_PASS,
                    ANTFS_HOST_RESPONSE_UPLOAD_FAIL,
                    {ANTFS_HOST_RESPONSE_UPLOAD_REJECT, ANTFS_HOST_RESPONSE_UPLOAD_INVALID_INDEX,
                     ANTFS_HOST_RESPONSE_UPLOAD_FILE_NOT_WRITEABLE,
                     ANTFS_HOST_RESPONSE_UPLOAD_INSUFFICIENT_SPACE}};
                FinishTransfer(UploadLoop(), kUpload);
                break;
            }
            case REQUEST_MANUAL_TRANSFER: {
                const Return result = AttemptManualTransfer();
                AwaitDataAnswer(false);
                if (result == RETURN_PASS) {
                    SetStatus(ANTFS_HOST_STATE_TRANSPORT);
                    AddResponse(ANTFS_HOST_RESPONSE_MANUAL_TRANSFER_PASS);
                } else if (result == RETURN_REJECT) {
                    RaiseStale(1);
                    SetStatus(ANTFS_HOST_STATE_TRANSPORT);
                    AddResponse(ANTFS_HOST_RESPONSE_MANUAL_TRANSFER_NO_ANSWER);
                } else if (result == RETURN_FAIL) {
                    RaiseStale(25);
                    if (AttemptDisconnect() == RETURN_PASS) {
                        SetStatus(ANTFS_HOST_STATE_IDLE);
                        AddResponse(ANTFS_HOST_RESPONSE_MANUAL_TRANSFER_FAIL);
                    } else {
                        MarkSerialError();
                    }
                } else if (result == RETURN_CANCELLED) {
                    SetStatus(ANTFS_HOST_STATE_TRANSPORT);
                } else {
                    MarkSerialError();
                }
                break;
            }
            case REQUEST_ERASE: {
                const Return result = AttemptErase();
                if (result == RETURN_PASS) {
                    SetStatus(ANTFS_HOST_STATE_TRANSPORT);
                    AddResponse(ANTFS_HOST_RESPONSE_ERASE_PASS);
                } else if (result == RETURN_SERIAL_ERROR) {
                    MarkSerialError();
                    AddResponse(ANTFS_HOST_RESPONSE_ERASE_FAIL);
                } else {
                    if (result == RETURN_FAIL)
                        RaiseStale(25);
                    SetStatus(ANTFS_HOST_STATE_TRANSPORT);
                    AddResponse(ANTFS_HOST_RESPONSE_ERASE_FAIL);
                }
                break;
            }
            default:
                break;
        }

        // After the step. The state lock is not held while the framer is called or a response
        // is queued.
        DSIThread_MutexLock(&stMutexCriticalSection);
        const Request after = eRequest;
        bool lost = false;
        if (after == REQUEST_CONNECTION_LOST) {
            eRequest = REQUEST_NONE;
            bBeaconReceived = false;
            if (eStatus >= ANTFS_HOST_STATE_CONNECTED) {
                ResetHostStateLocked();
                SetStatus(ANTFS_HOST_STATE_IDLE);
                lost = true;
            }
        } else if (after == REQUEST_SERIAL_ERROR_HANDLED) {
            ResetHostStateLocked();
            SetStatus(ANTFS_HOST_STATE_IDLE);
            eRequest = REQUEST_INIT;
        } else if (after == REQUEST_NONE && eStatus == ANTFS_HOST_STATE_SEARCHING) {
            eRequest = REQUEST_SEARCH;  // the search goes on
        }
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (lost) {
            AddResponse(ANTFS_HOST_RESPONSE_CONNECTION_LOST);
        } else if (after == REQUEST_SERIAL_ERROR) {
            HandleSerialError();
            AddResponse(ANTFS_HOST_RESPONSE_SERIAL_FAIL);
        }
    }
    DSIThread_MutexLock(&stMutexCriticalSection);
    eRequest = REQUEST_NONE;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    WorkerEnded();
}

void ANTFSHostChannel::FinishTransfer(Return result, const TransferResponses& responses) {
    switch (result) {
        case RETURN_PASS:
            SetStatus(ANTFS_HOST_STATE_TRANSPORT);
            AddResponse(responses.pass);
            return;
        case RETURN_REJECT:
            SetStatus(ANTFS_HOST_STATE_TRANSPORT);
            AddResponse(responses.rejectedWithCode[ucLastClientCode <= 3 ? ucLastClientCode : 0]);
            return;
        case RETURN_FAIL:
            // The link is no good: dropped, or a serial failure when even that fails.
            RaiseStale(25);
            if (AttemptDisconnect() == RETURN_PASS)
                SetStatus(ANTFS_HOST_STATE_IDLE);
            else
                MarkSerialError();
            AddResponse(responses.fail);
            return;
        case RETURN_CANCELLED:
            SetStatus(ANTFS_HOST_STATE_TRANSPORT);
            AddResponse(responses.fail);
            return;
        default:
            MarkSerialError();
            AddResponse(responses.fail);
            return;
    }
}

void ANTFSHostChannel::HandleSerialError() {
    HandleSerialFailure(eRequest, REQUEST_SERIAL_ERROR, REQUEST_SERIAL_ERROR_HANDLED);
}

void ANTFSHostChannel::ResetHostState() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    ResetHostStateLocked();
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSHostChannel::ResetHostStateLocked() {
    DSICancel_Set(pscCancel, 0);
    bAckTransferInProgress = false;
    // The intake's message buffers are its own: each message overwrites them before use.
    std::memset(aucTxBuffer, 0, sizeof aucTxBuffer);
    std::memset(aucFriendlyName, 0, sizeof aucFriendlyName);
    ucFriendlyNameLength = 0;
    std::memset(aucAuthString, 0, sizeof aucAuthString);
    ucAuthStringLength = 0;
    ulAuthTimeout = 5000;
    stFoundDeviceParameters = {};
    usFoundLinkPeriod = 0;
    usFoundDeviceNumber = 0;
    usFoundManufacturer = 0;
    usFoundDeviceType = 0;
    ucFoundChannelDeviceType = 0;
    ucFoundTransmissionType = 0;
    bDataAvailable = bUploadEnabled = bPairingEnabled = false;
    ucFoundAuthType = 0;
    ucClientState = 0;
    bBeaconReceived = bBeaconAccepted = bEvent = false;
    ulClientSerialNumber = 0;
    ulEchoedHostSerial = 0;
    bSpecialDeviceActive = false;
    ulReceived = 0;
    ulPacketIndex = 0;
    ulUploadProgress = 0;
    bRxError = bReceiving = bResponseComplete = false;
    ulExpectedSize = 0;
    ulRemainingLength = 0;
    bTransferDataReady = false;
    bDownloadTooLarge = false;
    bDataAnswerAwaited = false;
    usFileIndex = 0;
    ulDataOffset = 0;
    ulSize = 0;
    ulReceiveCapacity = 0;
    ucRequestedTransportFrequency = 255;
    ucSearchFrequency = 50;
    ulMaxBlockSize = 0xFFFFFFFF;
    ucBeaconMismatch = 2;
    ucTransportBeacons = 0;
    if (eStatus != ANTFS_HOST_STATE_OFF) {
        eStatus = ANTFS_HOST_STATE_IDLE;
        pucHeapBlock.reset();
        ulHeapBlockSize = 0;
        pucCurrentBlock = nullptr;
    }
    eRequest = REQUEST_NONE;
}

// Configuration and getters.

uint8_t ANTFSHostChannel::GetVersion(char* buffer, uint8_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    const uint8_t count = static_cast<uint8_t>(std::min<size_t>(size - 1u, 9));
    // The text, then terminators up to the count (the text is shorter than the largest count).
    std::memset(buffer, 0, count + 1u);
    std::memcpy(buffer, kVersion, std::min<size_t>(count, std::strlen(kVersion)));
    return static_cast<uint8_t>(count + 1);
}

// The channel's settings are read by the worker when it sets the channel up: each setter
// changes them under the state lock.
void ANTFSHostChannel::SetChannelID(uint8_t deviceType, uint8_t transmissionType) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    ucDeviceType = deviceType;
    ucTransmissionType = transmissionType;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSHostChannel::SetChannelPeriod(uint16_t period) {
    usChannelPeriod = period;
}

void ANTFSHostChannel::SetNetworkKey(uint8_t network, const uint8_t* key) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    ucNetworkNumber = network;
    if (key != nullptr)
        std::memcpy(aucNetworkKey, key, sizeof aucNetworkKey);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSHostChannel::SetProximitySearch(uint8_t threshold) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    ucProximityThreshold = std::min<uint8_t>(threshold, 10);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSHostChannel::SetSerialNumber(uint32_t serial) {
    ulHostSerialNumber = serial;  // compared by the intake with every beacon
}

void ANTFSHostChannel::SetDownloadProgressCallback(ANTFS_DOWNLOAD_PROGRESS callback, void* user) {
    // The worker calls it while a transfer runs: the pair changes as one.
    DSIThread_MutexLock(&stMutexCriticalSection);
    pfProgress = callback;
    pvProgressUser = user;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSHostChannel::ReportDownloadProgress() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    const ANTFS_DOWNLOAD_PROGRESS progress = pfProgress;
    void* const user = pvProgressUser;
    const uint32_t received = ulReceived;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (progress != nullptr)
        progress(received, user);
}

bool ANTFSHostChannel::GetFoundDeviceParameters(ANTFS_DEVICE_PARAMETERS* parameters, uint8_t* name,
                                                uint8_t* nameSize) {
    if (eStatus < ANTFS_HOST_STATE_CONNECTED)
        return false;
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (parameters != nullptr)
        *parameters = stFoundDeviceParameters;
    if (name != nullptr && nameSize != nullptr) {
        const uint8_t count = std::min(*nameSize, ucFriendlyNameLength);
        std::memcpy(name, aucFriendlyName, count);
        *nameSize = ucFriendlyNameLength;
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return true;
}

bool ANTFSHostChannel::GetFoundDeviceChannelID(uint16_t* deviceNumber, uint8_t* deviceType,
                                               uint8_t* transmissionType) {
    if (eStatus < ANTFS_HOST_STATE_CONNECTED)
        return false;
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (deviceNumber != nullptr)
        *deviceNumber = usFoundDeviceNumber;
    if (deviceType != nullptr)
        *deviceType = ucFoundChannelDeviceType;
    if (transmissionType != nullptr)
        *transmissionType = ucFoundTransmissionType;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return true;
}

// The search list.

uint16_t ANTFSHostChannel::AddSearchDevice(const ANTFS_DEVICE_PARAMETERS& mask,
                                           const ANTFS_DEVICE_PARAMETERS& wanted) {
    // The worker matches what it finds against the list while a search runs.
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (searchList.size() >= kMaxSearchDevices) {
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        return 0;
    }
    uint16_t handle = 1;
    for (const SearchEntry& entry : searchList) {
        if (entry.handle != handle)
            break;
        ++handle;
    }
    searchList.push_back({handle, mask, wanted});
    std::sort(searchList.begin(), searchList.end(),
              [](const SearchEntry& a, const SearchEntry& b) { return a.handle < b.handle; });
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return handle;
}

void ANTFSHostChannel::RemoveSearchDevice(uint16_t handle) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    const auto it = std::lower_bound(
        searchList.begin(), searchList.end(), handle,
        [](const SearchEntry& entry, uint16_t wanted) { return entry.handle < wanted; });
    if (it != searchList.end() && it->handle == handle)
        searchList.erase(it);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSHostChannel::ClearSearchDeviceList() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    searchList.clear();
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

bool ANTFSHostChannel::IsDeviceMatched(const ANTFS_DEVICE_PARAMETERS& found,
                                       bool deviceNumberOnly) {
    const auto fits = [&](const SearchEntry& e) {
        uint32_t idMask = e.mask.ulDeviceID;
        if (deviceNumberOnly)
            idMask &= 0xFFFF;
        return ((found.ulDeviceID ^ e.wanted.ulDeviceID) & idMask) == 0 &&
               ((found.usManufacturerID ^ e.wanted.usManufacturerID) & e.mask.usManufacturerID) ==
                   0 &&
               ((found.usDeviceType ^ e.wanted.usDeviceType) & e.mask.usDeviceType) == 0 &&
               ((found.ucAuthenticationType ^ e.wanted.ucAuthenticationType) &
                e.mask.ucAuthenticationType) == 0 &&
               ((found.ucStatusByte1 ^ e.wanted.ucStatusByte1) & e.mask.ucStatusByte1) == 0 &&
               ((found.ucStatusByte2 ^ e.wanted.ucStatusByte2) & e.mask.ucStatusByte2) == 0;
    };
    // The owner may edit the list while the worker's search matches against it.
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool matched =
        searchList.empty() || std::any_of(searchList.begin(), searchList.end(), fits);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return matched;
}

// The blackout list.

namespace {
bool blackoutLess(uint16_t m1, uint16_t t1, uint16_t d1, uint16_t m2, uint16_t t2, uint16_t d2) {
    if (m1 != m2)
        return m1 < m2;
    if (t1 != t2)
        return t1 < t2;
    return d1 < d2;
}
}  // namespace

bool ANTFSHostChannel::Blackout(uint32_t deviceId, uint16_t manufacturer, uint16_t deviceType,
                                uint16_t seconds) {
    if (seconds == 0 || !bBlackoutLockMade)
        return false;
    const uint16_t number = static_cast<uint16_t>(deviceId);
    DSIThread_MutexLock(&stMutexBlackout);
    bool result = true;
    auto it = std::find_if(blackouts.begin(), blackouts.end(), [&](const BlackoutEntry& e) {
        return e.deviceNumber == number && e.manufacturer == manufacturer &&
               e.deviceType == deviceType;
    });
    if (it != blackouts.end()) {
        it->seconds = seconds;
    } else if (blackouts.size() < kMaxBlackouts) {
        blackouts.push_back({number, manufacturer, deviceType, seconds});
        std::sort(blackouts.begin(), blackouts.end(),
                  [](const BlackoutEntry& a, const BlackoutEntry& b) {
                      return blackoutLess(a.manufacturer, a.deviceType, a.deviceNumber,
                                          b.manufacturer, b.deviceType, b.deviceNumber);
                  });
    } else {
        result = false;
    }
    DSIThread_MutexUnlock(&stMutexBlackout);
    return result;
}

bool ANTFSHostChannel::RemoveBlackout(uint32_t deviceId, uint16_t manufacturer,
                                      uint16_t deviceType) {
    if (!bBlackoutLockMade)
        return false;
    const uint16_t number = static_cast<uint16_t>(deviceId);
    DSIThread_MutexLock(&stMutexBlackout);
    auto it = std::find_if(blackouts.begin(), blackouts.end(), [&](const BlackoutEntry& e) {
        return e.deviceNumber == number && e.manufacturer == manufacturer &&
               e.deviceType == deviceType;
    });
    const bool found = it != blackouts.end();
    if (found)
        blackouts.erase(it);
    DSIThread_MutexUnlock(&stMutexBlackout);
    return found;
}

void ANTFSHostChannel::ClearBlackoutList() {
    if (!bBlackoutLockMade)
        return;
    DSIThread_MutexLock(&stMutexBlackout);
    blackouts.clear();
    DSIThread_MutexUnlock(&stMutexBlackout);
}

uint16_t ANTFSHostChannel::GetBlackoutCount() {
    if (!bBlackoutLockMade)
        return 0;
    DSIThread_MutexLock(&stMutexBlackout);
    const auto count = static_cast<uint16_t>(blackouts.size());
    DSIThread_MutexUnlock(&stMutexBlackout);
    return count;
}

bool ANTFSHostChannel::IsBlackedOut(uint16_t deviceNumber, uint16_t manufacturer,
                                    uint16_t deviceType) {
    if (!bBlackoutLockMade)
        return false;
    DSIThread_MutexLock(&stMutexBlackout);
    const BlackoutEntry key{deviceNumber, manufacturer, deviceType, 0};
    const bool found =
        std::binary_search(blackouts.begin(), blackouts.end(), key,
                           [](const BlackoutEntry& a, const BlackoutEntry& b) {
                               return blackoutLess(a.manufacturer, a.deviceType, a.deviceNumber,
                                                   b.manufacturer, b.deviceType, b.deviceNumber);
                           });
    DSIThread_MutexUnlock(&stMutexBlackout);
    return found;
}

void ANTFSHostChannel::QueueTimerCallback() {
    bTimerRan = true;
    if (!bBlackoutLockMade)
        return;
    DSIThread_MutexLock(&stMutexBlackout);
    for (size_t i = 0; i < blackouts.size();) {
        uint16_t& seconds = blackouts[i].seconds;
        if (seconds != 0 && seconds != 0xFFFF)
            --seconds;
        if (seconds == 0)
            blackouts.erase(blackouts.begin() + static_cast<long>(i));
        else
            ++i;
    }
    DSIThread_MutexUnlock(&stMutexBlackout);
}

// Transport frequencies.

void ANTFSHostChannel::PopulateTransportFreqTable() {
    ucStaleScore = 0;
    ucTableIndex = 0;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    uint8_t pool[16];
    std::memcpy(pool, aucTransportFrequencyList, sizeof pool);
    for (int i = 0; i < 16; ++i) {
        int position = 0;
        int steps = std::rand() % 15 + 1;
        // Walk to the steps-th position that still holds a frequency.
        for (;;) {
            if (pool[position] != 0xFF && --steps == 0)
                break;
            position = (position + 1) % 16;
        }
        aucFrequencyTable[i] = pool[position];
        pool[position] = 0xFF;
    }
}

uint8_t ANTFSHostChannel::ChooseTransportFrequency() {
    if (ucRequestedTransportFrequency != 255)
        return ucRequestedTransportFrequency;
    if (ucStaleScore >= 100) {
        ucTableIndex = static_cast<uint8_t>((ucTableIndex + 1) % 16);
        ucStaleScore = 0;
    }
    return aucFrequencyTable[ucTableIndex];
}

void ANTFSHostChannel::SendPing() {
    if (eStatus != ANTFS_HOST_STATE_CONNECTED && eStatus != ANTFS_HOST_STATE_TRANSPORT)
        return;
    const uint8_t ping[8] = {0x44, 0x05, 0, 0, 0, 0, 0, 0};
    SendAcknowledgedRetry(ping, 3000, 8);
}

uint32_t ANTFSHostChannel::GetClientSerialNumber() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    const uint32_t serial = ulClientSerialNumber;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return serial;
}
