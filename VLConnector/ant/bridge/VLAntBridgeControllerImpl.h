#pragma once
// The registry of every Bluetooth LE transport that can carry ANT. Of the ready transports at
// most one, and only a whitelisted one, becomes the active transport; the serial-transfer
// hardware controller sends through it. Every delegate call is posted to the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VLConnector/ant/bridge/VLAntBridgeTransport.h"
#include "VLConnector/ant/bridge/VLHardwareControllerVSDT.h"
#include "VLConnector/connector/VLAntSideLinks.h"
#include "VLConnector/sensors/transfer/VLSerialTransferTransport.h"

class VLAntBridgeControllerImpl;

class VLAntBridgeControllerDelegate {
  public:
    virtual ~VLAntBridgeControllerDelegate() = default;
    // Whether the bridge is to be enabled now.
    virtual bool antBridgeDidConnect(VLAntBridgeControllerImpl& controller) = 0;
    virtual void antBridgeDidDisconnect(VLAntBridgeControllerImpl& controller) = 0;
    virtual void antBridgeDidChangeState(VLAntBridgeControllerImpl& controller, uint8_t state,
                                         const std::string& deviceUUID) = 0;
};

// A bridge delegate made of functions, for an owner that keeps its handlers as members (the
// connector: antBridgeDidConnect(), antBridgeDidDisconnect(), antBridgeDidChangeState()).
class VLAntBridgeCallbacks : public VLAntBridgeControllerDelegate {
  public:
    std::function<bool()> didConnect;
    std::function<void()> didDisconnect;
    std::function<void(uint8_t state, const std::string& deviceUUID)> didChangeState;

    bool antBridgeDidConnect(VLAntBridgeControllerImpl&) override {
        return didConnect && didConnect();
    }
    void antBridgeDidDisconnect(VLAntBridgeControllerImpl&) override {
        if (didDisconnect)
            didDisconnect();
    }
    void antBridgeDidChangeState(VLAntBridgeControllerImpl&, uint8_t state,
                                 const std::string& deviceUUID) override {
        if (didChangeState)
            didChangeState(state, deviceUUID);
    }
};

// VLAntBridgeState.
enum : uint8_t {
    VLAntBridgeStateUnregistered = 1,
    VLAntBridgeStateRegistered = 2,
    VLAntBridgeStateReady = 3,
    VLAntBridgeStateEnabled = 4,
};

class VLAntBridgeControllerImpl : public VLAntBridgeController,
                                  public VLAntBridgeTransportDelegate,
                                  public std::enable_shared_from_this<VLAntBridgeControllerImpl> {
  public:
    // Both delegates are not owned; the connector clears the bridge delegate when it goes.
    static std::shared_ptr<VLAntBridgeControllerImpl> initWithDelegate(
        VLAntBridgeControllerDelegate* bridgeDelegate,
        VLHardwareControllerDelegate* hardwareControllerDelegate);
    ~VLAntBridgeControllerImpl() override;

    // VLAntBridgeController.
    int32_t bridgeState() const override;
    bool enableBridge(bool enable) override;
    bool isBridgeEnabled() const override;
    std::shared_ptr<VLHardwareControllerPrivate> hardwareController() override {
        return hardwareController_;
    }
    bool checkAvailableTransports() override;
    void updateWhitelist(const std::set<std::string>& uuids) override;
    // Transports are registered as shared objects (the overload below); an untyped pointer
    // cannot be kept alive, so this form registers nothing.
    bool registerSerialDelegateForBridge(const void* transport,
                                         const std::string& deviceUUID) override;

    bool registerSerialDelegateForBridge(
        const std::shared_ptr<VLSerialTransferTransport>& transport, const std::string& deviceUUID);
    bool unregisterSerialDelegateForBridge(VLSerialTransferTransport& transport);
    bool isBridgeAvailable() const;
    const std::shared_ptr<VLHardwareControllerVSDT>& serialHardwareController() const {
        return hardwareController_;
    }
    VLAntBridgeControllerDelegate* bridgeDelegate() const;
    void setBridgeDelegate(VLAntBridgeControllerDelegate* delegate);
    std::shared_ptr<VLSerialTransferTransport> activeTransport() const;
    std::shared_ptr<VLAntBridgeTransport> recordForTransport(
        const VLSerialTransferTransport& transport) const;

    // VLAntBridgeTransportDelegate.
    void antBridgeTransportIsReady(const std::shared_ptr<VLAntBridgeTransport>& record) override;

    // Serial delegate of every registered transport.
    void serialTransportDidConnectTransport(VLSerialTransferTransport& transport);
    void serialTransportDidReceiveBridgeVersion(VLSerialTransferTransport& transport,
                                                uint8_t version);
    void serialTransportDidEstablishSerialConnection(VLSerialTransferTransport& transport);
    void serialTransportDidEstablishSerialConnectionWithANTChannelStart(
        VLSerialTransferTransport& transport, uint8_t channelStart);
    void serialTransportDidDropSerialConnection(VLSerialTransferTransport& transport);
    void serialTransportDidReceiveSerialPacket(VLSerialTransferTransport& transport,
                                               const std::vector<uint8_t>& packet);
    void serialTransportDidDisconnect(VLSerialTransferTransport& transport, bool interrupted);

  private:
    VLAntBridgeControllerImpl() = default;
    // Finds or creates the record; none for a transport that is no shared object.
    std::shared_ptr<VLAntBridgeTransport> transportForDelegate(
        VLSerialTransferTransport& transport);
    std::shared_ptr<VLAntBridgeTransport> transportForDelegateLocked(
        const std::shared_ptr<VLSerialTransferTransport>& transport);
    bool isWhitelisted(const std::string& uuid) const;  // under bridgeLock_
    void established(VLSerialTransferTransport& transport, const uint8_t* channelStart);
    void postStateReport(uint8_t state, const std::string& uuid);
    void postReadinessNotice();
    void postDisconnectNotice();

    std::shared_ptr<VLHardwareControllerVSDT> hardwareController_;
    mutable std::mutex delegateMutex_;
    VLAntBridgeControllerDelegate* bridgeDelegate_ = nullptr;
    std::shared_ptr<VLSerialTransferDelegate> serialDelegate_;  // forwards to this controller
    mutable std::mutex bridgeLock_;
    std::shared_ptr<VLSerialTransferTransport> theTransportDelegate_;
    // In registration order, which is the order readiness is looked for.
    std::vector<std::pair<std::shared_ptr<VLSerialTransferTransport>,
                          std::shared_ptr<VLAntBridgeTransport>>>
        registeredTransports_;
    bool isBridgeEnabled_ = false;
    std::set<std::string> antBrigeWhitelist_;
};
