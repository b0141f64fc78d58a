#include "VLConnector/ant/bridge/VLAntBridgeControllerImpl.h"

#include "platform/runtime/DispatchQueue.h"

namespace {

// The serial delegate given to transports: it holds the controller weakly, so a transport that
// outlives the controller keeps nothing alive.
class BridgeSerialDelegate : public VLSerialTransferDelegate {
  public:
    explicit BridgeSerialDelegate(std::weak_ptr<VLAntBridgeControllerImpl> controller)
        : controller_(std::move(controller)) {}
    void serialTransportDidDropSerialConnection(VLSerialTransferTransport& t) override {
        if (auto c = controller_.lock())
            c->serialTransportDidDropSerialConnection(t);
    }
    void serialTransportDidEstablishSerialConnection(VLSerialTransferTransport& t) override {
        if (auto c = controller_.lock())
            c->serialTransportDidEstablishSerialConnection(t);
    }
    void serialTransportDidEstablishSerialConnectionWithANTChannelStart(
        VLSerialTransferTransport& t, uint8_t channelStart) override {
        if (auto c = controller_.lock())
            c->serialTransportDidEstablishSerialConnectionWithANTChannelStart(t, channelStart);
    }
    void serialTransportDidReceiveSerialPacket(VLSerialTransferTransport& t,
                                               const std::vector<uint8_t>& packet) override {
        if (auto c = controller_.lock())
            c->serialTransportDidReceiveSerialPacket(t, packet);
    }
    void serialTransportDidConnectTransport(VLSerialTransferTransport& t) override {
        if (auto c = controller_.lock())
            c->serialTransportDidConnectTransport(t);
    }
    void serialTransportDidDisconnect(VLSerialTransferTransport& t, bool interrupted) override {
        if (auto c = controller_.lock())
            c->serialTransportDidDisconnect(t, interrupted);
    }
    void serialTransportDidReceiveBridgeVersion(VLSerialTransferTransport& t,
                                                uint8_t version) override {
        if (auto c = controller_.lock())
            c->serialTransportDidReceiveBridgeVersion(t, version);
    }

  private:
    std::weak_ptr<VLAntBridgeControllerImpl> controller_;
};

}  // namespace

std::shared_ptr<VLAntBridgeControllerImpl> VLAntBridgeControllerImpl::initWithDelegate(
    VLAntBridgeControllerDelegate* bridgeDelegate,
    VLHardwareControllerDelegate* hardwareControllerDelegate) {
    std::shared_ptr<VLAntBridgeControllerImpl> controller(new VLAntBridgeControllerImpl());
    controller->bridgeDelegate_ = bridgeDelegate;
    controller->hardwareController_ =
        VLHardwareControllerVSDT::initWithDelegate(hardwareControllerDelegate);
    controller->serialDelegate_ = std::make_shared<BridgeSerialDelegate>(controller);
    return controller;
}

VLAntBridgeControllerImpl::~VLAntBridgeControllerImpl() {
    std::lock_guard<std::mutex> lock(bridgeLock_);
    for (auto& [transport, record] : registeredTransports_) {
        if (transport->serialDelegate() == serialDelegate_)
            transport->setSerialDelegate(nullptr);
        record->detach();
    }
    registeredTransports_.clear();
}

VLAntBridgeControllerDelegate* VLAntBridgeControllerImpl::bridgeDelegate() const {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return bridgeDelegate_;
}

void VLAntBridgeControllerImpl::setBridgeDelegate(VLAntBridgeControllerDelegate* delegate) {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    bridgeDelegate_ = delegate;
}

std::shared_ptr<VLSerialTransferTransport> VLAntBridgeControllerImpl::activeTransport() const {
    std::lock_guard<std::mutex> lock(bridgeLock_);
    return theTransportDelegate_;
}

std::shared_ptr<VLAntBridgeTransport> VLAntBridgeControllerImpl::recordForTransport(
    const VLSerialTransferTransport& transport) const {
    std::lock_guard<std::mutex> lock(bridgeLock_);
    for (const auto& [t, record] : registeredTransports_)
        if (t.get() == &transport)
            return record;
    return nullptr;
}

std::shared_ptr<VLAntBridgeTransport> VLAntBridgeControllerImpl::transportForDelegate(
    VLSerialTransferTransport& transport) {
    return recordForTransport(transport);
}

std::shared_ptr<VLAntBridgeTransport> VLAntBridgeControllerImpl::transportForDelegateLocked(
    const std::shared_ptr<VLSerialTransferTransport>& transport) {
    for (const auto& [t, record] : registeredTransports_)
        if (t == transport)
            return record;
    auto record = VLAntBridgeTransport::initWithDelegate(weak_from_this(), transport);
    transport->setSerialDelegate(serialDelegate_);
    registeredTransports_.emplace_back(transport, record);
    return record;
}

bool VLAntBridgeControllerImpl::isWhitelisted(const std::string& uuid) const {
    return antBrigeWhitelist_.count(uuid) != 0;
}

bool VLAntBridgeControllerImpl::registerSerialDelegateForBridge(const void*, const std::string&) {
    return false;
}

bool VLAntBridgeControllerImpl::registerSerialDelegateForBridge(
    const std::shared_ptr<VLSerialTransferTransport>& transport, const std::string& deviceUUID) {
    if (!transport)
        return false;
    {
        std::lock_guard<std::mutex> lock(bridgeLock_);
        transportForDelegateLocked(transport)->setDeviceUUIDString(deviceUUID);
    }
    postStateReport(VLAntBridgeStateRegistered, deviceUUID);
    return true;
}

bool VLAntBridgeControllerImpl::unregisterSerialDelegateForBridge(
    VLSerialTransferTransport& transport) {
    std::shared_ptr<VLAntBridgeTransport> record;
    std::shared_ptr<VLSerialTransferTransport> keep;  // alive until the end of this call
    bool wasActive = false;
    {
        std::lock_guard<std::mutex> lock(bridgeLock_);
        auto it = registeredTransports_.begin();
        for (; it != registeredTransports_.end(); ++it)
            if (it->first.get() == &transport)
                break;
        if (it == registeredTransports_.end())
            return false;
        record = it->second;
        keep = it->first;
        keep->setSerialDelegate(nullptr);
        record->detach();
        if (theTransportDelegate_.get() == &transport) {
            wasActive = true;
            theTransportDelegate_.reset();
        }
        registeredTransports_.erase(it);
    }
    // The hardware controller reports to the connector synchronously, so it is told after the
    // lock is let go (a handler may ask this controller for its state).
    if (wasActive) {
        hardwareController_->serialTransportDidGoAway(transport);
        hardwareController_->setSerialTxDelegate(nullptr);
        postDisconnectNotice();
    }
    postStateReport(VLAntBridgeStateUnregistered, record->deviceUUIDString());
    return true;
}

bool VLAntBridgeControllerImpl::isBridgeAvailable() const {
    std::lock_guard<std::mutex> lock(bridgeLock_);
    return !registeredTransports_.empty();
}

bool VLAntBridgeControllerImpl::isBridgeEnabled() const {
    std::lock_guard<std::mutex> lock(bridgeLock_);
    return isBridgeEnabled_;
}

int32_t VLAntBridgeControllerImpl::bridgeState() const {
    std::lock_guard<std::mutex> lock(bridgeLock_);
    if (!theTransportDelegate_)
        return registeredTransports_.empty() ? VLAntBridgeStateUnregistered
                                             : VLAntBridgeStateRegistered;
    for (const auto& [t, record] : registeredTransports_)
        if (t == theTransportDelegate_)
            return isBridgeEnabled_ && record->isSerialConnectionEstablished()
                       ? VLAntBridgeStateEnabled
                       : VLAntBridgeStateReady;
    return VLAntBridgeStateReady;
}

bool VLAntBridgeControllerImpl::enableBridge(bool enable) {
    std::shared_ptr<VLAntBridgeTransport> record;
    bool whitelisted = false;
    bool lookForOne = false;
    {
        std::lock_guard<std::mutex> lock(bridgeLock_);
        isBridgeEnabled_ = enable;
        if (theTransportDelegate_) {
            record = transportForDelegateLocked(theTransportDelegate_);
            whitelisted = isWhitelisted(record->deviceUUIDString());
        } else {
            lookForOne = enable;
        }
    }
    if (!record) {
        // Turned on again after its transport was let go (turned off, the serial connection
        // dropped): a ready whitelisted one becomes active, as after a whitelist update, and
        // its readiness enables it.
        if (lookForOne)
            checkAvailableTransports();
        return false;
    }
    if (!enable)
        return record->dropSerialConnection();
    if (!whitelisted) {
        if (record->isSerialConnectionEstablished())
            record->dropSerialConnection();
        return false;
    }
    if (record->isSerialConnectionEstablished())
        return true;
    return record->reqeustSerialConnection();
}

bool VLAntBridgeControllerImpl::checkAvailableTransports() {
    std::vector<std::shared_ptr<VLAntBridgeTransport>> snapshot;
    {
        std::lock_guard<std::mutex> lock(bridgeLock_);
        if (theTransportDelegate_)
            return false;
        for (const auto& [t, record] : registeredTransports_)
            if (record->isReady() && isWhitelisted(record->deviceUUIDString()))
                snapshot.push_back(record);
    }
    if (snapshot.empty())
        return false;
    std::weak_ptr<VLAntBridgeControllerImpl> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, record = snapshot.front()] {
        if (auto self = weak.lock())
            self->antBridgeTransportIsReady(record);
    });
    return true;
}

void VLAntBridgeControllerImpl::updateWhitelist(const std::set<std::string>& uuids) {
    std::shared_ptr<VLAntBridgeTransport> dropRecord;
    {
        std::lock_guard<std::mutex> lock(bridgeLock_);
        antBrigeWhitelist_ = uuids;
        if (theTransportDelegate_) {
            auto record = transportForDelegateLocked(theTransportDelegate_);
            if (!isWhitelisted(record->deviceUUIDString()))
                dropRecord = record;
        }
    }
    if (dropRecord) {
        dropRecord->dropSerialConnection();
        return;
    }
    checkAvailableTransports();
}

void VLAntBridgeControllerImpl::antBridgeTransportIsReady(
    const std::shared_ptr<VLAntBridgeTransport>& record) {
    bool becameActive = false;
    {
        std::lock_guard<std::mutex> lock(bridgeLock_);
        auto transport = record->theTransportDelegate();
        if (!theTransportDelegate_ && transport && isWhitelisted(record->deviceUUIDString())) {
            theTransportDelegate_ = transport;
            hardwareController_->setSerialTxDelegate(transport);
            becameActive = true;
        }
    }
    if (becameActive)
        postReadinessNotice();
    postStateReport(VLAntBridgeStateReady, record->deviceUUIDString());
}

void VLAntBridgeControllerImpl::serialTransportDidConnectTransport(
    VLSerialTransferTransport& transport) {
    if (auto record = transportForDelegate(transport))
        record->didConnectTransport();
}

void VLAntBridgeControllerImpl::serialTransportDidReceiveBridgeVersion(
    VLSerialTransferTransport& transport, uint8_t version) {
    if (auto record = transportForDelegate(transport))
        record->didReceiveBridgeVersion(version);
}

void VLAntBridgeControllerImpl::established(VLSerialTransferTransport& transport,
                                            const uint8_t* channelStart) {
    auto record = transportForDelegate(transport);
    if (!record || !record->didEstablishSerialConnection())
        return;
    bool active;
    {
        std::lock_guard<std::mutex> lock(bridgeLock_);
        active = theTransportDelegate_.get() == &transport;
    }
    if (!active)
        return;
    if (channelStart)
        hardwareController_->serialTransportDidEstablishSerialConnectionWithANTChannelStart(
            transport, *channelStart);
    else
        hardwareController_->serialTransportDidEstablishSerialConnection(transport);
    postStateReport(VLAntBridgeStateEnabled, record->deviceUUIDString());
}

void VLAntBridgeControllerImpl::serialTransportDidEstablishSerialConnection(
    VLSerialTransferTransport& transport) {
    established(transport, nullptr);
}

void VLAntBridgeControllerImpl::serialTransportDidEstablishSerialConnectionWithANTChannelStart(
    VLSerialTransferTransport& transport, uint8_t channelStart) {
    established(transport, &channelStart);
}

void VLAntBridgeControllerImpl::serialTransportDidDropSerialConnection(
    VLSerialTransferTransport& transport) {
    auto record = transportForDelegate(transport);
    if (!record)
        return;
    const bool release = record->didDropSerialConnection();
    std::shared_ptr<VLSerialTransferTransport> active;
    bool enabled = false;
    {
        std::lock_guard<std::mutex> lock(bridgeLock_);
        if (theTransportDelegate_.get() == &transport) {
            active = theTransportDelegate_;
            if (release)
                theTransportDelegate_.reset();
        }
        enabled = isBridgeEnabled_;
    }
    if (active) {
        hardwareController_->serialTransportDidDropSerialConnection(transport);
        if (release) {
            hardwareController_->setSerialTxDelegate(nullptr);
        } else if (!hardwareController_->serialTxDelegate()) {
            // Still the active transport: it stays the transmitter, so that the next
            // establish report opens a session again.
            hardwareController_->setSerialTxDelegate(active);
        }
    }
    postStateReport(VLAntBridgeStateReady, record->deviceUUIDString());
    // The transport let go while the bridge is to be on (turned on again while the "off" was
    // under way): a ready one is looked for and enabled, as when the bridge is first turned on.
    if (active && release && enabled)
        checkAvailableTransports();
}

void VLAntBridgeControllerImpl::serialTransportDidReceiveSerialPacket(
    VLSerialTransferTransport& transport, const std::vector<uint8_t>& packet) {
    std::lock_guard<std::mutex> lock(bridgeLock_);
    if (theTransportDelegate_.get() == &transport)
        hardwareController_->serialTransportDidReceiveSerialPacket(transport, packet);
}

void VLAntBridgeControllerImpl::serialTransportDidDisconnect(VLSerialTransferTransport& transport,
                                                             bool) {
    unregisterSerialDelegateForBridge(transport);
}

void VLAntBridgeControllerImpl::postStateReport(uint8_t state, const std::string& uuid) {
    std::weak_ptr<VLAntBridgeControllerImpl> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, state, uuid] {
        if (auto self = weak.lock())
            if (auto* d = self->bridgeDelegate())
                d->antBridgeDidChangeState(*self, state, uuid);
    });
}

void VLAntBridgeControllerImpl::postReadinessNotice() {
    std::weak_ptr<VLAntBridgeControllerImpl> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        auto* d = self->bridgeDelegate();
        if (d && d->antBridgeDidConnect(*self))
            self->enableBridge(true);
    });
}

void VLAntBridgeControllerImpl::postDisconnectNotice() {
    std::weak_ptr<VLAntBridgeControllerImpl> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock())
            if (auto* d = self->bridgeDelegate())
                d->antBridgeDidDisconnect(*self);
    });
}
