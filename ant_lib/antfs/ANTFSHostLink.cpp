// The ANT-FS host's search, session request, link, authentication, frequency switch and
// disconnect.

#include <algorithm>
#include <cstring>

#include "ant_lib/antfs/ANTFSBytes.h"
#include "ant_lib/antfs/ANTFSHostChannel.h"

namespace {
using antfs::get32;
using antfs::put32;
constexpr uint8_t kStateMask = 0x03;
constexpr uint8_t kUnassigned = 0, kAssigned = 1, kSearching = 2, kTracking = 3;
}  // namespace

ANTFSHostChannel::Return ANTFSHostChannel::SetUpSearchChannel() {
    // The owner's settings, as they are now.
    DSIThread_MutexLock(&stMutexCriticalSection);
    const uint8_t network = ucNetworkNumber;
    uint8_t key[sizeof aucNetworkKey];
    std::memcpy(key, aucNetworkKey, sizeof key);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    bool keySet = false;
    for (int i = 0; i < 5 && !keySet; ++i)
        keySet = pclANT->SetNetworkKey(network, key, kCommandMs);
    if (!keySet || !pclANT->AssignChannel(ucChannelNumber, 0x00, network, kCommandMs) ||
        !pclANT->SetChannelPeriod(ucChannelNumber, usChannelPeriod, kCommandMs) ||
        !pclANT->SetChannelSearchTimeout(ucChannelNumber, 255, kCommandMs) ||
        !pclANT->SetChannelRFFrequency(ucChannelNumber, ucSearchFrequency, kCommandMs) ||
        !pclANT->SetFastSearch(ucChannelNumber, kCommandMs))
        return RETURN_SERIAL_ERROR;
    bAckTransferInProgress = false;
    return RETURN_PASS;
}

ANTFSHostChannel::Return ANTFSHostChannel::AttemptSearch() {
    bool firstPass = true;
    bool askedForSession = false;
    while (eStatus == ANTFS_HOST_STATE_SEARCHING && !bKill) {
        const bool first = firstPass;
        firstPass = false;
        if (Cancelled())
            return RETURN_CANCELLED;
        uint8_t status = 0;
        if (!pclANT->GetChannelStatus(ucChannelNumber, &status, kCommandMs))
            return RETURN_SERIAL_ERROR;
        bool setUp = false;
        switch (status & kStateMask) {
            case kUnassigned:
                setUp = true;
                break;
            case kSearching:
            case kTracking:
                if (!pclANT->CloseChannel(ucChannelNumber, kCloseMs))
                    return RETURN_SERIAL_ERROR;
                if (first || bAckTransferInProgress) {
                    if (!pclANT->UnAssignChannel(ucChannelNumber, 0))
                        return RETURN_SERIAL_ERROR;
                    setUp = true;
                }
                break;
            case kAssigned:
                if (first) {
                    if (!pclANT->UnAssignChannel(ucChannelNumber, 0))
                        return RETURN_SERIAL_ERROR;
                    setUp = true;
                }
                break;
        }
        if (setUp && SetUpSearchChannel() != RETURN_PASS)
            return RETURN_SERIAL_ERROR;

        DSIThread_MutexLock(&stMutexCriticalSection);
        const uint8_t proximity = ucProximityThreshold;
        const uint16_t deviceNumber = usSearchDeviceNumber;
        const uint8_t channelDeviceType = ucDeviceType;
        const uint8_t transmissionType = ucTransmissionType;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (proximity != 0)
            pclANT->SetProximitySearch(ucChannelNumber, proximity, kCommandMs);
        if (!pclANT->SetChannelID(ucChannelNumber, deviceNumber, channelDeviceType,
                                  transmissionType, kCommandMs))
            return RETURN_SERIAL_ERROR;
        DSIThread_MutexLock(&stMutexCriticalSection);
        bBeaconReceived = false;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (!pclANT->OpenChannel(ucChannelNumber, kCommandMs))
            return RETURN_SERIAL_ERROR;

        // Wait for a beacon.
        for (;;) {
            DSIThread_MutexLock(&stMutexCriticalSection);
            const bool received = bBeaconReceived;
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            if (received)
                break;
            if (!pclANT->GetChannelStatus(ucChannelNumber, &status, kCommandMs))
                return RETURN_FAIL;
            const uint8_t state = status & kStateMask;
            if (state != kSearching && state != kTracking)
                return RETURN_FAIL;
            WaitForEvent(60000);
            if (Cancelled())
                return RETURN_CANCELLED;
        }

        DSIThread_MutexLock(&stMutexCriticalSection);
        const bool accepted = bBeaconAccepted;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (!accepted) {
            if (!bRequestSession)
                continue;
            const Return session = AttemptRequestSession();
            if (session != RETURN_PASS)
                continue;
            askedForSession = true;
        }
        if (ucClientState != kClientLink)
            continue;
        uint16_t number = 0;
        uint8_t type = 0, transmission = 0;
        if (!pclANT->GetChannelID(ucChannelNumber, &number, &type, &transmission, kCommandMs))
            continue;
        DSIThread_MutexLock(&stMutexCriticalSection);
        usFoundDeviceNumber = number;
        ucFoundChannelDeviceType = type;
        ucFoundTransmissionType = transmission;
        stFoundDeviceParameters.ulDeviceID =
            (stFoundDeviceParameters.ulDeviceID & 0xFFFF0000u) | number;
        const ANTFS_DEVICE_PARAMETERS found = stFoundDeviceParameters;
        const uint16_t manufacturer = usFoundManufacturer;
        const uint16_t deviceType = usFoundDeviceType;
        DSIThread_MutexUnlock(&stMutexCriticalSection);

        // The blackout list's lock is taken alone, after the state lock is let go.
        if (!IsBlackedOut(number, manufacturer, deviceType) && IsDeviceMatched(found, true))
            return RETURN_PASS;
        if (askedForSession) {
            // A client woken by this host goes back to broadcasting.
            DSIThread_MutexLock(&stMutexCriticalSection);
            ucDisconnectType = 1;
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            const Return back = AttemptDisconnect();
            if (back == RETURN_SERIAL_ERROR)
                return back;
            SetStatus(ANTFS_HOST_STATE_SEARCHING);
            askedForSession = false;
        }
    }
    return RETURN_FAIL;
}

void ANTFSHostChannel::EndCancelled() {
    if (AttemptDisconnect() == RETURN_PASS)
        SetStatus(ANTFS_HOST_STATE_IDLE);
    else
        MarkSerialError();
}

void ANTFSHostChannel::RunSearchRequest() {
    const Return search = AttemptSearch();
    if (search == RETURN_SERIAL_ERROR) {
        MarkSerialError();
        return;
    }
    if (search == RETURN_CANCELLED) {
        EndCancelled();
        return;
    }
    if (search != RETURN_PASS)
        return;  // the search goes on

    const Return link = AttemptConnect();
    if (link == RETURN_SERIAL_ERROR) {
        MarkSerialError();
        return;
    }
    // A connect cancelled ends the search as a cancel during the search does: the client may
    // have heard the link command, so it is let go.
    if (link == RETURN_CANCELLED) {
        EndCancelled();
        return;
    }
    if (link != RETURN_PASS)
        return;

    // Learn the client's serial number and name before reporting it.
    ucAuthType = 1;
    ucAuthStringLength = 0;
    uint8_t nameSize = sizeof aucFriendlyName;
    pucResponseBuffer = aucFriendlyName;
    pucResponseBufferSize = &nameSize;
    ulAuthTimeout = 5000;
    const Return auth = AttemptAuthenticate();
    pucResponseBuffer = nullptr;
    pucResponseBufferSize = nullptr;
    if (auth == RETURN_PASS || auth == RETURN_NA) {
        DSIThread_MutexLock(&stMutexCriticalSection);
        ucFriendlyNameLength = nameSize;
        stFoundDeviceParameters.ulDeviceID = ulClientSerialNumber;
        const ANTFS_DEVICE_PARAMETERS found = stFoundDeviceParameters;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (IsDeviceMatched(found, false)) {
            SetStatus(ANTFS_HOST_STATE_CONNECTED);
            AddResponse(ANTFS_HOST_RESPONSE_CONNECT_PASS);
            return;
        }
        if (AttemptDisconnect() == RETURN_PASS)
            SetStatus(ANTFS_HOST_STATE_IDLE);
        else
            MarkSerialError();
        return;
    }
    const Return dropped = AttemptDisconnect();
    if (dropped != RETURN_PASS) {
        MarkSerialError();
        return;
    }
    if (auth == RETURN_CANCELLED)
        SetStatus(ANTFS_HOST_STATE_IDLE);
    else
        SetStatus(ANTFS_HOST_STATE_SEARCHING);  // the search goes on
}

ANTFSHostChannel::Return ANTFSHostChannel::AttemptRequestSession() {
    uint8_t status = 0;
    if (!pclANT->GetChannelStatus(ucChannelNumber, &status, kCommandMs) ||
        (status & kStateMask) != kTracking)
        return RETURN_FAIL;
    uint16_t number = 0;
    uint8_t type = 0, transmission = 0;
    pclANT->GetChannelID(ucChannelNumber, &number, &type, &transmission, kCommandMs);

    const uint8_t page70[8] = {0x46, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x43, 0x02};
    const uint8_t asked = SendAcknowledgedRetry(page70, 3000, 4);
    if (asked == TRANSFER_CANCELLED)
        return RETURN_CANCELLED;
    if (asked != TRANSFER_DONE)
        return RETURN_FAIL;

    for (int i = 0; i < 4; ++i) {
        DSIThread_MutexLock(&stMutexCriticalSection);
        bBeaconReceived = false;
        bEvent = false;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (!WaitForEvent(3000))
            return RETURN_FAIL;
        if (Cancelled())
            return RETURN_CANCELLED;
        DSIThread_MutexLock(&stMutexCriticalSection);
        const bool ok = bBeaconReceived && bBeaconAccepted;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (ok) {
            if (eStatus != ANTFS_HOST_STATE_SEARCHING) {
                DSIThread_MutexLock(&stMutexCriticalSection);
                usFoundDeviceNumber = number;
                ucFoundChannelDeviceType = type;
                ucFoundTransmissionType = transmission;
                DSIThread_MutexUnlock(&stMutexCriticalSection);
            }
            return RETURN_PASS;
        }
    }
    return RETURN_FAIL;
}

ANTFSHostChannel::Return ANTFSHostChannel::AttemptConnect() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool beacon = bBeaconReceived;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (!beacon)
        return RETURN_FAIL;

    ucTransportFrequency = ChooseTransportFrequency();
    uint8_t link[8] = {0x44, 0x02, ucTransportFrequency, 4};
    put32(&link[4], ulHostSerialNumber);
    const uint8_t sent = SendAcknowledgedRetry(link, 3000, 8);
    if (sent == TRANSFER_CANCELLED)
        return RETURN_CANCELLED;
    if (sent != TRANSFER_DONE)
        return RETURN_FAIL;
    if (!pclANT->SetChannelPeriod(ucChannelNumber, 4096, kCommandMs) ||
        !pclANT->SetChannelSearchTimeout(ucChannelNumber, 3, kCommandMs) ||
        !pclANT->SetChannelRFFrequency(ucChannelNumber, ucTransportFrequency, kCommandMs))
        return RETURN_SERIAL_ERROR;

    for (int i = 0; i < 4; ++i) {
        ClearEvent();
        if (!WaitForEvent(3000)) {
            ucStaleScore = 100;
            return RETURN_FAIL;
        }
        if (Cancelled())
            return RETURN_CANCELLED;
        if (ucClientState == kClientAuthentication) {
            DSIThread_MutexLock(&stMutexCriticalSection);
            const uint32_t echoed = ulEchoedHostSerial;
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            if (echoed == ulHostSerialNumber)
                return RETURN_PASS;
            ucStaleScore = 100;
            return RETURN_FAIL;
        }
    }
    RaiseStale(25);
    return RETURN_FAIL;
}

ANTFSHostChannel::Return ANTFSHostChannel::AttemptAuthenticate() {
    const uint8_t state = ucClientState;
    if (state != kClientAuthentication && state != kClientBusy)
        return RETURN_FAIL;
    DSIThread_MutexLock(&stMutexCriticalSection);
    ulReceived = 0;
    bResponseComplete = false;
    bRxError = false;
    DSIThread_MutexUnlock(&stMutexCriticalSection);

    uint8_t command[8] = {0x44, 0x04, ucAuthType, ucAuthStringLength};
    put32(&command[4], ulHostSerialNumber);
    const uint8_t zeros[8] = {};
    uint8_t sent = TRANSFER_FAILED;
    for (int i = 0; i < 8; ++i) {
        sent = SendUnlessCancelled([&] {
            return ucAuthStringLength == 0
                       ? pclANT->SendAcknowledgedData(ucChannelNumber, command, 10000, true)
                       : pclANT->SendANTFSTransfer(ucChannelNumber, command, zeros, aucAuthString,
                                                   ucAuthStringLength, 10000, nullptr, true);
        });
        if (sent != TRANSFER_FAILED)
            break;
    }
    if (sent == TRANSFER_CANCELLED)
        return RETURN_CANCELLED;
    if (sent != TRANSFER_DONE)
        return RETURN_FAIL;

    const uint32_t start = DSIThread_GetSystemTime();
    int allowance = 5;
    bool accepted = false;
    while (DSIThread_GetSystemTime() - start < ulAuthTimeout) {
        WaitForEvent(3000);
        if (Cancelled())
            return RETURN_CANCELLED;
        // The answer's header and string, copied while the intake cannot replace them.
        uint8_t answer[8 + 255];
        const bool complete = TakeAnswer(0x84, answer, sizeof answer);
        DSIThread_MutexLock(&stMutexCriticalSection);
        const bool error = bRxError;
        if (complete)
            ulClientSerialNumber = get32(&answer[4]);
        const bool busyExempt =
            bSpecialDeviceActive || (usFoundManufacturer == 2 && usFoundDeviceType == 1);
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (complete) {
            const uint8_t code = answer[2];
            const uint8_t length = answer[3];
            if (pucResponseBuffer != nullptr && pucResponseBufferSize != nullptr) {
                const uint8_t count = std::min(*pucResponseBufferSize, length);
                // The friendly name is read by the application's getter.
                DSIThread_MutexLock(&stMutexCriticalSection);
                std::memcpy(pucResponseBuffer, &answer[8], count);
                DSIThread_MutexUnlock(&stMutexCriticalSection);
                *pucResponseBufferSize = count;
            }
            if (code == 2)
                return RETURN_REJECT;
            if (code != 1)
                return RETURN_NA;
            accepted = true;
            break;
        }
        if (error || (ucClientState != kClientBusy && !busyExempt)) {
            if (allowance == 0)
                return RETURN_FAIL;
            --allowance;
            DSIThread_MutexLock(&stMutexCriticalSection);
            bRxError = false;
            DSIThread_MutexUnlock(&stMutexCriticalSection);
        }
    }
    return accepted ? RETURN_PASS : RETURN_FAIL;
}

bool ANTFSHostChannel::TakeChannelDown() {
    // The intake reopens the channel when the chip ends a search while a transfer runs, and the
    // chip closes it by itself when a search times out: either may come between the status read
    // and the command, which the chip then refuses. The status is read again and the channel
    // taken down from where it stands; only a chip that keeps refusing, or does not answer, is
    // a serial failure.
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint8_t status = 0;
        if (!pclANT->GetChannelStatus(ucChannelNumber, &status, kCommandMs))
            return false;
        const uint8_t state = status & kStateMask;
        if (state == kUnassigned)
            return true;
        if ((state == kSearching || state == kTracking) &&
            !pclANT->CloseChannel(ucChannelNumber, kCloseMs))
            continue;
        if (pclANT->UnAssignChannel(ucChannelNumber, kCommandMs))
            return true;
    }
    return false;
}

ANTFSHostChannel::Return ANTFSHostChannel::AttemptDisconnect() {
    if (eStatus != ANTFS_HOST_STATE_SEARCHING)
        SetStatus(ANTFS_HOST_STATE_DISCONNECTING);
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool beacon = bBeaconReceived;
    bBeaconReceived = false;
    const uint8_t type = ucDisconnectType;
    const uint8_t command[8] = {0x44, 0x03, type, ucDisconnectDuration, ucDisconnectAppDuration};
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (beacon)
        SendAcknowledgedRetry(command, 3000, 8, AfterCancel::SendAnyway);
    if (type == 1) {
        if (!pclANT->SetChannelPeriod(ucChannelNumber, usChannelPeriod, kCommandMs) ||
            !pclANT->SetChannelRFFrequency(ucChannelNumber, ucSearchFrequency, kCommandMs))
            return RETURN_SERIAL_ERROR;
    } else if (!TakeChannelDown()) {
        return RETURN_SERIAL_ERROR;
    }
    // The intake decodes every beacon into these: cleared under the same lock.
    DSIThread_MutexLock(&stMutexCriticalSection);
    usFoundManufacturer = 0;
    usFoundDeviceType = 0;
    bDataAvailable = false;
    ucDisconnectType = ucDisconnectDuration = ucDisconnectAppDuration = 0;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return RETURN_PASS;
}

ANTFSHostChannel::Return ANTFSHostChannel::AttemptSwitchFrequency() {
    // The request's own frequency and period: the owner may post the next switch while this one
    // runs (the status stays transport), and that one's values are for its own turn.
    DSIThread_MutexLock(&stMutexCriticalSection);
    ucTransportFrequency = ChooseTransportFrequency();
    const uint8_t periodCode = ucLinkPeriodCode;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    uint8_t link[8] = {0x44, 0x02, ucTransportFrequency, periodCode};
    put32(&link[4], ulHostSerialNumber);
    const uint8_t sent = SendAcknowledgedRetry(link, 3000, 8);
    if (sent == TRANSFER_CANCELLED)
        return RETURN_CANCELLED;
    if (sent != TRANSFER_DONE)
        return RETURN_FAIL;
    if (periodCode != 7) {
        const uint16_t period =
            periodCode > 3 ? 4096 : ANTFS_PeriodOfCode(periodCode, usChannelPeriod);
        if (!pclANT->SetChannelPeriod(ucChannelNumber, period, kCommandMs))
            return RETURN_SERIAL_ERROR;
    }
    if (!pclANT->SetChannelRFFrequency(ucChannelNumber, ucTransportFrequency, kCommandMs))
        return RETURN_SERIAL_ERROR;
    for (int i = 0; i < 4; ++i) {
        if (!WaitForEvent(3000))
            return RETURN_FAIL;
        if (Cancelled())
            return RETURN_CANCELLED;
        if (ucClientState == kClientTransport)
            return RETURN_PASS;
    }
    RaiseStale(25);
    return RETURN_FAIL;
}
