#pragma once
// Spindown calibration of a smart trainer over its bike power connection. The system-drag
// spindown asks for one plain spindown and reports time, temperature and offset. The
// brake-strength spindown optionally warms the trainer up, runs a spindown with the brake off
// and one with the brake partly on, computes the brake strength factor, optionally writes it
// into the trainer, and reports it. Each finished calibration also goes to the backend as one or
// two spindown records. Main thread only: answers arrive as the connection's notifications, the
// clock is the connector's data tick.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/calibration/VLCalibrationLinks.h"
#include "VLConnector/calibration/VLCalibrationObservations.h"
#include "VLConnector/core/VLTimer.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Timer.h"

inline const std::string VLBikeTrainerSpindownCalibratorErrorDomain =
    "VLBikeTrainerSpindownCalibratorErrorDomain";

class VLBikeTrainerSpindownCalibratorResult {
  public:
    double spindownTime = 0;
    double spindownTemperature = 0;
    double spindownOffset = 0;
    double brakeStrength = 0;
    double brakeOffSpindownTime = 0;
    double brakeOffSpindownTemperature = 0;
    double brakeOffSpindownOffset = 0;
    double brakeOnSpindownTime = 0;
    double brakeOnSpindownTemperature = 0;
    double brakeOnSpindownOffset = 0;
    double brakeOnBrakePercent = 0;
};
using VLSpindownResultPtr = std::shared_ptr<VLBikeTrainerSpindownCalibratorResult>;

// One "SpindownResults" record for the backend.
struct VLSpindownResultRecord {
    uint16_t productID = 0;
    std::string serialNumber;
    std::string firmwareVersion;
    uint8_t hardwareVersion = 0;
    std::optional<platform::WallTime> timestamp;
    double brakeOnPercent = 0;
    double brakeStrength = 0;
    double spindownTime = 0;
    double temperature = 0;
    int64_t offset = 0;
};
// Sends a record to the backend, or keeps it for later.
using VLSpindownResultRecordSink = std::function<void(const VLSpindownResultRecord&)>;

class VLBikeTrainerSpindownCalibrator;
// The records of one finished calibration, with the identity of the trainer it ran on.
struct VLSpindownRecords;

// Every operation is optional.
class VLBikeTrainerSpindownCalibratorDelegate {
  public:
    using Calibrator = VLBikeTrainerSpindownCalibrator;
    virtual ~VLBikeTrainerSpindownCalibratorDelegate() = default;
    virtual void bikeTrainerSpindownCalibratorDidChangeState(Calibrator&, int64_t) {}
    virtual void bikeTrainerSpindownCalibratorDidChangeWorkingStatus(Calibrator&, int64_t) {}
    virtual void bikeTrainerSpindownCalibratorDidProgressToTime(Calibrator&, double /*elapsed*/,
                                                                double /*total*/) {}
    virtual void bikeTrainerSpindownCalibratorDidBeginSpindownCalibrationWithError(Calibrator&,
                                                                                   const VLError&) {
    }
    virtual void bikeTrainerSpindownCalibratorDidFailSpindownCalibrationWithError(Calibrator&,
                                                                                  const VLError&) {}
    virtual void bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationWithResult(
        Calibrator&, const VLSpindownResultPtr&, const std::optional<VLError>&) {}
    virtual void bikeTrainerSpindownCalibratorDidBeginSpindownCalibrationPhase(
        Calibrator&, int64_t, const std::optional<VLError>&) {}
    virtual void bikeTrainerSpindownCalibratorDidFailSpindownCalibrationPhase(Calibrator&, int64_t,
                                                                              const VLError&) {}
    virtual void bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationPhase(
        Calibrator&, int64_t, const std::optional<VLError>&) {}
};

enum : int64_t {
    VLSpindownStateIdle = 0,
    VLSpindownStateWarmingUp = 1,
    VLSpindownStateRequested = 2,
    VLSpindownStateMeasuring = 3,
    VLSpindownStateWritingFactor = 4,
    VLSpindownStateComplete = 5,
    VLSpindownStateFailed = 6,
};

class VLBikeTrainerSpindownCalibrator
    : public std::enable_shared_from_this<VLBikeTrainerSpindownCalibrator> {
  public:
    using Handle = VLCalibrationConnectionLink::Handle;

    // None without a connection.
    static std::shared_ptr<VLBikeTrainerSpindownCalibrator> initWithBikePowerConnection(
        std::shared_ptr<VLSpindownTrainerLink> connection);
    ~VLBikeTrainerSpindownCalibrator();

    bool startSystemDragSpindown();
    // Warm-up 1, brake-off spindown included, upload, automatic logging.
    bool startBrakeStrengthSpindown();
    // Factory warm-up 2, brake-off spindown included, upload, logging held back.
    bool startFactoryBrakeStrengthSpindown();
    bool startBrakeStrengthSpindownWithWarmup(int64_t warmupType, bool withBrakeOffSpindown,
                                              bool uploadResultToDevice,
                                              bool disableAutomaticResultLogging);
    bool resetBrakeStrengthSpindownToDefault();
    void abortSpindown();
    // Sends a held-back result once.
    void performDeferredResultLogging();
    // The serial number for the records of the trainer the connection reaches now.
    void updateDeviceInformationForLoggingWithForcedForcedSerialNumber(const std::string& serial);

    // Where the backend records go; the process-wide default serves calibrators without one,
    // and without either they go to the shared REST client (VLPFClient::sharedClient()).
    void setResultRecordSink(VLSpindownResultRecordSink sink) { sink_ = std::move(sink); }
    static void setDefaultResultRecordSink(VLSpindownResultRecordSink sink);

    static constexpr double spindownThresholdSpeed() { return 10.0; }

    static VLError errorDeviceConnectionTimedOut();
    static VLError errorUnkown();
    static VLError errorSpindownFailedPleaseRetry();
    static VLError errorOpcodeNotSupported();
    static VLError errorInvalidBrakeStrength();
    // A start or reset while another calibrator alive works on the same trainer: refused, as
    // its command would take the other procedure's answers for its own.
    static VLError errorTrainerBusy();

    std::shared_ptr<VLBikeTrainerSpindownCalibratorDelegate> delegate() const {
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<VLBikeTrainerSpindownCalibratorDelegate> d) {
        delegate_ = std::move(d);
    }
    std::shared_ptr<VLSpindownTrainerLink> bikePowerConnection() const { return connection_; }
    void setBikePowerConnection(std::shared_ptr<VLSpindownTrainerLink> c) {
        connection_ = std::move(c);
    }
    int64_t state() const { return state_; }
    int64_t workingStatus() const { return workingStatus_; }
    int64_t phase() const { return phase_; }
    VLSpindownResultPtr calibrationResult() const { return result_; }
    double warmUpTimeRemaining() const { return warmUpTimeRemaining_; }
    // Stores the time and reports the warm-up progress.
    void setWarmUpTimeRemaining(double seconds);
    bool performBrakeStrengthSpindown() const { return performBrakeStrengthSpindown_; }
    bool includeBrakeOffSpindownInBrakeStrengthSpindown() const { return includeBrakeOff_; }
    bool includeWarmup() const { return includeWarmup_; }
    bool warmupDidBegin() const { return warmupDidBegin_; }
    int64_t warmupType() const { return warmupType_; }
    bool shouldUpload() const { return shouldUpload_; }
    bool disableAutomaticResultLogging() const { return disableAutomaticResultLogging_; }
    const std::vector<Handle>& suppressedCallbackHandleNotes() const { return handleNotes_; }
    std::optional<platform::WallTime> calibrationMetaDataBeginTimestamp() const {
        return beginTimestamp_;
    }
    std::optional<uint16_t> calibrationMetaDataDeviceProductID() const { return productID_; }
    std::optional<std::string> calibrationMetaDataDeviceSerialNumber() const { return serial_; }
    std::optional<uint8_t> calibrationMetaDataDeviceHardwareVersion() const { return hardware_; }
    std::optional<std::string> calibrationMetaDataDeviceFirmwareVersion() const {
        return firmware_;
    }
    VLSpindownResultPtr calibrationResultPendingLogging() const;
    // How long a trainer may go unheard while a procedure runs (see startSilenceWatch).
    static constexpr double kTrainerSilenceLimit = 10.0;
    bool isWarmupTimerRunning() const { return warmupTimer_ != nullptr; }
    bool isDeviceTimeoutTimerRunning() const {
        return deviceTimeoutTimer_ && deviceTimeoutTimer_->isRunning();
    }

  private:
    explicit VLBikeTrainerSpindownCalibrator(std::shared_ptr<VLSpindownTrainerLink> connection);

    void setUp();
    void cleanUp();
    // Another calibrator alive warms up, measures or writes a factor on the same trainer.
    bool isTrainerTakenByAnother() const;
    // A start that cannot go out: failed state, the begin error reported, nothing left running.
    bool refuseStart(const VLError& error);
    void changeState(int64_t state);
    void changeWorkingStatus(int64_t status);
    void changePhase(int64_t phase);
    void enterPhase(int64_t phase);
    bool sendSpindownStart(bool brakeOn);
    void startDeviceTimeoutTimer();
    void ensureDeviceTimeoutTimer();
    // While a procedure runs, a trainer unheard for kTrainerSilenceLimit (on a link whose status
    // tells no drop) fails it as timed out: its answers and result can no longer come.
    void startSilenceWatch();
    void checkTrainerHeard();
    void deviceTimeout();
    void fail(const VLError& error);
    void finish();
    void failWith(const VLError& error);  // state 6, working status 0, failure report
    void computeBrakeStrength();
    // The records of the calibration just finished: sent at once (as soon as the trainer's
    // identity is known) or held back for performDeferredResultLogging.
    void logOrHoldBack();
    std::shared_ptr<VLSpindownRecords> recordsOfThisRun();
    void fillDeviceMetaData();
    // The device meta data are those of one trainer: when the connection reaches another one
    // now (another link, or the link bound to another device), they are forgotten.
    void keepMetaDataOfCurrentTrainer();
    void suppressAndNote(const char* selector);
    // Writes `factor` to the trainer (the computed one or the default) and waits for its answer.
    bool writeFactor(float factor);
    // A success answer that named no factor confirmed none: the factor is written once more; a
    // trainer that never names it fails the procedure at the device time-out.
    void askForFactorAgain();

    void hardwareConnectorHasData(const platform::Notification& n);
    // A connection's status changed: the procedure ends once its own is no longer connected
    // (the connector's tick, which checks it too, stops with the radio).
    void connectionStateChanged(const platform::Notification& n);
    void warmupTick();
    void didReceiveStartAnswer(const platform::Notification& n);
    void didReceiveSpindownResult(const platform::Notification& n);
    void didReceiveFactorAnswer(const platform::Notification& n);
    void observe(const char* name,
                 void (VLBikeTrainerSpindownCalibrator::*handler)(const platform::Notification&));

    template <typename Call>
    void toDelegate(Call call) {
        if (auto d = delegate_.lock())
            call(*d);
    }

    std::weak_ptr<VLBikeTrainerSpindownCalibratorDelegate> delegate_;
    std::shared_ptr<VLSpindownTrainerLink> connection_;
    int64_t state_ = VLSpindownStateIdle;
    int64_t workingStatus_ = 0;
    int64_t phase_ = 0;
    bool performBrakeStrengthSpindown_ = false;
    bool includeBrakeOff_ = false;
    int64_t warmupType_ = 0;
    bool warmupDidBegin_ = false;
    std::shared_ptr<platform::Timer> warmupTimer_;
    std::shared_ptr<platform::Timer> silenceTimer_;
    double warmUpTimeRemaining_ = 0;
    VLSpindownResultPtr result_;
    std::unique_ptr<VLTimer> deviceTimeoutTimer_;
    std::vector<Handle> handleNotes_;
    bool includeWarmup_ = false;
    bool shouldUpload_ = false;
    bool disableAutomaticResultLogging_ = false;
    std::optional<platform::WallTime> beginTimestamp_;
    std::optional<uint16_t> productID_;
    std::optional<std::string> serial_;
    std::optional<uint8_t> hardware_;
    std::optional<std::string> firmware_;
    // The trainer the meta data above belong to, and the one the running procedure runs on.
    std::weak_ptr<VLSpindownTrainerLink> metaDataTrainer_;
    std::optional<std::string> metaDataDevice_;
    std::shared_ptr<VLSpindownTrainerLink> runTrainer_;
    std::optional<std::string> runDevice_;
    std::shared_ptr<VLSpindownRecords> pendingLogging_;
    // The wheel event time seen at the previous data tick, of this calibrator's trainer.
    double lastWheelEventTime_ = 0;
    VLSpindownResultRecordSink sink_;
    bool resetting_ = false;  // the running procedure is a reset to the default factor
    // The factor being written to the trainer, and whether it was asked for once more after a
    // success answer that named no factor.
    std::optional<float> factorBeingWritten_;
    bool askedFactorAgain_ = false;
    // The warm-up's mode, a spindown start or a factor went out and its answer has not come
    // (for the mode: may not have come): a procedure that ends otherwise (abort, time-out, a
    // new start) ends that write, so that it reaches the trainer no more.
    bool commandAwaitsAnswer_ = false;
    // The trainer accepted this procedure's spindown start and its result has not come: a
    // procedure that ends first gives that spindown up, so that its result is nobody's.
    bool resultAwaited_ = false;
    // Counts the procedures cleaned up: one that has ended while its news was told knows it.
    uint64_t cleanUps_ = 0;
    VLCalibrationObservations observations_;
};
