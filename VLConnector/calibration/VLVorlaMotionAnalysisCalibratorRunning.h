#pragma once
// Running and walking calibration of the motion strap's speed. The user moves at a steady pace
// through timed phases; the calibrator averages the strap's ground-contact time (running) or
// cadence (walking) inside each phase's recording window, asks the application for the true
// speed, and corrects the curve of the strap's current profile: one phase shifts the built-in
// curve through the measured point, three phases fit a new running parabola. It can also upload
// a default profile from gender and stature without measuring.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "VLConnector/calibration/VLCalibrationPhase.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrator.h"
#include "platform/runtime/DispatchQueue.h"

class VLVorlaMotionAnalysisCalibratorRunning : public VLVorlaMotionAnalysisCalibrator,
                                               public VLCalibrationPhaseDelegate {
  public:
    using RunningProfilePtr = std::shared_ptr<VLVorlaMotionAnalysisCalibrationProfileRunning>;
    using Block = std::function<void()>;

    static constexpr double kPhaseDuration = 120.0;

    // Activity 0 running, 1 walking. None without a connection.
    static std::shared_ptr<VLVorlaMotionAnalysisCalibratorRunning> initWithSensorConnection(
        std::shared_ptr<VLMotionStrapLink> connection);
    static std::shared_ptr<VLVorlaMotionAnalysisCalibratorRunning> initForActivity(
        int64_t activity, std::shared_ptr<VLMotionStrapLink> connection);
    ~VLVorlaMotionAnalysisCalibratorRunning() override;

    bool beginCalibration() override;
    bool continueCalibration() override;
    // The application's answer to the speed request.
    void setAverageSpeedForCurrentPhase(std::optional<double> speed);
    void resetCurrentPhase() { resetCurrentPhaseWithError(std::nullopt); }
    // Reads the strap's profile, then uploads the default curve for the person. NO (and nothing
    // is sent) while a calibration runs or an upload waits. From the read on the upload waits:
    // a read the strap does not answer within the device time-out ends it as an upload does.
    bool uploadDefaultCalibrationProfileForActivity(int64_t activity, int64_t gender,
                                                    std::optional<double> stature);
    int64_t _getActivityType() const override { return 6; }
    void _deviceTimeoutTimerDidExpire() override;
    std::shared_ptr<VLMotionStrapLink> heartrateConnection() const { return sensorConnection(); }

    // Metres, from gender and stature.
    double legLength() const;
    void defaultCalibrationValuesWalkingA(double* a, double* b) const;

    // Steps, public for inspection and tests.
    void startCalibrationPhase();
    void resetCurrentPhaseWithError(const std::optional<VLError>& error);
    void startDataUpdates();
    void stopDataUpdates();
    void hardwareConnectorHasData(const platform::Notification& notification);
    void startNoMotionTimeOutTimer();
    void cancelNoMotionTimeOutTimer();
    void noMotionTimeOutTimerDidExpire();
    void notifyDelegateDidEndPhaseWithError(const std::optional<VLError>& error);
    void requestSpeedForCurrentPhase();
    void processCalibration();
    bool processRegularCalibration();
    bool processRegularCalibrationRunningForMeasuredSpeed(double speed, double groundContactTime);
    bool processRegularCalibrationWalkingForMeasuredSpeed(double speed, double cadence);
    bool processExtendedCalibrationRunning();
    void setDeviceActivityType();
    void deviceDidSetActivityType(const platform::Notification& notification);
    void getCalibrationProfileFromDevice(Block block);
    void didGetCalibrationProfileFromDevice(const platform::Notification& notification);
    void handleDeviceError();
    void uploadDefaultCalibrationProfileRunning();

    // Phase reports.
    void calibrationPhaseDidComplete(VLCalibrationPhase&, double x, double y) override;
    void calibrationPhaseDidFailWithError(VLCalibrationPhase&, const VLError& error) override;
    void calibrationPhaseDidProgressToElapsedTime(VLCalibrationPhase&, double elapsed,
                                                  double total) override;
    bool calibrationPhaseRequestsAverageXValue(VLCalibrationPhase&, bool) override;
    bool calibrationPhaseRequestsAverageYValue(VLCalibrationPhase&, bool) override;

    bool extendedCalibrationEnabled() const { return extendedCalibrationEnabled_; }
    void setExtendedCalibrationEnabled(bool v) { extendedCalibrationEnabled_ = v; }
    int32_t currentPhase() const { return currentPhase_; }
    void setCurrentPhase(int32_t v) { currentPhase_ = v; }
    int32_t numberOfPhases() const { return numberOfPhases_; }
    void setNumberOfPhases(int32_t v) { numberOfPhases_ = v; }
    double remainingTimeInPhase() const { return remainingTimeInPhase_; }
    void setRemainingTimeInPhase(double v) { remainingTimeInPhase_ = v; }
    std::optional<double> averageSpeedForCurrentPhase() const { return averageSpeed_; }
    int64_t gender() const { return gender_; }
    void setGender(int64_t v) { gender_ = v; }
    double stature() const { return stature_; }
    void setStature(double v) { stature_ = v; }
    bool isRecordingData() const { return isRecordingData_; }
    void setIsRecordingData(bool v) { isRecordingData_ = v; }
    double lastDataTimeStamp() const { return lastDataTimeStamp_; }
    void setLastDataTimeStamp(double v) { lastDataTimeStamp_ = v; }
    double lastMotionTimeStamp() const { return lastMotionTimeStamp_; }
    void setLastMotionTimeStamp(double v) { lastMotionTimeStamp_ = v; }
    const std::vector<double>& maDataPhaseAverages() const { return maDataPhaseAverages_; }
    void setMaDataPhaseAverages(std::vector<double> v) { maDataPhaseAverages_ = std::move(v); }
    const std::vector<double>& speedPhaseAverages() const { return speedPhaseAverages_; }
    void setSpeedPhaseAverages(std::vector<double> v) { speedPhaseAverages_ = std::move(v); }
    std::shared_ptr<VLCalibrationPhase> calibrationPhase() const { return calibrationPhase_; }
    int64_t activity() const { return activity_; }
    void setActivity(int64_t v) { activity_ = v; }
    RunningProfilePtr existingCalibrationProfile() const { return existingCalibrationProfile_; }
    void setExistingCalibrationProfile(RunningProfilePtr p) {
        existingCalibrationProfile_ = std::move(p);
    }
    VLTimer* noMotionTimeOutTimer() const { return noMotionTimer_.get(); }

  protected:
    // Stops the phase (or the preparation and data collection), a default upload's read and
    // the calibrator's timers.
    void stopCalibrationWork() override;
    // Whether a profile read from the strap is held for a processing step to correct; fails
    // the calibration (code 8) when there is none.
    bool holdsProfileToCorrect();
    // Whether a point (a contact time or cadence, and its speed) is a measurement a curve can be
    // corrected through; fails the calibration (code 8) when not.
    bool isMeasuredPoint(double x, double speed);
    // A default upload reads the strap's profile first.
    bool isPreparingUpload() const override { return readingForDefaultUpload_; }

  private:
    using VLVorlaMotionAnalysisCalibrator::VLVorlaMotionAnalysisCalibrator;
    bool phaseIsRecording() const;
    void fail(int64_t code, const std::string& text);

    bool extendedCalibrationEnabled_ = false;
    int32_t currentPhase_ = 0;
    int32_t numberOfPhases_ = 1;
    double remainingTimeInPhase_ = kPhaseDuration;
    std::optional<double> averageSpeed_;
    int64_t gender_ = 0;
    double stature_ = 0;
    bool isRecordingData_ = false;
    std::unique_ptr<VLTimer> noMotionTimer_;
    double lastDataTimeStamp_ = 0;
    double lastMotionTimeStamp_ = 0;
    std::vector<double> maDataPhaseAverages_;
    std::vector<double> speedPhaseAverages_;
    std::shared_ptr<VLCalibrationPhase> calibrationPhase_;
    int64_t activity_ = 0;
    RunningProfilePtr existingCalibrationProfile_;
    Block getCalibrationProfileSuccesBlock_;
    // The read of the strap's profile asked again after a refusal, once a pause has passed.
    platform::Cancellable readAgain_;
    // A default upload's read of the strap's profile waits for the strap's answer.
    bool readingForDefaultUpload_ = false;
};
