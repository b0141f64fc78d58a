#include "VLConnector/display/service/VLBTLEDisplayGLANXService.h"

#include <algorithm>
#include <ctime>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/VLDisplayMemoryCalculator.h"
#include "VLConnector/display/VLDisplayTextAdaptation.h"
#include "VLConnector/display/service/VLDisplayData.h"
#include "VLConnector/firmware/VLBTLEFirmwareUpdateService.h"
#include "platform/runtime/Clock.h"

using namespace std::chrono_literals;

namespace {
constexpr uint16_t kControlPoint = 0xE006;
constexpr uint16_t kDataTransfer = 0xE007;
constexpr uint16_t kSerialTransfer = 0xE00A;
constexpr uint16_t kEnvironmental = 0xE00B;
constexpr auto kUploadLockTimeout = 5s;
constexpr auto kPageRestoreLockTimeout = 1s;
constexpr auto kLoadCheckLockTimeout = 1s;

uint16_t numberOf(const std::shared_ptr<platform::ble::Characteristic>& c) {
    return c ? VLUUIDServices::shortUUID(c->uuid()) : 0;
}

// The local zone's offset from UTC now.
VLDisplayTimeZone localTimeZone() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return VLDisplayTimeZone{static_cast<int32_t>(local.tm_gmtoff)};
}
}  // namespace

VLBTLEDisplayGLANXService::VLBTLEDisplayGLANXService()
    : standardPressure_(VLAPIUtilities::defaultStandardPressure()) {
    setSensorType(VL_SENSORTYPE_DISPLAY);
}

std::shared_ptr<VLBTLEDisplayGLANXService> VLBTLEDisplayGLANXService::create() {
    auto service = std::make_shared<VLBTLEDisplayGLANXService>();
    service->start();
    return service;
}

std::weak_ptr<VLBTLEDisplayGLANXService> VLBTLEDisplayGLANXService::weakSelf() {
    return std::static_pointer_cast<VLBTLEDisplayGLANXService>(
        std::shared_ptr<VLBTLEServiceProcessor>(weak_from_this().lock()));
}

void VLBTLEDisplayGLANXService::start() {
    serialLink_.setTransport(
        std::static_pointer_cast<VLBTLEDisplayGLANXService>(shared_from_this()));
    elementUpdateQueue_ = platform::DispatchQueue::create("com.kestivo.displayElementUpdates");
    pageUpdateQueue_ = platform::DispatchQueue::create("com.kestivo.displayPageUpdates");
    auto weak = weakSelf();
    sendElementUpdatesWatchdogTimer_ = platform::Timer::scheduled(10s, true, [weak] {
        if (auto self = weak.lock())
            self->sendElementUpdatesWatchdogTimerFired();
    });
    pageUpdatesWatchdogTimer_ = platform::Timer::scheduled(20s, true, [weak] {
        if (auto self = weak.lock())
            self->pageUpdatesWatchdogTimerFired();
    });
}

VLBTLEDisplayGLANXService::~VLBTLEDisplayGLANXService() {
    if (sendElementUpdatesWatchdogTimer_)
        sendElementUpdatesWatchdogTimer_->invalidate();
    if (pageUpdatesWatchdogTimer_)
        pageUpdatesWatchdogTimer_->invalidate();
}

void VLBTLEDisplayGLANXService::registerProcessor() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLBTLEServiceProcessorRegistry::registerProcessor(
            kServiceNumber, [] { return VLBTLEDisplayGLANXService::create(); });
    });
}

std::shared_ptr<VLDisplayFirmwareLink> VLBTLEDisplayGLANXService::firmwareLink() const {
    std::lock_guard<std::mutex> lock(objectsMutex_);
    return firmwareLink_;
}

void VLBTLEDisplayGLANXService::setFirmwareLink(std::shared_ptr<VLDisplayFirmwareLink> link) {
    std::lock_guard<std::mutex> lock(objectsMutex_);
    firmwareLink_ = std::move(link);
}

std::shared_ptr<VLBTLEFirmwareUpdateService> VLBTLEDisplayGLANXService::firmwareUpdateService()
    const {
    auto link = firmwareLink();
    return link ? link->firmwareUpdateService() : nullptr;
}

void VLBTLEDisplayGLANXService::setFirmwareUpdateService(
    std::shared_ptr<VLBTLEFirmwareUpdateService> service) {
    setFirmwareLink(VLDisplayFirmwareLink::linkTo(std::move(service)));
}

void VLBTLEDisplayGLANXService::linkFirmwareServiceProcessor(
    const std::shared_ptr<VLBTLEServiceProcessor>& processor) {
    auto firmware = std::dynamic_pointer_cast<VLBTLEFirmwareUpdateService>(processor);
    if (!firmware)
        return;
    firmware->setConnectionDelegate(
        std::static_pointer_cast<VLBTLEDisplayGLANXService>(shared_from_this()));
    setFirmwareUpdateService(firmware);
}

std::shared_ptr<VLDisplayControlPointCh> VLBTLEDisplayGLANXService::displayControlPointCh() const {
    std::lock_guard<std::mutex> lock(objectsMutex_);
    return displayControlPointCh_;
}

std::shared_ptr<VLBTLEDataTransferCh> VLBTLEDisplayGLANXService::dataTransferCh() const {
    std::lock_guard<std::mutex> lock(objectsMutex_);
    return dataTransferCh_;
}

std::shared_ptr<VLVorlaEnvironmentalCh> VLBTLEDisplayGLANXService::vorlaEnvironmentalCh() const {
    std::lock_guard<std::mutex> lock(objectsMutex_);
    return vorlaEnvironmentalCh_;
}

std::optional<std::vector<uint8_t>> VLBTLEDisplayGLANXService::configurationCachedBinaryData()
    const {
    std::unique_lock<platform::TimedMutex> lock(configurationLock_);
    return configurationCachedBinaryData_;
}

bool VLBTLEDisplayGLANXService::isPeripheralConnected() const {
    auto p = btlePeripheral();
    return p && p->isConnected();
}

// ---- binding and routing ----

bool VLBTLEDisplayGLANXService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    bool started = VLBTLEServiceProcessor::startUpdatingForService(service, peripheral);
    if (!started || !service || VLUUIDServices::shortUUID(service->uuid()) != kServiceNumber ||
        VLUUIDServices::baseUUIDType(service->uuid()) != VLBaseUUIDTypeVorla)
        return started;
    for (const auto& characteristic : service->characteristics()) {
        switch (numberOf(characteristic)) {
            case kControlPoint: {
                auto cp = VLCharacteristicDecoder::initWithCharacteristic<VLDisplayControlPointCh>(
                    characteristic, peripheral, VLCharacteristicUpdateTypeNotify);
                cp->setDelegate(
                    std::static_pointer_cast<VLBTLEDisplayGLANXService>(shared_from_this()));
                {
                    std::lock_guard<std::mutex> lock(objectsMutex_);
                    displayControlPointCh_ = cp;
                }
                {
                    // The setting requests on their way went with the old control point: the
                    // newest one asked stays the setting, and goes again on this link.
                    std::lock_guard<std::mutex> lock(notificationMutex_);
                    notificationAsked_ = false;
                    notificationBeforeAsks_.reset();
                }
                {
                    std::lock_guard<std::mutex> lock(sleepMutex_);
                    sleepBeforeAsks_.reset();
                }
                {
                    std::lock_guard<std::mutex> dates(datesMutex_);
                    timeoutDate_.reset();
                    sentUpdatePacketCount_ = 0;
                    pageUpdateTimeoutDate_.reset();
                    pageUpdateSentCount_ = 0;
                }
                // Element packets written on the new link before its service was set up never
                // get an answer: the screen that goes up on this link carries their changes.
                livePacketsGoWithTheScreen();
                forgetLivePackets(LivePacket::Page);
                break;
            }
            case kDataTransfer: {
                {
                    std::unique_lock<platform::TimedMutex> lock(configurationLock_);
                    if (pendingConfiguration_ && pendingConfiguration_ != configuration_) {
                        // A configuration loaded while the link was down, or while the upload
                        // it replaces was being cancelled, is the newest the application
                        // chose: it goes up, with the values set for it, and not the old
                        // screen nor the old screen's page.
                        pendingPageBinaryKey_ = 255;
                    } else if (configuration_) {
                        // A reconnection: the configuration goes back on the display as it runs
                        // now, with every value set since it was loaded (also while the link
                        // was down), and so does the page.
                        pendingConfiguration_ = configuration_;
                        pendingPageBinaryKey_ = pageToRestoreLocked();
                    }
                }
                deviceConfigReady_ = false;
                // A new channel: no upload of its own runs yet.
                uploadOutcomeOwed_ = false;
                auto transfer =
                    VLCharacteristicDecoder::initWithCharacteristic<VLBTLEDataTransferCh>(
                        characteristic, peripheral, VLCharacteristicUpdateTypeNotify);
                transfer->setTransferDelegate(
                    std::static_pointer_cast<VLBTLEDisplayGLANXService>(shared_from_this()));
                std::shared_ptr<VLBTLEDataTransferCh> old;
                {
                    std::lock_guard<std::mutex> lock(objectsMutex_);
                    old = std::exchange(dataTransferCh_, transfer);
                }
                if (old)
                    old->setTransferDelegate(nullptr);
                break;
            }
            case kSerialTransfer: {
                auto cp = VLCharacteristicDecoder::initWithCharacteristic<
                    VLVorlaSerialTransferControlPointCh>(characteristic, peripheral,
                                                         VLCharacteristicUpdateTypeIndicate);
                std::optional<std::string> uuid;
                if (auto delegate = serviceDelegate())
                    uuid = delegate->btleServiceWantsDeviceUUIDString(*this);
                serialLink_.bindControlPoint(cp, uuid);
                break;
            }
            case kEnvironmental: {
                auto env = VLCharacteristicDecoder::initWithCharacteristic<VLVorlaEnvironmentalCh>(
                    characteristic, peripheral, VLCharacteristicUpdateTypeNotify);
                std::lock_guard<std::mutex> lock(objectsMutex_);
                vorlaEnvironmentalCh_ = env;
                break;
            }
            default:
                break;
        }
    }
    return started;
}

void VLBTLEDisplayGLANXService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    if (!error && characteristic) {
        auto cp = displayControlPointCh();
        auto transfer = dataTransferCh();
        auto serial = serialLink_.controlPoint();
        auto env = vorlaEnvironmentalCh();
        if (cp && cp->characteristic() == characteristic) {
            const auto value = characteristic->value().value_or(platform::ble::Bytes{});
            // The page the display shows: its own report, or an answer to a page request that
            // it carried out (a refusal tells no page).
            if (!value.empty() && (value[0] == 0x01 || (value[0] == 0x09 && value.size() > 2 &&
                                                        (value[1] == 0x03 || value[1] == 0x06) &&
                                                        value[2] == 0x01)))
                ++pageReports_;
            uint16_t oldState = cp->buttonState();
            cp->decodeCharacteristicDataUsingLock();
            uint16_t newState = cp->buttonState();
            if ((oldState & 0xFF) != 0xFF && oldState != newState) {
                for (int32_t i = 0; i < 5; ++i)
                    dispatchButtonEventFromOldState(oldState, newState, i);
            }
            setCurrentPageWithBinaryKey(cp->pageIndex());
            // The answer is told once the service shows what it says: whoever hears a page
            // answer finds that page the current one.
            cp->tellAnswers();
        } else if (transfer && transfer->characteristic() == characteristic) {
            transfer->takeCurrentValue();
            transfer->decodeCharacteristicData();
        } else if (serial && serial->characteristic() == characteristic) {
            serialLink_.didUpdateControlPointValue(false);
        } else if (env && env->characteristic() == characteristic) {
            env->decodeCharacteristicDataUsingLock();
        }
    }
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
}

void VLBTLEDisplayGLANXService::peripheralDidWriteValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidWriteValueForCharacteristic(peripheral, characteristic,
                                                                     error);
    auto transfer = dataTransferCh();
    if (transfer && characteristic && transfer->characteristic() == characteristic) {
        // An upload packet refused ends its upload; a live packet's slot hears below.
        transfer->didWriteValue(error);
        didWriteDataTransferCharacteristic(*transfer, error == nullptr);
        return;
    }
    if (auto cp = displayControlPointCh();
        cp && characteristic && cp->characteristic() == characteristic) {
        cp->didWriteValue(error != nullptr);
        return;
    }
    auto serial = serialLink_.controlPoint();
    if (serial && characteristic && serial->characteristic() == characteristic)
        serialLink_.didWriteControlPoint(error);
}

void VLBTLEDisplayGLANXService::peripheralDidUpdateNotificationStateForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateNotificationStateForCharacteristic(
        peripheral, characteristic, error);
    if (!characteristic)
        return;
    auto cp = displayControlPointCh();
    auto transfer = dataTransferCh();
    auto serial = serialLink_.controlPoint();
    if (transfer && transfer->characteristic() == characteristic) {
        checkDeviceConnectionProcessState();
    } else if (cp && cp->characteristic() == characteristic) {
        updateMemoryCalculatorReference();
        cp->askAsService([&] { return cp->getSupportedConfigVersions(); });
    } else if (serial && serial->characteristic() == characteristic) {
        serial->sendRequestBridgeVersion();
    }
}

bool VLBTLEDisplayGLANXService::isConnectionProcessDoneNowBecauseCharacteristic(
    const CharacteristicPtr&, bool, bool, const Error*) {
    return connectionComplete();
}

void VLBTLEDisplayGLANXService::dispatchButtonEventFromOldState(uint16_t oldState,
                                                                uint16_t newState,
                                                                int32_t buttonIndex) {
    if (!connectionComplete() || oldState == 255 || buttonIndex < 0 || buttonIndex > 7)
        return;
    uint8_t bit = static_cast<uint8_t>(1u << buttonIndex);
    bool oldBit = (oldState & bit) != 0;
    bool newBit = (newState & bit) != 0;
    if (oldBit == newBit)
        return;
    withDelegate([newBit, buttonIndex](VLDisplayConnectionDelegate& d) {
        if (newBit)
            d.displayConnectionDidButtonUp(nullptr, buttonIndex);
        else
            d.displayConnectionDidButtonDown(nullptr, buttonIndex);
    });
}

// ---- confirmation and connection process ----

void VLBTLEDisplayGLANXService::connectionControlPointNotAvailable() {
    connectionConfirmed_ = true;
    // The data transfer may be ready already: its readiness checked before, unconfirmed.
    checkDeviceConnectionProcessState();
}

void VLBTLEDisplayGLANXService::connectionControlPointDidBecomeAvailable() {
    connectionConfirmed_ = false;
    auto firmware = firmwareLink();
    if (!firmware)
        return;
    std::string deviceName =
        conditionedStringFromString(VLAPIUtilities::deviceName().value_or(""), nullptr);
    std::string appName = conditionedStringFromString(
        VLAPIUtilities::applicationNameForSensor(VL_SENSORTYPE_DISPLAY, sensorSubType()), nullptr);
    firmware->sendConnectionConfirmForRole(VLAPIUtilities::applicationConnectionRole(), deviceName,
                                           VLAPIUtilities::applicationUUID(), appName);
}

void VLBTLEDisplayGLANXService::connectionControlPointDidRespondWithResult(
    int32_t result, const std::optional<VLConnectionControlPointUserInfo>& userInfo) {
    if (result == 1) {
        connectionConfirmed_ = true;
        checkDeviceConnectionProcessState();
        return;
    }
    auto delegate = serviceDelegate();
    if (!delegate)
        return;
    // Results 2 and 3 explain the refusal; any other comes without an error (empty domain).
    VLError error;
    std::map<std::string, std::string> info;
    if (result == 2 || result == 3) {
        error = VLError{"VLConnectorErrorDomain", 7, "Device connection rejected."};
        info["NSLocalizedDescription"] = error.text;
        info["NSLocalizedFailureReason"] = error.text;
        // The name the display goes by: a display that turns the application away never gets
        // to the point where the device object learns it otherwise.
        auto peripheral = btlePeripheral();
        auto name = peripheral ? peripheral->name() : std::nullopt;
        if (!name)
            name = delegate->btleServiceWantsDeviceName(*this);
        if (name)
            info["deviceName"] = *name;
        if (result == 3 && userInfo) {
            auto app = userInfo->find("appName");
            if (app != userInfo->end())
                if (const auto* name = std::any_cast<std::string>(&app->second))
                    info["CFBundleDisplayName"] = *name;
        }
    }
    delegate->btleServiceDidReceiveConnectionRefusedEvent(*this, error, info);
}

VLBTLEDisplayGLANXService::UploadHold::UploadHold(VLBTLEDisplayGLANXService& service)
    : service_(service) {
    service_.uploadMutex_.lock();
    if (service_.uploadHolds_++ == 0)
        service_.uploadHolder_ = std::this_thread::get_id();
}

VLBTLEDisplayGLANXService::UploadHold::~UploadHold() {
    const bool outermost = --service_.uploadHolds_ == 0;
    if (outermost)
        service_.uploadHolder_ = std::thread::id();
    service_.uploadMutex_.unlock();
    if (outermost)
        service_.toTell_.tell();
}

void VLBTLEDisplayGLANXService::tellApplication(
    std::function<void(VLDisplayConnectionDelegate&)> call) {
    auto delegate = this->delegate();
    if (!delegate)
        return;
    toTell_.queue([delegate = std::move(delegate), call = std::move(call)] { call(*delegate); });
    if (uploadHolder_.load() != std::this_thread::get_id())
        toTell_.tell();
}

bool VLBTLEDisplayGLANXService::isTransferFree(const VLBTLEDataTransferCh& transfer) const {
    return !uploadOutcomeOwed_ && transfer.isTransferReady();
}

void VLBTLEDisplayGLANXService::checkDeviceConnectionProcessState() {
    UploadHold upload(*this);
    auto transfer = dataTransferCh();
    if (!connectionConfirmed_ || !transfer)
        return;
    // Once the process is complete a configuration still waiting is one whose upload waits
    // for a cancel to end: this check neither replaces nor drops it.
    if (connectionComplete())
        return;
    if (!isTransferFree(*transfer)) {
        // A screen the application loaded (on another thread) as the display confirmed it is
        // going up on this link: it is the screen this link starts with, and the process is
        // complete. A configuration loaded meanwhile waits for its end as usual.
        if (uploadOutcomeOwed_)
            completeConnection();
        return;
    }
    {
        std::unique_lock<platform::TimedMutex> lock(configurationLock_);
        if (!pendingConfiguration_)
            pendingConfiguration_ = std::make_shared<VLDisplayConfiguration>();
    }
    completeConnection();
    loadPendingConfiguration();
}

void VLBTLEDisplayGLANXService::completeConnection() {
    setConnectionComplete(true);
    // The service's own requests: their answers are not the application's to hear.
    if (auto cp = displayControlPointCh()) {
        cp->askAsService(
            [&] { return cp->setDeviceDate(platform::Clock::referenceDateNow(), localTimeZone()); });
        // The flag is read as its write goes out: one the application asks meanwhile is
        // either written before it (and read here) or after it (and the newest).
        cp->askAsService([&] {
            return cp->askInWriteOrder(
                [&] { return setShouldSleepOnDisconnect(sleepOnDisconnect()); });
        });
        cp->askAsService([&] { return cp->getNotificationDisplay(); });
    }
}

void VLBTLEDisplayGLANXService::loadPendingConfiguration() {
    // It stays in its waiting place until the upload takes it out under the same lock as the
    // changes and the loads: until then a value set goes into it, a newer load replaces it,
    // and a load that must wait again (the link dropped meanwhile) keeps it waiting.
    std::shared_ptr<VLDisplayConfiguration> pending = pendingConfiguration();
    if (pending)
        uploadOrDefer(pending, true, true);
}

VLError VLBTLEDisplayGLANXService::connectionEndedRefusal() {
    return VLError{VLDisplayConfigurationErrorDomain, VLDisplayErrorConnectionEnded,
                   "The display's connection ended before the configuration went up; nothing "
                   "was loaded."};
}

VLError VLBTLEDisplayGLANXService::replacedRefusal() {
    return VLError{VLDisplayConfigurationErrorDomain, VLDisplayErrorConfigurationReplaced,
                   "A newer display configuration was loaded while this one waited to go up; "
                   "this one was not loaded."};
}

bool VLBTLEDisplayGLANXService::isApplicationsLoadLocked(
    const std::shared_ptr<VLDisplayConfiguration>& c) const {
    // The running configuration waiting to go back up, or an empty one, is none of the
    // application's loads (an empty one is never heard of).
    return c && c != configuration_ && c->hasContent();
}

void VLBTLEDisplayGLANXService::replacePendingConfiguration(
    std::shared_ptr<VLDisplayConfiguration> next) {
    bool replaced = false;
    {
        std::unique_lock<platform::TimedMutex> lock(configurationLock_);
        replaced = pendingConfiguration_ != next && isApplicationsLoadLocked(pendingConfiguration_);
        pendingConfiguration_ = std::move(next);
    }
    if (replaced)
        refuseConfiguration(replacedRefusal());
}

void VLBTLEDisplayGLANXService::refuseWaitingLoad() {
    bool waiting = false;
    {
        std::unique_lock<platform::TimedMutex> lock(configurationLock_);
        waiting = isApplicationsLoadLocked(pendingConfiguration_);
        if (waiting)
            pendingConfiguration_.reset();
    }
    if (waiting)
        refuseConfiguration(connectionEndedRefusal());
}

// ---- upload ----

uint8_t VLBTLEDisplayGLANXService::pageToRestoreLocked() const {
    // Behind an alert page, the page the alert covers.
    if (currentPage_ && currentPage_->hidden())
        return currentPageBinaryKeyBeforeAlert_;
    return currentPage_ ? currentPage_->binaryKey() : 255;
}

bool VLBTLEDisplayGLANXService::isRunningConfiguration(
    const std::shared_ptr<VLDisplayConfiguration>& configuration) const {
    std::unique_lock<platform::TimedMutex> lock(configurationLock_);
    return configuration && configuration == configuration_;
}

std::shared_ptr<VLDisplayConfiguration> VLBTLEDisplayGLANXService::pendingCopyOf(
    const std::shared_ptr<VLDisplayConfiguration>& configuration) const {
    if (!configuration)
        return std::make_shared<VLDisplayConfiguration>();
    // The running configuration waits as itself: a copy would miss the values set until it
    // goes up.
    return isRunningConfiguration(configuration) ? configuration : configuration->copy();
}

namespace {
// Why a display of the model that takes the image version would refuse the configuration.
std::optional<VLError> imageRefusal(const VLDisplayConfiguration& configuration,
                                    int32_t sensorSubType, int64_t version) {
    auto refusal = configuration.refusalForModel(sensorSubType, version);
    if (!refusal)
        return std::nullopt;
    return VLError{VLDisplayConfigurationErrorDomain, VLDisplayErrorBeyondBinaryLimits,
                   refusal->text};
}
}  // namespace

std::optional<VLError> VLBTLEDisplayGLANXService::refusalBeforeBinding(
    const VLDisplayConfiguration& configuration, int32_t sensorSubType) {
    // Each model receives the texts in its own letters, in more or fewer bytes: before the
    // display is known, a screen that one of them could carry is left for the upload to check.
    constexpr int32_t kDrivenModels[] = {VL_SENSOR_SUBTYPE_GLANX, VL_SENSOR_SUBTYPE_ECHO,
                                         VL_SENSOR_SUBTYPE_TIMEX, VL_SENSOR_SUBTYPE_ECHO_FIT};
    if (std::find(std::begin(kDrivenModels), std::end(kDrivenModels), sensorSubType) !=
        std::end(kDrivenModels))
        return imageRefusal(configuration, sensorSubType, 1);
    std::optional<VLError> refusal;
    for (int32_t model : kDrivenModels) {
        refusal = imageRefusal(configuration, model, 1);
        if (!refusal)
            return std::nullopt;
    }
    return refusal;
}

std::optional<VLError> VLBTLEDisplayGLANXService::refusalOf(
    const VLDisplayConfiguration& configuration) const {
    // As the upload will build it: the texts as this model receives them, in the version the
    // display takes, once its control point has told which.
    int64_t version = uploadBinaryVersion();
    if (version == 0 && !displayControlPointCh())
        return refusalBeforeBinding(configuration, sensorSubType());
    return imageRefusal(configuration, sensorSubType(), version);
}

void VLBTLEDisplayGLANXService::reportRefusal(VLDisplayConnectionDelegate* delegate,
                                              const VLError& refusal) {
    VL_DEBUG_LOG("ERROR: Display configuration refused: %s", refusal.text.c_str());
    if (!delegate)
        return;
    delegate->displayConnectionDidStartConfigurationLoading(nullptr);
    delegate->displayConnectionDidFailConfigurationLoadingWithError(nullptr, refusal);
}

void VLBTLEDisplayGLANXService::refuseConfiguration(const VLError& refusal) {
    VL_DEBUG_LOG("ERROR: Display configuration refused: %s", refusal.text.c_str());
    // Each told on its own: the failure is told also when the application throws as it hears
    // the start.
    tellApplication([](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidStartConfigurationLoading(nullptr);
    });
    tellApplication([refusal](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidFailConfigurationLoadingWithError(nullptr, refusal);
    });
}

void VLBTLEDisplayGLANXService::loadConfiguration(
    std::shared_ptr<VLDisplayConfiguration> configuration) {
    // A screen the display cannot take is refused here, whatever the display is doing: what it
    // shows, what goes up to it and what waits to go up all stay as they are.
    // (While the configuration lock stays busy the check is left to the upload, which then
    // fails as busy.)
    bool check = false;
    {
        auto lock = lockConfigurationWithin(kLoadCheckLockTimeout);
        check = lock.owns_lock() && configuration && configuration != configuration_;
    }
    if (check) {
        if (auto refusal = refusalOf(*configuration)) {
            refuseConfiguration(*refusal);
            return;
        }
    }
    // Another screen from now on: batches waiting for the one loaded before wait in vain.
    ++screenLoads_;
    screenBatchesNotDelivered(false);
    uploadOrDefer(std::move(configuration));
}

void VLBTLEDisplayGLANXService::uploadOrDefer(std::shared_ptr<VLDisplayConfiguration> configuration,
                                              bool told, bool waitedAlready) {
    UploadHold upload(*this);
    // One that waited already waits on as itself: the changes made to it, and what the batches
    // closed or still open on it know of them, stay with it.
    auto waiting = [&] {
        return waitedAlready && configuration ? configuration : pendingCopyOf(configuration);
    };
    // One that waited and is no longer in its waiting place was replaced by a newer load,
    // which refused it: it goes nowhere. (Asked under the configuration lock.)
    auto replacedMeanwhileLocked = [&] {
        return waitedAlready && pendingConfiguration_ != configuration;
    };
    if (!connectionConfirmed_) {
        // One that waited already waits on where it is.
        if (!waitedAlready)
            replacePendingConfiguration(waiting());
        return;
    }
    auto transfer = dataTransferCh();
    if (!transfer)
        return;
    if (!isTransferFree(*transfer)) {
        std::optional<std::vector<uint8_t>> image;
        bool running = false;
        {
            std::unique_lock<platform::TimedMutex> lock(configurationLock_);
            if (replacedMeanwhileLocked())
                return;
            running = configuration && configuration == configuration_;
            if (running)
                withOpenBatchUndone([&] {
                    image = configuration_->binaryRepresentationForVersion(binaryVersion_);
                });
        }
        if (!running) {
            std::shared_ptr<VLDisplayConfiguration> candidate =
                configuration ? configuration->copy() : std::make_shared<VLDisplayConfiguration>();
            conditionElementsInConfiguration(*candidate);
            if (candidate->hasContent())
                image = candidate->binaryRepresentationForVersion(binaryVersion_);
        }
        if (image == configurationCachedBinaryData()) {
            // The image going up now: nothing newer waits any more. When a cancel was asked for
            // a newer one, the running configuration goes up again once the cancel ends. When it
            // goes back up unheard, it is the screen loaded now: the application hears of it
            // from here on, its outcome too (whether still on its way or not).
            bool replaced = false;
            {
                std::unique_lock<platform::TimedMutex> lock(configurationLock_);
                if (replacedMeanwhileLocked())
                    return;
                if (waitedAlready) {
                    // The one that waited is the image going up: it waits no more.
                    pendingConfiguration_.reset();
                } else if (pendingConfiguration_) {
                    replaced = isApplicationsLoadLocked(pendingConfiguration_);
                    pendingConfiguration_ = configuration_
                                                ? configuration_
                                                : std::make_shared<VLDisplayConfiguration>();
                }
            }
            if (told && !transfer->transferCanceled() && !uploadTold_.exchange(true))
                tellApplication([](VLDisplayConnectionDelegate& d) {
                    d.displayConnectionDidStartConfigurationLoading(nullptr);
                });
            if (replaced)
                refuseConfiguration(replacedRefusal());
            return;
        }
        transfer->cancelDataTransfer();
        // One that waited already waits on where it is (unless a newer load took its place).
        if (!waitedAlready)
            replacePendingConfiguration(waiting());
        return;
    }
    bool hasContent = configuration && configuration->hasContent();
    std::optional<std::vector<uint8_t>> image;
    std::optional<VLError> refusal;
    // An earlier load still waiting to go up is replaced by this one.
    bool replacedWaiting = false;
    std::shared_ptr<VLDisplayConfiguration> cutShort;
    // The upload the application heard start goes up anew (its link dropped on the way): one
    // load, one start.
    bool continuesOwed = false;
    {
        // Without the lock nothing is known to be consistent: neither this image nor the one
        // before goes out, and the application hears that the load failed.
        auto lock = lockConfigurationWithin(kUploadLockTimeout);
        if (!lock.owns_lock()) {
            VL_DEBUG_LOG("ERROR: Display configuration not loaded, configurationLock busy");
            if (told)
                reportLoadingFailure(
                    VLError{VLDisplayConfigurationErrorDomain, VLDisplayErrorConfigurationBusy,
                            "The display configuration is busy; nothing was loaded."});
            // The load told it failed waits no more.
            if (waitedAlready) {
                std::unique_lock<platform::TimedMutex> waitedLock(configurationLock_);
                if (pendingConfiguration_ == configuration)
                    pendingConfiguration_.reset();
            }
            return;
        }
        if (replacedMeanwhileLocked())
            return;
        replacedWaiting = pendingConfiguration_ != configuration &&
                          isApplicationsLoadLocked(pendingConfiguration_);
        // An upload the application heard start whose end a link drop took with it (or the end
        // of its cancel) is given up for this one, as a cancelled upload is.
        if (owedUpload_ && owedUpload_ != configuration)
            cutShort = std::exchange(owedUpload_, nullptr);
        continuesOwed = owedUpload_ && owedUpload_ == configuration;
        if (!hasContent) {
            pendingPageBinaryKey_ = 255;
            uploadTexts_.clear();
            uploadLayout_.clear();
            configuration_.reset();
            shownConfiguration_.reset();
            configurationCachedBinaryData_.reset();
            clearPendingElementUpdateQueue();
        } else {
            auto cp = displayControlPointCh();
            int64_t version = VLDisplayConfiguration::compatibleBinaryVersionFromArray(
                cp ? cp->supportedConfigVersions() : std::vector<int64_t>{});
            VLError error;
            if (configuration == configuration_ && version == binaryVersion_) {
                // The running configuration again (after a reconnection): its image is built
                // anew, so that it carries every value set since it was loaded. Its keys stay,
                // and so do the changes still queued for it; they follow the upload. Those of
                // a batch still open wait for its close.
                withOpenBatchUndone([&] {
                    configurationCachedBinaryData_ =
                        configuration_->binaryRepresentationForVersion(version, &error);
                    uploadTexts_ = textsOf(*configuration_);
                    uploadLayout_ = layoutOf(*configuration_);
                });
            } else {
                // The display's texts are adapted on the service's own copy: the application's
                // configuration stays as the application made it.
                // Changes a batch still open made to it wait for the batch's close.
                std::shared_ptr<VLDisplayConfiguration> candidate;
                // What it holds as the image is built, for the batches closed on it.
                ShownTexts loadedTexts;
                ShownLayout loadedLayout;
                // The batch open now stays open until its changes have followed the image: one
                // closed meanwhile would be held to an image built without its changes, and
                // its changes would follow no screen.
                std::unique_lock<std::mutex> batchLock(batchMutex_);
                withOpenBatchUndoneLocked([&] {
                    candidate = VLDisplayConfiguration::instanceFromDictionary(
                        configuration->dictionaryRepresentation());
                    loadedTexts = textsOf(*configuration);
                    loadedLayout = layoutOf(*configuration);
                });
                conditionElementsInConfiguration(*candidate);
                auto candidateImage = candidate->binaryRepresentationForVersion(version, &error);
                if (!candidateImage) {
                    // Refused as a whole: the display keeps its screen, and the service the
                    // configuration it runs, with its queued changes.
                    refusal = error;
                } else {
                    // Another screen: the page to restore after a reconnection was one of the
                    // old. (The running one in another image version keeps its pages.)
                    if (configuration != configuration_)
                        pendingPageBinaryKey_ = 255;
                    binaryVersion_ = version;
                    configuration_ = candidate;
                    origninalConfiguration_ = configuration_->copy();
                    configurationCachedBinaryData_ = std::move(candidateImage);
                    uploadTexts_ = textsOf(*configuration_);
                    uploadLayout_ = layoutOf(*configuration_);
                    screenBatchesFollowImage(*configuration, loadedTexts, loadedLayout,
                                             *configuration_);
                    openBatchFollowsScreenLocked(*configuration, configuration_);
                    // The changes queued for the screen being replaced go before the batch
                    // lock does: a batch closed from now on queues its changes for this image.
                    auto discarded = takePendingElementUpdateQueue();
                    batchLock.unlock();
                    changesDiscarded(discarded);
                }
            }
            if (refusal || !configurationCachedBinaryData_) {
                refusal = error;
            } else {
                logMemoryOverflow(*configuration_);
            }
        }
        pendingConfiguration_.reset();
        image = configurationCachedBinaryData_;
        if (!refusal) {
            screenLost_ = false;
            owedUpload_ = told && image ? configuration_ : nullptr;
            // Set in the hold that makes the upload owed: a connection ending from another
            // thread takes both together, and its "not told" is not undone below.
            uploadTold_ = told;
            // Not ready from the moment the display's screen is no longer this configuration:
            // a change made from here on waits for the upload's end instead of going out live
            // to the screen being replaced (and missing from the image on its way).
            deviceConfigReady_ = false;
            forgetShownTexts();
        }
    }
    if (cutShort)
        reportLoadingFailure(VLError{"NSCocoaErrorDomain", 3072, ""});
    if (replacedWaiting)
        refuseConfiguration(replacedRefusal());
    if (refusal) {
        // An image that cannot be encoded would otherwise delete the display's configuration.
        if (told)
            refuseConfiguration(VLError{VLDisplayConfigurationErrorDomain,
                                        VLDisplayErrorBeyondBinaryLimits, refusal->text});
        // Refused only now (the display takes another image version since it was loaded): when
        // the display was made ready for this upload (a new link, a cancelled upload), this
        // upload has ended it without success.
        if (!deviceConfigReady_)
            uploadEndedWithoutSuccess(told);
        return;
    }
    if (hasContent && told && !continuesOwed)
        tellApplication([](VLDisplayConnectionDelegate& d) {
            d.displayConnectionDidStartConfigurationLoading(nullptr);
        });
    deviceConfigReady_ = false;
    suspendNotificationCountDisplay();
    if (transfer->performDataTransfer(image))
        uploadOutcomeOwed_ = true;
}

void VLBTLEDisplayGLANXService::uploadEndedWithoutSuccess(bool told) {
    // After the link's end the reconnection puts the configuration up again.
    if (!isPeripheralConnected())
        return;
    std::shared_ptr<VLDisplayConfiguration> running;
    std::optional<PageRequest> unshown;
    {
        std::unique_lock<platform::TimedMutex> lock(configurationLock_);
        if (told) {
            running = shownConfiguration_;
            if (configuration_ != running) {
                // The changes made for the screen that did not go up can never be shown.
                screenBatchesNotDelivered(false);
                configuration_ = running;
                origninalConfiguration_ = running ? running->copy() : nullptr;
                configurationCachedBinaryData_.reset();
                carryChangesOverTo(running);
                dropPageItemsNotOf(running);
            }
            pendingPageBinaryKey_ = running ? pageToRestoreLocked() : 255;
            // The display is cleared: no page of ours will be shown.
            if (!running)
                unshown = std::exchange(pageAskedDuringUpload_, std::nullopt);
        } else {
            // Kept for the next link, which puts it up again with the values set until then.
            screenLost_ = true;
            unshown = std::exchange(pageAskedDuringUpload_, std::nullopt);
            clearPendingElementUpdateQueue();
            dropPageItemsNotOf(nullptr);
        }
    }
    if (unshown)
        tellPageNotShown(*unshown);
    if (told)
        uploadOrDefer(running, false);
}

void VLBTLEDisplayGLANXService::tellPageNotShown(const PageRequest& request) {
    for (size_t ask = 0; ask <= request.earlier.size(); ++ask)
        tellPageNotShown(request.key);
}

void VLBTLEDisplayGLANXService::tellPageNotShown(const std::string& key) {
    // The answer the display gives a page request that names no page of its screen.
    VL_DEBUG_LOG("ERROR: page %s asked for is not on the screen the display runs", key.c_str());
    tellApplication([](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidRespondPageVisableWithKey(nullptr, std::nullopt);
    });
}

void VLBTLEDisplayGLANXService::dropPageItemsNotOf(
    const std::shared_ptr<VLDisplayConfiguration>& configuration) {
    std::lock_guard<std::mutex> lock(pageQueueMutex_);
    std::erase_if(pageUpdatePendingQueue_, [&configuration](const PageItem& item) {
        if (!configuration)
            return true;
        const auto& pages = configuration->pages();
        return std::find(pages.begin(), pages.end(), item->page()) == pages.end();
    });
}

void VLBTLEDisplayGLANXService::logMemoryOverflow(VLDisplayConfiguration& configuration) {
    auto peripheral = btlePeripheral();
    std::optional<std::string> uuid;
    if (peripheral)
        uuid = peripheral->identifier();
    auto calculator = VLDisplayMemoryCalculator::displayMemoryCalculatorForDeviceWithUUID(uuid);
    if (!calculator)
        return;
    double ram = calculator->ramUsageForDisplayConfiguration(configuration);
    double flash = calculator->flashUsageForDisplayConfiguration(configuration);
    if (ram > 1.0 || flash > 1.0)
        VL_DEBUG_LOG("ERROR: Display Config Memory, RAM = %1.3f%%, Flash = %1.3f%%", ram * 100.0,
                     flash * 100.0);
}

void VLBTLEDisplayGLANXService::reportLoadingFailure(VLError error) {
    tellApplication([error](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidFailConfigurationLoadingWithError(nullptr, error);
    });
}

void VLBTLEDisplayGLANXService::dataTransferStarted(int32_t) {
    if (!uploadTold_)
        return;
    tellApplication([](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidProgressConfigurationLoading(nullptr, 0.0f);
    });
}

void VLBTLEDisplayGLANXService::dataPacketSent(int32_t bytesSent, int32_t totalBytes) {
    float progress = totalBytes != 0
                         ? static_cast<float>(bytesSent) / static_cast<float>(totalBytes)
                     : bytesSent > 0 ? 1.0f
                                     : 0.0f;
    if (!(progress > 0))
        progress = 0;
    if (progress > 1.0f)
        progress = 1.0f;
    if (!uploadTold_)
        return;
    tellApplication([progress](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidProgressConfigurationLoading(nullptr, progress);
    });
}

bool VLBTLEDisplayGLANXService::takeUploadOutcome() {
    uploadOutcomeOwed_ = false;
    // In one hold with the owed upload: a connection ending from another thread has either
    // told this upload's end already (and it is not told again) or finds it gone.
    std::unique_lock<platform::TimedMutex> lock(configurationLock_);
    owedUpload_.reset();
    return uploadTold_;
}

void VLBTLEDisplayGLANXService::dataTransferFinished(bool success) {
    UploadHold upload(*this);
    const bool told = takeUploadOutcome();
    if (!success) {
        if (told)
            reportLoadingFailure(VLError{"CBErrorDomain", 0, ""});
        // A screen loaded while the outcome was on its way goes up in place of the one before.
        if (pendingConfiguration())
            loadPendingConfiguration();
        else
            uploadEndedWithoutSuccess(told);
        return;
    }
    {
        // The display shows the texts of the image it took (changes made since follow live).
        std::unique_lock<platform::TimedMutex> lock(configurationLock_);
        std::lock_guard<std::mutex> shown(shownTextsMutex_);
        shownTexts_ = uploadTexts_;
    }
    deviceConfigReady_ = true;
    screenWentUp();
    std::optional<PageRequest> asked;
    std::shared_ptr<VLDisplayPage> askedPage;
    {
        std::unique_lock<platform::TimedMutex> lock(configurationLock_);
        shownConfiguration_ = configuration_;
        asked = std::exchange(pageAskedDuringUpload_, std::nullopt);
        if (asked)
            askedPage = configuration_ ? configuration_->pageForKey(asked->key) : nullptr;
    }
    if (told)
        tellApplication([](VLDisplayConnectionDelegate& d) {
            d.displayConnectionDidFinishConfigurationLoading(nullptr);
        });
    if (askedPage) {
        // The page the application asked for meanwhile is newer than the one shown before.
        pendingPageBinaryKey_ = 255;
        // Each ask of it goes out, and is answered.
        if (auto cp = displayControlPointCh()) {
            for (uint8_t timeout : asked->earlier)
                cp->showPageWithBinaryKey(askedPage->binaryKey(), timeout);
            cp->showPageWithBinaryKey(askedPage->binaryKey(), asked->timeout);
        }
    } else if (asked) {
        tellPageNotShown(*asked);
    }
    uint8_t pending = pendingPageBinaryKey_;
    if (pending != 255) {
        auto lock = lockConfigurationWithin(kPageRestoreLockTimeout);
        if (lock.owns_lock()) {
            auto page = configuration_ ? configuration_->pageForBinaryKey(pending) : nullptr;
            lock.unlock();
            if (page) {
                if (auto cp = displayControlPointCh())
                    cp->askAsService([&] {
                        return cp->showPageWithBinaryKey(pending, page->hidden() ? 5 : 0);
                    });
                pendingPageBinaryKey_ = 255;
            }
        }
    }
    if (auto cp = displayControlPointCh())
        cp->askAsService([&] { return updateNotificationDisplayConfig(); });
    askForThePageUnlessReported();
    // Whatever waited for the display to be ready goes out now.
    updatePendingPages();
    updatePendingElements();
    if (pendingConfiguration())
        loadPendingConfiguration();
}

void VLBTLEDisplayGLANXService::askForThePageUnlessReported() {
    // A display reports the page it shows once it took an image (or answers the page request
    // sent just now); one that has not within this time tells it only when asked.
    constexpr auto kPageReportWait = 1s;
    uint64_t screen = 0;
    {
        std::lock_guard<std::mutex> lock(shownTextsMutex_);
        screen = screenUploads_;
    }
    checkThePageReported(pageReports_.load(), screen, kPageReportWait);
}

void VLBTLEDisplayGLANXService::checkThePageReported(uint64_t reports, uint64_t screen,
                                                     platform::Duration wait) {
    // Asked again until the display tells its page: the answer to the question may be lost, or
    // refused (by a display busy a moment), and nothing else would ever tell it. Each time a
    // while longer, so that a display that keeps refusing is not asked without end at once.
    constexpr platform::Duration kLongestWait = 30s;
    const platform::Duration longer = std::min<platform::Duration>(wait * 2, kLongestWait);
    platform::DispatchQueue::main()->asyncAfter(
        wait, [weak = weakSelf(), reports, screen, wait, longer] {
            auto self = weak.lock();
            if (!self || self->pageReports_ != reports || !self->deviceConfigReady_)
                return;
            {
                std::lock_guard<std::mutex> lock(self->shownTextsMutex_);
                if (self->screenUploads_ != screen)
                    return;  // another screen, or another link, since
            }
            auto cp = self->displayControlPointCh();
            if (!cp)
                return;
            // A page question still waiting for its answer is not asked again: its answer, or
            // its time-out, is waited for.
            if (cp->awaitsAnswer(0x06) || cp->awaitsAnswer(0x03)) {
                self->checkThePageReported(reports, screen, wait);
                return;
            }
            cp->askAsService([&] { return cp->getVisablePage(); });
            self->checkThePageReported(reports, screen, longer);
        });
}

void VLBTLEDisplayGLANXService::dataTransferCanceled() {
    {
        UploadHold upload(*this);
        const bool told = takeUploadOutcome();
        if (told)
            reportLoadingFailure(VLError{"NSCocoaErrorDomain", 3072, ""});
    }
    // After the application has heard of the cancel: a screen it loads as it hears so is the
    // one that goes up.
    auto weak = weakSelf();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock())
            self->loadPendingConfiguration();
    });
}

// ---- text adaptation, memory reference, snapshot ----

void VLBTLEDisplayGLANXService::conditionElementsInConfiguration(
    VLDisplayConfiguration& configuration) const {
    // Every text of the image as the display receives it, exactly as a live value of the same
    // text would be: the display shows one text whichever way it came.
    VLDisplayAdaptTextsOfConfiguration(configuration, sensorSubType());
}

std::string VLBTLEDisplayGLANXService::conditionedStringFromString(
    const std::string& text, const VLDisplayElement* element) const {
    return VLDisplayAdaptedText(text, sensorSubType(), element);
}

void VLBTLEDisplayGLANXService::updateMemoryCalculatorReference() {
    auto cp = displayControlPointCh();
    if (!cp)
        return;
    int32_t type = 0;
    if (sensorSubType() == VL_SENSOR_SUBTYPE_TIMEX) {
        type = 4;
    } else {
        int64_t version =
            VLDisplayConfiguration::compatibleBinaryVersionFromArray(cp->supportedConfigVersions());
        type = version >= 1 && version <= 3 ? static_cast<int32_t>(version) : 0;
    }
    auto peripheral = btlePeripheral();
    if (peripheral)
        VLDisplayMemoryCalculator::setDisplayMemoryCalcuatorType(type, peripheral->identifier());
}

std::shared_ptr<VLSensorData> VLBTLEDisplayGLANXService::getData() {
    setHasData(false);
    auto data = std::make_shared<VLDisplayData>();
    auto common = std::make_shared<VLBTLECommonData>();
    if (auto delegate = serviceDelegate())
        delegate->btleServiceRequestsCommonDataConfiguration(*this, *common);
    data->setBtleCommonData(common);
    auto cp = displayControlPointCh();
    data->setVisablePageIndex(cp ? cp->pageIndex() : 255);
    data->setAncsDisplaySupported(true);
    if (auto env = vorlaEnvironmentalCh()) {
        data->setPressureSupported(true);
        data->setTemperatureSupported(true);
        data->setCurrentPressure(env->pressure());
        data->setTemperature(env->temperature());
        data->setStandardPressure(standardPressure_);
        data->setElevation(
            VLAPIUtilities::elevationForCurrentPressure(env->pressure(), standardPressure_));
    }
    return data;
}

// ---- life cycle ----

void VLBTLEDisplayGLANXService::peripheralConnectionInterrupted() {
    VLBTLEServiceProcessor::peripheralConnectionInterrupted();
    // The requests on their way went with the link: each is told (as refused) now; the next
    // link gets a control point of its own.
    if (auto cp = displayControlPointCh())
        cp->linkDropped();
    setConnectionComplete(false);
    connectionConfirmed_ = false;
    // The upload on its way went with the link, its outcome untold.
    uploadOutcomeOwed_ = false;
    {
        // Changes wait for the next link, which puts the configuration up again.
        std::unique_lock<platform::TimedMutex> lock(configurationLock_);
        screenLost_ = false;
    }
    // What the display shows is known again once the screen has gone up on the next link.
    forgetShownTexts();
    // The live packets on their way went with the link: the display never answers them, and
    // the screen that goes up on the next link carries their changes.
    livePacketsGoWithTheScreen();
    forgetLivePackets(LivePacket::Page);
    serialLink_.reportDroppedSerialConnection();
}

void VLBTLEDisplayGLANXService::reset() {
    VLBTLEServiceProcessor::reset();
    if (auto cp = displayControlPointCh()) {
        cp->linkDropped();
        cp->resetUsingLock();
    }
}

void VLBTLEDisplayGLANXService::answerLoadsOfEndingConnection() {
    // The requests still waiting for the display's answer end with the connection.
    if (auto cp = displayControlPointCh())
        cp->endRequestsWithConnection();
    refuseWaitingLoad();
    endQueuesUndelivered();
    std::optional<PageRequest> unshown;
    {
        std::unique_lock<platform::TimedMutex> lock(configurationLock_);
        unshown = std::exchange(pageAskedDuringUpload_, std::nullopt);
    }
    if (unshown)
        tellPageNotShown(*unshown);
    // The upload on its way never tells its end now: it is told here, and its own outcome,
    // should it still come, goes unheard.
    bool owed = false;
    {
        // The upload's own end reads whether it is told in a hold of this lock too.
        std::unique_lock<platform::TimedMutex> lock(configurationLock_);
        owed = std::exchange(owedUpload_, nullptr) != nullptr;
        if (owed)
            uploadTold_ = false;
    }
    if (owed)
        reportLoadingFailure(connectionEndedRefusal());
}

void VLBTLEDisplayGLANXService::prepareForDelete() {
    answerLoadsOfEndingConnection();
    VLBTLEDisplayService::prepareForDelete();
    setDelegate(nullptr);
    serialLink_.setSerialDelegate(nullptr);
    serialLink_.clearControlPoint();
    std::shared_ptr<VLDisplayControlPointCh> cp;
    std::shared_ptr<VLBTLEDataTransferCh> transfer;
    {
        std::lock_guard<std::mutex> lock(objectsMutex_);
        firmwareLink_.reset();
        cp = std::exchange(displayControlPointCh_, nullptr);
        transfer = std::exchange(dataTransferCh_, nullptr);
        vorlaEnvironmentalCh_.reset();
    }
    if (cp)
        cp->setDelegate({});
    if (transfer)
        transfer->setTransferDelegate(nullptr);
}
