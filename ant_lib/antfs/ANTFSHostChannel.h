#pragma once
// The host side of ANT-FS on one ANT channel: finds a client by its beacon, links to it on a
// transport frequency, authenticates, and downloads, uploads and erases files. Work is posted
// as requests that one worker thread executes one at a time; every outcome is queued as an
// ANTFS_HOST_RESPONSE for the owner's WaitForResponse.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ant_lib/antfs/ANTFSEngine.h"
#include "ant_lib/antfs/ANTFSTypes.h"
#include "ant_lib/system/DSIResponseQueue.h"
#include "ant_lib/system/DSIThread.h"
#include "ant_lib/system/DSITimer.h"

using ANTFS_DOWNLOAD_PROGRESS = void (*)(uint32_t bytesReceived, void* user);

enum ANTFS_HOST_STATE : int32_t {
    ANTFS_HOST_STATE_OFF = 0,
    ANTFS_HOST_STATE_IDLE = 1,
    ANTFS_HOST_STATE_DISCONNECTING = 2,
    ANTFS_HOST_STATE_REQUESTING_SESSION = 3,
    ANTFS_HOST_STATE_SEARCHING = 4,
    ANTFS_HOST_STATE_CONNECTED = 5,
    ANTFS_HOST_STATE_AUTHENTICATING = 6,
    ANTFS_HOST_STATE_TRANSPORT = 7,
    ANTFS_HOST_STATE_DOWNLOADING = 8,
    ANTFS_HOST_STATE_UPLOADING = 9,
    ANTFS_HOST_STATE_ERASING = 10,
    ANTFS_HOST_STATE_SENDING = 11,
    ANTFS_HOST_STATE_RECEIVING = 12,
};

class ANTFSHostInterface {
  public:
    virtual ~ANTFSHostInterface() = default;
    virtual void Close() = 0;
    virtual int32_t GetStatus() = 0;
    virtual ANTFS_HOST_RESPONSE WaitForResponse(uint32_t timeoutMs) = 0;
    virtual void Cancel() = 0;
    virtual uint16_t AddSearchDevice(const ANTFS_DEVICE_PARAMETERS& mask,
                                     const ANTFS_DEVICE_PARAMETERS& wanted) = 0;
    virtual void RemoveSearchDevice(uint16_t handle) = 0;
    virtual void ClearSearchDeviceList() = 0;
    virtual uint8_t SearchForDevice(uint8_t searchFrequency, uint8_t transportFrequency,
                                    uint16_t deviceNumber, uint8_t requestSession) = 0;
    virtual bool GetFoundDeviceParameters(ANTFS_DEVICE_PARAMETERS* parameters, uint8_t* name,
                                          uint8_t* nameSize) = 0;
    virtual bool GetUploadStatus(uint32_t* done, uint32_t* total) = 0;
    virtual bool GetDownloadStatus(uint32_t* done, uint32_t* total) = 0;
    virtual bool GetTransferData(uint32_t* size, void* buffer) = 0;
    virtual uint8_t Authenticate(uint8_t type, const uint8_t* string, uint8_t length,
                                 uint8_t* response, uint8_t* responseSize, uint32_t timeoutMs) = 0;
    virtual uint8_t Disconnect(uint16_t blackoutSeconds, uint8_t type, uint8_t duration,
                               uint8_t appDuration) = 0;
    virtual bool Blackout(uint32_t deviceId, uint16_t manufacturer, uint16_t deviceType,
                          uint16_t seconds) = 0;
    virtual bool RemoveBlackout(uint32_t deviceId, uint16_t manufacturer, uint16_t deviceType) = 0;
    virtual void ClearBlackoutList() = 0;
    virtual uint8_t Download(uint16_t fileIndex, uint32_t offset, uint32_t maxSize,
                             uint32_t maxBlockSize) = 0;
    virtual uint8_t Upload(uint16_t fileIndex, uint32_t offset, uint32_t size, const void* data,
                           uint8_t forceOffset, uint32_t maxBlockSize) = 0;
    virtual uint8_t ManualTransfer(uint16_t fileIndex, uint32_t offset, uint32_t size,
                                   const void* data) = 0;
    virtual uint8_t EraseData(uint16_t fileIndex) = 0;
    virtual uint8_t EnablePing(uint8_t enable) = 0;
};

class ANTFSHostChannel : public ANTFSHostInterface, public ANTFSEngine {
  public:
    static constexpr uint16_t kMaxSearchDevices = 512;
    static constexpr uint16_t kMaxBlackouts = 2048;
    static constexpr uint32_t kInternalArea = 65551;
    static constexpr uint32_t kManualMax = 524288;
    // The largest offset a manual transfer's command can carry, in 8-byte blocks.
    static constexpr uint32_t kManualOffsetBlocks = 0x1FFF;
    // The most a download may bring: the host reserves room for a file only up to this size
    // (a device's files fit well within it), whatever size the client announces.
    static constexpr uint64_t kMaxDownloadSize = 32ull * 1024 * 1024;
    // Within that, a download's receive block starts at this size and doubles as the data
    // needs it, up to the file size the client gave.
    static constexpr uint32_t kDownloadBlockStart = 65536;
    static constexpr const char* kVersion = "DAV0.313";

    // Throws std::runtime_error("ANTFS constructor: init failed") when its locks cannot be made.
    ANTFSHostChannel();
    ~ANTFSHostChannel() override;
    ANTFSHostChannel(const ANTFSHostChannel&) = delete;
    ANTFSHostChannel& operator=(const ANTFSHostChannel&) = delete;

    // ANTFSHostInterface
    void Close() override;
    int32_t GetStatus() override { return eStatus.load(); }
    ANTFS_HOST_RESPONSE WaitForResponse(uint32_t timeoutMs) override;
    // Closed (by its owner or by the library it was attached to): no response comes until it
    // is initialised again, and a wait ends at once.
    bool IsClosed() { return clResponseQueue.IsClosed(); }
    void Cancel() override;
    uint16_t AddSearchDevice(const ANTFS_DEVICE_PARAMETERS& mask,
                             const ANTFS_DEVICE_PARAMETERS& wanted) override;
    void RemoveSearchDevice(uint16_t handle) override;
    void ClearSearchDeviceList() override;
    uint8_t SearchForDevice(uint8_t searchFrequency, uint8_t transportFrequency,
                            uint16_t deviceNumber, uint8_t requestSession) override;
    bool GetFoundDeviceParameters(ANTFS_DEVICE_PARAMETERS* parameters, uint8_t* name,
                                  uint8_t* nameSize) override;
    bool GetUploadStatus(uint32_t* done, uint32_t* total) override;
    bool GetDownloadStatus(uint32_t* done, uint32_t* total) override;
    bool GetTransferData(uint32_t* size, void* buffer) override;
    uint8_t Authenticate(uint8_t type, const uint8_t* string, uint8_t length, uint8_t* response,
                         uint8_t* responseSize, uint32_t timeoutMs) override;
    uint8_t Disconnect(uint16_t blackoutSeconds, uint8_t type = 0, uint8_t duration = 0,
                       uint8_t appDuration = 0) override;
    bool Blackout(uint32_t deviceId, uint16_t manufacturer, uint16_t deviceType,
                  uint16_t seconds) override;
    bool RemoveBlackout(uint32_t deviceId, uint16_t manufacturer, uint16_t deviceType) override;
    void ClearBlackoutList() override;
    uint8_t Download(uint16_t fileIndex, uint32_t offset, uint32_t maxSize,
                     uint32_t maxBlockSize = 0) override;
    uint8_t Upload(uint16_t fileIndex, uint32_t offset, uint32_t size, const void* data,
                   uint8_t forceOffset, uint32_t maxBlockSize = 0) override;
    uint8_t ManualTransfer(uint16_t fileIndex, uint32_t offset, uint32_t size,
                           const void* data) override;
    uint8_t EraseData(uint16_t fileIndex) override;
    uint8_t EnablePing(uint8_t enable) override;

    // DSIANTMessageProcessor
    bool Init(DSIFramerANT* framer, uint8_t channel) override;
    void ProcessDeviceNotification(ANT_DEVICE_NOTIFICATION notification, void* data) override;
    bool GetEnabled() override { return eStatus.load() > ANTFS_HOST_STATE_IDLE; }

    bool ReInitDevice();
    uint8_t GetVersion(char* buffer, uint8_t size);
    void SetChannelID(uint8_t deviceType, uint8_t transmissionType);
    void SetChannelPeriod(uint16_t period);
    void SetNetworkKey(uint8_t network, const uint8_t* key);
    void SetProximitySearch(uint8_t threshold);
    void SetSerialNumber(uint32_t serial);
    uint8_t SearchForDeviceEx(uint8_t searchFrequency, uint8_t transportFrequency,
                              uint8_t specialHandling, uint16_t deviceNumber,
                              uint8_t requestSession);
    uint8_t RequestSession(uint8_t searchFrequency, uint8_t transportFrequency);
    uint8_t SwitchFrequency(uint8_t transportFrequency, uint8_t linkPeriodCode);
    bool GetFoundDeviceChannelID(uint16_t* deviceNumber, uint8_t* deviceType,
                                 uint8_t* transmissionType);
    uint32_t GetClientSerialNumber();
    void SetDownloadProgressCallback(ANTFS_DOWNLOAD_PROGRESS callback, void* user);
    void ReportDownloadProgress();
    bool IsDeviceMatched(const ANTFS_DEVICE_PARAMETERS& found, bool deviceNumberOnly);

    // Inspection for tests and the owner's diagnostics.
    uint8_t TransportFrequencyAt(uint8_t index) const { return aucFrequencyTable[index & 0x0F]; }
    uint8_t GetStaleScore() const { return ucStaleScore; }
    uint16_t GetBlackoutCount();
    // Moves the blackout times on by one second, as the blackout timer does.
    void QueueTimerCallback();

  private:
    // The client's state in its beacon.
    enum : uint8_t {
        kClientLink = 0,
        kClientAuthentication = 1,
        kClientTransport = 2,
        kClientBusy = 3
    };

    // Drives the intake without the worker (tests and the fuzz target; ANTFSHostIntakeHarness.h).
    friend struct ANTFSHostIntakeHarness;

    enum Request : int32_t {
        REQUEST_NONE = 0,
        REQUEST_INIT = 1,
        REQUEST_SESSION = 2,
        REQUEST_SEARCH = 3,
        REQUEST_AUTHENTICATE = 8,
        REQUEST_DISCONNECT = 10,
        REQUEST_SWITCH_FREQUENCY = 11,
        REQUEST_DOWNLOAD = 12,
        REQUEST_UPLOAD = 13,
        REQUEST_MANUAL_TRANSFER = 14,
        REQUEST_ERASE = 15,
        REQUEST_CONNECTION_LOST = 16,
        REQUEST_SERIAL_ERROR = 17,
        REQUEST_SERIAL_ERROR_HANDLED = 18,
    };
    struct SearchEntry {
        uint16_t handle;
        ANTFS_DEVICE_PARAMETERS mask;
        ANTFS_DEVICE_PARAMETERS wanted;
    };
    // What the owner hears of a download or an upload: passed, failed (also cancelled) or
    // refused by the client, by the client's code 0 to 3.
    struct TransferResponses {
        ANTFS_HOST_RESPONSE pass;
        ANTFS_HOST_RESPONSE fail;
        ANTFS_HOST_RESPONSE rejectedWithCode[4];
    };
    struct BlackoutEntry {
        uint16_t deviceNumber;
        uint16_t manufacturer;
        uint16_t deviceType;
        uint16_t seconds;
    };

    // Worker.
    // Stops the worker and the timer; with detach also forgets the framer.
    void CloseEngine(bool detach);
    static DSI_THREAD_RETURN ThreadStart(void* engine);
    static DSI_THREAD_RETURN TimerStart(void* engine);
    void ANTFSThread();
    uint8_t Post(Request request, bool allowed);
    // The status a request runs in, set as the worker takes it; off for a request whose step
    // keeps the status it finds.
    static int32_t RunningStatus(Request request);
    void AddResponse(ANTFS_HOST_RESPONSE response);
    void ResetHostState();
    void ResetHostStateLocked();  // state lock held
    void SetStatus(int32_t status) { eStatus = status; }
    void MarkSerialError();
    void HandleSerialError();
    // The status and the response after a download or an upload step.
    void FinishTransfer(Return result, const TransferResponses& responses);
    void RaiseStale(uint8_t amount);
    uint8_t ChooseTransportFrequency();
    void PopulateTransportFreqTable();
    // Clears the event flag before a command whose answer a step waits for.
    void ClearEvent();
    // Waits for an event; false when the time passed without one. A raised cancel flag also
    // ends the wait (the caller checks it).
    bool WaitForEvent(uint32_t timeoutMs);
    // What a cancel ends writes nothing more to the client: a send asked once the cancel flag
    // is up is TRANSFER_CANCELLED, unwritten. The owner may cancel from another thread at any
    // moment (it gives the device back), so every send of a step looks at the flag first.
    template <typename Send>
    uint8_t SendUnlessCancelled(Send&& send) {
        return Cancelled() ? TRANSFER_CANCELLED : send();
    }
    // Whether the disconnect command goes out after a cancel too: it is what lets the client
    // go back to beaconing, the one thing the host still owes a client it leaves.
    enum class AfterCancel : uint8_t { Stop, SendAnyway };
    // Sends while the framer reports TRANSFER_FAILED, at most `tries` times; each try only
    // while no cancel is up, unless `afterCancel` says otherwise.
    uint8_t SendAcknowledgedRetry(const uint8_t* data, uint32_t timeoutMs, int tries,
                                  AfterCancel afterCancel = AfterCancel::Stop);
    void SendPing();

    // Steps (ANTFSHostLink.cpp).
    Return AttemptSearch();
    Return AttemptRequestSession();
    Return AttemptConnect();
    Return AttemptAuthenticate();
    Return AttemptDisconnect();
    // Closes and unassigns the channel from whatever state it is in; false on a serial failure.
    bool TakeChannelDown();
    Return AttemptSwitchFrequency();
    Return SetUpSearchChannel();
    void RunSearchRequest();
    // Ends a search or connect that a cancel stopped: the client is let go, the host is idle.
    void EndCancelled();
    bool IsBlackedOut(uint16_t deviceNumber, uint16_t manufacturer, uint16_t deviceType);

    // Steps (ANTFSHostTransfers.cpp).
    Return AttemptDownload();
    Return UploadLoop();
    Return AttemptUpload();
    Return AttemptErase();
    Return AttemptManualTransfer();
    // Waits for a complete answer with `header` and copies its first `answerSize` bytes.
    Return WaitForBurstResponse(uint8_t header, uint32_t perWaitMs, uint32_t limitMs,
                                uint8_t* answer, uint32_t answerSize);
    // The worker's own copy of the first `size` bytes of a complete answer with `header`: the
    // intake's block may be replaced as soon as the state lock is let go.
    bool TakeAnswer(uint8_t header, uint8_t* answer, uint32_t size);
    uint32_t HeaderSize() const;
    // Whether an answer with data is taken in (see bDataAnswerAwaited).
    void AwaitDataAnswer(bool awaited);

    // Intake (ANTFSHostIntake.cpp).
    void OnChannelEvent(uint8_t event) override;
    void OnCommandResponse(uint8_t messageId, uint8_t code) override;
    void OnDataPacket(uint8_t messageId, uint8_t channelByte, const uint8_t* packet) override;
    void DecodeBeacon(const uint8_t* payload);
    void ReassembleBurst(uint8_t channelByte, const uint8_t* packet);
    // Grows the download block to hold `needed` bytes, within its limit; false when it cannot.
    bool MakeRoom(uint64_t needed);
    void WakeWaiter();
    void ConnectionLost();
    void ConnectionLostLocked();  // state lock held
    void ReopenChannel();

    // Response queue.
    DSIResponseQueue<ANTFS_HOST_RESPONSE> clResponseQueue;

    bool bTimerReady = false;
    // Set by the intake when the chip refuses an acknowledged message for one in progress.
    std::atomic<bool> bAckTransferInProgress{false};
    std::atomic<bool> bPingEnabled{false};
    bool bForceUploadOffset = false;
    bool bRequestSession = false;
    bool bSpecialHandling = false;
    bool bSpecialDeviceActive = false;
    uint32_t ulClientSerialNumber = 0;
    ANTFS_DOWNLOAD_PROGRESS pfProgress = nullptr;
    void* pvProgressUser = nullptr;

    uint8_t aucTxBuffer[MESG_MAX_SIZE_VALUE] = {};

    uint8_t aucFriendlyName[255] = {};
    uint8_t ucFriendlyNameLength = 0;
    uint8_t ucAuthType = 0;
    uint8_t aucAuthString[255] = {};
    uint8_t ucAuthStringLength = 0;
    const uint8_t* pucUploadData = nullptr;
    uint8_t* pucResponseBuffer = nullptr;
    uint8_t* pucResponseBufferSize = nullptr;
    uint32_t ulAuthTimeout = 5000;

    std::atomic<uint32_t> ulHostSerialNumber{1};
    uint32_t ulEchoedHostSerial = 0;
    uint8_t ucLastClientCode = 0;
    uint8_t ucDisconnectType = 0;
    uint8_t ucDisconnectDuration = 0;
    uint8_t ucDisconnectAppDuration = 0;

    ANTFS_DEVICE_PARAMETERS stFoundDeviceParameters;
    uint16_t usFoundLinkPeriod = 0;
    uint16_t usFoundDeviceNumber = 0;
    uint16_t usFoundManufacturer = 0;
    uint16_t usFoundDeviceType = 0;
    uint8_t ucFoundChannelDeviceType = 0;
    uint8_t ucFoundTransmissionType = 0;
    bool bDataAvailable = false;
    bool bUploadEnabled = false;
    bool bPairingEnabled = false;
    uint8_t ucFoundAuthType = 0;
    std::atomic<uint8_t> ucClientState{0};
    bool bBeaconReceived = false;  // state lock
    bool bBeaconAccepted = false;  // state lock
    bool bEvent = false;           // state lock

    // Receive area: the internal area (responses) and the manual-transfer send area behind it.
    std::unique_ptr<uint8_t[]> aucInternal;
    std::unique_ptr<uint8_t[]> aucSendArea;
    uint8_t* pucCurrentBlock = nullptr;
    std::unique_ptr<uint8_t[]> pucHeapBlock;
    uint32_t ulHeapBlockSize = 0;  // bytes of pucHeapBlock
    uint32_t ulCurrentCapacity = 0;
    uint64_t ulDownloadLimit = 0;         // how far a download block may grow; 0 for others
    std::atomic<uint32_t> ulReceived{0};  // filled by the intake, followed by the worker
    uint32_t ulPacketIndex = 0;
    std::atomic<uint32_t> ulUploadProgress{0};  // sent by the worker, asked by the application
    bool bRxError = false;
    bool bReceiving = false;
    bool bResponseComplete = false;
    bool bSkipBurst = false;  // message thread: the rest of the present burst is ignored
    std::atomic<uint32_t> ulExpectedSize{0};  // set by the intake, read by progress queries
    uint32_t ulRemainingLength = 0;
    bool bTransferDataReady = false;
    bool bDownloadTooLarge = false;  // state lock: the client announced more than the host takes
    // State lock: the worker asked for data (a download block or a manual transfer) and waits
    // for the answer. An answer with data that nobody waits for (a client's late repeat) is
    // ignored: it must not overwrite a finished transfer's data while the application reads it.
    bool bDataAnswerAwaited = false;
    uint32_t ulMaxBlockSize = 0xFFFFFFFF;

    DSI_MUTEX stMutexBlackout{};
    bool bBlackoutLockMade = false;

    uint8_t ucNetworkNumber = 0;
    uint16_t usSearchDeviceNumber = 0;
    uint8_t ucDeviceType = 1;
    uint8_t ucTransmissionType = 5;
    std::atomic<uint16_t> usChannelPeriod{4096};  // also read by the intake
    uint8_t aucNetworkKey[8] = {};
    uint8_t ucProximityThreshold = 0;

    uint8_t ucTransportFrequency = 0;
    uint8_t ucSearchFrequency = 50;
    uint16_t usFileIndex = 0;
    uint32_t ulDataOffset = 0;
    uint32_t ulSize = 0;
    uint32_t ulReceiveCapacity = 0;
    bool bStandardDownload = true;

    std::vector<BlackoutEntry> blackouts;  // blackout lock
    bool bTimerRan = false;
    std::unique_ptr<DSITimer> pclQueueTimer;

    uint8_t ucRetries = 0;
    uint8_t ucBeaconMismatch = 2;
    std::atomic<uint8_t> ucTransportBeacons{0};  // counted by the intake, read by the worker
    uint8_t ucLinkPeriodCode = 4;
    uint8_t ucRequestedTransportFrequency = 255;
    std::atomic<uint8_t> ucStaleScore{0};  // the worker's; also read for diagnostics
    uint8_t ucTableIndex = 0;
    uint8_t aucFrequencyTable[16] = {};

    std::vector<SearchEntry> searchList;  // state lock: edited by the owner, read by the search

    std::atomic<int32_t> eStatus{ANTFS_HOST_STATE_OFF};
    Request eRequest = REQUEST_NONE;  // state lock
};
