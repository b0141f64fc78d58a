#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorRunning.h"

#include <cmath>
#include <initializer_list>

#include "VLConnector/calibration/QuadraticCurveFitter.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisData.h"

namespace {
constexpr double kBeginRecordingMargin = 80.0;
constexpr double kEndRecordingMargin = 110.0;
constexpr double kNoMotionTimeout = 5.0;
constexpr double kSmallestAverage = 0.01;
constexpr double kDefaultRunningA = 310.3;
constexpr double kDefaultRunningB = -196.1;
constexpr double kDefaultRunningC = 33.3;
constexpr const char* kSelectorDidSetActivityType = "hrPULSRXConnection:didSetActivityType:error:";
constexpr const char* kSelectorDidGetCalibration =
    "hrPULSRXConnection:didGetActivityCalibration:error:";

using Self = VLVorlaMotionAnalysisCalibratorRunning;

// A phase average a curve can be made from: at least the smallest usable one (so never zero,
// negative or not a number).
bool isUsableAverage(double value) {
    return std::isfinite(value) && value >= kSmallestAverage;
}

// The strap keeps its coefficients as single floats: each must be a finite one (a speed beyond
// what a float holds would make an infinite curve).
bool fitFloats(std::initializer_list<double> coefficients) {
    for (double value : coefficients) {
        if (!std::isfinite(static_cast<float>(value)))
            return false;
    }
    return true;
}
}  // namespace

std::shared_ptr<Self> Self::initWithSensorConnection(std::shared_ptr<VLMotionStrapLink> c) {
    return initForActivity(0, std::move(c));
}

std::shared_ptr<Self> Self::initForActivity(int64_t activity,
                                            std::shared_ptr<VLMotionStrapLink> connection) {
    if (!connection)
        return nullptr;
    std::shared_ptr<Self> calibrator(new Self(std::move(connection)));
    calibrator->finishSetUp();
    calibrator->activity_ = activity;
    return calibrator;
}

Self::~VLVorlaMotionAnalysisCalibratorRunning() {
    if (calibrationPhase_)
        calibrationPhase_->setDelegate(nullptr);
    // Let go of without an abort: its phase, timers and data updates end as at an abort.
    stopCalibrationWork();
}

void Self::fail(int64_t code, const std::string& text) {
    _abortCalibrationWithError(VLVorlaMotionAnalysisCalibratorError(code, text));
}

bool Self::phaseIsRecording() const {
    return calibrationPhase_ && calibrationPhase_->isRecordingData();
}

bool Self::beginCalibration() {
    // The extended calibration fits the running curve: walking phases cannot give it.
    if (extendedCalibrationEnabled_ && activity_ != 0) {
        auto error = VLVorlaMotionAnalysisCalibratorError(
            2, "Unable to begin calibration - the extended calibration is for running only");
        toDelegate([&](auto& d) {
            d.vorlaMotionAnalysisCalibratorDidBeginCalibrationProcessWithError(*this, error);
        });
        return false;
    }
    if (!VLVorlaMotionAnalysisCalibrator::beginCalibration())
        return false;
    numberOfPhases_ = extendedCalibrationEnabled_ ? 3 : 1;
    // A new calibration measures from its first phase, whatever an earlier one reached.
    currentPhase_ = 0;
    remainingTimeInPhase_ = kPhaseDuration;
    speedPhaseAverages_.clear();
    maDataPhaseAverages_.clear();
    if (noMotionTimer_)
        noMotionTimer_->cancel();
    std::weak_ptr<Self> weak = weakSelf<Self>();
    noMotionTimer_ = VLTimer::timerWithBlock(
        [weak] {
            if (auto self = weak.lock())
                self->noMotionTimeOutTimerDidExpire();
        },
        kNoMotionTimeout, false);
    setDeviceActivityType();
    startCalibrationPhase();
    return true;
}

bool Self::continueCalibration() {
    if (!VLVorlaMotionAnalysisCalibrator::continueCalibration())
        return false;
    startCalibrationPhase();
    return true;
}

void Self::stopCalibrationWork() {
    readingForDefaultUpload_ = false;
    getCalibrationProfileSuccesBlock_ = nullptr;
    if (calibrationPhase_)
        calibrationPhase_->abortPhase();
    stopDataUpdates();
    VLVorlaMotionAnalysisCalibrator::stopCalibrationWork();
}

void Self::_deviceTimeoutTimerDidExpire() {
    auto keepAlive = shared_from_this();
    if (readingForDefaultUpload_) {
        // No phase runs: the default upload ends, unsent, as an unanswered upload does.
        stopCalibrationWork();
        notifyDelegateDidCompleteUploadingWithError(VLVorlaMotionAnalysisCalibratorError(
            3, "Unable to upload new calibration profile to device - device time out"));
        return;
    }
    resetCurrentPhaseWithError(std::nullopt);
    VLVorlaMotionAnalysisCalibrator::_deviceTimeoutTimerDidExpire();
}

// Strap set-up

void Self::setDeviceActivityType() {
    auto strap = sensorConnection();
    Handle handle = strap->suppressNextDelegateCallbackForSelector(kSelectorDidSetActivityType);
    // Kept, so that an abort before the strap's answer gives the application its call back.
    _noteCallbackSupressCallHandle(handle);
    // Only this strap's answers: another strap may be calibrated at the same time.
    observe(VLCalibrationNotifications::kSetActivityType, strap->notificationSender(),
            &Self::deviceDidSetActivityType);
    if (!setActivityTypeOnStrap()) {
        strap->undoSuppressNextDelegateCallbackForSelectorWithHandle(handle);
        observations_.stopObserving(VLCalibrationNotifications::kSetActivityType);
        handleDeviceError();
    }
}

void Self::deviceDidSetActivityType(const platform::Notification& n) {
    if (!takeStrapAnswer())
        return;
    if (n.userInfo.empty()) {
        getCalibrationProfileFromDevice(nullptr);
        return;
    }
    if (phaseIsRecording())
        handleDeviceError();
    else
        setDeviceActivityType();
}

void Self::getCalibrationProfileFromDevice(Block block) {
    auto strap = sensorConnection();
    Handle handle = strap->suppressNextDelegateCallbackForSelector(kSelectorDidGetCalibration);
    _noteCallbackSupressCallHandle(handle);
    getCalibrationProfileSuccesBlock_ = std::move(block);
    observe(VLCalibrationNotifications::kGetCalibration, strap->notificationSender(),
            &Self::didGetCalibrationProfileFromDevice);
    if (!readCalibrationFromStrap()) {
        strap->undoSuppressNextDelegateCallbackForSelectorWithHandle(handle);
        observations_.stopObserving(VLCalibrationNotifications::kGetCalibration);
        readingForDefaultUpload_ = false;
        getCalibrationProfileSuccesBlock_ = nullptr;
        handleDeviceError();
    }
}

void Self::didGetCalibrationProfileFromDevice(const platform::Notification& n) {
    if (!takeStrapAnswer())
        return;
    auto keepAlive = shared_from_this();
    if (readingForDefaultUpload_) {
        // The default upload's read is answered: its time-out ends, and so does the observation.
        readingForDefaultUpload_ = false;
        _cancelDeviceTimoutTimer();
        observations_.stopObserving(n.name);
    }
    if (VLCalibrationUnderlyingError(n.userInfo)) {
        if (state() == VLVorlaCalibratorStateCalibrating && !phaseIsRecording())
            getCalibrationProfileFromDevice(getCalibrationProfileSuccesBlock_);
        else {
            getCalibrationProfileSuccesBlock_ = nullptr;
            handleDeviceError();
        }
        return;
    }
    auto it = n.userInfo.find(VLCalibrationNotifications::kCalibrationProfileKey);
    RunningProfilePtr profile;
    if (it != n.userInfo.end()) {
        if (const auto* p = std::any_cast<VLVorlaCalibrationProfilePtr>(&it->second))
            profile = std::dynamic_pointer_cast<VLVorlaMotionAnalysisCalibrationProfileRunning>(*p);
        else if (const auto* r = std::any_cast<RunningProfilePtr>(&it->second))
            profile = *r;
    }
    existingCalibrationProfile_ = profile;
    if (activity_ == 1 && profile && profile->activityType() == 1)
        fail(8, "Device does not support walking calibration. Please update firmware.");
    if (getCalibrationProfileSuccesBlock_) {
        Block block = std::move(getCalibrationProfileSuccesBlock_);
        getCalibrationProfileSuccesBlock_ = nullptr;
        block();
    }
}

void Self::handleDeviceError() {
    auto error = VLVorlaMotionAnalysisCalibratorError(
        3, "Unable to begin or reset calibration - device unavailable");
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidBeginCalibrationProcessWithError(*this, error);
    });
}

// Phases and data

void Self::startCalibrationPhase() {
    if (calibrationPhase_)
        calibrationPhase_->setDelegate(nullptr);
    calibrationPhase_ = VLCalibrationPhase::initWithDuration(kPhaseDuration, kBeginRecordingMargin,
                                                             kEndRecordingMargin);
    calibrationPhase_->setDelegate(this);
    calibrationPhase_->startPhase();
    startDataUpdates();
    _changeWorkingStatus(VLVorlaCalibratorWorkingRecording);
}

void Self::startDataUpdates() {
    observe(VLCalibrationNotifications::kConnectorHasData, nullptr,
            &Self::hardwareConnectorHasData);
    _startDeviceTimeoutTimer();
}

void Self::stopDataUpdates() {
    observations_.stopObservingAll();
    _cancelDeviceTimoutTimer();
    cancelNoMotionTimeOutTimer();
}

void Self::startNoMotionTimeOutTimer() {
    if (noMotionTimer_) {
        noMotionTimer_->cancel();
        noMotionTimer_->start();
    }
}

void Self::cancelNoMotionTimeOutTimer() {
    if (noMotionTimer_)
        noMotionTimer_->cancel();
}

void Self::hardwareConnectorHasData(const platform::Notification&) {
    auto strap = sensorConnection();
    double t = strap->motionAnalysisLastDataTime();
    if (t == lastDataTimeStamp_)
        return;
    _startDeviceTimeoutTimer();
    auto record = strap->getMotionAnalysisData();
    if (record && phaseIsRecording()) {
        if (record->motionTimestamp() != lastMotionTimeStamp_) {
            startNoMotionTimeOutTimer();
            if (activity_ == 0) {
                if (auto gct = record->runningGroundContactTimeSeconds())
                    calibrationPhase_->addXValue(*gct, std::nullopt);
            } else if (activity_ == 1) {
                if (record->cadenceRPM() != 0)
                    calibrationPhase_->addXValue(record->cadenceRPM(), std::nullopt);
            } else {
                fail(2, "Calibration failed - calibration type not supported");
                return;
            }
        }
        lastMotionTimeStamp_ = record->motionTimestamp();
    }
    lastDataTimeStamp_ = t;
}

void Self::noMotionTimeOutTimerDidExpire() {
    if (phaseIsRecording())
        resetCurrentPhaseWithError(VLVorlaMotionAnalysisCalibratorError(
            7, "No-motion dectected, aborting calibration phase"));
}

void Self::resetCurrentPhaseWithError(const std::optional<VLError>& error) {
    if (calibrationPhase_)
        calibrationPhase_->abortPhase();
    stopDataUpdates();
    remainingTimeInPhase_ = kPhaseDuration;
    notifyDelegateDidEndPhaseWithError(error);
}

void Self::notifyDelegateDidEndPhaseWithError(const std::optional<VLError>& error) {
    if (workingStatus() == VLVorlaCalibratorWorkingPaused)
        return;
    _changeWorkingStatus(VLVorlaCalibratorWorkingPaused);
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidEndCalibrationPhaseWithError(*this, error);
    });
}

void Self::calibrationPhaseDidProgressToElapsedTime(VLCalibrationPhase&, double elapsed,
                                                    double total) {
    remainingTimeInPhase_ = total - elapsed;
    double overall = currentPhase_ * kPhaseDuration + elapsed;
    double overallTotal = numberOfPhases_ * kPhaseDuration;
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidProgressToElapsedTime(*this, overall, overallTotal);
    });
}

bool Self::calibrationPhaseRequestsAverageXValue(VLCalibrationPhase&, bool) {
    fail(5, "Calibration failed - missing required motion analysis data");
    return true;
}

bool Self::calibrationPhaseRequestsAverageYValue(VLCalibrationPhase&, bool) {
    // A calibration that has just failed for its motion data asks nobody for a speed.
    if (state() != VLVorlaCalibratorStateCalibrating)
        return true;
    stopDataUpdates();
    requestSpeedForCurrentPhase();
    return true;
}

void Self::requestSpeedForCurrentPhase() {
    _changeWorkingStatus(VLVorlaCalibratorWorkingWaitingForApplication);
    auto d = delegate();
    if (!d || !d->vorlaMotionAnalysisCalibratorDoesRequireSpeedToContinue(*this, true))
        fail(5, "Calibration failed - missing required speed data");
}

void Self::setAverageSpeedForCurrentPhase(std::optional<double> speed) {
    averageSpeed_ = speed;
    if (speed && calibrationPhase_)
        calibrationPhase_->setAverageYValueForPhase(*speed);
}

void Self::calibrationPhaseDidComplete(VLCalibrationPhase&, double x, double y) {
    maDataPhaseAverages_.push_back(x);
    speedPhaseAverages_.push_back(y);
    if (currentPhase_ >= numberOfPhases_ - 1) {
        processCalibration();
        return;
    }
    ++currentPhase_;
    remainingTimeInPhase_ = kPhaseDuration;
    notifyDelegateDidEndPhaseWithError(std::nullopt);
}

void Self::calibrationPhaseDidFailWithError(VLCalibrationPhase&, const VLError& error) {
    fail(8, error.text);
}

// Processing

void Self::processCalibration() {
    auto keepAlive = shared_from_this();
    if (!existingCalibrationProfile_) {
        fail(8, "Calibration failed - unable to retrieve existing calibration profile");
        return;
    }
    _changeWorkingStatus(VLVorlaCalibratorWorkingProcessing);
    bool ok = extendedCalibrationEnabled_ ? processExtendedCalibrationRunning()
                                          : processRegularCalibration();
    // A processing step that fails has reported its own error; one report is enough.
    if (ok)
        _completeCalibrationWithNewCalibrationProfile(existingCalibrationProfile_);
}

bool Self::processRegularCalibration() {
    if (maDataPhaseAverages_.empty() || maDataPhaseAverages_.size() != speedPhaseAverages_.size()) {
        fail(8, "Calibration failed - failed to acquire required data");
        return false;
    }
    double x = maDataPhaseAverages_.front();
    double s = speedPhaseAverages_.front();
    if (!isUsableAverage(x) || !isUsableAverage(s)) {
        fail(8, "Calibration failed - data invalid");
        return false;
    }
    if (activity_ == 0)
        return processRegularCalibrationRunningForMeasuredSpeed(s, x);
    return processRegularCalibrationWalkingForMeasuredSpeed(s, x);
}

bool Self::processRegularCalibrationRunningForMeasuredSpeed(double s, double t) {
    double c =
        s - (kDefaultRunningA * t * t + kDefaultRunningB * t + kDefaultRunningC) + kDefaultRunningC;
    if (!fitFloats({c})) {
        fail(8, "Calibration failed - data invalid");
        return false;
    }
    auto& p = *existingCalibrationProfile_;
    p.setRunningCurveComponentsA(static_cast<float>(kDefaultRunningA));
    p.setRunningCurveComponentsB(static_cast<float>(kDefaultRunningB));
    p.setRunningCurveComponentsC(static_cast<float>(c));
    return true;
}

bool Self::processRegularCalibrationWalkingForMeasuredSpeed(double s, double k) {
    double a = 0, b = 0;
    defaultCalibrationValuesWalkingA(&a, &b);
    double leg = legLength();
    double shiftedB = s / leg - (k * a + b) + b;
    if (!fitFloats({leg * a, leg * shiftedB})) {
        fail(8, "Calibration failed - data invalid");
        return false;
    }
    existingCalibrationProfile_->setWalkingCurveComponentsA(static_cast<float>(leg * a));
    existingCalibrationProfile_->setWalkingCurveComponentsB(static_cast<float>(leg * shiftedB));
    return true;
}

bool Self::processExtendedCalibrationRunning() {
    // Only ground-contact times of running phases make points of the running curve.
    if (activity_ != 0) {
        fail(2, "Calibration failed - calibration type not supported");
        return false;
    }
    if (maDataPhaseAverages_.size() != speedPhaseAverages_.size()) {
        fail(8, "Calibration failed - failed to acquire required data");
        return false;
    }
    // As for one phase: a phase run at no speed (or a contact time of nothing) is no point of
    // the curve.
    for (size_t i = 0; i < maDataPhaseAverages_.size(); ++i) {
        if (!isUsableAverage(maDataPhaseAverages_[i]) || !isUsableAverage(speedPhaseAverages_[i])) {
            fail(8, "Calibration failed - data invalid");
            return false;
        }
    }
    QuadraticCurveFitter fitter;
    for (size_t i = 0; i < maDataPhaseAverages_.size(); ++i)
        fitter.addPointWithXValue(maDataPhaseAverages_[i], speedPhaseAverages_[i]);
    // Too few distinct ground-contact times: no curve, and the strap keeps its own.
    if (!fitter.isSolvable()) {
        fail(8, "Calibration failed - the phases do not determine a speed curve");
        return false;
    }
    double a = 0, b = 0, c = 0;
    fitter.computeCurveParameterAOut(&a, &b, &c, nullptr);
    if (!fitFloats({a, b, c})) {
        fail(8, "Calibration failed - data invalid");
        return false;
    }
    existingCalibrationProfile_->setRunningCurveComponentsA(static_cast<float>(a));
    existingCalibrationProfile_->setRunningCurveComponentsB(static_cast<float>(b));
    existingCalibrationProfile_->setRunningCurveComponentsC(static_cast<float>(c));
    return true;
}

// Defaults

bool Self::uploadDefaultCalibrationProfileForActivity(int64_t activity, int64_t gender,
                                                      std::optional<double> stature) {
    // As the reset to the strap's defaults: not inside a calibration, and not while an upload
    // waits, whose answer the new upload would take for its own.
    if (isCalibratingOrUploading() || isStrapTakenByAnother())
        return false;
    activity_ = activity;
    gender_ = gender;
    stature_ = stature.value_or(0);
    std::weak_ptr<Self> weak = weakSelf<Self>();
    readingForDefaultUpload_ = true;
    getCalibrationProfileFromDevice([weak] {
        if (auto self = weak.lock())
            self->uploadDefaultCalibrationProfileRunning();
    });
    if (readingForDefaultUpload_)
        _startDeviceTimeoutTimer();
    return true;
}

void Self::uploadDefaultCalibrationProfileRunning() {
    if (!existingCalibrationProfile_) {
        fail(4, "Calibration upload failed - unable to retrieve existing calibration profile");
        return;
    }
    auto& p = *existingCalibrationProfile_;
    if (activity_ == 0) {
        p.setRunningCurveComponentsA(static_cast<float>(kDefaultRunningA));
        p.setRunningCurveComponentsB(static_cast<float>(kDefaultRunningB));
        p.setRunningCurveComponentsC(static_cast<float>(kDefaultRunningC));
    } else if (activity_ == 1) {
        double a = 0, b = 0;
        defaultCalibrationValuesWalkingA(&a, &b);
        double leg = legLength();
        // A stature beyond reason gives a line the strap's floats cannot hold.
        if (!fitFloats({leg * a, leg * b})) {
            fail(8, "Calibration failed - data invalid");
            return;
        }
        p.setWalkingCurveComponentsA(static_cast<float>(leg * a));
        p.setWalkingCurveComponentsB(static_cast<float>(leg * b));
    } else {
        fail(2, "Calibration upload failed - activity type unknown");
        return;
    }
    _sendCalibrationProfileToDevice(existingCalibrationProfile_);
}

double Self::legLength() const {
    double cm;
    if (stature_ > 100) {
        if (gender_ == 1)
            cm = 0.617 * stature_ - 15.5;
        else if (gender_ == 2)
            cm = 0.601 * stature_ - 11.8;
        else
            cm = 0.609 * stature_ - 13.7;
    } else {
        cm = gender_ == 1 ? 95.0 : (gender_ == 2 ? 86.0 : 91.0);
    }
    return cm / 100.0;
}

void Self::defaultCalibrationValuesWalkingA(double* a, double* b) const {
    double outA, outB;
    if (gender_ == 1) {
        outA = 0.022, outB = -0.8664;
    } else if (gender_ == 2) {
        outA = 0.0171, outB = -0.452;
    } else {
        outA = 0.0193, outB = -0.6332;
    }
    if (a)
        *a = outA;
    if (b)
        *b = outB;
}
