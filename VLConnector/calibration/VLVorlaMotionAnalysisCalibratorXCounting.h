#pragma once
// Repetition-counting calibration: produces the repetition-counting profile of one exercise
// (how the strap counts its repetitions, or in which orientation it recognises a held static
// position). The user stands still, exercises, and stands still again; meanwhile the calibrator
// records the strap's raw accelerometer samples into the repetition-counter library and watches
// the strap's motion-analysis data for movement and held positions. At the end it asks how many
// repetitions were made, lets the library search the parameters, and uploads the profile.
// Main thread only; the library's buffer allows one such calibration at a time.

#include <cstdint>
#include <memory>
#include <optional>

#include "VLConnector/calibration/MAAlgoXCounterCalibrator.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrator.h"

class VLVorlaMotionAnalysisCalibratorXCounting : public VLVorlaMotionAnalysisCalibrator,
                                                 public VLRawMotionSensorEventsReceiver {
  public:
    using XCountingProfile = VLVorlaMotionAnalysisCalibrationProfileXCounting;
    using XCountingProfilePtr = std::shared_ptr<XCountingProfile>;

    // Internal steps.
    enum : int64_t {
        NotCalibrating = 0,  // before the first begin and after an abort
        PreparingStrap = 1,
        WaitingForSampleRate = 2,
        Countdown = 3,
        WaitingForStartPosition = 4,
        Recording = 5,
        WaitingForRepetitions = 6,
        Processing = 7,
    };

    // None without a connection.
    static std::shared_ptr<VLVorlaMotionAnalysisCalibratorXCounting> initWithSensorConnection(
        std::shared_ptr<VLMotionStrapLink> connection);
    ~VLVorlaMotionAnalysisCalibratorXCounting() override;

    // Forgets an exercise stored by an earlier calibration, then begins.
    bool beginCalibrationForNewExercise();
    bool beginCalibrationForExistingExercise(XCountingProfilePtr profile);
    // Also refused (code 1) while another repetition calibration runs: the repetition library
    // has one sample buffer for the process.
    bool beginCalibration() override;
    // Also leaves the calibration's own steps and forgets its count.
    void abortCalibration() override;
    // Taken only while a calibration runs (a begin starts without a count); in internal step 6
    // it also starts the processing. A count below 0 or above 65535 (what the strap's counter
    // holds) fails the calibration.
    void setNumberOfRepetitionsPerformed(std::optional<int64_t> repetitions);
    int64_t _getActivityType() const override { return 5; }

    // Raw sensor reports.
    void vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
        const std::optional<VLRawAccelerometerSample>& sample,
        const std::optional<VLError>& error) override;

    // Steps, public for inspection and tests.
    bool beginCalibrationConfigureDevice00();
    void beginCalibrationConfigureDevice01(const platform::Notification& notification);
    void beginCalibrationConfigureDevice02(const platform::Notification& notification);
    void beginCalibrationConfigureDevice03(const platform::Notification* notification);
    void beginCalibrationConfigureDevice04();
    void handleBeginCalibrationFailureForDeviceError();
    bool beginRawDataCollection();
    void stopDataUpdates();
    void hardwareConnectorHasData(const platform::Notification& notification);
    bool exerciseIsPosition() const { return motionCount_ <= 30; }
    void deviceDidReceiveTapEvent(const platform::Notification&) {}
    // A static position in any orientation: the strap then reports held positions.
    static XCountingProfilePtr calibrationProfileForCalibration();
    std::shared_ptr<VLMotionStrapLink> heartrateConnection() const { return sensorConnection(); }
    void countdownTimerDidFire();
    void requestNumberOfRepetitions();
    void processDataExerciseIsPosition(bool isPosition);
    void changeInternalState(int64_t state);
    static MAAlgo_CalibrationProfile maAlgoCalibrationProfileFromVorlaCalibrationProfile(
        const XCountingProfile& profile);
    static XCountingProfilePtr vorlaCalibrationProfileFromMaAlgoCalibrationProfile(
        const MAAlgo_CalibrationProfile& record);

    std::optional<int64_t> numberOfRepetitionsPerformed() const { return repetitions_; }
    XCountingProfilePtr currentCalibrationProfile() const { return currentProfile_; }
    void setCurrentCalibrationProfile(XCountingProfilePtr p) { currentProfile_ = std::move(p); }
    int64_t internalState() const { return internalState_; }
    void setInternalState(int64_t s) { internalState_ = s; }
    double internalStateTransitionTime() const { return transitionTime_; }
    void setInternalStateTransitionTime(double t) { transitionTime_ = t; }
    double lastDataTimeStamp() const { return lastDataTimeStamp_; }
    void setLastDataTimeStamp(double t) { lastDataTimeStamp_ = t; }
    VLTimer* countdownTimer() const { return countdownTimer_.get(); }
    uint64_t dataCollectionMinimumSampleRateLimit() const { return minimumSampleRate_; }
    void setDataCollectionMinimumSampleRateLimit(uint64_t v) { minimumSampleRate_ = v; }
    uint64_t dataCollectionSampleRateUsed() const { return sampleRateUsed_; }
    void setDataCollectionSampleRateUsed(uint64_t v) { sampleRateUsed_ = v; }
    int32_t motionCount() const { return motionCount_; }

  protected:
    // Stops the phase (or the preparation and data collection) and the calibrator's timers.
    void stopCalibrationWork() override;

  private:
    using VLVorlaMotionAnalysisCalibrator::VLVorlaMotionAnalysisCalibrator;
    void fail(int64_t code, const std::string& text);
    double currentHeldTime() const;

    std::optional<int64_t> repetitions_;
    XCountingProfilePtr currentProfile_;
    int64_t internalState_ = 0;
    double transitionTime_ = 0;
    double lastDataTimeStamp_ = 0;
    std::unique_ptr<VLTimer> countdownTimer_;
    double movingTimeOffset_ = 0;
    double correctPositionTimeOffset_ = 0;
    int32_t motionCount_ = 0;
    uint64_t minimumSampleRate_ = 100;
    uint64_t sampleRateUsed_ = 0;
    // The raw service this calibration switched the accelerometer on through, and whether the
    // stream was on already (the application's): then it stays on at the end.
    std::shared_ptr<VLRawMotionSensorLink> rawService_;
    bool rawStreamWasOn_ = false;
};
