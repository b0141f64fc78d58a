// The library object's face on the chip's integrated ANT-FS client.

#include "ant_lib/vorla/VLANTLibWrapper.h"

namespace {
constexpr uint8_t kNoFramer = 0xFF;
}

#define VL_FS_BOOL(call)      \
    FramerCall framer(*this); \
    return framer && framer->call
#define VL_FS_BYTE(call)      \
    FramerCall framer(*this); \
    return framer ? framer->call : kNoFramer
#define VL_FS_VALUE(call)     \
    FramerCall framer(*this); \
    return framer ? framer->call : 0

bool VLANTLibWrapper::ANTFS_InitEEPROMDevice(uint16_t value1, uint8_t value2) {
    VL_FS_BOOL(InitEEPROMDevice(value1, value2, kANTFSTimeoutMs));
}
bool VLANTLibWrapper::ANTFS_InitFSMemory() {
    VL_FS_BOOL(InitFSMemory(kANTFSTimeoutMs));
}
bool VLANTLibWrapper::ANTFS_FormatFSMemory(uint16_t value1, uint16_t value2) {
    VL_FS_BOOL(FormatFSMemory(value1, value2, kANTFSTimeoutMs));
}
bool VLANTLibWrapper::ANTFS_SaveDirectory() {
    VL_FS_BOOL(SaveDirectory(kANTFSTimeoutMs));
}
bool VLANTLibWrapper::ANTFS_DirectoryRebuild() {
    VL_FS_BOOL(DirectoryRebuild(kANTFSTimeoutMs));
}
bool VLANTLibWrapper::ANTFS_FileDelete(uint8_t fileHandle) {
    VL_FS_BOOL(FileDelete(fileHandle, kANTFSTimeoutMs));
}
bool VLANTLibWrapper::ANTFS_FileClose(uint8_t fileHandle) {
    VL_FS_BOOL(FileClose(fileHandle, kANTFSTimeoutMs));
}
bool VLANTLibWrapper::ANTFS_SetFileSpecificFlags(uint8_t fileHandle, uint8_t flags) {
    VL_FS_BOOL(SetFileSpecificFlags(fileHandle, flags, kANTFSTimeoutMs));
}
bool VLANTLibWrapper::ANTFS_SetSystemTime(uint32_t time) {
    VL_FS_BOOL(SetSystemTime(time, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_DirectoryReadLock(uint8_t lock) {
    VL_FS_BYTE(DirectoryReadLock(lock, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_OpenBeacon() {
    VL_FS_BYTE(OpenBeacon(kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_CloseBeacon() {
    VL_FS_BYTE(CloseBeacon(kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_ConfigBeacon(uint16_t deviceType, uint16_t manufacturer,
                                            uint8_t authenticationType, uint8_t beaconStatus) {
    VL_FS_BYTE(
        ConfigBeacon(deviceType, manufacturer, authenticationType, beaconStatus, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_SetFriendlyName(const uint8_t* name, uint8_t size) {
    VL_FS_BYTE(SetFriendlyName(name, size, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_SetPasskey(const uint8_t* passkey, uint8_t size) {
    VL_FS_BYTE(SetPasskey(passkey, size, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_SetBeaconState(uint8_t state) {
    VL_FS_BYTE(SetBeaconState(state, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_PairResponse(int8_t accept) {
    VL_FS_BYTE(PairResponse(accept, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_SetLinkFrequency(uint8_t channel, uint8_t frequency) {
    VL_FS_BYTE(SetLinkFrequency(channel, frequency, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_SetBeaconTimeout(uint8_t timeout) {
    VL_FS_BYTE(SetBeaconTimeout(timeout, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_SetPairingTimeout(uint8_t timeout) {
    VL_FS_BYTE(SetPairingTimeout(timeout, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_EnableRemoteFileCreate(int8_t enable) {
    VL_FS_BYTE(EnableRemoteFileCreate(enable, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_CryptoAddUserKeyIndex(uint8_t keyIndex, const uint8_t* key32) {
    VL_FS_BYTE(CryptoAddUserKeyIndex(keyIndex, key32, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_CryptoSetUserKeyIndex(uint8_t keyIndex) {
    VL_FS_BYTE(CryptoSetUserKeyIndex(keyIndex, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_CryptoSetUserKeyVal(const uint8_t* value33) {
    VL_FS_BYTE(CryptoSetUserKeyVal(value33, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_FitFileIntegrityCheck(uint8_t fileHandle) {
    VL_FS_BYTE(FitFileIntegrityCheck(fileHandle, kANTFSTimeoutMs));
}
uint32_t VLANTLibWrapper::ANTFS_GetUsedSpace() {
    VL_FS_VALUE(GetUsedSpace(kANTFSTimeoutMs));
}
uint32_t VLANTLibWrapper::ANTFS_GetFreeSpace() {
    VL_FS_VALUE(GetFreeFSSpace(kANTFSTimeoutMs));
}
uint16_t VLANTLibWrapper::ANTFS_FindFileIndex(uint8_t dataType, uint8_t subType,
                                              uint16_t fileNumber) {
    VL_FS_VALUE(FindFileIndex(dataType, subType, fileNumber, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_ReadDirectoryAbsolute(uint32_t offset, uint8_t count,
                                                     uint8_t* buffer) {
    VL_FS_BYTE(ReadDirectoryAbsolute(offset, count, buffer, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_DirectoryReadEntry(uint16_t entryIndex, uint8_t* entry16) {
    VL_FS_BYTE(DirectoryReadEntry(entryIndex, entry16, kANTFSTimeoutMs));
}
uint32_t VLANTLibWrapper::ANTFS_DirectoryGetSize() {
    VL_FS_VALUE(DirectoryGetSize(kANTFSTimeoutMs));
}
uint16_t VLANTLibWrapper::ANTFS_FileCreate(uint16_t fileIndex, uint8_t dataType,
                                           uint32_t identifier, uint8_t dataTypeFlags,
                                           uint8_t identifierMask) {
    VL_FS_VALUE(FileCreate(fileIndex, dataType, identifier, dataTypeFlags, identifierMask,
                           kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_FileOpen(uint16_t fileIndex, uint8_t openFlags) {
    VL_FS_BYTE(FileOpen(fileIndex, openFlags, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_FileReadAbsolute(uint8_t fileHandle, uint32_t offset, uint8_t count,
                                                uint8_t* buffer) {
    VL_FS_BYTE(FileReadAbsolute(fileHandle, offset, count, buffer, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_FileReadRelative(uint8_t fileHandle, uint8_t count,
                                                uint8_t* buffer) {
    VL_FS_BYTE(FileReadRelative(fileHandle, count, buffer, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_FileWriteAbsolute(uint8_t fileHandle, uint32_t offset, uint8_t count,
                                                 const uint8_t* data) {
    VL_FS_BYTE(FileWriteAbsolute(fileHandle, offset, count, data, nullptr, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_FileWriteRelative(uint8_t fileHandle, uint8_t count,
                                                 const uint8_t* data) {
    VL_FS_BYTE(FileWriteRelative(fileHandle, count, data, nullptr, kANTFSTimeoutMs));
}
uint32_t VLANTLibWrapper::ANTFS_FileGetSize(uint8_t fileHandle) {
    VL_FS_VALUE(FileGetSize(fileHandle, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_FileGetSpecificFlags(uint8_t fileHandle) {
    VL_FS_BYTE(FileGetSpecificFlags(fileHandle, kANTFSTimeoutMs));
}
uint32_t VLANTLibWrapper::ANTFS_FileGetSizeInMem(uint8_t fileHandle) {
    VL_FS_VALUE(FileGetSizeInMem(fileHandle, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_GetCmdPipe(uint8_t offset, uint8_t count, uint8_t* buffer) {
    VL_FS_BYTE(GetCmdPipe(offset, count, buffer, kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_SetCmdPipe(uint8_t offset, uint8_t count, const uint8_t* data) {
    VL_FS_BYTE(SetCmdPipe(offset, count, data, kANTFSTimeoutMs));
}
uint32_t VLANTLibWrapper::ANTFS_FileGetSystemTime() {
    VL_FS_VALUE(FileGetSystemTime(kANTFSTimeoutMs));
}
uint8_t VLANTLibWrapper::ANTFS_GetLastError() {
    VL_FS_BYTE(GetLastError());
}

uint8_t getByte_ulLE(uint8_t position, uint32_t value) {
    if (position < 1 || position > 4)
        return 0;
    return static_cast<uint8_t>(value >> (8 * (position - 1)));
}

#undef VL_FS_VALUE
#undef VL_FS_BYTE
#undef VL_FS_BOOL
