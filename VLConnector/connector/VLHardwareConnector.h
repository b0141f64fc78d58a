#pragma once
// The library's one process-wide entry point: owns the radio controllers, keeps the state bits
// that tell which radios are usable, runs the sample timer, turns a connect request into one
// connection per network, runs device discovery and forwards controller events to the
// application's delegate.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/btle/VLHardwareControllerBTLE.h"
#include "VLConnector/btle/transport/VLBTLEController.h"
#include "VLConnector/connector/VLAntSideLinks.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Timer.h"

class VLHardwareConnector;
class VLAntFSChannel;
class VLAntFSDevice;
class VLAntFSDeviceDelegate;
class VLAntFSDeviceRequests;

// State bits.
inline constexpr int32_t VL_STATE_ANT_USB_ADAPTER = 0x01;
inline constexpr int32_t VL_STATE_ANT_READY = 0x02;
inline constexpr int32_t VL_STATE_RESETTING = 0x04;
inline constexpr int32_t VL_STATE_BTLE_ON = 0x08;
inline constexpr int32_t VL_STATE_BTLE_BONDING = 0x10;

inline constexpr const char* VLConnectorErrorDomain = "VLConnectorErrorDomain";
inline constexpr const char* VLDeviceControlPointErrorDomain = "VLDeviceControlPointErrorDomain";

// The application's delegate; every operation is optional.
class VLHardwareConnectorDelegate {
  public:
    virtual ~VLHardwareConnectorDelegate() = default;
    virtual void hardwareConnectorConnectedSensor(VLHardwareConnector& connector,
                                                  const std::shared_ptr<VLSensorConnection>& c) {}
    virtual void hardwareConnectorDidDiscoverDevices(
        VLHardwareConnector& connector,
        const std::vector<std::shared_ptr<VLConnectionParams>>& devices, bool searchCompleted) {}
    virtual void hardwareConnectorDisconnectedSensor(VLHardwareConnector& connector,
                                                     const std::shared_ptr<VLSensorConnection>& c) {
    }
    virtual void hardwareConnectorStateChanged(VLHardwareConnector& connector, int32_t state) {}
    virtual void hardwareConnectorHasData() {}
    virtual void hardwareConnectorHasFirmwareUpdateAvailableForConnection(
        VLHardwareConnector& connector, const std::shared_ptr<VLSensorConnection>& c, bool required,
        const std::string& utilityAppURL) {}
    virtual void hardwareConnectorDidCompleteCheckingAvailibleFirmwareForConnection(
        VLHardwareConnector& connector, const std::shared_ptr<VLSensorConnection>& c,
        const VLError* error) {}
    virtual void hardwareConnectorAntBridgeStateChanged(VLHardwareConnector& connector,
                                                        int32_t state, const std::string& device) {}
};

class VLHardwareConnector : public VLHardwareControllerBTLEDelegate,
                            public VLBTLEControllerDelegate,
                            public VLHardwareControllerDelegate,
                            public std::enable_shared_from_this<VLHardwareConnector> {
  public:
    // The pieces of other subsystems; the defaults are the null objects.
    struct Parts {
        std::shared_ptr<VLConnectorSettings> settings;
        std::shared_ptr<VLAntController> antController;
        std::shared_ptr<VLAntBridgeController> antBridgeController;
        std::function<std::shared_ptr<VLDiscoveryManagerLink>(VLNetworkType)> makeDiscovery;
        std::function<void()> createRESTClient;
        // The ANT USB adapter controller; none: an adapter that never attaches.
        std::function<std::shared_ptr<VLHardwareControllerPrivate>(
            VLHardwareControllerDelegate* delegate, std::shared_ptr<VLAntController> ant)>
            makeUSBHardwareController;
    };

    // The process's connector, created on first use and never freed.
    static std::shared_ptr<VLHardwareConnector> sharedConnector();
    // Installs the parts the shared connector is built with; only before its first use.
    static void setSharedParts(Parts parts);
    // Ends the process's connector, for a process that starts the library afresh (tests):
    // without telling its delegate, it stops its timers, disconnects its connections and turns
    // Bluetooth LE off. The next sharedConnector() builds a new one from the parts set then.
    static void resetSharedConnector();
    // A separate connector (tests); the shared one is unaffected.
    static std::shared_ptr<VLHardwareConnector> create(Parts parts = {});
    ~VLHardwareConnector() override;

    static const char* apiVersion() { return "3.6.1"; }
    static const char* notificationCenterNameForConnectorHasDataEvent() {
        return "VLConnectorVLHardwareConnectorHasData";
    }

    std::shared_ptr<VLHardwareConnectorDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLHardwareConnectorDelegate> delegate);

    bool enableBTLE(bool enable);
    bool enableBTLE(bool enable, bool bondingMode);

    std::shared_ptr<VLSensorConnection> requestSensorConnection(
        const std::shared_ptr<VLConnectionParams>& params, int32_t proximity = 0,
        VLError* error = nullptr);
    std::shared_ptr<VLSensorConnection> requestSensorConnection(
        const std::shared_ptr<VLConnectionParams>& params, int32_t proximity,
        const void* uniqueOwner, VLError* error);
    std::vector<std::shared_ptr<VLSensorConnection>> getSensorConnections(VLSensorType type);

    void setSampleRate(double seconds);
    double sampleRate() const;
    void setSampleTimerDataCheck(bool check);
    void resetSampleTimer();
    bool isSampleTimerRunning() const;

    std::shared_ptr<VLConnectorSettings> settings() const { return settings_; }
    int32_t currentState() const;
    bool isMeltraConnected() const;
    bool isBTLEEnabled() const;
    bool isCommunicationHWReady() const;
    static bool hasBTLESupport();
    bool isAntBridgeEnabled() const;
    bool isAntBridgeActive() const;
    bool enableAntBridge(bool enable);
    std::shared_ptr<VLMeltraInfo> meltraInfo() const;
    uint8_t availableChannelCount() const;
    // Discovery on one network (Bluetooth LE or ANT+; any other: NO) for 5 to 60 s. YES: it
    // runs for its time, its scan starting once the radio is ready, and ends with its report
    // (unless a newer discovery on the network replaces it first).
    bool discoverDevicesOfType(int32_t typeMask, VLNetworkType network, double searchTimeout);
    // Opens a session of the current ANT hardware controller with USB stick 0, or the given one.
    bool openUSBSession(uint32_t baudRate);
    bool openUSBSession(uint32_t baudRate, uint8_t deviceNumber);
    // The address of the maker's utility application, with no scheme of a firmware reply.
    static std::string getVorlaFinessUtilityAppUrl();
    void reset();
    bool resetConnections();
    bool resetAllSensorData();
    std::shared_ptr<VLWirelessController> controllerForNetworkType(VLNetworkType network) const;
    bool registerAntBridgeSupport(const void* transport, const std::string& device);
    void delegateStateChanged(uint32_t state);
    static void setApplicationConnectionRole(int32_t role);
    bool allowFirmwareCheck() const;
    void setAllowFirmwareCheck(bool allow);
    void disableFirmwareCheck() { setAllowFirmwareCheck(false); }
    bool vorlaConnectionControlSystemDisabled() const;
    void setVorlaConnectionControlSystemDisabled(bool disabled);
    void disableVorlaConnectionControl() { setVorlaConnectionControlSystemDisabled(true); }
    bool autoReset() const;
    void setAutoReset(bool autoReset);

    // ANT-FS devices: one request at a time; the device object arrives on the main thread
    // through the delegate's antFSDeviceInstanceCreated and is given back with release.
    bool requestAntFSDevice(int32_t kind, VLAntFSDeviceDelegate* delegate);
    bool releaseAntFSDevice(const std::shared_ptr<VLAntFSDevice>& device);
    // The requester whose device object is still to come, if any.
    VLAntFSDeviceDelegate* fsDelegate() const;
    // Closes an ANT-FS link on a worker, with the ANT side marked resetting meanwhile, then
    // resets the connections (the link's device object gave it up). A link a reset already
    // took back is left alone.
    void closeAntFSChannelAndReset(std::shared_ptr<VLAntFSChannel> channel);

    std::shared_ptr<VLBTLEController> btleController() const;
    std::shared_ptr<VLHardwareControllerBTLE> hardwareControllerBTLE() const;
    std::shared_ptr<VLAntController> antController() const { return antController_; }

    // VLHardwareControllerBTLEDelegate.
    void hardwareControllerDidConnect(VLHardwareControllerBTLE& controller) override;
    void hardwareControllerDidDisonnect(VLHardwareControllerBTLE& controller) override;
    void hardwareControllerDidReset(VLHardwareControllerBTLE& controller,
                                    bool onMainQueue) override;
    void hardwareControllerHardwareNotSupported(VLHardwareControllerBTLE& controller) override;

    // VLBTLEControllerDelegate.
    void btleControllerConnectedDevice(VLBTLEController& controller,
                                       const std::shared_ptr<VLSensorConnection>& c) override;
    void btleControllerDisconnectedDevice(VLBTLEController& controller,
                                          const std::shared_ptr<VLSensorConnection>& c) override;

    // VLHardwareControllerDelegate (the ANT USB adapter).
    void hardwareController(VLHardwareControllerPrivate* controller,
                            std::shared_ptr<VLMeltraInfo> adapterInfo) override;
    void hardwareControllerDeviceDisconnected(VLHardwareControllerPrivate* controller) override;
    bool hardwareControllerReset() override;
    void hardwareControllerDidConnectMeltra(VLHardwareControllerPrivate* controller) override;
    void hardwareControllerDidDisconnectMeltra(VLHardwareControllerPrivate* controller) override;
    // Whether the adapter's loss was taken over by the bridge (the delegate slot has no result).
    bool didSwitchToBridgeOnAdapterLoss(VLHardwareControllerPrivate* controller);

    // From the ANT controller.
    void antControllerConnectedDevice(const std::shared_ptr<VLSensorConnection>& c);
    void antControllerDisconnectedDevice(const std::shared_ptr<VLSensorConnection>& c);
    void antControllerReceivedMeltraInfo(const std::shared_ptr<VLMeltraInfo>& info);
    void antControllerDidSetNetworkKeys();
    void antControllerDidCancelDiscovery();
    void antBridgeDidChangeState(int32_t state, const std::string& device);
    bool antBridgeDidConnect();
    void antBridgeDidDisconnect();
    // Makes `controller` the ANT transport in use (the USB adapter or the bridge's).
    bool changeAntTransportLayer(const std::shared_ptr<VLHardwareControllerPrivate>& controller,
                                 bool force);
    std::shared_ptr<VLHardwareControllerPrivate> currentAntHardwareController() const;

    // From discovery.
    void discoveryManagerDidDiscoverDevice(
        const std::vector<std::shared_ptr<VLConnectionParams>>& params);

  private:
    explicit VLHardwareConnector(Parts parts);
    void init();
    void shutDown();
    void tearDownBTLE();
    void delayBondingModeSwitch(bool bonding);
    void startSampleTimer();
    void stopSampleTimer();
    void onSampleTick();
    void cancelDiscoveryOnNetwork(VLNetworkType network);
    void discoveryTimeout(VLNetworkType network);
    // A discovery on ANT was asked and has not ended (its scan may still wait for the radio).
    bool isAntDiscoveryUnderWay() const;
    void checkBridgeAutoEnable();
    void checkBridgeWhitelist();
    int32_t updateState(const std::function<int32_t(int32_t)>& change);
    // Tell the application that a sensor connected (unless its link ended meanwhile or another
    // radio's link won its connection) or that its connection ended: on the main queue, in the
    // order it happened, with the outermost connection.
    void delegateConnectedSensor(const std::shared_ptr<VLSensorConnection>& c);
    void delegateDisconnectedSensor(const std::shared_ptr<VLSensorConnection>& c);
    // stillNews (none: always) tells, when the news is told, whether it is still to be told.
    void delegateSensorNews(
        std::function<bool()> stillNews,
        std::function<void(VLHardwareConnector&, VLHardwareConnectorDelegate&)> news);
    // bringAntBack: once the radio has restarted, take the ANT side back to ready; without it
    // the side stays resetting (an ANT-FS link is about to hold the radio).
    bool resetConnections(bool bringAntBack);
    // ANT not ready and resetting (when there is an ANT side to reset); reported.
    void markAntResetting();
    // The bridge turned off and its session over: the USB adapter is the ANT transport again.
    void leaveTheBridgeTurnedOff();
    // The ANT-FS link that holds channel 0 and is still open, if any.
    std::shared_ptr<VLAntFSChannel> lentAntFSChannel() const;
    // What follows when a link has been closed: the connections are reset (and the ANT side
    // brought back to ready, or left resetting for a link to come), or, when the adapter went
    // and the connector is not to reset on its own, the radio is left as it is and only the
    // link's channel goes back to the pool.
    enum class AfterLinkClosed { ResetAndBringBack, ResetForLink, KeepRadio };
    // Closes a link on a worker, then does what `after` says. lost: the link is taken back
    // from its owner, who is told that the connection was lost.
    void closeAntFSChannel(std::shared_ptr<VLAntFSChannel> channel, bool lost,
                           AfterLinkClosed after);

    Parts parts_;
    std::weak_ptr<VLHardwareConnectorDelegate> delegate_;
    std::shared_ptr<VLHardwareControllerPrivate> meltraController_;
    std::shared_ptr<VLAntController> antController_;
    std::shared_ptr<VLAntBridgeController> antBridgeController_;
    std::shared_ptr<VLConnectorSettings> settings_;

    mutable std::mutex mutex_;                                         // every field below
    std::shared_ptr<VLHardwareControllerPrivate> hardwareController_;  // the ANT transport in use
    int32_t currentState_ = 0;
    std::shared_ptr<VLMeltraInfo> meltraInfo_;
    std::shared_ptr<VLHardwareControllerBTLE> hardwareControllerBTLE_;
    std::shared_ptr<VLBTLEController> btleController_;
    bool btleDidReset_ = false;
    double sampleRate_ = 0.5;
    std::shared_ptr<platform::Timer> sampleTimer_;
    platform::NotificationObserver highPriorityObserver_;
    bool bSampleTimerDataCheck_ = false;
    bool autoReset_ = true;
    bool allowFirmwareCheck_ = true;
    bool vorlaConnectionControlSystemDisabled_ = false;
    std::shared_ptr<VLDiscoveryManagerLink> discoveryManagerANT_, discoveryManagerBTLE_;
    std::shared_ptr<platform::Timer> discoveryTimeoutANT_, discoveryTimeoutBTLE_;
    bool isAntBridgeEnabled_ = false;
    platform::NotificationObserver bridgeAutoEnableObserver_;
    platform::NotificationObserver bridgeWhitelistObserver_;

    std::unique_ptr<VLAntFSDeviceRequests> antFSRequests_;  // holds the pending requester
    std::mutex sensorNewsMutex_;  // takes the news of sensors in line, one at a time
    int sensorNewsOnTheWay_ = 0;  // posted to the main queue and not told yet
};
