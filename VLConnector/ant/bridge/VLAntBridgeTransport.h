#pragma once
// One registered bridge transport: learns the bridge version, waits for the transport to be
// connected, and enables or disables the ANT serial connection, repeating each request every
// 0.5 s for as long as it stays in the state that sends it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "VLConnector/sensors/transfer/VLSerialTransferTransport.h"

namespace platform {
class Timer;
}
class VLAntBridgeTransport;

class VLAntBridgeTransportDelegate {
  public:
    virtual ~VLAntBridgeTransportDelegate() = default;
    virtual void antBridgeTransportIsReady(const std::shared_ptr<VLAntBridgeTransport>& record) = 0;
};

enum VLAntBridgeTransportState : int32_t {
    VLAntBridgeTransportStateCreated = 0,
    VLAntBridgeTransportStateAwaitingVersion = 1,
    VLAntBridgeTransportStateAwaitingConnection = 2,
    VLAntBridgeTransportStateReady = 3,
    VLAntBridgeTransportStateEnabling = 4,
    VLAntBridgeTransportStateEstablished = 5,
    VLAntBridgeTransportStateDisabling = 6,
};

class VLAntBridgeTransport : public std::enable_shared_from_this<VLAntBridgeTransport> {
  public:
    static constexpr double kRetryInterval = 0.5;

    // Binds the record to its transport and starts the version requests.
    static std::shared_ptr<VLAntBridgeTransport> initWithDelegate(
        std::weak_ptr<VLAntBridgeTransportDelegate> delegate,
        std::shared_ptr<VLSerialTransferTransport> transport);
    ~VLAntBridgeTransport();

    void didReceiveBridgeVersion(uint8_t version);
    void didConnectTransport();
    // Whether the serial connection counts as established now: not while a disable is still
    // outstanding, when the report answers an enable asked for before it (the drop that
    // answers the disable follows), nor before the record is ready.
    bool didEstablishSerialConnection();
    // Whether the controller is to let this transport go as the active one.
    bool didDropSerialConnection();
    bool reqeustSerialConnection();
    bool dropSerialConnection();
    bool isSerialConnectionEstablished() const {
        return state() == VLAntBridgeTransportStateEstablished;
    }
    bool isReady() const { return isReady_; }
    int32_t state() const;
    uint8_t bridgeVersion() const { return ucBridgeVersion_; }

    const std::string& deviceUUIDString() const { return deviceUUIDString_; }
    void setDeviceUUIDString(std::string uuid) { deviceUUIDString_ = std::move(uuid); }
    std::shared_ptr<VLSerialTransferTransport> theTransportDelegate() const;
    void setTheTransportDelegate(std::shared_ptr<VLSerialTransferTransport> transport);
    void setBridgeTransportDelegate(std::weak_ptr<VLAntBridgeTransportDelegate> delegate);
    // Stops the timer for good (the record is leaving).
    void detach();

    void timerDidExpire();

  private:
    VLAntBridgeTransport() = default;
    void checkState();
    void startTimer();  // under stateLock_
    void stopTimer();   // under stateLock_

    std::weak_ptr<VLAntBridgeTransportDelegate> bridgeTransportDelegate_;
    std::shared_ptr<VLSerialTransferTransport> theTransportDelegate_;
    // Recursive: a transport may answer a request before the request returns.
    mutable std::mutex stateLock_;  // nothing is called out while it is held
    bool bStateChanged_ = false;
    int32_t eState_ = VLAntBridgeTransportStateCreated;
    std::shared_ptr<platform::Timer> stateTimer_;
    std::string deviceUUIDString_;
    uint8_t ucBridgeVersion_ = 0;
    bool bTransportConnected_ = false;
    bool isReady_ = false;
    bool detached_ = false;
};
