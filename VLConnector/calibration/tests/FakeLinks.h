#pragma once
// Scriptable stand-ins for the strap and trainer connections, and a delegate that records every
// report, for the calibrator tests.

#include <any>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VLConnector/calibration/VLCalibrationLinks.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrator.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisData.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "platform/runtime/NotificationCenter.h"

struct FakeSuppressions {
    std::vector<std::vector<std::string>> active;
    int next = 0;
    std::vector<std::string> suppress(const std::string& selector) {
        std::vector<std::string> h{selector, "uuid-" + std::to_string(next++)};
        active.push_back(h);
        return h;
    }
    void undo(const std::vector<std::string>& h) { std::erase(active, h); }
    bool isSuppressed(const std::string& selector) const {
        for (const auto& h : active)
            if (h[0] == selector)
                return true;
        return false;
    }
};

class FakeRawSensor : public VLRawMotionSensorLink {
  public:
    bool activateMeasurements(const std::vector<int>& types) override {
        activated.push_back(types);
        return true;
    }
    bool deactivateMeasurements(const std::vector<int>& types) override {
        deactivated.push_back(types);
        return true;
    }
    bool isMeasurementActive(int type) const override { return active.count(type) > 0; }
    void setControlEventsDelegate(VLRawMotionSensorEventsReceiver* r) override { control = r; }
    void setMeasurementEventsDelegate(VLRawMotionSensorEventsReceiver* r) override {
        measurement = r;
    }
    void send(std::optional<double> rate, double x, double y, double z) {
        if (measurement)
            measurement->vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
                VLRawAccelerometerSample{rate, x, y, z}, std::nullopt);
    }

    std::vector<std::vector<int>> activated, deactivated;
    std::set<int> active;  // streams on before anyone here asked (the application's)
    VLRawMotionSensorEventsReceiver* control = nullptr;
    VLRawMotionSensorEventsReceiver* measurement = nullptr;
};

class FakeStrap : public VLMotionStrapLink {
  public:
    const void* notificationSender() const override { return this; }
    int32_t connectionStatus() const override { return status; }
    Handle suppressNextDelegateCallbackForSelector(const std::string& s) override {
        return suppressions.suppress(s);
    }
    void undoSuppressNextDelegateCallbackForSelectorWithHandle(const Handle& h) override {
        suppressions.undo(h);
    }
    bool setActivityType(int64_t type) override {
        activityTypesSet.push_back(type);
        return acceptCommands;
    }
    bool getActivityCalibrationForActivityType(int64_t type) override {
        calibrationReads.push_back(type);
        return acceptCommands;
    }
    bool setActivityCalibration(const VLVorlaCalibrationProfilePtr& p) override {
        uploads.push_back(p);
        return acceptCommands;
    }
    bool resetActivityCalibrationToDefaultsForActivityType(int64_t type) override {
        resets.push_back(type);
        return acceptCommands;
    }
    bool cancelActivityCalibrationCommand() override {
        ++cancels;
        return true;
    }
    double motionAnalysisLastDataTime() const override {
        return record ? record->lastDataTime() : -1;
    }
    std::shared_ptr<VLVorlaMotionAnalysisData> getMotionAnalysisData() const override {
        return record;
    }
    std::shared_ptr<VLRawMotionSensorLink> rawMotionSensorService() const override { return raw; }

    // Answers the calibrator's own command as the connection does: a notification with this
    // strap as sender, marked as the library's.
    void answer(const char* name, std::optional<VLError> error = std::nullopt,
                VLVorlaCalibrationProfilePtr profile = nullptr) {
        post(name, error, profile, true);
    }
    // The answer of the same kind to the application's own command (not marked).
    void answerApplication(const char* name, std::optional<VLError> error = std::nullopt,
                           VLVorlaCalibrationProfilePtr profile = nullptr) {
        post(name, error, profile, false);
    }
    void post(const char* name, std::optional<VLError> error, VLVorlaCalibrationProfilePtr profile,
              bool byLibrary) {
        std::map<std::string, std::any> info;
        if (byLibrary)
            info[VLCalibrationNotifications::kAskedByLibraryKey] = true;
        if (error)
            info[VLCalibrationNotifications::kUnderlyingErrorKey] = *error;
        if (profile)
            info[VLCalibrationNotifications::kCalibrationProfileKey] = profile;
        platform::NotificationCenter::defaultCenter().post(name, this, info);
    }
    // A new record with the given data time, then a connector data tick.
    std::shared_ptr<VLVorlaMotionAnalysisData> newRecord(double time) {
        record = std::make_shared<VLVorlaMotionAnalysisData>(time);
        return record;
    }
    static void tick() {
        platform::NotificationCenter::defaultCenter().post(
            VLCalibrationNotifications::kConnectorHasData, nullptr);
    }

    int32_t status = 2;
    bool acceptCommands = true;
    int cancels = 0;  // commands ended before the strap answered
    FakeSuppressions suppressions;
    std::vector<int64_t> activityTypesSet, calibrationReads, resets;
    std::vector<VLVorlaCalibrationProfilePtr> uploads;
    std::shared_ptr<VLVorlaMotionAnalysisData> record;
    std::shared_ptr<FakeRawSensor> raw = std::make_shared<FakeRawSensor>();
};

struct CalibratorRecorder : VLVorlaMotionAnalysisCalibratorDelegate {
    std::vector<int64_t> states, statuses;
    std::vector<VLError> beginErrors, continueErrors, failures;
    std::vector<std::optional<VLError>> uploadResults, phaseEnds;
    std::vector<VLVorlaCalibrationProfilePtr> completed;
    std::vector<std::pair<double, double>> progress;
    bool answersSpeed = true, answersRepetitions = true;
    int speedRequests = 0, repetitionRequests = 0;

    void vorlaMotionAnalysisCalibratorDidChangeState(Calibrator&, int64_t s) override {
        states.push_back(s);
    }
    void vorlaMotionAnalysisCalibratorDidChangeWorkingStatus(Calibrator&, int64_t s) override {
        statuses.push_back(s);
    }
    void vorlaMotionAnalysisCalibratorDidBeginCalibrationProcessWithError(
        Calibrator&, const VLError& e) override {
        beginErrors.push_back(e);
    }
    void vorlaMotionAnalysisCalibratorDidContinueCalibrationProcessWithError(
        Calibrator&, const VLError& e) override {
        continueErrors.push_back(e);
    }
    void vorlaMotionAnalysisCalibratorDidFailCalibrationProcessWithError(
        Calibrator&, const VLError& e) override {
        failures.push_back(e);
    }
    void vorlaMotionAnalysisCalibratorDidCompleteCalibrationProcessWithNewCalibrationProfile(
        Calibrator&, const VLVorlaCalibrationProfilePtr& p) override {
        completed.push_back(p);
    }
    void vorlaMotionAnalysisCalibratorDidCompleteUploadingWithError(
        Calibrator&, const OptionalError& e) override {
        uploadResults.push_back(e);
    }
    void vorlaMotionAnalysisCalibratorDidEndCalibrationPhaseWithError(
        Calibrator&, const OptionalError& e) override {
        phaseEnds.push_back(e);
    }
    void vorlaMotionAnalysisCalibratorDidProgressToElapsedTime(Calibrator&, double e,
                                                               double t) override {
        progress.emplace_back(e, t);
    }
    bool vorlaMotionAnalysisCalibratorDoesRequireSpeedToContinue(Calibrator&, bool) override {
        ++speedRequests;
        return answersSpeed;
    }
    bool vorlaMotionAnalysisCalibratorDoesRequireNumberOfRepetitionsToContinue(Calibrator&,
                                                                               bool) override {
        ++repetitionRequests;
        return answersRepetitions;
    }
};
