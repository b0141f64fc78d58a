// The ANT-FS host's transport work: downloads with CRC check and resume, uploads, erase and the
// manual transfer, and the getters that follow them.

#include <algorithm>
#include <cstring>

#include "ant_lib/antfs/ANTFSBytes.h"
#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "ant_lib/system/CRC.h"

namespace {
using antfs::get16;
using antfs::get32;
using antfs::put16;
using antfs::put32;
// Stands for the client's code when the host itself refuses a download.
constexpr uint8_t kRefusedByHost = 0xFF;
}  // namespace

uint32_t ANTFSHostChannel::HeaderSize() const {
    return bStandardDownload ? 16 : 8;
}

void ANTFSHostChannel::AwaitDataAnswer(bool awaited) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    bDataAnswerAwaited = awaited;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
}

bool ANTFSHostChannel::GetDownloadStatus(uint32_t* done, uint32_t* total) {
    if (done == nullptr || total == nullptr)
        return false;
    // Asked from the application's thread while the intake fills them in.
    DSIThread_MutexLock(&stMutexCriticalSection);
    const uint32_t expected = ulExpectedSize;
    const uint32_t header = HeaderSize();
    const uint32_t received = ulReceived;
    const uint32_t offset = ulDataOffset;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (expected == 0) {
        *total = 10;
        *done = 0;
        return false;
    }
    *total = expected;
    *done = std::min(expected, offset + (received > header ? received - header : 0));
    return true;
}

bool ANTFSHostChannel::GetTransferData(uint32_t* size, void* buffer) {
    // The block stays where it is while the lock is held: a late answer from the client cannot
    // replace or free it under the copy.
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool ready = bTransferDataReady && pucHeapBlock;
    if (ready) {
        const uint32_t header = HeaderSize();
        uint32_t count = ulReceived > header ? ulReceived - header : 0;
        // Never more than the block holds, whatever the count of what came says.
        count = std::min({count, ulExpectedSize.load(),
                          ulHeapBlockSize > header ? ulHeapBlockSize - header : 0});
        if (buffer != nullptr)
            std::memcpy(buffer, pucHeapBlock.get() + header, count);
        if (size != nullptr)
            *size = count;
    }
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return ready;
}

bool ANTFSHostChannel::GetUploadStatus(uint32_t* done, uint32_t* total) {
    if (done == nullptr || total == nullptr)
        return false;
    // The size is set by the owner's request and cleared by the worker when the link ends.
    DSIThread_MutexLock(&stMutexCriticalSection);
    const uint32_t size = ulSize;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (size == 0) {
        *total = 10;
        *done = 0;
        return false;
    }
    *total = size;
    const uint32_t progress = ulUploadProgress;
    *done = progress >= 16 ? progress - 16 : progress;
    return true;
}

ANTFSHostChannel::Return ANTFSHostChannel::AttemptDownload() {
    const uint32_t header = bStandardDownload ? 16 : 8;
    DSIThread_MutexLock(&stMutexCriticalSection);
    ulReceived = 0;
    bResponseComplete = false;
    bReceiving = false;
    bDownloadTooLarge = false;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    uint32_t lastProgress = DSIThread_GetSystemTime();
    int stallAllowance = 4;
    int requestAllowance = 15;
    uint8_t initialRequest = 1;
    uint32_t largest = 0;

    // The receive area is the intake's as much as the worker's: everything below that reads or
    // changes it (the data held, the CRC over it, the answer's header) holds the state lock.
    auto restart = [&] {  // state lock held
        ulReceived = 16;
        initialRequest = 1;
        largest = 16;
    };
    // Where the data held ends (step 2). State lock held.
    auto dataHeld = [&] {
        // The block holds less than was received when an answer of another kind took its place
        // (a client's answer to an earlier request): the data held is gone, so the download
        // starts over rather than seed its CRC from past the block's end.
        if (ulReceived > ulCurrentCapacity)
            restart();
        return ulReceived >= header ? ulReceived - header : 0;
    };

    // The data held when the request now being answered went out: the answer continues it.
    // An answer already coming in when the host would ask again (the client answered a request
    // the host had given up on) is followed through first, against the data held it was asked
    // for, and the next request is built only from what stands after it.
    uint32_t held = 0;
    for (;;) {
        DSIThread_MutexLock(&stMutexCriticalSection);
        bool busy = bReceiving || bResponseComplete;
        if (!busy)
            bRxError = false;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (!busy) {
            if (requestAllowance == 0)
                return RETURN_FAIL;
            // Requests go out right after a beacon of the client.
            if (!WaitForEvent(10000))
                return RETURN_FAIL;
            if (Cancelled())
                return RETURN_CANCELLED;
        }
        uint8_t request[16] = {};
        DSIThread_MutexLock(&stMutexCriticalSection);
        busy = busy || bReceiving || bResponseComplete;
        if (!busy) {
            bDataAnswerAwaited = true;
            held = dataHeld();
            const uint32_t offset = ulDataOffset + held;
            if (bStandardDownload) {
                if (ulReceived > 16)
                    initialRequest = 0;
                request[0] = 0x44;
                request[1] = 0x09;
                put16(&request[2], usFileIndex);
                put32(&request[4], offset);
                request[9] = initialRequest;
                if (initialRequest == 0 && pucCurrentBlock != nullptr)
                    put16(&request[10], CRC_Calc16(pucCurrentBlock + 16, held));
                uint32_t maxBlock = ulMaxBlockSize == 0xFFFFFFFF ? 0 : ulMaxBlockSize;
                if (ulSize != 0) {
                    const uint32_t left = ulSize > held ? ulSize - held : 0;
                    maxBlock = std::min(ulMaxBlockSize, left);
                }
                put32(&request[12], maxBlock);
            } else {
                request[0] = 0x44;
                request[1] = 0x06;
                put16(&request[2], usFileIndex);
                put16(&request[4], static_cast<uint16_t>(offset));
                put16(&request[6], static_cast<uint16_t>(ulSize));
            }
        }
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (!busy) {
            const uint8_t sent = SendUnlessCancelled([&] {
                return bStandardDownload
                           ? pclANT->SendTransfer(ucChannelNumber, request, 16, 10000, true)
                           : pclANT->SendAcknowledgedData(ucChannelNumber, request, 10000, true);
            });
            if (sent == TRANSFER_TIMED_OUT)
                return RETURN_FAIL;
            if (sent == TRANSFER_CANCELLED || Cancelled())
                return RETURN_CANCELLED;
            --requestAllowance;
            // Only beacons that come after this request say whether the client took it.
            stallAllowance = 4;
        }

        // Step 4: follow the response.
        bool again = false;
        bool done = false;
        bool lookNow = busy;  // an answer already in is looked at before the next event
        while (!again && !done) {
            if (!lookNow)
                WaitForEvent(10000);
            lookNow = false;
            if (Cancelled())
                return RETURN_CANCELLED;
            enum class Answer { none, failed, rejected, taken, retry, restart, next };
            Answer answer = Answer::none;
            uint8_t code = 0;
            DSIThread_MutexLock(&stMutexCriticalSection);
            const bool complete = bResponseComplete;
            const bool rxError = bRxError;
            const bool receiving = bReceiving;
            const bool tooLarge = bDownloadTooLarge;
            const uint32_t received = ulReceived;
            if (complete) {
                bResponseComplete = false;
                bReceiving = false;
            }
            if (tooLarge) {
                answer = Answer::rejected;
                code = kRefusedByHost;
            } else if (complete) {
                if (!pucHeapBlock || pucCurrentBlock == nullptr ||
                    (pucCurrentBlock[1] != 0x89 && pucCurrentBlock[1] != 0x86)) {
                    answer = Answer::failed;
                } else {
                    code = pucCurrentBlock[2];
                    if (code == 5) {
                        restart();
                        answer = Answer::restart;
                    } else if (code != 0) {
                        answer = Answer::rejected;
                    } else if (!bStandardDownload) {
                        answer = Answer::taken;  // the legacy download comes in one response
                    } else {
                        // The block as announced, then its 8-byte footer with the CRC. A block
                        // shorter than its announcement is not taken: the data held so far is
                        // asked for again from where it ends. (64 bits: the announced length
                        // is the client's word.)
                        const uint64_t blockEnd = 16ull + held + ulRemainingLength;
                        if (blockEnd + 8 > ulReceived) {
                            ulReceived = 16 + held;
                            answer = Answer::retry;
                        } else {
                            const uint16_t delivered = get16(pucCurrentBlock + ulReceived - 2);
                            ulReceived = static_cast<uint32_t>(blockEnd);
                            if (CRC_Calc16(pucCurrentBlock + 16, ulReceived - 16) != delivered) {
                                restart();
                                answer = Answer::restart;
                            } else {
                                held = ulReceived - 16;
                                answer = held < ulExpectedSize ? Answer::next : Answer::taken;
                            }
                        }
                    }
                }
            }
            if (answer == Answer::none && rxError) {
                // A broken answer: what it brought past its announced data (the padding of its
                // last data packet, its footer, packets sent past them) is no data, and none
                // lies past the file's end. The next request goes on from where the data ends.
                uint64_t end = header + uint64_t{ulExpectedSize};
                if (bStandardDownload)
                    end = std::min<uint64_t>(end, 16ull + held + ulRemainingLength);
                if (ulExpectedSize != 0 && ulReceived > end)
                    ulReceived = static_cast<uint32_t>(end);
            }
            if (answer == Answer::taken)
                bTransferDataReady = true;
            const ANTFS_DOWNLOAD_PROGRESS progress = pfProgress;
            void* const progressUser = pvProgressUser;
            DSIThread_MutexUnlock(&stMutexCriticalSection);

            switch (answer) {
                case Answer::failed:
                    return RETURN_FAIL;
                case Answer::rejected:
                    ucLastClientCode = code;
                    return RETURN_REJECT;
                case Answer::retry:
                case Answer::restart:
                    again = true;
                    continue;
                case Answer::next:
                    requestAllowance = 15;
                    stallAllowance = 4;
                    again = true;
                    continue;
                case Answer::taken:
                    done = true;
                    continue;
                case Answer::none:
                    break;
            }
            const uint32_t now = DSIThread_GetSystemTime();
            if (received > largest) {
                largest = received;
                lastProgress = now;
            }
            // Receive errors are asked for again, but they are no progress either: a client
            // that went away leaves the host's channel reporting them for as long as it tries.
            // A broken answer whose rest still comes in is waited out first (its packets are
            // ignored as they come): asked again at once, the request would find the answer
            // still coming in and look at it again without a wait, round after round.
            if (rxError && now - lastProgress <= 10000) {
                again = !receiving;
                continue;
            }
            if (now - lastProgress > 10000)
                return RETURN_FAIL;
            if (receiving) {
                requestAllowance = 15;
                stallAllowance = 4;
            } else if (ucClientState != kClientBusy) {
                if (--stallAllowance == 0) {
                    stallAllowance = 4;
                    again = true;
                    continue;
                }
            }
            if (progress != nullptr)
                progress(received, progressUser);
        }
        if (again)
            continue;

        DSIThread_MutexLock(&stMutexCriticalSection);
        const bool eventAlready = bEvent;
        const bool special = bSpecialDeviceActive;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (!special && !eventAlready && !Cancelled())
            WaitForEvent(3000);
        return RETURN_PASS;
    }
}

ANTFSHostChannel::Return ANTFSHostChannel::WaitForBurstResponse(uint8_t header, uint32_t perWaitMs,
                                                                uint32_t limitMs, uint8_t* answer,
                                                                uint32_t answerSize) {
    const uint32_t start = DSIThread_GetSystemTime();
    int allowance = 5;
    while (DSIThread_GetSystemTime() - start < limitMs) {
        WaitForEvent(perWaitMs);
        if (Cancelled())
            return RETURN_CANCELLED;
        if (TakeAnswer(header, answer, answerSize))
            return RETURN_PASS;
        DSIThread_MutexLock(&stMutexCriticalSection);
        const bool error = bRxError;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (error || ucClientState != kClientBusy) {
            if (allowance == 0)
                return RETURN_FAIL;
            --allowance;
            DSIThread_MutexLock(&stMutexCriticalSection);
            bRxError = false;
            DSIThread_MutexUnlock(&stMutexCriticalSection);
        }
    }
    return RETURN_FAIL;
}

bool ANTFSHostChannel::TakeAnswer(uint8_t header, uint8_t* answer, uint32_t size) {
    DSIThread_MutexLock(&stMutexCriticalSection);
    const bool taken = bResponseComplete && pucCurrentBlock != nullptr &&
                       pucCurrentBlock[0] == 0x44 && pucCurrentBlock[1] == header &&
                       size <= ulCurrentCapacity;
    if (taken)
        std::memcpy(answer, pucCurrentBlock, size);
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    return taken;
}

ANTFSHostChannel::Return ANTFSHostChannel::AttemptUpload() {
    const uint8_t state = ucClientState;
    if (state != kClientTransport && state != kClientBusy)
        return RETURN_FAIL;
    DSIThread_MutexLock(&stMutexCriticalSection);
    bResponseComplete = bRxError = bReceiving = false;
    DSIThread_MutexUnlock(&stMutexCriticalSection);

    uint8_t request[16] = {0x44, 0x0A};
    put16(&request[2], usFileIndex);
    put32(&request[4], ulDataOffset + ulSize);
    put32(&request[12], bForceUploadOffset ? ulDataOffset : 0xFFFFFFFF);
    const uint8_t sent = SendUnlessCancelled(
        [&] { return pclANT->SendTransfer(ucChannelNumber, request, 16, 10000, true); });
    if (sent == TRANSFER_TIMED_OUT)
        return RETURN_FAIL;
    if (sent == TRANSFER_CANCELLED)
        return RETURN_CANCELLED;

    uint8_t answer[24];
    Return response = WaitForBurstResponse(0x8A, 1000, 3000, answer, sizeof answer);
    if (response != RETURN_PASS)
        return response;
    if (answer[2] != 0) {
        ucLastClientCode = answer[2];
        return RETURN_REJECT;
    }
    const uint32_t lastOffset = get32(&answer[4]);
    const uint32_t clientMaxSize = get32(&answer[8]);
    const uint32_t clientMaxBlock = get32(&answer[12]);
    const uint16_t clientCrc = get16(&answer[22]);
    if (ulDataOffset + ulSize > clientMaxSize) {
        ucLastClientCode = 3;
        return RETURN_REJECT;
    }

    uint32_t startAt = ulDataOffset;
    uint16_t seed = 0;
    if (!bForceUploadOffset) {
        if (lastOffset < ulDataOffset || lastOffset > ulDataOffset + ulSize ||
            CRC_Calc16(pucUploadData, lastOffset - ulDataOffset) != clientCrc) {
            bForceUploadOffset = true;
            return RETURN_NA;  // restart with the offset forced
        }
        startAt = lastOffset;
        seed = clientCrc;
    }

    uint8_t head[8] = {0x44, 0x0C};
    uint8_t foot[8] = {};
    uint32_t block = 0;
    if (startAt == ulDataOffset + ulSize) {
        ulUploadProgress = ulSize;
        put16(&head[2], seed);
        put32(&head[4], 0);
        put16(&foot[6], seed);
    } else {
        block = ulDataOffset + ulSize - startAt;
        if (clientMaxBlock != 0)
            block = std::min(block, clientMaxBlock);
        block = std::min(block, ulMaxBlockSize);
        ulUploadProgress = startAt - ulDataOffset;
        put16(&head[2], seed);
        put32(&head[4], startAt);
        put16(&foot[6], CRC_Calc16(pucUploadData, startAt - ulDataOffset + block));
    }
    const uint32_t timeout = block > 0x7FFFFA23 ? 0xFFFFFFFE : 2 * block + 3000;
    const uint8_t dataSent = SendUnlessCancelled([&] {
        return pclANT->SendANTFSTransfer(
            ucChannelNumber, head, foot,
            block > 0 ? pucUploadData + (startAt - ulDataOffset) : nullptr, block, timeout,
            &ulUploadProgress, true);
    });
    if (dataSent == TRANSFER_CANCELLED)
        return RETURN_CANCELLED;
    if (dataSent == TRANSFER_TIMED_OUT)
        return RETURN_FAIL;

    uint8_t stored[8];
    response = WaitForBurstResponse(0x8C, 1000, 60000, stored, sizeof stored);
    if (response != RETURN_PASS)
        return response;
    return stored[2] == 0 ? RETURN_PASS : RETURN_FAIL;
}

ANTFSHostChannel::Return ANTFSHostChannel::UploadLoop() {
    uint32_t clock = DSIThread_GetSystemTime();
    int restarts = 3;
    uint32_t mark = 0;
    while (DSIThread_GetSystemTime() - clock < 15000) {
        const Return result = AttemptUpload();
        bool advanced = false;
        if (result == RETURN_NA) {
            if (restarts == 0)
                return RETURN_FAIL;
            ulUploadProgress = 0;
            mark = 0;
            clock = DSIThread_GetSystemTime();
            --restarts;
            continue;
        }
        if (result == RETURN_PASS) {
            if (ulUploadProgress >= 16 + ulSize || (ulSize == 0) ||
                (ulUploadProgress >= ulSize && ulUploadProgress - 16 >= ulSize))
                return RETURN_PASS;
            advanced = ulUploadProgress > mark + 16;
        } else if (result == RETURN_FAIL) {
            // A client that left the transport state (the link was lost) takes no upload: asking
            // again at once would spin until the time is up.
            const uint8_t state = ucClientState;
            if (state != kClientTransport && state != kClientBusy)
                return RETURN_FAIL;
            advanced = ulUploadProgress > mark + 64;
        } else {
            return result;
        }
        if (advanced) {
            bForceUploadOffset = false;
            clock = DSIThread_GetSystemTime();
            mark = ulUploadProgress;
        }
    }
    return RETURN_FAIL;
}

ANTFSHostChannel::Return ANTFSHostChannel::AttemptErase() {
    const uint8_t state = ucClientState;
    if (state != kClientTransport && state != kClientBusy)
        return RETURN_FAIL;
    DSIThread_MutexLock(&stMutexCriticalSection);
    ulReceived = 0;
    bResponseComplete = bRxError = false;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    uint8_t request[8] = {0x44, 0x0B};
    put16(&request[2], usFileIndex);
    const uint32_t start = DSIThread_GetSystemTime();
    const uint8_t sent = SendAcknowledgedRetry(request, 10000, 8);
    if (sent == TRANSFER_CANCELLED)
        return RETURN_CANCELLED;
    if (sent != TRANSFER_DONE)
        return RETURN_FAIL;
    int allowance = 5;
    while (DSIThread_GetSystemTime() - start < 60000) {
        WaitForEvent(5000);
        if (Cancelled())
            return RETURN_CANCELLED;
        uint8_t answer[8];
        const bool complete = TakeAnswer(0x8B, answer, sizeof answer);
        DSIThread_MutexLock(&stMutexCriticalSection);
        bool error = bRxError;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (complete) {
            if (answer[2] == 0)
                return RETURN_PASS;
            error = true;  // a refusal: it counts at every wake-up until the allowance is spent
        }
        if (error) {
            if (allowance == 0)
                break;
            --allowance;
            DSIThread_MutexLock(&stMutexCriticalSection);
            bRxError = false;
            DSIThread_MutexUnlock(&stMutexCriticalSection);
        }
    }
    return RETURN_FAIL;
}

ANTFSHostChannel::Return ANTFSHostChannel::AttemptManualTransfer() {
    DSIThread_MutexLock(&stMutexCriticalSection);
    ulReceived = 0;
    bReceiving = bResponseComplete = false;
    DSIThread_MutexUnlock(&stMutexCriticalSection);
    if (Cancelled())
        return RETURN_CANCELLED;
    const uint32_t blocks = ulSize / 8;
    uint8_t* command = aucSendArea.get();
    command[0] = 0x44;
    command[1] = 0x0D;
    put16(&command[2], usFileIndex);
    // Offset and size were checked to fit these fields exactly when the transfer was posted.
    put16(&command[4], static_cast<uint16_t>(ulDataOffset / 8));
    put16(&command[6], static_cast<uint16_t>(blocks - 1));
    ulUploadProgress = 0;
    AwaitDataAnswer(true);
    if (SendUnlessCancelled([&] {
            return pclANT->SendANTFSTransfer(ucChannelNumber, nullptr, nullptr, command,
                                             8 * (blocks + 1), 120000, &ulUploadProgress, true);
        }) == TRANSFER_CANCELLED)
        return RETURN_CANCELLED;

    // The answer.
    const uint32_t start = DSIThread_GetSystemTime();
    uint32_t lastProgress = start;
    uint32_t lastCount = 0;
    const uint8_t beaconsAtStart = ucTransportBeacons;
    SetStatus(ANTFS_HOST_STATE_RECEIVING);
    while (!bKill) {
        if (!WaitForEvent(10000))
            return RETURN_FAIL;
        if (Cancelled())
            return RETURN_CANCELLED;
        if (ucClientState == kClientTransport &&
            static_cast<uint8_t>(ucTransportBeacons - beaconsAtStart) > 4)
            return RETURN_REJECT;
        const bool inTransport = ucClientState == kClientTransport;
        DSIThread_MutexLock(&stMutexCriticalSection);
        const bool complete = bResponseComplete && inTransport;
        const bool receiving = bReceiving;
        const uint32_t received = ulReceived;
        bRxError = false;
        Return answer = RETURN_NA;
        if (complete) {
            const uint8_t* h = pucHeapBlock.get();
            if (h == nullptr || h[1] != 0x8D) {
                answer = RETURN_FAIL;
            } else if (h[2] == 0xFF && h[3] == 0xFF && h[4] == 0xFF && h[5] == 0xFF &&
                       h[6] == 0xFF && h[7] == 0xFF) {
                answer = RETURN_REJECT;
            } else {
                bTransferDataReady = true;
                answer = RETURN_PASS;
            }
        }
        const ANTFS_DOWNLOAD_PROGRESS progress = pfProgress;
        void* const progressUser = pvProgressUser;
        DSIThread_MutexUnlock(&stMutexCriticalSection);
        if (answer != RETURN_NA)
            return answer;
        const uint32_t now = DSIThread_GetSystemTime();
        if (received != lastCount) {
            lastCount = received;
            lastProgress = now;
        }
        if (!receiving && now - lastProgress > 15000)
            return RETURN_FAIL;
        if (progress != nullptr)
            progress(received, progressUser);
    }
    return RETURN_FAIL;
}
