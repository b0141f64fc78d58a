// Device settings, sounds, the notification count display and the control point's answers.

#include <cmath>

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/display/VLDisplaySystemKeys.h"
#include "VLConnector/display/service/VLBTLEDisplayGLANXService.h"
#include "VLConnector/display/service/VLDisplayData.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kPageRequestLockTimeout = 1s;

// The page time-out byte of the control point: whole seconds, at most 255 (a longer time-out
// shows the page as long as the display allows, never for its low bits' worth). A negative
// time-out, or one that is no number, shows the page untimed.
uint8_t pageTimeoutByte(double timeout) {
    if (!(timeout > 0))
        return 0;
    return timeout >= 255.0 ? 255 : static_cast<uint8_t>(std::trunc(timeout));
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
}  // namespace

bool VLBTLEDisplayGLANXService::setBacklightOn(bool on) {
    auto cp = displayControlPointCh();
    return cp && cp->setBacklightOn(on ? 1 : 0);
}

bool VLBTLEDisplayGLANXService::setDisplayInverted(bool inverted) {
    auto cp = displayControlPointCh();
    return cp && cp->setDisplayInverted(inverted);
}

bool VLBTLEDisplayGLANXService::getDisplayInverted() {
    auto cp = displayControlPointCh();
    return cp && cp->getDisplayInverted();
}

bool VLBTLEDisplayGLANXService::setDeviceDate(VLDisplayDate date, VLDisplayTimeZone zone) {
    auto cp = displayControlPointCh();
    return cp && cp->setDeviceDate(date, zone);
}

bool VLBTLEDisplayGLANXService::setDateFormat(int32_t dateFormat, int32_t timeFormat,
                                              int32_t startDayOfWeek, int32_t watchfaceStyle) {
    auto cp = displayControlPointCh();
    return cp && cp->setDateFormat(dateFormat, timeFormat, startDayOfWeek, watchfaceStyle);
}

bool VLBTLEDisplayGLANXService::getDateTimeFormats() {
    auto cp = displayControlPointCh();
    return cp && cp->getDateTimeFormats();
}

bool VLBTLEDisplayGLANXService::setShouldSleepOnDisconnect(bool sleep) {
    // Kept (and sent again at every connection) from its write, and so across a link lost
    // before its answer; an answer to an earlier request leaves it, and a refusal of the newest
    // puts back what the display holds (displayControlPointDidRespondSleepOnDisconnect). Kept as
    // the write goes out: two threads asking at once keep their flags in the order the display
    // gets them, and a request never written changes nothing.
    auto cp = displayControlPointCh();
    if (!cp)
        return false;
    return cp->askThen([&] { return cp->setShouldSleepOnDisconnect(sleep); },
                       [&] {
                           std::lock_guard<std::mutex> lock(sleepMutex_);
                           if (!cp->sleepOnDisconnectAwaitingAnswer())
                               sleepBeforeAsks_ = sleepOnDisconnect();
                           setSleepOnDisconnect(sleep);
                       });
}

bool VLBTLEDisplayGLANXService::showPageWithKey(const std::string& key, double timeout) {
    uint8_t binaryKey = 255;
    bool deferred = false;
    std::optional<PageRequest> replaced;
    {
        auto lock = lockConfigurationWithin(kPageRequestLockTimeout);
        if (!lock.owns_lock())
            return false;
        // The screen the page is asked of: the newest the application loaded. While it is not
        // the one the display runs, the page is shown once it has gone up; should the screen
        // the display ran before come back in its place, the page is shown there: it must have
        // it too.
        auto target = changeTargetLocked();
        auto page = target.configuration ? target.configuration->pageForKey(key) : nullptr;
        if (!page || (target.fallback && !target.fallback->pageForKey(key)))
            return false;
        if (!target.live || !deviceConfigReady_) {
            // Only the newest page asked for is shown: one asked before it of another page
            // is answered as not shown. An earlier ask of the same page is shown with it, each
            // ask answered.
            deferred = true;
            replaced = std::exchange(pageAskedDuringUpload_,
                                     PageRequest{key, pageTimeoutByte(timeout), {}});
            if (replaced && replaced->key == key) {
                auto& earlier = pageAskedDuringUpload_->earlier;
                earlier = std::move(replaced->earlier);
                earlier.push_back(replaced->timeout);
                replaced.reset();
            }
        } else {
            binaryKey = page->binaryKey();
        }
    }
    if (replaced)
        tellPageNotShown(*replaced);
    if (deferred)
        return true;
    if (binaryKey == 255)
        return false;
    auto cp = displayControlPointCh();
    return cp && cp->showPageWithBinaryKey(binaryKey, pageTimeoutByte(timeout));
}

bool VLBTLEDisplayGLANXService::setAutoPageScrollWithDelay(double delay) {
    int32_t subtype = sensorSubType();
    if (subtype == VL_SENSOR_SUBTYPE_ECHO || subtype == VL_SENSOR_SUBTYPE_ECHO_FIT) {
        auto cp = displayControlPointCh();
        return cp && cp->setAutoPageScrollWithDelay(delay);
    }
    return VLBTLEDisplayService::setAutoPageScrollWithDelay(delay);
}

bool VLBTLEDisplayGLANXService::setStandardPressure(double pascals) {
    if (!(pascals > 0))
        return false;
    standardPressure_ = pascals;
    return true;
}

bool VLBTLEDisplayGLANXService::setCurrentElevation(double meters) {
    auto data = std::dynamic_pointer_cast<VLDisplayData>(getData());
    double pressure = data ? data->currentPressure() : 0;
    standardPressure_ = VLAPIUtilities::standardPressureForCurrentPressure(pressure, meters);
    return true;
}

bool VLBTLEDisplayGLANXService::getNotificationDisplay() {
    auto cp = displayControlPointCh();
    return cp && cp->getNotificationDisplay();
}

std::optional<bool> VLBTLEDisplayGLANXService::notificationDisplayEnabled() const {
    std::lock_guard<std::mutex> lock(notificationMutex_);
    return notificationDisplayEnabled_;
}

bool VLBTLEDisplayGLANXService::setNotificationDisplay(bool enabled) {
    // Kept (and sent again after every upload) once the display was asked: as the write goes
    // out, in the order the display gets the requests; a request never written changes nothing.
    auto cp = displayControlPointCh();
    if (!cp)
        return false;
    return cp->askThen([&] { return sendNotificationDisplay(enabled, cp); },
                       [&] {
                           std::lock_guard<std::mutex> lock(notificationMutex_);
                           if (!notificationAsked_)
                               notificationBeforeAsks_ = notificationDisplayEnabled_;
                           notificationAsked_ = true;
                           notificationDisplayEnabled_ = enabled;
                       });
}

bool VLBTLEDisplayGLANXService::updateNotificationDisplayConfig() {
    auto enabled = notificationDisplayEnabled();
    return enabled && sendNotificationDisplay(*enabled);
}

bool VLBTLEDisplayGLANXService::sendNotificationDisplay(
    bool enabled, std::shared_ptr<VLDisplayControlPointCh> cp) {
    uint8_t flags = enabled ? 1 : 0;
    std::shared_ptr<VLDisplayControlPointNotificationCountDisplayConfig> countConfig;
    auto configuration = VLBTLEDisplayService::configuration();
    if (enabled && deviceConfigReady_ && configuration) {
        auto values = configuration->elementsForKey("AncsCount.value");
        auto icons = configuration->elementsForKey("AncsCount.IconBitmap");
        countConfig = std::make_shared<VLDisplayControlPointNotificationCountDisplayConfig>();
        for (size_t n = 0; n < values.size(); ++n) {
            VLDisplayControlPointNotificationCountDisplayInstance instance;
            auto page = values[n]->page();
            instance.pageKey = page ? page->binaryKey() : 255;
            instance.valueKey = values[n]->binaryKey();
            instance.iconKey = n < icons.size() ? icons[n]->binaryKey() : 255;
            countConfig->countDisplayInstances.push_back(instance);
        }
        if (countConfig->countDisplayInstances.empty())
            countConfig.reset();
        else
            flags |= 2;
    }
    if (!cp)
        cp = displayControlPointCh();
    return cp && cp->setNotificationDisplay(flags, countConfig);
}

bool VLBTLEDisplayGLANXService::suspendNotificationCountDisplay() {
    if (notificationDisplayEnabled() != std::optional<bool>(true))
        return true;
    auto cp = displayControlPointCh();
    return cp && cp->askAsService([&] { return cp->setNotificationDisplay(1, nullptr); });
}

void VLBTLEDisplayGLANXService::prepareForDisconnect() {
    if (auto firmware = firmwareLink())
        firmware->sendShutdown();
    suspendNotificationCountDisplay();
    VLBTLEDisplayService::prepareForDisconnect();
}

bool VLBTLEDisplayGLANXService::playSoundWithKey(const std::string& key) {
    auto cp = displayControlPointCh();
    auto configuration = VLBTLEDisplayService::configuration();
    std::shared_ptr<VLDisplaySound> sound;
    if (configuration) {
        for (const auto& s : configuration->sounds()) {
            if (s->key() && equalsIgnoringCase(*s->key(), key)) {
                sound = s;
                break;
            }
        }
    }
    if (sensorSubType() == VL_SENSOR_SUBTYPE_TIMEX) {
        int64_t number =
            VLDisplaySystemKeys::integerValueForCaseInsensitiveDisplaySystemSoundTimexKey(key);
        if (number != 0)
            return cp && cp->playSoundWithBinaryKey(static_cast<uint8_t>(number), 1, 0);
        if (!sound)
            return false;
        playTimexTones(sound->tones());
        return true;
    }
    int64_t number = VLDisplaySystemKeys::integerValueForCaseInsensitiveDisplaySystemSoundKey(key);
    if (number != 0)
        return cp && cp->playSoundWithBinaryKey(static_cast<uint8_t>(number), 1, 0);
    if (!sound || sound->binaryKey() == 0)
        return false;
    // A sound of a screen the display does not run yet: its number names another sound there,
    // or none.
    if (!deviceConfigReady_)
        return false;
    return cp && cp->playSoundWithBinaryKey(sound->binaryKey(), 2, 0);
}

void VLBTLEDisplayGLANXService::playTimexTones(const std::vector<VLDisplayTone>& tones) {
    double delay = 0;
    auto weak = weakSelf();
    for (const auto& [value, duration] : tones) {
        if (value == 0) {
            delay += static_cast<double>(duration) / 1000.0;
            continue;
        }
        auto signal = static_cast<uint8_t>(value >= 1 && value <= 3 ? value : 1);
        platform::DispatchQueue::main()->asyncAfter(platform::seconds(delay), [weak, signal] {
            auto self = weak.lock();
            auto cp = self ? self->displayControlPointCh() : nullptr;
            if (cp)
                cp->playSoundWithBinaryKey(signal, 1, 0);
        });
    }
}

// ---- control point answers ----
// The service hears every answer; the application only those to its own requests, each once.

void VLBTLEDisplayGLANXService::displayControlPointDidRespondBacklightOn(bool on,
                                                                         VLDisplayAsker asker) {
    tellAsker(asker, [on](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidRespondBacklightOn(nullptr, on);
    });
}

void VLBTLEDisplayGLANXService::displayControlPointDidRespondDisplayInverted(
    bool inverted, VLDisplayAsker asker) {
    tellAsker(asker, [inverted](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidRespondDisplayInverted(nullptr, inverted);
    });
}

void VLBTLEDisplayGLANXService::displayControlPointDidRespondPageVisableWithBinaryKey(
    uint8_t key, VLDisplayAsker asker) {
    if (asker != VLDisplayAsker::Application)
        return;
    auto configuration = VLBTLEDisplayService::configuration();
    auto page = configuration ? configuration->pageForBinaryKey(key) : nullptr;
    std::optional<std::string> pageKey = page ? page->key() : std::nullopt;
    withDelegate([&pageKey](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidRespondPageVisableWithKey(nullptr, pageKey);
    });
}

void VLBTLEDisplayGLANXService::displayControlPointDidRespondDate(
    std::optional<VLDisplayDate> date, std::optional<VLDisplayTimeZone> zone,
    VLDisplayAsker asker) {
    tellAsker(asker, [date, zone](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidRespondDate(nullptr, date, zone);
    });
}

void VLBTLEDisplayGLANXService::displayControlPointDidRespondSupportedConfigVersions(
    const std::vector<int64_t>&, VLDisplayAsker) {
    updateMemoryCalculatorReference();
}

void VLBTLEDisplayGLANXService::displayControlPointDidRespondAutoPageScrollWithDelay(
    double delay, VLDisplayAsker asker) {
    tellAsker(asker, [delay](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidRespondAutoPageScrollWithDelay(nullptr, delay);
    });
}

void VLBTLEDisplayGLANXService::displayControlPointDidRespondDateFormat(
    int32_t dateFormat, int32_t timeFormat, int32_t startDayOfWeek, int32_t watchfaceStyle,
    VLDisplayAsker asker) {
    tellAsker(asker, [=](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidRespondDateFormat(nullptr, dateFormat, timeFormat, startDayOfWeek,
                                                watchfaceStyle);
    });
}

void VLBTLEDisplayGLANXService::displayControlPointDidRespondSleepOnDisconnect(
    bool sleep, VLDisplayAsker asker) {
    // The answer to the newest sleep request settles what goes again at every connection: the
    // flag the display took last on this link, or, when it took none here, the one set before
    // those requests. An answer to an earlier request (the service's own as the link came, say)
    // leaves the newer one asked as the setting, even should its answer be lost with the link.
    // A request ended without the display's word (its link went, it never answered) leaves
    // the flag asked as the setting: it goes again with the next link.
    auto cp = VLDisplayControlPointCh::tellingAnEndWithoutAnswer() ? nullptr
                                                                   : displayControlPointCh();
    if (cp) {
        std::lock_guard<std::mutex> lock(sleepMutex_);
        if (!cp->sleepOnDisconnectAwaitingAnswer()) {
            if (auto taken = cp->sleepOnDisconnectTaken())
                setSleepOnDisconnect(*taken);
            else if (sleepBeforeAsks_)
                setSleepOnDisconnect(*sleepBeforeAsks_);
            sleepBeforeAsks_.reset();
        }
    }
    tellAsker(asker, [sleep](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidRespondShouldSleepOnDisconnect(nullptr, sleep);
    });
}

void VLBTLEDisplayGLANXService::displayControlPointDidReponsdPlaySoundWithBinaryKey(
    uint8_t, uint8_t, VLDisplayAsker) {}

void VLBTLEDisplayGLANXService::displayControlPointDidRespondNotificationDisplay(
    uint8_t flags, VLDisplayAsker asker) {
    // The answer to the application's newest request settles the setting (sent again after
    // every upload): the flags the display told, or, when it told none on this link (it refused
    // what it was asked before), the setting from before those requests. An answer to an
    // earlier request, the application's or the service's own, leaves the newer one asked as
    // the setting. A request ended without the display's word (its link went, it never
    // answered) leaves the newest asked as the setting, and is told with what the display held
    // before.
    bool enabled = flags != 0;
    {
        auto cp = displayControlPointCh();
        std::lock_guard<std::mutex> lock(notificationMutex_);
        const bool known = cp && cp->notificationFlagsKnown();
        if (VLDisplayControlPointCh::tellingAnEndWithoutAnswer()) {
            if (!known)
                enabled = (notificationAsked_ ? notificationBeforeAsks_
                                              : notificationDisplayEnabled_)
                              .value_or(false);
        } else {
            if (!cp || !cp->awaitsAnswer(0x13, VLDisplayAsker::Application)) {
                if (known)
                    notificationDisplayEnabled_ = enabled;
                else if (notificationAsked_)
                    notificationDisplayEnabled_ = notificationBeforeAsks_;
                notificationAsked_ = false;
                notificationBeforeAsks_.reset();
            }
            if (!known)
                enabled = notificationDisplayEnabled_.value_or(false);
        }
    }
    tellAsker(asker, [enabled](VLDisplayConnectionDelegate& d) {
        d.displayConnectionDidRespondNotificationDisplay(nullptr, enabled);
    });
}

void VLBTLEDisplayGLANXService::tellAsker(
    VLDisplayAsker asker, const std::function<void(VLDisplayConnectionDelegate&)>& call) const {
    if (asker == VLDisplayAsker::Application)
        withDelegate(call);
}
