#include "VLConnector/ant/bridge/VLAntBridgeTransport.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/Timer.h"

std::shared_ptr<VLAntBridgeTransport> VLAntBridgeTransport::initWithDelegate(
    std::weak_ptr<VLAntBridgeTransportDelegate> delegate,
    std::shared_ptr<VLSerialTransferTransport> transport) {
    std::shared_ptr<VLAntBridgeTransport> record(new VLAntBridgeTransport());
    record->bridgeTransportDelegate_ = std::move(delegate);
    record->theTransportDelegate_ = std::move(transport);
    std::lock_guard<std::mutex> lock(record->stateLock_);
    record->eState_ = VLAntBridgeTransportStateAwaitingVersion;
    record->startTimer();
    return record;
}

VLAntBridgeTransport::~VLAntBridgeTransport() {
    if (stateTimer_)
        stateTimer_->invalidate();
}

void VLAntBridgeTransport::detach() {
    std::lock_guard<std::mutex> lock(stateLock_);
    detached_ = true;
    stopTimer();
    bridgeTransportDelegate_.reset();
    theTransportDelegate_.reset();
}

int32_t VLAntBridgeTransport::state() const {
    std::lock_guard<std::mutex> lock(stateLock_);
    return eState_;
}

std::shared_ptr<VLSerialTransferTransport> VLAntBridgeTransport::theTransportDelegate() const {
    std::lock_guard<std::mutex> lock(stateLock_);
    return theTransportDelegate_;
}

void VLAntBridgeTransport::setTheTransportDelegate(
    std::shared_ptr<VLSerialTransferTransport> transport) {
    std::lock_guard<std::mutex> lock(stateLock_);
    theTransportDelegate_ = std::move(transport);
}

void VLAntBridgeTransport::setBridgeTransportDelegate(
    std::weak_ptr<VLAntBridgeTransportDelegate> delegate) {
    std::lock_guard<std::mutex> lock(stateLock_);
    bridgeTransportDelegate_ = std::move(delegate);
}

void VLAntBridgeTransport::startTimer() {
    stopTimer();
    if (detached_)
        return;
    std::weak_ptr<VLAntBridgeTransport> weak = weak_from_this();
    stateTimer_ = platform::Timer::scheduled(platform::seconds(kRetryInterval), true, [weak] {
        if (auto self = weak.lock())
            self->timerDidExpire();
    });
}

void VLAntBridgeTransport::stopTimer() {
    if (stateTimer_)
        stateTimer_->invalidate();
    stateTimer_.reset();
}

void VLAntBridgeTransport::timerDidExpire() {
    std::shared_ptr<VLSerialTransferTransport> transport;
    int32_t state;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        if (bStateChanged_) {
            bStateChanged_ = false;
            return;
        }
        transport = theTransportDelegate_;
        state = eState_;
    }
    // The transport is asked with the lock released.
    switch (state) {
        case VLAntBridgeTransportStateAwaitingVersion:
            if (transport)
                transport->requestBridgeVersion();
            break;
        case VLAntBridgeTransportStateAwaitingConnection: {
            const bool connected = transport && transport->isTransportConnected();
            {
                std::lock_guard<std::mutex> lock(stateLock_);
                if (transport)
                    bTransportConnected_ = connected;
                bStateChanged_ = false;
            }
            checkState();
            return;
        }
        case VLAntBridgeTransportStateEnabling:
            if (transport)
                transport->enableAntSerialConnection();
            break;
        case VLAntBridgeTransportStateDisabling:
            if (transport)
                transport->disableAntSerialConnection();
            break;
        default:  // created, ready, established: nothing to repeat
            break;
    }
    std::lock_guard<std::mutex> lock(stateLock_);
    if (state != VLAntBridgeTransportStateAwaitingVersion &&
        state != VLAntBridgeTransportStateEnabling && state != VLAntBridgeTransportStateDisabling)
        stopTimer();
    bStateChanged_ = false;
}

void VLAntBridgeTransport::checkState() {
    std::shared_ptr<VLAntBridgeTransportDelegate> notify;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        stopTimer();
        bStateChanged_ = true;
        if (ucBridgeVersion_ == 0) {
            eState_ = VLAntBridgeTransportStateAwaitingVersion;
            bStateChanged_ = false;
            startTimer();
        } else if (bTransportConnected_ && !isReady_) {
            isReady_ = true;
            eState_ = VLAntBridgeTransportStateReady;
            notify = bridgeTransportDelegate_.lock();
        } else if (isReady_) {
            // Already ready: the state and the stopped timer stay.
        } else {
            eState_ = VLAntBridgeTransportStateAwaitingConnection;
            bStateChanged_ = false;
            startTimer();
        }
    }
    if (notify)
        notify->antBridgeTransportIsReady(shared_from_this());
}

void VLAntBridgeTransport::didReceiveBridgeVersion(uint8_t version) {
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        ucBridgeVersion_ = version;
    }
    checkState();
}

void VLAntBridgeTransport::didConnectTransport() {
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        bTransportConnected_ = true;
    }
    checkState();
}

bool VLAntBridgeTransport::didEstablishSerialConnection() {
    std::lock_guard<std::mutex> lock(stateLock_);
    // Disabling: the disable keeps being asked for until its drop comes, and only then does
    // the bridge's last word decide what follows.
    if (eState_ == VLAntBridgeTransportStateDisabling)
        return false;
    // Not ready yet (a link offered while its serial connection was coming on, as after a
    // reset asked just before): the version and the link are still to be learnt, and the
    // bridge enables the record once it is ready.
    if (eState_ < VLAntBridgeTransportStateReady)
        return false;
    stopTimer();
    eState_ = VLAntBridgeTransportStateEstablished;
    return true;
}

bool VLAntBridgeTransport::didDropSerialConnection() {
    std::lock_guard<std::mutex> lock(stateLock_);
    switch (eState_) {
        case VLAntBridgeTransportStateReady:
            stopTimer();
            return true;
        case VLAntBridgeTransportStateDisabling:
            // The disable went through: ready again, and no longer the active transport.
            stopTimer();
            bStateChanged_ = false;
            eState_ = VLAntBridgeTransportStateReady;
            return true;
        case VLAntBridgeTransportStateEstablished:
            // A reset's disable half, or an interrupted link (whose disconnect follows): stay the
            // active transport, ready to be enabled or re-established.
            eState_ = VLAntBridgeTransportStateReady;
            return false;
        default:
            // Enabling keeps asking; before ready there is nothing to drop.
            return false;
    }
}

bool VLAntBridgeTransport::reqeustSerialConnection() {
    std::shared_ptr<VLSerialTransferTransport> transport;
    int32_t found;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        found = eState_;
        if (found != VLAntBridgeTransportStateReady)
            return found > VLAntBridgeTransportStateAwaitingConnection;
        stopTimer();
        eState_ = VLAntBridgeTransportStateEnabling;
        transport = theTransportDelegate_;
    }
    if (transport)
        transport->enableAntSerialConnection();
    std::lock_guard<std::mutex> lock(stateLock_);
    bStateChanged_ = false;
    if (eState_ == VLAntBridgeTransportStateEnabling)
        startTimer();
    return true;
}

bool VLAntBridgeTransport::dropSerialConnection() {
    std::shared_ptr<VLSerialTransferTransport> transport;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        const int32_t found = eState_;
        if (found == VLAntBridgeTransportStateDisabling)
            return true;
        if (found < VLAntBridgeTransportStateReady)
            return false;
        stopTimer();
        eState_ = VLAntBridgeTransportStateDisabling;
        transport = theTransportDelegate_;
    }
    if (transport)
        transport->disableAntSerialConnection();
    std::lock_guard<std::mutex> lock(stateLock_);
    bStateChanged_ = false;
    if (eState_ == VLAntBridgeTransportStateDisabling)
        startTimer();
    return true;
}
