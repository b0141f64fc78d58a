// The ANT-FS client's transport answers: downloads served with CRC and resume, uploads refused,
// erase answered with the owner's decision.

#include <algorithm>
#include <cstring>

#include "ant_lib/antfs/ANTFSBytes.h"
#include "ant_lib/antfs/ANTFSClientChannel.h"
#include "ant_lib/system/CRC.h"

namespace {
using antfs::put16;
using antfs::put32;
}  // namespace

// State lock held: the request is the intake's, the block is read by the owner's getter.
void ANTFSClientChannel::ComputeBlock(uint32_t maxBlockOfParameters) {
    ulAnswerOffset = std::min(stRequest.ulOffset, ulFileSize);
    uint32_t block = stRequest.ulBlockSize;
    if (block == 0 || block > ulFileSize)
        block = ulFileSize;
    block = std::min(block, ulFileSize - ulAnswerOffset);
    if (maxBlockOfParameters != 0)
        block = std::min(block, maxBlockOfParameters);
    ulBlockLength = block;
}

uint8_t ANTFSClientChannel::SendDownloadResponse(uint8_t code,
                                                 const ANTFS_DOWNLOAD_PARAMS* parameters,
                                                 uint32_t size, const void* data) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = 0;
    if (eRequest != REQUEST_NONE) {
        result = 2;
    } else if (eStatus == ANTFS_CLIENT_STATE_WAIT_FOR_DOWNLOAD_RESPONSE &&
               (parameters == nullptr || parameters->usFileIndex == stRequest.usFileIndex) &&
               (code != 0 || data != nullptr || size == 0)) {
        ucResponseCode = code;
        if (code != 0) {
            ulBlockLength = ulAnswerOffset = ulFileSize = 0;
        } else {
            ulFileSize = size;
            pucData = static_cast<const uint8_t*>(data);
            usRunningCrc = 0;
            ulProgress = 0;
            ulOwnerMaxBlock = parameters != nullptr ? parameters->ulMaxBlockSize : 0;
            ComputeBlock(ulOwnerMaxBlock);
        }
        result = Post(REQUEST_DOWNLOAD_RESPONSE);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSClientChannel::SendUploadResponse(uint8_t code, const ANTFS_UPLOAD_PARAMS* parameters,
                                               uint32_t, const void*) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = 0;
    if (eRequest != REQUEST_NONE) {
        result = 2;
    } else if (eStatus == ANTFS_CLIENT_STATE_WAIT_FOR_UPLOAD_RESPONSE && parameters != nullptr) {
        ucResponseCode = code;
        if (code == 0 && parameters->ulMaxSize < stRequest.ulMaxSize)
            ucResponseCode = 3;
        if (code == 0 && stRequest.ulOffset != 0xFFFFFFFF &&
            stRequest.ulOffset > stRequest.ulMaxSize)
            ucResponseCode = 4;
        ulUploadMaxSize = parameters->ulMaxSize;
        ulMaxBlockSize =
            parameters->ulMaxBlockSize == 0 ? parameters->ulMaxSize : parameters->ulMaxBlockSize;
        result = Post(REQUEST_UPLOAD_RESPONSE);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

uint8_t ANTFSClientChannel::SendEraseResponse(uint8_t code) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    uint8_t result = 0;
    if (eRequest != REQUEST_NONE) {
        result = 2;
    } else if (eStatus == ANTFS_CLIENT_STATE_WAIT_FOR_ERASE_RESPONSE) {
        ucResponseCode = code;
        ucCurrentCommand = 0x0B;
        result = Post(REQUEST_ERASE_RESPONSE);
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return result;
}

bool ANTFSClientChannel::GetDownloadStatus(uint32_t* done, uint32_t* total) {
    if (done == nullptr || total == nullptr)
        return false;
    // The answer's block is set by the worker (and the owner's answer) under the state lock.
    DSIThread_MutexLock(&stMutexCriticalSection);
    const uint32_t fileSize = ulFileSize;
    const uint32_t offset = ulAnswerOffset;
    const uint32_t length = ulBlockLength;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (eStatus < ANTFS_CLIENT_STATE_TRANSPORT || fileSize == 0) {
        *total = 10;
        *done = 0;
        return false;
    }
    *total = offset + length;
    const uint32_t progress = ulProgress;
    uint32_t sent = progress > 23 ? progress - 24 : 0;
    if (progress >= length + 24)
        sent = length;
    *done = std::min(*total, offset + sent);
    return true;
}

bool ANTFSClientChannel::WaitForHostCommand(uint32_t timeoutMs) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    DSIThread_CondWaitUntil(&stCondEvent, &stMutexCriticalSection, timeoutMs, [&] {
        return bCommandComplete || DSICancel_Get(pscCancel) != 0 || bKill;
    });
    const bool complete = bCommandComplete;
    bCommandComplete = false;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return complete;
}

ANTFSClientChannel::Return ANTFSClientChannel::AttemptDownloadResponse() {
    if (eStatus < ANTFS_CLIENT_STATE_TRANSPORT)
        return RETURN_FAIL;
    ClearIntake();
    ucCurrentCommand = 0x09;
    ulLastBlockStart = 0;
    usLastBlockStartCrc = 0;
    // The intake decodes every request of the host into stRequest, also while this answer is
    // sent: each round works on its own copy, taken under the state lock, and so do the code
    // and the block, which the owner's getters read.
    DSIThread_MutexLock(&stMutexCriticalSection);
    ANTFS_REQUEST_PARAMS request = stRequest;
    uint8_t code = ucResponseCode;
    uint32_t offset = ulAnswerOffset, length = ulBlockLength, fileSize = ulFileSize;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    auto storeCode = [&] {
        DSIThread_MutexLock(&stMutexCriticalSection);
        ucResponseCode = code;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
    };
    for (;;) {
        // The host's CRC seed must match the data it holds.
        if (code == 0) {
            if (request.bInitialRequest || request.usCRCSeed == 0) {
                usRunningCrc = request.usCRCSeed;
            } else {
                uint16_t crc;
                if (offset >= ulLastBlockStart && ulLastBlockStart != 0)
                    crc = CRC_UpdateCRC16(usLastBlockStartCrc, pucData + ulLastBlockStart,
                                          offset - ulLastBlockStart);
                else
                    crc = CRC_Calc16(pucData, offset);
                if (crc != request.usCRCSeed)
                    code = 5;
                usRunningCrc = crc;
            }
        }

        DSIThread_MutexLock(&stMutexCriticalSection);
        const bool newCommand = bCommandComplete;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        uint8_t sent = TRANSFER_FAILED;
        Return passed = RETURN_FAIL;
        if (!newCommand) {
            uint8_t header[24] = {};
            BuildBeacon(header);
            header[8] = 0x44;
            header[9] = 0x89;
            header[10] = code;
            const bool data = code == 0;
            put32(&header[12], data ? length : 0);
            put32(&header[16], data ? offset : 0);
            put32(&header[20], data ? fileSize : 0);
            storeCode();
            if (!data) {
                sent = pclANT->SendTransfer(ucChannelNumber, header, sizeof header, 10000);
                passed = RETURN_REJECT;
            } else {
                ulLastBlockStart = offset;
                usLastBlockStartCrc = usRunningCrc;
                usRunningCrc = CRC_UpdateCRC16(usRunningCrc, pucData + offset, length);
                uint8_t footer[8] = {};
                put16(&footer[6], usRunningCrc);
                const ANTFS_DATA head{sizeof header, header};
                const ANTFS_DATA body{length, pucData + offset};
                const ANTFS_DATA foot{sizeof footer, footer};
                const uint32_t timeout = length >= 715828 ? 0xFFFFFFFE : 2 * length + 3000;
                ulProgress = 0;
                sent = pclANT->SendANTFSClientTransfer(ucChannelNumber, &head, &foot,
                                                       length > 0 ? &body : nullptr, timeout,
                                                       &ulProgress);
                passed = RETURN_PASS;
            }
        }
        if (sent == TRANSFER_DONE)
            return passed;
        if (sent == TRANSFER_CANCELLED || Cancelled())
            return RETURN_CANCELLED;

        // The host did not get it: serve its repeated or resumed request.
        bool got = newCommand;
        if (!got) {
            ucCurrentCommand = 0;
            SendBeacon();
        }
        for (int i = 0; i < 5 && !got; ++i) {
            got = WaitForHostCommand(1500);
            if (Cancelled())
                return RETURN_CANCELLED;
        }
        if (!got) {
            storeCode();
            return RETURN_FAIL;
        }
        DSIThread_MutexLock(&stMutexCriticalSection);
        bCommandComplete = false;
        request = stRequest;
        const bool download = ucCurrentCommand == 0x09;
        if (download) {
            if (request.usFileIndex != usAnsweredIndex) {
                code = 4;
            } else if (code == 0 || code == 5) {
                if (request.ulOffset > ulFileSize) {
                    code = 4;
                } else {
                    code = 0;
                    ComputeBlock(ulOwnerMaxBlock);
                    ulProgress = 0;
                }
            }
            ucResponseCode = code;
        }
        offset = ulAnswerOffset;
        length = ulBlockLength;
        fileSize = ulFileSize;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (!download) {
            storeCode();
            return RETURN_FAIL;
        }
    }
}

ANTFSClientChannel::Return ANTFSClientChannel::AttemptUploadResponse() {
    if (eStatus < ANTFS_CLIENT_STATE_TRANSPORT)
        return RETURN_FAIL;
    DSIThread_MutexLock(&stMutexCriticalSection);
    if (ucResponseCode == 0)
        ucResponseCode = 4;
    const uint8_t code = ucResponseCode;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    uint8_t answer[32] = {};
    BuildBeacon(answer);
    answer[8] = 0x44;
    answer[9] = 0x8A;
    answer[10] = code;
    const ANTFS_DATA head{sizeof answer, answer};
    const uint8_t sent =
        pclANT->SendANTFSClientTransfer(ucChannelNumber, &head, nullptr, nullptr, 1500, nullptr);
    return sent == TRANSFER_DONE ? RETURN_REJECT : RETURN_FAIL;
}

ANTFSClientChannel::Return ANTFSClientChannel::AttemptEraseResponse() {
    if (eStatus < ANTFS_CLIENT_STATE_TRANSPORT)
        return RETURN_FAIL;
    DSIThread_MutexLock(&stMutexCriticalSection);
    const uint8_t code = ucResponseCode;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    uint8_t answer[16] = {};
    BuildBeacon(answer);
    answer[8] = 0x44;
    answer[9] = 0x8B;
    answer[10] = code;
    const ANTFS_DATA head{sizeof answer, answer};
    const uint8_t sent =
        pclANT->SendANTFSClientTransfer(ucChannelNumber, &head, nullptr, nullptr, 10000, nullptr);
    if (sent != TRANSFER_DONE)
        return RETURN_FAIL;
    return code == 0 ? RETURN_PASS : RETURN_REJECT;
}
