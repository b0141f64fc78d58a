#pragma once
// A sensor connection. The application always holds a parent (super connection) over one child
// per network; each child is driven by its transport through the setters below. The first child
// to report connected becomes the parent's winner, and the parent then answers from it.
//
// Threads: transports call the setters on their own queues; the winner choice and every call to
// the application's delegate run on the main thread. Each connection guards its own fields with
// its own lock, never held while another object is called.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VLConnector/connections/VLSensorConnectionDelegate.h"
#include "VLConnector/core/VLError.h"
#include "VLConnector/sensordata/VLDeviceInformationSource.h"

class VLDeviceInformation;
class VLBTLEDeviceLink;
class VLBTLEServiceProcessor;
class VLSerialTransferTransportDelegate;
class VLSensorData;

// Text entries that travel with an error ("deviceName", "CFBundleDisplayName", ...).
using VLUserInfo = std::map<std::string, std::string>;

// What a transport hands the connection factory.
struct VLConnectionCreationRecord {
    VLSensorType sensorType = VL_SENSORTYPE_NONE;
    VLNetworkType networkType = VL_NETWORKTYPE_UNSPECIFIED;
    uint8_t channel = 0;
    std::weak_ptr<VLSensorConnectionDelegatePrivate> transport;
};

class VLSensorConnection : public VLSensorConnectionDelegate,
                           public VLSensorSubConnectionDelegate,
                           public VLDeviceInformationSource,
                           public std::enable_shared_from_this<VLSensorConnection> {
  public:
    using Handle = std::vector<std::string>;  // [selector name, UUID string]

    explicit VLSensorConnection(VLSensorType sensorType);
    ~VLSensorConnection() override;

    // Factories (VLSensorConnectionFactory.cpp). A typed connection class registers its maker
    // for its sensor type; a type served on a network without a registered class gets this base.
    using Maker = std::function<std::shared_ptr<VLSensorConnection>()>;
    static void registerConnectionClass(VLSensorType sensorType, Maker maker);
    // A child for network 1 or 4 (ANT) or 2 (Bluetooth LE); none for an unsupported type or
    // network.
    static std::shared_ptr<VLSensorConnection> createConnectionWithParams(
        const VLConnectionCreationRecord& record);
    static std::shared_ptr<VLSensorConnection> createSuperConnectionForType(VLSensorType type);
    // A parent over the given children; it takes each child's status in turn.
    static std::shared_ptr<VLSensorConnection> sensorConnectionForSensorType(
        VLSensorType type, const std::vector<std::shared_ptr<VLSensorConnection>>& children);

    // Binds a child to its transport (not owned) and ANT channel number.
    void initWithDelegate(std::weak_ptr<VLSensorConnectionDelegatePrivate> transport,
                          uint8_t channel);

    static const char* notificationCenterNameForConnectionStateChangedEvent() {
        return "VLConnectorVLSensorConnectionConnectionStateChangedEvent";
    }

    // Application side.
    std::shared_ptr<VLSensorConnectionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLSensorConnectionDelegate> delegate);
    virtual void disconnect();
    void disconnect(bool kill);

    // Transport side (forwarded to the winner on a parent that has one, except where noted).
    virtual void setConnectionStatus(VLSensorConnectionStatus status);
    void setDeviceParams(uint16_t deviceNumber, uint8_t transType);
    void setDeviceUUIDString(const std::string& uuid);
    void setDidTimeout(bool timedOut);  // never forwarded
    void setError(int32_t error);       // never forwarded
    // The end of a child's link: the statuses it reported before are still heard, then the
    // parent's end; what it reports after reaches no delegate.
    void invalidate();
    // The device refused this application; reported to the outermost delegate on the main queue.
    void delegateConnectionRejectedByDevice(const VLError& error, const VLUserInfo& userInfo);
    // The device turned this application away (with or without a word for it); the transport
    // lets go of that device and searches on.
    void rejectedByDevice();
    void setKillOnDisconnect(bool kill);
    void setHasAntBridgeSupport(bool support);
    // A base service (firmware or serial transfer) was found on the device. The handler set by
    // the application's set-up (the firmware check lives above this layer) hears of it first;
    // typed connections may act on it too.
    using BaseServiceHandler =
        std::function<void(const std::shared_ptr<VLSensorConnection>&, uint16_t serviceNumber)>;
    static void setBaseServiceSupportHandler(BaseServiceHandler handler);
    virtual void configureBaseServiceSupport(uint16_t serviceNumber);

    // Getters: from the winner when there is one.
    VLSensorConnectionStatus connectionStatus() const override;
    VLSensorType sensorType() const override;
    VLNetworkType networkType() const override;
    uint16_t deviceNumber() const override;
    uint8_t transmissionType() const override;
    std::string deviceUUIDString() const override;
    int32_t error() const;
    bool hasError() const { return error() != 0; }
    bool isValid() const override;
    bool didTimeout() const;  // always the connection's own flag
    // Being disconnected: its device and services are going, and a request made of them now
    // would be answered to no one.
    bool isBeingEnded() const {
        return connectionStatus() == VL_SENSOR_CONNECTION_STATUS_DISCONNECTING;
    }
    bool hasAntBridgeSupport() const;
    bool killOnDisconnect() const;
    uint8_t channel() const;
    std::shared_ptr<VLGenericDevice> getDevice() const override;
    std::shared_ptr<VLSensorData> getData() const;
    std::shared_ptr<VLSensorData> getRawData() const;
    bool hasData() const;
    float signalEfficiency() const override;
    // Seconds since the device last spoke; -1 without a device.
    double timeSinceLastMessage() const;

    bool isConnected() const override;
    // Told to end (disconnecting) or ended (invalidated): never handed out again as a living
    // connection.
    bool isEnding() const;
    bool isBTLEConnection() const override;
    bool isANTConnection() const;
    std::optional<std::string> deviceIDString() const;
    bool hasValidParams() const override;
    bool hasWildcardParams() const;
    VLSensorSubType sensorSubType() const;
    std::shared_ptr<VLBTLEDeviceLink> btleDevice() const;
    std::shared_ptr<VLSerialTransferTransportDelegate> transportForAntBridge() const;
    std::shared_ptr<VLBTLEServiceProcessor> vorlaFirmwareService() const;
    std::shared_ptr<VLBTLEServiceProcessor> serviceProcessorForSensorType(
        VLSensorType sensorType) const;
    // The service number that serves a sensor type on Bluetooth LE (0 for none).
    static uint16_t serviceNumberForSensorType(VLSensorType sensorType);
    std::shared_ptr<VLCommonData> getANTCommonData() const override;
    std::shared_ptr<VLBTLECommonData> getBTLECommonData() const override;

    // The tree.
    std::shared_ptr<VLSensorConnection> innermostConnection();
    std::shared_ptr<VLSensorConnection> outermostConnection();
    // The connection the application holds for this one, which hears the answers of what was
    // asked through it: the outermost while this one is linked under it, and once its parent let
    // it go (its link ended), the one it was under then, so that the requests its end ends are
    // still answered to their asker.
    std::shared_ptr<VLSensorConnection> heldConnection();
    bool isOuttermostConntion() const;
    std::vector<std::shared_ptr<VLSensorConnection>> subConnections() const;
    std::shared_ptr<VLSensorConnection> childConnection() const;
    bool hadChildConnection() const;
    std::shared_ptr<VLSensorSubConnectionDelegate> parentDelegate() const;
    void setParentDelegate(std::shared_ptr<VLSensorSubConnectionDelegate> parent);
    // The connection the application holds, when this one's end ends it: this connection when
    // it was never a child, else its parent when this is the parent's winner or the last child
    // the parent waits on. None for a child its parent let go or goes on without. A transport
    // asks before it invalidates the connection, which cuts the link to the parent.
    std::shared_ptr<VLSensorConnection> connectionEndingWithThis();

    std::shared_ptr<VLDeviceInformation> deviceInformation();
    void setDeviceInformation(std::shared_ptr<VLDeviceInformation> info);

    // Compared by identity only; not owned.
    const void* uniqueOwner() const;
    void setUniqueOwner(const void* owner);

    // Delegate-call suppression, kept in the outermost connection.
    Handle suppressNextDelegateCallbackForSelector(const std::string& selector);
    void undoSuppressNextDelegateCallbackForSelectorWithHandle(const Handle& handle);
    bool checkShouldSuppressDelegateCallbackWithSelector(const std::string& selector);

    // As the parent's delegate of its children.
    void connectionStateChanged(const std::shared_ptr<VLSensorConnection>& child,
                                VLSensorConnectionStatus status) override;
    void subConnectionDidInvalidate(const std::shared_ptr<VLSensorConnection>& child) override;
    std::shared_ptr<VLSensorConnection> subConnectionRequestForParent() override;
    bool subConnectionEndsParent(const VLSensorConnection& child) const override;

    // Used by the factory and the connector.
    void setNetworkType(VLNetworkType network);
    void addSubConnection(const std::shared_ptr<VLSensorConnection>& child);

  protected:
    // The connection has ended, as its application is about to hear: a typed connection answers
    // what waited for the link.
    virtual void connectionEnded() {}
    // The device turned the application away, as its application hears (run on the outermost
    // connection): a typed connection answers what waited for that device.
    virtual void connectionRejected() {}
    // Where a typed connection sends a request (a service or a device): none while the
    // connection is being ended, for the answer would come to no one. Every request of a typed
    // connection goes through here, so that each is refused alike.
    template <class Target>
    std::shared_ptr<Target> requestTarget(std::shared_ptr<Target> target) const {
        return isBeingEnded() ? nullptr : std::move(target);
    }
    void delegateStateChanged();
    void delegateTimeout();
    std::shared_ptr<VLSensorConnection> winner() const;
    std::shared_ptr<VLSensorConnectionDelegatePrivate> transport() const;

  private:
    void letGoOf(const std::shared_ptr<VLSensorConnection>& child);
    // The parent's part of a child's invalidation (after its parentDelegate is cleared).
    void endSubConnection(const std::shared_ptr<VLSensorConnection>& child);
    bool delegateIs(const VLSensorConnectionDelegate* candidate) const;

    mutable std::mutex mutex_;
    VLSensorType sensorType_;
    std::weak_ptr<VLSensorConnectionDelegatePrivate> transport_;
    bool hasTransport_ = false;
    std::shared_ptr<VLSensorSubConnectionDelegate> parentDelegate_;
    bool wasChild_ = false;  // it had a parent once
    std::weak_ptr<VLSensorConnection> formerOutermost_;  // the parent that let it go
    uint8_t channel_ = 0;
    bool isValid_ = true;
    bool didTimeout_ = false;
    uint8_t transmissionType_ = 0;
    uint16_t deviceNumber_ = 0;
    std::string deviceUUIDString_;
    VLSensorConnectionStatus connectionStatus_ = VL_SENSOR_CONNECTION_STATUS_IDLE;
    VLNetworkType networkType_ = VL_NETWORKTYPE_UNSPECIFIED;
    int32_t error_ = 0;
    std::shared_ptr<VLSensorConnection> childConnection_;
    bool hadChildConnection_ = false;
    bool hasAntBridgeSupport_ = false;
    std::map<std::string, std::set<std::string>> delegateCallsToSupress_;
    std::vector<std::shared_ptr<VLSensorConnection>> subConnections_;
    bool killOnDisconnect_ = false;
    const void* uniqueOwner_ = nullptr;
    std::weak_ptr<VLSensorConnectionDelegate> delegate_;
    std::shared_ptr<VLDeviceInformation> deviceInformation_;
    // Status reports queued for the main thread and not yet delivered there.
    std::atomic<int> stateReportsInFlight_{0};
    // This child was invalidated: what it reports from then on reaches no delegate (the parent
    // reports the end itself), while the reports it made before are still heard.
    bool linkEnded_ = false;
};
