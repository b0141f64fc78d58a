#include "VLConnector/ant/bridge/VLHardwareControllerVSDT.h"

#include <algorithm>

#include "VLConnector/ant/bridge/VLAntBridgeWireFormat.h"
#include "VLConnector/ant/radio/VLAntControllerImpl.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/DispatchQueue.h"

namespace {
// The raw-mode block handed to the ANT controller: the message, zero-filled to 16 bytes.
constexpr size_t kRawBlockSize = 16;
}  // namespace

VLHardwareControllerVSDT::VLHardwareControllerVSDT(VLHardwareControllerDelegate* delegate)
    : VLHardwareControllerPrivate(delegate, nullptr),
      adapterMaker_(
          [](VLAntSerialAdapterDelegate* d) { return VLAntSerialAdapter::initWithDelegate(d); }) {}

std::shared_ptr<VLHardwareControllerVSDT> VLHardwareControllerVSDT::initWithDelegate(
    VLHardwareControllerDelegate* delegate) {
    return std::shared_ptr<VLHardwareControllerVSDT>(new VLHardwareControllerVSDT(delegate));
}

VLHardwareControllerVSDT::~VLHardwareControllerVSDT() {
    std::shared_ptr<VLAntSerialAdapter> adapter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        adapter = std::move(serialAdapter_);
        serialTxDelegate_.reset();
    }
    if (adapter)
        adapter->close();
}

std::shared_ptr<VLSerialTransferTransport> VLHardwareControllerVSDT::serialTxDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serialTxDelegate_;
}

void VLHardwareControllerVSDT::setSerialTxDelegate(
    std::shared_ptr<VLSerialTransferTransport> transport) {
    std::lock_guard<std::mutex> lock(mutex_);
    serialTxDelegate_ = std::move(transport);
}

bool VLHardwareControllerVSDT::hasSession() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serialAdapter_ != nullptr;
}

bool VLHardwareControllerVSDT::isTransmitter(const VLSerialTransferTransport& transport) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serialTxDelegate_.get() == &transport;
}

bool VLHardwareControllerVSDT::openSession() {
    std::shared_ptr<VLAntSerialAdapter> adapter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        adapter = serialAdapter_;
    }
    const bool created = !adapter;
    // The adapter is built, and asked for its face, with no lock held: it starts threads.
    if (created)
        adapter = adapterMaker_ ? adapterMaker_(this) : nullptr;
    std::shared_ptr<VLANTLib> lib = adapter ? adapter->antLib() : nullptr;
    std::shared_ptr<VLAntSerialAdapter> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!lib) {
            // No library face: no half session stays for the next establishment to reuse.
            if (serialAdapter_ == adapter) {
                serialAdapter_.reset();
                adapterSession_.reset();
            }
            dropped = adapter;
        } else if (created && serialAdapter_) {
            dropped = adapter;  // another open came first: its session serves
            adapter = serialAdapter_;
            lib = adapter->antLib();
        } else if (created) {
            // A new adapter is a new session: what an earlier one left behind is not its news.
            serialAdapter_ = adapter;
            adapterSession_ = sessions().open();
        }
    }
    if (dropped)
        dropped->close();
    if (lib != antLib()) {
        setAntLib(lib);
        if (auto ant = antController())
            ant->setAntLib(lib);
    }
    setIsDeviceConnected(false);
    return lib != nullptr;
}

void VLHardwareControllerVSDT::closeSession() {
    // The ANT controller loses the library face but stays this transport's: while the bridge
    // is the connector's ANT transport (only the connector attaches and detaches it), the
    // session the next establishment opens carries it again.
    setAntLib(nullptr);
    if (auto ant = antController())
        ant->setAntLib(nullptr);
    std::shared_ptr<VLAntSerialAdapter> adapter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        adapter = std::move(serialAdapter_);
        adapterSession_.reset();
        serialTxDelegate_.reset();
    }
    if (adapter)
        adapter->close();
    // Messages the adapter still held reach no channel now.
    sessions().close();
    setIsDeviceConnected(false);
}

bool VLHardwareControllerVSDT::reset() {
    std::shared_ptr<VLSerialTransferTransport> transport;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!serialAdapter_)
            return false;
        transport = serialTxDelegate_;
    }
    return transport && transport->resetAntSerialConnection();
}

void VLHardwareControllerVSDT::serialTransportDidEstablishSerialConnection(
    VLSerialTransferTransport& transport) {
    if (!isTransmitter(transport))
        return;
    // The answer to an enable asked for again before the first was answered: the session it
    // opened goes on, and the radio is not started over.
    if (isDeviceConnected() && hasSession())
        return;
    // During a connector reset the session kept from before serves again.
    const bool opened = isConnectorResetting() ? antLib() != nullptr : openSession();
    if (!opened) {
        // No library face: the connector hears that there is no device, never that there is.
        platform::logToStderr("ANT bridge: the serial session could not be opened");
        setIsDeviceConnected(false);
        if (auto* d = delegate())
            d->hardwareControllerDeviceDisconnected(this);
        return;
    }
    setIsDeviceConnected(true);
    if (auto* d = delegate())
        d->hardwareController(this, nullptr);
}

void VLHardwareControllerVSDT::serialTransportDidEstablishSerialConnectionWithANTChannelStart(
    VLSerialTransferTransport& transport, uint8_t channelStart) {
    if (auto ant = std::dynamic_pointer_cast<VLAntControllerImpl>(antController()))
        ant->setFirstAvailableANTChannel(channelStart);
    serialTransportDidEstablishSerialConnection(transport);
}

void VLHardwareControllerVSDT::serialTransportDidDropSerialConnection(
    VLSerialTransferTransport& transport) {
    if (!isTransmitter(transport))
        return;
    setIsDeviceConnected(false);
    if (isConnectorResetting())
        return;
    endSession();
}

void VLHardwareControllerVSDT::serialTransportDidGoAway(VLSerialTransferTransport& transport) {
    if (!isTransmitter(transport))
        return;
    setIsDeviceConnected(false);
    endSession();
}

void VLHardwareControllerVSDT::endSession() {
    // Closed first, as a pulled stick is: nothing the session received undoes what the
    // connector makes of its end (connections interrupted or reset).
    closeSession();
    if (auto* d = delegate())
        d->hardwareControllerDeviceDisconnected(this);
}

void VLHardwareControllerVSDT::serialTransportDidReceiveSerialPacket(
    VLSerialTransferTransport&, const std::vector<uint8_t>& packet) {
    std::string error;
    auto messages = VLAntBridgeWire::splitPacket(packet, &error);
    if (!messages) {
        platform::logToStderr("ANT bridge: serial packet dropped: " + error);
        return;
    }
    for (const auto& message : *messages)
        wrapMessageForAntLib(message);
}

void VLHardwareControllerVSDT::wrapMessageForAntLib(const std::vector<uint8_t>& message) {
    std::lock_guard<std::mutex> antLock(theAntLock_);
    std::shared_ptr<VLAntSerialAdapter> adapter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        adapter = serialAdapter_;
    }
    auto ant = std::dynamic_pointer_cast<VLAntControllerImpl>(antController());
    if (ant && ant->advancedMode()) {
        std::vector<uint8_t> block(std::max(kRawBlockSize, message.size()), 0);
        std::copy(message.begin(), message.end(), block.begin());
        std::weak_ptr<VLAntControllerImpl> weak = ant;
        platform::DispatchQueue::main()->async([weak, block = std::move(block)] {
            if (auto a = weak.lock())
                a->processAdvancedMode(block);
        });
        return;
    }
    if (!adapter)
        return;
    auto frame = VLAntBridgeWire::restoreFrame(message);
    adapter->forwardMessageToAntLib(frame.data(), static_cast<uint8_t>(frame.size()));
}

void VLHardwareControllerVSDT::antSerialAdapterDidReceiveMessageForTransmission(
    VLAntSerialAdapter&, const std::vector<uint8_t>& message) {
    if (auto transport = serialTxDelegate())
        transport->transmitSerialPacket(message);
}

std::optional<VLHardwareControllerVSDT::Session> VLHardwareControllerVSDT::sessionOf(
    const VLAntSerialAdapter& adapter) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serialAdapter_.get() == &adapter ? adapterSession_ : std::nullopt;
}

void VLHardwareControllerVSDT::antSerialAdapterDidReceiveChannelEventFromAntLib(
    VLAntSerialAdapter& adapter, uint8_t event, uint8_t channel,
    const VLAntMessageBuffer& messageData) {
    sessions().deliver(sessionOf(adapter), [&] {
        if (auto ant = std::dynamic_pointer_cast<VLAntControllerImpl>(antController()))
            ant->processEvent(event, channel, &messageData);
    });
}

void VLHardwareControllerVSDT::antSerialAdapterDidReceiveResponseFromAntLib(
    VLAntSerialAdapter& adapter, const VLAntMessageBuffer& messageData) {
    sessions().deliver(sessionOf(adapter), [&] {
        if (auto ant = std::dynamic_pointer_cast<VLAntControllerImpl>(antController()))
            ant->processResponse(&messageData);
    });
}
