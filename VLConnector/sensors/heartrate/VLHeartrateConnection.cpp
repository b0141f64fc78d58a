#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"

#include <any>
#include <map>

#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"
#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisData.h"
#include "VLConnector/connections/VLHeldConnection.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensors/heartrate/VLBTLEHeartrateService.h"
#include "VLConnector/sensors/heartrate/VLVorlaPULSRXControlPointCh.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"

namespace {

// Selectors of the application calls, as suppression and respondsToSelector name them.
constexpr const char* kDidReceiveDeviceReady = "hrPULSRXConnectionDidReceiveDeviceReady:";
constexpr const char* kDidGetActivityType = "hrPULSRXConnection:didGetActivityType:error:";
constexpr const char* kDidSetActivityType = "hrPULSRXConnection:didSetActivityType:error:";
constexpr const char* kDidReceiveCurrentActivityTypeSetting =
    "hrPULSRXConnection:didReceiveCurrentActivityTypeSetting:";
constexpr const char* kDidGetActivityCalibration =
    "hrPULSRXConnection:didGetActivityCalibration:error:";
constexpr const char* kDidCompleteGetCalibrationOperation =
    "hrPULSRXConnection:didCompleteGetCalibrationOperation:";
constexpr const char* kDidSetActivityCalibration =
    "hrPULSRXConnection:didSetActivityCalibrationWithError:";
constexpr const char* kDidCompleteSetCalibrationOperation =
    "hrPULSRXConnection:didCompleteSetCalibrationOperation:";
constexpr const char* kDidResetActivityCalibration =
    "hrPULSRXConnection:didResetActivityCalibrationToDefaultsWithError:";
constexpr const char* kDidReceiveTapEvent = "hrPULSRXConnection:didReceiveTapEvent:";

// The strap's answer to the current running type when it only knows the older one.
constexpr int64_t kRunning = 6;
constexpr int64_t kRunningLegacy = 1;
constexpr int64_t kOperationFailed = 3;

int64_t shownActivityType(int64_t type) {
    return type == kRunningLegacy ? kRunning : type;
}

// The strap's own answer "operation failed" to the running type: a strap that knows only the
// older one. A write refused at the link says nothing of which types the strap knows.
bool refusedCurrentRunningType(int64_t type, const VLOptionalError& error) {
    return type == kRunning && error && error->code == kOperationFailed &&
           error->domain == VLDeviceControlPointErrorDomainHelper::kDomain &&
           !VLControlPointDecoder::isTellingRefusalAtTheLink();
}

// A profile of the abstract base has no activity type: it is never the running one.
bool refusedCurrentRunningProfile(const VLCalibrationProfilePtr& profile,
                                  const VLOptionalError& error) {
    if (!profile || !error)
        return false;
    try {
        return refusedCurrentRunningType(profile->activityType(), error);
    } catch (const VLAbstractMethodException&) {
        return false;
    }
}

}  // namespace

VLHeartrateConnection::VLHeartrateConnection() : VLSensorConnection(VL_SENSORTYPE_HEARTRATE) {}

std::shared_ptr<VLHeartrateConnection> VLHeartrateConnection::self() {
    return std::static_pointer_cast<VLHeartrateConnection>(shared_from_this());
}

std::shared_ptr<VLHeartrateConnection> VLHeartrateConnection::outermostHeartrateConnection() const {
    auto me = std::const_pointer_cast<VLHeartrateConnection>(
        std::static_pointer_cast<const VLHeartrateConnection>(shared_from_this()));
    auto outer = std::dynamic_pointer_cast<VLHeartrateConnection>(me->heldConnection());
    return outer ? outer : me;
}

// ---- application-side objects ----

template <class Object>
std::shared_ptr<Object> VLHeartrateConnection::outermostObjectIn(ObjectSlot<Object> slot) const {
    auto outer = outermostHeartrateConnection();
    std::lock_guard<std::mutex> lock(outer->delegatesMutex_);
    return ((*outer).*slot).lock();
}

template <class Object>
void VLHeartrateConnection::setObjectIn(ObjectSlot<Object> slot, std::weak_ptr<Object> object) {
    std::lock_guard<std::mutex> lock(delegatesMutex_);
    this->*slot = std::move(object);
}

std::shared_ptr<VLHeartrateConnectionPULSRXDelegate>
VLHeartrateConnection::heartrateConnectionPULSRXDelegate() const {
    return outermostObjectIn(&VLHeartrateConnection::heartrateConnectionPULSRXDelegate_);
}

void VLHeartrateConnection::setHeartrateConnectionPULSRXDelegate(
    std::weak_ptr<VLHeartrateConnectionPULSRXDelegate> delegate) {
    setObjectIn(&VLHeartrateConnection::heartrateConnectionPULSRXDelegate_, std::move(delegate));
}

std::shared_ptr<VLHeartrateConnectionPULSRXSpeedProvider>
VLHeartrateConnection::motionAnalysisProcessingSpeedProvider() const {
    return outermostObjectIn(&VLHeartrateConnection::motionAnalysisProcessingSpeedProvider_);
}

void VLHeartrateConnection::setMotionAnalysisProcessingSpeedProvider(
    std::weak_ptr<VLHeartrateConnectionPULSRXSpeedProvider> provider) {
    setObjectIn(&VLHeartrateConnection::motionAnalysisProcessingSpeedProvider_,
                std::move(provider));
}

std::shared_ptr<VLVorlaActivitySessionManagementDelegate>
VLHeartrateConnection::activitySessionManagementDelegate() const {
    return outermostObjectIn(&VLHeartrateConnection::activitySessionManagementDelegate_);
}

void VLHeartrateConnection::setActivitySessionManagementDelegate(
    std::weak_ptr<VLVorlaActivitySessionManagementDelegate> delegate) {
    setObjectIn(&VLHeartrateConnection::activitySessionManagementDelegate_, std::move(delegate));
}

// ---- service and data ----

std::shared_ptr<VLBTLEHeartrateService> VLHeartrateConnection::heartrateService() const {
    return std::dynamic_pointer_cast<VLBTLEHeartrateService>(
        serviceProcessorForSensorType(VL_SENSORTYPE_HEARTRATE));
}

std::shared_ptr<VLHeartrateData> VLHeartrateConnection::getHeartrateData() const {
    auto data = std::dynamic_pointer_cast<VLHeartrateData>(getData());
    if (std::dynamic_pointer_cast<VLBTLEHeartrateData>(data)) {
        if (auto service = heartrateService())
            service->clearRRIntervalCache();
    }
    return data;
}

std::shared_ptr<VLHeartrateRawData> VLHeartrateConnection::getHeartrateRawData() const {
    return std::dynamic_pointer_cast<VLHeartrateRawData>(getRawData());
}

std::shared_ptr<VLVorlaMotionAnalysisData> VLHeartrateConnection::getMotionAnalysisData() const {
    auto service = heartrateService();
    return service ? service->getMotionAnalysisData() : nullptr;
}

double VLHeartrateConnection::motionAnalysisLastDataTime() const {
    auto service = heartrateService();
    return service ? service->motionAnalysisLastDataTime() : -1;
}

bool VLHeartrateConnection::pulsrxCpSetDeviceTimePerformed() const {
    auto service = heartrateService();
    return service && service->pulsrxCpSetDeviceTimePerformed();
}

// ---- commands ----

template <class Call>
bool VLHeartrateConnection::toService(Call call) const {
    auto service = requestTarget(heartrateService());
    return service ? call(*service) : false;
}

bool VLHeartrateConnection::getActivityType() {
    return toService([](auto& s) { return s.requestDeviceActivityModeSetting(); });
}
bool VLHeartrateConnection::setActivityType(int64_t activityType) {
    return toService([&](auto& s) { return s.changeDeviceActivityModeSetting(activityType); });
}
bool VLHeartrateConnection::getActivityCalibrationForActivityType(int64_t activityType) {
    return toService(
        [&](auto& s) { return s.getMotionAnalysisCalibrationForActivityType(activityType); });
}
bool VLHeartrateConnection::setActivityCalibration(const VLCalibrationProfilePtr& profile) {
    return toService([&](auto& s) { return s.setMotionAnalysisCalibration(profile); });
}
bool VLHeartrateConnection::resetActivityCalibrationToDefaultsForActivityType(
    int64_t activityType) {
    return toService(
        [&](auto& s) { return s.resetActivityCalibrationToDefaultsForActivityType(activityType); });
}
bool VLHeartrateConnection::cancelActivityCalibrationCommand() {
    return toService([](auto& s) { return s.cancelMotionAnalysisCalibrationCommand(); });
}
bool VLHeartrateConnection::beginActivitySessionListDownload() {
    return toService([](auto& s) { return s.requestActivitySessionList(); });
}
bool VLHeartrateConnection::beginActivitySessionDownloadWithSummary(
    const VLSessionSummaryPtr& summary) {
    return toService([&](auto& s) { return s.downloadSessionMatchingSummary(summary); });
}
bool VLHeartrateConnection::beginAllSessionStorageDownload() {
    return toService([](auto& s) { return s.dumpAllSessionStorage(); });
}
bool VLHeartrateConnection::eraseAllActivitySessions() {
    return toService([](auto& s) { return s.eraseAllActivitySessions(); });
}
bool VLHeartrateConnection::getNewestSessionTimestamp() {
    return toService([](auto& s) { return s.getNewestSessionTimestamp(); });
}
bool VLHeartrateConnection::getCurrentSessionInformation() {
    return toService([](auto& s) { return s.getCurrentSessionInformation(); });
}
bool VLHeartrateConnection::forceCloseCurrentSession() {
    return toService([](auto& s) { return s.forceCloseCurrentSession(); });
}
bool VLHeartrateConnection::abortCurrentDownloadOperation() {
    return toService([](auto& s) { return s.abortCurrentDownloadOperation(); });
}
bool VLHeartrateConnection::performVibrationWithPattern(
    const std::vector<VLVibrationPatternEntry>& pattern) {
    return toService([&](auto& s) { return s.performVibrationWithPattern(pattern); });
}
bool VLHeartrateConnection::sendKeepActiveWithHRActiveSimulated(double value) {
    return toService([&](auto& s) { return s.sendKeepActiveWithHRActiveSimulated(value); });
}

// ---- lifecycle ----

void VLHeartrateConnection::setConnectionStatus(VLSensorConnectionStatus status) {
    VLSensorConnection::setConnectionStatus(status);
    // Only the connection its transport drives receives the strap's events.
    if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED || childConnection())
        return;
    if (auto service = heartrateService())
        service->setPulsrxSensorDelegate(self());
}

void VLHeartrateConnection::disconnect() {
    if (!childConnection()) {
        if (auto service = heartrateService()) {
            // The requests its control point still keeps end here, and so does a transfer whose
            // parts were on their way, each told as not sent (on the main thread), and the
            // delegate is let go of there after them.
            service->endControlPointRequests();
            if (auto controlPoint = service->vorlaPULSRXControlPointCh())
                controlPoint->endTransfersWithConnection();
            VLRunOnMainThread([service] { service->setPulsrxSensorDelegate({}); });
        }
    }
    VLSensorConnection::disconnect();
}

// ---- delivery ----

void VLHeartrateConnection::postNotificationLater(const char* name, const VLOptionalError& error,
                                                  const VLCalibrationProfilePtr* profile) {
    if (!speaksForHeldConnection(*this))
        return;
    auto outer = outermostHeartrateConnection();
    std::map<std::string, std::any> userInfo;
    if (profile && *profile)
        userInfo[kCalibrationProfileKey] = *profile;
    if (error)
        userInfo[kUnderlyingErrorKey] = *error;
    // Told whose answer it is, for the library to tell its own apart from the application's.
    if (VLVorlaPULSRXControlPointCh::isTellingLibraryAnswer())
        userInfo[kAskedByLibraryKey] = true;
    std::string notificationName = name;
    platform::DispatchQueue::main()->async([outer, notificationName, userInfo] {
        platform::NotificationCenter::defaultCenter().post(notificationName, outer.get(), userInfo);
    });
}

// The application always hears from the main thread, after the event's notification, of the
// connection it holds (as the notification names it); the delegate is looked up again there, as
// it may have changed meanwhile. A child let go of tells nothing (speaksForHeldConnection).
void VLHeartrateConnection::deliverToStrapLater(StrapCall call) {
    if (!speaksForHeldConnection(*this))
        return;
    auto me = self();
    platform::DispatchQueue::main()->async([me, call = std::move(call)] {
        if (auto d = me->heartrateConnectionPULSRXDelegate())
            call(*d, me->outermostHeartrateConnection());
    });
}

void VLHeartrateConnection::deliverFirstAnsweredLater(
    std::initializer_list<std::pair<const char*, StrapCall>> calls) {
    auto d = heartrateConnectionPULSRXDelegate();
    if (!d)
        return;
    for (const auto& [selector, call] : calls) {
        if (d->respondsToSelector(selector)) {
            deliverToStrapLater(call);
            return;
        }
    }
}

std::optional<std::pair<VLCalibrationProfilePtr, VLOptionalError>>
VLHeartrateConnection::calibrationToReport(
    const VLCalibrationProfilePtr& profile, const VLOptionalError& error,
    const std::function<bool(const VLCalibrationProfilePtr&)>& retry) {
    if (!refusedCurrentRunningProfile(profile, error))
        return std::make_pair(profile, error);
    VLCalibrationProfilePtr kept = profile;
    if (auto running =
            std::dynamic_pointer_cast<VLVorlaMotionAnalysisCalibrationProfileRunning>(kept))
        running->transformToLegacyUnfiltered();
    // The retry takes the refused request's turn, before those asked after it, and is asked
    // for the one who asked the refused one.
    VLControlPointDecoder::AskedInStead inStead;
    std::optional<VLControlPointDecoder::AskedByLibrary> forLibrary;
    if (VLVorlaPULSRXControlPointCh::isTellingLibraryAnswer())
        forLibrary.emplace();
    if (retry(kept))
        return std::nullopt;
    return std::make_pair(kept,
                          VLOptionalError(VLVorlaPULSRXControlPointCh::makeUnableToSendError()));
}

bool VLHeartrateConnection::isLibraryAnswer() {
    return VLVorlaPULSRXControlPointCh::isTellingLibraryAnswer();
}

void VLHeartrateConnection::deliverToSessionLater(SessionCall call) {
    if (!speaksForHeldConnection(*this))
        return;
    auto me = self();
    platform::DispatchQueue::main()->async([me, call = std::move(call)] {
        if (auto d = me->activitySessionManagementDelegate())
            call(*d, me->outermostHeartrateConnection());
    });
}

void VLHeartrateConnection::pulsrxSensorDidGetDeviceTime(const VLOptionalDate& date,
                                                         const VLOptionalError& error) {
    if (!heartrateConnectionPULSRXDelegate())
        return;
    deliverToStrapLater([date, error](auto& d, const auto& c) {
        d.hrPULSRXConnectionDidGetDeviceTime(c, date, error);
    });
}

void VLHeartrateConnection::pulsrxSensorDidSetDeviceTimeWithError(const VLOptionalError& error) {
    postNotificationLater(notificationCenterNameForPULSRXDidDidReceiveDeviceReady(), error);
    bool suppressed = checkShouldSuppressDelegateCallbackWithSelector(kDidReceiveDeviceReady);
    if (error || suppressed)
        return;
    deliverFirstAnsweredLater({{kDidReceiveDeviceReady, [](auto& d, const auto& c) {
                                    d.hrPULSRXConnectionDidReceiveDeviceReady(c);
                                }}});
}

void VLHeartrateConnection::pulsrxSensorDidGetActivityType(uint64_t activityType,
                                                           const VLOptionalError& error) {
    int64_t type = shownActivityType(static_cast<int64_t>(activityType));
    postNotificationLater(notificationCenterNameForPULSRXDidGetActivityTypeWithError(), error);
    if (checkShouldSuppressDelegateCallbackWithSelector(kDidGetActivityType))
        return;
    deliverFirstAnsweredLater(
        {{kDidGetActivityType,
          [type, error](auto& d, const auto& c) {
              d.hrPULSRXConnectionDidGetActivityType(c, type, error);
          }},
         {kDidReceiveCurrentActivityTypeSetting, [type](auto& d, const auto& c) {
              d.hrPULSRXConnectionDidReceiveCurrentActivityTypeSetting(c, type);
          }}});
}

void VLHeartrateConnection::pulsrxSensorDidSetActivityType(uint64_t activityType,
                                                           const VLOptionalError& error) {
    auto type = static_cast<int64_t>(activityType);
    if (refusedCurrentRunningType(type, error)) {
        // Straps that only know the older running type take it instead, in the refused one's
        // turn, for the one who asked it.
        VLControlPointDecoder::AskedInStead inStead;
        std::optional<VLControlPointDecoder::AskedByLibrary> forLibrary;
        if (VLVorlaPULSRXControlPointCh::isTellingLibraryAnswer())
            forLibrary.emplace();
        if (setActivityType(kRunningLegacy))
            return;
        deliverSetActivityType(kRunning, VLVorlaPULSRXControlPointCh::makeUnableToSendError());
        return;
    }
    deliverSetActivityType(shownActivityType(type), error);
}

void VLHeartrateConnection::deliverSetActivityType(int64_t type, const VLOptionalError& error) {
    postNotificationLater(notificationCenterNameForPULSRXDidSetActivityTypeWithError(), error);
    if (isLibraryAnswer() ||
        checkShouldSuppressDelegateCallbackWithSelector(kDidSetActivityType))
        return;
    deliverFirstAnsweredLater(
        {{kDidSetActivityType,
          [type, error](auto& d, const auto& c) {
              d.hrPULSRXConnectionDidSetActivityType(c, type, error);
          }},
         {kDidReceiveCurrentActivityTypeSetting, [type](auto& d, const auto& c) {
              d.hrPULSRXConnectionDidReceiveCurrentActivityTypeSetting(c, type);
          }}});
}

void VLHeartrateConnection::pulsrxSensorDidGetActivityCalibration(
    const VLCalibrationProfilePtr& profile, const VLOptionalError& error) {
    auto answer = calibrationToReport(profile, error, [this](const VLCalibrationProfilePtr& kept) {
        return getActivityCalibrationForActivityType(kept->activityType());
    });
    if (answer)
        deliverGetActivityCalibration(answer->first, answer->second);
}

void VLHeartrateConnection::deliverGetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                                          const VLOptionalError& error) {
    postNotificationLater(notificationCenterNameForPULSRXDidGetCalibrationWithError(), error,
                          &profile);
    if (isLibraryAnswer() ||
        checkShouldSuppressDelegateCallbackWithSelector(kDidGetActivityCalibration))
        return;
    deliverFirstAnsweredLater(
        {{kDidGetActivityCalibration,
          [profile, error](auto& d, const auto& c) {
              d.hrPULSRXConnectionDidGetActivityCalibration(c, profile, error);
          }},
         {kDidCompleteGetCalibrationOperation, [profile](auto& d, const auto& c) {
              d.hrPULSRXConnectionDidCompleteGetCalibrationOperation(c, profile);
          }}});
}

void VLHeartrateConnection::pulsrxSensorDidSetActivityCalibration(
    const VLCalibrationProfilePtr& profile, const VLOptionalError& error) {
    auto answer = calibrationToReport(profile, error, [this](const VLCalibrationProfilePtr& kept) {
        return setActivityCalibration(kept);
    });
    if (answer)
        deliverSetActivityCalibration(answer->first, answer->second);
}

void VLHeartrateConnection::deliverSetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                                          const VLOptionalError& error) {
    postNotificationLater(notificationCenterNameForPULSRXDidSetCalibrationWithError(), error);
    // One suppression covers both calls.
    if (isLibraryAnswer() ||
        checkShouldSuppressDelegateCallbackWithSelector(kDidSetActivityCalibration))
        return;
    auto d = heartrateConnectionPULSRXDelegate();
    if (!d)
        return;
    if (d->respondsToSelector(kDidSetActivityCalibration)) {
        deliverToStrapLater([error](auto& d, const auto& c) {
            d.hrPULSRXConnectionDidSetActivityCalibrationWithError(c, error);
        });
    }
    if (d->respondsToSelector(kDidCompleteSetCalibrationOperation)) {
        bool success = !error;
        deliverToStrapLater([success](auto& d, const auto& c) {
            d.hrPULSRXConnectionDidCompleteSetCalibrationOperation(c, success);
        });
    }
}

void VLHeartrateConnection::pulsrxSensorDidResetActivityCalibrationToDefaultsForActivityType(
    uint64_t activityType, const VLOptionalError& error) {
    auto type = static_cast<int64_t>(activityType);
    if (refusedCurrentRunningType(type, error)) {
        VLControlPointDecoder::AskedInStead inStead;
        std::optional<VLControlPointDecoder::AskedByLibrary> forLibrary;
        if (VLVorlaPULSRXControlPointCh::isTellingLibraryAnswer())
            forLibrary.emplace();
        if (resetActivityCalibrationToDefaultsForActivityType(kRunningLegacy))
            return;
        deliverResetActivityCalibration(type, VLVorlaPULSRXControlPointCh::makeUnableToSendError());
        return;
    }
    deliverResetActivityCalibration(type, error);
}

void VLHeartrateConnection::deliverResetActivityCalibration(int64_t, const VLOptionalError& error) {
    postNotificationLater(notificationCenterNameForPULSRXDidResetCalibrationWithError(), error);
    if (isLibraryAnswer() ||
        checkShouldSuppressDelegateCallbackWithSelector(kDidResetActivityCalibration))
        return;
    deliverFirstAnsweredLater(
        {{kDidResetActivityCalibration, [error](auto& d, const auto& c) {
              d.hrPULSRXConnectionDidResetActivityCalibrationToDefaultsWithError(c, error);
          }}});
}

void VLHeartrateConnection::pulsrxSensorDidPerformVibrationWithError(const VLOptionalError& error) {
    if (!heartrateConnectionPULSRXDelegate())
        return;
    deliverToStrapLater([error](auto& d, const auto& c) {
        d.hrPULSRXConnectionDidPerformVibrationWithError(c, error);
    });
}

void VLHeartrateConnection::pulsrxSensorDidSendKeepActiveWithError(const VLOptionalError& error) {
    if (!heartrateConnectionPULSRXDelegate())
        return;
    deliverToStrapLater([error](auto& d, const auto& c) {
        d.hrPULSRXConnectionDidSendKeepActiveWithError(c, error);
    });
}

void VLHeartrateConnection::pulsrxSensorDidReceiveTapEvent(uint64_t tapValue) {
    postNotificationLater(notificationCenterNameForPULSRXDidReceiveTapEvent(), std::nullopt);
    if (checkShouldSuppressDelegateCallbackWithSelector(kDidReceiveTapEvent))
        return;
    deliverFirstAnsweredLater({{kDidReceiveTapEvent, [tapValue](auto& d, const auto& c) {
                                    d.hrPULSRXConnectionDidReceiveTapEvent(c, tapValue);
                                }}});
}

// ---- session answers ----

#define VL_TO_SESSION(call)                                           \
    do {                                                              \
        if (!activitySessionManagementDelegate())                     \
            return;                                                   \
        deliverToSessionLater([=](auto& d, const auto& c) { call; }); \
    } while (0)

void VLHeartrateConnection::pulsrxSensorDidGetCurrentSessionInformation(
    const VLSessionSummaryPtr& summary, const VLOptionalError& error) {
    VL_TO_SESSION(d.sensorConnectionDidGetCurrentSessionInformation(c, summary, error));
}
void VLHeartrateConnection::pulsrxSensorDidForceCloseCurrentSession(
    const VLSessionSummaryPtr& summary, const VLOptionalError& error) {
    VL_TO_SESSION(d.sensorConnectionDidForceCloseCurrentSession(c, summary, error));
}
void VLHeartrateConnection::pulsrxSensorDidEraseAllSessionsWithError(const VLOptionalError& error) {
    VL_TO_SESSION(d.sensorConnectionDidEraseAllSessionsWithError(c, error));
}
void VLHeartrateConnection::pulsrxSensorDidGetNewestSessionTimestamp(const VLOptionalDate& date,
                                                                     const VLOptionalError& error) {
    VL_TO_SESSION(d.sensorConnectionDidGetNewestSessionTimestamp(c, date, error));
}
void VLHeartrateConnection::pulsrxSensorDidBeginActivitySessionListDownloadWithError(
    const VLOptionalError& error) {
    VL_TO_SESSION(d.sensorConnectionDidBeginActivitySessionListDownloadWithError(c, error));
}
void VLHeartrateConnection::pulsrxSensorDidBeginActivitySessionDownloadWithError(
    const VLOptionalError& error) {
    VL_TO_SESSION(d.sensorConnectionDidBeginActivitySessionDownloadWithError(c, error));
}
void VLHeartrateConnection::pulsrxSensorDidBeginAllSessionStorageDownloadWithError(
    const VLOptionalError& error) {
    VL_TO_SESSION(d.sensorConnectionDidBeginAllSessionStorageDownloadWithError(c, error));
}
void VLHeartrateConnection::pulsrxSensorDidProgressActivitySessionListDownloadToCount(
    uint16_t count, uint16_t total) {
    VL_TO_SESSION(d.sensorConnectionDidProgressActivitySessionListDownloadToCount(c, count, total));
}
void VLHeartrateConnection::pulsrxSensorDidCompleteActivitySessionListDownload(
    const std::optional<VLSessionSummaryList>& sessions, const VLOptionalError& error) {
    VL_TO_SESSION(d.sensorConnectionDidCompleteActivitySessionListDownload(c, sessions, error));
}
void VLHeartrateConnection::pulsrxSensorDidProgressActivitySessionDownloadToPercent(
    double fraction) {
    VL_TO_SESSION(d.sensorConnectionDidProgressActivitySessionDownloadToPercent(c, fraction));
}
void VLHeartrateConnection::pulsrxSensorDidCompleteActivitySessionDownload(
    const VLSessionPtr& session, const VLOptionalError& error) {
    VL_TO_SESSION(d.sensorConnectionDidCompleteActivitySessionDownload(c, session, error));
}
void VLHeartrateConnection::pulsrxSensorDidProgressAllSessionStorageDownloadToPercent(
    double fraction) {
    VL_TO_SESSION(d.sensorConnectionDidProgressAllSessionStorageDownloadToPercent(c, fraction));
}
void VLHeartrateConnection::pulsrxSensorDidCompleteAllSessionStorageDownload(
    const VLOptionalBytes& storage, const VLOptionalError& error) {
    VL_TO_SESSION(d.sensorConnectionDidCompleteAllSessionStorageDownload(c, storage, error));
}
void VLHeartrateConnection::pulsrxSensorDidReceiveNewSessionInProgressEventWithSessionSummary(
    const VLSessionSummaryPtr& summary, const VLOptionalError& error) {
    VL_TO_SESSION(
        d.sensorConnectionDidReceiveNewSessionInProgressEventWithSessionSummary(c, summary, error));
}
void VLHeartrateConnection::pulsrxSensorDidReceiveSessionClosedEventWithEventInfo(
    const VLSessionClosedInfoPtr& info, const VLOptionalError& error) {
    VL_TO_SESSION(d.sensorConnectionDidReceiveSessionClosedEventWithEventInfo(c, info, error));
}

#undef VL_TO_SESSION

std::optional<double> VLHeartrateConnection::pulsrxSensorSpeedForMotionAnalysisProcessing(bool) {
    auto provider = motionAnalysisProcessingSpeedProvider();
    if (!provider)
        return std::nullopt;
    return provider->hrPULSRXConnectionSpeedForMotionAnalysisProcessing(
        outermostHeartrateConnection(), true);
}

void VLHeartrateConnection::registerProfile() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLBTLEServiceProcessorRegistry::registerProcessor(
            VLBTLEHeartrateService::kServiceNumber,
            [] { return std::make_shared<VLBTLEHeartrateService>(); });
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_HEARTRATE, [] { return std::make_shared<VLHeartrateConnection>(); });
    });
}
