#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrator.h"

#include "VLConnector/calibration/VLLiveCalibrators.h"
#include <map>

#include "platform/runtime/DispatchQueue.h"

namespace {
constexpr double kDeviceTimeout = 10.0;

// Per strap (the sender its connection posts as): the reports of commands a calibrator ended
// that the main queue has yet to deliver. Kept per strap, not per calibrator: they are the
// library's answers of their kind, and the calibrator that takes the strap next (the first one
// let go of, or aborted) would take them for its own.
std::map<const void*, int>& endedCommandReportsDue() {
    static std::map<const void*, int> due;
    return due;
}

using LiveStrapCalibrators = VLLiveCalibrators<VLVorlaMotionAnalysisCalibrator>;
}  // namespace

VLVorlaMotionAnalysisCalibrator::VLVorlaMotionAnalysisCalibrator(
    std::shared_ptr<VLMotionStrapLink> connection)
    : sensorConnection_(std::move(connection)),
      timerTarget_(std::make_shared<std::weak_ptr<VLVorlaMotionAnalysisCalibrator>>()) {
    auto target = timerTarget_;
    deviceTimeoutTimer_ = VLTimer::timerWithBlock(
        [target] {
            if (auto self = target->lock())
                self->_deviceTimeoutTimerDidExpire();
        },
        kDeviceTimeout, false);
}

void VLVorlaMotionAnalysisCalibrator::finishSetUp() {
    *timerTarget_ = weak_from_this();
    LiveStrapCalibrators::add(weak_from_this());
}

bool VLVorlaMotionAnalysisCalibrator::isStrapTakenByAnother() const {
    auto strapOf = [](const VLVorlaMotionAnalysisCalibrator& c) -> const void* {
        return c.sensorConnection_ ? c.sensorConnection_->notificationSender() : nullptr;
    };
    return LiveStrapCalibrators::isDeviceTakenByAnother(
        *this, strapOf,
        [](const VLVorlaMotionAnalysisCalibrator& c) { return c.isCalibratingOrUploading(); });
}

VLVorlaMotionAnalysisCalibrator::~VLVorlaMotionAnalysisCalibrator() {
    // Let go of without an abort: what it started on the strap ends as an abort ends it (the
    // command under way, the suppressions on the connection), without a word to the delegate.
    // The subclasses have ended their own work already.
    VLVorlaMotionAnalysisCalibrator::stopCalibrationWork();
    observations_.stopObservingAll();
}

bool VLVorlaMotionAnalysisCalibrator::beginCalibration() {
    std::optional<VLError> error;
    if (state_ == VLVorlaCalibratorStateCalibrating)
        error = VLVorlaMotionAnalysisCalibratorError(
            1, "Unable to begin calibration - the calibrator is already in the working state");
    else if (isCalibratingOrUploading())
        error = VLVorlaMotionAnalysisCalibratorError(
            1, "Unable to begin calibration - an upload to the device is still in progress");
    else if (isStrapTakenByAnother())
        error = VLVorlaMotionAnalysisCalibratorError(
            1,
            "Unable to begin calibration - the device is being calibrated by another "
            "calibrator");
    if (!sensorConnection_ || sensorConnection_->connectionStatus() != 2)
        error = VLVorlaMotionAnalysisCalibratorError(
            3, "Unable to begin calibration - device unavailable");
    if (!error) {
        _changeState(VLVorlaCalibratorStateCalibrating);
        return true;
    }
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidBeginCalibrationProcessWithError(*this, *error);
    });
    return false;
}

bool VLVorlaMotionAnalysisCalibrator::continueCalibration() {
    // A failed calibration may have paused before it failed: it does not go on.
    if (workingStatus_ == VLVorlaCalibratorWorkingPaused &&
        state_ == VLVorlaCalibratorStateCalibrating)
        return true;
    auto error = VLVorlaMotionAnalysisCalibratorError(
        1, "Unable to continue calibration - the calibrator is not in the paused state");
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidContinueCalibrationProcessWithError(*this, error);
    });
    return false;
}

void VLVorlaMotionAnalysisCalibrator::stopCalibrationWork() {
    ++workStops_;
    observations_.stopObservingAll();
    // First, while the command's suppression still holds: the strap connection's report of the
    // ended command is the calibrator's, not the application's.
    endStrapCommand();
    if (sensorConnection_) {
        for (const auto& handle : handleNotes_)
            sensorConnection_->undoSuppressNextDelegateCallbackForSelectorWithHandle(handle);
        if (uploadHandle_)
            sensorConnection_->undoSuppressNextDelegateCallbackForSelectorWithHandle(
                *uploadHandle_);
    }
    handleNotes_.clear();
    uploadHandle_.reset();
    // A timer left running would end an aborted calibration later as a time-out.
    _cancelDeviceTimoutTimer();
}

void VLVorlaMotionAnalysisCalibrator::abortCalibration() {
    auto keepAlive = shared_from_this();
    const bool uploading = state_ == VLVorlaCalibratorStateUploading || isPreparingUpload();
    // An upload being prepared reads the strap before it writes a profile: never a reset.
    const bool reset = state_ == VLVorlaCalibratorStateUploading && uploadIsReset_;
    stopCalibrationWork();
    // Idle again: nothing is under way, and a new calibration may begin.
    _changeState(VLVorlaCalibratorStateIdle);
    _changeWorkingStatus(VLVorlaCalibratorWorkingNone);
    // An upload the application waits for ends, and says how.
    if (uploading) {
        auto error = reset ? VLVorlaMotionAnalysisCalibratorError(
                                 4, "Unable to reset calibration - reset aborted")
                           : VLVorlaMotionAnalysisCalibratorError(
                                 4,
                                 "Unable to upload new calibration profile to device - upload "
                                 "aborted");
        toDelegate([&](auto& d) {
            d.vorlaMotionAnalysisCalibratorDidCompleteUploadingWithError(*this, error);
        });
    }
}

bool VLVorlaMotionAnalysisCalibrator::writeProfileToStrap(
    const VLVorlaCalibrationProfilePtr& profile) {
    if (!profile || !sensorConnection_ || !sensorConnection_->setActivityCalibration(profile))
        return false;
    strapCommandUnderWay_ = true;
    return true;
}

bool VLVorlaMotionAnalysisCalibrator::setActivityTypeOnStrap() {
    if (!sensorConnection_ || !sensorConnection_->setActivityType(_getActivityType()))
        return false;
    strapCommandUnderWay_ = true;
    return true;
}

bool VLVorlaMotionAnalysisCalibrator::readCalibrationFromStrap() {
    if (!sensorConnection_ ||
        !sensorConnection_->getActivityCalibrationForActivityType(_getActivityType()))
        return false;
    strapCommandUnderWay_ = true;
    return true;
}

void VLVorlaMotionAnalysisCalibrator::endStrapCommand() {
    if (!strapCommandUnderWay_)
        return;
    strapCommandUnderWay_ = false;
    if (!sensorConnection_ || !sensorConnection_->cancelActivityCalibrationCommand())
        return;
    // The connection has queued its report of the ended command on the main queue: once the
    // queue has come past this point, that report is behind.
    const void* strap = sensorConnection_->notificationSender();
    ++endedCommandReportsDue()[strap];
    platform::DispatchQueue::main()->async([strap] {
        auto& due = endedCommandReportsDue();
        if (auto it = due.find(strap); it != due.end() && --it->second <= 0)
            due.erase(it);
    });
}

bool VLVorlaMotionAnalysisCalibrator::takeStrapAnswer(const platform::Notification& answer) {
    if (!answer.userInfo.count(VLCalibrationNotifications::kAskedByLibraryKey))
        return false;
    if (sensorConnection_ && endedCommandReportsDue().count(sensorConnection_->notificationSender()))
        return false;
    strapCommandUnderWay_ = false;
    return true;
}

void VLVorlaMotionAnalysisCalibrator::_abortCalibrationWithError(const VLError& error) {
    auto keepAlive = shared_from_this();
    stopCalibrationWork();
    _changeState(VLVorlaCalibratorStateFailed);
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidFailCalibrationProcessWithError(*this, error);
    });
}

void VLVorlaMotionAnalysisCalibrator::_completeCalibrationWithNewCalibrationProfile(
    const VLVorlaCalibrationProfilePtr& profile) {
    auto keepAlive = shared_from_this();
    theNewCalibrationProfile_ = profile;
    const auto workStops = workStops_;
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidCompleteCalibrationProcessWithNewCalibrationProfile(
            *this, profile);
    });
    // Aborted on hearing it: the strap keeps the profile it has.
    if (workStops_ != workStops)
        return;
    _sendCalibrationProfileToDevice(profile);
}

bool VLVorlaMotionAnalysisCalibrator::_sendCalibrationProfileToDevice(
    const VLVorlaCalibrationProfilePtr& profile) {
    _changeState(VLVorlaCalibratorStateUploading);
    uploadIsReset_ = false;
    if (!sensorConnection_) {
        notifyDelegateDidCompleteUploadingWithError(VLVorlaMotionAnalysisCalibratorError(
            4, "Unable to upload new calibration profile to device - device not available"));
        return false;
    }
    Handle handle =
        sensorConnection_->suppressNextDelegateCallbackForSelector(kSelectorDidSetCalibration);
    // Only this strap's answer: another strap's calibrator uploads at the same time.
    observe(VLCalibrationNotifications::kSetCalibration, sensorConnection_->notificationSender(),
            &VLVorlaMotionAnalysisCalibrator::deviceDidSetCalibration);
    if (writeProfileToStrap(profile)) {
        uploadHandle_ = handle;
        _startDeviceTimeoutTimer();
        return true;
    }
    sensorConnection_->undoSuppressNextDelegateCallbackForSelectorWithHandle(handle);
    notifyDelegateDidCompleteUploadingWithError(VLVorlaMotionAnalysisCalibratorError(
        4, "Unable to upload new calibration profile to device - device not available"));
    return false;
}

bool VLVorlaMotionAnalysisCalibrator::uploadDefaultCalibrationProfile() {
    if (isCalibratingOrUploading() || isStrapTakenByAnother())
        return false;
    _changeState(VLVorlaCalibratorStateUploading);
    uploadIsReset_ = true;
    if (!sensorConnection_) {
        notifyDelegateDidCompleteUploadingWithError(VLVorlaMotionAnalysisCalibratorError(
            4, "Unable to reset calibration - device not available"));
        return false;
    }
    Handle handle =
        sensorConnection_->suppressNextDelegateCallbackForSelector(kSelectorDidResetCalibration);
    observe(VLCalibrationNotifications::kResetCalibration, sensorConnection_->notificationSender(),
            &VLVorlaMotionAnalysisCalibrator::deviceDidResetCalibration);
    if (sensorConnection_->resetActivityCalibrationToDefaultsForActivityType(_getActivityType())) {
        strapCommandUnderWay_ = true;
        uploadHandle_ = handle;
        _startDeviceTimeoutTimer();
        return true;
    }
    sensorConnection_->undoSuppressNextDelegateCallbackForSelectorWithHandle(handle);
    notifyDelegateDidCompleteUploadingWithError(VLVorlaMotionAnalysisCalibratorError(
        4, "Unable to reset calibration - device not available"));
    return false;
}

bool VLVorlaMotionAnalysisCalibrator::retryCalibrationProfileUpload() {
    if (state_ != VLVorlaCalibratorStateUploadFinished || isPreparingUpload() ||
        isStrapTakenByAnother())
        return false;
    return _sendCalibrationProfileToDevice(theNewCalibrationProfile_);
}

void VLVorlaMotionAnalysisCalibrator::deviceDidSetCalibration(const platform::Notification& n) {
    deviceDidAnswerUpload(n);
}

void VLVorlaMotionAnalysisCalibrator::deviceDidResetCalibration(const platform::Notification& n) {
    deviceDidAnswerUpload(n);
}

void VLVorlaMotionAnalysisCalibrator::deviceDidAnswerUpload(const platform::Notification& n) {
    if (!takeStrapAnswer(n))
        return;
    observations_.stopObserving(n.name);
    notifyDelegateDidCompleteUploadingWithError(VLCalibrationUnderlyingError(n.userInfo));
}

void VLVorlaMotionAnalysisCalibrator::notifyDelegateDidCompleteUploadingWithError(
    const std::optional<VLError>& error) {
    auto keepAlive = shared_from_this();
    _changeState(VLVorlaCalibratorStateUploadFinished);
    observations_.stopObservingAll();
    // Given up (time-out): what the strap has not taken yet goes no more.
    endStrapCommand();
    _cancelDeviceTimoutTimer();
    // Answered or given up: the suppression has served (a late answer stays unheard).
    uploadHandle_.reset();
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidCompleteUploadingWithError(*this, error);
    });
}

void VLVorlaMotionAnalysisCalibrator::_deviceTimeoutTimerDidExpire() {
    if (state_ == VLVorlaCalibratorStateUploading)
        notifyDelegateDidCompleteUploadingWithError(VLVorlaMotionAnalysisCalibratorError(
            3, "Unable to upload new calibration profile to device - device time out"));
    else
        _abortCalibrationWithError(
            VLVorlaMotionAnalysisCalibratorError(3, "Calibration failed - device time out"));
}

void VLVorlaMotionAnalysisCalibrator::_changeState(int64_t state) {
    if (state == state_)
        return;
    state_ = state;
    toDelegate([&](auto& d) { d.vorlaMotionAnalysisCalibratorDidChangeState(*this, state); });
}

void VLVorlaMotionAnalysisCalibrator::_changeWorkingStatus(int64_t status) {
    if (status == workingStatus_)
        return;
    workingStatus_ = status;
    toDelegate(
        [&](auto& d) { d.vorlaMotionAnalysisCalibratorDidChangeWorkingStatus(*this, status); });
}

void VLVorlaMotionAnalysisCalibrator::_startDeviceTimeoutTimer() {
    _startDeviceTimeoutTimerCustom(kDeviceTimeout);
}

void VLVorlaMotionAnalysisCalibrator::_startDeviceTimeoutTimerCustom(double seconds) {
    deviceTimeoutTimer_->cancel();
    deviceTimeoutTimer_->setTimerInterval(seconds);
    deviceTimeoutTimer_->start();
}

void VLVorlaMotionAnalysisCalibrator::_cancelDeviceTimoutTimer() {
    deviceTimeoutTimer_->cancel();
}

void VLVorlaMotionAnalysisCalibrator::_noteCallbackSupressCallHandle(const Handle& handle) {
    handleNotes_.push_back(handle);
}

int64_t VLVorlaMotionAnalysisCalibrator::_getActivityType() const {
    throw VLAbstractMethodException("ABSTRACT METHOD");
}
