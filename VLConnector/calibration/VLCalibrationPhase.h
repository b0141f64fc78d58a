#pragma once
// One timed measuring phase of the running calibration: counts down once a second, opens a
// recording window inside the phase, averages the X and Y values its owner adds while the
// window is open, asks its delegate for an average it has no values for, and reports
// completion, failure and progress. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include "VLConnector/core/VLError.h"
#include "platform/runtime/Timer.h"

class VLCalibrationPhase;

// Every operation is optional. The two requests answer whether the delegate takes the request
// (and will set the average itself); the defaults do not.
class VLCalibrationPhaseDelegate {
  public:
    virtual ~VLCalibrationPhaseDelegate() = default;
    virtual void calibrationPhaseDidComplete(VLCalibrationPhase&, double /*x*/, double /*y*/) {}
    virtual void calibrationPhaseDidFailWithError(VLCalibrationPhase&, const VLError&) {}
    virtual void calibrationPhaseDidProgressToElapsedTime(VLCalibrationPhase&, double /*elapsed*/,
                                                          double /*total*/) {}
    virtual void calibrationPhaseDidChangeToState(VLCalibrationPhase&, int64_t /*state*/) {}
    virtual bool calibrationPhaseRequestsAverageXValue(VLCalibrationPhase&, bool) { return false; }
    virtual bool calibrationPhaseRequestsAverageYValue(VLCalibrationPhase&, bool) { return false; }
};

enum : int64_t {
    VLCalibrationPhaseStateCreated = 0,
    VLCalibrationPhaseStateCountingDown = 1,
    VLCalibrationPhaseStateWaitingForAverage = 2,
    VLCalibrationPhaseStateFailed = 3,
    VLCalibrationPhaseStateCompleted = 4,
};

class VLCalibrationPhase : public std::enable_shared_from_this<VLCalibrationPhase> {
  public:
    using OptionalDouble = std::optional<double>;

    static std::shared_ptr<VLCalibrationPhase> initWithDuration(double duration,
                                                                double beginRecordingMargin,
                                                                double endRecordingMargin);
    static std::shared_ptr<VLCalibrationPhase> initWithDuration(double duration);
    ~VLCalibrationPhase();

    // Only from state 0. A duration that is not positive is a programming error (throws
    // std::logic_error "Calibration phase duration should be greater than zero").
    void startPhase();
    void abortPhase();
    void addXValue(OptionalDouble x, OptionalDouble y);

    void finishPhase();
    void notifyDelegateDidComplete();
    void notifyDelegateDidFailWithError(const VLError& error);
    void changeState(int64_t state);
    void startPhaseCountDownTimer();
    void cancelPhaseCountDownTimer();
    void phaseCountDownTimerDidFire();

    // Not owned: the owner of the phase is its delegate and outlives it.
    VLCalibrationPhaseDelegate* delegate() const { return delegate_; }
    void setDelegate(VLCalibrationPhaseDelegate* delegate) { delegate_ = delegate; }
    OptionalDouble averageXValueForPhase() const { return averageX_; }
    // Stores the average; in state 2 the phase completes once both averages are there.
    void setAverageXValueForPhase(OptionalDouble value);
    OptionalDouble averageYValueForPhase() const { return averageY_; }
    void setAverageYValueForPhase(OptionalDouble value);
    double phaseDuration() const { return phaseDuration_; }
    void setPhaseDuration(double v) { phaseDuration_ = v; }
    double beginRecordingMargin() const { return beginRecordingMargin_; }
    void setBeginRecordingMargin(double v) { beginRecordingMargin_ = v; }
    double endRecordingMargin() const { return endRecordingMargin_; }
    void setEndRecordingMargin(double v) { endRecordingMargin_ = v; }
    double timeRemaining() const { return timeRemaining_; }
    void setTimeRemaining(double v) { timeRemaining_ = v; }
    int64_t state() const { return state_; }
    void setState(int64_t v) { state_ = v; }
    double xValuesGrandSum() const { return xSum_; }
    int32_t xValuesCount() const { return xCount_; }
    double yValuesGrandSum() const { return ySum_; }
    int32_t yValuesCount() const { return yCount_; }
    bool isRecordingData() const { return isRecordingData_; }
    void setIsRecordingData(bool v) { isRecordingData_ = v; }
    bool isCountingDown() const { return timer_ != nullptr; }

  private:
    VLCalibrationPhase(double duration, double beginMargin, double endMargin);
    void completeIfBothAveragesInState2();

    VLCalibrationPhaseDelegate* delegate_ = nullptr;
    OptionalDouble averageX_;
    OptionalDouble averageY_;
    double phaseDuration_;
    double beginRecordingMargin_;
    double endRecordingMargin_;
    double timeRemaining_;
    int64_t state_ = VLCalibrationPhaseStateCreated;
    double xSum_ = 0;
    int32_t xCount_ = 0;
    double ySum_ = 0;
    int32_t yCount_ = 0;
    bool isRecordingData_ = false;
    std::shared_ptr<platform::Timer> timer_;
};
