#include "ant_lib/serial/DSIFramerANT.h"

#include <algorithm>
#include <cstring>

#include "ant_lib/system/CRC.h"

DSIFramerANT::DSIFramerANT() {
    Construct();
}

DSIFramerANT::DSIFramerANT(DSISerial* serial) : DSIFramer(serial) {
    Construct();
}

void DSIFramerANT::Construct() {
    ring_ = std::make_unique<RingEntry[]>(kRingEntries);
    bMutexRingMade = DSIThread_MutexInit(&stMutexRing) == DSI_THREAD_ENONE;
    bMutexListMade = DSIThread_MutexInit(&stMutexResponseList) == DSI_THREAD_ENONE;
    bCondMade = DSIThread_CondInit(&stCondMessageReady) == DSI_THREAD_ENONE;
    bInitialized = bMutexRingMade && bMutexListMade && bCondMade;
}

DSIFramerANT::~DSIFramerANT() {
    // Waiters still attached belong to senders that outlive us only by mistake; unlink them so
    // their destructors do not reach back into a freed framer.
    if (bMutexListMade) {
        DSIThread_MutexLock(&stMutexResponseList);
        for (ANTMessageResponse* waiter = pclResponseListStart; waiter != nullptr;) {
            ANTMessageResponse* next = waiter->pclNext;
            waiter->bAttached = false;
            waiter->pclOwner = nullptr;
            waiter->pclNext = nullptr;
            waiter = next;
        }
        pclResponseListStart = nullptr;
        DSIThread_MutexUnlock(&stMutexResponseList);
    }
    if (bCondMade)
        DSIThread_CondDestroy(&stCondMessageReady);
    if (bMutexListMade)
        DSIThread_MutexDestroy(&stMutexResponseList);
    if (bMutexRingMade)
        DSIThread_MutexDestroy(&stMutexRing);
}

bool DSIFramerANT::Init(DSISerial* serial) {
    if (!bInitialized)
        return false;
    DSIThread_MutexLock(&stMutexRing);
    usPosition = 0;
    usHead = 0;
    usTail = 0;
    ucErrorKind = FRAMER_ERROR_NONE;
    bWakeReader = false;
    DSIThread_MutexUnlock(&stMutexRing);
    DSIThread_MutexLock(&stMutexResponseList);
    bResponsesCancelled = false;
    DSIThread_MutexUnlock(&stMutexResponseList);
    if (serial != nullptr)
        pclSerial = serial;
    return pclSerial != nullptr;
}

void DSIFramerANT::ProcessByte(uint8_t byte) {
    DSIThread_MutexLock(&stMutexRing);
    if (usPosition == 0) {
        if (byte == MESG_TX_SYNC) {
            aucFrame[0] = byte;
            ucRunningChecksum = byte;
            usEnd = 2;
            usPosition = 1;
        }
    } else if (usPosition == 1) {
        aucFrame[1] = byte;
        ucRunningChecksum ^= byte;
        usEnd = static_cast<uint16_t>(byte + MESG_HEADER_SIZE);
        // A length of 254 or 255 cannot be a frame; look for the next sync byte.
        usPosition = usEnd > 256 ? 0 : 2;
    } else {
        aucFrame[usPosition] = byte;
        if (usPosition < usEnd) {
            ucRunningChecksum ^= byte;
            ++usPosition;
        } else {
            if (byte == ucRunningChecksum) {
                CompleteFrame();
            } else {
                ucErrorKind = FRAMER_ERROR_SERIAL;
                ucErrorCode = SERIAL_ERROR_CHECKSUM;
                DSIThread_CondSignal(&stCondMessageReady);
            }
            usPosition = 0;
        }
    }
    DSIThread_MutexUnlock(&stMutexRing);
}

void DSIFramerANT::CompleteFrame() {
    CheckResponseList();

    if (static_cast<uint16_t>(usHead + 1) == usTail) {
        ucErrorKind = FRAMER_ERROR_QUEUE_OVERFLOW;
    } else {
        RingEntry& entry = ring_[usHead];
        const uint8_t length = aucFrame[1];
        entry.ucSize = length;
        entry.stMessage.ucMessageID = aucFrame[2];
        std::memcpy(entry.stMessage.aucData, &aucFrame[3],
                    std::min<size_t>(length, MESG_MAX_SIZE_VALUE));
        ++usHead;
    }
    DSIThread_CondSignal(&stCondMessageReady);
}

void DSIFramerANT::CheckResponseList() {
    const uint8_t length = aucFrame[1];
    // A waiter holds at most 41 data bytes; a longer frame only reaches the reader, as an error.
    if (length > MESG_MAX_SIZE_VALUE)
        return;
    // Every waiter the frame matches gets it: waiters of different senders that expect the same
    // reply each see it.
    DSIThread_MutexLock(&stMutexResponseList);
    if (TakeLateAnswer()) {
        DSIThread_MutexUnlock(&stMutexResponseList);
        return;
    }
    for (ANTMessageResponse* waiter = pclResponseListStart; waiter != nullptr;
         waiter = waiter->pclNext) {
        if (waiter->bResponseReady || waiter->stMessage.ucMessageID != aucFrame[2])
            continue;
        const uint8_t match = waiter->ucMatchLength;
        if (match > length)
            continue;
        if (match > 0 && std::memcmp(waiter->stMessage.aucData, &aucFrame[3], match) != 0)
            continue;
        waiter->ucReceivedSize = length;
        std::memcpy(&waiter->stMessage.aucData[match], &aucFrame[3 + match],
                    MESG_MAX_SIZE_VALUE - match);
        waiter->bResponseReady = true;
        DSIThread_CondBroadcast(waiter->pstCondResponseReady);
    }
    DSIThread_MutexUnlock(&stMutexResponseList);
}

void DSIFramerANT::ExpectLateAnswer(uint8_t messageId, const uint8_t* pattern,
                                    uint8_t matchLength, uint32_t windowMs) {
    LateAnswer late;
    late.messageId = messageId;
    late.matchLength = std::min<uint8_t>(matchLength, sizeof late.pattern);
    if (late.matchLength > 0)
        std::memcpy(late.pattern, pattern, late.matchLength);
    late.deadline = DSIThread_GetSystemTime() + windowMs;
    DSIThread_MutexLock(&stMutexResponseList);
    // Bounded: a chip that never answers would let it grow.
    if (lateAnswers_.size() >= 16)
        lateAnswers_.erase(lateAnswers_.begin());
    lateAnswers_.push_back(late);
    DSIThread_MutexUnlock(&stMutexResponseList);
}

bool DSIFramerANT::TakeLateAnswer() {
    if (lateAnswers_.empty())
        return false;
    const uint32_t now = DSIThread_GetSystemTime();
    std::erase_if(lateAnswers_, [now](const LateAnswer& late) {
        return static_cast<int32_t>(now - late.deadline) > 0;
    });
    const uint8_t length = aucFrame[1];
    for (auto it = lateAnswers_.begin(); it != lateAnswers_.end(); ++it) {
        if (it->messageId != aucFrame[2] || it->matchLength > length)
            continue;
        if (it->matchLength > 0 && std::memcmp(it->pattern, &aucFrame[3], it->matchLength) != 0)
            continue;
        lateAnswers_.erase(it);
        return true;
    }
    return false;
}

void DSIFramerANT::Error(uint8_t errorCode) {
    DSIThread_MutexLock(&stMutexRing);
    ucErrorKind = FRAMER_ERROR_SERIAL;
    ucErrorCode = errorCode;
    DSIThread_CondSignal(&stCondMessageReady);
    DSIThread_MutexUnlock(&stMutexRing);
}

bool DSIFramerANT::WriteMessage(const void* message, uint16_t size) {
    if (size > MESG_MAX_SIZE_VALUE || message == nullptr || pclSerial == nullptr)
        return false;
    uint8_t frame[MESG_MAX_SIZE_VALUE + 6];
    frame[0] = MESG_TX_SYNC;
    frame[1] = static_cast<uint8_t>(size);
    std::memcpy(&frame[2], message, size + 1u);  // id and data
    frame[size + 3] = CheckSum_Calc8(frame, static_cast<uint16_t>(size + 3));
    frame[size + 4] = 0;
    frame[size + 5] = 0;
    return pclSerial->WriteBytes(frame, static_cast<uint16_t>(size + 6));
}

uint16_t DSIFramerANT::WaitForMessage(uint32_t timeoutMs) {
    DSIThread_MutexLock(&stMutexRing);
    const uint32_t start = DSIThread_GetSystemTime();
    uint16_t result = DSI_FRAMER_TIMEDOUT;
    for (;;) {
        if (ucErrorKind != FRAMER_ERROR_NONE) {
            result = DSI_FRAMER_ERROR;
            break;
        }
        if (usHead != usTail) {
            result = ring_[usTail].ucSize;
            break;
        }
        if (bWakeReader) {
            bWakeReader = false;
            break;
        }
        if (timeoutMs == 0)
            break;
        uint32_t wait = DSI_THREAD_INFINITE;
        if (timeoutMs != DSI_THREAD_INFINITE) {
            const uint32_t spent = DSIThread_GetSystemTime() - start;
            if (spent >= timeoutMs)
                break;
            wait = timeoutMs - spent;
        }
        if (DSIThread_CondTimedWait(&stCondMessageReady, &stMutexRing, wait) == DSI_THREAD_EFAIL) {
            ucErrorKind = FRAMER_ERROR_WAIT_FAILED;
            result = DSI_FRAMER_ERROR;
            break;
        }
    }
    DSIThread_MutexUnlock(&stMutexRing);
    return result;
}

uint16_t DSIFramerANT::GetMessageSize() {
    DSIThread_MutexLock(&stMutexRing);
    uint16_t result = DSI_FRAMER_TIMEDOUT;
    if (ucErrorKind != FRAMER_ERROR_NONE) {
        result = DSI_FRAMER_ERROR;
    } else if (usHead != usTail) {
        result = ring_[usTail].ucSize;
    }
    DSIThread_MutexUnlock(&stMutexRing);
    return result;
}

uint16_t DSIFramerANT::GetMessage(void* destination, uint16_t maxSize) {
    auto* out = static_cast<uint8_t*>(destination);
    DSIThread_MutexLock(&stMutexRing);
    uint16_t result = DSI_FRAMER_TIMEDOUT;
    if (ucErrorKind != FRAMER_ERROR_NONE) {
        out[0] = ucErrorKind;
        if (ucErrorKind == FRAMER_ERROR_SERIAL)
            out[1] = ucErrorCode;
        ucErrorKind = FRAMER_ERROR_NONE;
        result = DSI_FRAMER_ERROR;
    } else if (usHead != usTail) {
        const RingEntry& entry = ring_[usTail];
        uint16_t size = entry.ucSize;
        if (maxSize != 0 && size > maxSize)
            size = maxSize;
        if (size > MESG_MAX_SIZE_VALUE) {
            out[0] = FRAMER_ERROR_MESSAGE_TOO_LARGE;
            result = DSI_FRAMER_ERROR;
        } else {
            out[0] = entry.stMessage.ucMessageID;
            std::memcpy(&out[1], entry.stMessage.aucData, size);
            result = size;
        }
        ++usTail;
    }
    DSIThread_MutexUnlock(&stMutexRing);
    return result;
}

void DSIFramerANT::CancelResponses() {
    DSIThread_MutexLock(&stMutexResponseList);
    bResponsesCancelled = true;
    for (ANTMessageResponse* waiter = pclResponseListStart; waiter != nullptr;
         waiter = waiter->pclNext)
        DSIThread_CondBroadcast(waiter->pstCondResponseReady);
    DSIThread_MutexUnlock(&stMutexResponseList);
}

void DSIFramerANT::CancelWait() {
    DSIThread_MutexLock(&stMutexRing);
    bWakeReader = true;
    DSIThread_CondBroadcast(&stCondMessageReady);
    DSIThread_MutexUnlock(&stMutexRing);
}

std::unique_ptr<ANT_MESSAGE> DSIFramerANT::CreateAntMsg_wOptExtBuf(uint32_t size) {
    if (size > MESG_MAX_SIZE_VALUE)
        return nullptr;
    return std::make_unique<ANT_MESSAGE>();
}

uint8_t DSIFramerANT::GetChannelNumber(const ANT_MESSAGE* message) {
    switch (message->ucMessageID) {
        case MESG_VERSION_ID:
        case MESG_CAPABILITIES_ID:
        case MESG_GET_SERIAL_NUM_ID:
        case MESG_START_UP:
            return 0xFF;
        case MESG_RESPONSE_EVENT_ID:
            switch (message->aucData[1]) {
                case MESG_NETWORK_KEY_ID:
                case MESG_RADIO_TX_POWER_ID:
                case MESG_RX_EXT_MESGS_ENABLE_ID:
                    return 0xFF;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    return message->aucData[0] & CHANNEL_NUMBER_MASK;
}

bool DSIFramerANT::SendCommand(ANT_MESSAGE* message, uint16_t size, uint32_t timeoutMs) {
    ANTMessageResponse response;
    if (timeoutMs != 0) {
        uint8_t pattern[2] = {message->aucData[0], message->ucMessageID};
        uint8_t matchLength = 2;
        if (message->ucMessageID == MESG_SCRIPT_DATA_ID) {
            pattern[0] = message->aucData[0] & CHANNEL_NUMBER_MASK;
        } else if (message->ucMessageID == MESG_SCRIPT_CMD_ID && message->aucData[1] == 1) {
            pattern[0] = 0x04;
            matchLength = 1;
        }
        response.Attach(MESG_RESPONSE_EVENT_ID, pattern, matchLength, this);
    }
    if (!WriteMessage(message, size))
        return false;
    if (timeoutMs == 0)
        return true;
    const bool answered = response.WaitForResponse(timeoutMs);
    response.Remove();
    return answered && response.message().aucData[2] == RESPONSE_NO_ERROR;
}

bool DSIFramerANT::GetDeviceUSBInfo(uint8_t deviceNumber, uint8_t* productString,
                                    uint8_t* serialString, uint16_t bufferSize) {
    if (pclSerial == nullptr)
        return false;
    return pclSerial->GetDeviceUSBInfo(deviceNumber, productString, serialString, bufferSize);
}

bool DSIFramerANT::GetDeviceUSBPID(uint16_t& pid) {
    return pclSerial != nullptr && pclSerial->GetDevicePID(pid);
}

bool DSIFramerANT::GetDeviceUSBVID(uint16_t& vid) {
    return pclSerial != nullptr && pclSerial->GetDeviceVID(vid);
}
