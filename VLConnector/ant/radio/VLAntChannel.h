#pragma once
// One ANT radio channel serving one sensor connection: configures the channel for the requested
// ANT+ profile step by step (each step started by the radio's answer to the previous one),
// pairs with the first matching device, creates its decoder, passes it the data, watches the
// link with a 1 s watchdog and a 32-bit signal meter, cycles through the devices of a
// multi-device request, and closes and unassigns the channel when the connection is given up.
//
// Answers and events arrive on the hardware controller's receive thread; the watchdog, requests
// and the end of a close run on the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"
#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/connections/VLSensorConnection.h"
#include "platform/runtime/Timer.h"

class VLANTLib;
class VLAntChannel;
class VLAntScanChannel;
class VLAntDeviceInfo;

class VLAntChannelDelegate {
  public:
    virtual ~VLAntChannelDelegate() = default;
    virtual void antChannelClosedChannel(VLAntChannel& channel,
                                         const std::shared_ptr<VLSensorConnection>& c) = 0;
    virtual void antChannelConnectedDevice(VLAntChannel& channel,
                                           const std::shared_ptr<VLSensorConnection>& c) = 0;
    // From the scan channel.
    virtual void searchDidClose(VLAntScanChannel& scanChannel) {}
    virtual void searchDidDiscoverDevices(VLAntScanChannel& scanChannel, bool searchCompleted) {}
    // What the channels ask of the connector (through the controller).
    virtual bool isMeltraConnected() const = 0;
    virtual bool isAntBridgeEnabled() const = 0;
};

// A radio command of a channel's state machine: VL_RADIO(SetChannelRFFreq, channel, frequency).
#define VL_RADIO(method, ...) radio([](VLANTLib& lib, auto... a) { lib.method(a...); }, __VA_ARGS__)

class VLAntChannel : public VLSensorConnectionDelegatePrivate,
                     public std::enable_shared_from_this<VLAntChannel> {
  public:
    enum TargetState { kFree = 0, kSearch = 1, kConnected = 2, kClose = 4 };
    enum CurrentState { kNotOpen = 0, kSearching = 1, kTracking = 2, kCloseAcknowledged = 4 };

    struct ChannelConfig {
        uint8_t ucDeviceType = 0;
        uint8_t ucSearchTimeout = 0;
        uint8_t ucChannelType = 0;
        uint16_t usChannelPeriod = 0;
        uint8_t ucNetworkNumber = 1;
        uint8_t ucChannelFrequency = 57;
        double searchTime = 0;
    };

    // Chip type 0: a plain channel; 1: the advanced channel; other: none. The delegate is not
    // owned (the controller outlives its channels).
    static std::shared_ptr<VLAntChannel> createChannelForChipType(int chipType,
                                                                  VLAntChannelDelegate* delegate,
                                                                  uint8_t channelNumber);
    VLAntChannel(VLAntChannelDelegate* delegate, uint8_t channelNumber);
    ~VLAntChannel() override;

    // The profile row of the request's sensor type; false (and nothing changed) without one.
    static bool configureChannel(ChannelConfig& config, const VLConnectionParams& params);
    // Whole 2.5 s ticks; the radio's byte holds at most 255 (637.5 s), longer searches are cut.
    static uint8_t searchTicksFromSeconds(uint16_t seconds);

    std::shared_ptr<VLSensorConnection> requestSensorConnection(
        const std::shared_ptr<VLConnectionParams>& params, int32_t proximity);
    bool closeChannel();
    virtual void releaseChannel();
    virtual bool processResponse(const VLAntMessageBuffer* buffer);
    virtual bool processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer);

    bool isAvailable() const { return currentState_ == 0 && targetState_ == 0; }
    bool hasData() const;
    bool resetSensorData();
    uint16_t connectedDeviceNumber() const;
    float signalEfficiency() const;
    bool didTimeout() const;

    // VLSensorConnectionDelegatePrivate.
    void connectionDisconnectSensor() override;
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override;
    float connectionSignalEfficiency() override { return signalEfficiency(); }

    std::shared_ptr<VLANTLib> antLib() const;
    virtual void setAntLib(std::shared_ptr<VLANTLib> lib);
    std::shared_ptr<VLSensorConnection> connectionInfo() const;
    uint8_t channelNumber() const { return channelNumber_; }
    std::shared_ptr<VLAntDevice> connectedDevice() const;
    const ChannelConfig& channelConfig() const { return channelConfig_; }
    int targetState() const { return targetState_; }
    int currentState() const { return currentState_; }
    uint32_t signalMeter() const { return signalMeter_; }
    std::shared_ptr<VLDeviceParams> targetDeviceParams() const { return targetDeviceParams_; }
    bool isWatchdogRunning() const { return watchdogTimer_ != nullptr; }
    // Whether this is an ANT-FS channel lent slot 0 (the ANT-FS links override it).
    virtual bool isAntFSChannel() const { return false; }
    // An ANT-FS link that still holds its channel: a pool rebuild leaves it in its slot (the
    // connector closes it, and tells its owner, before it resets the radio).
    virtual bool holdsLentChannel() const { return false; }

    void onWatchdogTick();

  protected:
    // Every entry point holds the channel's plain lock (answers and events arrive on the receive
    // thread, the watchdog and requests on the main thread); code under it calls the *Locked
    // forms, never an entry point. Under it the channel takes only its decoder's lock and the
    // connection's plain setters; radio commands, connection statuses, the notices to the
    // delegate and what the decoder defers wait until the entry has let go. Taking it again on
    // the thread that holds it is a fault, stopped with a word in the test builds.
    class Entry {
      public:
        explicit Entry(const VLAntChannel& channel);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

      private:
        const VLAntChannel& channel_;
        std::optional<VLAntDevice::DeferredCallsScope> decoderCalls_;
    };
    // With the lock held: the forms of the entry points of the same names.
    virtual std::shared_ptr<VLSensorConnection> requestSensorConnectionLocked(
        const std::shared_ptr<VLConnectionParams>& params, int32_t proximity);
    bool closeChannelLocked();
    bool didTimeoutLocked() const;
    void notify(std::function<void()> notice);
    // With the lock held: the command goes to the radio, with its arguments as they are now, once
    // the outermost entry has let go of the lock (in order with the notices). Through VL_RADIO.
    template <class Command, class... Args>
    void radio(Command command, Args... args) {
        if (auto lib = antLib_)
            notify([lib, command, args...] { command(*lib, args...); });
    }
    // With the lock held: the connection's new status, told once the lock is let go.
    void setStatusLater(const std::shared_ptr<VLSensorConnection>& connection,
                        VLSensorConnectionStatus status);
    // With the lock held: the channel's connection ends once the lock is let go. It is
    // invalidated and set idle (in the order given), and then the delegate is told
    // (antChannelClosedChannel) with the connection of the application's that ended with it,
    // if any (connectionEndingWithThis).
    // Every road that ends a connection, a close or the pool giving the channel up, ends it here.
    enum class EndOrder { InvalidateThenIdle, IdleThenInvalidate };
    void endConnectionLater(const std::shared_ptr<VLSensorConnection>& connection, EndOrder order);

    void initConfiguration();
    void beginSearchMode();
    virtual void configureChannel();
    virtual bool processResponseSearchMode(const VLAntMessageBuffer& buffer);
    // The steps every channel kind takes after the same answers: the channel ID once the channel
    // is assigned (0x42), the frequency once the channel ID is set (0x51), what follows the
    // channel's opening (0x4B) and its closing (0x41). False for any other answer.
    bool processCommonSearchStep(uint8_t answeredMessage);
    // The channel events every channel kind takes alike, data pages among them; false for any
    // other event.
    bool processCommonEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer);
    void setPeriodUnlessTracking();
    // Opens the channel; its search starts now.
    void openForSearch();
    virtual bool processChannelID(const VLAntMessageBuffer& buffer);
    bool processChannelStatus(const VLAntMessageBuffer& buffer);
    void processDataEvent(const VLAntMessageBuffer& buffer);
    virtual bool handleSearchTimeout();
    virtual void setConnectedSearchTimeout();
    void resetState();
    void requestChannelStatus();
    void beginCloseMode();
    bool processResponseCloseMode(const VLAntMessageBuffer& buffer);
    bool processEventCloseMode(uint8_t eventCode, const VLAntMessageBuffer& buffer);
    // On the main thread: the end of a close (from another thread it is sent there).
    void endCloseMode();
    void endCloseModeLocked();
    bool configureDeviceForMasterChannel();
    void startWatchdogTimer();
    void stopWatchdogTimer();
    // Records a message in the signal meter (1 bit) and marks the watchdog.
    void noteMessage();
    // Shared first steps of event dispatch: close mode and decoder. True when they took it.
    bool dispatchEventToCloseModeOrDecoder(uint8_t eventCode, const VLAntMessageBuffer* buffer,
                                           bool& answer);
    std::shared_ptr<VLDeviceParams> wildcardTarget() const;

    VLAntChannelDelegate* delegate_;
    std::shared_ptr<VLANTLib> antLib_;
    std::shared_ptr<VLConnectionParams> connectionParams_;
    std::shared_ptr<VLSensorConnection> connectionInfo_;
    std::shared_ptr<VLDeviceParams> targetDeviceParams_;
    uint8_t channelNumber_;
    uint32_t signalMeter_ = 0;
    std::shared_ptr<VLAntDevice> connectedDevice_;
    // Lets go of the decoder, which ends what it still waits for (lock held).
    void letGoOfDeviceLocked();
    int targetState_ = 0;
    int currentState_ = 0;
    std::shared_ptr<platform::Timer> watchdogTimer_;
    bool gotMessage_ = false;
    // When the close under way began; a close the radio has not ended within
    // kUnansweredCloseSeconds is ended by the watchdog.
    double closeBeganAt_ = 0;
    static constexpr double kUnansweredCloseSeconds = 5;
    ChannelConfig channelConfig_;

  private:
    mutable std::mutex mutex_;
    mutable std::atomic<std::thread::id> holder_{};  // the thread in an entry, if any
    mutable std::vector<std::function<void()>> notices_;
};
