#include "VLConnector/connector/VLHardwareConnector.h"

#include <algorithm>
#include <utility>

#include "VLConnector/ant/antfs/VLAntFSDevice.h"
#include "VLConnector/ant/antfs/VLAntFSDeviceRequests.h"
#include "VLConnector/ant/radio/VLAntControllerImpl.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/firmware/VLVBFirmwareVersionDescriptor.h"
#include "VLConnector/sensors/VLSensorServiceRegistration.h"
#include "VLConnector/settings/VLBitFieldArray.h"

namespace {

constexpr const char* kHighPrioritySensorDataNotification = "VLHighPrioritySensorDataNotification";

std::mutex sharedConnectorMutex;
// Never freed: nothing may tear the connector down behind static destructors at exit.
std::shared_ptr<VLHardwareConnector>& sharedConnectorSlot() {
    static auto* slot = new std::shared_ptr<VLHardwareConnector>();
    return *slot;
}

std::mutex sharedPartsMutex;
VLHardwareConnector::Parts& sharedParts() {
    static VLHardwareConnector::Parts parts;
    return parts;
}

}  // namespace

// ---- creation ----

std::shared_ptr<VLHardwareConnector> VLHardwareConnector::sharedConnector() {
    std::lock_guard<std::mutex> lock(sharedConnectorMutex);
    auto& shared = sharedConnectorSlot();
    if (shared)
        return shared;
    Parts parts;
    {
        std::lock_guard<std::mutex> partsLock(sharedPartsMutex);
        parts = sharedParts();
    }
    shared = create(std::move(parts));
    VLConnectorSettings::setShared(shared->settings());
    // A device object given up with its link still attached hands the link back here.
    VLAntFSDevice::setChannelCloser([](std::shared_ptr<VLAntFSChannel> channel) {
        sharedConnector()->closeAntFSChannelAndReset(std::move(channel));
    });
    return shared;
}

void VLHardwareConnector::resetSharedConnector() {
    std::shared_ptr<VLHardwareConnector> old;
    {
        std::lock_guard<std::mutex> lock(sharedConnectorMutex);
        old = std::move(sharedConnectorSlot());
    }
    if (old)
        old->shutDown();
    // Its settings went with it; the next connector brings its own.
    VLConnectorSettings::setShared(nullptr);
}

void VLHardwareConnector::shutDown() {
    // Silent: whoever resets the connector is not told of its own doing.
    setDelegate({});
    stopSampleTimer();
    std::shared_ptr<platform::Timer> discoveryTimers[2];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        discoveryTimers[0] = std::move(discoveryTimeoutANT_);
        discoveryTimers[1] = std::move(discoveryTimeoutBTLE_);
    }
    for (const auto& t : discoveryTimers)
        if (t)
            t->invalidate();
    if (auto controller = btleController())
        for (const auto& c : controller->getSensorConnections(VL_SENSORTYPE_NONE))
            c->outermostConnection()->disconnect();
    tearDownBTLE();
    bridgeAutoEnableObserver_.remove();
    bridgeWhitelistObserver_.remove();
}

void VLHardwareConnector::setSharedParts(Parts parts) {
    std::lock_guard<std::mutex> lock(sharedPartsMutex);
    sharedParts() = std::move(parts);
}

std::shared_ptr<VLHardwareConnector> VLHardwareConnector::create(Parts parts) {
    auto connector =
        std::shared_ptr<VLHardwareConnector>(new VLHardwareConnector(std::move(parts)));
    connector->init();
    if (connector->parts_.createRESTClient)
        connector->parts_.createRESTClient();
    return connector;
}

VLHardwareConnector::VLHardwareConnector(Parts parts) : parts_(std::move(parts)) {}

void VLHardwareConnector::init() {
    VLRegisterSensorServiceProcessors();
    autoReset_ = true;
    antController_ =
        parts_.antController ? parts_.antController : std::make_shared<VLNullAntController>();
    currentState_ = 0;
    meltraController_ = parts_.makeUSBHardwareController
                            ? parts_.makeUSBHardwareController(this, antController_)
                            : nullptr;
    if (!meltraController_)
        meltraController_ = std::make_shared<VLNullUSBHardwareController>(this, antController_);
    hardwareController_ = meltraController_;
    bSampleTimerDataCheck_ = false;
    sampleRate_ = 0.5;
    settings_ = parts_.settings ? parts_.settings : std::make_shared<VLConnectorSettings>();
    allowFirmwareCheck_ = true;
    antBridgeController_ = parts_.antBridgeController
                               ? parts_.antBridgeController
                               : std::make_shared<VLNullAntBridgeController>();
    isAntBridgeEnabled_ = settings_->isAntBridgeAutoEnabled();
    std::weak_ptr<VLHardwareConnector> weak = shared_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    bridgeAutoEnableObserver_ =
        center.addObserver(VLAntBridgeAutoEnableChangeNotification, nullptr, [weak](const auto&) {
            if (auto self = weak.lock())
                self->checkBridgeAutoEnable();
        });
    bridgeWhitelistObserver_ =
        center.addObserver(VLAntBridgeWhitelistChangedNotification, nullptr, [weak](const auto&) {
            if (auto self = weak.lock())
                self->checkBridgeWhitelist();
        });

    VLAntFSDeviceRequests::Hooks hooks;
    hooks.isAntReady = [weak] {
        auto self = weak.lock();
        return self && self->isMeltraConnected();
    };
    hooks.isAntAdapterAttached = [weak] {
        auto self = weak.lock();
        return self && (self->currentState() & VL_STATE_ANT_USB_ADAPTER);
    };
    hooks.resetConnections = [weak] {
        if (auto self = weak.lock())
            self->resetConnections();
    };
    hooks.resetConnectionsForLink = [weak] {
        if (auto self = weak.lock())
            self->resetConnections(false);
    };
    hooks.antController = [weak]() -> std::shared_ptr<VLAntControllerImpl> {
        auto self = weak.lock();
        return self ? std::dynamic_pointer_cast<VLAntControllerImpl>(self->antController_)
                    : nullptr;
    };
    hooks.markAntResetting = [weak] {
        if (auto self = weak.lock())
            self->markAntResetting();
    };
    antFSRequests_ = std::make_unique<VLAntFSDeviceRequests>(std::move(hooks));
}

VLHardwareConnector::~VLHardwareConnector() {
    std::shared_ptr<platform::Timer> timers[] = {sampleTimer_, discoveryTimeoutANT_,
                                                 discoveryTimeoutBTLE_};
    for (const auto& t : timers)
        if (t)
            t->invalidate();
}

std::shared_ptr<VLHardwareConnectorDelegate> VLHardwareConnector::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void VLHardwareConnector::setDelegate(std::weak_ptr<VLHardwareConnectorDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

// ---- state ----

int32_t VLHardwareConnector::updateState(const std::function<int32_t(int32_t)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    currentState_ = change(currentState_);
    return currentState_;
}

int32_t VLHardwareConnector::currentState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentState_;
}

bool VLHardwareConnector::isMeltraConnected() const {
    return currentState() & VL_STATE_ANT_READY;
}

bool VLHardwareConnector::isBTLEEnabled() const {
    return currentState() & VL_STATE_BTLE_ON;
}

bool VLHardwareConnector::isCommunicationHWReady() const {
    return currentState() & (VL_STATE_ANT_READY | VL_STATE_BTLE_ON);
}

bool VLHardwareConnector::hasBTLESupport() {
    return VLHardwareControllerBTLE::deviceHasBT40();
}

void VLHardwareConnector::delegateStateChanged(uint32_t state) {
    if (!VLIsMainThread()) {
        auto self = shared_from_this();
        platform::DispatchQueue::main()->async(
            [self, state] { self->delegateStateChanged(state); });
        return;
    }
    if (auto d = delegate())
        d->hardwareConnectorStateChanged(*this, static_cast<int32_t>(state));
}

// ---- Bluetooth LE ----

bool VLHardwareConnector::enableBTLE(bool enable) {
    return enableBTLE(enable, false);
}

bool VLHardwareConnector::enableBTLE(bool enable, bool bondingMode) {
    int32_t state = currentState();
    if (enable && (state & VL_STATE_BTLE_ON)) {
        if (bondingMode != static_cast<bool>(state & VL_STATE_BTLE_BONDING)) {
            tearDownBTLE();
            std::weak_ptr<VLHardwareConnector> weak = shared_from_this();
            platform::DispatchQueue::main()->asyncAfter(
                platform::seconds(0.5), [weak, bondingMode] {
                    if (auto self = weak.lock())
                        self->delayBondingModeSwitch(bondingMode);
                });
            return true;
        }
    }
    if (enable) {
        if (!VLHardwareControllerBTLE::deviceHasBT40() || hardwareControllerBTLE())
            return false;
        updateState([bondingMode](int32_t s) {
            return bondingMode ? (s | VL_STATE_BTLE_BONDING) : (s & ~VL_STATE_BTLE_BONDING);
        });
        auto self = shared_from_this();
        auto hardware = VLHardwareControllerBTLE::initWithDelegate(self, bondingMode);
        auto controller = VLBTLEController::initWithDelegate(self);
        controller->setHardwareController(hardware);
        hardware->setBtleController(controller);
        std::lock_guard<std::mutex> lock(mutex_);
        hardwareControllerBTLE_ = hardware;
        btleController_ = controller;
        return true;
    }
    bool wasOn = state & VL_STATE_BTLE_ON;
    tearDownBTLE();
    return wasOn;
}

void VLHardwareConnector::tearDownBTLE() {
    std::shared_ptr<VLHardwareControllerBTLE> hardware = hardwareControllerBTLE();
    // Reports power-off (bit 0x08 cleared) through hardwareControllerDidDisonnect.
    if (hardware)
        hardware->prepareForDelete();
    std::lock_guard<std::mutex> lock(mutex_);
    hardwareControllerBTLE_.reset();
    btleController_.reset();
}

void VLHardwareConnector::delayBondingModeSwitch(bool bonding) {
    enableBTLE(true, bonding);
}

std::shared_ptr<VLBTLEController> VLHardwareConnector::btleController() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return btleController_;
}

std::shared_ptr<VLHardwareControllerBTLE> VLHardwareConnector::hardwareControllerBTLE() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hardwareControllerBTLE_;
}

void VLHardwareConnector::hardwareControllerDidConnect(VLHardwareControllerBTLE&) {
    bool didReset;
    std::shared_ptr<VLBTLEController> controller;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        didReset = btleDidReset_;
        btleDidReset_ = false;
        controller = btleController_;
    }
    if (didReset && controller)
        controller->resetConnections();
    int32_t before = currentState();
    int32_t after = updateState([](int32_t s) { return s | VL_STATE_BTLE_ON; });
    if (!(before & VL_STATE_BTLE_ON))
        delegateStateChanged(static_cast<uint32_t>(after));
}

void VLHardwareConnector::hardwareControllerDidDisonnect(VLHardwareControllerBTLE&) {
    std::shared_ptr<VLBTLEController> controller;
    int32_t after;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!(currentState_ & VL_STATE_BTLE_ON))
            return;
        btleDidReset_ = true;
        currentState_ &= ~VL_STATE_BTLE_ON;
        after = currentState_;
        controller = btleController_;
    }
    if (controller)
        controller->setInterruptedState();
    delegateStateChanged(static_cast<uint32_t>(after));
}

void VLHardwareConnector::hardwareControllerDidReset(VLHardwareControllerBTLE&, bool) {
    // A reset takes every link over the adapter with it, and nothing else tells of their end:
    // the connections hear they were interrupted, as at a power-off, and search again once the
    // radio is back on. The radio itself stays reported on: the reset passes by itself.
    std::shared_ptr<VLBTLEController> controller;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        btleDidReset_ = true;
        if (currentState_ & VL_STATE_BTLE_ON)
            controller = btleController_;
    }
    if (controller)
        controller->setInterruptedState();
}

void VLHardwareConnector::hardwareControllerHardwareNotSupported(
    VLHardwareControllerBTLE& controller) {
    if (&controller != hardwareControllerBTLE().get())
        return;
    // Torn down outside the controller's own report, which is still on the stack.
    auto self = shared_from_this();
    platform::DispatchQueue::main()->async([self] { self->enableBTLE(false, false); });
}

void VLHardwareConnector::btleControllerConnectedDevice(
    VLBTLEController&, const std::shared_ptr<VLSensorConnection>& c) {
    delegateConnectedSensor(c);
}

void VLHardwareConnector::btleControllerDisconnectedDevice(
    VLBTLEController&, const std::shared_ptr<VLSensorConnection>& c) {
    delegateDisconnectedSensor(c);
}

// ---- requests ----

std::shared_ptr<VLSensorConnection> VLHardwareConnector::requestSensorConnection(
    const std::shared_ptr<VLConnectionParams>& params, int32_t proximity, VLError* error) {
    return requestSensorConnection(params, proximity, nullptr, error);
}

std::shared_ptr<VLSensorConnection> VLHardwareConnector::requestSensorConnection(
    const std::shared_ptr<VLConnectionParams>& params, int32_t proximity, const void* uniqueOwner,
    VLError* error) {
    std::optional<VLError> failure;
    if (!params || params->sensorType() == VL_SENSORTYPE_NONE)
        failure = VLError{VLConnectorErrorDomain, 4,
                          "The sensor type was not specified in the connection request."};
    VLNetworkType network = params ? params->networkType() : VL_NETWORKTYPE_UNSPECIFIED;
    if ((network == VL_NETWORKTYPE_BTLE && !isBTLEEnabled()) ||
        ((network == VL_NETWORKTYPE_ANTPLUS || network == VL_NETWORKTYPE_SUUNTO) &&
         !isMeltraConnected()) ||
        !isCommunicationHWReady())
        failure = VLError{VLConnectorErrorDomain, 1, "The communication hardware is not ready."};
    if (failure) {
        if (error)
            *error = *failure;
        return nullptr;
    }

    struct Leg {
        std::shared_ptr<VLConnectionParams> subParams;
        std::shared_ptr<VLWirelessController> controller;
    };
    std::vector<Leg> legs;
    VLNetworkTypeArray networks(network);
    for (networks.reset(); networks.hasNext();) {
        VLNetworkType leg = networks.nextNetworkType();
        // An ANT discovery takes the radio for its whole time, its scan running or waiting
        // for the radio: a channel given now would be taken back by the scan's reset.
        if ((leg == VL_NETWORKTYPE_ANTPLUS || leg == VL_NETWORKTYPE_SUUNTO) &&
            isAntDiscoveryUnderWay()) {
            failure = VLError{VLConnectorErrorDomain, 6,
                              "ANT+ device discovery is currently in progress."};
            continue;
        }
        auto subParams = params->subParamsForNetworkType(leg);
        auto controller = controllerForNetworkType(leg);
        if (subParams && controller)
            legs.push_back({subParams, controller});
    }

    std::shared_ptr<VLSensorConnection> found;
    if (!params->isWildcard()) {
        for (const auto& leg : legs) {
            found = leg.controller->getConnectionFromParams(leg.subParams);
            // Something ending is never taken for a living connection: the request gets a new
            // one (the host's "reconnect": a disconnect and a connect given at once).
            if (found && found->outermostConnection()->isEnding())
                found = nullptr;
            if (found) {
                auto outer = found->outermostConnection();
                if (outer->uniqueOwner() == uniqueOwner)
                    return outer;
            }
        }
    }

    std::vector<std::shared_ptr<VLSensorConnection>> children;
    for (const auto& leg : legs) {
        VLError legError;
        auto child = leg.controller->requestSensorConnection(leg.subParams, proximity, &legError);
        if (child)
            children.push_back(child);
        else if (!legError.domain.empty())
            failure = legError;
    }
    std::shared_ptr<VLSensorConnection> result =
        children.empty()
            ? found
            : VLSensorConnection::sensorConnectionForSensorType(params->sensorType(), children);
    if (result)
        result->outermostConnection()->setUniqueOwner(uniqueOwner);
    if (failure && error)
        *error = *failure;
    return result;
}

std::vector<std::shared_ptr<VLSensorConnection>> VLHardwareConnector::getSensorConnections(
    VLSensorType type) {
    std::vector<std::shared_ptr<VLSensorConnection>> out;
    for (const auto& c : antController_->getSensorConnections(type))
        out.push_back(c->outermostConnection());
    if (auto controller = btleController())
        for (const auto& c : controller->getSensorConnections(type))
            out.push_back(c->outermostConnection());
    return out;
}

std::shared_ptr<VLWirelessController> VLHardwareConnector::controllerForNetworkType(
    VLNetworkType network) const {
    if (network == VL_NETWORKTYPE_BTLE)
        return isBTLEEnabled() ? btleController() : nullptr;
    return isMeltraConnected() ? antController_ : nullptr;
}

// ---- sample timer ----

void VLHardwareConnector::setSampleRate(double seconds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sampleRate_ = seconds;
    }
    startSampleTimer();
}

double VLHardwareConnector::sampleRate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sampleRate_;
}

void VLHardwareConnector::setSampleTimerDataCheck(bool check) {
    std::lock_guard<std::mutex> lock(mutex_);
    bSampleTimerDataCheck_ = check;
}

void VLHardwareConnector::resetSampleTimer() {
    stopSampleTimer();
    startSampleTimer();
}

bool VLHardwareConnector::isSampleTimerRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sampleTimer_ && sampleTimer_->isValid();
}

void VLHardwareConnector::startSampleTimer() {
    std::weak_ptr<VLHardwareConnector> weak = shared_from_this();
    std::shared_ptr<platform::Timer> old;
    double rate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(sampleTimer_);
        rate = sampleRate_;
    }
    if (old)
        old->invalidate();
    if (rate <= 0)
        return;
    auto timer = platform::Timer::scheduled(platform::seconds(rate), true, [weak] {
        if (auto self = weak.lock())
            self->onSampleTick();
    });
    // One registration at a time: replacing the observer removes the earlier one.
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kHighPrioritySensorDataNotification, nullptr, [weak](const platform::Notification&) {
            platform::DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock())
                    self->onSampleTick();
            });
        });
    std::lock_guard<std::mutex> lock(mutex_);
    sampleTimer_ = timer;
    highPriorityObserver_ = std::move(observer);
}

void VLHardwareConnector::stopSampleTimer() {
    std::shared_ptr<platform::Timer> timer;
    platform::NotificationObserver observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer = std::move(sampleTimer_);
        observer = std::move(highPriorityObserver_);
    }
    if (timer)
        timer->invalidate();
}

void VLHardwareConnector::onSampleTick() {
    // Ticks (the timer's and the high-priority ones) all run on the main queue, one at a time;
    // no lock is held while the controllers and the delegate are asked.
    auto hardware = hardwareControllerBTLE();
    auto controller = btleController();
    auto ant = currentAntHardwareController();
    bool newData =
        (ant && ant->isDeviceConnected() && antController_->hasSensorsWithData()) ||
        (hardware && hardware->isConnected() && controller && controller->hasSensorsWithData());
    bool check;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        check = bSampleTimerDataCheck_;
    }
    if (!newData && check)
        return;
    platform::NotificationCenter::defaultCenter().post(
        notificationCenterNameForConnectorHasDataEvent(), this);
    if (auto d = delegate())
        d->hardwareConnectorHasData();
}

// ---- ANT side ----

void VLHardwareConnector::hardwareController(VLHardwareControllerPrivate* controller,
                                             std::shared_ptr<VLMeltraInfo> adapterInfo) {
    if (controller != currentAntHardwareController().get())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        meltraInfo_ = std::move(adapterInfo);
        int32_t base =
            (currentState_ & VL_STATE_RESETTING) ? currentState_ : (currentState_ & 0x18);
        currentState_ = base | VL_STATE_ANT_USB_ADAPTER;
    }
    antController_->requestCapabilities();
}

void VLHardwareConnector::antControllerReceivedMeltraInfo(
    const std::shared_ptr<VLMeltraInfo>& info) {
    bool autoReset;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (meltraInfo_ && info) {
            meltraInfo_->setMaxAntConnections(info->maxAntConnections());
            meltraInfo_->setSupportsAntFSClient(info->supportsAntFSClient());
            meltraInfo_->setSupportsFitnessEquipment(info->supportsFitnessEquipment());
            meltraInfo_->setSupportsProximitySearch(info->supportsProximitySearch());
        } else {
            meltraInfo_ = info;
        }
        autoReset = autoReset_;
    }
    // The ANT controller's own lock is never taken under ours: its channels ask us back.
    if (!antController_->isInitialized() || autoReset)
        antController_->reset();
    antController_->setNetworkKeys();
}

void VLHardwareConnector::antControllerDidSetNetworkKeys() {
    int32_t state = currentState();
    if (lentAntFSChannel()) {
        // A link holds channel 0 (it came while the radio restarted): the side stays resetting
        // until the link is given back, as on the request's own road.
        int32_t after = updateState([](int32_t s) {
            return (s & ~VL_STATE_ANT_READY) | VL_STATE_ANT_USB_ADAPTER | VL_STATE_RESETTING;
        });
        delegateStateChanged(static_cast<uint32_t>(after));
    } else if (!(state & VL_STATE_RESETTING)) {
        int32_t after = updateState([](int32_t s) { return (s & 0x18) | 0x03; });
        delegateStateChanged(static_cast<uint32_t>(after));
        startSampleTimer();
    } else {
        // Back from a reset: ready and no longer resetting, told once as such (a report that
        // still said "resetting" would be the application's last word on the state).
        int32_t after = updateState([](int32_t s) { return (s | 0x03) & ~VL_STATE_RESETTING; });
        delegateStateChanged(static_cast<uint32_t>(after));
        if (!isSampleTimerRunning())
            startSampleTimer();
    }
}

void VLHardwareConnector::hardwareControllerDeviceDisconnected(
    VLHardwareControllerPrivate* controller) {
    if (controller == currentAntHardwareController().get()) {
        if (!(currentState() & VL_STATE_BTLE_ON))
            stopSampleTimer();
        int32_t after;
        bool autoReset;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            meltraInfo_.reset();
            currentState_ &= 0x18;
            after = currentState_;
            autoReset = autoReset_;
        }
        if (autoReset) {
            // The reset takes a lent ANT-FS link back first.
            auto self = shared_from_this();
            platform::DispatchQueue::main()->async([self] { self->resetConnections(); });
        } else {
            antController_->setInterruptedState();
            delegateStateChanged(static_cast<uint32_t>(after));
            // Nothing is reset, yet a lent link went with the adapter: it is taken back all the
            // same, its owner told, so that the side is ready again when the adapter is back.
            if (auto lent = lentAntFSChannel())
                closeAntFSChannel(std::move(lent), true, AfterLinkClosed::KeepRadio);
        }
    }
    if (controller == meltraController_.get()) {
        auto bridge = antBridgeController_;
        platform::DispatchQueue::main()->async([bridge] { bridge->checkAvailableTransports(); });
    }
    if (controller == antBridgeController_->hardwareController().get())
        leaveTheBridgeTurnedOff();
}

bool VLHardwareConnector::hardwareControllerReset() {
    int32_t after;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (currentState_ & VL_STATE_RESETTING)
            return false;
        if (currentState_ & VL_STATE_ANT_USB_ADAPTER)
            currentState_ |= VL_STATE_ANT_READY;
        after = currentState_;
    }
    delegateStateChanged(static_cast<uint32_t>(after));
    return true;
}

void VLHardwareConnector::antControllerConnectedDevice(
    const std::shared_ptr<VLSensorConnection>& c) {
    delegateConnectedSensor(c);
}

void VLHardwareConnector::antControllerDisconnectedDevice(
    const std::shared_ptr<VLSensorConnection>& c) {
    delegateDisconnectedSensor(c);
}

void VLHardwareConnector::delegateConnectedSensor(const std::shared_ptr<VLSensorConnection>& c) {
    if (!c)
        return;
    auto outermost = c->outermostConnection();
    // Whether the link is news is judged when it is told, not when it was reported: a link
    // that ended meanwhile was never connected for the application (its end is told instead),
    // nor is the link of a child let go of because another radio's child won (the connection
    // the application holds is connected through the winner, and is told so once).
    auto stillNews = [c, outermost] {
        if (!c->isValid())
            return false;
        auto winner = outermost->innermostConnection();
        return winner == outermost || winner == c;
    };
    delegateSensorNews(std::move(stillNews),
                       [outermost](VLHardwareConnector& self, VLHardwareConnectorDelegate& d) {
                           d.hardwareConnectorConnectedSensor(self, outermost);
                       });
}

void VLHardwareConnector::delegateDisconnectedSensor(const std::shared_ptr<VLSensorConnection>& c) {
    if (!c)
        return;
    auto outermost = c->outermostConnection();
    delegateSensorNews(nullptr,
                       [outermost](VLHardwareConnector& self, VLHardwareConnectorDelegate& d) {
                           d.hardwareConnectorDisconnectedSensor(self, outermost);
                       });
}

void VLHardwareConnector::delegateSensorNews(
    std::function<bool()> stillNews,
    std::function<void(VLHardwareConnector&, VLHardwareConnectorDelegate&)> news) {
    // Connections start and end on many threads: an ANT channel pairs on its radio's thread, a
    // close ends on the main queue, a reset on whichever thread ran it (an ANT-FS link's worker,
    // the application's own thread). The application hears all of it on the main queue, in the
    // order it happened (and after the state reports queued before it): news of the main
    // thread is told at once only when no news of another thread is on its way there, else it
    // waits its turn behind it. Which comes first is decided under one lock; whether news is
    // still news is judged when it is told. A connector that is going away tells nobody.
    std::weak_ptr<VLHardwareConnector> weak = weak_from_this();
    auto tell = [weak, stillNews = std::move(stillNews), news = std::move(news)] {
        auto self = weak.lock();
        if (stillNews && !stillNews())
            return;
        if (auto d = self ? self->delegate() : nullptr)
            news(*self, *d);
    };
    {
        std::lock_guard<std::mutex> lock(sensorNewsMutex_);
        if (!VLIsMainThread() || sensorNewsOnTheWay_ > 0) {
            ++sensorNewsOnTheWay_;
            platform::DispatchQueue::main()->async([weak, tell = std::move(tell)] {
                if (auto self = weak.lock()) {
                    std::lock_guard<std::mutex> lock(self->sensorNewsMutex_);
                    --self->sensorNewsOnTheWay_;
                }
                tell();
            });
            return;
        }
    }
    tell();
}

void VLHardwareConnector::antControllerDidCancelDiscovery() {
    resetConnections();
}

void VLHardwareConnector::antBridgeDidChangeState(int32_t state, const std::string& device) {
    if (auto d = delegate())
        d->hardwareConnectorAntBridgeStateChanged(*this, state, device);
}

bool VLHardwareConnector::resetConnections() {
    return resetConnections(true);
}

bool VLHardwareConnector::resetConnections(bool bringAntBack) {
    // A link lent to ANT-FS holds channel 0: the radio is not restarted under it. The link is
    // closed first and its owner told that the connection was lost; the reset follows on the
    // worker that closed it, and only then is the ANT side ready again.
    if (auto lent = lentAntFSChannel()) {
        closeAntFSChannel(
            std::move(lent), true,
            bringAntBack ? AfterLinkClosed::ResetAndBringBack : AfterLinkClosed::ResetForLink);
        return true;
    }
    markAntResetting();
    auto ant = currentAntHardwareController();
    bool answer = ant && ant->reset();
    reset();
    if (!answer) {
        // The radio did not restart: no reset is under way any more, and the application, told
        // "resetting" a moment ago, is told so (it would wait for the side to come back).
        bool wasResetting = false;
        int32_t after = updateState([&wasResetting](int32_t s) {
            wasResetting = s & VL_STATE_RESETTING;
            return s & ~VL_STATE_RESETTING;
        });
        if (wasResetting)
            delegateStateChanged(static_cast<uint32_t>(after));
        return true;
    }
    // The restarted radio has lost its network keys. Asking for its capabilities again leads,
    // as at start, to the pool rebuild and the keys, and so back to ready. A transport whose
    // radio comes back later reports its device again, which asks for them then.
    if (bringAntBack && !ant->reportsDeviceAgainAfterReset())
        antController_->requestCapabilities();
    return true;
}

void VLHardwareConnector::reset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        meltraInfo_.reset();
    }
    antController_->reset();
}

bool VLHardwareConnector::openUSBSession(uint32_t baudRate) {
    return openUSBSession(baudRate, 0);
}

bool VLHardwareConnector::openUSBSession(uint32_t baudRate, uint8_t deviceNumber) {
    auto controller = currentAntHardwareController();
    return controller && controller->openUSBSession(baudRate, deviceNumber);
}

std::string VLHardwareConnector::getVorlaFinessUtilityAppUrl() {
    return VLVBFirmwareVersionDescriptor::utilityURLWithUtilityAppCustomURLScheme(
        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

bool VLHardwareConnector::resetAllSensorData() {
    // Every network's sensors start their totals again: the ANT channels' and every Bluetooth
    // LE device's.
    bool result = antController_->resetAllSensorData();
    if (auto controller = btleController())
        result = controller->resetAllSensorData() && result;
    return result;
}

std::shared_ptr<VLMeltraInfo> VLHardwareConnector::meltraInfo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return meltraInfo_;
}

uint8_t VLHardwareConnector::availableChannelCount() const {
    return isMeltraConnected() ? antController_->availableChannelCount() : 0;
}

bool VLHardwareConnector::isAntBridgeEnabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isAntBridgeEnabled_;
}

bool VLHardwareConnector::isAntBridgeActive() const {
    return antBridgeController_->bridgeState() == 4;
}

bool VLHardwareConnector::enableAntBridge(bool enable) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // On already and carried out: nothing to ask. On, but with its serial connection down
        // (the display dropped it), the bridge is asked again, so that the word is carried out.
        const bool carriedOut = !enable || antBridgeController_->bridgeState() != 3;
        if (isAntBridgeEnabled_ == enable && antBridgeController_->isBridgeEnabled() == enable &&
            carriedOut)
            return true;
        isAntBridgeEnabled_ = enable;
    }
    if (enable && antBridgeController_->bridgeState() == 3)
        changeAntTransportLayer(antBridgeController_->hardwareController(), false);
    const bool answer = antBridgeController_->enableBridge(enable);
    if (!enable)
        leaveTheBridgeTurnedOff();
    return answer;
}

void VLHardwareConnector::leaveTheBridgeTurnedOff() {
    // Turned off, the bridge carries ANT no more: once its session is over (at once when its
    // serial connection is down already, else when the display confirms), the USB adapter is
    // the ANT transport again, as before the bridge was first turned on, so that a stick opens.
    auto bridgeController = antBridgeController_->hardwareController();
    if (!bridgeController || isAntBridgeEnabled() ||
        currentAntHardwareController() != bridgeController ||
        bridgeController->isDeviceConnected() || (currentState() & VL_STATE_RESETTING))
        return;
    changeAntTransportLayer(meltraController_, false);
}

std::shared_ptr<VLHardwareControllerPrivate> VLHardwareConnector::currentAntHardwareController()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hardwareController_;
}

bool VLHardwareConnector::changeAntTransportLayer(
    const std::shared_ptr<VLHardwareControllerPrivate>& controller, bool force) {
    auto current = currentAntHardwareController();
    if (!controller)
        return false;
    if (controller == current)
        return true;
    auto bridgeController = antBridgeController_->hardwareController();
    if (current == meltraController_) {
        if ((!force && (currentState() & VL_STATE_ANT_USB_ADAPTER)) || !isAntBridgeEnabled())
            return false;
        current->closeSession();
    } else if (!(current && current == bridgeController)) {
        return false;
    }
    // Both directions finish alike: detach the old transport, attach the new one.
    current->setAntController(nullptr);
    antController_->setAntLib(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hardwareController_ = controller;
    }
    controller->setAntController(antController_);
    return true;
}

void VLHardwareConnector::hardwareControllerDidConnectMeltra(VLHardwareControllerPrivate*) {
    if (currentAntHardwareController() == meltraController_)
        return;
    antBridgeController_->enableBridge(false);
    changeAntTransportLayer(meltraController_, false);
}

void VLHardwareConnector::hardwareControllerDidDisconnectMeltra(
    VLHardwareControllerPrivate* controller) {
    didSwitchToBridgeOnAdapterLoss(controller);
}

bool VLHardwareConnector::didSwitchToBridgeOnAdapterLoss(VLHardwareControllerPrivate*) {
    if (currentAntHardwareController() != meltraController_ || !isAntBridgeEnabled() ||
        antBridgeController_->bridgeState() != 3)
        return false;
    if (!changeAntTransportLayer(antBridgeController_->hardwareController(), true))
        return false;
    antBridgeController_->enableBridge(true);
    return true;
}

bool VLHardwareConnector::antBridgeDidConnect() {
    if (!isAntBridgeEnabled())
        return false;
    return changeAntTransportLayer(antBridgeController_->hardwareController(), false);
}

void VLHardwareConnector::antBridgeDidDisconnect() {
    auto bridgeController = antBridgeController_->hardwareController();
    if (bridgeController && currentAntHardwareController() == bridgeController &&
        !antBridgeController_->checkAvailableTransports())
        changeAntTransportLayer(meltraController_, false);
}

bool VLHardwareConnector::registerAntBridgeSupport(const void* transport,
                                                   const std::string& device) {
    return antBridgeController_->registerSerialDelegateForBridge(transport, device);
}

void VLHardwareConnector::checkBridgeAutoEnable() {
    enableAntBridge(settings_->isAntBridgeAutoEnabled());
}

void VLHardwareConnector::checkBridgeWhitelist() {
    antBridgeController_->updateWhitelist(settings_->antBridgeWhitelist());
}

// ---- ANT-FS ----

bool VLHardwareConnector::requestAntFSDevice(int32_t kind, VLAntFSDeviceDelegate* delegate) {
    return antFSRequests_->requestAntFSDevice(kind, delegate);
}

bool VLHardwareConnector::releaseAntFSDevice(const std::shared_ptr<VLAntFSDevice>& device) {
    return antFSRequests_->releaseAntFSDevice(device);
}

VLAntFSDeviceDelegate* VLHardwareConnector::fsDelegate() const {
    return antFSRequests_->pendingDelegate();
}

void VLHardwareConnector::markAntResetting() {
    // Only an ANT side that is there goes resetting (an adapter that went has nothing to reset).
    int32_t after = updateState([](int32_t s) {
        if (s & ~(VL_STATE_BTLE_ON | VL_STATE_BTLE_BONDING))
            s = (s & ~(VL_STATE_ANT_READY | VL_STATE_RESETTING)) | VL_STATE_RESETTING;
        return s;
    });
    delegateStateChanged(static_cast<uint32_t>(after));
}

std::shared_ptr<VLAntFSChannel> VLHardwareConnector::lentAntFSChannel() const {
    auto ant = std::dynamic_pointer_cast<VLAntControllerImpl>(antController_);
    auto link = ant ? std::dynamic_pointer_cast<VLAntFSChannel>(ant->channel(0)) : nullptr;
    return link && !link->isClosed() ? link : nullptr;
}

void VLHardwareConnector::closeAntFSChannelAndReset(std::shared_ptr<VLAntFSChannel> channel) {
    // A link a reset took back was closed by that reset, which brings the ANT side back:
    // handing it in afterwards restarts nothing (sensors connected since stay connected).
    if (channel && channel->isLost())
        return;
    closeAntFSChannel(std::move(channel), false, AfterLinkClosed::ResetAndBringBack);
}

void VLHardwareConnector::closeAntFSChannel(std::shared_ptr<VLAntFSChannel> channel, bool lost,
                                            AfterLinkClosed after) {
    if (!channel)
        return;
    const bool reset = after != AfterLinkClosed::KeepRadio;
    if (lost && reset)
        markAntResetting();  // at once, as every reset road reports first
    // Closing a link waits for its threads: never on the caller's (often the main) thread.
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async(
        [self, channel = std::move(channel), lost, after, reset]() mutable {
            if (lost) {
                channel->closeLost();
            } else {
                self->markAntResetting();
                channel->close();
            }
            channel.reset();
            if (reset) {
                self->resetConnections(after == AfterLinkClosed::ResetAndBringBack);
                return;
            }
            if (auto ant = std::dynamic_pointer_cast<VLAntControllerImpl>(self->antController_))
                ant->reclaimClosedAntFSSlot();
            // The adapter came back while the link still held its channel: the keys it brought
            // left the side resetting for the link, and a reset brings it back now.
            if (self->currentState() & VL_STATE_RESETTING)
                self->resetConnections();
        });
}

// ---- discovery ----

bool VLHardwareConnector::discoverDevicesOfType(int32_t typeMask, VLNetworkType network,
                                                double searchTimeout) {
    std::vector<VLSensorType> types;
    for (int bit = 0; bit < 32; ++bit)
        if (static_cast<uint32_t>(typeMask) & (1u << bit))
            types.push_back(static_cast<VLSensorType>(1u << bit));
    double timeout = std::clamp(searchTimeout, 5.0, 60.0);
    // A discovery runs on one network, Bluetooth LE or ANT+; any other is refused.
    if (network != VL_NETWORKTYPE_BTLE && network != VL_NETWORKTYPE_ANTPLUS)
        return false;
    // Whatever the radio's state, the discovery runs for its time and ends with its report: a
    // radio not ready yet (an ANT stick starting, pulled or being reset, Bluetooth LE powered
    // off) is scanned once it is ready, within that time.
    std::weak_ptr<VLHardwareConnector> weak = shared_from_this();
    auto timer = platform::Timer::scheduled(platform::seconds(timeout), false, [weak, network] {
        if (auto self = weak.lock())
            self->discoveryTimeout(network);
    });
    auto manager = parts_.makeDiscovery ? parts_.makeDiscovery(network) : nullptr;
    std::shared_ptr<platform::Timer> oldTimer;
    std::shared_ptr<VLDiscoveryManagerLink> oldManager;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& timerSlot =
            network == VL_NETWORKTYPE_BTLE ? discoveryTimeoutBTLE_ : discoveryTimeoutANT_;
        auto& managerSlot =
            network == VL_NETWORKTYPE_BTLE ? discoveryManagerBTLE_ : discoveryManagerANT_;
        oldTimer = std::exchange(timerSlot, timer);
        oldManager = std::exchange(managerSlot, manager);
    }
    if (oldTimer)
        oldTimer->invalidate();
    if (oldManager)
        oldManager->cancelDiscovery();
    if (manager)
        manager->discoverSensorTypes(types, network);
    return true;
}

bool VLHardwareConnector::isAntDiscoveryUnderWay() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return discoveryManagerANT_ != nullptr;
}

void VLHardwareConnector::cancelDiscoveryOnNetwork(VLNetworkType network) {
    std::shared_ptr<platform::Timer> timer;
    std::shared_ptr<VLDiscoveryManagerLink> manager;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& timerSlot =
            network == VL_NETWORKTYPE_BTLE ? discoveryTimeoutBTLE_ : discoveryTimeoutANT_;
        auto& managerSlot =
            network == VL_NETWORKTYPE_BTLE ? discoveryManagerBTLE_ : discoveryManagerANT_;
        timer = std::move(timerSlot);
        manager = std::move(managerSlot);
    }
    if (timer)
        timer->invalidate();
    std::vector<std::shared_ptr<VLConnectionParams>> found;
    if (manager) {
        found = manager->discoveredConnectionParamOnNetwork(network);
        manager->cancelDiscovery();
    }
    if (auto d = delegate())
        d->hardwareConnectorDidDiscoverDevices(*this, found, true);
}

void VLHardwareConnector::discoveryTimeout(VLNetworkType network) {
    cancelDiscoveryOnNetwork(network);
}

void VLHardwareConnector::discoveryManagerDidDiscoverDevice(
    const std::vector<std::shared_ptr<VLConnectionParams>>& params) {
    auto self = shared_from_this();
    VLRunOnMainThread([self, params] {
        if (auto d = self->delegate())
            d->hardwareConnectorDidDiscoverDevices(*self, params, false);
    });
}

// ---- flags ----

void VLHardwareConnector::setApplicationConnectionRole(int32_t role) {
    VLAPIUtilities::setApplicationConnectionRole(role);
}

bool VLHardwareConnector::allowFirmwareCheck() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return allowFirmwareCheck_;
}

void VLHardwareConnector::setAllowFirmwareCheck(bool allow) {
    std::lock_guard<std::mutex> lock(mutex_);
    allowFirmwareCheck_ = allow;
}

bool VLHardwareConnector::vorlaConnectionControlSystemDisabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vorlaConnectionControlSystemDisabled_;
}

void VLHardwareConnector::setVorlaConnectionControlSystemDisabled(bool disabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    vorlaConnectionControlSystemDisabled_ = disabled;
}

bool VLHardwareConnector::autoReset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return autoReset_;
}

void VLHardwareConnector::setAutoReset(bool autoReset) {
    std::lock_guard<std::mutex> lock(mutex_);
    autoReset_ = autoReset;
}
