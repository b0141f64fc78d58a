#include "VLConnector/sensors/transfer/VLSerialTransferLink.h"

#include "VLConnector/connections/VLMainQueue.h"

namespace {
std::mutex registrarMutex;
VLAntBridgeSupportRegistry::Registrar& registrar() {
    static VLAntBridgeSupportRegistry::Registrar r;
    return r;
}
}  // namespace

void VLAntBridgeSupportRegistry::setRegistrar(Registrar r) {
    std::lock_guard<std::mutex> lock(registrarMutex);
    registrar() = std::move(r);
}

bool VLAntBridgeSupportRegistry::registerAntBridgeSupport(
    const std::shared_ptr<VLSerialTransferTransport>& transport, const std::string& deviceUUID) {
    Registrar r;
    {
        std::lock_guard<std::mutex> lock(registrarMutex);
        r = registrar();
    }
    return r && transport ? r(transport, deviceUUID) : false;
}

VLSerialTransferLink::VLSerialTransferLink(bool reportsChannelStart)
    : reportsChannelStart_(reportsChannelStart) {}

void VLSerialTransferLink::bindControlPoint(
    std::shared_ptr<VLVorlaSerialTransferControlPointCh> controlPoint,
    const std::optional<std::string>& deviceUUID) {
    std::lock_guard<std::mutex> lock(serialDelegateLock_);
    serialTransferCh_ = std::move(controlPoint);
    if (auto transport = transport_.lock())
        VLAntBridgeSupportRegistry::registerAntBridgeSupport(transport, deviceUUID.value_or(""));
}

std::shared_ptr<VLVorlaSerialTransferControlPointCh> VLSerialTransferLink::controlPoint() const {
    std::lock_guard<std::mutex> lock(serialDelegateLock_);
    return serialTransferCh_;
}

void VLSerialTransferLink::clearControlPoint() {
    std::lock_guard<std::mutex> lock(serialDelegateLock_);
    serialTransferCh_.reset();
}

std::shared_ptr<VLSerialTransferDelegate> VLSerialTransferLink::serialDelegate() const {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return serialDelegate_;
}

void VLSerialTransferLink::setSerialDelegate(std::shared_ptr<VLSerialTransferDelegate> delegate) {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    serialDelegate_ = std::move(delegate);
}

bool VLSerialTransferLink::enableAntSerialConnection() {
    auto cp = controlPoint();
    return cp && cp->sendEnableAntRequest();
}

bool VLSerialTransferLink::disableAntSerialConnection() {
    auto cp = controlPoint();
    if (!cp)
        return false;
    isAntResetPending_ = false;
    return cp->sendDisableAntRequest();
}

bool VLSerialTransferLink::resetAntSerialConnection() {
    auto cp = controlPoint();
    bool sent = cp && cp->sendDisableAntRequest();
    isAntResetPending_ = sent;
    return sent;
}

bool VLSerialTransferLink::requestBridgeVersion() {
    auto cp = controlPoint();
    return cp && cp->sendRequestBridgeVersion();
}

bool VLSerialTransferLink::transmitSerialPacket(const std::vector<uint8_t>& packet) {
    auto cp = controlPoint();
    return cp && cp->transmitSerialPacket(packet);
}

void VLSerialTransferLink::onMain(
    std::function<void(VLSerialTransferDelegate&, VLSerialTransferTransport&)> call) {
    auto delegate = serialDelegate();
    auto transport = transport_.lock();
    if (!delegate || !transport)
        return;
    VLRunOnMainThread(
        [delegate, transport, call = std::move(call)] { call(*delegate, *transport); });
}

void VLSerialTransferLink::transportConnected() {
    isTransportConnected_ = true;
    onMain([](VLSerialTransferDelegate& d, VLSerialTransferTransport& t) {
        d.serialTransportDidConnectTransport(t);
    });
}

void VLSerialTransferLink::transportDisconnected(bool interrupted) {
    isTransportConnected_ = false;
    onMain([interrupted](VLSerialTransferDelegate& d, VLSerialTransferTransport& t) {
        d.serialTransportDidDisconnect(t, interrupted);
    });
}

void VLSerialTransferLink::reportDroppedSerialConnection() {
    onMain([](VLSerialTransferDelegate& d, VLSerialTransferTransport& t) {
        d.serialTransportDidDropSerialConnection(t);
    });
}

void VLSerialTransferLink::didWriteControlPoint(const platform::ble::Error* error) {
    auto cp = controlPoint();
    if (!cp)
        return;
    const auto refused = cp->didWriteValueRefusing(error);
    if (!refused || refused->empty())
        return;
    const uint8_t opcode = refused->front();
    if (opcode == 0x10 || (opcode == 0x11 && isAntResetPending_.exchange(false)))
        reportDroppedSerialConnection();
}

void VLSerialTransferLink::didUpdateControlPointValue(bool usingLock) {
    auto cp = controlPoint();
    if (!cp)
        return;
    bool decoded = false;
    if (usingLock) {
        decoded = cp->decodeCharacteristicDataUsingLock();
    } else {
        cp->takeCurrentValue();
        decoded = cp->decodeCharacteristicData();
    }
    if (!decoded)
        return;
    if (cp->didReceiveSerialPacket()) {
        auto delegate = serialDelegate();
        auto transport = transport_.lock();
        auto packet = cp->serialPacket();
        if (delegate && transport && packet)
            delegate->serialTransportDidReceiveSerialPacket(*transport, *packet);
    } else if (cp->didEnableANT()) {
        uint8_t start = cp->ucANTChannelStart();
        if (reportsChannelStart_) {
            onMain([start](VLSerialTransferDelegate& d, VLSerialTransferTransport& t) {
                d.serialTransportDidEstablishSerialConnectionWithANTChannelStart(t, start);
            });
        } else {
            onMain([](VLSerialTransferDelegate& d, VLSerialTransferTransport& t) {
                d.serialTransportDidEstablishSerialConnection(t);
            });
        }
    } else if (cp->didDisableANT()) {
        if (isAntResetPending_)
            isAntResetPending_ = !cp->sendEnableAntRequest();
        reportDroppedSerialConnection();
    } else if (cp->didReceiveBridgeVersion()) {
        uint8_t version = cp->ucBridgeVersion();
        onMain([version](VLSerialTransferDelegate& d, VLSerialTransferTransport& t) {
            d.serialTransportDidReceiveBridgeVersion(t, version);
        });
    }
}
