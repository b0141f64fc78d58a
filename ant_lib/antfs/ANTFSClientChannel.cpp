// The ANT-FS client engine: construction, posting, the worker, the beacon and the link and
// authentication states.

#include "ant_lib/antfs/ANTFSClientChannel.h"

#include <algorithm>
#include <cstring>

#include "ant_lib/antfs/ANTFSBytes.h"

namespace {
using antfs::put16;
using antfs::put32;
}  // namespace

ANTFSClientChannel::ANTFSClientChannel() {
    std::memcpy(aucNetworkKey, ANTFS_NETWORK_KEY, sizeof aucNetworkKey);
    SetDefaultBeacon();
    ResetClientState();
}

ANTFSClientChannel::~ANTFSClientChannel() {
    Close();
}

void ANTFSClientChannel::SetDefaultBeacon() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    stParams = ANTFS_CLIENT_PARAMS{};
    BuildStatusByte1();
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

bool ANTFSClientChannel::Init(DSIFramerANT* framer, uint8_t channel) {
    if (framer == nullptr)
        return false;
    if (eStatus != 0)
        Close();
    AttachFramer(framer, channel);
    return ReInitDevice();
}

bool ANTFSClientChannel::ReInitDevice() {
    if (pclANT == nullptr)
        return false;
    if (eStatus != ANTFS_CLIENT_STATE_OFF)
        CloseEngine(false);
    bKill = false;
    if (!StartWorker(&ANTFSClientChannel::ThreadStart, this))
        return false;
    if (!bTimerReady) {
        if (DSIThread_MutexInit(&stMutexPairing) != DSI_THREAD_ENONE)
            return false;
        pclTimer =
            std::make_unique<DSITimer>(&ANTFSClientChannel::PairingTimerStart, this, 1000, 1);
        if (!pclTimer->NoError()) {
            pclTimer.reset();
            DSIThread_MutexDestroy(&stMutexPairing);
            return false;
        }
        bTimerReady = true;
    }
    clResponseQueue.Open();
    DSIThread_MutexLock(&stMutexCriticalSection);
    eRequest = REQUEST_INIT;
    DSIThread_CondSignal(&stCondRequest);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return true;
}

void ANTFSClientChannel::Close() {
    CloseEngine(true);
}

void ANTFSClientChannel::CloseEngine(bool detach) {
    clResponseQueue.Close();
    StopWorker();
    if (bTimerReady) {
        pclTimer.reset();
        DSIThread_MutexDestroy(&stMutexPairing);
        bTimerReady = false;
    }
    eStatus = ANTFS_CLIENT_STATE_OFF;
    ReleaseFramer(detach);
    pucData = nullptr;
}

// Posting.

uint8_t ANTFSClientChannel::Post(Request request) {
    eRequest = request;
    DSIThread_CondSignal(&stCondRequest);
    return 1;
}

void ANTFSClientChannel::PostFromIntake(Request request) {
    if (eRequest == REQUEST_NONE || request == REQUEST_DISCONNECT)
        Post(request);
}

// Taken only while the client is idle with no request waiting: an open that waits or runs, and
// the beacon once open, keep the settings they were asked with. The worker reads the beacon
// time-out while it waits, under the state lock.
bool ANTFSClientChannel::ConfigureClientParameters(const ANTFS_CLIENT_PARAMS& parameters) {
    if (parameters.ucAuthType == 2 && !parameters.bPairingEnabled)
        return false;
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool idle = eStatus == ANTFS_CLIENT_STATE_IDLE && eRequest == REQUEST_NONE;
    if (idle) {
        stParams = parameters;
        BuildStatusByte1();
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return idle;
}

uint8_t ANTFSClientChannel::OpenBeacon() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = eRequest != REQUEST_NONE ? 2 : 0;
    if (result == 0 && eStatus == ANTFS_CLIENT_STATE_IDLE) {
        stDisconnect = {};
        BuildStatusByte1();
        usChannelPeriod = PeriodOfCode(stParams.ucLinkPeriod);
        ucBeaconFrequency = stParams.ucBeaconFrequency;
        if (stParams.ulSerialNumber != 0)
            usDeviceNumber = static_cast<uint16_t>(stParams.ulSerialNumber);
        result = Post(REQUEST_OPEN_BEACON);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSClientChannel::CloseBeacon(uint8_t returnToBroadcast) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = eRequest != REQUEST_NONE ? 2 : 0;
    if (result == 0 && eStatus > ANTFS_CLIENT_STATE_IDLE) {
        bReturnToBroadcast = returnToBroadcast != 0;
        result = Post(REQUEST_CLOSE_BEACON);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSClientChannel::SendPairingResponse(uint8_t accept) {
    DSIThread_MutexLock(&stMutexPairing);
    const bool expired = bPairingExpired;
    if (!expired)
        ucPairingCountdown = 255;
    DSIThread_MutexUnlock(&stMutexPairing);
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = 0;
    if (eRequest != REQUEST_NONE) {
        result = 2;
    } else if (!expired && stParams.bPairingEnabled &&
               eStatus == ANTFS_CLIENT_STATE_PAIRING_WAIT_FOR_RESPONSE) {
        bAccept = accept != 0;
        eStatus = ANTFS_CLIENT_STATE_AUTHENTICATING;
        result = Post(REQUEST_AUTHENTICATE);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

void ANTFSClientChannel::ProcessDeviceNotification(ANT_DEVICE_NOTIFICATION notification, void*) {
    if (notification != ANT_DEVICE_NOTIFICATION_RESET &&
        notification != ANT_DEVICE_NOTIFICATION_SHUTDOWN)
        return;
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (eStatus > ANTFS_CLIENT_STATE_IDLE) {
        DSICancel_Set(pscCancel, 1);
        eRequest = REQUEST_INIT;
        DSIThread_CondSignal(&stCondRequest);
        DSIThread_CondSignal(&stCondEvent);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

// Owner's settings.

// Read by the worker when it opens the beacon or changes the link: changed under the state lock.
void ANTFSClientChannel::SetChannelID(uint8_t deviceType, uint8_t transmissionType) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    ucDeviceType = deviceType;
    ucTransmissionType = transmissionType;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

// The period of code 7, read through PeriodOfCode whenever the worker tunes the channel.
void ANTFSClientChannel::SetChannelPeriod(uint16_t period) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    usPeriodCode7 = period;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSClientChannel::SetNetworkKey(uint8_t network, const uint8_t* key) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    ucNetworkNumber = network;
    if (key != nullptr)
        std::memcpy(aucNetworkKey, key, 8);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSClientChannel::SetTxPower(uint8_t beaconPower, uint8_t sessionPower) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    ucBeaconPower = beaconPower;
    ucSessionPower = sessionPower;
    bCustomPower = true;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSClientChannel::ApplyTxPower(bool session) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool custom = bCustomPower;
    const uint8_t power = session ? ucSessionPower : ucBeaconPower;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (custom)
        pclANT->SetChannelTransmitPower(ucChannelNumber, power, kCommandMs);
}

// The name and the passkey are compared by the intake and sent by the worker: both under the
// state lock.
uint8_t ANTFSClientChannel::SetFriendlyName(const uint8_t* name, uint8_t length) {
    if (eStatus == ANTFS_CLIENT_STATE_AUTHENTICATING)
        return 2;
    DSIThread_MutexLock(&stMutexCriticalSection);
    std::memset(aucFriendlyName, 0, sizeof aucFriendlyName);
    ucFriendlyNameLength = name == nullptr ? 0 : length;
    if (name != nullptr)
        std::memcpy(aucFriendlyName, name, length);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return 1;
}

uint8_t ANTFSClientChannel::SetPassKey(const uint8_t* key, uint8_t length) {
    if (eStatus == ANTFS_CLIENT_STATE_CONNECTED && ucCurrentCommand != 0)
        return 2;
    DSIThread_MutexLock(&stMutexCriticalSection);
    std::memset(aucPassKey, 0, sizeof aucPassKey);
    ucPassKeyLength = key == nullptr ? 0 : length;
    if (key != nullptr)
        std::memcpy(aucPassKey, key, length);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return 1;
}

// The worker reads the time-outs while it waits, under the state lock.
void ANTFSClientChannel::SetBeaconTimeout(uint8_t seconds) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    stParams.ucBeaconTimeout = seconds;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSClientChannel::SetPairingTimeout(uint8_t seconds) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    stParams.ucPairingTimeout = seconds;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

// The flags of the beacon's status byte, each refused (2) while the exchange it speaks of is
// under way: states 6 and 7 for pairing, 11 and 12 for uploads, 9 and 10 for downloads, or a
// command being answered in the state before.
uint8_t ANTFSClientChannel::SetPairingEnabled(bool enabled) {
    return SetBeaconFlag(&ANTFS_CLIENT_PARAMS::bPairingEnabled, enabled,
                         ANTFS_CLIENT_STATE_CONNECTED, ANTFS_CLIENT_STATE_AUTHENTICATING);
}

uint8_t ANTFSClientChannel::SetUploadEnabled(bool enabled) {
    return SetBeaconFlag(&ANTFS_CLIENT_PARAMS::bUploadEnabled, enabled,
                         ANTFS_CLIENT_STATE_TRANSPORT, ANTFS_CLIENT_STATE_UPLOADING);
}

uint8_t ANTFSClientChannel::SetDataAvailable(bool available) {
    return SetBeaconFlag(&ANTFS_CLIENT_PARAMS::bDataAvailable, available,
                         ANTFS_CLIENT_STATE_TRANSPORT, ANTFS_CLIENT_STATE_DOWNLOADING);
}

uint8_t ANTFSClientChannel::SetBeaconFlag(bool ANTFS_CLIENT_PARAMS::*flag, bool value,
                                          int32_t commandState, int32_t firstBusyState) {
    const int32_t s = eStatus;
    if (s == firstBusyState || s == firstBusyState + 1 ||
        (s == commandState && ucCurrentCommand != 0))
        return 2;
    DSIThread_MutexLock(&stMutexCriticalSection);
    stParams.*flag = value;
    BuildStatusByte1();
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return 1;
}

// What the intake decoded from the host's commands, read under the lock it writes them under.
bool ANTFSClientChannel::GetHostName(uint8_t* buffer, uint8_t* size) {
    if (size == nullptr)
        return false;
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool received = bNameReceived && buffer != nullptr;
    if (!received) {
        *size = 0;
    } else {
        std::memset(buffer, 0, *size);
        const uint8_t count = std::min(*size, ucHostStringLength);
        std::memcpy(buffer, aucHostName, count);
        *size = count;
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return received;
}

bool ANTFSClientChannel::GetRequestParameters(ANTFS_REQUEST_PARAMS* request) {
    if (request == nullptr || ucCurrentCommand == 0)
        return false;
    DSIThread_MutexLock(&stMutexCriticalSection);
    *request = stRequest;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return true;
}

bool ANTFSClientChannel::GetRequestedFileIndex(uint16_t* index) {
    if (index == nullptr || ucCurrentCommand == 0)
        return false;
    DSIThread_MutexLock(&stMutexCriticalSection);
    *index = stRequest.usFileIndex;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return true;
}

bool ANTFSClientChannel::GetDisconnectParameters(ANTFS_DISCONNECT_PARAMS* parameters) {
    if (parameters == nullptr)
        return false;
    DSIThread_MutexLock(&stMutexCriticalSection);
    *parameters = stDisconnect;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return true;
}

// Responses.

void ANTFSClientChannel::AddResponse(ANTFS_CLIENT_RESPONSE response) {
    clResponseQueue.AddResponse(response);
}

ANTFS_CLIENT_RESPONSE ANTFSClientChannel::WaitForResponse(uint32_t timeoutMs) {
    return clResponseQueue.WaitForResponse(timeoutMs);
}

// The beacon.

// The beacon is built on the message thread as well as on the worker: what goes into it is
// read and written under the state lock, which the caller holds here.
void ANTFSClientChannel::BuildStatusByte1() {
    ucStatusByte1 = static_cast<uint8_t>(
        (stParams.ucLinkPeriod & 0x07) | (stParams.bPairingEnabled ? 0x08 : 0) |
        (stParams.bUploadEnabled ? 0x10 : 0) | (stParams.bDataAvailable ? 0x20 : 0));
}

void ANTFSClientChannel::BuildBeacon(uint8_t* beacon) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    const int32_t s = eStatus;
    uint8_t state;
    if (ucCurrentCommand != 0 && s >= ANTFS_CLIENT_STATE_CONNECTED)
        state = 3;  // busy with a host command
    else if (s <= ANTFS_CLIENT_STATE_BEACONING)
        state = 0;
    else if (s <= ANTFS_CLIENT_STATE_PAIRING_WAIT_FOR_RESPONSE)
        state = 1;
    else
        state = 2;
    beacon[0] = 0x43;
    beacon[1] = ucStatusByte1;
    beacon[2] = state;
    beacon[3] = stParams.ucAuthType;
    if (s <= ANTFS_CLIENT_STATE_BEACONING) {
        put16(&beacon[4], stParams.usBeaconDeviceType);
        put16(&beacon[6], stParams.usBeaconDeviceManufID);
    } else {
        put32(&beacon[4], ulHostSerialNumber);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

bool ANTFSClientChannel::SendBeacon() {
    uint8_t beacon[8];
    BuildBeacon(beacon);
    // Also on the message thread, which may still deliver while the engine closes.
    DSIFramerANT* const framer = Framer();
    return framer != nullptr && framer->SendBroadcastData(ucChannelNumber, beacon);
}

void ANTFSClientChannel::ClearIntake() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    bRxError = false;
    bCommandComplete = false;
    bLastPacket = false;
    ulPacketCount = 0;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

// The worker.

DSI_THREAD_RETURN ANTFSClientChannel::ThreadStart(void* engine) {
    DSIThread_SetThreadName("ANTFSClient");
    static_cast<ANTFSClientChannel*>(engine)->ANTFSThread();
    return nullptr;
}

DSI_THREAD_RETURN ANTFSClientChannel::PairingTimerStart(void* engine) {
    static_cast<ANTFSClientChannel*>(engine)->TimerCallback();
    return nullptr;
}

void ANTFSClientChannel::TimerCallback() {
    if (!bTimerReady)
        return;
    DSIThread_MutexLock(&stMutexPairing);
    bool expiredNow = false;
    if (eStatus == ANTFS_CLIENT_STATE_PAIRING_WAIT_FOR_RESPONSE && ucPairingCountdown != 255 &&
        ucPairingCountdown > 0) {
        if (--ucPairingCountdown == 0) {
            bPairingExpired = true;
            expiredNow = true;
        }
    }
    DSIThread_MutexUnlock(&stMutexPairing);
    if (!expiredNow)
        return;
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (eStatus == ANTFS_CLIENT_STATE_PAIRING_WAIT_FOR_RESPONSE && eRequest == REQUEST_NONE)
        Post(REQUEST_AUTHENTICATE);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

uint8_t ANTFSClientChannel::ResponseCode() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    const uint8_t code = ucResponseCode;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return code;
}

void ANTFSClientChannel::AddAnswerResponse(Return result, const AnswerResponses& responses) {
    // The code is read once: the intake may set another one in between, past the table's end.
    const uint8_t code = ResponseCode();
    if (result == RETURN_PASS)
        AddResponse(responses.pass);
    else if (result == RETURN_REJECT)
        AddResponse(responses.rejectedWithCode[code <= 3 ? code : 0]);
    else if (result == RETURN_FAIL)
        AddResponse(responses.fail);
}

void ANTFSClientChannel::MarkSerialError() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (eRequest <= REQUEST_CONNECTION_LOST)
        eRequest = REQUEST_SERIAL_ERROR;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSClientChannel::HandleSerialError() {
    HandleSerialFailure(eRequest, REQUEST_SERIAL_ERROR, REQUEST_SERIAL_ERROR_HANDLED);
}

void ANTFSClientChannel::ResetClientState() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    ResetClientStateLocked();
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSClientChannel::ResetClientStateLocked() {
    DSICancel_Set(pscCancel, 0);
    bRxError = bCommandComplete = bLastPacket = bEvent = false;
    ulPacketCount = 0;
    bReturnToBroadcast = false;
    ucPairingCountdown = 255;
    bPairingExpired = false;
    ucRequestedAuthType = 255;
    bNameReceived = false;
    ucHostStringReceived = ucHostStringLength = ucPassKeyCompared = 0;
    bAccept = false;
    stRequest = {};
    ucResponseCode = 255;
    usAnsweredIndex = 0;
    ulFileSize = ulAnswerOffset = ulBlockLength = ulUploadMaxSize = ulMaxBlockSize = 0;
    usRunningCrc = 0;
    ulProgress = 0;
    if (eStatus != ANTFS_CLIENT_STATE_OFF) {
        eStatus = ANTFS_CLIENT_STATE_IDLE;
        pucData = nullptr;
    }
    eRequest = REQUEST_NONE;
    ucCurrentCommand = 0;
}

int32_t ANTFSClientChannel::RunningStatus(Request request) {
    switch (request) {
        case REQUEST_OPEN_BEACON:
            return ANTFS_CLIENT_STATE_OPENING;
        case REQUEST_AUTHENTICATE:
            return ANTFS_CLIENT_STATE_AUTHENTICATING;
        case REQUEST_DOWNLOAD_RESPONSE:
            return ANTFS_CLIENT_STATE_DOWNLOADING;
        case REQUEST_UPLOAD_RESPONSE:
            return ANTFS_CLIENT_STATE_UPLOADING;
        case REQUEST_ERASE_RESPONSE:
            // No state of its own: the answer goes out in transport, where it ends, the owner's
            // decision taken (the erase command stays current, so the host is shown busy).
            return ANTFS_CLIENT_STATE_TRANSPORT;
        default:
            return ANTFS_CLIENT_STATE_OFF;
    }
}

void ANTFSClientChannel::ANTFSThread() {
    while (!bKill) {
        DSIThread_MutexLock(&stMutexCriticalSection);
        if (DSICancel_Get(pscCancel) == 1) {
            DSICancel_Set(pscCancel, 0);
            if (eRequest != REQUEST_INIT && eRequest != REQUEST_SERIAL_ERROR)
                eRequest = REQUEST_NONE;
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            AddResponse(ANTFS_CLIENT_RESPONSE_CANCEL_DONE);
            DSIThread_MutexLock(&stMutexCriticalSection);
        }
        if (eRequest == REQUEST_NONE) {
            const uint32_t waitMs =
                stParams.ucBeaconTimeout == 255 ? 255000u : stParams.ucBeaconTimeout * 1000u;
            const uint32_t start = DSIThread_GetSystemTime();
            bool timedOut = false;
            while (eRequest == REQUEST_NONE && !bKill && DSICancel_Get(pscCancel) == 0) {
                const uint32_t spent = DSIThread_GetSystemTime() - start;
                if (spent >= waitMs) {
                    timedOut = true;
                    break;
                }
                DSIThread_CondTimedWait(&stCondRequest, &stMutexCriticalSection, waitMs - spent);
            }
            const int32_t s = eStatus;
            if (timedOut && eRequest == REQUEST_NONE) {
                if (stParams.ucBeaconTimeout != 255) {
                    if (s > ANTFS_CLIENT_STATE_BEACONING && ucCurrentCommand == 0)
                        Post(REQUEST_CONNECTION_LOST);
                } else if (s == ANTFS_CLIENT_STATE_WAIT_FOR_ERASE_RESPONSE) {
                    ucResponseCode = 1;
                    Post(REQUEST_ERASE_RESPONSE);
                } else if (s == ANTFS_CLIENT_STATE_WAIT_FOR_DOWNLOAD_RESPONSE) {
                    ucResponseCode = 3;
                    ulBlockLength = ulAnswerOffset = ulFileSize = 0;
                    Post(REQUEST_DOWNLOAD_RESPONSE);
                }
            }
            const bool relink =
                timedOut && eRequest == REQUEST_NONE && s == ANTFS_CLIENT_STATE_BEACONING;
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            if (relink && !SendBeacon())
                MarkSerialError();
            continue;
        }
        // Taken at once, so that what is posted while it runs is kept for the next turn. The
        // status it runs in comes with it, under the same lock: no request that this status
        // refuses (the owner's answer once more) is posted in between, to change what the step
        // reads.
        const Request request = eRequest;
        // The after-step handles these itself.
        if (request != REQUEST_CONNECTION_LOST && request != REQUEST_SERIAL_ERROR &&
            request != REQUEST_SERIAL_ERROR_HANDLED)
            eRequest = REQUEST_NONE;
        if (const int32_t running = RunningStatus(request); running != ANTFS_CLIENT_STATE_OFF)
            eStatus = running;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (bKill)
            break;

        Return result;
        switch (request) {
            case REQUEST_INIT:
                ResetClientState();
                eStatus = ANTFS_CLIENT_STATE_IDLE;
                AddResponse(ANTFS_CLIENT_RESPONSE_INIT_PASS);
                break;
            case REQUEST_OPEN_BEACON:
                result = AttemptOpenBeacon();
                if (result == RETURN_PASS) {
                    if (SwitchToLink() == RETURN_SERIAL_ERROR) {
                        MarkSerialError();
                    } else {
                        eStatus = ANTFS_CLIENT_STATE_BEACONING;
                        AddResponse(ANTFS_CLIENT_RESPONSE_BEACON_OPEN);
                    }
                } else if (result == RETURN_SERIAL_ERROR) {
                    MarkSerialError();
                } else {
                    eStatus = ANTFS_CLIENT_STATE_IDLE;
                }
                break;
            case REQUEST_CLOSE_BEACON: {
                DSIThread_MutexLock(&stMutexCriticalSection);
                const bool toBroadcast = bReturnToBroadcast;
                DSIThread_MutexUnlock(&stMutexCriticalSection);
                if (!toBroadcast && !pclANT->CloseChannel(ucChannelNumber, kCloseMs)) {
                    MarkSerialError();
                    break;
                }
                // Idle with the reset, under its lock: an open posted once the status allowed
                // it would be cleared by the reset.
                ResetClientState();
                AddResponse(ANTFS_CLIENT_RESPONSE_BEACON_CLOSED);
                break;
            }
            case REQUEST_CONNECT:
                result = SwitchToAuthenticate();
                if (result == RETURN_PASS) {
                    AddResponse(ANTFS_CLIENT_RESPONSE_CONNECT_PASS);
                } else if (result == RETURN_SERIAL_ERROR) {
                    MarkSerialError();
                } else {
                    eStatus = ANTFS_CLIENT_STATE_BEACONING;
                }
                break;
            case REQUEST_DISCONNECT: {
                DSIThread_MutexLock(&stMutexCriticalSection);
                const bool toBroadcast = stDisconnect.ucCommandType == 1;
                DSIThread_MutexUnlock(&stMutexCriticalSection);
                result = SwitchToLink();
                if (result == RETURN_SERIAL_ERROR) {
                    MarkSerialError();
                } else if (result == RETURN_PASS) {
                    if (toBroadcast) {
                        ResetClientState();
                        eStatus = ANTFS_CLIENT_STATE_IDLE;
                    } else {
                        eStatus = ANTFS_CLIENT_STATE_BEACONING;
                    }
                    AddResponse(ANTFS_CLIENT_RESPONSE_DISCONNECT_PASS);
                }
                break;
            }
            case REQUEST_PING:
                break;
            case REQUEST_AUTHENTICATE: {
                DSIThread_MutexLock(&stMutexPairing);
                const bool expired = bPairingExpired;
                DSIThread_MutexUnlock(&stMutexPairing);
                if (expired) {
                    DSIThread_MutexLock(&stMutexCriticalSection);
                    bAccept = false;
                    DSIThread_MutexUnlock(&stMutexCriticalSection);
                    AddResponse(ANTFS_CLIENT_RESPONSE_PAIRING_TIMEOUT);
                }
                result = AttemptAuthenticateResponse();
                if (result == RETURN_PASS) {
                    if (SwitchToTransport() == RETURN_SERIAL_ERROR)
                        MarkSerialError();
                    AddResponse(ANTFS_CLIENT_RESPONSE_AUTHENTICATE_PASS);
                } else if (result == RETURN_REJECT) {
                    if (SwitchToLink() == RETURN_SERIAL_ERROR)
                        MarkSerialError();
                    AddResponse(ANTFS_CLIENT_RESPONSE_AUTHENTICATE_REJECT);
                } else if (result == RETURN_SERIAL_ERROR) {
                    MarkSerialError();
                } else {
                    if (SwitchToAuthenticate() == RETURN_SERIAL_ERROR)
                        MarkSerialError();
                    if (result == RETURN_NA)
                        AddResponse(ANTFS_CLIENT_RESPONSE_AUTHENTICATE_NA);
                }
                break;
            }
            case REQUEST_PAIRING: {
                eStatus = ANTFS_CLIENT_STATE_PAIRING_WAIT_FOR_RESPONSE;
                // The owner may set the time-out at any time; the locks are taken one after
                // the other, never nested.
                DSIThread_MutexLock(&stMutexCriticalSection);
                const uint8_t timeout = stParams.ucPairingTimeout;
                DSIThread_MutexUnlock(&stMutexCriticalSection);
                DSIThread_MutexLock(&stMutexPairing);
                bPairingExpired = false;
                ucPairingCountdown = timeout;
                DSIThread_MutexUnlock(&stMutexPairing);
                AddResponse(ANTFS_CLIENT_RESPONSE_PAIRING_REQUEST);
                break;
            }
            case REQUEST_CHANGE_LINK:
                if (SwitchLinkParameters() == RETURN_SERIAL_ERROR)
                    MarkSerialError();
                break;
            case REQUEST_DOWNLOAD:
                DSIThread_MutexLock(&stMutexCriticalSection);
                usAnsweredIndex = stRequest.usFileIndex;
                DSIThread_MutexUnlock(&stMutexCriticalSection);
                eStatus = ANTFS_CLIENT_STATE_WAIT_FOR_DOWNLOAD_RESPONSE;
                AddResponse(ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST);
                break;
            case REQUEST_DOWNLOAD_RESPONSE: {
                result = AttemptDownloadResponse();
                if (result == RETURN_SERIAL_ERROR) {
                    MarkSerialError();
                    break;
                }
                if (SwitchToTransport() == RETURN_SERIAL_ERROR)
                    MarkSerialError();
                static constexpr AnswerResponses kDownload = {
                    ANTFS_CLIENT_RESPONSE_DOWNLOAD_PASS,
                    ANTFS_CLIENT_RESPONSE_DOWNLOAD_FAIL,
                    {ANTFS_CLIENT_RESPONSE_DOWNLOAD_REJECT,
                     ANTFS_CLIENT_RESPONSE_DOWNLOAD_INVALID_INDEX,
                     ANTFS_CLIENT_RESPONSE_DOWNLOAD_FILE_NOT_READABLE,
                     ANTFS_CLIENT_RESPONSE_DOWNLOAD_NOT_READY}};
                AddAnswerResponse(result, kDownload);
                break;
            }
            case REQUEST_UPLOAD_RESPONSE: {
                static constexpr AnswerResponses kUpload = {
                    ANTFS_CLIENT_RESPONSE_UPLOAD_PASS,
                    ANTFS_CLIENT_RESPONSE_UPLOAD_FAIL,
                    {ANTFS_CLIENT_RESPONSE_UPLOAD_REJECT,
                     ANTFS_CLIENT_RESPONSE_UPLOAD_INVALID_INDEX,
                     ANTFS_CLIENT_RESPONSE_UPLOAD_FILE_NOT_WRITEABLE,
                     ANTFS_CLIENT_RESPONSE_UPLOAD_INSUFFICIENT_SPACE}};
                result = AttemptUploadResponse();
                AddAnswerResponse(result, kUpload);
                if (result == RETURN_SERIAL_ERROR || SwitchToTransport() == RETURN_SERIAL_ERROR)
                    MarkSerialError();
                break;
            }
            case REQUEST_ERASE:
                eStatus = ANTFS_CLIENT_STATE_WAIT_FOR_ERASE_RESPONSE;
                AddResponse(ANTFS_CLIENT_RESPONSE_ERASE_REQUEST);
                break;
            case REQUEST_ERASE_RESPONSE:
                result = AttemptEraseResponse();
                if (result == RETURN_PASS)
                    AddResponse(ANTFS_CLIENT_RESPONSE_ERASE_PASS);
                else if (result == RETURN_REJECT)
                    AddResponse(ANTFS_CLIENT_RESPONSE_ERASE_REJECT);
                else if (result == RETURN_FAIL)
                    AddResponse(ANTFS_CLIENT_RESPONSE_ERASE_FAIL);
                if (result == RETURN_SERIAL_ERROR || SwitchToTransport() == RETURN_SERIAL_ERROR)
                    MarkSerialError();
                break;
            default:
                break;
        }

        // After the step: a lost connection, then a serial failure and its handling. The state
        // lock is not held while the framer is called or a response is queued.
        DSIThread_MutexLock(&stMutexCriticalSection);
        const bool lost = eRequest == REQUEST_CONNECTION_LOST;
        if (lost)
            eRequest = REQUEST_NONE;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (lost && eStatus > ANTFS_CLIENT_STATE_BEACONING) {
            if (SwitchToLink() == RETURN_SERIAL_ERROR) {
                DSIThread_MutexLock(&stMutexCriticalSection);
                eRequest = REQUEST_SERIAL_ERROR;
                DSIThread_MutexUnlock(&stMutexCriticalSection);
            }
            AddResponse(ANTFS_CLIENT_RESPONSE_CONNECTION_LOST);
        }
        DSIThread_MutexLock(&stMutexCriticalSection);
        const Request after = eRequest;
        if (after == REQUEST_SERIAL_ERROR_HANDLED) {
            ResetClientStateLocked();
            eStatus = ANTFS_CLIENT_STATE_IDLE;
            eRequest = REQUEST_INIT;
        }
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (after == REQUEST_SERIAL_ERROR) {
            HandleSerialError();
            AddResponse(ANTFS_CLIENT_RESPONSE_SERIAL_FAIL);
        }
    }
    WorkerEnded();
}

// Beacon states.

ANTFSClientChannel::Return ANTFSClientChannel::AttemptOpenBeacon() {
    uint8_t status = 0;
    if (!pclANT->GetChannelStatus(ucChannelNumber, &status, kCommandMs))
        return RETURN_SERIAL_ERROR;
    if ((status & 0x03) == 3)
        return RETURN_PASS;
    if ((status & 0x03) == 1 && !pclANT->UnAssignChannel(ucChannelNumber, kCommandMs))
        return RETURN_SERIAL_ERROR;
    // The owner's settings, as they are now.
    DSIThread_MutexLock(&stMutexCriticalSection);
    const uint8_t network = ucNetworkNumber;
    uint8_t key[sizeof aucNetworkKey];
    std::memcpy(key, aucNetworkKey, sizeof key);
    const bool custom = bCustomPower;
    const uint8_t power = ucBeaconPower;
    const uint16_t deviceNumber = usDeviceNumber;
    const uint8_t deviceType = ucDeviceType;
    const uint8_t transmissionType = ucTransmissionType;
    const uint16_t period = usChannelPeriod;
    const uint8_t frequency = ucBeaconFrequency;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (!pclANT->SetNetworkKey(network, key, kCommandMs) ||
        !pclANT->AssignChannel(ucChannelNumber, 0x10, network, kCommandMs) ||
        !pclANT->SetChannelPeriod(ucChannelNumber, period, kCommandMs) ||
        !pclANT->SetChannelRFFrequency(ucChannelNumber, frequency, kCommandMs))
        return RETURN_SERIAL_ERROR;
    if (custom) {
        if (!pclANT->SetChannelTransmitPower(ucChannelNumber, power, kCommandMs) &&
            !pclANT->SetAllChannelsTransmitPower(power, kCommandMs))
            return RETURN_SERIAL_ERROR;
    }
    if (!pclANT->SetChannelID(ucChannelNumber, deviceNumber, deviceType, transmissionType,
                              kCommandMs) ||
        !pclANT->OpenChannel(ucChannelNumber, kCommandMs))
        return RETURN_SERIAL_ERROR;
    return RETURN_PASS;
}

ANTFSClientChannel::Return ANTFSClientChannel::SwitchToLink() {
    if (eStatus > ANTFS_CLIENT_STATE_IDLE) {
        DSIThread_MutexLock(&stMutexCriticalSection);
        BuildStatusByte1();
        ucBeaconFrequency = stParams.ucBeaconFrequency;
        usChannelPeriod = PeriodOfCode(stParams.ucLinkPeriod);
        const uint8_t frequency = ucBeaconFrequency;
        const uint16_t period = usChannelPeriod;
        const bool toBroadcast = bReturnToBroadcast;  // CloseBeacon may set it meanwhile
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (!TuneChannel(frequency, period))
            return RETURN_SERIAL_ERROR;
        ApplyTxPower(false);
        if (toBroadcast)
            return RETURN_PASS;
    }
    return Beacon(ANTFS_CLIENT_STATE_BEACONING);
}

ANTFSClientChannel::Return ANTFSClientChannel::SwitchToAuthenticate() {
    if (eStatus == ANTFS_CLIENT_STATE_BEACONING) {
        if (!TuneToLink())
            return RETURN_SERIAL_ERROR;
        ApplyTxPower(true);
    } else if (eStatus < ANTFS_CLIENT_STATE_BEACONING) {
        return RETURN_FAIL;
    }
    DSIThread_MutexLock(&stMutexPairing);
    ucPairingCountdown = 255;
    DSIThread_MutexUnlock(&stMutexPairing);
    return Beacon(ANTFS_CLIENT_STATE_CONNECTED);
}

ANTFSClientChannel::Return ANTFSClientChannel::SwitchToTransport() {
    if (eStatus < ANTFS_CLIENT_STATE_CONNECTED)
        return RETURN_FAIL;
    return Beacon(ANTFS_CLIENT_STATE_TRANSPORT);
}

// The beacon of a new state, with no command under way and the intake cleared.
ANTFSClientChannel::Return ANTFSClientChannel::Beacon(ANTFS_CLIENT_STATE state) {
    eStatus = state;
    ucCurrentCommand = 0;
    ClearIntake();
    return SendBeacon() ? RETURN_PASS : RETURN_SERIAL_ERROR;
}

// State lock held.
uint16_t ANTFSClientChannel::PeriodOfCode(uint8_t code) const {
    const uint16_t period = ANTFS_PeriodOfCode(code, usPeriodCode7);
    return period != 0 ? period : 4096;
}

bool ANTFSClientChannel::TuneChannel(uint8_t frequency, uint16_t period) {
    return pclANT->SetChannelRFFrequency(ucChannelNumber, frequency, kCommandMs) &&
           pclANT->SetChannelPeriod(ucChannelNumber, period, kCommandMs);
}

bool ANTFSClientChannel::TuneToLink() {
    // Decoded by the intake from the host's link command.
    DSIThread_MutexLock(&stMutexCriticalSection);
    const uint8_t frequency = ucLinkFrequency;
    const uint16_t period = PeriodOfCode(ucLinkPeriodCode);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return TuneChannel(frequency, period);
}

ANTFSClientChannel::Return ANTFSClientChannel::SwitchLinkParameters() {
    if (eStatus != ANTFS_CLIENT_STATE_TRANSPORT)
        return RETURN_FAIL;
    if (!TuneToLink())
        return RETURN_SERIAL_ERROR;
    ucCurrentCommand = 0;
    return SendBeacon() ? RETURN_PASS : RETURN_SERIAL_ERROR;
}

ANTFSClientChannel::Return ANTFSClientChannel::AttemptAuthenticateResponse() {
    const int32_t s = eStatus;
    if (s < ANTFS_CLIENT_STATE_CONNECTED || s > ANTFS_CLIENT_STATE_PAIRING_WAIT_FOR_RESPONSE)
        return RETURN_FAIL;
    uint8_t header[16];
    BuildBeacon(header);
    header[8] = 0x44;
    header[9] = 0x84;
    // What the intake decided and what the owner may set meanwhile, copied under the lock.
    uint8_t string[255];
    uint8_t length = 0;
    Return outcome;
    DSIThread_MutexLock(&stMutexCriticalSection);
    put32(&header[12], stParams.ulSerialNumber);
    if (ucRequestedAuthType == 1) {
        header[10] = 0;
        length = ucFriendlyNameLength;
        std::memcpy(string, aucFriendlyName, length);
        outcome = RETURN_NA;
    } else if (bAccept) {
        header[10] = 1;
        if (ucRequestedAuthType == 2) {
            length = ucPassKeyLength;
            std::memcpy(string, aucPassKey, length);
        }
        outcome = RETURN_PASS;
    } else {
        header[10] = 2;
        outcome = RETURN_REJECT;
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    header[11] = length;
    const ANTFS_DATA head{16, header};
    const ANTFS_DATA body{length, string};
    uint8_t sent = TRANSFER_FAILED;
    for (int i = 0; i < 8; ++i) {
        sent = pclANT->SendANTFSClientTransfer(ucChannelNumber, &head, nullptr,
                                               length > 0 ? &body : nullptr, 10000);
        if (sent != TRANSFER_FAILED)
            break;
    }
    return sent == TRANSFER_DONE ? outcome : RETURN_FAIL;
}
