// How the ANT-FS host takes in its channel: beacons, burst responses and channel events. Runs
// on the library's message thread and never blocks longer than the state lock.

#include <algorithm>
#include <cstring>

#include "ant_lib/antfs/ANTFSBytes.h"
#include "ant_lib/antfs/ANTFSHostChannel.h"

namespace {
using antfs::get16;
using antfs::get32;
}  // namespace

void ANTFSHostChannel::OnCommandResponse(uint8_t messageId, uint8_t code) {
    if (messageId == MESG_ACKNOWLEDGED_DATA_ID && code == TRANSFER_IN_PROGRESS)
        bAckTransferInProgress = true;
}

void ANTFSHostChannel::OnDataPacket(uint8_t messageId, uint8_t channelByte, const uint8_t* packet) {
    if (messageId == MESG_BURST_DATA_ID)
        ReassembleBurst(channelByte, packet);
    else
        DecodeBeacon(packet);  // broadcast or acknowledged
}

void ANTFSHostChannel::ReopenChannel() {
    DSIFramerANT* const framer = Framer();
    if (framer != nullptr)
        framer->OpenChannel(ucChannelNumber, 0);
}

void ANTFSHostChannel::ConnectionLost() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    ConnectionLostLocked();
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

void ANTFSHostChannel::ConnectionLostLocked() {
    if (eRequest <= REQUEST_ERASE) {
        eRequest = REQUEST_CONNECTION_LOST;
        DSIThread_CondSignal(&stCondRequest);
    }
}

void ANTFSHostChannel::OnChannelEvent(uint8_t event) {
    const int32_t status = eStatus;
    switch (event) {
        case EVENT_RX_SEARCH_TIMEOUT:
            if (status == ANTFS_HOST_STATE_SEARCHING) {
                ReopenChannel();
            } else if (status == ANTFS_HOST_STATE_DOWNLOADING ||
                       status == ANTFS_HOST_STATE_UPLOADING || status == ANTFS_HOST_STATE_SENDING ||
                       status == ANTFS_HOST_STATE_RECEIVING) {
                ReopenChannel();
                DSIThread_MutexLock(&stMutexCriticalSection);
                bRxError = true;
                bReceiving = false;
                bEvent = true;
                DSIThread_CondSignal(&stCondEvent);
                DSIThread_MutexUnlock(&stMutexCriticalSection);
            } else if (status >= ANTFS_HOST_STATE_CONNECTED) {
                ConnectionLost();
            }
            break;
        case EVENT_TRANSFER_RX_FAILED:
            DSIThread_MutexLock(&stMutexCriticalSection);
            bRxError = true;
            bReceiving = false;
            bResponseComplete = false;
            bEvent = true;
            DSIThread_CondSignal(&stCondEvent);
            DSIThread_MutexUnlock(&stMutexCriticalSection);
            break;
        case EVENT_RX_FAIL_GO_TO_SEARCH:
            if (status == ANTFS_HOST_STATE_SEARCHING) {
                DSIThread_MutexLock(&stMutexCriticalSection);
                bBeaconReceived = true;
                bBeaconAccepted = false;
                bReceiving = false;
                bEvent = true;
                DSIThread_CondSignal(&stCondEvent);
                DSIThread_MutexUnlock(&stMutexCriticalSection);
            }
            break;
        default:
            break;
    }
}

void ANTFSHostChannel::DecodeBeacon(const uint8_t* payload) {
    bool accepted = false;
    bool lost = false;
    // The found client's fields are the worker's too (search, link, disconnect): decided and
    // stored under the state lock; the channel is closed once it is let go.
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (bSpecialDeviceActive && payload[0] == 0x44 && payload[1] == 0x84) {
        // An authentication response sent as one message.
        std::memcpy(aucInternal.get(), payload, 8);
        std::memset(aucInternal.get() + 8, 0, kInternalArea - 8);
        pucCurrentBlock = aucInternal.get();
        ulCurrentCapacity = kInternalArea;
        ulReceived = 8;
        bResponseComplete = true;
    } else if (payload[0] == 0x43) {
        const bool first = !bBeaconReceived;
        bool usable = true;
        if (first) {
            const uint16_t period = ANTFS_PeriodOfCode(payload[1] & 0x07, usChannelPeriod);
            if (period == 0) {
                usable = false;
            } else {
                usFoundLinkPeriod = period;
                bPairingEnabled = (payload[1] & 0x08) != 0;
                bUploadEnabled = (payload[1] & 0x10) != 0;
                bDataAvailable = (payload[1] & 0x20) != 0;
                ucFoundAuthType = payload[3];
                usFoundDeviceType = get16(&payload[4]);
                usFoundManufacturer = get16(&payload[6]);
                stFoundDeviceParameters.usDeviceType = usFoundDeviceType;
                stFoundDeviceParameters.usManufacturerID = usFoundManufacturer;
                stFoundDeviceParameters.ucAuthenticationType = payload[3];
                stFoundDeviceParameters.ucStatusByte1 = payload[1];
                stFoundDeviceParameters.ucStatusByte2 = payload[2];
                bSpecialDeviceActive = bSpecialHandling && usFoundDeviceType == 988;
                ulClientSerialNumber = get32(&payload[4]);
            }
        }
        const uint8_t state = payload[2] & 0x0F;
        const uint32_t tail = get32(&payload[4]);
        const uint32_t identity =
            usFoundDeviceType | (static_cast<uint32_t>(usFoundManufacturer) << 16);
        if (usable && state <= 3 && (tail == ulHostSerialNumber || tail == identity)) {
            const int32_t status = eStatus;
            const bool behind =
                ((state == 0 || state == 1) && status > ANTFS_HOST_STATE_AUTHENTICATING) ||
                (state == 0 && status >= ANTFS_HOST_STATE_CONNECTED);
            if (behind && ucBeaconMismatch > 0) {
                --ucBeaconMismatch;
                accepted = ucBeaconMismatch > 0;
                lost = !accepted;
                if (lost)
                    ConnectionLostLocked();
            } else {
                if (!behind)
                    ucBeaconMismatch = 2;
                ucClientState = state;
                if (state == 2)
                    ++ucTransportBeacons;
                if (state == 1)
                    ulEchoedHostSerial = tail;
                accepted = true;
            }
        }
    }
    bBeaconReceived = true;
    bReceiving = false;
    bBeaconAccepted = accepted;
    bEvent = true;
    DSIThread_CondSignal(&stCondEvent);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (lost) {
        DSIFramerANT* const framer = Framer();
        if (framer != nullptr)
            framer->CloseChannel(ucChannelNumber, 0);
    }
}

bool ANTFSHostChannel::MakeRoom(uint64_t needed) {
    if (needed <= ulCurrentCapacity)
        return true;
    if (pucCurrentBlock != pucHeapBlock.get() || needed > ulDownloadLimit)
        return false;
    const uint64_t grown = std::min<uint64_t>(
        ulDownloadLimit, std::max<uint64_t>(needed, uint64_t{2} * ulCurrentCapacity));
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[grown]());
    if (!block)
        return false;
    std::memcpy(block.get(), pucCurrentBlock, ulReceived);
    pucHeapBlock = std::move(block);
    pucCurrentBlock = pucHeapBlock.get();
    ulCurrentCapacity = ulHeapBlockSize = static_cast<uint32_t>(grown);
    return true;
}

void ANTFSHostChannel::ReassembleBurst(uint8_t channelByte, const uint8_t* packet) {
    const bool first = FirstPacket(channelByte);
    const bool last = LastPacket(channelByte);
    bool error = false;
    bool complete = false;
    bool wake = true;

    // The receive area is read by the worker and the application: every packet is taken in
    // under the state lock, and no block is replaced or freed outside it.
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool inError = bRxError;
    // The rest of a burst that went wrong is ignored, also when the worker has cleared the
    // error in the meantime to ask again: its packets must not be taken for the answer to come.
    if ((inError || bSkipBurst) && !(first && !last)) {
        if (last)
            bSkipBurst = false;
        bReceiving = !last;
        bEvent = true;
        DSIThread_CondSignal(&stCondEvent);
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        return;
    }
    bSkipBurst = false;

    bool header = false;
    if (first && !last) {
        // A new burst: the client's beacon, then the response.
        bRxError = false;
        // The beacon packet; the response header follows as packet 1.
        ulPacketIndex = 0;
        if (bSpecialDeviceActive) {
            ulPacketIndex = 1;  // a special device starts with the header
            header = true;
        } else if (packet[0] == 0x43) {
            ucClientState = packet[2] & 0x0F;
        } else {
            error = true;
        }
    } else if (ulPacketIndex == 1) {
        header = true;
    }

    // An answer with data that no request waits for (a client repeating an answer late) is
    // let pass: it would take the place of the data of a finished transfer. Any other answer
    // replaces one the worker has not yet taken.
    bool ignored = false;
    if (!error && header) {
        const bool carriesData =
            packet[0] == 0x44 && (packet[1] == 0x89 || packet[1] == 0x86 || packet[1] == 0x8D);
        ignored = carriesData && !bDataAnswerAwaited;
        if (!ignored)
            bResponseComplete = false;
    }

    if (!error && header && !ignored) {
        // Only a download's block grows, up to its file's size: a block that continues the
        // data held keeps the bound the file's first block set.
        const bool continuesDownload = packet[0] == 0x44 && packet[1] == 0x89 && ulReceived != 0;
        if (!continuesDownload)
            ulDownloadLimit = 0;
        if (packet[0] != 0x44) {
            error = true;
        } else {
            switch (packet[1]) {
                case 0x84:
                case 0x8A:
                case 0x8B:
                case 0x8C:
                    std::memcpy(aucInternal.get(), packet, 8);
                    std::memset(aucInternal.get() + 8, 0, kInternalArea - 8);
                    ulReceived = 8;
                    pucCurrentBlock = aucInternal.get();
                    ulCurrentCapacity = kInternalArea;
                    complete = last;
                    break;
                case 0x89:
                    if (ulReceived == 0) {
                        ulReceived = 8;
                        pucCurrentBlock = aucInternal.get();
                        ulCurrentCapacity = kInternalArea;
                    }
                    ulRemainingLength = get32(&packet[4]);
                    if (pucCurrentBlock != nullptr)
                        std::memcpy(pucCurrentBlock, packet, 8);
                    error = last;
                    break;
                case 0x86:
                    if (ulReceived == 0) {
                        ulExpectedSize = get16(&packet[6]);
                        pucHeapBlock.reset(new (std::nothrow) uint8_t[ulExpectedSize + 24]());
                        if (!pucHeapBlock) {
                            error = true;
                            break;
                        }
                        ulReceived = 8;
                        pucCurrentBlock = pucHeapBlock.get();
                        ulCurrentCapacity = ulHeapBlockSize = ulExpectedSize + 24;
                    }
                    if (pucCurrentBlock != nullptr)
                        std::memcpy(pucCurrentBlock, packet, 8);
                    complete = last;
                    break;
                case 0x8D: {
                    const uint32_t firstBlock = get16(&packet[2]);
                    ulReceived = 8 * firstBlock;
                    ulExpectedSize = 8u * get16(&packet[4]);
                    if (ulReceived == 0) {
                        pucHeapBlock.reset(new (std::nothrow) uint8_t[kManualMax + 16]());
                        ulHeapBlockSize = pucHeapBlock ? kManualMax + 16 : 0;
                    }
                    // A later part lands in the block the first part began; a block that is
                    // not one (the rest of a download) is only as large as it is, and a part
                    // whose place lies past it is refused.
                    if (!pucHeapBlock || ulReceived + 8 > ulHeapBlockSize) {
                        pucCurrentBlock = nullptr;
                        error = true;
                        break;
                    }
                    pucCurrentBlock = pucHeapBlock.get();
                    ulCurrentCapacity = ulHeapBlockSize;
                    ulReceived += 8;
                    std::memcpy(pucCurrentBlock, packet, 8);
                    complete = last;
                    break;
                }
                default:
                    error = true;
                    break;
            }
        }
    } else if (!error && ulPacketIndex == 2 && pucCurrentBlock != nullptr &&
               pucCurrentBlock[0] == 0x44 && pucCurrentBlock[1] == 0x89) {
        if (ulReceived == 8) {
            // Room for the file as announced (or as much as was asked for), and never more
            // than the host's own bound: a larger announcement refuses the download before
            // anything is reserved for it.
            uint64_t expected = get32(&packet[4]);
            if (ulSize != 0 && ulSize < expected)
                expected = ulSize;
            std::unique_ptr<uint8_t[]> block;
            uint32_t capacity = 0;
            if (expected > kMaxDownloadSize) {
                bDownloadTooLarge = true;
                ulExpectedSize = 0;
                pucCurrentBlock = nullptr;
            } else {
                ulExpectedSize = static_cast<uint32_t>(expected);
                // Within that bound the size is still the client's word: the block starts
                // small and grows with the data that really arrives, up to that size.
                ulDownloadLimit = expected + 40;
                capacity =
                    static_cast<uint32_t>(std::min<uint64_t>(ulDownloadLimit, kDownloadBlockStart));
                block.reset(new (std::nothrow) uint8_t[capacity]());
            }
            if (!block) {
                error = true;
            } else {
                std::memcpy(block.get(), pucCurrentBlock, 8);
                pucHeapBlock = std::move(block);
                pucCurrentBlock = pucHeapBlock.get();
                ulCurrentCapacity = ulHeapBlockSize = capacity;
                ulReceived = 16;
            }
        }
        if (!error) {
            std::memcpy(pucCurrentBlock + 8, packet, 8);
            // The block must continue the data already held. A refusal carries no data (its
            // offset is 0): it is not held against the data, which it leaves as it is.
            const bool refusal = pucCurrentBlock[2] != 0;
            if (!refusal && get32(packet) - ulDataOffset != ulReceived - 16) {
                bRxError = true;
                ulReceived = 0;
                pucCurrentBlock = nullptr;
                wake = false;
            } else {
                complete = last;
            }
        }
    } else if (!error && ulPacketIndex >= 2) {
        if (pucCurrentBlock == nullptr || !MakeRoom(ulReceived + 8)) {
            error = true;
        } else {
            std::memcpy(pucCurrentBlock + ulReceived, packet, 8);
            ulReceived += 8;
            complete = last;
        }
    }

    ++ulPacketIndex;
    bSkipBurst = (error || !wake || ignored) && !last;
    if (error) {
        bRxError = true;
        if (pucCurrentBlock == nullptr)
            ulReceived = 0;
    }
    if (complete) {
        bResponseComplete = true;
        // A download answer comes in one burst: the next one is asked for anew.
        if (pucCurrentBlock != nullptr &&
            (pucCurrentBlock[1] == 0x89 || pucCurrentBlock[1] == 0x86))
            bDataAnswerAwaited = false;
    }
    bReceiving = ignored ? !last : !complete && !error;
    if (wake) {
        bEvent = true;
        DSIThread_CondSignal(&stCondEvent);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}
