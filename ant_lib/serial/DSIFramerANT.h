#pragma once
// ANT serial message framer and command set. Received messages go to a large ring that one
// reader drains; senders register waiters for the exact replies they expect.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ant_lib/serial/ANTMessage.h"
#include "ant_lib/serial/ANTMessageResponse.h"
#include "ant_lib/serial/DSIFramer.h"
#include "ant_lib/system/DSIThread.h"

// One block of an ANT-FS client transfer; a null pointer means no block.
struct ANTFS_DATA {
    uint32_t ulSize = 0;
    const uint8_t* pucData = nullptr;
};

// The cancel flag a framer shares with the ANT-FS engines is read and written by several
// threads: always as an atomic byte.
inline int8_t DSICancel_Get(const volatile int8_t* flag) {
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}
inline void DSICancel_Set(volatile int8_t* flag, int8_t value) {
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

class DSIFramerANT : public DSIFramer {
  public:
    static constexpr uint32_t kRingEntries = 65536;

    DSIFramerANT();
    explicit DSIFramerANT(DSISerial* serial);
    ~DSIFramerANT() override;
    DSIFramerANT(const DSIFramerANT&) = delete;
    DSIFramerANT& operator=(const DSIFramerANT&) = delete;

    // Discards everything queued; takes the given port or keeps the present one.
    bool Init(DSISerial* serial = nullptr);
    void SetCancelParameter(volatile int8_t* cancel) { pscCancel = cancel; }
    volatile int8_t* GetCancelParameter() const { return pscCancel; }
    // Raises the cancel flag under the gate of the transfers asked unless cancelled: once it
    // returns, none of them writes a packet that was not already on its way.
    void RaiseCancel();

    // DSISerialCallback (the port's receive thread)
    void ProcessByte(uint8_t byte) override;
    void Error(uint8_t errorCode) override;

    // DSIFramer
    bool WriteMessage(const void* message, uint16_t size) override;
    uint16_t WaitForMessage(uint32_t timeoutMs) override;
    uint16_t GetMessage(void* destination, uint16_t maxSize = 0) override;

    // A zeroed message for `size` data bytes; null above 41.
    virtual std::unique_ptr<ANT_MESSAGE> CreateAntMsg_wOptExtBuf(uint32_t size);

    uint16_t GetMessageSize();
    uint8_t GetChannelNumber(const ANT_MESSAGE* message);
    // Ends a reader's wait at once (used when the reader is asked to stop).
    void CancelWait();
    // Ends every sender's wait for a reply at once, and every later one: the framer is about to
    // go, and no reply will come. A sender whose wait ends so has no reply.
    void CancelResponses();
    bool SendCommand(ANT_MESSAGE* message, uint16_t size, uint32_t timeoutMs);

    // Configuration commands: true when written and, with a time-out, answered with code 0.
    bool UnAssignChannel(uint8_t channel, uint32_t timeoutMs = 0);
    bool AssignChannel(uint8_t channel, uint8_t channelType, uint8_t networkNumber,
                       uint32_t timeoutMs = 0);
    bool AssignChannelExt(uint8_t channel, const uint8_t* channelTypeAndFlags, uint8_t size,
                          uint8_t networkNumber, uint32_t timeoutMs = 0);
    bool SetChannelPeriod(uint8_t channel, uint16_t period, uint32_t timeoutMs = 0);
    bool SetChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout, uint32_t timeoutMs = 0);
    bool SetChannelRFFrequency(uint8_t channel, uint8_t rfFrequency, uint32_t timeoutMs = 0);
    bool SetNetworkKey(uint8_t networkNumber, const uint8_t* key, uint32_t timeoutMs = 0);
    bool SetAllChannelsTransmitPower(uint8_t power, uint32_t timeoutMs = 0);
    bool SetCWTestMode(uint8_t power, uint8_t rfFrequency, uint32_t timeoutMs = 0);
    bool SetFastSearch(uint8_t channel, uint32_t timeoutMs = 0);
    bool OpenChannel(uint8_t channel, uint32_t timeoutMs = 0);
    bool SetChannelID(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                      uint8_t transmissionType, uint32_t timeoutMs = 0);
    bool InitCWTestMode(uint32_t timeoutMs = 0);
    bool ScriptWrite(uint8_t size, const uint8_t* data, uint32_t timeoutMs = 0);
    bool ScriptClear(uint32_t timeoutMs = 0);
    bool ScriptDump(uint32_t timeoutMs = 0);
    bool ScriptSetDefaultSector(uint8_t sector, uint32_t timeoutMs = 0);
    bool ScriptEndSector(uint32_t timeoutMs = 0);
    bool ScriptLock(uint32_t timeoutMs = 0);
    bool AddChannelID(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                      uint8_t transmissionType, uint8_t listIndex, uint32_t timeoutMs = 0);
    bool ConfigList(uint8_t channel, uint8_t listSize, uint8_t exclude, uint32_t timeoutMs = 0);
    bool OpenRxScanMode(uint32_t timeoutMs = 0);
    bool SetChannelTransmitPower(uint8_t channel, uint8_t power, uint32_t timeoutMs = 0);
    bool SetLowPriorityChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout,
                                            uint32_t timeoutMs = 0);
    bool SetSerialNumChannelId(uint8_t channel, uint8_t deviceType, uint8_t transmissionType,
                               uint32_t timeoutMs = 0);
    bool RxExtMesgsEnable(uint8_t enable, uint32_t timeoutMs = 0);
    bool EnableLED(uint8_t enable, uint32_t timeoutMs = 0);
    bool CrystalEnable(uint32_t timeoutMs = 0);
    bool SetLibConfig(uint8_t config, uint32_t timeoutMs = 0);
    bool ConfigFrequencyAgility(uint8_t channel, uint8_t frequency1, uint8_t frequency2,
                                uint8_t frequency3, uint32_t timeoutMs = 0);
    bool SetProximitySearch(uint8_t channel, uint8_t searchThreshold, uint32_t timeoutMs = 0);
    bool FITAdjustPairingSettings(uint8_t searchLevel, uint8_t pairLevel, uint8_t trackLevel,
                                  uint32_t timeoutMs = 0);
    bool FITSetFEState(uint8_t state, uint32_t timeoutMs = 0);
    bool SetRSSISearchThreshold(uint8_t channel, uint8_t threshold, uint32_t timeoutMs = 0);
    bool SleepMessage(uint32_t timeoutMs = 0);
    bool SetUSBDescriptorString(uint8_t stringNumber, const uint8_t* string, uint8_t length,
                                uint32_t timeoutMs = 0);

    // Commands with their own waiting rule.
    bool CloseChannel(uint8_t channel, uint32_t timeoutMs = 0);
    bool ResetSystem(uint32_t timeoutMs = 0);

    // Requests.
    bool SendRequest(uint8_t requestedId, uint8_t channel, ANT_MESSAGE_ITEM* item = nullptr,
                     uint32_t timeoutMs = 0);
    bool RequestMessage(uint8_t channel, uint8_t requestedId);
    bool GetCapabilities(uint8_t* capabilities, uint32_t timeoutMs = 0);
    bool GetChannelID(uint8_t channel, uint16_t* deviceNumber, uint8_t* deviceType,
                      uint8_t* transmissionType, uint32_t timeoutMs = 0);
    bool GetChannelStatus(uint8_t channel, uint8_t* status, uint32_t timeoutMs = 0);

    // Data messages, written at once.
    bool SendBroadcastData(uint8_t channel, const uint8_t* data);
    bool SendBurstDataPacket(uint8_t channelSequence, const uint8_t* data);
    bool SendExtBroadcastData(uint8_t channel, const uint8_t* data);
    bool SendExtBurstTransferPacket(uint8_t channelSequence, const uint8_t* data);

    // Transfers with confirmation: a TRANSFER_ result. One asked `unlessCancelled` writes no
    // packet once the cancel flag is up (TRANSFER_CANCELLED); the flag is looked at under the
    // gate RaiseCancel raises it under, just before each packet goes out.
    uint8_t SendAcknowledgedData(uint8_t channel, const uint8_t* data, uint32_t timeoutMs = 0,
                                 bool unlessCancelled = false);
    uint8_t SendExtAcknowledgedData(uint8_t channel, const uint8_t* data, uint32_t timeoutMs = 0);
    uint8_t SendTransfer(uint8_t channel, const uint8_t* data, uint32_t size,
                         uint32_t timeoutMs = 0, bool unlessCancelled = false);
    uint8_t SendExtBurstTransfer(uint8_t channel, const uint8_t* data, uint32_t size,
                                 uint32_t timeoutMs = 0);
    uint8_t SendANTFSTransfer(uint8_t channel, const uint8_t* header, const uint8_t* footer,
                              const uint8_t* data, uint32_t size, uint32_t timeoutMs,
                              std::atomic<uint32_t>* progress = nullptr,
                              bool unlessCancelled = false);
    uint8_t SendANTFSClientTransfer(uint8_t channel, const ANTFS_DATA* header,
                                    const ANTFS_DATA* footer, const ANTFS_DATA* data,
                                    uint32_t timeoutMs, std::atomic<uint32_t>* progress = nullptr);

    // Integrated ANT-FS client of the chip (DSIFramerANTFS.cpp). Commands wait for the 0xE0
    // answer [0x00, 0xE2, sub-command, result]; requests for the next 0xE2 message. Every
    // operation stores the answer's result code as the last error (0xFF when none came), the
    // calling thread's own: an exchange on another thread does not change it.
    uint8_t GetLastError() const;
    bool InitEEPROMDevice(uint16_t value1, uint8_t value2, uint32_t timeoutMs);
    bool InitFSMemory(uint32_t timeoutMs);
    bool FormatFSMemory(uint16_t value1, uint16_t value2, uint32_t timeoutMs);
    bool SaveDirectory(uint32_t timeoutMs);
    bool DirectoryRebuild(uint32_t timeoutMs);
    bool FileDelete(uint8_t fileHandle, uint32_t timeoutMs);
    bool FileClose(uint8_t fileHandle, uint32_t timeoutMs);
    bool SetFileSpecificFlags(uint8_t fileHandle, uint8_t flags, uint32_t timeoutMs);
    bool SetSystemTime(uint32_t time, uint32_t timeoutMs);
    uint8_t DirectoryReadLock(uint8_t lock, uint32_t timeoutMs);
    uint8_t OpenBeacon(uint32_t timeoutMs);
    uint8_t CloseBeacon(uint32_t timeoutMs);
    uint8_t ConfigBeacon(uint16_t deviceType, uint16_t manufacturer, uint8_t authenticationType,
                         uint8_t beaconStatus, uint32_t timeoutMs);
    uint8_t SetFriendlyName(const uint8_t* name, uint8_t size, uint32_t timeoutMs);
    uint8_t SetPasskey(const uint8_t* passkey, uint8_t size, uint32_t timeoutMs);
    uint8_t SetBeaconState(uint8_t state, uint32_t timeoutMs);
    uint8_t PairResponse(int8_t accept, uint32_t timeoutMs);
    uint8_t SetLinkFrequency(uint8_t channel, uint8_t frequency, uint32_t timeoutMs);
    uint8_t SetBeaconTimeout(uint8_t timeout, uint32_t timeoutMs);
    uint8_t SetPairingTimeout(uint8_t timeout, uint32_t timeoutMs);
    uint8_t EnableRemoteFileCreate(int8_t enable, uint32_t timeoutMs);
    uint8_t CryptoAddUserKeyIndex(uint8_t keyIndex, const uint8_t* key32, uint32_t timeoutMs);
    uint8_t CryptoSetUserKeyIndex(uint8_t keyIndex, uint32_t timeoutMs);
    uint8_t CryptoSetUserKeyVal(const uint8_t* value33, uint32_t timeoutMs);
    uint8_t FitFileIntegrityCheck(uint8_t fileHandle, uint32_t timeoutMs);

    uint32_t GetUsedSpace(uint32_t timeoutMs);
    uint32_t GetFreeFSSpace(uint32_t timeoutMs);
    uint16_t FindFileIndex(uint8_t dataType, uint8_t subType, uint16_t fileNumber,
                           uint32_t timeoutMs);
    uint8_t ReadDirectoryAbsolute(uint32_t offset, uint8_t count, uint8_t* buffer,
                                  uint32_t timeoutMs);
    uint8_t DirectoryReadEntry(uint16_t entryIndex, uint8_t* entry16, uint32_t timeoutMs);
    uint32_t DirectoryGetSize(uint32_t timeoutMs);
    uint16_t FileCreate(uint16_t fileIndex, uint8_t dataType, uint32_t identifier,
                        uint8_t dataTypeFlags, uint8_t identifierMask, uint32_t timeoutMs);
    uint8_t FileOpen(uint16_t fileIndex, uint8_t openFlags, uint32_t timeoutMs);
    uint8_t FileReadAbsolute(uint8_t fileHandle, uint32_t offset, uint8_t count, uint8_t* buffer,
                             uint32_t timeoutMs);
    uint8_t FileReadRelative(uint8_t fileHandle, uint8_t count, uint8_t* buffer,
                             uint32_t timeoutMs);
    uint8_t FileWriteAbsolute(uint8_t fileHandle, uint32_t offset, uint8_t count,
                              const uint8_t* data, uint8_t* unused, uint32_t timeoutMs);
    uint8_t FileWriteRelative(uint8_t fileHandle, uint8_t count, const uint8_t* data,
                              uint8_t* unused, uint32_t timeoutMs);
    uint32_t FileGetSize(uint8_t fileHandle, uint32_t timeoutMs);
    uint8_t FileGetSpecificFlags(uint8_t fileHandle, uint32_t timeoutMs);
    uint32_t FileGetSizeInMem(uint8_t fileHandle, uint32_t timeoutMs);
    uint8_t GetCmdPipe(uint8_t offset, uint8_t count, uint8_t* buffer, uint32_t timeoutMs);
    uint8_t SetCmdPipe(uint8_t offset, uint8_t count, const uint8_t* data, uint32_t timeoutMs);
    uint32_t FileGetSystemTime(uint32_t timeoutMs);

    // Port queries, forwarded unchanged.
    bool GetDeviceUSBInfo(uint8_t deviceNumber, uint8_t* productString, uint8_t* serialString,
                          uint16_t bufferSize);
    bool GetDeviceUSBPID(uint16_t& pid);
    bool GetDeviceUSBVID(uint16_t& vid);
    DSISerial* GetSerial() const { return pclSerial; }

  private:
    friend class ANTMessageResponse;

    struct RingEntry {
        uint8_t ucSize;
        ANT_MESSAGE stMessage;
    };

    // The three waiters every confirmed transfer attaches.
    struct TransferWaiters {
        ANTMessageResponse done;
        ANTMessageResponse failed;
        ANTMessageResponse rejected;
    };

    void Construct();
    void CompleteFrame();
    void CheckResponseList();
    void AttachTransferWaiters(TransferWaiters& waiters, uint8_t channel, uint8_t dataMessageId);
    void RemoveTransferWaiters(TransferWaiters& waiters);
    bool TransferWaiterReceived(const ANTMessageResponse& waiter);
    uint8_t FinalWait(TransferWaiters& waiters, uint32_t startMs, uint32_t timeoutMs);
    int8_t CancelFlag() const;
    enum class PacketWrite : uint8_t { Written, Failed, Cancelled };
    // Writes one packet of a transfer; one asked unless cancelled only while the flag is down.
    PacketWrite WriteTransferPacket(const void* message, uint16_t size, bool unlessCancelled);
    bool SendSimple(uint8_t messageId, std::initializer_list<uint8_t> data, uint32_t timeoutMs);
    uint8_t SetupAckDataTransfer(uint8_t messageId, uint8_t channel, const uint8_t* data,
                                 uint8_t size, uint32_t timeoutMs, bool unlessCancelled = false);
    uint8_t SetupBurstDataTransfer(uint8_t messageId, uint8_t channel, const uint8_t* data,
                                   uint32_t size, uint8_t packetSize, uint32_t timeoutMs,
                                   bool unlessCancelled = false);
    // Integrated ANT-FS: [sub-command, arguments] as a 0xE2 command; the answer's result code,
    // 0xFF when it could not be sent or no answer came.
    uint8_t FSCommand(std::initializer_list<uint8_t> data, const uint8_t* extra, uint8_t extraSize,
                      uint32_t timeoutMs);
    // [sub-command, arguments] as a 0xE1 request; true with the answer when one came.
    bool FSRequest(std::initializer_list<uint8_t> data, const uint8_t* extra, uint8_t extraSize,
                   uint32_t timeoutMs, ANT_MESSAGE_ITEM& answer);
    uint8_t FSRequestRead(std::initializer_list<uint8_t> data, uint8_t count, uint8_t* buffer,
                          uint32_t timeoutMs, uint8_t resultPosition);

    uint8_t SendANTFSBlocks(uint8_t channel, const ANTFS_DATA* blocks, int blockCount,
                            bool lastFlagOnFinalPacket, uint32_t timeoutMs,
                            std::atomic<uint32_t>* progress, bool unlessCancelled = false);

    // Parser state (ring mutex). The buffer holds the longest frame a length byte allows,
    // checksum included.
    uint16_t usPosition = 0;
    uint16_t usEnd = 0;
    uint8_t ucRunningChecksum = 0;
    uint8_t aucFrame[260] = {};

    // Receive ring (ring mutex); empty when head == tail, full when head + 1 == tail.
    std::unique_ptr<RingEntry[]> ring_;
    uint16_t usHead = 0;
    uint16_t usTail = 0;
    uint8_t ucErrorKind = FRAMER_ERROR_NONE;
    uint8_t ucErrorCode = 0;
    bool bWakeReader = false;

    bool bInitialized = false;
    volatile int8_t* pscCancel = nullptr;
    // The gate between the cancel flag and the packets of transfers asked unless cancelled: a
    // packet is checked against the flag and marked on its way under the gate's lock, and a
    // cancel raises the flag under it and waits for a packet on its way to be written. No lock
    // is held while the packet is written (the port may call back into whoever cancels); a
    // cancel asked on the writing thread itself, as the packet goes out, finds it on its way.
    std::mutex gateMutex_;
    std::condition_variable gateFree_;
    int packetsOnTheirWay_ = 0;     // gateMutex_
    std::thread::id packetWriter_;  // gateMutex_: the thread that began the last of them
    void SetLastError(uint8_t error);
    // The last errors are kept by each thread for itself, by this number (never that of another
    // framer, unlike an address): they go with their thread, so that a thread started later,
    // which may get an ended thread's id, has none, and none pile up.
    const uint64_t lastErrorKey_ = NextLastErrorKey();
    static uint64_t NextLastErrorKey();
    // One integrated ANT-FS exchange at a time: a request's answer names nothing it answers (it
    // is the first 0xE2 message after the request), so two asked at once from two threads would
    // take each other's. Held from the waiter's attachment to the end of the wait.
    std::mutex fsExchange_;
    // Answers owed to integrated ANT-FS exchanges that ended without them: the message id and
    // leading data bytes their answer carries, until a deadline. The chip answers in order, so
    // the next such message is that exchange's late answer, and no waiter takes it (a request's
    // answer names nothing it answers: the next request would take it for its own). Bounded by
    // the deadline, should the chip never send it. Under the response-list mutex.
    struct LateAnswer {
        uint8_t messageId = 0;
        uint8_t pattern[3] = {};
        uint8_t matchLength = 0;
        uint32_t deadline = 0;
    };
    std::vector<LateAnswer> lateAnswers_;
    // An exchange ended without its answer: the answer may still come within `windowMs`.
    void ExpectLateAnswer(uint8_t messageId, const uint8_t* pattern, uint8_t matchLength,
                          uint32_t windowMs);
    // Under the response-list mutex: whether the frame being completed is a late answer owed
    // (taken off the list).
    bool TakeLateAnswer();

    DSI_MUTEX stMutexRing{};
    DSI_MUTEX stMutexResponseList{};
    DSI_CONDITION_VAR stCondMessageReady{};
    bool bMutexRingMade = false;
    bool bMutexListMade = false;
    bool bCondMade = false;

    ANTMessageResponse* pclResponseListStart = nullptr;  // response-list mutex
    bool bResponsesCancelled = false;                    // response-list mutex
};
