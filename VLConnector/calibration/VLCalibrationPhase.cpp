#include "VLConnector/calibration/VLCalibrationPhase.h"

#include <cmath>
#include <stdexcept>

#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorErrors.h"

std::shared_ptr<VLCalibrationPhase> VLCalibrationPhase::initWithDuration(double duration,
                                                                         double beginMargin,
                                                                         double endMargin) {
    return std::shared_ptr<VLCalibrationPhase>(
        new VLCalibrationPhase(duration, beginMargin, endMargin));
}

std::shared_ptr<VLCalibrationPhase> VLCalibrationPhase::initWithDuration(double duration) {
    return initWithDuration(duration, 0, 0);
}

VLCalibrationPhase::VLCalibrationPhase(double duration, double beginMargin, double endMargin)
    : phaseDuration_(duration),
      beginRecordingMargin_(beginMargin),
      endRecordingMargin_(endMargin),
      timeRemaining_(duration) {}

VLCalibrationPhase::~VLCalibrationPhase() {
    cancelPhaseCountDownTimer();
}

void VLCalibrationPhase::startPhase() {
    if (!(phaseDuration_ > 0))
        throw std::logic_error("Calibration phase duration should be greater than zero");
    if (state_ != VLCalibrationPhaseStateCreated)
        return;
    startPhaseCountDownTimer();
    changeState(VLCalibrationPhaseStateCountingDown);
}

void VLCalibrationPhase::abortPhase() {
    cancelPhaseCountDownTimer();
    changeState(VLCalibrationPhaseStateFailed);
}

void VLCalibrationPhase::addXValue(OptionalDouble x, OptionalDouble y) {
    if (x) {
        xSum_ += *x;
        ++xCount_;
    }
    if (y) {
        ySum_ += *y;
        ++yCount_;
    }
}

void VLCalibrationPhase::startPhaseCountDownTimer() {
    cancelPhaseCountDownTimer();
    std::weak_ptr<VLCalibrationPhase> weak = weak_from_this();
    timer_ = platform::Timer::scheduled(platform::seconds(1.0), true, [weak] {
        if (auto self = weak.lock())
            self->phaseCountDownTimerDidFire();
    });
}

void VLCalibrationPhase::cancelPhaseCountDownTimer() {
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

void VLCalibrationPhase::phaseCountDownTimerDidFire() {
    auto keepAlive = shared_from_this();
    timeRemaining_ -= 1;
    if (timeRemaining_ < 0) {
        finishPhase();
        return;
    }
    double elapsed = std::trunc(phaseDuration_ - timeRemaining_);
    if (delegate_)
        delegate_->calibrationPhaseDidProgressToElapsedTime(*this, elapsed, phaseDuration_);
    if (!isRecordingData_ && elapsed > beginRecordingMargin_ && elapsed <= endRecordingMargin_)
        isRecordingData_ = true;
    if (isRecordingData_ && elapsed > endRecordingMargin_)
        isRecordingData_ = false;
}

void VLCalibrationPhase::finishPhase() {
    auto keepAlive = shared_from_this();
    cancelPhaseCountDownTimer();
    if (!averageX_) {
        if (xCount_ > 0) {
            averageX_ = xSum_ / xCount_;
        } else if (delegate_ && delegate_->calibrationPhaseRequestsAverageXValue(*this, true)) {
            changeState(VLCalibrationPhaseStateWaitingForAverage);
        } else {
            notifyDelegateDidFailWithError(VLVorlaMotionAnalysisCalibratorError(
                5, "Calibration failed - required x data unavailable"));
        }
    }
    if (!averageY_) {
        if (yCount_ > 0) {
            averageY_ = ySum_ / yCount_;
        } else if (delegate_ && delegate_->calibrationPhaseRequestsAverageYValue(*this, true)) {
            changeState(VLCalibrationPhaseStateWaitingForAverage);
        } else {
            notifyDelegateDidFailWithError(VLVorlaMotionAnalysisCalibratorError(
                5, "Calibration failed - required y data unavailable"));
        }
    }
    if (averageX_ && averageY_)
        notifyDelegateDidComplete();
}

void VLCalibrationPhase::setAverageXValueForPhase(OptionalDouble value) {
    averageX_ = value;
    completeIfBothAveragesInState2();
}

void VLCalibrationPhase::setAverageYValueForPhase(OptionalDouble value) {
    averageY_ = value;
    completeIfBothAveragesInState2();
}

void VLCalibrationPhase::completeIfBothAveragesInState2() {
    if (state_ == VLCalibrationPhaseStateWaitingForAverage && averageX_ && averageY_)
        notifyDelegateDidComplete();
}

void VLCalibrationPhase::notifyDelegateDidComplete() {
    changeState(VLCalibrationPhaseStateCompleted);
    if (delegate_)
        delegate_->calibrationPhaseDidComplete(*this, *averageX_, *averageY_);
}

void VLCalibrationPhase::notifyDelegateDidFailWithError(const VLError& error) {
    changeState(VLCalibrationPhaseStateFailed);
    if (delegate_)
        delegate_->calibrationPhaseDidFailWithError(*this, error);
}

void VLCalibrationPhase::changeState(int64_t state) {
    state_ = state;
    if (delegate_)
        delegate_->calibrationPhaseDidChangeToState(*this, state);
}
