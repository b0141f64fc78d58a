#pragma once
// The ANT radio library's face towards the sensor library: the classic ANT_ function set over
// one byte port and one framer, with a message thread that delivers everything the chip sends
// to a response callback and to per-channel event callbacks.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ant_lib/serial/ANTMessage.h"
#include "ant_lib/serial/DSIANTMessageProcessor.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "ant_lib/serial/DSISerial.h"
#include "ant_lib/system/DSIDeliveryGate.h"
#include "ant_lib/system/DSIThread.h"

// Codes delivered to channel callbacks for received data.
inline constexpr uint8_t CHANNEL_CODE_BROADCAST = 0x9A;
inline constexpr uint8_t CHANNEL_CODE_ACKNOWLEDGED = 0x9B;
inline constexpr uint8_t CHANNEL_CODE_BURST = 0x9C;
inline constexpr uint8_t CHANNEL_CODE_EXT_BROADCAST = 0x9D;
inline constexpr uint8_t CHANNEL_CODE_EXT_ACKNOWLEDGED = 0x9E;
inline constexpr uint8_t CHANNEL_CODE_EXT_BURST = 0x9F;
inline constexpr uint8_t CHANNEL_CODE_MESSAGE_C1 = 0xA0;
inline constexpr uint8_t CHANNEL_CODE_MESSAGE_C2 = 0xA1;
inline constexpr uint8_t CHANNEL_CODE_MESSAGE_C3 = 0xA2;
inline constexpr uint8_t CHANNEL_CODE_FLAGGED_BROADCAST = 0xA3;
inline constexpr uint8_t CHANNEL_CODE_FLAGGED_ACKNOWLEDGED = 0xA4;
inline constexpr uint8_t CHANNEL_CODE_FLAGGED_BURST = 0xA5;

inline constexpr uint8_t PORT_KIND_USB = 0;     // the object makes the port and frees it
inline constexpr uint8_t PORT_KIND_CALLER = 2;  // the caller's port, never freed here

// (channel, code, user context); the result is ignored.
using RESPONSE_FUNC = uint8_t (*)(uint8_t channel, uint8_t code, void* userContext);
using CHANNEL_EVENT_FUNC = RESPONSE_FUNC;

class VLANTLibWrapper {
  public:
    static constexpr uint8_t kChannelSlots = 8;
    static constexpr const char* kMessageThreadName = "VL_ANTLIB_MSG";

    VLANTLibWrapper();
    ~VLANTLibWrapper();
    VLANTLibWrapper(const VLANTLibWrapper&) = delete;
    VLANTLibWrapper& operator=(const VLANTLibWrapper&) = delete;

    // Opens USB stick `deviceNumber`.
    bool ANT_Init(uint8_t deviceNumber, uint32_t baud);
    // Opens the library on the caller's port, which must outlive the object's use of it.
    bool ANT_Init(DSISerial* serial);
    bool ANT_Init_Special(uint8_t deviceNumber, uint32_t baud, uint8_t portKind,
                          uint8_t framerKind);
    // Must not be called from inside a callback.
    void ANT_Close();
    bool isInitialized() const { return bInitialized; }

    void ANT_AssignResponseFunction(RESPONSE_FUNC function, uint8_t* responseBuffer,
                                    void* userContext);
    void ANT_AssignChannelEventFunction(uint8_t channel, CHANNEL_EVENT_FUNC function,
                                        uint8_t* channelBuffer);
    void ANT_UnassignAllResponseFunctions();

    bool ANTFS_Init(DSIANTMessageProcessor* processor, uint8_t channel);
    bool ANTFS_Close();

    bool ANT_ResetSystem();
    void ANT_Nap(uint32_t milliseconds);
    static const char* ANT_LibVersion() { return "ALU2.903"; }
    bool ANT_SetDebugLogDirectory(const char* path) { return false; }
    uint32_t ANT_GetDeviceSerialNumber();
    bool ANT_GetDeviceUSBInfo(uint8_t deviceNumber, uint8_t* productString, uint8_t* serialString);
    bool ANT_GetDeviceUSBPID(uint16_t* pid);
    bool ANT_GetDeviceUSBVID(uint16_t* vid);
    // Raw message: [size, id, data].
    bool ANT_WriteMessage(const uint8_t* raw);
    bool ANT_WriteMessage(uint8_t messageId, const uint8_t* data, uint16_t size);
    bool ANT_RequestMessage(uint8_t channel, uint8_t messageId);

    // Commands: the plain form only writes; the _RTO form waits up to its time-out (ms) and is
    // true only for response code 0.
    bool ANT_SetNetworkKey(uint8_t network, const uint8_t* key);
    bool ANT_SetNetworkKey_RTO(uint8_t network, const uint8_t* key, uint32_t timeoutMs);
    bool ANT_AssignChannel(uint8_t channel, uint8_t channelType, uint8_t network);
    bool ANT_AssignChannel_RTO(uint8_t channel, uint8_t channelType, uint8_t network,
                               uint32_t timeoutMs);
    bool ANT_AssignChannelExt(uint8_t channel, uint8_t channelType, uint8_t network,
                              uint8_t extendedFlags);
    bool ANT_AssignChannelExt_RTO(uint8_t channel, uint8_t channelType, uint8_t network,
                                  uint8_t extendedFlags, uint32_t timeoutMs);
    bool ANT_UnAssignChannel(uint8_t channel);
    bool ANT_UnAssignChannel_RTO(uint8_t channel, uint32_t timeoutMs);
    bool ANT_SetChannelId(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                          uint8_t transmissionType);
    bool ANT_SetChannelId_RTO(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                              uint8_t transmissionType, uint32_t timeoutMs);
    bool ANT_SetChannelPeriod(uint8_t channel, uint16_t period);
    bool ANT_SetChannelPeriod_RTO(uint8_t channel, uint16_t period, uint32_t timeoutMs);
    bool ANT_RSSI_SetSearchThreshold(uint8_t channel, uint8_t threshold);
    bool ANT_RSSI_SetSearchThreshold_RTO(uint8_t channel, uint8_t threshold, uint32_t timeoutMs);
    bool ANT_SetLowPriorityChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout);
    bool ANT_SetLowPriorityChannelSearchTimeout_RTO(uint8_t channel, uint8_t searchTimeout,
                                                    uint32_t timeoutMs);
    bool ANT_SetChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout);
    bool ANT_SetChannelSearchTimeout_RTO(uint8_t channel, uint8_t searchTimeout,
                                         uint32_t timeoutMs);
    bool ANT_SetChannelRFFreq(uint8_t channel, uint8_t rfFrequency);
    bool ANT_SetChannelRFFreq_RTO(uint8_t channel, uint8_t rfFrequency, uint32_t timeoutMs);
    bool ANT_SetTransmitPower(uint8_t power);
    bool ANT_SetTransmitPower_RTO(uint8_t power, uint32_t timeoutMs);
    bool ANT_SetChannelTxPower(uint8_t channel, uint8_t power);
    bool ANT_SetChannelTxPower_RTO(uint8_t channel, uint8_t power, uint32_t timeoutMs);
    bool ANT_OpenChannel(uint8_t channel);
    bool ANT_OpenChannel_RTO(uint8_t channel, uint32_t timeoutMs);
    bool ANT_CloseChannel(uint8_t channel);
    bool ANT_CloseChannel_RTO(uint8_t channel, uint32_t timeoutMs);
    bool ANT_InitCWTestMode();
    bool ANT_InitCWTestMode_RTO(uint32_t timeoutMs);
    bool ANT_SetCWTestMode(uint8_t power, uint8_t rfFrequency);
    bool ANT_SetCWTestMode_RTO(uint8_t power, uint8_t rfFrequency, uint32_t timeoutMs);
    bool ANT_AddChannelID(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                          uint8_t transmissionType, uint8_t listIndex);
    bool ANT_AddChannelID_RTO(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                              uint8_t transmissionType, uint8_t listIndex, uint32_t timeoutMs);
    bool ANT_ConfigList(uint8_t channel, uint8_t listSize, uint8_t exclude);
    bool ANT_ConfigList_RTO(uint8_t channel, uint8_t listSize, uint8_t exclude, uint32_t timeoutMs);
    bool ANT_OpenRxScanMode();
    bool ANT_OpenRxScanMode_RTO(uint32_t timeoutMs);
    bool ANT_ConfigFrequencyAgility(uint8_t channel, uint8_t frequency1, uint8_t frequency2,
                                    uint8_t frequency3);
    bool ANT_ConfigFrequencyAgility_RTO(uint8_t channel, uint8_t frequency1, uint8_t frequency2,
                                        uint8_t frequency3, uint32_t timeoutMs);
    bool ANT_SetProximitySearch(uint8_t channel, uint8_t searchThreshold);
    bool ANT_SetProximitySearch_RTO(uint8_t channel, uint8_t searchThreshold, uint32_t timeoutMs);
    bool ANT_SleepMessage();
    bool ANT_SleepMessage_RTO(uint32_t timeoutMs);
    bool ANT_CrystalEnable();
    bool ANT_CrystalEnable_RTO(uint32_t timeoutMs);
    bool ANT_NVM_Write(uint8_t size, const uint8_t* data);
    bool ANT_NVM_Write_RTO(uint8_t size, const uint8_t* data, uint32_t timeoutMs);
    bool ANT_NVM_Clear(uint8_t sector);
    bool ANT_NVM_Clear_RTO(uint8_t sector, uint32_t timeoutMs);
    bool ANT_NVM_SetDefaultSector(uint8_t sector);
    bool ANT_NVM_SetDefaultSector_RTO(uint8_t sector, uint32_t timeoutMs);
    bool ANT_NVM_EndSector();
    bool ANT_NVM_EndSector_RTO(uint32_t timeoutMs);
    bool ANT_NVM_Lock();
    bool ANT_NVM_Lock_RTO(uint32_t timeoutMs);
    bool ANT_NVM_Dump();
    bool ANT_NVM_Dump_RTO(uint32_t timeoutMs);
    bool ANT_RxExtMesgsEnable(uint8_t enable);
    bool ANT_RxExtMesgsEnable_RTO(uint8_t enable, uint32_t timeoutMs);
    bool ANT_SetSerialNumChannelId(uint8_t channel, uint8_t deviceType, uint8_t transmissionType);
    bool ANT_SetSerialNumChannelId_RTO(uint8_t channel, uint8_t deviceType,
                                       uint8_t transmissionType, uint32_t timeoutMs);
    bool ANT_EnableLED(uint8_t enable);
    bool ANT_EnableLED_RTO(uint8_t enable, uint32_t timeoutMs);
    bool FIT_SetFEState(uint8_t state);
    bool FIT_SetFEState_RTO(uint8_t state, uint32_t timeoutMs);
    bool FIT_AdjustPairingSettings(uint8_t searchLevel, uint8_t pairLevel, uint8_t trackLevel);
    bool FIT_AdjustPairingSettings_RTO(uint8_t searchLevel, uint8_t pairLevel, uint8_t trackLevel,
                                       uint32_t timeoutMs);

    // Data.
    bool ANT_SendBroadcastData(uint8_t channel, const uint8_t* data);
    bool ANT_SendExtBroadcastData(uint8_t channel, const uint8_t* data);
    // A TRANSFER_ result: TRANSFER_DONE (1) only when the transfer was done; without a time-out
    // only whether the port took the message is known.
    uint8_t ANT_SendAcknowledgedData(uint8_t channel, const uint8_t* data);
    uint8_t ANT_SendAcknowledgedData_RTO(uint8_t channel, const uint8_t* data, uint32_t timeoutMs);
    bool ANT_SendExtAcknowledgedData(uint8_t channel, const uint8_t* data);
    bool ANT_SendExtAcknowledgedData_RTO(uint8_t channel, const uint8_t* data, uint32_t timeoutMs);
    bool ANT_SendBurstTransferPacket(uint8_t channelSequence, const uint8_t* data);
    bool ANT_SendExtBurstTransferPacket(uint8_t channelSequence, const uint8_t* data);
    // packetCount x 8 bytes: a TRANSFER_ result, as for an acknowledged message.
    uint8_t ANT_SendBurstTransfer(uint8_t channel, const uint8_t* data, uint16_t packetCount);
    uint8_t ANT_SendBurstTransfer_RTO(uint8_t channel, const uint8_t* data, uint16_t packetCount,
                                      uint32_t timeoutMs);
    // packetCount x 12 bytes; true only when the transfer was done.
    bool ANT_SendExtBurstTransfer(uint8_t channel, const uint8_t* data, uint16_t packetCount);
    bool ANT_SendExtBurstTransfer_RTO(uint8_t channel, const uint8_t* data, uint16_t packetCount,
                                      uint32_t timeoutMs);

    // Integrated ANT-FS client of the chip, each bounded by kANTFSTimeoutMs; false or 0 (the
    // byte results: 0xFF) without a framer. See DSIFramerANT for the results.
    static constexpr uint32_t kANTFSTimeoutMs = 3000;
    bool ANTFS_InitEEPROMDevice(uint16_t value1, uint8_t value2);
    bool ANTFS_InitFSMemory();
    bool ANTFS_FormatFSMemory(uint16_t value1, uint16_t value2);
    bool ANTFS_SaveDirectory();
    bool ANTFS_DirectoryRebuild();
    bool ANTFS_FileDelete(uint8_t fileHandle);
    bool ANTFS_FileClose(uint8_t fileHandle);
    bool ANTFS_SetFileSpecificFlags(uint8_t fileHandle, uint8_t flags);
    bool ANTFS_SetSystemTime(uint32_t time);
    uint8_t ANTFS_DirectoryReadLock(uint8_t lock);
    uint8_t ANTFS_OpenBeacon();
    uint8_t ANTFS_CloseBeacon();
    uint8_t ANTFS_ConfigBeacon(uint16_t deviceType, uint16_t manufacturer,
                               uint8_t authenticationType, uint8_t beaconStatus);
    uint8_t ANTFS_SetFriendlyName(const uint8_t* name, uint8_t size);
    uint8_t ANTFS_SetPasskey(const uint8_t* passkey, uint8_t size);
    uint8_t ANTFS_SetBeaconState(uint8_t state);
    uint8_t ANTFS_PairResponse(int8_t accept);
    uint8_t ANTFS_SetLinkFrequency(uint8_t channel, uint8_t frequency);
    uint8_t ANTFS_SetBeaconTimeout(uint8_t timeout);
    uint8_t ANTFS_SetPairingTimeout(uint8_t timeout);
    uint8_t ANTFS_EnableRemoteFileCreate(int8_t enable);
    uint8_t ANTFS_CryptoAddUserKeyIndex(uint8_t keyIndex, const uint8_t* key32);
    uint8_t ANTFS_CryptoSetUserKeyIndex(uint8_t keyIndex);
    uint8_t ANTFS_CryptoSetUserKeyVal(const uint8_t* value33);
    uint8_t ANTFS_FitFileIntegrityCheck(uint8_t fileHandle);
    uint32_t ANTFS_GetUsedSpace();
    uint32_t ANTFS_GetFreeSpace();
    uint16_t ANTFS_FindFileIndex(uint8_t dataType, uint8_t subType, uint16_t fileNumber);
    uint8_t ANTFS_ReadDirectoryAbsolute(uint32_t offset, uint8_t count, uint8_t* buffer);
    uint8_t ANTFS_DirectoryReadEntry(uint16_t entryIndex, uint8_t* entry16);
    uint32_t ANTFS_DirectoryGetSize();
    uint16_t ANTFS_FileCreate(uint16_t fileIndex, uint8_t dataType, uint32_t identifier,
                              uint8_t dataTypeFlags, uint8_t identifierMask);
    uint8_t ANTFS_FileOpen(uint16_t fileIndex, uint8_t openFlags);
    uint8_t ANTFS_FileReadAbsolute(uint8_t fileHandle, uint32_t offset, uint8_t count,
                                   uint8_t* buffer);
    uint8_t ANTFS_FileReadRelative(uint8_t fileHandle, uint8_t count, uint8_t* buffer);
    uint8_t ANTFS_FileWriteAbsolute(uint8_t fileHandle, uint32_t offset, uint8_t count,
                                    const uint8_t* data);
    uint8_t ANTFS_FileWriteRelative(uint8_t fileHandle, uint8_t count, const uint8_t* data);
    uint32_t ANTFS_FileGetSize(uint8_t fileHandle);
    uint8_t ANTFS_FileGetSpecificFlags(uint8_t fileHandle);
    uint32_t ANTFS_FileGetSizeInMem(uint8_t fileHandle);
    uint8_t ANTFS_GetCmdPipe(uint8_t offset, uint8_t count, uint8_t* buffer);
    uint8_t ANTFS_SetCmdPipe(uint8_t offset, uint8_t count, const uint8_t* data);
    uint32_t ANTFS_FileGetSystemTime();
    uint8_t ANTFS_GetLastError();

    // For engines that talk to the framer directly; null while not initialised.
    DSIFramerANT* framer() const { return pclANT.get(); }

  private:
    struct ChannelSlot {
        CHANNEL_EVENT_FUNC function = nullptr;
        uint8_t* buffer = nullptr;
    };

    // The port for ANT_Init(device number, baud).
    static std::unique_ptr<DSISerial> MakeUsbPort();
    static DSI_THREAD_RETURN StartMessageThread(void* wrapper);
    void MessageThread();
    void SerialHaveMessage(ANT_MESSAGE& message, uint16_t size);
    void DeliverToChannel(uint8_t channel, uint8_t code, const ANT_MESSAGE& message,
                          uint16_t count);

    // A call into the framer from a caller's thread. While one is under way the framer stays:
    // a close turns new calls away, ends the waits for replies of those under way and waits
    // for them to return before it frees the framer. Without a framer a call is turned away.
    class FramerCall {
      public:
        explicit FramerCall(VLANTLibWrapper& wrapper);
        ~FramerCall();
        FramerCall(const FramerCall&) = delete;
        FramerCall& operator=(const FramerCall&) = delete;
        explicit operator bool() const { return framer_ != nullptr; }
        DSIFramerANT* operator->() const { return framer_; }
        DSIFramerANT* get() const { return framer_; }

      private:
        VLANTLibWrapper& wrapper_;
        DSIFramerANT* framer_ = nullptr;
    };
    std::mutex callsMutex_;
    std::condition_variable callsEnded_;
    DSIFramerANT* callableFramer_ = nullptr;  // callsMutex_; none before Init and from Close on
    int callsUnderWay_ = 0;                   // callsMutex_

    DSISerial* pclSerialObject = nullptr;
    std::unique_ptr<DSISerial> ownedSerial;  // PORT_KIND_USB only
    DSISerial* callerSerial = nullptr;
    uint8_t ucPortKind = PORT_KIND_CALLER;
    std::unique_ptr<DSIFramerANT> pclANT;

    DSI_THREAD_ID hMessageThread = 0;
    std::atomic<DSI_THREAD_ID> eTheThread{0};
    std::atomic<bool> bRunning{false};
    bool bInitialized = false;

    // The callback slots and the attached processor, read by the message thread while it
    // delivers. A callback may assign callbacks again (its thread changes them at once); any
    // other thread waits for the message under way, so that nothing is delivered to a callback
    // or processor after it was replaced or detached. No lock is held while a callback or the
    // processor runs.
    DSIDeliveryGate deliveryGate;
    RESPONSE_FUNC pfResponseFunc = nullptr;
    uint8_t* pucResponseBuffer = nullptr;
    void* pvUserContext = nullptr;
    ChannelSlot channelSlots[kChannelSlots];
    DSIANTMessageProcessor* pclMsgProcessor = nullptr;
    uint8_t ucMsgProcessorChannel = 0xFF;
};

// Byte 1 (least significant) to 4 (most significant) of a 32-bit value; 0 for other positions.
uint8_t getByte_ulLE(uint8_t position, uint32_t value);
