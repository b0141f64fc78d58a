#pragma once
// The connector's controller for everything on the ANT radio (ANT+ and the Suunto network):
// learns the radio's capabilities, keeps one channel object per radio channel, sets the
// network keys, hands connection requests a channel, routes every response and channel event
// to its channel, runs device discovery on a scan channel, lends slot 0 to ANT-FS, and passes
// raw messages in advanced mode.
//
// It implements the connector's ANT controller interface (VLAntController).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VLConnector/ant/radio/VLAntChannel.h"
#include "VLConnector/ant/radio/VLAntScanChannel.h"
#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"
#include "VLConnector/connector/VLAntSideLinks.h"
#include "VLConnector/core/VLTimer.h"
#include "VLConnector/settings/VLMeltraInfo.h"

class VLANTLib;
class VLAntControllerImpl;

// Network keys of networks 1 (ANT+, unless the program sets another) and 2 (Suunto).
inline constexpr std::array<uint8_t, 8> VLAntNetworkKey1 = {0x3C, 0x7E, 0x19, 0xD4,
                                                            0xA2, 0x58, 0xE6, 0x0B};
inline constexpr std::array<uint8_t, 8> VLAntNetworkKey2 = {0x91, 0x2F, 0x6A, 0xC8,
                                                            0x05, 0xB7, 0x4D, 0xE3};

// A connection asked for while every channel of the radio serves another one.
inline constexpr int32_t kVLAntNoFreeChannelError = 8;

// The connector, as the ANT controller's delegate. The last two answer what channels ask of
// the connector's state.
class VLAntControllerDelegate {
  public:
    virtual ~VLAntControllerDelegate() = default;
    virtual void antControllerConnectedDevice(VLAntControllerImpl& controller,
                                              const std::shared_ptr<VLSensorConnection>& c) = 0;
    virtual void antControllerDisconnectedDevice(VLAntControllerImpl& controller,
                                                 const std::shared_ptr<VLSensorConnection>& c) = 0;
    virtual void antControllerReceivedMeltraInfo(VLAntControllerImpl& controller,
                                                 const std::shared_ptr<VLMeltraInfo>& info) = 0;
    virtual void antControllerDidSetNetworkKeys(VLAntControllerImpl& controller) = 0;
    virtual void antControllerDidCancelDiscovery(VLAntControllerImpl& controller) = 0;
    virtual bool isMeltraConnected() const = 0;
    virtual bool isAntBridgeEnabled() const = 0;
};

// Raw messages in advanced mode: 16 bytes (size, id, 14 data bytes).
class VLAntReceiverDelegate {
  public:
    virtual ~VLAntReceiverDelegate() = default;
    virtual void antMessageReceived(const std::array<uint8_t, 16>& message) = 0;
};

class VLAntControllerImpl : public VLAntController,
                            public VLAntChannelDelegate,
                            public std::enable_shared_from_this<VLAntControllerImpl> {
  public:
    static constexpr int kPoolSlots = 8;
    static constexpr double kCapabilitiesWait = 4.0;
    static constexpr double kDiscoveryRetry = 5.0;

    // The delegate (the connector) is not owned and outlives the controller.
    static std::shared_ptr<VLAntControllerImpl> initWithDelegate(VLAntControllerDelegate* delegate);

    // The key every controller of the process sets on network 1 from now on (the program takes
    // it from its user); VLAntNetworkKey1 until it is set.
    static void setAntPlusNetworkKey(const std::array<uint8_t, 8>& key);
    static std::array<uint8_t, 8> antPlusNetworkKey();
    ~VLAntControllerImpl() override;

    // VLAntController (connector-facing).
    void setAntLib(std::shared_ptr<VLANTLib> antLib) override;
    void requestCapabilities() override;
    bool isInitialized() const override;
    void reset() override;
    void setNetworkKeys() override;
    bool hasSensorsWithData() override;
    uint8_t availableChannelCount() const override;
    bool resetAllSensorData() override;
    std::vector<std::shared_ptr<VLSensorConnection>> getSensorConnections(
        VLSensorType type) override;
    std::shared_ptr<VLSensorConnection> getConnectionFromParams(
        const std::shared_ptr<VLConnectionParams>& params) override;
    std::shared_ptr<VLSensorConnection> requestSensorConnection(
        const std::shared_ptr<VLConnectionParams>& params, int32_t proximity,
        VLError* error) override;
    void setInterruptedState() override;

    std::shared_ptr<VLANTLib> antLib() const;
    // From the hardware controllers' receive thread. Responses: always true.
    bool processResponse(const VLAntMessageBuffer* buffer);
    bool processEvent(uint8_t eventCode, uint8_t channel, const VLAntMessageBuffer* buffer);
    void processCapabilities(const VLAntMessageBuffer* buffer);
    void onCapsTick();
    void setFirstAvailableANTChannel(uint8_t channel);

    // Discovery. A scan asked while the radio is being brought up (capabilities or keys still
    // awaited) waits for it, as does one whose scan channel a rebuild of the pool dropped while
    // its owner still wanted it: each starts once both keys are answered, or at a retry. The
    // owner's cancelDiscovery ends the wait. The owner is held weakly: one that goes away
    // without cancelling ends its scan (or its wait) as a cancel would.
    void discoverDevicesWithScanChannelDelegate(std::weak_ptr<VLAntScanChannelDelegate> owner);
    // Ends the scan, or the wait for one, whoever asked for it.
    void cancelDiscovery();
    // Ends `owner`'s scan or wait only: a scan another owner asked for since goes on.
    void cancelDiscovery(const std::weak_ptr<VLAntScanChannelDelegate>& owner);
    // The controller's own timed scan (0 s: no end). A reset of the radio does not end it: it
    // runs again once the radio is back, for the rest of its time, and keeps what it heard.
    // cancelDeviceDiscovery answers what it heard, of its type, until its time is over.
    bool discoverDevicesOfType(VLSensorType type, uint16_t searchTimeout);
    std::optional<std::vector<std::shared_ptr<VLAntDeviceInfo>>> cancelDeviceDiscovery();
    bool isDiscovering() const;

    // ANT-FS: slot 0 is lent to the channel the maker builds (with this controller as its
    // delegate and channel number 0); the pool owns it until the next rebuild.
    using AntFSChannelMaker =
        std::function<std::shared_ptr<VLAntChannel>(VLAntChannelDelegate*, uint8_t)>;
    std::shared_ptr<VLAntChannel> swapInAntFSChannel(const AntFSChannelMaker& make);
    bool isAntFSChannelPresent() const;
    // A link closed without a rebuild of the pool (the radio was not restarted under it) gives
    // slot 0 back: the slot gets a new channel, as the rebuild would make it.
    void reclaimClosedAntFSSlot();

    // Advanced mode.
    bool initializeAdvancedMode(VLAntReceiverDelegate* receiver);
    void processAdvancedMode(const std::vector<uint8_t>& message);
    bool sendAntMessage(const uint8_t* raw);
    bool advancedMode() const;

    int antChipType() const;
    uint8_t maxAntChannels() const;
    uint8_t firstAvailableANTChannel() const;
    std::shared_ptr<VLAntChannel> channel(uint8_t number) const;
    std::shared_ptr<VLAntScanChannel> scanChannel() const;

    // VLAntChannelDelegate.
    void antChannelClosedChannel(VLAntChannel& channel,
                                 const std::shared_ptr<VLSensorConnection>& c) override;
    void antChannelConnectedDevice(VLAntChannel& channel,
                                   const std::shared_ptr<VLSensorConnection>& c) override;
    void searchDidClose(VLAntScanChannel& scanChannel) override;
    void searchDidDiscoverDevices(VLAntScanChannel& scanChannel, bool searchCompleted) override;
    bool isMeltraConnected() const override;
    bool isAntBridgeEnabled() const override;

  private:
    class TimedScan;

    explicit VLAntControllerImpl(VLAntControllerDelegate* delegate);
    void initChannelPool();
    // A kept pool gets a channel for every slot of the radio's that has none.
    void addMissingChannels();
    std::shared_ptr<VLAntChannel> getFreeChannel() const;
    bool isInUse() const;
    std::vector<std::shared_ptr<VLAntChannel>> channelsInUse() const;
    std::vector<std::shared_ptr<VLAntChannel>> channelsInUseLocked() const;  // mutex_ held
    void processNetworkKeysResponse();
    void startCapsTimer();
    void stopCapsTimer();
    // Stops the timer unless a start of the radio is still under way.
    void stopUnneededWatchdog();
    // Drops the scan channel, if any, and answers whose scan it was.
    std::weak_ptr<VLAntScanChannelDelegate> dropScanChannel();
    // The radio a scan ran on has restarted or gone: its owner, who has not given the scan up,
    // waits for the radio and gets the scan again once it is ready.
    void rescanOnTheRadioBack();
    // A scan channel let go of: it reaches nobody any more and its time limit stops.
    static void silenceScanChannel(VLAntScanChannel& scan);
    // Ends the scan or the wait of `owner` (none: of anyone), telling the delegate when a scan
    // channel was dropped.
    void cancelScanOf(const std::weak_ptr<VLAntScanChannelDelegate>* owner);
    // The scan ended by its own time-out or close: its timed owner, if it was one, is done.
    void endScanChannel();
    // What becomes of a scan that is asked for (or asked again after a wait).
    enum class ScanStart { Started, Waits, Refused, NoLongerWanted };
    // A scan for `owner`: started, or left waiting while the radio comes back or is not up (no
    // session, or one whose network keys are not set yet: a scan opened then hears nothing).
    // `retry`: the owner asked before and waits (nothing is done unless it still does), and a
    // channel lent to ANT-FS is waited for rather than taken back. `keysJustSet`: the radio has
    // just answered its network keys, before the connector is told it is ready.
    ScanStart startScan(const std::weak_ptr<VLAntScanChannelDelegate>& owner, bool retry,
                        bool keysJustSet = false);
    // The owner waits: it is asked again after the retry time, or once the radio is back.
    void waitToScan(std::weak_ptr<VLAntScanChannelDelegate> owner);
    void startWaitingScan(bool keysJustSet = false);
    // The scan `scan` still runs for an owner that went away without cancelling it: it ends as
    // if cancelled (on the main queue, as the owner's cancel would have come).
    void endScanOfAGoneOwner(const std::shared_ptr<VLAntScanChannel>& scan);

    VLAntControllerDelegate* delegate_;
    // Guards the fields below; nothing is called out (channels, library, delegate, scheduler)
    // while it is held.
    mutable std::mutex mutex_;
    std::shared_ptr<VLANTLib> antLib_;
    std::array<std::shared_ptr<VLAntChannel>, kPoolSlots> channelPool_;
    bool advancedMode_ = false;
    bool hasMessage_ = false;
    std::array<uint8_t, 16> lastAntMessage_{};
    VLAntReceiverDelegate* rxDelegate_ = nullptr;
    // The capabilities timer, started and stopped from two threads; mutex_ may be taken under it.
    std::mutex capsTimerMutex_;
    std::unique_ptr<VLTimer> capsTimer_;
    int antChipType_ = 0;
    uint8_t ucMaxAntChannels_ = 4;
    bool bCapsRequested_ = true;
    uint8_t ucNetworkKeysSent_ = 0;
    // The radio was asked for its capabilities and its keys are not all answered yet: it is
    // being brought up (after a reset, or at first), and commands sent now would be lost. While
    // it is, the capabilities timer stays armed as the start's watchdog.
    bool radioComingBack_ = false;
    // The capabilities the radio last reported, and the library face (the session, so the
    // stick) they came through: a stick that stays silent for the whole wait once more (slow to
    // come back from a reset) still has them.
    std::optional<VLAntMessageBuffer> lastCapsReport_;
    std::weak_ptr<VLANTLib> lastCapsRadio_;
    // A radio that never reported its capabilities goes on with the defaults; it is asked once
    // more when it next speaks (capsGuessedFor_ until then, capsAskedAgainOf_ after).
    std::weak_ptr<VLANTLib> capsGuessedFor_;
    std::weak_ptr<VLANTLib> capsAskedAgainOf_;
    std::shared_ptr<VLAntScanChannel> scanChannel_;
    std::weak_ptr<VLAntScanChannelDelegate> scanOwner_;  // whose scan scanChannel_ runs
    VLSensorType discoverType_ = 0;
    std::shared_ptr<TimedScan> timedScan_;  // from discoverDevicesOfType until its end
    uint8_t ucANTChannelStart_ = 0;
    std::weak_ptr<VLAntScanChannelDelegate> pendingScanDelegate_;  // waiting for its scan
    platform::Cancellable discoveryRetry_;
};
