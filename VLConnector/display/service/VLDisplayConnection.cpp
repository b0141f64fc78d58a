#include "VLConnector/display/service/VLDisplayConnection.h"

#include <mutex>
#include <stdexcept>

#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/display/service/VLBTLEDisplayGLANXService.h"

namespace {
// Calls the application's delegate on the main queue, where nothing could take an exception it
// throws: one that throws has heard what it was told, the exception is logged, and what follows
// is still told.
void tellApplication(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        VL_DEBUG_LOG("ERROR: the display connection's delegate threw: %s", e.what());
    } catch (...) {
        VL_DEBUG_LOG("ERROR: the display connection's delegate threw");
    }
}
}  // namespace

VLDisplayConnection::VLDisplayConnection() : VLSensorConnection(VL_SENSORTYPE_DISPLAY) {}

void VLDisplayConnection::registerProfile() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLBTLEDisplayGLANXService::registerProcessor();
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_DISPLAY, [] { return std::make_shared<VLDisplayConnection>(); });
    });
}

std::shared_ptr<VLBTLEDisplayService> VLDisplayConnection::displayService() const {
    auto device = btleDevice();
    if (!device || sensorSubType() == VL_SENSOR_SUBTYPE_CASIO)
        return nullptr;
    return std::dynamic_pointer_cast<VLBTLEDisplayService>(
        device->serviceProcessorForServiceNumber(VLBTLEDisplayGLANXService::kServiceNumber));
}

std::shared_ptr<VLDisplayConnectionDelegate> VLDisplayConnection::displayConnectionDelegate()
    const {
    // The application's delegate is on the connection it holds, also once this child's link
    // to it was cut at its end.
    auto self = std::const_pointer_cast<VLDisplayConnection>(
        std::static_pointer_cast<const VLDisplayConnection>(shared_from_this()));
    auto outer = std::dynamic_pointer_cast<VLDisplayConnection>(self->heldConnection());
    if (outer && outer.get() != this) {
        if (auto d = outer->displayConnectionDelegate(); d || !isOuttermostConntion())
            return d;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return displayConnectionDelegate_.lock();
}

void VLDisplayConnection::setDisplayConnectionDelegate(
    std::weak_ptr<VLDisplayConnectionDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    displayConnectionDelegate_ = std::move(delegate);
}

VLDisplayConnectionDelegate::Connection VLDisplayConnection::outermostDisplayConnection() {
    auto outer = std::dynamic_pointer_cast<VLDisplayConnection>(heldConnection());
    return outer ? outer : std::static_pointer_cast<VLDisplayConnection>(shared_from_this());
}

void VLDisplayConnection::setConnectionStatus(VLSensorConnectionStatus status) {
    VLSensorConnection::setConnectionStatus(status);
    if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED)
        return;
    auto service = displayService();
    // The application holds the outermost connection: what it loaded before goes up now.
    auto outer = outermostDisplayConnection();
    if (service) {
        service->setDelegate(outer);
        service->setSensorSubType(sensorSubType());
    }
    // Asked now, the application's answer is newer than what it loaded before, and replaces
    // it (unless it is empty).
    if (!didSendConfigWithDelegate_.exchange(true))
        loadConfigationWithDisplayConnectionDelegate();
    outer->wireDisplay(service);
}

bool VLDisplayConnection::keepsAScreen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keptLoad_ && *keptLoad_ && (*keptLoad_)->hasContent();
}

void VLDisplayConnection::refuseAsReplaced(const std::shared_ptr<VLDisplayConfiguration>& c) {
    if (c && c->hasContent())
        VLBTLEDisplayGLANXService::reportRefusal(this,
                                                 VLBTLEDisplayGLANXService::replacedRefusal());
}

void VLDisplayConnection::wireDisplay(const std::shared_ptr<VLBTLEDisplayService>& service) {
    // A load made while the kept one was handed over follows it, in order.
    for (;;) {
        std::optional<std::shared_ptr<VLDisplayConfiguration>> kept;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!keptLoad_) {
                displayWired_ = true;
                // A batch the application opened before the display was found (opened under
                // the lock, so that a close asked meanwhile comes after it).
                if (auto batch = std::exchange(keptBatch_, std::nullopt); batch && service) {
                    if (*batch)
                        service->beginForcedUpdates();
                    else
                        service->beginUpdates();
                }
                return;
            }
            kept = std::exchange(keptLoad_, std::nullopt);
        }
        if (service)
            service->loadConfiguration(*kept);
    }
}

void VLDisplayConnection::connectionEnded() {
    endLoads();
}

void VLDisplayConnection::connectionRejected() {
    // The screen kept for that display would wait for it for ever. It is answered after the
    // application hears why (both on the main queue); the search goes on, and a screen loaded
    // from now on is kept for the display it finds.
    std::optional<std::shared_ptr<VLDisplayConfiguration>> kept;
    bool wired = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wired = displayWired_;
        if (!wired)
            kept = std::exchange(keptLoad_, std::nullopt);
    }
    if (wired) {
        // Connected before: a screen loaded while the link was down waits in the display
        // service for that display, and is refused there alike.
        if (auto service = displayService())
            service->answerLoadsOfEndingConnection();
        return;
    }
    if (!kept || !*kept || !(*kept)->hasContent())
        return;
    auto self = std::static_pointer_cast<VLDisplayConnection>(shared_from_this());
    platform::DispatchQueue::main()->async([self] {
        VLBTLEDisplayGLANXService::reportRefusal(
            self.get(), VLBTLEDisplayGLANXService::connectionEndedRefusal());
    });
}

void VLDisplayConnection::endLoads() {
    std::optional<std::shared_ptr<VLDisplayConfiguration>> kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        kept = std::exchange(keptLoad_, std::nullopt);
    }
    if (kept)
        refuseAsEnded(*kept);
}

void VLDisplayConnection::refuseAsEnded(const std::shared_ptr<VLDisplayConfiguration>& c) {
    // A configuration without content only clears the display, and is never heard of.
    if (!c || !c->hasContent())
        return;
    auto self = std::static_pointer_cast<VLDisplayConnection>(shared_from_this());
    VLRunOnMainThread([self] {
        VLBTLEDisplayGLANXService::reportRefusal(
            self.get(), VLBTLEDisplayGLANXService::connectionEndedRefusal());
    });
}

bool VLDisplayConnection::hasEnded() const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_)
            return true;
    }
    return !isValid();
}

std::shared_ptr<VLBTLEDisplayService> VLDisplayConnection::requestService() const {
    return hasEnded() ? nullptr : requestTarget(displayService());
}

std::optional<VLError> VLDisplayConnection::refusalBeforeConnected(
    const VLDisplayConfiguration& configuration) {
    if (auto service = displayService())
        return service->refusalOf(configuration);
    return VLBTLEDisplayGLANXService::refusalBeforeBinding(configuration, sensorSubType());
}

void VLDisplayConnection::disconnect() {
    // Ended by the application: nothing goes up any more, and what it loaded and still waits
    // or is on its way hears so.
    endLoads();
    if (!childConnection()) {
        if (auto service = displayService()) {
            service->answerLoadsOfEndingConnection();
            service->prepareForDisconnect();
            service->setDelegate(nullptr);
        }
    }
    VLSensorConnection::disconnect();
}

std::shared_ptr<VLDisplayData> VLDisplayConnection::getDisplayData() const {
    return std::dynamic_pointer_cast<VLDisplayData>(getData());
}

std::optional<std::string> VLDisplayConnection::currentPageKey() const {
    auto service = displayService();
    return service ? service->currentPageKey() : std::nullopt;
}

std::vector<std::string> VLDisplayConnection::recomendedPageKeysToUpdate() const {
    auto service = displayService();
    return service ? service->recomendedPageKeysToUpdate() : std::vector<std::string>{};
}

void VLDisplayConnection::loadConfigationWithDisplayConnectionDelegate() {
    if (!VLIsMainThread())
        throw std::logic_error(
            "loadConfigationWithDisplayConnectionDelegate must be called from the main thread");
    auto delegate = displayConnectionDelegate();
    if (!delegate ||
        !delegate->respondsTo(VLDisplayConnectionOperation::configurationForDisplayConnection))
        return;
    auto outer = outermostDisplayConnection();
    // One that throws answers nothing.
    std::shared_ptr<VLDisplayConfiguration> answer;
    tellApplication([&] { answer = delegate->configurationForDisplayConnection(outer); });
    // An empty answer (the base class's, say) says nothing new: a screen the application
    // loaded before goes up.
    if ((!answer || !answer->hasContent()) && outer->keepsAScreen())
        return;
    // Loaded as the application loads: kept when the display is not connected yet.
    loadConfiguration(std::move(answer));
}

void VLDisplayConnection::loadConfiguration(std::shared_ptr<VLDisplayConfiguration> c) {
    auto outer = outermostDisplayConnection();
    if (outer.get() != this) {
        outer->loadConfiguration(std::move(c));
        return;
    }
    if (hasEnded()) {
        refuseAsEnded(c);
        return;
    }
    bool wired = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wired = displayWired_;
    }
    if (!wired) {
        // Until the display is connected the service does not answer to the application: the
        // screen is checked here, and kept for the display.
        if (c) {
            if (auto refusal = refusalBeforeConnected(*c)) {
                VLBTLEDisplayGLANXService::reportRefusal(this, *refusal);
                return;
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!displayWired_) {
            // Checked here, where the end takes the kept load: none is kept after it.
            if (ended_ || !isValid()) {
                lock.unlock();
                refuseAsEnded(c);
                return;
            }
            auto replaced = std::exchange(keptLoad_, std::move(c));
            lock.unlock();
            if (replaced)
                refuseAsReplaced(*replaced);
            return;
        }
    }
    if (auto service = displayService())
        service->loadConfiguration(std::move(c));
}

void VLDisplayConnection::beginUpdates() {
    if (auto service = requestService()) {
        service->beginUpdates();
        return;
    }
    keepBatch(false);
}

void VLDisplayConnection::beginForcedUpdates() {
    if (auto service = requestService()) {
        service->beginForcedUpdates();
        return;
    }
    keepBatch(true);
}

void VLDisplayConnection::keepBatch(bool forced) {
    // No display found yet: the batch opens on its service once it is, so that the changes made
    // then still wait for the batch's close.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_)
            return;
        if (!displayWired_) {
            keptBatch_ = forced;
            return;
        }
    }
    // Wired since the service was looked for: the batch opens there.
    if (auto service = requestService()) {
        if (forced)
            service->beginForcedUpdates();
        else
            service->beginUpdates();
    }
}

void VLDisplayConnection::endUpdates() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        keptBatch_.reset();
    }
    if (auto service = requestService())
        service->endUpdates();
}

void VLDisplayConnection::endUpdatesCompletion(std::function<void()> completion) {
    if (!completion) {
        endUpdatesCompletion(VLDisplayBatchCompletion{});
        return;
    }
    endUpdatesCompletion(
        VLDisplayBatchCompletion([completion = std::move(completion)](bool) { completion(); }));
}

void VLDisplayConnection::endUpdatesCompletion(VLDisplayBatchCompletion completion) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        keptBatch_.reset();
    }
    if (auto service = requestService()) {
        service->endUpdatesCompletion(std::move(completion));
        return;
    }
    // No display to write the batch to (none yet, or the connection is being ended): the caller
    // still hears, once, that nothing was delivered.
    if (completion)
        platform::DispatchQueue::main()->async(
            [completion = std::move(completion)] { completion(false); });
}

bool VLDisplayConnection::setValueForElementWithKey(const std::string& value,
                                                    const std::string& key) {
    auto service = requestService();
    return service && service->setValueForElementsWithKey(value, key);
}

bool VLDisplayConnection::setFrameForElementWithKey(const VLDisplayRect& frame,
                                                    const std::string& key) {
    auto service = requestService();
    return service && service->setFrameForElementsWithKey(frame, key);
}

bool VLDisplayConnection::setHiddenForElementWithKey(bool hidden, const std::string& key) {
    auto service = requestService();
    return service && service->setHiddenForElementsWithKey(hidden, key);
}

bool VLDisplayConnection::setPageHiddenForPageWithKey(bool hidden, const std::string& key) {
    auto service = requestService();
    return service && service->setPageHiddenForPageWithKey(hidden, key);
}

bool VLDisplayConnection::setPageVisibleWithKey(const std::string& key, double timeout) {
    auto service = requestService();
    return service && service->showPageWithKey(key, timeout);
}

bool VLDisplayConnection::setBacklightOn(uint8_t on) {
    auto service = requestService();
    return service && service->setBacklightOn(on != 0);
}

bool VLDisplayConnection::setBacklightOnWithNumber(int64_t number) {
    return setBacklightOn(static_cast<uint8_t>(number));
}

bool VLDisplayConnection::setBacklightOn(uint8_t on, double timeout) {
    // A refused one leaves the time-out of the one before it as it was.
    if (!setBacklightOn(on))
        return false;
    auto weak = std::weak_ptr<VLSensorConnection>(weak_from_this());
    auto off =
        platform::DispatchQueue::main()->asyncAfter(platform::seconds(timeout), [weak] {
            if (auto self = std::static_pointer_cast<VLDisplayConnection>(weak.lock()))
                self->setBacklightOnWithNumber(0);
        });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        backlightOff_.cancel();
        backlightOff_ = off;
    }
    return true;
}

bool VLDisplayConnection::setDisplayInverted(bool inverted) {
    auto service = requestService();
    return service && service->setDisplayInverted(inverted);
}

bool VLDisplayConnection::getDisplayInverted() {
    auto service = requestService();
    return service && service->getDisplayInverted();
}

bool VLDisplayConnection::setDeviceDate(VLDisplayDate date, VLDisplayTimeZone zone) {
    auto service = requestService();
    return service && service->setDeviceDate(date, zone);
}

bool VLDisplayConnection::setAutoPageScrollWithDelay(double delay) {
    auto service = requestService();
    return service && service->setAutoPageScrollWithDelay(delay);
}

bool VLDisplayConnection::setDateFormat(int32_t dateFormat, int32_t timeFormat,
                                        int32_t startDayOfWeek, int32_t watchfaceStyle) {
    auto service = requestService();
    return service &&
           service->setDateFormat(dateFormat, timeFormat, startDayOfWeek, watchfaceStyle);
}

bool VLDisplayConnection::getDateTimeFormats() {
    auto service = requestService();
    return service && service->getDateTimeFormats();
}

bool VLDisplayConnection::setShouldSleepOnDisconnect(bool sleep) {
    auto service = requestService();
    return service && service->setShouldSleepOnDisconnect(sleep);
}

bool VLDisplayConnection::setAltimeterStandardPressure(double pascals) {
    auto service = requestService();
    if (!(pascals > 0))
        pascals = VLAPIUtilities::defaultStandardPressure();
    return service && service->setStandardPressure(pascals);
}

bool VLDisplayConnection::setAltimeterCurrentElevation(double meters) {
    auto service = requestService();
    return service && service->setCurrentElevation(meters);
}

bool VLDisplayConnection::playSoundWithKey(const std::string& key) {
    auto service = requestService();
    return service && service->playSoundWithKey(key);
}

bool VLDisplayConnection::setNotificationDisplay(bool enabled) {
    auto service = requestService();
    return service && service->setNotificationDisplay(enabled);
}

bool VLDisplayConnection::getNotificationDisplay() {
    auto service = requestService();
    return service && service->getNotificationDisplay();
}

// ---- events ----

void VLDisplayConnection::pass(
    VLDisplayConnectionOperation op,
    std::function<void(VLDisplayConnectionDelegate&, const Connection&)> call) {
    auto delegate = displayConnectionDelegate();
    if (!delegate || !delegate->respondsTo(op))
        return;
    auto self = std::static_pointer_cast<VLDisplayConnection>(shared_from_this());
    platform::DispatchQueue::main()->async([self, op, call = std::move(call)] {
        auto current = self->displayConnectionDelegate();
        if (current && current->respondsTo(op))
            tellApplication([&] { call(*current, self->outermostDisplayConnection()); });
    });
}

void VLDisplayConnection::displayConnectionDidButtonDown(const Connection&, int32_t button) {
    pass(VLDisplayConnectionOperation::didButtonDown,
         [button](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionDidButtonDown(c, button);
         });
}

void VLDisplayConnection::displayConnectionDidButtonUp(const Connection&, int32_t button) {
    pass(VLDisplayConnectionOperation::didButtonUp,
         [button](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionDidButtonUp(c, button);
         });
}

void VLDisplayConnection::displayConnectionVisablePageChanged(const Connection&,
                                                              const std::string& key) {
    pass(VLDisplayConnectionOperation::visablePageChanged,
         [key](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionVisablePageChanged(c, key);
         });
}

void VLDisplayConnection::displayConnectionDidStartConfigurationLoading(const Connection&) {
    auto delegate = displayConnectionDelegate();
    if (!delegate ||
        !delegate->respondsTo(VLDisplayConnectionOperation::didStartConfigurationLoading))
        return;
    auto self = std::static_pointer_cast<VLDisplayConnection>(shared_from_this());
    platform::DispatchQueue::main()->async([self] {
        self->lastLoadingProgress_ = 0.0f;
        auto d = self->displayConnectionDelegate();
        if (!d)
            return;
        auto c = self->outermostDisplayConnection();
        tellApplication([&] { d->displayConnectionDidStartConfigurationLoading(c); });
        if (d->respondsTo(VLDisplayConnectionOperation::didProgressConfigurationLoading))
            tellApplication([&] { d->displayConnectionDidProgressConfigurationLoading(c, 0.0f); });
    });
}

void VLDisplayConnection::displayConnectionDidProgressConfigurationLoading(const Connection&,
                                                                           float p) {
    // Compared and stored on the main queue, in order with the start and finish steps.
    auto self = std::static_pointer_cast<VLDisplayConnection>(shared_from_this());
    platform::DispatchQueue::main()->async([self, p] {
        if (p == self->lastLoadingProgress_)
            return;
        self->lastLoadingProgress_ = p;
        auto d = self->displayConnectionDelegate();
        if (d && d->respondsTo(VLDisplayConnectionOperation::didProgressConfigurationLoading))
            tellApplication([&] {
                d->displayConnectionDidProgressConfigurationLoading(
                    self->outermostDisplayConnection(), p);
            });
    });
}

void VLDisplayConnection::displayConnectionDidFinishConfigurationLoading(const Connection&) {
    auto delegate = displayConnectionDelegate();
    if (!delegate ||
        !delegate->respondsTo(VLDisplayConnectionOperation::didFinishConfigurationLoading))
        return;
    auto self = std::static_pointer_cast<VLDisplayConnection>(shared_from_this());
    platform::DispatchQueue::main()->async([self] {
        auto d = self->displayConnectionDelegate();
        if (!d)
            return;
        auto c = self->outermostDisplayConnection();
        if (self->lastLoadingProgress_ != 1.0f &&
            d->respondsTo(VLDisplayConnectionOperation::didProgressConfigurationLoading))
            tellApplication([&] { d->displayConnectionDidProgressConfigurationLoading(c, 1.0f); });
        tellApplication([&] { d->displayConnectionDidFinishConfigurationLoading(c); });
    });
}

void VLDisplayConnection::displayConnectionDidFailConfigurationLoadingWithError(
    const Connection&, const VLError& error) {
    pass(VLDisplayConnectionOperation::didFailConfigurationLoading,
         [error](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionDidFailConfigurationLoadingWithError(c, error);
         });
}

void VLDisplayConnection::displayConnectionDidRespondBacklightOn(const Connection&, bool on) {
    pass(VLDisplayConnectionOperation::didRespondBacklightOn,
         [on](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionDidRespondBacklightOn(c, on);
         });
}

void VLDisplayConnection::displayConnectionDidRespondDisplayInverted(const Connection&,
                                                                     bool inverted) {
    pass(VLDisplayConnectionOperation::didRespondDisplayInverted,
         [inverted](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionDidRespondDisplayInverted(c, inverted);
         });
}

void VLDisplayConnection::displayConnectionDidRespondPageVisableWithKey(
    const Connection&, const std::optional<std::string>& key) {
    pass(VLDisplayConnectionOperation::didRespondPageVisableWithKey,
         [key](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionDidRespondPageVisableWithKey(c, key);
         });
}

void VLDisplayConnection::displayConnectionDidRespondDate(const Connection&,
                                                          std::optional<VLDisplayDate> date,
                                                          std::optional<VLDisplayTimeZone> zone) {
    pass(VLDisplayConnectionOperation::didRespondDate,
         [date, zone](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionDidRespondDate(c, date, zone);
         });
}

void VLDisplayConnection::displayConnectionDidRespondAutoPageScrollWithDelay(const Connection&,
                                                                             double delay) {
    pass(VLDisplayConnectionOperation::didRespondAutoPageScrollWithDelay,
         [delay](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionDidRespondAutoPageScrollWithDelay(c, delay);
         });
}

void VLDisplayConnection::displayConnectionDidRespondDateFormat(const Connection&,
                                                                int32_t dateFormat,
                                                                int32_t timeFormat,
                                                                int32_t startDayOfWeek,
                                                                int32_t watchfaceStyle) {
    pass(VLDisplayConnectionOperation::didRespondDateFormat,
         [=](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionDidRespondDateFormat(c, dateFormat, timeFormat, startDayOfWeek,
                                                     watchfaceStyle);
         });
}

void VLDisplayConnection::displayConnectionDidRespondShouldSleepOnDisconnect(const Connection&,
                                                                             bool sleep) {
    pass(VLDisplayConnectionOperation::didRespondShouldSleepOnDisconnect,
         [sleep](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionDidRespondShouldSleepOnDisconnect(c, sleep);
         });
}

void VLDisplayConnection::displayConnectionDidRespondNotificationDisplay(const Connection&,
                                                                         bool enabled) {
    pass(VLDisplayConnectionOperation::didRespondNotificationDisplay,
         [enabled](VLDisplayConnectionDelegate& d, const Connection& c) {
             d.displayConnectionDidRespondNotificationDisplay(c, enabled);
         });
}
