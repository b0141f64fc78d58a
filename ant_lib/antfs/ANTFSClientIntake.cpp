// How the ANT-FS client takes in its channel: the beacon's transmit events and the host's
// commands, decoded by the state they arrive in.

#include <algorithm>
#include <cstring>

#include "ant_lib/antfs/ANTFSBytes.h"
#include "ant_lib/antfs/ANTFSClientChannel.h"

namespace {
using antfs::get16;
using antfs::get32;
}  // namespace

void ANTFSClientChannel::OnDataPacket(uint8_t messageId, uint8_t channelByte,
                                      const uint8_t* packet) {
    if (messageId == MESG_ACKNOWLEDGED_DATA_ID)
        CommandIntake(channelByte | SEQUENCE_LAST_MESSAGE, packet);  // a one-packet command
    else if (messageId == MESG_BURST_DATA_ID)
        CommandIntake(channelByte, packet);
}

void ANTFSClientChannel::OnChannelEvent(uint8_t event) {
    switch (event) {
        case EVENT_TX:
            SendBeacon();
            break;
        case EVENT_TRANSFER_RX_FAILED:
            DSIThread_MutexLock(&stMutexCriticalSection);
            bRxError = true;
            bCommandComplete = false;
            bLastPacket = false;
            ucCurrentCommand = 0;
            bEvent = true;
            DSIThread_CondSignal(&stCondEvent);
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            break;
        default:
            break;
    }
}

void ANTFSClientChannel::CommandIntake(uint8_t channelByte, const uint8_t* packet) {
    const bool first = FirstPacket(channelByte);
    const bool lastFlag = LastPacket(channelByte);
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (first) {
        // A new command; a broken one before it is forgotten, and the host repeats it.
        bRxError = false;
        if (packet[0] != 0x44) {
            bRxError = true;
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            return;
        }
        ulPacketCount = 1;
        bLastPacket = false;
        if (lastFlag) {
            if (packet[1] == 0x09 || packet[1] == 0x0A || packet[1] == 0x0C) {
                bRxError = true;
                DSIThread_MutexUnlock(&stMutexCriticalSection);
                return;
            }
            bLastPacket = true;
        }
    } else {
        if (bRxError || ulPacketCount == 0) {
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            return;
        }
        ++ulPacketCount;
        if (lastFlag)
            bLastPacket = true;
    }
    const bool last = bLastPacket;

    // Decoding and marking the command complete are one step under the state lock: a request
    // the decoder posts must not find the completion of its own command still to come (the
    // worker clears it when it takes the request).
    const int32_t s = eStatus;
    if (s == ANTFS_CLIENT_STATE_BEACONING)
        DecodeLinkState(packet, first, last);
    else if (s >= ANTFS_CLIENT_STATE_CONNECTED && s <= ANTFS_CLIENT_STATE_PAIRING_WAIT_FOR_RESPONSE)
        DecodeAuthenticationState(packet, first, last);
    else if ((s >= ANTFS_CLIENT_STATE_TRANSPORT &&
              s <= ANTFS_CLIENT_STATE_WAIT_FOR_DOWNLOAD_RESPONSE) ||
             s == ANTFS_CLIENT_STATE_WAIT_FOR_UPLOAD_RESPONSE ||
             s == ANTFS_CLIENT_STATE_WAIT_FOR_ERASE_RESPONSE)
        DecodeTransportState(packet, first, last);

    if (last) {
        bCommandComplete = true;
        bEvent = true;
        DSIThread_CondSignal(&stCondEvent);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSClientChannel::DecodeLinkState(const uint8_t* packet, bool first, bool last) {
    if (!first)
        return;
    if (packet[1] == 0x02) {
        ucLinkFrequency = packet[2];
        ucLinkPeriodCode = packet[3];
        ulHostSerialNumber = get32(&packet[4]);
        PostFromIntake(REQUEST_CONNECT);
    } else if (packet[1] == 0x03) {
        stDisconnect = {packet[2], packet[3], packet[4]};
        PostFromIntake(REQUEST_DISCONNECT);
    }
}

void ANTFSClientChannel::DecodeAuthenticationState(const uint8_t* packet, bool first, bool last) {
    if (first) {
        if (ucCurrentCommand != 0)
            return;  // still handling the last one
        if (packet[1] == 0x04) {
            ucCurrentCommand = 0x04;
            ucRequestedAuthType = packet[2];
            bAccept = get32(&packet[4]) == ulHostSerialNumber;
            if (ucRequestedAuthType == 2) {
                std::memset(aucHostName, 0, sizeof aucHostName);
                ucHostStringLength = packet[3];
                ucHostStringReceived = 0;
                bNameReceived = false;
            } else if (ucRequestedAuthType == 3) {
                ucPassKeyCompared = 0;
                if (packet[3] != ucPassKeyLength)
                    bAccept = false;
            }
        } else if (packet[1] == 0x05) {
            ucCurrentCommand = 0;
            PostFromIntake(REQUEST_PING);
            return;
        } else if (packet[1] == 0x03) {
            if (last) {
                stDisconnect = {packet[2], packet[3], packet[4]};
                PostFromIntake(REQUEST_DISCONNECT);
            }
            return;
        } else {
            ucCurrentCommand = 0;
            return;
        }
    } else if (ucCurrentCommand == 0x04) {
        if (ucRequestedAuthType == 2) {
            const uint8_t room = static_cast<uint8_t>(sizeof aucHostName - ucHostStringReceived);
            const uint8_t count = std::min<uint8_t>(8, room);
            std::memcpy(&aucHostName[ucHostStringReceived], packet, count);
            ucHostStringReceived = static_cast<uint8_t>(ucHostStringReceived + count);
        } else if (ucRequestedAuthType == 3) {
            for (int i = 0; i < 8 && ucPassKeyCompared < ucPassKeyLength; ++i) {
                if (packet[i] != aucPassKey[ucPassKeyCompared])
                    bAccept = false;
                ++ucPassKeyCompared;
            }
        }
    } else {
        return;
    }
    if (!last || ucCurrentCommand != 0x04)
        return;
    switch (ucRequestedAuthType) {
        case 0:
            if (stParams.ucAuthType != 0)
                bAccept = false;
            PostFromIntake(REQUEST_AUTHENTICATE);
            break;
        case 1:
            PostFromIntake(REQUEST_AUTHENTICATE);
            break;
        case 2:
            if (stParams.bPairingEnabled && stParams.ucAuthType <= 3 && bAccept) {
                bNameReceived = ucHostStringLength != 0;
                PostFromIntake(REQUEST_PAIRING);
            } else {
                bAccept = false;
                PostFromIntake(REQUEST_AUTHENTICATE);
            }
            break;
        case 3:
            if (ucPassKeyCompared < ucPassKeyLength ||
                (ucPassKeyLength == 0 && (stParams.ucAuthType == 1 || stParams.ucAuthType == 2)))
                bAccept = false;
            PostFromIntake(REQUEST_AUTHENTICATE);
            break;
        default:
            bAccept = false;
            PostFromIntake(REQUEST_AUTHENTICATE);
            break;
    }
}

void ANTFSClientChannel::DecodeTransportState(const uint8_t* packet, bool first, bool last) {
    if (first) {
        if (ucCurrentCommand != 0)
            return;
        ucCurrentCommand = packet[1];
    }
    const int32_t s = eStatus;
    switch (ucCurrentCommand) {
        case 0x02:
            if (get32(&packet[4]) == ulHostSerialNumber) {
                ucLinkFrequency = packet[2];
                ucLinkPeriodCode = packet[3];
                PostFromIntake(REQUEST_CHANGE_LINK);
            }
            ucCurrentCommand = 0;
            break;
        case 0x03:
            if (last) {
                stDisconnect = {packet[2], packet[3], packet[4]};
                PostFromIntake(REQUEST_DISCONNECT);
            }
            break;
        case 0x05:
            ucCurrentCommand = 0;
            PostFromIntake(REQUEST_PING);
            break;
        case 0x09:
            if (first) {
                stRequest.usFileIndex = get16(&packet[2]);
                stRequest.ulOffset = get32(&packet[4]);
            } else if (last) {
                stRequest.bInitialRequest = packet[1] & 0x01;
                stRequest.usCRCSeed = get16(&packet[2]);
                stRequest.ulBlockSize = get32(&packet[4]);
                stRequest.ulMaxSize = 0;
                if (s == ANTFS_CLIENT_STATE_TRANSPORT)
                    PostFromIntake(REQUEST_DOWNLOAD);
                // While an answer is under way the worker picks the new request up itself.
            }
            break;
        case 0x0A:
            if (stParams.bUploadEnabled) {
                if (first) {
                    stRequest.usFileIndex = get16(&packet[2]);
                    stRequest.ulMaxSize = get32(&packet[4]);
                    stRequest.bInitialRequest = 0;
                } else if (last) {
                    stRequest.ulOffset = get32(&packet[4]);
                    stRequest.ulBlockSize = 0;
                    stRequest.usCRCSeed = 0;
                    if (s == ANTFS_CLIENT_STATE_TRANSPORT) {
                        ucResponseCode = 4;
                        PostFromIntake(REQUEST_UPLOAD_RESPONSE);
                    } else {
                        ucCurrentCommand = 0;
                    }
                }
            } else if (last) {
                ucResponseCode = 4;
                PostFromIntake(REQUEST_UPLOAD_RESPONSE);
            }
            break;
        case 0x0B:
            if (last) {
                ucResponseCode = 1;
                stRequest = {};
                stRequest.usFileIndex = get16(&packet[2]);
                PostFromIntake(REQUEST_ERASE);
            }
            break;
        case 0x0C:
            break;  // upload data is not stored
        default:
            ucCurrentCommand = 0;
            break;
    }
}
