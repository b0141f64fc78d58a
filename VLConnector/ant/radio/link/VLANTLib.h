#pragma once
// The object through which the ANT side talks to the ANT radio library: one library object
// opened on an ANT USB stick or on a caller's byte port, every ANT command as a method (500 ms
// answer wait where the library can wait), asynchronous open, close and request with a 0.5 s
// answer timer that feeds a made-up failure (0xA9 response, 0xAA channel event) into the normal
// paths, and bursts sent on a command queue of their own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"
#include "VLConnector/ant/radio/link/VLAntResponseTimer.h"

class VLANTLibWrapper;
class DSISerial;
class DSIANTMessageProcessor;
namespace platform {
class DispatchQueue;
}

// Every response (a message that is not a channel event), on the library's message thread (a
// made-up one on the main thread). The buffer is reused: copy it before returning.
class VLANTLibResponseDelegate {
  public:
    virtual ~VLANTLibResponseDelegate() = default;
    virtual void didReceiveResponse(uint8_t channel, uint8_t messageCode,
                                    const uint8_t* responseBuffer) = 0;
};

class VLANTLibChannelEventDelegate {
  public:
    virtual ~VLANTLibChannelEventDelegate() = default;
    virtual void didReceiveChannelEvent(uint8_t channel, uint8_t messageCode,
                                        const uint8_t* rxBuffer) = 0;
};

class VLANTLib : public VLAntResponseTimerDelegate, public std::enable_shared_from_this<VLANTLib> {
  public:
    static constexpr uint32_t kResponseTimeoutMs = 500;
    // The library buffers hold a whole message's data, so a long message never overruns them;
    // consumers read the first 17 bytes.
    static constexpr size_t kLibBufferSize = 44;
    // Channels whose events the library can deliver.
    static constexpr uint8_t kChannelEventSlots = 8;

    // Delegates are not owned: the hardware controller owns the face and closes it before it
    // goes away. Nothing when the library cannot be opened.
    static std::shared_ptr<VLANTLib> initWithResponseDelegate(
        VLANTLibResponseDelegate* responseDelegate, uint8_t usbDeviceNumber, uint32_t baudRate);
    // The port is the caller's and must outlive the face.
    static std::shared_ptr<VLANTLib> initWithResponseDelegate(
        VLANTLibResponseDelegate* responseDelegate, DSISerial* serialObject);
    ~VLANTLib() override;
    VLANTLib(const VLANTLib&) = delete;
    VLANTLib& operator=(const VLANTLib&) = delete;

    bool assignChannelEventFunctions(uint8_t count, VLANTLibChannelEventDelegate* channelDelegate);
    void Close();
    bool ANTFS_Init(DSIANTMessageProcessor* processor, uint8_t channelNumber);
    bool ANTFS_Close();

    // Commands that wait up to 500 ms for the radio's answer; true only for response code 0.
    bool UnAssignChannel(uint8_t channel);
    bool AssignChannel(uint8_t channel, uint8_t channelType, uint8_t networkNumber);
    bool AssignChannel(uint8_t channel, uint8_t channelType, uint8_t networkNumber,
                       uint8_t extendedFlags);
    bool SetChannelId(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                      uint8_t transmitType);
    bool SetChannelPeriod(uint8_t channel, uint16_t messagePeriod);
    bool SetChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout);
    bool SetLowPriorityChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout);
    bool SetChannelRFFreq(uint8_t channel, uint8_t frequency);
    bool SetNetworkKey(const uint8_t* key, uint8_t networkNumber);
    bool SetTransmitPower(uint8_t power);
    bool SetChannelTxPower(uint8_t channel, uint8_t transmitPower);
    bool RSSI_SetSearchThreshold(uint8_t channel, uint8_t threshold);
    bool InitCWTestMode();
    bool SetCWTestMode(uint8_t power, uint8_t rfChannel);
    bool OpenChannel(uint8_t channel);
    bool CloseChannel(uint8_t channel);
    // True only when the transfer was done.
    bool SendAcknowledgedData(uint8_t channel, const uint8_t* messageData);
    bool SendExtAcknowledgedData(uint8_t channel, const uint8_t* data);
    bool AddChannelID(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                      uint8_t transmissionType, uint8_t listIndex);
    bool ConfigList(uint8_t channel, uint8_t listSize, uint8_t exclude);
    bool OpenRxScanMode();
    bool ConfigFrequencyAgility(uint8_t channel, uint8_t freq1, uint8_t freq2, uint8_t freq3);
    bool SetProximitySearch(uint8_t channel, uint8_t searchThreshold);
    bool SleepMessage();
    bool CrystalEnable();
    bool NVM_Write(uint8_t size, const uint8_t* data);
    bool NVM_Clear(uint8_t sector);
    bool NVM_Dump();
    bool NVM_SetDefaultSector(uint8_t sector);
    bool NVM_EndSector();
    bool NVM_Lock();
    bool RxExtMesgsEnable(uint8_t enable);
    bool SetSerialNumChannelId(uint8_t channel, uint8_t deviceType, uint8_t transmissionType);
    bool EnableLED(uint8_t enable);
    bool SendExtBurstTransfer(uint8_t channel, const uint8_t* data, uint16_t packetCount);

    // Written without a wait.
    bool WriteMessage(const uint8_t* raw);  // size, id, data
    bool WriteMessage(uint8_t messageId, const uint8_t* messageData, uint16_t messageSize);
    bool SendBroadcastData(uint8_t channel, const uint8_t* messageData);
    bool SendExtBroadcastData(uint8_t channel, const uint8_t* data);
    bool SendBurstTransferPacket(uint8_t channelSequence, const uint8_t* packetData);
    bool SendExtBurstTransferPacket(uint8_t channelSequence, const uint8_t* data);

    // Own behaviour.
    bool ResetSystem();
    bool OpenChannelAsync(uint8_t channel);
    bool CloseChannelAsync(uint8_t channel);
    bool RequestMessage(uint8_t channel, uint8_t messageId);
    bool SendAcknowledgedDataAsync(uint8_t channel, const uint8_t* messageData, double ackTimeout);
    // How a transfer queued below ended, told once on the command queue after its attempts:
    // confirmed on the air; never reached the other end (refused, failed on the air, not sent
    // as the radio closed first); or unknown, none confirmed and one ending untold (the stick
    // gone or silent before it said how the air went): the other end may have that one.
    enum class TransferFate { Delivered, NotDelivered, Unknown };
    using TransferDone = std::function<void(TransferFate)>;
    // Asked on the command queue before each attempt of a queued burst goes to the stick: false
    // withdraws it, unsent before the first (it ends NotDelivered), sent no more after one. Once
    // it has said yes, the burst may reach the other end whatever ends it, so its sender can
    // tell a burst that may be on the air from one that never will be.
    using TransferStarting = std::function<bool()>;
    // Copies the data (packetCount x 8 bytes) and queues it for the command queue; always true.
    bool SendBurstTransfer(uint8_t channel, const uint8_t* burstData, uint16_t packetCount,
                           uint8_t retryCount = 1, TransferDone done = {},
                           TransferStarting starting = {});
    // An acknowledged message sent from the command queue (one attempt, waiting for the far
    // side's acknowledgement), so that the caller's thread never waits for the radio; always true.
    // `starting` is asked as for a burst.
    bool SendAcknowledgedDataQueued(uint8_t channel, const uint8_t* messageData,
                                    TransferDone done, TransferStarting starting = {});

    // Other forwards.
    bool GetDeviceUSBInfo(uint8_t deviceNumber, uint8_t* productString, uint8_t* serialString);
    bool GetDeviceUSBPID(uint16_t* pid);
    bool GetDeviceUSBVID(uint16_t* vid);
    uint32_t GetDeviceSerialNumber();
    std::string LibVersion() const;
    void Nap(uint32_t milliseconds);
    bool SetDebugLogDirectory(const std::string& path);

    // For tests and the hardware controllers.
    const std::shared_ptr<VLAntResponseTimer>& commandTimer() const { return commandTimer_; }
    std::shared_ptr<VLAntResponseTimer> channelAckTimer(uint8_t channel) const;
    // Waits until every queued burst was tried.
    void waitForCommandQueue();

    // The library's callbacks (user pointer = the face).
    static uint8_t ANTProtocolEventProcess(uint8_t channel, uint8_t messageCode, void* user);
    static uint8_t ANTChannelEventProcess(uint8_t channel, uint8_t messageCode, void* user);
    void ANTProtocolEventProcess(uint8_t channel, uint8_t messageCode);
    void ANTChannelEventProcess(uint8_t channel, uint8_t messageCode);

    void antResponseTimerDidTimeout(VLAntResponseTimer& timer, uint8_t channel) override;

  private:
    VLANTLib();
    bool initCommon(VLANTLibResponseDelegate* responseDelegate);
    // Hands an answer or a channel event in `buffer` (the library's, or a made-up one's own) to
    // the delegate, clearing the wait it ends.
    void deliverResponse(uint8_t channel, uint8_t messageCode, const uint8_t* buffer);
    void deliverChannelEvent(uint8_t channel, uint8_t messageCode, const uint8_t* buffer);
    TransferFate runBurst(uint8_t channel, const std::vector<uint8_t>& data, uint16_t packetCount,
                          uint8_t retryCount, const TransferStarting& starting);

    std::atomic<VLANTLibResponseDelegate*> responseDelegate_{nullptr};
    std::atomic<VLANTLibChannelEventDelegate*> channelDelegate_{nullptr};
    uint8_t aucResponseBuf_[kLibBufferSize] = {};
    uint8_t aucRxBuf_[kLibBufferSize] = {};
    std::unique_ptr<VLANTLibWrapper> pclANTLib_;
    std::shared_ptr<VLAntResponseTimer> commandTimer_;
    mutable std::mutex timersMutex_;
    std::vector<std::shared_ptr<VLAntResponseTimer>> channelAckTimers_;
    std::shared_ptr<platform::DispatchQueue> commandQueue_;
    std::atomic<bool> closed_{false};
};
