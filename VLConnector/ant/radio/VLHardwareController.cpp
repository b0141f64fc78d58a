#include "VLConnector/ant/radio/VLHardwareController.h"

#include "VLConnector/ant/radio/VLAntControllerImpl.h"
#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

constexpr uint8_t kSerialNumberId = 0x61;
constexpr uint8_t kVersionId = 0x3E;
constexpr uint8_t kStartupId = 0x6F;
// Only the first 20 bytes of a buffer reach the consumers.
constexpr size_t kForwardedBytes = 20;

VLAntMessageBuffer firstBytes(const VLAntMessageBuffer& full) {
    VLAntMessageBuffer out{};
    std::copy_n(full.begin(), kForwardedBytes, out.begin());
    return out;
}

}  // namespace

std::shared_ptr<VLHardwareController> VLHardwareController::initWithDelegate(
    VLHardwareControllerDelegate* delegate, std::shared_ptr<VLAntLibClient> antController) {
    auto controller = std::shared_ptr<VLHardwareController>(
        new VLHardwareController(delegate, std::move(antController)));
    std::weak_ptr<VLHardwareController> weak = controller;
    controller->terminateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        VLApplicationWillTerminateNotification, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) {
                self->closeSession();
                self->terminateObserver_.remove();
            }
        });
    return controller;
}

VLHardwareController::VLHardwareController(VLHardwareControllerDelegate* delegate,
                                           std::shared_ptr<VLAntLibClient> antController)
    : VLHardwareControllerPrivate(delegate, std::move(antController)),
      opener_([](VLANTLibResponseDelegate* d, uint8_t number, uint32_t baud) {
          return VLANTLib::initWithResponseDelegate(d, number, baud);
      }),
      receiveQueue_(platform::DispatchQueue::create("VL_SERIAL_RX")) {}

VLHardwareController::~VLHardwareController() {
    terminateObserver_.remove();
    if (auto lib = antLib()) {
        if (auto ant = antController())
            ant->setAntLib(nullptr);
        lib->Close();
        setAntLib(nullptr);
    }
}

bool VLHardwareController::openUSBSession(uint32_t baudRate, uint8_t deviceNumber) {
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (opening_ || antLib())
            return false;
        opening_ = true;
    }
    // Numbered before the library's threads start: what they hand on carries the number.
    sessions().open();
    channelEventsAssigned_ = false;
    // The library is opened outside the lock: its threads start and may answer at once.
    std::shared_ptr<VLANTLib> lib = opener_ ? opener_(this, deviceNumber, baudRate) : nullptr;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        opening_ = false;
        if (lib)
            setAntLib(lib);
    }
    if (!lib) {
        sessions().close();
        return false;
    }
    lib->ResetSystem();
    if (auto ant = antController())
        ant->setAntLib(lib);
    lib->RequestMessage(0, kVLAntCapabilitiesId);
    return true;
}

void VLHardwareController::closeSession() {
    std::shared_ptr<VLANTLib> lib;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        lib = antLib();
        setAntLib(nullptr);
    }
    if (auto ant = antController())
        ant->setAntLib(nullptr);
    if (lib)
        lib->Close();
    // Pages the stick sent before it went may still wait on the receive queue: they reach no
    // channel now, nor undo what the connector does next.
    sessions().close();
    if (auto* d = delegate())
        d->hardwareControllerDeviceDisconnected(this);
    connected_ = false;
    setIsDeviceConnected(false);
}

bool VLHardwareController::reset() {
    auto lib = antLib();
    return lib && lib->ResetSystem();
}

// ---- library callbacks ----

void VLHardwareController::didReceiveResponse(uint8_t, uint8_t messageCode,
                                              const uint8_t* responseBuffer) {
    if (!connected_) {
        startupResponse(messageCode, responseBuffer);
        return;
    }
    VLAntMessageBuffer copy;
    {
        std::lock_guard<std::mutex> lock(theResponseLock_);
        copy = firstBytes(VLAntMakeMessageBuffer(messageCode, responseBuffer));
    }
    forwardResponseToAntController(sessions().current(), copy);
}

void VLHardwareController::didReceiveChannelEvent(uint8_t channel, uint8_t messageCode,
                                                  const uint8_t* rxBuffer) {
    VLAntMessageBuffer copy;
    {
        std::lock_guard<std::mutex> lock(theEventLock_);
        copy = firstBytes(VLAntMakeMessageBuffer(messageCode, rxBuffer));
    }
    forwardChannelEventToAntController(sessions().current(), messageCode, channel, copy);
}

void VLHardwareController::startupResponse(uint8_t messageCode, const uint8_t* buffer) {
    auto lib = antLib();
    if (!lib)
        return;
    switch (messageCode) {
        case kVLAntCapabilitiesId:
            channelEventsAssigned_ = true;
            lib->assignChannelEventFunctions(buffer[0], this);
            if (buffer[3] & 0x08) {
                lib->RequestMessage(0, kSerialNumberId);
                return;
            }
            endStartup();
            return;
        case kSerialNumberId:
            lib->RequestMessage(0, kVersionId);
            return;
        case kStartupId:
            return;
        default:
            endStartup();
            return;
    }
}

void VLHardwareController::endStartup() {
    if (connected_.exchange(true))
        return;
    // The stick did not tell its channels before the exchange ended (silent after its reset):
    // the events of every channel the library carries reach the ANT controller all the same,
    // rather than none of the pages the stick sends once it speaks.
    if (!channelEventsAssigned_.exchange(true))
        if (auto lib = antLib())
            lib->assignChannelEventFunctions(VLANTLib::kChannelEventSlots, this);
    setIsDeviceConnected(true);
    if (auto* d = delegate())
        d->hardwareController(this, nullptr);
}

void VLHardwareController::forwardResponseToAntController(std::optional<Session> session,
                                                          const VLAntMessageBuffer& buffer) {
    auto queue = receiveQueue_;
    if (!queue)
        return;
    std::weak_ptr<VLHardwareController> weak = weak_from_this();
    queue->async([weak, session, buffer] {
        auto self = weak.lock();
        if (!self)
            return;
        self->sessions().deliver(session, [&] {
            if (auto ant = std::dynamic_pointer_cast<VLAntControllerImpl>(self->antController()))
                ant->processResponse(&buffer);
        });
    });
}

void VLHardwareController::forwardChannelEventToAntController(std::optional<Session> session,
                                                              uint8_t event, uint8_t channel,
                                                              const VLAntMessageBuffer& buffer) {
    auto queue = receiveQueue_;
    if (!queue)
        return;
    std::weak_ptr<VLHardwareController> weak = weak_from_this();
    queue->async([weak, session, event, channel, buffer] {
        auto self = weak.lock();
        if (!self)
            return;
        self->sessions().deliver(session, [&] {
            if (auto ant = std::dynamic_pointer_cast<VLAntControllerImpl>(self->antController()))
                ant->processEvent(event, channel, &buffer);
        });
    });
}
