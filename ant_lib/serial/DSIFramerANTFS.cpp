// Commands and requests of the ANT-FS client that some ANT chips carry on board.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ant_lib/serial/DSIFramerANT.h"

namespace {

constexpr uint8_t MESG_FS_RESPONSE_ID = 0xE0;
constexpr uint8_t MESG_FS_REQUEST_ID = 0xE1;
constexpr uint8_t MESG_FS_COMMAND_ID = 0xE2;
constexpr uint8_t FS_NO_ANSWER = 0xFF;
// Data bytes 3 to 40 of an answer carry read data.
constexpr uint8_t FS_MAX_READ = MESG_MAX_SIZE_VALUE - 3;

uint8_t b0(uint32_t v) {
    return static_cast<uint8_t>(v);
}
uint8_t b1(uint32_t v) {
    return static_cast<uint8_t>(v >> 8);
}
uint8_t b2(uint32_t v) {
    return static_cast<uint8_t>(v >> 16);
}
uint8_t b3(uint32_t v) {
    return static_cast<uint8_t>(v >> 24);
}

uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

namespace {

// This thread's last error on each framer it asked, by the framer's key.
std::unordered_map<uint64_t, uint8_t>& lastErrorsOfThisThread() {
    thread_local std::unordered_map<uint64_t, uint8_t> errors;
    return errors;
}

}  // namespace

uint64_t DSIFramerANT::NextLastErrorKey() {
    static std::atomic<uint64_t> next{0};
    return ++next;
}

uint8_t DSIFramerANT::GetLastError() const {
    const auto& errors = lastErrorsOfThisThread();
    const auto it = errors.find(lastErrorKey_);
    return it == errors.end() ? 0 : it->second;
}

void DSIFramerANT::SetLastError(uint8_t error) {
    lastErrorsOfThisThread()[lastErrorKey_] = error;
}

uint8_t DSIFramerANT::FSCommand(std::initializer_list<uint8_t> data, const uint8_t* extra,
                                uint8_t extraSize, uint32_t timeoutMs) {
    const size_t size = data.size() + extraSize;
    if (size > MESG_MAX_SIZE_VALUE || (extraSize > 0 && extra == nullptr)) {
        SetLastError(FS_NO_ANSWER);
        return FS_NO_ANSWER;
    }
    ANT_MESSAGE message{};
    message.ucMessageID = MESG_FS_COMMAND_ID;
    std::copy(data.begin(), data.end(), message.aucData);
    if (extraSize > 0)
        std::memcpy(&message.aucData[data.size()], extra, extraSize);

    ANTMessageResponse response;
    std::unique_lock<std::mutex> exchange(fsExchange_, std::defer_lock);
    if (timeoutMs != 0) {
        exchange.lock();
        const uint8_t pattern[3] = {0x00, MESG_FS_COMMAND_ID, message.aucData[0]};
        response.Attach(MESG_FS_RESPONSE_ID, pattern, sizeof pattern, this);
    }
    if (!WriteMessage(&message, static_cast<uint16_t>(size))) {
        SetLastError(FS_NO_ANSWER);
        return FS_NO_ANSWER;
    }
    if (timeoutMs == 0) {
        SetLastError(0);
        return 0;
    }
    response.WaitForResponse(timeoutMs);
    response.Remove();
    const bool answered = response.received();
    if (!answered) {
        // Its answer may still come: it is not the next such command's.
        const uint8_t pattern[3] = {0x00, MESG_FS_COMMAND_ID, message.aucData[0]};
        ExpectLateAnswer(MESG_FS_RESPONSE_ID, pattern, sizeof pattern, timeoutMs);
    }
    uint8_t result = FS_NO_ANSWER;
    if (answered && response.receivedSize() >= 4)
        result = response.message().aucData[3];
    SetLastError(result);
    return result;
}

bool DSIFramerANT::FSRequest(std::initializer_list<uint8_t> data, const uint8_t* extra,
                             uint8_t extraSize, uint32_t timeoutMs, ANT_MESSAGE_ITEM& answer) {
    const size_t size = 2 + data.size() + extraSize;
    SetLastError(FS_NO_ANSWER);
    answer = ANT_MESSAGE_ITEM{};
    if (size > MESG_MAX_SIZE_VALUE || (extraSize > 0 && extra == nullptr) || timeoutMs == 0)
        return false;
    ANT_MESSAGE message{};
    message.ucMessageID = MESG_FS_REQUEST_ID;
    message.aucData[0] = 0x00;
    message.aucData[1] = MESG_FS_COMMAND_ID;
    std::copy(data.begin(), data.end(), &message.aucData[2]);
    if (extraSize > 0)
        std::memcpy(&message.aucData[2 + data.size()], extra, extraSize);

    std::lock_guard<std::mutex> exchange(fsExchange_);
    ANTMessageResponse response;
    response.Attach(MESG_FS_COMMAND_ID, nullptr, 0, this);
    if (!WriteMessage(&message, static_cast<uint16_t>(size)))
        return false;
    response.WaitForResponse(timeoutMs);
    response.Remove();
    if (!response.received()) {
        // Its answer may still come, and would look like the next request's own.
        ExpectLateAnswer(MESG_FS_COMMAND_ID, nullptr, 0, timeoutMs);
        return false;
    }
    // An answer must hold at least its result code.
    if (response.receivedSize() < 2)
        return false;
    answer.ucSize = response.receivedSize();
    answer.stANTMessage = response.message();
    SetLastError(answer.stANTMessage.aucData[1]);
    return true;
}

uint8_t DSIFramerANT::FSRequestRead(std::initializer_list<uint8_t> data, uint8_t count,
                                    uint8_t* buffer, uint32_t timeoutMs, uint8_t resultPosition) {
    if (count > FS_MAX_READ || (count > 0 && buffer == nullptr)) {
        SetLastError(FS_NO_ANSWER);
        return FS_NO_ANSWER;
    }
    ANT_MESSAGE_ITEM answer;
    if (!FSRequest(data, nullptr, 0, timeoutMs, answer))
        return FS_NO_ANSWER;
    const uint8_t* bytes = answer.stANTMessage.aucData;
    if (answer.ucSize <= resultPosition)
        return FS_NO_ANSWER;
    // A short answer (usually an error) delivers no data.
    if (answer.ucSize >= 3 + count && count > 0)
        std::memcpy(buffer, &bytes[3], count);
    return bytes[resultPosition];
}

// Commands with a true/false result.

bool DSIFramerANT::InitEEPROMDevice(uint16_t value1, uint8_t value2, uint32_t timeoutMs) {
    return FSCommand({0x20, b0(value1), b1(value1), value2}, nullptr, 0, timeoutMs) == 0;
}

bool DSIFramerANT::InitFSMemory(uint32_t timeoutMs) {
    return FSCommand({0x00}, nullptr, 0, timeoutMs) == 0;
}

bool DSIFramerANT::FormatFSMemory(uint16_t value1, uint16_t value2, uint32_t timeoutMs) {
    return FSCommand({0x01, b0(value1), b1(value1), b0(value2), b1(value2)}, nullptr, 0,
                     timeoutMs) == 0;
}

bool DSIFramerANT::SaveDirectory(uint32_t timeoutMs) {
    return FSCommand({0x07}, nullptr, 0, timeoutMs) == 0;
}

bool DSIFramerANT::DirectoryRebuild(uint32_t timeoutMs) {
    return FSCommand({0x09}, nullptr, 0, timeoutMs) == 0;
}

bool DSIFramerANT::FileDelete(uint8_t fileHandle, uint32_t timeoutMs) {
    return FSCommand({0x0C, fileHandle}, nullptr, 0, timeoutMs) == 0;
}

bool DSIFramerANT::FileClose(uint8_t fileHandle, uint32_t timeoutMs) {
    return FSCommand({0x0D, fileHandle}, nullptr, 0, timeoutMs) == 0;
}

bool DSIFramerANT::SetFileSpecificFlags(uint8_t fileHandle, uint8_t flags, uint32_t timeoutMs) {
    return FSCommand({0x12, fileHandle, flags}, nullptr, 0, timeoutMs) == 0;
}

bool DSIFramerANT::SetSystemTime(uint32_t time, uint32_t timeoutMs) {
    return FSCommand({0x3D, b0(time), b1(time), b2(time), b3(time)}, nullptr, 0, timeoutMs) == 0;
}

// Commands with a result byte.

uint8_t DSIFramerANT::DirectoryReadLock(uint8_t lock, uint32_t timeoutMs) {
    return FSCommand({0x16, lock}, nullptr, 0, timeoutMs);
}

uint8_t DSIFramerANT::OpenBeacon(uint32_t timeoutMs) {
    return FSCommand({0x31}, nullptr, 0, timeoutMs);
}

uint8_t DSIFramerANT::CloseBeacon(uint32_t timeoutMs) {
    return FSCommand({0x32}, nullptr, 0, timeoutMs);
}

uint8_t DSIFramerANT::ConfigBeacon(uint16_t deviceType, uint16_t manufacturer,
                                   uint8_t authenticationType, uint8_t beaconStatus,
                                   uint32_t timeoutMs) {
    // The chip takes nine bytes; the last two are reserved.
    return FSCommand({0x33, b0(deviceType), b1(deviceType), b0(manufacturer), b1(manufacturer),
                      authenticationType, beaconStatus, 0x00, 0x00},
                     nullptr, 0, timeoutMs);
}

uint8_t DSIFramerANT::SetFriendlyName(const uint8_t* name, uint8_t size, uint32_t timeoutMs) {
    return FSCommand({0x34, 0x00}, name, size, timeoutMs);
}

uint8_t DSIFramerANT::SetPasskey(const uint8_t* passkey, uint8_t size, uint32_t timeoutMs) {
    return FSCommand({0x34, 0x01}, passkey, size, timeoutMs);
}

uint8_t DSIFramerANT::SetBeaconState(uint8_t state, uint32_t timeoutMs) {
    return FSCommand({0x35, state}, nullptr, 0, timeoutMs);
}

uint8_t DSIFramerANT::PairResponse(int8_t accept, uint32_t timeoutMs) {
    return FSCommand({0x36, static_cast<uint8_t>(accept)}, nullptr, 0, timeoutMs);
}

uint8_t DSIFramerANT::SetLinkFrequency(uint8_t channel, uint8_t frequency, uint32_t timeoutMs) {
    return FSCommand({0x37, channel, frequency}, nullptr, 0, timeoutMs);
}

uint8_t DSIFramerANT::SetBeaconTimeout(uint8_t timeout, uint32_t timeoutMs) {
    return FSCommand({0x38, timeout}, nullptr, 0, timeoutMs);
}

uint8_t DSIFramerANT::SetPairingTimeout(uint8_t timeout, uint32_t timeoutMs) {
    return FSCommand({0x39, timeout}, nullptr, 0, timeoutMs);
}

uint8_t DSIFramerANT::EnableRemoteFileCreate(int8_t enable, uint32_t timeoutMs) {
    return FSCommand({0x3A, static_cast<uint8_t>(enable)}, nullptr, 0, timeoutMs);
}

uint8_t DSIFramerANT::CryptoAddUserKeyIndex(uint8_t keyIndex, const uint8_t* key32,
                                            uint32_t timeoutMs) {
    return FSCommand({0x45, keyIndex}, key32, 32, timeoutMs);
}

uint8_t DSIFramerANT::CryptoSetUserKeyIndex(uint8_t keyIndex, uint32_t timeoutMs) {
    return FSCommand({0x46, keyIndex, 0x00, 0x00, 0x00}, nullptr, 0, timeoutMs);
}

uint8_t DSIFramerANT::CryptoSetUserKeyVal(const uint8_t* value33, uint32_t timeoutMs) {
    return FSCommand({0x47}, value33, 33, timeoutMs);
}

uint8_t DSIFramerANT::FitFileIntegrityCheck(uint8_t fileHandle, uint32_t timeoutMs) {
    return FSCommand({0x50, fileHandle}, nullptr, 0, timeoutMs);
}

// Requests.

namespace {

uint32_t value32(const ANT_MESSAGE_ITEM& answer) {
    return answer.ucSize >= 6 ? le32(&answer.stANTMessage.aucData[2]) : 0;
}

uint16_t value16(const ANT_MESSAGE_ITEM& answer) {
    const uint8_t* d = answer.stANTMessage.aucData;
    return answer.ucSize >= 4 ? static_cast<uint16_t>(d[2] | (d[3] << 8)) : 0;
}

uint8_t value8(const ANT_MESSAGE_ITEM& answer) {
    return answer.ucSize >= 3 ? answer.stANTMessage.aucData[2] : FS_NO_ANSWER;
}

}  // namespace

uint32_t DSIFramerANT::GetUsedSpace(uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x02}, nullptr, 0, timeoutMs, answer) ? value32(answer) : 0;
}

uint32_t DSIFramerANT::GetFreeFSSpace(uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x03}, nullptr, 0, timeoutMs, answer) ? value32(answer) : 0;
}

uint16_t DSIFramerANT::FindFileIndex(uint8_t dataType, uint8_t subType, uint16_t fileNumber,
                                     uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x04, dataType, subType, b0(fileNumber), b1(fileNumber)}, nullptr, 0,
                     timeoutMs, answer)
               ? value16(answer)
               : 0;
}

uint8_t DSIFramerANT::ReadDirectoryAbsolute(uint32_t offset, uint8_t count, uint8_t* buffer,
                                            uint32_t timeoutMs) {
    return FSRequestRead({0x05, b0(offset), b1(offset), b2(offset), b3(offset), count}, count,
                         buffer, timeoutMs, 1);
}

uint8_t DSIFramerANT::DirectoryReadEntry(uint16_t entryIndex, uint8_t* entry16,
                                         uint32_t timeoutMs) {
    return FSRequestRead({0x06, b0(entryIndex), b1(entryIndex)}, 16, entry16, timeoutMs, 1);
}

uint32_t DSIFramerANT::DirectoryGetSize(uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x08}, nullptr, 0, timeoutMs, answer) ? value32(answer) : 0;
}

uint16_t DSIFramerANT::FileCreate(uint16_t fileIndex, uint8_t dataType, uint32_t identifier,
                                  uint8_t dataTypeFlags, uint8_t identifierMask,
                                  uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x0A, b0(fileIndex), b1(fileIndex), dataType, b0(identifier), b1(identifier),
                      b2(identifier), dataTypeFlags, identifierMask},
                     nullptr, 0, timeoutMs, answer)
               ? value16(answer)
               : 0;
}

uint8_t DSIFramerANT::FileOpen(uint16_t fileIndex, uint8_t openFlags, uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x0B, b0(fileIndex), b1(fileIndex), openFlags}, nullptr, 0, timeoutMs, answer)
               ? value8(answer)
               : FS_NO_ANSWER;
}

uint8_t DSIFramerANT::FileReadAbsolute(uint8_t fileHandle, uint32_t offset, uint8_t count,
                                       uint8_t* buffer, uint32_t timeoutMs) {
    return FSRequestRead({0x0E, fileHandle, b0(offset), b1(offset), b2(offset), b3(offset), count},
                         count, buffer, timeoutMs, 1);
}

uint8_t DSIFramerANT::FileReadRelative(uint8_t fileHandle, uint8_t count, uint8_t* buffer,
                                       uint32_t timeoutMs) {
    return FSRequestRead({0x0F, fileHandle, count}, count, buffer, timeoutMs, 1);
}

uint8_t DSIFramerANT::FileWriteAbsolute(uint8_t fileHandle, uint32_t offset, uint8_t count,
                                        const uint8_t* data, uint8_t*, uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x10, fileHandle, b0(offset), b1(offset), b2(offset), b3(offset), count},
                     data, count, timeoutMs, answer)
               ? value8(answer)
               : FS_NO_ANSWER;
}

uint8_t DSIFramerANT::FileWriteRelative(uint8_t fileHandle, uint8_t count, const uint8_t* data,
                                        uint8_t*, uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x11, fileHandle, count}, data, count, timeoutMs, answer) ? value8(answer)
                                                                                : FS_NO_ANSWER;
}

uint32_t DSIFramerANT::FileGetSize(uint8_t fileHandle, uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x13, fileHandle}, nullptr, 0, timeoutMs, answer) ? value32(answer) : 0;
}

uint8_t DSIFramerANT::FileGetSpecificFlags(uint8_t fileHandle, uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x14, fileHandle}, nullptr, 0, timeoutMs, answer) ? value8(answer)
                                                                        : FS_NO_ANSWER;
}

uint32_t DSIFramerANT::FileGetSizeInMem(uint8_t fileHandle, uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x15, fileHandle}, nullptr, 0, timeoutMs, answer) ? value32(answer) : 0;
}

uint8_t DSIFramerANT::GetCmdPipe(uint8_t offset, uint8_t count, uint8_t* buffer,
                                 uint32_t timeoutMs) {
    return FSRequestRead({0x3B, offset, count}, count, buffer, timeoutMs, 2);
}

uint8_t DSIFramerANT::SetCmdPipe(uint8_t offset, uint8_t count, const uint8_t* data,
                                 uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x3C, offset, count}, data, count, timeoutMs, answer) ? value8(answer)
                                                                            : FS_NO_ANSWER;
}

uint32_t DSIFramerANT::FileGetSystemTime(uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM answer;
    return FSRequest({0x3D}, nullptr, 0, timeoutMs, answer) ? value32(answer) : 0;
}
