#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorXCounting.h"

#include <algorithm>
#include <cmath>

#include "VLConnector/calibration/VLVorlaMotionAnalysisData.h"
#include "platform/runtime/Clock.h"

namespace {
constexpr double kCountdown = 3.0;
constexpr double kSampleRateTimeout = 120.0;
constexpr double kMovementThreshold = 0.01;
constexpr double kStartHold = 4.0;
constexpr double kStartWithin = 20.0;
constexpr double kFinishHoldRepetitions = 4.0;
constexpr double kFinishHoldPosition = 10.0;
constexpr double kFinishWithin = 60.0;
constexpr double kRawScale = 128.0;
constexpr int kAccelerometer = 1;

int16_t scaledReading(const std::optional<double>& reading) {
    if (!reading || std::isnan(*reading))
        return 0;
    return static_cast<int16_t>(std::clamp(std::trunc(*reading * kRawScale), -32768.0, 32767.0));
}

double now() {
    return platform::Clock::referenceDateNow();
}

// The calibrator that last began: the repetition library keeps one sample buffer for the
// process, which that calibrator fills while it calibrates. Main thread only.
std::weak_ptr<VLVorlaMotionAnalysisCalibratorXCounting>& sampleBufferUser() {
    static std::weak_ptr<VLVorlaMotionAnalysisCalibratorXCounting> user;
    return user;
}
}  // namespace

std::shared_ptr<VLVorlaMotionAnalysisCalibratorXCounting>
VLVorlaMotionAnalysisCalibratorXCounting::initWithSensorConnection(
    std::shared_ptr<VLMotionStrapLink> c) {
    if (!c)
        return nullptr;
    std::shared_ptr<VLVorlaMotionAnalysisCalibratorXCounting> calibrator(
        new VLVorlaMotionAnalysisCalibratorXCounting(std::move(c)));
    calibrator->finishSetUp();
    return calibrator;
}

VLVorlaMotionAnalysisCalibratorXCounting::~VLVorlaMotionAnalysisCalibratorXCounting() {
    // Let go of without an abort: the raw stream goes back to what it was and the raw service
    // (which holds this receiver unowned) is left empty, as at an abort.
    stopDataUpdates();
}

void VLVorlaMotionAnalysisCalibratorXCounting::fail(int64_t code, const std::string& text) {
    _abortCalibrationWithError(VLVorlaMotionAnalysisCalibratorError(code, text));
}

bool VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationForNewExercise() {
    // A new exercise must not be checked against the exercise of an earlier calibration.
    if (!isCalibratingOrUploading())
        currentProfile_.reset();
    return beginCalibration();
}

bool VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationForExistingExercise(
    XCountingProfilePtr profile) {
    if (!isCalibratingOrUploading())
        currentProfile_ = std::move(profile);
    return beginCalibration();
}

bool VLVorlaMotionAnalysisCalibratorXCounting::beginCalibration() {
    // Another strap's calibration would reset and fill the buffer this one records into.
    auto user = sampleBufferUser().lock();
    if (user && user.get() != this && user->state() == VLVorlaCalibratorStateCalibrating) {
        auto error = VLVorlaMotionAnalysisCalibratorError(
            1, "Unable to begin calibration - another repetition calibration is in progress");
        toDelegate([&](auto& d) {
            d.vorlaMotionAnalysisCalibratorDidBeginCalibrationProcessWithError(*this, error);
        });
        return false;
    }
    if (!VLVorlaMotionAnalysisCalibrator::beginCalibration())
        return false;
    sampleBufferUser() = weakSelf<VLVorlaMotionAnalysisCalibratorXCounting>();
    // A count given to an earlier calibration that failed before its end is not this one's.
    repetitions_.reset();
    MAAlgo_XCounterCalibrator__reset();
    if (countdownTimer_)
        countdownTimer_->cancel();
    std::weak_ptr<VLVorlaMotionAnalysisCalibratorXCounting> weak =
        weakSelf<VLVorlaMotionAnalysisCalibratorXCounting>();
    countdownTimer_ = VLTimer::timerWithBlock(
        [weak] {
            if (auto self = weak.lock())
                self->countdownTimerDidFire();
        },
        kCountdown, false);
    _changeWorkingStatus(VLVorlaCalibratorWorkingPreparing);
    changeInternalState(PreparingStrap);
    return beginCalibrationConfigureDevice00();
}

void VLVorlaMotionAnalysisCalibratorXCounting::stopCalibrationWork() {
    stopDataUpdates();
    VLVorlaMotionAnalysisCalibrator::stopCalibrationWork();
}

void VLVorlaMotionAnalysisCalibratorXCounting::abortCalibration() {
    auto keepAlive = shared_from_this();
    VLVorlaMotionAnalysisCalibrator::abortCalibration();
    internalState_ = NotCalibrating;
    repetitions_.reset();
}

// Strap preparation

bool VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationConfigureDevice00() {
    auto strap = sensorConnection();
    Handle handle = strap->suppressNextDelegateCallbackForSelector(kSelectorDidSetActivityType);
    _noteCallbackSupressCallHandle(handle);
    observe(VLCalibrationNotifications::kSetActivityType, strap->notificationSender(),
            &VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationConfigureDevice01);
    if (setActivityTypeOnStrap()) {
        _startDeviceTimeoutTimer();
        return true;
    }
    strap->undoSuppressNextDelegateCallbackForSelectorWithHandle(handle);
    observations_.stopObserving(VLCalibrationNotifications::kSetActivityType);
    handleBeginCalibrationFailureForDeviceError();
    return false;
}

void VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationConfigureDevice01(
    const platform::Notification& n) {
    if (!takeStrapAnswer(n))
        return;
    observations_.stopObserving(n.name);
    _cancelDeviceTimoutTimer();
    if (VLCalibrationUnderlyingError(n.userInfo)) {
        handleBeginCalibrationFailureForDeviceError();
        return;
    }
    auto strap = sensorConnection();
    Handle handle = strap->suppressNextDelegateCallbackForSelector(kSelectorDidSetCalibration);
    _noteCallbackSupressCallHandle(handle);
    observe(VLCalibrationNotifications::kSetCalibration, strap->notificationSender(),
            &VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationConfigureDevice02);
    if (writeProfileToStrap(calibrationProfileForCalibration())) {
        _startDeviceTimeoutTimer();
        return;
    }
    strap->undoSuppressNextDelegateCallbackForSelectorWithHandle(handle);
    observations_.stopObserving(VLCalibrationNotifications::kSetCalibration);
    handleBeginCalibrationFailureForDeviceError();
}

void VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationConfigureDevice02(
    const platform::Notification& n) {
    if (!takeStrapAnswer(n))
        return;
    observations_.stopObserving(n.name);
    _cancelDeviceTimoutTimer();
    if (VLCalibrationUnderlyingError(n.userInfo)) {
        handleBeginCalibrationFailureForDeviceError();
        return;
    }
    changeInternalState(WaitingForSampleRate);
    beginCalibrationConfigureDevice03(nullptr);
}

void VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationConfigureDevice03(
    const platform::Notification* n) {
    if (n)
        observations_.stopObserving(n->name);
    _cancelDeviceTimoutTimer();
    if (beginRawDataCollection())
        _startDeviceTimeoutTimerCustom(kSampleRateTimeout);
    else
        handleBeginCalibrationFailureForDeviceError();
}

bool VLVorlaMotionAnalysisCalibratorXCounting::beginRawDataCollection() {
    minimumSampleRate_ = 100;
    sampleRateUsed_ = 0;
    rawService_ = sensorConnection()->rawMotionSensorService();
    if (!rawService_)
        return false;
    rawService_->setControlEventsDelegate(this);
    rawService_->setMeasurementEventsDelegate(this);
    rawStreamWasOn_ = rawService_->isMeasurementActive(kAccelerometer);
    rawService_->activateMeasurements({kAccelerometer});
    return true;
}

void VLVorlaMotionAnalysisCalibratorXCounting::handleBeginCalibrationFailureForDeviceError() {
    auto keepAlive = shared_from_this();
    auto error = VLVorlaMotionAnalysisCalibratorError(
        4, "Unable to begin calibration - device not available");
    toDelegate([&](auto& d) {
        d.vorlaMotionAnalysisCalibratorDidBeginCalibrationProcessWithError(*this, error);
    });
    // The strap cannot be prepared: end the calibration, or the calibrator would stay in its
    // working state for good and refuse every new begin.
    if (state() == VLVorlaCalibratorStateCalibrating) {
        stopCalibrationWork();
        _changeState(VLVorlaCalibratorStateFailed);
    }
}

void VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationConfigureDevice04() {
    _changeWorkingStatus(VLVorlaCalibratorWorkingCountdown);
    changeInternalState(Countdown);
    observe(VLCalibrationNotifications::kConnectorHasData, nullptr,
            &VLVorlaMotionAnalysisCalibratorXCounting::hardwareConnectorHasData);
    observe(VLCalibrationNotifications::kTapEvent, sensorConnection()->notificationSender(),
            &VLVorlaMotionAnalysisCalibratorXCounting::deviceDidReceiveTapEvent);
    countdownTimer_->start();
    _startDeviceTimeoutTimer();
}

void VLVorlaMotionAnalysisCalibratorXCounting::stopDataUpdates() {
    // The service the samples came from, which holds this receiver unowned, whatever the
    // connection answers now; none when this calibration did not take its receiver slots
    // (another calibrator may hold them).
    auto raw = rawService_;
    // The stream goes back to what it was: off only when this calibration switched it on.
    const bool switchOff = raw && !rawStreamWasOn_;
    if (raw) {
        raw->setControlEventsDelegate(nullptr);
        raw->setMeasurementEventsDelegate(nullptr);
        if (switchOff)
            raw->deactivateMeasurements({kAccelerometer});
    }
    rawService_.reset();
    rawStreamWasOn_ = false;
    observations_.stopObservingAll();
    if (countdownTimer_)
        countdownTimer_->cancel();
    _cancelDeviceTimoutTimer();
}

// Raw samples

void VLVorlaMotionAnalysisCalibratorXCounting::
    vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
        const std::optional<VLRawAccelerometerSample>& sample, const std::optional<VLError>&) {
    if (!sample)
        return;
    auto rateOf = [](double rate) {
        return rate <= 0 || std::isnan(rate) ? uint64_t{0}
                                             : static_cast<uint64_t>(std::min(rate, 1e18));
    };
    if (internalState_ == WaitingForSampleRate) {
        if (sample->sampleRate && rateOf(*sample->sampleRate) >= minimumSampleRate_ &&
            sample->xAxisReading && sample->yAxisReading && sample->zAxisReading) {
            sampleRateUsed_ = rateOf(*sample->sampleRate);
            beginCalibrationConfigureDevice04();
        }
        return;
    }
    if (internalState_ != Recording)
        return;
    if (sample->sampleRate && rateOf(*sample->sampleRate) != sampleRateUsed_) {
        fail(4, "Sample rate unstable");
        return;
    }
    if (!MAAlgo_XCounterCalibrator__addSampleToDataVector(scaledReading(sample->xAxisReading),
                                                          scaledReading(sample->yAxisReading),
                                                          scaledReading(sample->zAxisReading)))
        fail(6, "Calibration failed -- time out occured");
}

// Countdown and motion data

void VLVorlaMotionAnalysisCalibratorXCounting::countdownTimerDidFire() {
    if (internalState_ == Countdown)
        changeInternalState(WaitingForStartPosition);
    else if (internalState_ == PreparingStrap)
        fail(4, "Unable to begin calibration - device is not available");
}

double VLVorlaMotionAnalysisCalibratorXCounting::currentHeldTime() const {
    auto record = sensorConnection() ? sensorConnection()->getMotionAnalysisData() : nullptr;
    return record ? record->xCountingCumulativeCorrectPositionHeldTime().value_or(0) : 0;
}

void VLVorlaMotionAnalysisCalibratorXCounting::changeInternalState(int64_t state) {
    internalState_ = state;
    transitionTime_ = now();
    correctPositionTimeOffset_ = currentHeldTime();
    motionCount_ = 0;
}

void VLVorlaMotionAnalysisCalibratorXCounting::hardwareConnectorHasData(
    const platform::Notification&) {
    auto keepAlive = shared_from_this();
    auto strap = sensorConnection();
    double t = strap->motionAnalysisLastDataTime();
    if (t == lastDataTimeStamp_)
        return;
    lastDataTimeStamp_ = t;
    _startDeviceTimeoutTimer();
    auto record = strap->getMotionAnalysisData();
    double moving = record ? record->xCountingCumulativeMovingTime().value_or(0) : 0;
    double held = record ? record->xCountingCumulativeCorrectPositionHeldTime().value_or(0) : 0;
    if (moving - movingTimeOffset_ > kMovementThreshold) {
        correctPositionTimeOffset_ = held;
        ++motionCount_;
    }
    double heldSince = held - correctPositionTimeOffset_;
    switch (internalState_) {
        case WaitingForStartPosition:
            if (heldSince > kStartHold) {
                _changeWorkingStatus(VLVorlaCalibratorWorkingRecording);
                changeInternalState(Recording);
            } else if (now() - transitionTime_ > kStartWithin) {
                fail(6, "Calibration timeout - user did not reach static start position");
            }
            break;
        case Recording:
            if (!exerciseIsPosition() && heldSince > kFinishHoldRepetitions) {
                if (repetitions_)
                    processDataExerciseIsPosition(false);
                else
                    requestNumberOfRepetitions();
            } else if (heldSince > kFinishHoldPosition) {
                repetitions_ = 0;
                processDataExerciseIsPosition(true);
            } else if (now() - transitionTime_ > kFinishWithin) {
                fail(6, "Calibration timeout - user did not reach static finish position");
            }
            break;
        default:
            correctPositionTimeOffset_ = held;
            motionCount_ = 0;
            break;
    }
    movingTimeOffset_ = moving;
}

void VLVorlaMotionAnalysisCalibratorXCounting::requestNumberOfRepetitions() {
    stopDataUpdates();
    changeInternalState(WaitingForRepetitions);
    _changeWorkingStatus(VLVorlaCalibratorWorkingWaitingForApplication);
    if (auto d = delegate())
        d->vorlaMotionAnalysisCalibratorDoesRequireNumberOfRepetitionsToContinue(*this, true);
}

void VLVorlaMotionAnalysisCalibratorXCounting::setNumberOfRepetitionsPerformed(
    std::optional<int64_t> repetitions) {
    // A count belongs to the calibration under way; one given outside it (late, for a
    // calibration that was left) is not kept for the next.
    if (state() != VLVorlaCalibratorStateCalibrating)
        return;
    repetitions_ = repetitions;
    if (internalState_ == WaitingForRepetitions)
        processDataExerciseIsPosition(false);
}

// Processing

void VLVorlaMotionAnalysisCalibratorXCounting::processDataExerciseIsPosition(bool isPosition) {
    auto keepAlive = shared_from_this();
    changeInternalState(Processing);
    _changeWorkingStatus(VLVorlaCalibratorWorkingProcessing);
    stopDataUpdates();

    MAAlgo_CalibrationProfile input;
    if (currentProfile_) {
        int64_t type = currentProfile_->exerciseType();
        if (type == 1 && !isPosition) {
            fail(8, "Calibration failed -- no position detected");
            return;
        }
        if (type == 2 && isPosition) {
            fail(8, "Calibration failed -- no repetitive motion detected");
            return;
        }
        // Type 3 is either, by the count: both outcomes are accepted.
        input = maAlgoCalibrationProfileFromVorlaCalibrationProfile(*currentProfile_);
    } else {
        input = maAlgoCalibrationProfileFromVorlaCalibrationProfile(
            *calibrationProfileForCalibration());
        input.exerciseType = isPosition ? 1 : 2;
    }
    // The count belongs to this recording only.
    const int64_t count = repetitions_.value_or(0);
    repetitions_.reset();
    // A count the strap's 16-bit counter cannot hold would be searched for as another one.
    if (count < 0 || count > 0xFFFF) {
        fail(2, "Calibration failed - number of repetitions is out of range");
        return;
    }
    const auto reps = static_cast<uint16_t>(count);
    // The search does not write the orientation of a repetition result: it starts from 0, as
    // the built-in repetition profiles carry.
    MAAlgo_CalibrationProfile result{};
    if (MAAlgo_XCounterCalibrator__findNewCalibrationProfile(&input, &result, reps,
                                                             MAAlgo_FixExerciseType))
        _completeCalibrationWithNewCalibrationProfile(
            vorlaCalibrationProfileFromMaAlgoCalibrationProfile(result));
    else
        fail(8, "Calibration failed -- no calibration profiled could be resolved for data");
}

VLVorlaMotionAnalysisCalibratorXCounting::XCountingProfilePtr
VLVorlaMotionAnalysisCalibratorXCounting::calibrationProfileForCalibration() {
    auto profile = std::make_shared<XCountingProfile>();
    profile->setExerciseType(1);
    profile->setSensorOrientation(255);
    return profile;
}

MAAlgo_CalibrationProfile
VLVorlaMotionAnalysisCalibratorXCounting::maAlgoCalibrationProfileFromVorlaCalibrationProfile(
    const XCountingProfile& p) {
    MAAlgo_CalibrationProfile r;
    r.exerciseType = static_cast<uint8_t>(p.exerciseType());
    r.axis = static_cast<uint8_t>(p.axis());
    r.sensorOrientation = static_cast<uint8_t>(p.sensorOrientation());
    r.filterFrequency = p.filterFrequency();
    r.cutoff = p.cutoff();
    r.crossingsPerCount = p.crossingsPerCount();
    r.asymmetric = p.asymmetric() ? 1 : 0;
    r.minRepetitionDuration = p.minRepetitionDuration();
    r.maxRepetitionDuration = p.maxRepetitionDuration();
    r.minAccelerationRange = p.minAccelerationRange();
    r.maxAccelerationRange = p.maxAccelerationRange();
    return r;
}

VLVorlaMotionAnalysisCalibratorXCounting::XCountingProfilePtr
VLVorlaMotionAnalysisCalibratorXCounting::vorlaCalibrationProfileFromMaAlgoCalibrationProfile(
    const MAAlgo_CalibrationProfile& r) {
    auto p = std::make_shared<XCountingProfile>();
    p->setExerciseType(r.exerciseType);
    p->setAxis(r.axis);
    p->setSensorOrientation(r.sensorOrientation);
    p->setFilterFrequency(r.filterFrequency);
    p->setCutoff(r.cutoff);
    p->setCrossingsPerCount(r.crossingsPerCount);
    p->setAsymmetric((r.asymmetric & 1) != 0);
    p->setMinRepetitionDuration(r.minRepetitionDuration);
    p->setMaxRepetitionDuration(r.maxRepetitionDuration);
    p->setMinAccelerationRange(r.minAccelerationRange);
    p->setMaxAccelerationRange(r.maxAccelerationRange);
    return p;
}
