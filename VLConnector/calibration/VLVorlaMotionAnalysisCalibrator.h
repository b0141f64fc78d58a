#pragma once
// The abstract base of the motion strap's calibrators (running and walking, repetition counting,
// elliptical): the strap link, the calibration state and working status with their reports, one
// device time-out timer, the delegate-call suppressions registered on the connection, the newly
// computed profile, and its upload to the strap (or the strap's reset to its own defaults).
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/calibration/VLCalibrationLinks.h"
#include "VLConnector/calibration/VLCalibrationObservations.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorErrors.h"
#include "VLConnector/core/VLTimer.h"

class VLVorlaMotionAnalysisCalibrator;

// Every operation is optional. The two "does require" requests answer whether the delegate
// takes them (the defaults do not).
class VLVorlaMotionAnalysisCalibratorDelegate {
  public:
    using Calibrator = VLVorlaMotionAnalysisCalibrator;
    using OptionalError = std::optional<VLError>;
    virtual ~VLVorlaMotionAnalysisCalibratorDelegate() = default;

    virtual void vorlaMotionAnalysisCalibratorDidChangeState(Calibrator&, int64_t) {}
    virtual void vorlaMotionAnalysisCalibratorDidChangeWorkingStatus(Calibrator&, int64_t) {}
    virtual void vorlaMotionAnalysisCalibratorDidBeginCalibrationProcessWithError(Calibrator&,
                                                                                  const VLError&) {}
    virtual void vorlaMotionAnalysisCalibratorDidContinueCalibrationProcessWithError(
        Calibrator&, const VLError&) {}
    virtual void vorlaMotionAnalysisCalibratorDidFailCalibrationProcessWithError(Calibrator&,
                                                                                 const VLError&) {}
    virtual void
    vorlaMotionAnalysisCalibratorDidCompleteCalibrationProcessWithNewCalibrationProfile(
        Calibrator&, const VLVorlaCalibrationProfilePtr&) {}
    virtual void vorlaMotionAnalysisCalibratorDidCompleteUploadingWithError(Calibrator&,
                                                                            const OptionalError&) {}
    virtual void vorlaMotionAnalysisCalibratorDidEndCalibrationPhaseWithError(
        Calibrator&, const OptionalError&) {}
    virtual void vorlaMotionAnalysisCalibratorDidProgressToElapsedTime(Calibrator&, double,
                                                                       double) {}
    virtual bool vorlaMotionAnalysisCalibratorDoesRequireSpeedToContinue(Calibrator&, bool) {
        return false;
    }
    virtual bool vorlaMotionAnalysisCalibratorDoesRequireNumberOfRepetitionsToContinue(Calibrator&,
                                                                                       bool) {
        return false;
    }
};

enum : int64_t {
    VLVorlaCalibratorStateIdle = 0,
    VLVorlaCalibratorStateCalibrating = 1,
    VLVorlaCalibratorStateUploading = 2,
    VLVorlaCalibratorStateUploadFinished = 3,
    VLVorlaCalibratorStateFailed = 4,
};

enum : int64_t {
    VLVorlaCalibratorWorkingNone = 0,
    VLVorlaCalibratorWorkingPreparing = 1,
    VLVorlaCalibratorWorkingCountdown = 2,
    VLVorlaCalibratorWorkingWaitingForApplication = 3,
    VLVorlaCalibratorWorkingRecording = 4,
    VLVorlaCalibratorWorkingPaused = 5,
    VLVorlaCalibratorWorkingProcessing = 6,
};

class VLVorlaMotionAnalysisCalibrator
    : public std::enable_shared_from_this<VLVorlaMotionAnalysisCalibrator> {
  public:
    using Handle = VLCalibrationConnectionLink::Handle;
    using DelegatePtr = std::shared_ptr<VLVorlaMotionAnalysisCalibratorDelegate>;

    virtual ~VLVorlaMotionAnalysisCalibrator();

    // Refused (code 1) while a calibration runs or its upload waits for the strap's answer,
    // this calibrator's or another's on the same strap: the strap answers the new
    // calibration's commands as it answers the other work's, and an answer to the one must
    // never be taken for the other (nor the strap's activity type changed under a recording).
    virtual bool beginCalibration();
    // Only inside a running calibration that paused between two phases.
    virtual bool continueCalibration();
    // The application's abort: stops the calibrator's work (observations, suppressions, every
    // timer, a write to the strap under way, of which nothing more goes out) and returns it to
    // idle, so that a later begin works. The delegate hears the state change, and when an
    // upload was under way, its end with code 4 "... - upload aborted" (or "... - reset
    // aborted"). Subclasses end their own steps too, so that no late input of the application
    // completes the abandoned calibration.
    virtual void abortCalibration();
    // In state 3, unless another upload is being prepared: sends theNewCalibrationProfile again.
    // Not while another calibrator works on the strap.
    bool retryCalibrationProfileUpload();
    // Asks the strap to reset this activity's calibration to its own defaults (not in state 1
    // or 2, nor while another calibrator works on the strap).
    bool uploadDefaultCalibrationProfile();
    void notifyDelegateDidCompleteUploadingWithError(const std::optional<VLError>& error);
    void deviceDidSetCalibration(const platform::Notification& notification);
    void deviceDidResetCalibration(const platform::Notification& notification);

    DelegatePtr delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VLVorlaMotionAnalysisCalibratorDelegate> d) {
        delegate_ = std::move(d);
    }
    std::shared_ptr<VLMotionStrapLink> sensorConnection() const { return sensorConnection_; }
    void setSensorConnection(std::shared_ptr<VLMotionStrapLink> c) {
        sensorConnection_ = std::move(c);
    }
    int64_t state() const { return state_; }
    // A calibration runs (state 1), or an upload waits for the strap (state 2) or is being
    // prepared (what the strap holds is read first).
    bool isCalibratingOrUploading() const {
        return state_ == VLVorlaCalibratorStateCalibrating ||
               state_ == VLVorlaCalibratorStateUploading || isPreparingUpload();
    }
    void setState(int64_t s) { state_ = s; }
    int64_t workingStatus() const { return workingStatus_; }
    void setWorkingStatus(int64_t s) { workingStatus_ = s; }
    VLVorlaCalibrationProfilePtr theNewCalibrationProfile() const {
        return theNewCalibrationProfile_;
    }
    void setTheNewCalibrationProfile(VLVorlaCalibrationProfilePtr p) {
        theNewCalibrationProfile_ = std::move(p);
    }
    VLTimer& deviceTimeoutTimer() { return *deviceTimeoutTimer_; }
    const std::vector<Handle>& callbackSuppressHandleNotes() const { return handleNotes_; }

    // For the subclasses (public so that their helpers and tests can reach them).
    void _changeState(int64_t state);
    void _changeWorkingStatus(int64_t status);
    void _startDeviceTimeoutTimer();
    void _startDeviceTimeoutTimerCustom(double seconds);
    void _cancelDeviceTimoutTimer();
    void _abortCalibrationWithError(const VLError& error);
    void _completeCalibrationWithNewCalibrationProfile(const VLVorlaCalibrationProfilePtr& profile);
    bool _sendCalibrationProfileToDevice(const VLVorlaCalibrationProfilePtr& profile);
    void _noteCallbackSupressCallHandle(const Handle& handle);
    // Abstract: the base throws "ABSTRACT METHOD".
    virtual int64_t _getActivityType() const;
    virtual void _deviceTimeoutTimerDidExpire();

  protected:
    // Selectors of the strap connection's delegate whose callbacks a calibrator suppresses
    // while it talks to the strap itself.
    static constexpr const char* kSelectorDidSetActivityType =
        "hrPULSRXConnection:didSetActivityType:error:";
    static constexpr const char* kSelectorDidSetCalibration =
        "hrPULSRXConnection:didSetActivityCalibrationWithError:";
    static constexpr const char* kSelectorDidResetCalibration =
        "hrPULSRXConnection:didResetActivityCalibrationToDefaultsWithError:";

    // An upload that reads the strap before it writes waits already during that read (not
    // yet state 2); the base has none.
    virtual bool isPreparingUpload() const { return false; }
    // Another calibrator alive calibrates the same strap, or waits for its upload there.
    bool isStrapTakenByAnother() const;
    // Stops observing, ends a command to the strap that is under way, undoes the noted
    // suppressions (and that of an upload under way) and cancels the device timer; the state
    // stays. Subclasses stop their own work (phases, timers, data) and then call the base.
    virtual void stopCalibrationWork();
    // The commands a calibrator sends the strap, which its control point writes again until
    // they are answered: NO when not sent. Until the strap has answered (takeStrapAnswer), an
    // abort, a failure or the end of the upload ends the command where it is, so that nothing
    // more of it reaches the strap. A profile is written for the calibrator's upload, or for a
    // subclass's own write while it prepares the strap.
    bool writeProfileToStrap(const VLVorlaCalibrationProfilePtr& profile);
    bool setActivityTypeOnStrap();
    bool readCalibrationFromStrap();
    // Every handler of the strap's answer to one of these commands (or to a reset) asks this
    // first. YES: the answer is taken, and the command is no longer under way. NO: it is not
    // the calibrator's (the application's own answer of the same kind, without
    // kAskedByLibraryKey), or it is the report of a command this calibrator ended, which the
    // strap connection delivers on the main queue after the end; a command sent since (a
    // retry, a new calibration's, or the next calibrator's on the same strap) waits for its own
    // answer.
    bool takeStrapAnswer(const platform::Notification& answer);

    // No calibrator without a connection: the subclasses' makers answer none then.
    explicit VLVorlaMotionAnalysisCalibrator(std::shared_ptr<VLMotionStrapLink> connection);

    template <typename Self>
    std::weak_ptr<Self> weakSelf() {
        return std::static_pointer_cast<Self>(shared_from_this());
    }
    // Calls the delegate when there is one.
    template <typename Call>
    void toDelegate(Call call) {
        if (auto d = delegate_.lock())
            call(*d);
    }
    // Observes a notification with a member handler that runs only while this calibrator lives.
    template <typename Self>
    void observe(const std::string& name, const void* sender,
                 void (Self::*handler)(const platform::Notification&)) {
        std::weak_ptr<Self> weak = weakSelf<Self>();
        observations_.observe(name, sender, [weak, handler](const platform::Notification& n) {
            if (auto self = weak.lock())
                ((*self).*handler)(n);
        });
    }

    VLCalibrationObservations observations_;

  private:
    void deviceDidAnswerUpload(const platform::Notification& notification);
    // Ends the command the strap has not answered yet; nothing when none is under way.
    void endStrapCommand();

    std::weak_ptr<VLVorlaMotionAnalysisCalibratorDelegate> delegate_;
    std::shared_ptr<VLMotionStrapLink> sensorConnection_;
    int64_t state_ = VLVorlaCalibratorStateIdle;
    int64_t workingStatus_ = VLVorlaCalibratorWorkingNone;
    VLVorlaCalibrationProfilePtr theNewCalibrationProfile_;
    std::unique_ptr<VLTimer> deviceTimeoutTimer_;
    std::vector<Handle> handleNotes_;
    // The suppression of the strap's answer to the upload or reset under way.
    std::optional<Handle> uploadHandle_;
    // A command of this calibrator that the strap has not answered yet, and whether the
    // upload under way is a reset to the strap's defaults.
    bool strapCommandUnderWay_ = false;
    // Counts the times the work was stopped: news told as it ends learns whether it was.
    uint64_t workStops_ = 0;
    bool uploadIsReset_ = false;
    // Set by the maker once the object is owned, so the timer can reach it weakly.
    std::shared_ptr<std::weak_ptr<VLVorlaMotionAnalysisCalibrator>> timerTarget_;

  protected:
    // Binds the device timer to the owned object; every maker calls it.
    void finishSetUp();
};
