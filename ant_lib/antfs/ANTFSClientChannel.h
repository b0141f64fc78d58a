#pragma once
// The client side of ANT-FS on one ANT channel: beacons as a master, follows a host through
// link, authentication and transport, and answers its requests with the owner's decisions and
// data. Like the host engine it runs one worker and reports ANTFS_CLIENT_RESPONSE codes.

#include <atomic>
#include <cstdint>
#include <memory>

#include "ant_lib/antfs/ANTFSEngine.h"
#include "ant_lib/antfs/ANTFSTypes.h"
#include "ant_lib/system/DSIResponseQueue.h"
#include "ant_lib/system/DSIThread.h"
#include "ant_lib/system/DSITimer.h"

enum ANTFS_CLIENT_STATE : int32_t {
    ANTFS_CLIENT_STATE_OFF = 0,
    ANTFS_CLIENT_STATE_IDLE = 1,
    ANTFS_CLIENT_STATE_OPENING = 2,
    ANTFS_CLIENT_STATE_BEACONING = 4,
    ANTFS_CLIENT_STATE_CONNECTED = 5,
    ANTFS_CLIENT_STATE_AUTHENTICATING = 6,
    ANTFS_CLIENT_STATE_PAIRING_WAIT_FOR_RESPONSE = 7,
    ANTFS_CLIENT_STATE_TRANSPORT = 8,
    ANTFS_CLIENT_STATE_DOWNLOADING = 9,
    ANTFS_CLIENT_STATE_WAIT_FOR_DOWNLOAD_RESPONSE = 10,
    ANTFS_CLIENT_STATE_UPLOADING = 11,
    ANTFS_CLIENT_STATE_WAIT_FOR_UPLOAD_RESPONSE = 12,
    ANTFS_CLIENT_STATE_WAIT_FOR_ERASE_RESPONSE = 13,
};

class ANTFSClientInterface {
  public:
    virtual ~ANTFSClientInterface() = default;
    virtual void Close() = 0;
    virtual bool ConfigureClientParameters(const ANTFS_CLIENT_PARAMS& parameters) = 0;
    virtual uint8_t OpenBeacon() = 0;
    virtual uint8_t CloseBeacon(uint8_t returnToBroadcast) = 0;
    virtual int32_t GetStatus() = 0;
    virtual bool GetHostName(uint8_t* buffer, uint8_t* size) = 0;
    virtual bool GetRequestParameters(ANTFS_REQUEST_PARAMS* request) = 0;
    virtual bool GetDownloadStatus(uint32_t* done, uint32_t* total) = 0;
    virtual bool GetTransferData(uint32_t* size, void* buffer) = 0;
    virtual uint8_t SendPairingResponse(uint8_t accept) = 0;
    virtual uint8_t SendDownloadResponse(uint8_t code, const ANTFS_DOWNLOAD_PARAMS* parameters,
                                         uint32_t size, const void* data) = 0;
    virtual uint8_t SendUploadResponse(uint8_t code, const ANTFS_UPLOAD_PARAMS* parameters,
                                       uint32_t size, const void* data) = 0;
    virtual uint8_t SendEraseResponse(uint8_t code) = 0;
    virtual ANTFS_CLIENT_RESPONSE WaitForResponse(uint32_t timeoutMs) = 0;
};

class ANTFSClientChannel : public ANTFSClientInterface, public ANTFSEngine {
  public:
    ANTFSClientChannel();
    ~ANTFSClientChannel() override;
    ANTFSClientChannel(const ANTFSClientChannel&) = delete;
    ANTFSClientChannel& operator=(const ANTFSClientChannel&) = delete;

    void Close() override;
    bool ConfigureClientParameters(const ANTFS_CLIENT_PARAMS& parameters) override;
    uint8_t OpenBeacon() override;
    uint8_t CloseBeacon(uint8_t returnToBroadcast = 0) override;
    int32_t GetStatus() override { return eStatus.load(); }
    bool GetHostName(uint8_t* buffer, uint8_t* size) override;
    bool GetRequestParameters(ANTFS_REQUEST_PARAMS* request) override;
    bool GetDownloadStatus(uint32_t* done, uint32_t* total) override;
    bool GetTransferData(uint32_t*, void*) override { return false; }
    uint8_t SendPairingResponse(uint8_t accept) override;
    uint8_t SendDownloadResponse(uint8_t code, const ANTFS_DOWNLOAD_PARAMS* parameters,
                                 uint32_t size, const void* data) override;
    uint8_t SendUploadResponse(uint8_t code, const ANTFS_UPLOAD_PARAMS* parameters, uint32_t size,
                               const void* data) override;
    uint8_t SendEraseResponse(uint8_t code) override;
    ANTFS_CLIENT_RESPONSE WaitForResponse(uint32_t timeoutMs) override;
    // Closed (by its owner or by the library it was attached to): no response comes until it
    // is initialised again, and a wait ends at once.
    bool IsClosed() { return clResponseQueue.IsClosed(); }

    bool Init(DSIFramerANT* framer, uint8_t channel) override;
    void ProcessDeviceNotification(ANT_DEVICE_NOTIFICATION notification, void* data) override;
    bool GetEnabled() override { return eStatus.load() > ANTFS_CLIENT_STATE_IDLE; }

    bool ReInitDevice();
    void SetDefaultBeacon();
    void SetBeaconTimeout(uint8_t seconds);
    void SetPairingTimeout(uint8_t seconds);
    void SetChannelID(uint8_t deviceType, uint8_t transmissionType);
    void SetChannelPeriod(uint16_t period);
    void SetNetworkKey(uint8_t network, const uint8_t* key);
    void SetTxPower(uint8_t beaconPower, uint8_t sessionPower);
    uint8_t SetFriendlyName(const uint8_t* name, uint8_t length);
    uint8_t SetPassKey(const uint8_t* key, uint8_t length);
    uint8_t SetPairingEnabled(bool enabled);
    uint8_t SetUploadEnabled(bool enabled);
    uint8_t SetDataAvailable(bool available);
    bool GetRequestedFileIndex(uint16_t* index);
    bool GetDisconnectParameters(ANTFS_DISCONNECT_PARAMS* parameters);
    // Counts the pairing time down by one second, as the pairing timer does.
    void TimerCallback();

  private:
    // Drives the intake without the worker (the fast fuzz target; ANTFSClientIntakeHarness.h).
    friend struct ANTFSClientIntakeHarness;

    enum Request : int32_t {
        REQUEST_NONE = 0,
        REQUEST_INIT = 1,
        REQUEST_OPEN_BEACON = 2,
        REQUEST_CLOSE_BEACON = 3,
        REQUEST_CONNECT = 4,
        REQUEST_DISCONNECT = 5,
        REQUEST_PING = 6,
        REQUEST_AUTHENTICATE = 7,
        REQUEST_PAIRING = 8,
        REQUEST_CHANGE_LINK = 9,
        REQUEST_DOWNLOAD = 10,
        REQUEST_DOWNLOAD_RESPONSE = 11,
        REQUEST_UPLOAD_RESPONSE = 13,
        REQUEST_ERASE = 14,
        REQUEST_ERASE_RESPONSE = 15,
        REQUEST_CONNECTION_LOST = 16,
        REQUEST_SERIAL_ERROR = 17,
        REQUEST_SERIAL_ERROR_HANDLED = 18,
    };

    // What the owner hears of the answer to a download or an upload: passed, failed, or
    // refused with the answer's code 0 to 3.
    struct AnswerResponses {
        ANTFS_CLIENT_RESPONSE pass;
        ANTFS_CLIENT_RESPONSE fail;
        ANTFS_CLIENT_RESPONSE rejectedWithCode[4];
    };

    // Stops the worker and the timer; with detach also forgets the framer.
    void CloseEngine(bool detach);
    static DSI_THREAD_RETURN ThreadStart(void* engine);
    static DSI_THREAD_RETURN PairingTimerStart(void* engine);
    void ANTFSThread();
    uint8_t Post(Request request);         // state lock held
    void PostFromIntake(Request request);  // state lock held
    // The status a request runs in, set as the worker takes it; off for a request whose step
    // sets its own.
    static int32_t RunningStatus(Request request);
    void AddResponse(ANTFS_CLIENT_RESPONSE response);
    void AddAnswerResponse(Return result, const AnswerResponses& responses);
    void ResetClientState();
    void ResetClientStateLocked();  // state lock held
    void MarkSerialError();
    void HandleSerialError();
    void BuildStatusByte1();  // state lock held
    // Sets a flag of the status byte unless the client is in `firstBusyState` or the state after
    // it, or answers a command in `commandState`.
    uint8_t SetBeaconFlag(bool ANTFS_CLIENT_PARAMS::*flag, bool value, int32_t commandState,
                          int32_t firstBusyState);
    void BuildBeacon(uint8_t* beacon);
    bool SendBeacon();
    void ClearIntake();

    Return AttemptOpenBeacon();
    Return SwitchToLink();
    Return SwitchToAuthenticate();
    Return SwitchToTransport();
    Return SwitchLinkParameters();
    Return Beacon(ANTFS_CLIENT_STATE state);
    // The channel period of a link period code; 4096 for a code without one. State lock held.
    uint16_t PeriodOfCode(uint8_t code) const;
    // Sets the channel's RF frequency and period; false on a serial failure.
    bool TuneChannel(uint8_t frequency, uint16_t period);
    // Sets the owner's transmit power for the session or the beacon, when the owner set one.
    void ApplyTxPower(bool session);
    // Tunes to the frequency and period of the host's link command.
    bool TuneToLink();
    // The code of the answer under way; the intake sets it for what it refuses itself.
    uint8_t ResponseCode();
    Return AttemptAuthenticateResponse();
    Return AttemptDownloadResponse();
    Return AttemptUploadResponse();
    Return AttemptEraseResponse();
    bool WaitForHostCommand(uint32_t timeoutMs);
    void ComputeBlock(uint32_t maxBlockOfParameters);

    // Intake (ANTFSClientIntake.cpp).
    void OnChannelEvent(uint8_t event) override;
    void OnDataPacket(uint8_t messageId, uint8_t channelByte, const uint8_t* packet) override;
    void CommandIntake(uint8_t channelByte, const uint8_t* packet);
    void DecodeLinkState(const uint8_t* packet, bool first, bool last);
    void DecodeAuthenticationState(const uint8_t* packet, bool first, bool last);
    void DecodeTransportState(const uint8_t* packet, bool first, bool last);

    DSIResponseQueue<ANTFS_CLIENT_RESPONSE> clResponseQueue;

    DSI_MUTEX stMutexPairing{};
    std::unique_ptr<DSITimer> pclTimer;
    bool bTimerReady = false;

    uint8_t ucNetworkNumber = 0;
    uint16_t usDeviceNumber = 0x0F0F;
    uint8_t ucDeviceType = 1;
    uint8_t ucTransmissionType = 5;
    uint16_t usChannelPeriod = 4096;
    uint8_t aucNetworkKey[8] = {};
    uint8_t ucBeaconPower = 3;
    uint8_t ucSessionPower = 3;
    bool bCustomPower = false;

    uint32_t ulPacketCount = 0;
    bool bRxError = false;
    bool bCommandComplete = false;
    bool bLastPacket = false;
    bool bEvent = false;

    ANTFS_CLIENT_PARAMS stParams;
    uint8_t aucFriendlyName[255] = {};
    uint8_t aucPassKey[255] = {};
    uint8_t ucPassKeyLength = 0;
    uint8_t ucFriendlyNameLength = 0;

    uint8_t ucBeaconFrequency = 50;
    uint8_t ucStatusByte1 = 0;
    uint16_t usPeriodCode7 = 4096;  // state lock
    bool bReturnToBroadcast = false;

    uint32_t ulHostSerialNumber = 0;
    uint8_t aucHostName[255] = {};
    bool bNameReceived = false;
    uint8_t ucHostStringReceived = 0;
    uint8_t ucHostStringLength = 0;
    uint8_t ucPassKeyCompared = 0;
    uint8_t ucRequestedAuthType = 255;
    bool bAccept = false;
    uint8_t ucLinkFrequency = 0;
    uint8_t ucLinkPeriodCode = 4;

    uint8_t ucPairingCountdown = 255;
    bool bPairingExpired = false;
    ANTFS_DISCONNECT_PARAMS stDisconnect;

    ANTFS_REQUEST_PARAMS stRequest;
    uint8_t ucResponseCode = 255;
    uint16_t usAnsweredIndex = 0;
    uint32_t ulFileSize = 0;
    uint32_t ulAnswerOffset = 0;
    uint32_t ulBlockLength = 0;
    uint32_t ulUploadMaxSize = 0;
    uint32_t ulMaxBlockSize = 0;
    uint32_t ulOwnerMaxBlock = 0;
    uint16_t usRunningCrc = 0;
    std::atomic<uint32_t> ulProgress{0};  // sent by the worker, asked by the application
    const uint8_t* pucData = nullptr;
    uint32_t ulLastBlockStart = 0;
    uint16_t usLastBlockStartCrc = 0;

    Request eRequest = REQUEST_NONE;  // state lock
    std::atomic<int32_t> eStatus{ANTFS_CLIENT_STATE_OFF};
    std::atomic<uint8_t> ucCurrentCommand{0};  // the beacon, built on the message thread, shows it
};
