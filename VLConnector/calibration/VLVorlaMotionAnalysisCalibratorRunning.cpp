#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorRunning.h"

#include <cmath>
#include <initializer_list>

#include "VLConnector/calibration/QuadraticCurveFitter.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisData.h"

namespace {
constexpr double kBeginRecordingMargin = 80.0;
constexpr double kEndRecordingMargin = 110.0;
constexpr double kNoMotionTimeout = 5.0;
// The pause before a calibration read the strap refused is asked again.
constexpr double kReadAgainPause = 1.0;
constexpr double kSmallestAverage = 0.01;
constexpr double kDefaultRunningA = 310.3;
constexpr double kDefaultRunningB = -196.1;
constexpr double kDefaultRunningC = 33.3;
constexpr const char* kSelectorDidGetCalibration =
    "hrPULSRXConnection:didGetActivityCalibration:error:";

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

std::shared_ptr<VLVorlaMotionAnalysisCalibratorRunning>
VLVorlaMotionAnalysisCalibratorRunning::initWithSensorConnection(
    std::shared_ptr<VLMotionStrapLink> c) {
    return initForActivity(0, std::move(c));
}

std::shared_ptr<VLVorlaMotionAnalysisCalibratorRunning>
VLVorlaMotionAnalysisCalibratorRunning::initForActivity(
    int64_t activity, std::shared_ptr<VLMotionStrapLink> connection) {
    if (!connection)
        return nullptr;
    std::shared_ptr<VLVorlaMotionAnalysisCalibratorRunning> calibrator(
        new VLVorlaMotionAnalysisCalibratorRunning(std::move(connection)));
    calibrator->finishSetUp();
    calibrator->activity_ = activity;
    return calibrator;
}

VLVorlaMotionAnalysisCalibratorRunning::~VLVorlaMotionAnalysisCalibratorRunning() {
    if (calibrationPhase_)
        calibrationPhase_->setDelegate(nullptr);
    // Let go of without an abort: its phase, timers and data updates end as at an abort.
    stopCalibrationWork();
}

void VLVorlaMotionAnalysisCalibratorRunning::fail(int64_t code, const std::string& text) {
    _abortCalibrationWithError(VLVorlaMotionAnalysisCalibratorError(code, text));
}

bool VLVorlaMotionAnalysisCalibratorRunning::phaseIsRecording() const {
    return calibrationPhase_ && calibrationPhase_->isRecordingData();
}

bool VLVorlaMotionAnalysisCalibratorRunning::beginCalibration() {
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
    std::weak_ptr<VLVorlaMotionAnalysisCalibratorRunning> weak =
        weakSelf<VLVorlaMotionAnalysisCalibratorRunning>();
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

bool VLVorlaMotionAnalysisCalibratorRunning::continueCalibration() {
    if (!VLVorlaMotionAnalysisCalibrator::continueCalibration())
        return false;
    startCalibrationPhase();
    return true;
}

void VLVorlaMotionAnalysisCalibratorRunning::stopCalibrationWork() {
    readAgain_.cancel();
    readingForDefaultUpload_ = false;
    getCalibrationProfileSuccesBlock_ = nullptr;
    if (calibrationPhase_)
        calibrationPhase_->abortPhase();
    stopDataUpdates();
    VLVorlaMotionAnalysisCalibrator::stopCalibrationWork();
}

void VLVorlaMotionAnalysisCalibratorRunning::_deviceTimeoutTimerDidExpire() {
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

void VLVorlaMotionAnalysisCalibratorRunning::setDeviceActivityType() {
    auto strap = sensorConnection();
    Handle handle = strap->suppressNextDelegateCallbackForSelector(kSelectorDidSetActivityType);
    // Kept, so that an abort before the strap's answer gives the application its call back.
    _noteCallbackSupressCallHandle(handle);
    // Only this strap's answers: another strap may be calibrated at the same time.
    observe(VLCalibrationNotifications::kSetActivityType, strap->notificationSender(),
            &VLVorlaMotionAnalysisCalibratorRunning::deviceDidSetActivityType);
    if (!setActivityTypeOnStrap()) {
        strap->undoSuppressNextDelegateCallbackForSelectorWithHandle(handle);
        observations_.stopObserving(VLCalibrationNotifications::kSetActivityType);
        handleDeviceError();
    }
}

void VLVorlaMotionAnalysisCalibratorRunning::deviceDidSetActivityType(
    const platform::Notification& n) {
    if (!takeStrapAnswer(n))
        return;
    if (!VLCalibrationUnderlyingError(n.userInfo)) {
        getCalibrationProfileFromDevice(nullptr);
        return;
    }
    if (phaseIsRecording())
        handleDeviceError();
    else
        setDeviceActivityType();
}

void VLVorlaMotionAnalysisCalibratorRunning::getCalibrationProfileFromDevice(Block block) {
    auto strap = sensorConnection();
    Handle handle = strap->suppressNextDelegateCallbackForSelector(kSelectorDidGetCalibration);
    _noteCallbackSupressCallHandle(handle);
    getCalibrationProfileSuccesBlock_ = std::move(block);
    observe(VLCalibrationNotifications::kGetCalibration, strap->notificationSender(),
            &VLVorlaMotionAnalysisCalibratorRunning::didGetCalibrationProfileFromDevice);
    if (!readCalibrationFromStrap()) {
        strap->undoSuppressNextDelegateCallbackForSelectorWithHandle(handle);
        observations_.stopObserving(VLCalibrationNotifications::kGetCalibration);
        readingForDefaultUpload_ = false;
        getCalibrationProfileSuccesBlock_ = nullptr;
        handleDeviceError();
    }
}

void VLVorlaMotionAnalysisCalibratorRunning::didGetCalibrationProfileFromDevice(
    const platform::Notification& n) {
    if (!takeStrapAnswer(n))
        return;
    auto keepAlive = shared_from_this();
    if (readingForDefaultUpload_) {
        // The default upload's read is answered: its time-out ends, and so does the observation.
        readingForDefaultUpload_ = false;
        _cancelDeviceTimoutTimer();
        observations_.stopObserving(n.name);
    }
    if (VLCalibrationUnderlyingError(n.userInfo)) {
        if (state() == VLVorlaCalibratorStateCalibrating && !phaseIsRecording()) {
            // Asked again once a pause has passed: a strap that refuses at once (another
            // command holds it) would otherwise be asked again and again without end.
            observations_.stopObserving(n.name);
            std::weak_ptr<VLVorlaMotionAnalysisCalibratorRunning> weak =
                weakSelf<VLVorlaMotionAnalysisCalibratorRunning>();
            readAgain_.cancel();
            readAgain_ = platform::DispatchQueue::main()->asyncAfter(
                platform::seconds(kReadAgainPause), [weak] {
                    auto self = weak.lock();
                    if (!self || self->state() != VLVorlaCalibratorStateCalibrating ||
                        self->phaseIsRecording())
                        return;
                    self->getCalibrationProfileFromDevice(self->getCalibrationProfileSuccesBlock_);
                });
        } else {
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

void VLVorlaMotionAnalysisCalibratorRunning::handleDeviceError() {
    auto error = VLVorlaMotionAnalysisCalibratorError(
        3, "Unable to begin or reset calibration - device unavailable");
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidBeginCalibrationProcessWithError(*this, error);
    });
}

// Phases and data

void VLVorlaMotionAnalysisCalibratorRunning::startCalibrationPhase() {
    if (calibrationPhase_)
        calibrationPhase_->setDelegate(nullptr);
    calibrationPhase_ = VLCalibrationPhase::initWithDuration(kPhaseDuration, kBeginRecordingMargin,
                                                             kEndRecordingMargin);
    calibrationPhase_->setDelegate(this);
    calibrationPhase_->startPhase();
    startDataUpdates();
    _changeWorkingStatus(VLVorlaCalibratorWorkingRecording);
}

void VLVorlaMotionAnalysisCalibratorRunning::startDataUpdates() {
    observe(VLCalibrationNotifications::kConnectorHasData, nullptr,
            &VLVorlaMotionAnalysisCalibratorRunning::hardwareConnectorHasData);
    _startDeviceTimeoutTimer();
}

void VLVorlaMotionAnalysisCalibratorRunning::stopDataUpdates() {
    observations_.stopObservingAll();
    _cancelDeviceTimoutTimer();
    cancelNoMotionTimeOutTimer();
}

void VLVorlaMotionAnalysisCalibratorRunning::startNoMotionTimeOutTimer() {
    if (noMotionTimer_) {
        noMotionTimer_->cancel();
        noMotionTimer_->start();
    }
}

void VLVorlaMotionAnalysisCalibratorRunning::cancelNoMotionTimeOutTimer() {
    if (noMotionTimer_)
        noMotionTimer_->cancel();
}

void VLVorlaMotionAnalysisCalibratorRunning::hardwareConnectorHasData(
    const platform::Notification&) {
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

void VLVorlaMotionAnalysisCalibratorRunning::noMotionTimeOutTimerDidExpire() {
    if (phaseIsRecording())
        resetCurrentPhaseWithError(VLVorlaMotionAnalysisCalibratorError(
            7, "No-motion dectected, aborting calibration phase"));
}

void VLVorlaMotionAnalysisCalibratorRunning::resetCurrentPhaseWithError(
    const std::optional<VLError>& error) {
    if (calibrationPhase_)
        calibrationPhase_->abortPhase();
    stopDataUpdates();
    remainingTimeInPhase_ = kPhaseDuration;
    notifyDelegateDidEndPhaseWithError(error);
}

void VLVorlaMotionAnalysisCalibratorRunning::notifyDelegateDidEndPhaseWithError(
    const std::optional<VLError>& error) {
    if (workingStatus() == VLVorlaCalibratorWorkingPaused)
        return;
    _changeWorkingStatus(VLVorlaCalibratorWorkingPaused);
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidEndCalibrationPhaseWithError(*this, error);
    });
}

void VLVorlaMotionAnalysisCalibratorRunning::calibrationPhaseDidProgressToElapsedTime(
    VLCalibrationPhase&, double elapsed, double total) {
    remainingTimeInPhase_ = total - elapsed;
    double overall = currentPhase_ * kPhaseDuration + elapsed;
    double overallTotal = numberOfPhases_ * kPhaseDuration;
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidProgressToElapsedTime(*this, overall, overallTotal);
    });
}

bool VLVorlaMotionAnalysisCalibratorRunning::calibrationPhaseRequestsAverageXValue(
    VLCalibrationPhase&, bool) {
    fail(5, "Calibration failed - missing required motion analysis data");
    return true;
}

bool VLVorlaMotionAnalysisCalibratorRunning::calibrationPhaseRequestsAverageYValue(
    VLCalibrationPhase&, bool) {
    // A calibration that has just failed for its motion data asks nobody for a speed.
    if (state() != VLVorlaCalibratorStateCalibrating)
        return true;
    stopDataUpdates();
    requestSpeedForCurrentPhase();
    return true;
}

void VLVorlaMotionAnalysisCalibratorRunning::requestSpeedForCurrentPhase() {
    _changeWorkingStatus(VLVorlaCalibratorWorkingWaitingForApplication);
    auto d = delegate();
    if (!d || !d->vorlaMotionAnalysisCalibratorDoesRequireSpeedToContinue(*this, true))
        fail(5, "Calibration failed - missing required speed data");
}

void VLVorlaMotionAnalysisCalibratorRunning::setAverageSpeedForCurrentPhase(
    std::optional<double> speed) {
    averageSpeed_ = speed;
    if (speed && calibrationPhase_)
        calibrationPhase_->setAverageYValueForPhase(*speed);
}

void VLVorlaMotionAnalysisCalibratorRunning::calibrationPhaseDidComplete(VLCalibrationPhase&,
                                                                         double x, double y) {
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

void VLVorlaMotionAnalysisCalibratorRunning::calibrationPhaseDidFailWithError(
    VLCalibrationPhase&, const VLError& error) {
    fail(8, error.text);
}

// Processing

void VLVorlaMotionAnalysisCalibratorRunning::processCalibration() {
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

bool VLVorlaMotionAnalysisCalibratorRunning::processRegularCalibration() {
    if (maDataPhaseAverages_.empty() || maDataPhaseAverages_.size() != speedPhaseAverages_.size()) {
        fail(8, "Calibration failed - failed to acquire required data");
        return false;
    }
    double x = maDataPhaseAverages_.front();
    double s = speedPhaseAverages_.front();
    if (activity_ == 0)
        return processRegularCalibrationRunningForMeasuredSpeed(s, x);
    return processRegularCalibrationWalkingForMeasuredSpeed(s, x);
}

bool VLVorlaMotionAnalysisCalibratorRunning::holdsProfileToCorrect() {
    if (existingCalibrationProfile_)
        return true;
    fail(8, "Calibration failed - unable to retrieve existing calibration profile");
    return false;
}

bool VLVorlaMotionAnalysisCalibratorRunning::isMeasuredPoint(double x, double speed) {
    if (isUsableAverage(x) && isUsableAverage(speed))
        return true;
    fail(8, "Calibration failed - data invalid");
    return false;
}

bool VLVorlaMotionAnalysisCalibratorRunning::processRegularCalibrationRunningForMeasuredSpeed(
    double s, double t) {
    if (!holdsProfileToCorrect())
        return false;
    if (!isMeasuredPoint(t, s))
        return false;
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

bool VLVorlaMotionAnalysisCalibratorRunning::processRegularCalibrationWalkingForMeasuredSpeed(
    double s, double k) {
    if (!holdsProfileToCorrect())
        return false;
    if (!isMeasuredPoint(k, s))
        return false;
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

bool VLVorlaMotionAnalysisCalibratorRunning::processExtendedCalibrationRunning() {
    if (!holdsProfileToCorrect())
        return false;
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

bool VLVorlaMotionAnalysisCalibratorRunning::uploadDefaultCalibrationProfileForActivity(
    int64_t activity, int64_t gender, std::optional<double> stature) {
    // As the reset to the strap's defaults: not inside a calibration, and not while an upload
    // waits, whose answer the new upload would take for its own.
    if (isCalibratingOrUploading() || isStrapTakenByAnother())
        return false;
    activity_ = activity;
    gender_ = gender;
    stature_ = stature.value_or(0);
    std::weak_ptr<VLVorlaMotionAnalysisCalibratorRunning> weak =
        weakSelf<VLVorlaMotionAnalysisCalibratorRunning>();
    readingForDefaultUpload_ = true;
    getCalibrationProfileFromDevice([weak] {
        if (auto self = weak.lock())
            self->uploadDefaultCalibrationProfileRunning();
    });
    if (readingForDefaultUpload_)
        _startDeviceTimeoutTimer();
    return true;
}

void VLVorlaMotionAnalysisCalibratorRunning::uploadDefaultCalibrationProfileRunning() {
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

double VLVorlaMotionAnalysisCalibratorRunning::legLength() const {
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

void VLVorlaMotionAnalysisCalibratorRunning::defaultCalibrationValuesWalkingA(double* a,
                                                                              double* b) const {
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
