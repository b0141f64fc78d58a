// A repetition calibration end to end, as an application runs it: the connector finds a
// simulated motion strap, the heart-rate connection's device object binds its services, and the
// calibrator drives the strap through the library's own strap link, raw samples included.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorElliptical.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorRunning.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorXCounting.h"
#include "VLConnector/calibration/links/VLCalibrationConnectionLinks.h"
#include "VLConnector/calibration/tests/FakeLinks.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "VLConnector/sensors/rawmotion/VLBTLEVorlaRawSensorService.h"
#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorConnection.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "VLConnector/sensors/heartrate/VLBTLEHeartrateService.h"
#include "VLConnector/sensors/heartrate/VLVorlaPULSRXControlPointCh.h"
#include "sim/ble/SimMotionStrap.h"

namespace {

using Elliptical = VLVorlaMotionAnalysisCalibratorElliptical;
using Running = VLVorlaMotionAnalysisCalibratorRunning;
using XCounting = VLVorlaMotionAnalysisCalibratorXCounting;
using XProfile = VLVorlaMotionAnalysisCalibrationProfileXCounting;

constexpr const char* kStrapId = "5B0E93D2-41C8-4A6F-8E27-C1D05A9F3B64";

// An application's own receiver of the raw samples.
struct SampleCounter : VLVorlaRawSensorMeasurementEventsDelegate {
    int samples = 0;
    void vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
        VLVorlaRawSensorEventSource&, const VLRawSamplePtr&, const VLOptionalError&) override {
        ++samples;
    }
};

// An application's own receiver of the strap's answers.
struct StrapAnswers : VLHeartrateConnectionPULSRXDelegate {
    int calibrationWrites = 0;
    int activityTypes = 0;
    int calibrationReads = 0;
    int resets = 0;
    std::vector<std::string> errors;  // of every answer, in order
    std::vector<int64_t> readTypes;   // the activity type of each profile read
    void hrPULSRXConnectionDidResetActivityCalibrationToDefaultsWithError(
        const VLHeartrateConnectionPtr&, const VLOptionalError& error) override {
        ++resets;
        noteError(error);
    }
    void noteError(const VLOptionalError& error) {
        if (error)
            errors.push_back(error->text);
    }
    void hrPULSRXConnectionDidSetActivityCalibrationWithError(const VLHeartrateConnectionPtr&,
                                                              const VLOptionalError&) override {
        ++calibrationWrites;
    }
    void hrPULSRXConnectionDidSetActivityType(const VLHeartrateConnectionPtr&, int64_t,
                                              const VLOptionalError& error) override {
        ++activityTypes;
        noteError(error);
    }
    void hrPULSRXConnectionDidGetActivityCalibration(const VLHeartrateConnectionPtr&,
                                                     const VLCalibrationProfilePtr& profile,
                                                     const VLOptionalError& error) override {
        ++calibrationReads;
        noteError(error);
        if (profile)
            readTypes.push_back(profile->activityType());
    }
};

using platform::ManualRuntime;

class StrapCalibrationScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        // Nothing registered by hand: the connector alone knows the strap's profiles, as it
        // does for an application.
        world->addPeripheral(sim::ble::motionStrap(kStrapId, strap));
        platform::ble::setDefaultBackend(world);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        connector = VLHardwareConnector::create(parts);
        connector->setSampleRate(1.0);
        ASSERT_TRUE(connector->enableBTLE(true));
        runtime.runUntilIdle();
    }
    void TearDown() override {
        connector->enableBTLE(false);
        runtime.runUntilIdle();
        connector.reset();
        platform::ble::setDefaultBackend(nullptr);
    }

    std::shared_ptr<VLHeartrateConnection> connectStrap() {
        auto params = std::make_shared<VLConnectionParams>();
        params->setSensorType(VL_SENSORTYPE_HEARTRATE);
        params->setNetworkType(VL_NETWORKTYPE_BTLE);
        auto device = std::make_shared<VLDeviceParams>();
        device->setNetworkType(VL_NETWORKTYPE_BTLE);
        device->setDeviceUUIDString(std::string(kStrapId));
        params->setDevice1(device);
        VLError error;
        auto connection = std::dynamic_pointer_cast<VLHeartrateConnection>(
            connector->requestSensorConnection(params, 0, &error));
        EXPECT_TRUE(connection) << error.text;
        advance(5);
        return connection;
    }
    static std::shared_ptr<VLBTLEVorlaRawSensorService> rawService(
        const std::shared_ptr<VLHeartrateConnection>& connection) {
        return std::dynamic_pointer_cast<VLBTLEVorlaRawSensorService>(
            connection->serviceProcessorForSensorType(VL_SENSORTYPE_VORLA_RAW_SENSOR));
    }
    // Begin, countdown, start position held: recording.
    void beginAndHoldStart(XCounting& calibrator) {
        ASSERT_TRUE(calibrator.beginCalibrationForNewExercise());
        advance(1);  // activity type, neutral profile, raw stream on, first fast sample
        ASSERT_TRUE(delegate->beginErrors.empty()) << delegate->beginErrors.at(0).text;
        ASSERT_EQ(calibrator.internalState(), XCounting::Countdown);
        advance(3 + 6);  // the countdown, then the wearer holds the start position
        ASSERT_EQ(calibrator.internalState(), XCounting::Recording);
    }
    void advance(double seconds) { runtime.advanceSeconds(seconds); }

    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<sim::ble::SimMotionStrap> strap = std::make_shared<sim::ble::SimMotionStrap>();
    std::shared_ptr<VLHardwareConnector> connector;
    std::shared_ptr<CalibratorRecorder> delegate = std::make_shared<CalibratorRecorder>();
};

TEST_F(StrapCalibrationScenario, ARepetitionCalibrationRunsThroughTheLibrarysOwnStrapLink) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    // No provider: the strap link finds the raw motion sensor service on the connection.
    auto link = std::make_shared<VLHeartrateConnectionStrapLink>(connection);
    ASSERT_NE(link->rawMotionSensorService(), nullptr);
    auto calibrator = XCounting::initWithSensorConnection(link);
    calibrator->setDelegate(delegate);
    // The application reads the raw samples too; the calibration leaves it its own receiver.
    auto application = std::make_shared<SampleCounter>();
    rawService(connection)->setMeasurementEventsDelegate(application);

    beginAndHoldStart(*calibrator);
    EXPECT_EQ(strap->activityType(), 5);
    EXPECT_TRUE(strap->isStreaming());
    EXPECT_EQ(calibrator->dataCollectionSampleRateUsed(), 100u);
    strap->setExercising(true);
    advance(36);
    strap->setExercising(false);
    advance(6);  // the finish position
    ASSERT_EQ(delegate->repetitionRequests, 1);
    ASSERT_EQ(calibrator->internalState(), XCounting::WaitingForRepetitions);
    advance(1);
    EXPECT_FALSE(strap->isStreaming());
    ASSERT_EQ(strap->repetitionsStreamed(), 18);

    const size_t partsBefore = strap->calibrationPartsWritten().size();
    calibrator->setNumberOfRepetitionsPerformed(strap->repetitionsStreamed());
    ASSERT_TRUE(delegate->failures.empty()) << delegate->failures.at(0).text;
    ASSERT_EQ(delegate->completed.size(), 1u);
    auto profile = std::dynamic_pointer_cast<XProfile>(delegate->completed[0]);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->exerciseType(), 2);
    EXPECT_EQ(profile->axis(), 2);
    advance(2);  // every part of the new profile written and answered
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_FALSE(delegate->uploadResults[0]);
    EXPECT_EQ(calibrator->state(), VLVorlaCalibratorStateUploadFinished);
    EXPECT_EQ(delegate->statuses, (std::vector<int64_t>{1, 2, 4, 3, 6}));

    // What reached the strap is the profile the calibrator reported, part by part.
    auto parts = strap->calibrationPartsWritten();
    ASSERT_GT(parts.size(), partsBefore);
    const auto& first = parts[partsBefore];
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0], 5);
    EXPECT_EQ(first[1], 0);
    auto expected = profile->getDeviceCalibrationDataForPart(0);
    ASSERT_TRUE(expected);
    EXPECT_EQ(platform::ble::Bytes(first.begin() + 2, first.end()), *expected);

    auto service = rawService(connection);
    EXPECT_EQ(service->measurementEventsDelegate(), application);
    EXPECT_GT(application->samples, 4000);
    EXPECT_EQ(service->measurementEventsDelegateForMotionAnalysisCalibration(), nullptr);
    EXPECT_EQ(service->controlEventsDelegateForMotionAnalysisCalibration(), nullptr);
}

TEST_F(StrapCalibrationScenario, AnAbortSwitchesTheRawStreamOffAndANewCalibrationCanBegin) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto link = std::make_shared<VLHeartrateConnectionStrapLink>(connection);
    auto calibrator = XCounting::initWithSensorConnection(link);
    calibrator->setDelegate(delegate);
    beginAndHoldStart(*calibrator);
    strap->setExercising(true);
    advance(10);

    calibrator->abortCalibration();
    advance(1);
    EXPECT_FALSE(strap->isStreaming());
    EXPECT_EQ(rawService(connection)->measurementEventsDelegateForMotionAnalysisCalibration(),
              nullptr);
    const size_t parts = strap->calibrationPartsWritten().size();
    calibrator->setNumberOfRepetitionsPerformed(5);
    advance(60);
    EXPECT_EQ(strap->calibrationPartsWritten().size(), parts);
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_TRUE(delegate->completed.empty());
    EXPECT_EQ(calibrator->state(), VLVorlaCalibratorStateIdle);

    strap->setExercising(false);
    beginAndHoldStart(*calibrator);
    EXPECT_TRUE(strap->isStreaming());
    EXPECT_EQ(calibrator->numberOfRepetitionsPerformed(), std::nullopt);  // the late count
}

// An application that lets go of a repetition calibrator without an abort ends what it
// started: the raw stream it switched on goes off, so a later calibration finds the stream as
// the application had it (off) and switches it off again at its end.
TEST_F(StrapCalibrationScenario, LettingGoOfACalibratorSwitchesTheRawStreamOff) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto link = std::make_shared<VLHeartrateConnectionStrapLink>(connection);
    auto calibrator = XCounting::initWithSensorConnection(link);
    calibrator->setDelegate(delegate);
    beginAndHoldStart(*calibrator);
    strap->setExercising(true);
    advance(10);
    ASSERT_TRUE(strap->isStreaming());

    calibrator.reset();
    advance(60);
    EXPECT_FALSE(strap->isStreaming());
    EXPECT_EQ(rawService(connection)->measurementEventsDelegateForMotionAnalysisCalibration(),
              nullptr);

    strap->setExercising(false);
    auto next = XCounting::initWithSensorConnection(link);
    next->setDelegate(delegate);
    beginAndHoldStart(*next);
    next->abortCalibration();
    advance(1);
    EXPECT_FALSE(strap->isStreaming());
}

// While one calibration records on the strap, a second one of any kind is refused with a
// clear error and changes nothing on the strap (its activity type stays): the recording goes
// on to its end. The strap's default reset and an upload retry wait too. Once the first is
// done, the strap takes the next calibration.
TEST_F(StrapCalibrationScenario, ASecondCalibrationOnACalibratingStrapIsRefused) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto repetitions = XCounting::initWithSensorConnection(
        std::make_shared<VLHeartrateConnectionStrapLink>(connection));
    repetitions->setDelegate(delegate);
    beginAndHoldStart(*repetitions);
    strap->setExercising(true);
    advance(5);

    auto other = std::make_shared<CalibratorRecorder>();
    auto running = Running::initWithSensorConnection(
        std::make_shared<VLHeartrateConnectionStrapLink>(connection));
    auto elliptical = Elliptical::initWithSensorConnection(
        std::make_shared<VLHeartrateConnectionStrapLink>(connection));
    auto secondRepetitions = XCounting::initWithSensorConnection(
        std::make_shared<VLHeartrateConnectionStrapLink>(connection));
    for (auto* c : {static_cast<VLVorlaMotionAnalysisCalibrator*>(running.get()),
                    static_cast<VLVorlaMotionAnalysisCalibrator*>(elliptical.get()),
                    static_cast<VLVorlaMotionAnalysisCalibrator*>(secondRepetitions.get())})
        c->setDelegate(other);
    EXPECT_FALSE(running->beginCalibration());
    EXPECT_FALSE(elliptical->beginCalibrationWithStepcount(200, 300.0f));
    EXPECT_FALSE(secondRepetitions->beginCalibrationForNewExercise());
    EXPECT_FALSE(running->uploadDefaultCalibrationProfile());
    EXPECT_FALSE(running->uploadDefaultCalibrationProfileForActivity(0, 1, std::nullopt));
    ASSERT_EQ(other->beginErrors.size(), 3u);
    EXPECT_EQ(other->beginErrors[0].code, 1);
    EXPECT_EQ(other->beginErrors[0].text,
              "Unable to begin calibration - the device is being calibrated by another "
              "calibrator");
    EXPECT_EQ(other->beginErrors[1].text, other->beginErrors[0].text);
    EXPECT_TRUE(other->states.empty());
    advance(1);
    EXPECT_EQ(strap->activityType(), 5);

    advance(31);
    strap->setExercising(false);
    advance(6);  // the finish position
    EXPECT_TRUE(delegate->failures.empty());
    ASSERT_EQ(delegate->repetitionRequests, 1);
    repetitions->setNumberOfRepetitionsPerformed(strap->repetitionsStreamed());
    EXPECT_FALSE(running->beginCalibration());  // the upload waits for the strap
    advance(2);
    ASSERT_EQ(repetitions->state(), VLVorlaCalibratorStateUploadFinished);
    EXPECT_TRUE(running->beginCalibration());
    advance(1);
    EXPECT_EQ(strap->activityType(), 6);
    running->abortCalibration();
}

// The rider aborts while the new profile goes to the strap part by part: the part already on
// its way is the last one written, and the upload ends as aborted. The same holds for the
// neutral profile the calibration writes while it prepares the strap.
TEST_F(StrapCalibrationScenario, AnAbortDuringAnUploadWritesNothingMoreAndEndsTheUpload) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto link = std::make_shared<VLHeartrateConnectionStrapLink>(connection);
    auto calibrator = XCounting::initWithSensorConnection(link);
    calibrator->setDelegate(delegate);
    auto answers = std::make_shared<StrapAnswers>();
    connection->setHeartrateConnectionPULSRXDelegate(answers);
    beginAndHoldStart(*calibrator);
    strap->setExercising(true);
    advance(36);
    strap->setExercising(false);
    advance(7);
    ASSERT_EQ(delegate->repetitionRequests, 1);

    const size_t partsBefore = strap->calibrationPartsWritten().size();
    calibrator->setNumberOfRepetitionsPerformed(strap->repetitionsStreamed());
    ASSERT_EQ(delegate->completed.size(), 1u);
    ASSERT_EQ(calibrator->state(), VLVorlaCalibratorStateUploading);
    calibrator->abortCalibration();
    advance(30);  // the strap's answers, and the control point's rewrites, had there been any
    EXPECT_EQ(strap->calibrationPartsWritten().size(), partsBefore + 1);  // part 0 only
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    ASSERT_TRUE(delegate->uploadResults[0]);
    EXPECT_EQ(delegate->uploadResults[0]->code, 4);
    EXPECT_EQ(delegate->uploadResults[0]->text,
              "Unable to upload new calibration profile to device - upload aborted");
    EXPECT_EQ(calibrator->state(), VLVorlaCalibratorStateIdle);
    // The calibrator's writes, ended or answered, are not the application's to hear.
    EXPECT_EQ(answers->calibrationWrites, 0);

    // Aborted while the strap takes the neutral profile: its second part is not written.
    *delegate = CalibratorRecorder{};
    strap->setAnswerDelay(std::chrono::milliseconds(100));
    const size_t partsAtBegin = strap->calibrationPartsWritten().size();
    ASSERT_TRUE(calibrator->beginCalibrationForNewExercise());
    for (int i = 0; i < 200 && strap->calibrationPartsWritten().size() == partsAtBegin; ++i)
        advance(0.01);
    ASSERT_EQ(strap->calibrationPartsWritten().size(), partsAtBegin + 1);
    calibrator->abortCalibration();
    advance(30);
    EXPECT_EQ(strap->calibrationPartsWritten().size(), partsAtBegin + 1);
    EXPECT_FALSE(strap->isStreaming());
    EXPECT_TRUE(delegate->uploadResults.empty());  // no upload was under way
    EXPECT_EQ(calibrator->state(), VLVorlaCalibratorStateIdle);
    EXPECT_EQ(answers->calibrationWrites, 0);
}

// A calibration that ends (aborted, or failed at the device time-out) while the strap has not
// answered its activity type, or the read of its current profile, writes that command no more:
// nothing of the ended calibration reaches the strap, and the application hears none of its
// answers.
struct CommandLeftUnanswered {
    const char* name;
    bool repetitions;  // a repetition calibration, else a running one
    std::function<bool(VLVorlaMotionAnalysisCalibrator&)> begin;
    // May let go of the calibrator.
    std::function<void(std::shared_ptr<VLVorlaMotionAnalysisCalibrator>&, ManualRuntime&)> end;
    uint8_t command;  // the opcode left unanswered
};
void PrintTo(const CommandLeftUnanswered& c, std::ostream* os) {
    *os << c.name;
}

class StrapCalibrationEnd : public StrapCalibrationScenario,
                            public ::testing::WithParamInterface<CommandLeftUnanswered> {};

TEST_P(StrapCalibrationEnd, WritesTheCommandLeftUnansweredNoMore) {
    const auto& c = GetParam();
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto link = std::make_shared<VLHeartrateConnectionStrapLink>(connection);
    auto answers = std::make_shared<StrapAnswers>();
    connection->setHeartrateConnectionPULSRXDelegate(answers);
    std::shared_ptr<VLVorlaMotionAnalysisCalibrator> calibrator;
    if (c.repetitions)
        calibrator = XCounting::initWithSensorConnection(link);
    else
        calibrator = Running::initWithSensorConnection(link);
    calibrator->setDelegate(delegate);
    const auto controlPoint = VLUUIDServices::uuidFromCharacteristicEnum(0xE011);
    auto written = [&] {
        int n = 0;
        for (const auto& w : world->writes())
            n += w.characteristic == controlPoint && !w.value.empty() && w.value[0] == c.command;
        return n;
    };
    strap->setAnswerDelay(std::chrono::seconds(60));
    world->clearWrites();
    ASSERT_TRUE(c.begin(*calibrator));
    advance(0.1);
    ASSERT_EQ(written(), 1);
    c.end(calibrator, runtime);
    if (calibrator) {
        EXPECT_NE(calibrator->state(), VLVorlaCalibratorStateCalibrating);
    }
    world->clearWrites();
    advance(120);  // the control point's rewrites, had there been any, and the late answer
    EXPECT_EQ(written(), 0);
    EXPECT_EQ(answers->activityTypes, 0);
    EXPECT_EQ(answers->calibrationReads, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StrapCalibrationEnd,
    ::testing::Values(
        CommandLeftUnanswered{
            "RepetitionsAborted", true,
            [](auto& k) { return static_cast<XCounting&>(k).beginCalibrationForNewExercise(); },
            [](auto& k, auto&) { k->abortCalibration(); }, 0x0C},
        CommandLeftUnanswered{
            "RepetitionsTimedOut", true,
            [](auto& k) { return static_cast<XCounting&>(k).beginCalibrationForNewExercise(); },
            [](auto&, auto& runtime) { runtime.advanceSeconds(10); }, 0x0C},
        CommandLeftUnanswered{
            "RepetitionsLetGo", true,
            [](auto& k) { return static_cast<XCounting&>(k).beginCalibrationForNewExercise(); },
            [](auto& k, auto&) { k.reset(); }, 0x0C},
        CommandLeftUnanswered{"RunningAborted", false, [](auto& k) { return k.beginCalibration(); },
                              [](auto& k, auto&) { k->abortCalibration(); }, 0x0C},
        CommandLeftUnanswered{"RunningLetGo", false, [](auto& k) { return k.beginCalibration(); },
                              [](auto& k, auto&) { k.reset(); }, 0x0C},
        CommandLeftUnanswered{
            "DefaultUploadAbortedInItsRead", false,
            [](auto& k) {
                return static_cast<Running&>(k).uploadDefaultCalibrationProfileForActivity(
                    0, 1, std::nullopt);
            },
            [](auto& k, auto&) { k->abortCalibration(); }, 0x15}),
    [](const auto& info) { return std::string(info.param.name); });

// An abort followed at once by a new begin: the new calibration takes the strap's answer to its
// own activity type, not the report of the one ended.
TEST_F(StrapCalibrationScenario, ACalibrationBegunRightAfterAnAbortTakesItsOwnAnswers) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto calibrator = XCounting::initWithSensorConnection(
        std::make_shared<VLHeartrateConnectionStrapLink>(connection));
    calibrator->setDelegate(delegate);
    ASSERT_TRUE(calibrator->beginCalibrationForNewExercise());
    calibrator->abortCalibration();
    beginAndHoldStart(*calibrator);
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_EQ(strap->activityType(), 5);
}

// A write the calibrator ended (aborted, or given up at its time-out) is reported by the strap
// connection as cancelled, on the main queue: a new write begun at once, in the same turn (a
// reset, a new calibration's upload, a retry), ends with the strap's answer to it, not with
// that report.
TEST_F(StrapCalibrationScenario, AWriteBegunRightAfterAnEndedOneEndsWithItsOwnAnswer) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto calibrator = Elliptical::initWithSensorConnection(
        std::make_shared<VLHeartrateConnectionStrapLink>(connection));
    calibrator->setDelegate(delegate);
    strap->setAnswerDelay(std::chrono::milliseconds(500));

    // A reset aborted, and a reset asked for again at once.
    ASSERT_TRUE(calibrator->uploadDefaultCalibrationProfile());
    advance(0.1);
    calibrator->abortCalibration();
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    ASSERT_TRUE(calibrator->uploadDefaultCalibrationProfile());
    advance(0.1);
    EXPECT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_EQ(calibrator->state(), VLVorlaCalibratorStateUploading);
    advance(2);
    ASSERT_EQ(delegate->uploadResults.size(), 2u);
    EXPECT_FALSE(delegate->uploadResults[1]) << delegate->uploadResults[1]->text;
    EXPECT_EQ(calibrator->state(), VLVorlaCalibratorStateUploadFinished);

    // An upload aborted, and a new calibration begun at once, whose profile goes out at once.
    strap->setAnswerDelay(std::chrono::seconds(60));
    ASSERT_TRUE(calibrator->beginCalibrationWithStepcount(1000, 800.0f));
    advance(0.1);
    calibrator->abortCalibration();
    ASSERT_EQ(delegate->uploadResults.size(), 3u);
    strap->setAnswerDelay(std::chrono::milliseconds(500));
    ASSERT_TRUE(calibrator->beginCalibrationWithStepcount(1000, 900.0f));
    advance(0.1);
    EXPECT_EQ(delegate->uploadResults.size(), 3u);
    EXPECT_EQ(calibrator->state(), VLVorlaCalibratorStateUploading);
    advance(2);
    ASSERT_EQ(delegate->uploadResults.size(), 4u);
    EXPECT_FALSE(delegate->uploadResults[3]) << delegate->uploadResults[3]->text;

    // An upload that times out, sent again by the application as soon as it hears so.
    struct RetryAtTimeOut : CalibratorRecorder {
        std::function<void()> retry;
        void vorlaMotionAnalysisCalibratorDidCompleteUploadingWithError(
            Calibrator& c, const OptionalError& e) override {
            CalibratorRecorder::vorlaMotionAnalysisCalibratorDidCompleteUploadingWithError(c, e);
            if (e && e->code == 3 && retry)
                retry();
        }
    };
    auto retrying = std::make_shared<RetryAtTimeOut>();
    retrying->retry = [&] {
        strap->setAnswerDelay(std::chrono::milliseconds(100));
        EXPECT_TRUE(calibrator->retryCalibrationProfileUpload());
    };
    calibrator->setDelegate(retrying);
    strap->setAnswerDelay(std::chrono::seconds(60));
    const size_t partsBefore = strap->calibrationPartsWritten().size();
    ASSERT_TRUE(calibrator->beginCalibrationWithStepcount(1000, 800.0f));
    advance(10.05);
    ASSERT_GE(retrying->uploadResults.size(), 1u);
    EXPECT_EQ(retrying->uploadResults[0]->code, 3);
    EXPECT_EQ(calibrator->state(), VLVorlaCalibratorStateUploading);
    EXPECT_EQ(retrying->uploadResults.size(), 1u);
    advance(2);
    ASSERT_EQ(retrying->uploadResults.size(), 2u);
    EXPECT_FALSE(retrying->uploadResults[1]) << retrying->uploadResults[1]->text;
    EXPECT_GT(strap->calibrationPartsWritten().size(), partsBefore);
}

// A strap whose link refuses the calibrator's writes ("Operation failed" from the radio): the
// upload ends with the link's own error, never with the strap's answer "Operation failed" in
// its result codes, which would say the strap refused the reset or the profile itself.
TEST_F(StrapCalibrationScenario, AnUploadWhoseWriteTheLinkRefusesEndsWithTheLinksError) {
    using Calibrator = VLVorlaMotionAnalysisCalibrator;
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Calibrator>(const std::shared_ptr<VLMotionStrapLink>&)> make;
        std::function<bool(Calibrator&)> upload;
    };
    const auto reset = [](Calibrator& c) { return c.uploadDefaultCalibrationProfile(); };
    const std::vector<Case> cases = {
        {"running reset", [](const auto& l) { return Running::initWithSensorConnection(l); }, reset},
        {"repetition reset", [](const auto& l) { return XCounting::initWithSensorConnection(l); },
         reset},
        {"elliptical reset", [](const auto& l) { return Elliptical::initWithSensorConnection(l); },
         reset},
        {"elliptical profile",
         [](const auto& l) { return Elliptical::initWithSensorConnection(l); },
         [](Calibrator& c) {
             return static_cast<Elliptical&>(c).beginCalibrationWithStepcount(1000, 800.0f);
         }},
    };
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto calibrator = c.make(std::make_shared<VLHeartrateConnectionStrapLink>(connection));
        auto recorder = std::make_shared<CalibratorRecorder>();
        calibrator->setDelegate(recorder);
        sim::ble::Conduct refusing;
        refusing.answers = sim::ble::Conduct::Answers::Refused;
        refusing.refusedWith = platform::ble::kErrorOperationFailed;
        world->setConduct(kStrapId, refusing);
        ASSERT_TRUE(c.upload(*calibrator));
        advance(2);
        world->setConduct(kStrapId, sim::ble::Conduct{});
        ASSERT_EQ(recorder->uploadResults.size(), 1u);
        ASSERT_TRUE(recorder->uploadResults[0]);
        EXPECT_EQ(recorder->uploadResults[0]->domain, "CBErrorDomain");
        EXPECT_EQ(recorder->uploadResults[0]->code, platform::ble::kErrorOperationFailed);
        EXPECT_EQ(recorder->uploadResults[0]->text, "The operation failed.");  // the radio's own
        EXPECT_EQ(calibrator->state(), VLVorlaCalibratorStateUploadFinished);
    }
}

// The link drops while a profile goes to the strap: the write goes on over the new link where it
// was, and the upload ends with the strap's answer there, not with a time-out. A write ended
// after such a drop is written no more.
TEST_F(StrapCalibrationScenario, AnUploadGoesOnOverTheNewLinkAfterADrop) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto calibrator = Elliptical::initWithSensorConnection(
        std::make_shared<VLHeartrateConnectionStrapLink>(connection));
    calibrator->setDelegate(delegate);
    strap->setAnswerDelay(std::chrono::milliseconds(500));
    const size_t before = strap->calibrationPartsWritten().size();
    ASSERT_TRUE(calibrator->beginCalibrationWithStepcount(1000, 800.0f));
    advance(0.1);
    ASSERT_EQ(strap->calibrationPartsWritten().size(), before + 1);
    world->dropLink(kStrapId);
    advance(4);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_FALSE(delegate->uploadResults[0]) << delegate->uploadResults[0]->text;
    EXPECT_EQ(calibrator->state(), VLVorlaCalibratorStateUploadFinished);
    // The part waiting at the drop, written again over the new link.
    const auto parts = strap->calibrationPartsWritten();
    ASSERT_EQ(parts.size(), before + 2);
    EXPECT_EQ(parts[before + 1], parts[before]);

    // A reset waiting at the drop, aborted on the new link before the strap answers.
    strap->setAnswerDelay(std::chrono::seconds(60));
    ASSERT_TRUE(calibrator->uploadDefaultCalibrationProfile());
    advance(0.1);
    world->dropLink(kStrapId);
    advance(4);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    world->clearWrites();
    calibrator->abortCalibration();
    ASSERT_EQ(delegate->uploadResults.size(), 2u);
    EXPECT_EQ(delegate->uploadResults[1]->text, "Unable to reset calibration - reset aborted");
    advance(30);
    const auto controlPoint = VLUUIDServices::uuidFromCharacteristicEnum(0xE011);
    for (const auto& w : world->writes())
        EXPECT_FALSE(w.characteristic == controlPoint && !w.value.empty() && w.value[0] == 0x17)
            << "the aborted reset written again";
}

// The application streams the raw samples itself, through its raw sensor connection on the
// same strap: a calibration that ends, and one that is aborted, leave the stream on for it.
// Once the application switches the stream off, a calibration switches it off at its end.
TEST_F(StrapCalibrationScenario, ACalibrationPutsBackTheRawStreamTheApplicationHad) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_VORLA_RAW_SENSOR);
    params->setNetworkType(VL_NETWORKTYPE_BTLE);
    auto device = std::make_shared<VLDeviceParams>();
    device->setNetworkType(VL_NETWORKTYPE_BTLE);
    device->setDeviceUUIDString(std::string(kStrapId));
    params->setDevice1(device);
    VLError error;
    auto raw = std::dynamic_pointer_cast<VLVorlaRawSensorConnection>(
        connector->requestSensorConnection(params, 0, &error));
    ASSERT_TRUE(raw) << error.text;
    advance(5);
    ASSERT_EQ(raw->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto application = std::make_shared<SampleCounter>();
    raw->setMeasurementEventsDelegate(application);
    ASSERT_TRUE(raw->activateMeasurements({1}));
    advance(1);
    ASSERT_TRUE(strap->isStreaming());

    auto link = std::make_shared<VLHeartrateConnectionStrapLink>(connection);
    auto calibrator = XCounting::initWithSensorConnection(link);
    calibrator->setDelegate(delegate);
    beginAndHoldStart(*calibrator);
    strap->setExercising(true);
    advance(36);
    strap->setExercising(false);
    advance(7);
    ASSERT_EQ(delegate->repetitionRequests, 1);
    calibrator->setNumberOfRepetitionsPerformed(strap->repetitionsStreamed());
    advance(2);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_TRUE(strap->isStreaming());
    const int samples = application->samples;
    advance(1);
    EXPECT_GT(application->samples, samples);

    beginAndHoldStart(*calibrator);
    calibrator->abortCalibration();
    advance(1);
    EXPECT_TRUE(strap->isStreaming());

    ASSERT_TRUE(raw->deactivateMeasurements({1}));
    advance(1);
    ASSERT_FALSE(strap->isStreaming());
    beginAndHoldStart(*calibrator);
    EXPECT_TRUE(strap->isStreaming());
    calibrator->abortCalibration();
    advance(1);
    EXPECT_FALSE(strap->isStreaming());
}

// The strap goes away while the wearer exercises: no more strap data, so the calibration fails
// with the device time-out and leaves the raw service's calibration receivers empty. Once the
// strap is back the same calibrator runs a new calibration to its end.
TEST_F(StrapCalibrationScenario, AStrapLostMidCalibrationFailsItAndANewOneRunsOnceItIsBack) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto link = std::make_shared<VLHeartrateConnectionStrapLink>(connection);
    auto calibrator = XCounting::initWithSensorConnection(link);
    calibrator->setDelegate(delegate);
    beginAndHoldStart(*calibrator);
    strap->setExercising(true);
    advance(10);

    world->setState(platform::ble::CentralState::PoweredOff);
    advance(11);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, 3);
    EXPECT_EQ(calibrator->state(), VLVorlaCalibratorStateFailed);
    EXPECT_EQ(rawService(connection)->measurementEventsDelegateForMotionAnalysisCalibration(),
              nullptr);

    world->setState(platform::ble::CentralState::PoweredOn);
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    strap->setExercising(false);
    *delegate = CalibratorRecorder{};
    beginAndHoldStart(*calibrator);
    strap->setExercising(true);
    advance(36);
    strap->setExercising(false);
    advance(7);
    ASSERT_EQ(delegate->repetitionRequests, 1);
    calibrator->setNumberOfRepetitionsPerformed(18);
    advance(2);
    ASSERT_TRUE(delegate->failures.empty()) << delegate->failures.at(0).text;
    ASSERT_EQ(delegate->completed.size(), 1u);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_FALSE(delegate->uploadResults[0]);
    EXPECT_FALSE(strap->isStreaming());
}

}  // namespace

// What the application hears of the strap's stored sessions.
struct SessionAnswers : VLVorlaActivitySessionManagementDelegate {
    std::vector<std::string> heard;
    static std::string outcome(bool got, const VLOptionalError& error) {
        return error ? "failed " + error->text : got ? "whole" : "empty";
    }
    void sensorConnectionDidCompleteActivitySessionListDownload(
        const VLHeartrateConnectionPtr&, const std::optional<VLSessionSummaryList>& list,
        const VLOptionalError& error) override {
        heard.push_back("list " + outcome(list && list->size() == 1, error));
    }
    void sensorConnectionDidCompleteActivitySessionDownload(const VLHeartrateConnectionPtr&,
                                                            const VLSessionPtr& session,
                                                            const VLOptionalError& error) override {
        heard.push_back("session " + outcome(session && session->datums().size() == 5, error));
    }
    void sensorConnectionDidCompleteAllSessionStorageDownload(
        const VLHeartrateConnectionPtr&, const VLOptionalBytes& storage,
        const VLOptionalError& error) override {
        heard.push_back("storage " +
                        outcome(storage == sim::ble::SimMotionStrap::storedSessionFile(), error));
    }
};

struct SessionCommand {
    const char* name;
    std::function<bool(VLHeartrateConnection&, const VLSessionSummaryPtr&)> begin;
    const char* what;
};

std::ostream& operator<<(std::ostream& out, const SessionCommand& command) {
    return out << command.name;
}

class StrapSessions : public StrapCalibrationScenario,
                      public ::testing::WithParamInterface<SessionCommand> {
  protected:
    void SetUp() override {
        StrapCalibrationScenario::SetUp();
        connection = connectStrap();
        ASSERT_TRUE(connection);
        connection->setActivitySessionManagementDelegate(answers);
        stored->setStartTimestamp(VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(
            sim::ble::SimMotionStrap::kStoredSessionStart));
    }
    std::string heard(const char* outcome) const {
        return std::string(GetParam().what) + " " + outcome;
    }
    // Nothing of an ended command is left under way.
    void expectNothingUnderWay() {
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        auto controlPoint = connection->heartrateService()->vorlaPULSRXControlPointCh();
        ASSERT_TRUE(controlPoint);
        EXPECT_FALSE(controlPoint->sessionListOperationInProgress());
        EXPECT_FALSE(controlPoint->sessionTransferOperationInProgress());
        EXPECT_FALSE(controlPoint->dumpAllSessionStorageOperationInProgress());
    }

    std::shared_ptr<VLHeartrateConnection> connection;
    std::shared_ptr<SessionAnswers> answers = std::make_shared<SessionAnswers>();
    std::shared_ptr<VLVorlaHRActivitySessionSummary> stored =
        std::make_shared<VLVorlaHRActivitySessionSummary>();
};

TEST_P(StrapSessions, EndsWholeAndLeavesNothingUnderWay) {
    ASSERT_TRUE(GetParam().begin(*connection, stored));
    advance(1);
    EXPECT_EQ(answers->heard, std::vector<std::string>{heard("whole")});
    expectNothingUnderWay();
}

// The link drops while the strap has not yet answered: the command goes on over the new link
// and the application gets the whole answer there.
TEST_P(StrapSessions, ACommandWaitingForItsAnswerAtADropEndsWholeOverTheNewLink) {
    strap->setAnswerDelay(std::chrono::milliseconds(500));
    ASSERT_TRUE(GetParam().begin(*connection, stored));
    advance(0.1);
    world->dropLink(kStrapId);
    advance(4);
    EXPECT_EQ(answers->heard, std::vector<std::string>{heard("whole")});
    expectNothingUnderWay();
}

// The link drops once the strap has answered, while the data parts are on their way (the strap
// sends them a second after its answer here): the rest is lost with the link, and the
// application hears the command end with an error once the strap is back. A new one, asked on
// the new link, comes whole.
TEST_P(StrapSessions, DataPartsCutOffByADropEndWithAnError) {
    auto slow = sim::ble::motionStrap(kStrapId, strap);
    for (auto& rule : slow.answers) {
        if (!rule.respond)
            continue;
        rule.respond = [respond = rule.respond](const sim::ble::Bytes& written) {
            auto replies = respond(written);
            for (size_t i = 1; i < replies.size(); ++i)
                replies[i].after += std::chrono::seconds(1);
            return replies;
        };
    }
    world->addPeripheral(std::move(slow));
    ASSERT_TRUE(GetParam().begin(*connection, stored));
    advance(0.5);
    world->dropLink(kStrapId);
    advance(4);
    EXPECT_EQ(answers->heard, std::vector<std::string>{heard("failed Malformed response")});
    expectNothingUnderWay();

    answers->heard.clear();
    ASSERT_TRUE(GetParam().begin(*connection, stored));
    advance(2);
    EXPECT_EQ(answers->heard, std::vector<std::string>{heard("whole")});
}

// A second command asked while the first still waits for the strap's answer, then the link
// drops: both go on over the new link in the order asked, and each ends whole.
struct TwoSessionCommands {
    const char* name;
    SessionCommand first;
    SessionCommand second;
};

TEST_F(StrapCalibrationScenario, ASecondSessionCommandAskedWhileTheFirstWaitsEndsWholeAfterADrop) {
    const SessionCommand list{"List",
                              [](VLHeartrateConnection& c, const VLSessionSummaryPtr&) {
                                  return c.beginActivitySessionListDownload();
                              },
                              "list"};
    const SessionCommand download{"Download",
                                  [](VLHeartrateConnection& c, const VLSessionSummaryPtr& stored) {
                                      return c.beginActivitySessionDownloadWithSummary(stored);
                                  },
                                  "session"};
    const SessionCommand dump{"StorageDump",
                              [](VLHeartrateConnection& c, const VLSessionSummaryPtr&) {
                                  return c.beginAllSessionStorageDownload();
                              },
                              "storage"};
    const TwoSessionCommands pairs[] = {
        {"list then download", list, download},
        {"download then dump", download, dump},
        {"dump then list", dump, list},
    };
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto answers = std::make_shared<SessionAnswers>();
    connection->setActivitySessionManagementDelegate(answers);
    auto stored = std::make_shared<VLVorlaHRActivitySessionSummary>();
    stored->setStartTimestamp(VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(
        sim::ble::SimMotionStrap::kStoredSessionStart));
    strap->setAnswerDelay(std::chrono::milliseconds(300));
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        answers->heard.clear();
        ASSERT_TRUE(pair.first.begin(*connection, stored));
        ASSERT_TRUE(pair.second.begin(*connection, stored));
        advance(0.1);
        world->dropLink(kStrapId);
        advance(40);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        EXPECT_EQ(answers->heard,
                  (std::vector<std::string>{std::string(pair.first.what) + " whole",
                                            std::string(pair.second.what) + " whole"}));
        auto controlPoint = connection->heartrateService()->vorlaPULSRXControlPointCh();
        ASSERT_TRUE(controlPoint);
        EXPECT_FALSE(controlPoint->sessionListOperationInProgress());
        EXPECT_FALSE(controlPoint->sessionTransferOperationInProgress());
        EXPECT_FALSE(controlPoint->dumpAllSessionStorageOperationInProgress());
        EXPECT_FALSE(controlPoint->isCommandTransmitInProgress());
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachSessionCommand, StrapSessions,
    ::testing::Values(
        SessionCommand{"List",
                       [](VLHeartrateConnection& c, const VLSessionSummaryPtr&) {
                           return c.beginActivitySessionListDownload();
                       },
                       "list"},
        SessionCommand{"Download",
                       [](VLHeartrateConnection& c, const VLSessionSummaryPtr& stored) {
                           return c.beginActivitySessionDownloadWithSummary(stored);
                       },
                       "session"},
        SessionCommand{"StorageDump",
                       [](VLHeartrateConnection& c, const VLSessionSummaryPtr&) {
                           return c.beginAllSessionStorageDownload();
                       },
                       "storage"}),
    [](const auto& info) { return std::string(info.param.name); });

// The application asks the strap, on the connection it holds, a command of the kind a
// calibrator sends there while the calibrator works (before the calibrator's command, or after
// it): each answer goes to the one that asked it, once. The calibrator's work ends on the
// strap's answer to its own command, and the application hears its own answer.
struct AskedAlongside {
    const char* name;
    std::function<std::shared_ptr<VLVorlaMotionAnalysisCalibrator>(
        const std::shared_ptr<VLMotionStrapLink>&)>
        make;
    std::function<bool(VLVorlaMotionAnalysisCalibrator&)> start;
    std::function<bool(VLHeartrateConnection&)> ask;
    std::function<int(const StrapAnswers&)> heard;  // the application's answers of its kind
    bool upload;  // the calibrator's work ends with an upload's end, else its countdown begins
};
void PrintTo(const AskedAlongside& c, std::ostream* os) {
    *os << c.name;
}

// What the strap had carried out when the calibrator told its upload's end.
struct UploadWitness : CalibratorRecorder {
    std::function<void()> onUpload;
    void vorlaMotionAnalysisCalibratorDidCompleteUploadingWithError(
        Calibrator& c, const OptionalError& e) override {
        CalibratorRecorder::vorlaMotionAnalysisCalibratorDidCompleteUploadingWithError(c, e);
        if (onUpload)
            onUpload();
    }
};

class StrapAskedAlongsideACalibrator
    : public StrapCalibrationScenario,
      public ::testing::WithParamInterface<std::tuple<AskedAlongside, bool>> {};

TEST_P(StrapAskedAlongsideACalibrator, EachAnswerGoesToItsAskerOnce) {
    const auto& [c, applicationFirst] = GetParam();
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto answers = std::make_shared<StrapAnswers>();
    connection->setHeartrateConnectionPULSRXDelegate(answers);
    auto calibrator = c.make(std::make_shared<VLHeartrateConnectionStrapLink>(connection));
    auto witness = std::make_shared<UploadWitness>();
    calibrator->setDelegate(witness);
    const uint8_t ownType = static_cast<uint8_t>(calibrator->_getActivityType());
    std::vector<uint8_t> resetsAtUpload;
    std::vector<platform::ble::Bytes> partsAtUpload;
    witness->onUpload = [&] {
        resetsAtUpload = strap->calibrationResets();
        partsAtUpload = strap->calibrationPartsWritten();
    };
    // The strap takes its time: the second command is asked while the first waits.
    strap->setAnswerDelay(std::chrono::milliseconds(200));
    if (applicationFirst) {
        ASSERT_TRUE(c.ask(*connection));
    }
    ASSERT_TRUE(c.start(*calibrator));
    if (!applicationFirst) {
        ASSERT_TRUE(c.ask(*connection));
    }
    advance(5);

    EXPECT_EQ(c.heard(*answers), 1);
    EXPECT_TRUE(answers->errors.empty()) << answers->errors.at(0);
    EXPECT_TRUE(witness->beginErrors.empty()) << witness->beginErrors.at(0).text;
    EXPECT_TRUE(witness->failures.empty()) << witness->failures.at(0).text;
    // Nothing of the calibrator's reached the application.
    const StrapAnswers& a = *answers;
    EXPECT_EQ(a.activityTypes + a.calibrationReads + a.resets + a.calibrationWrites, 1);
    for (int64_t type : a.readTypes)
        EXPECT_EQ(type, 7);
    if (!c.upload) {
        // The strap prepared: its countdown began.
        EXPECT_GE(static_cast<XCounting&>(*calibrator).internalState(), XCounting::Countdown);
        // Asked last, the calibrator's activity type is the strap's.
        if (applicationFirst) {
            EXPECT_EQ(strap->activityType(), ownType);
        }
        return;
    }
    ASSERT_EQ(witness->uploadResults.size(), 1u);
    EXPECT_FALSE(witness->uploadResults[0]) << witness->uploadResults[0]->text;
    // Told on the strap's answer to the calibrator's own command: carried out by then.
    const bool reset = std::count(resetsAtUpload.begin(), resetsAtUpload.end(), ownType) == 1;
    const bool written = std::any_of(partsAtUpload.begin(), partsAtUpload.end(),
                                     [&](const platform::ble::Bytes& part) { return part.at(0) == ownType; });
    EXPECT_TRUE(reset || written);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StrapAskedAlongsideACalibrator,
    ::testing::Combine(
        ::testing::Values(
            AskedAlongside{
                "ResetBesideAReset",
                [](const auto& link) { return XCounting::initWithSensorConnection(link); },
                [](auto& k) { return k.uploadDefaultCalibrationProfile(); },
                [](auto& c) { return c.resetActivityCalibrationToDefaultsForActivityType(7); },
                [](const auto& a) { return a.resets; }, true},
            AskedAlongside{
                "ReadBesideADefaultUpload",
                [](const auto& link) { return Running::initWithSensorConnection(link); },
                [](auto& k) {
                    return static_cast<Running&>(k).uploadDefaultCalibrationProfileForActivity(
                        0, 1, std::nullopt);
                },
                [](auto& c) { return c.getActivityCalibrationForActivityType(7); },
                [](const auto& a) { return a.calibrationReads; }, true},
            AskedAlongside{
                "ActivityTypeBesideACalibrationsStart",
                [](const auto& link) { return XCounting::initWithSensorConnection(link); },
                [](auto& k) { return static_cast<XCounting&>(k).beginCalibrationForNewExercise(); },
                [](auto& c) { return c.setActivityType(7); },
                [](const auto& a) { return a.activityTypes; }, false}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "AskedFirst" : "AskedSecond");
    });

// The application ends the connection while a calibrator's command waits for the strap: the
// calibrator hears at once that it cannot be answered, and its upload ends then, not at its
// own time-out.
TEST_F(StrapCalibrationScenario, AnUploadEndsAtOnceWithItsConnection) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto link = std::make_shared<VLHeartrateConnectionStrapLink>(connection);
    auto running = Running::initWithSensorConnection(link);
    running->setDelegate(delegate);
    strap->setAnswerDelay(std::chrono::seconds(60));
    // A default upload in its read of the strap.
    ASSERT_TRUE(running->uploadDefaultCalibrationProfileForActivity(0, 1, std::nullopt));
    advance(0.1);
    connection->disconnect();
    advance(1);
    // Told once, as a failure.
    EXPECT_EQ(delegate->uploadResults.size() + delegate->beginErrors.size() +
                  delegate->failures.size(),
              1u);
    for (const auto& result : delegate->uploadResults)
        EXPECT_TRUE(result);
    EXPECT_FALSE(running->isCalibratingOrUploading());
}

// A calibrator that ends its command under way (aborted) ends only what it asked: the
// application's own commands of the same kinds, waiting on the same strap, go on and are
// answered once each.
TEST_F(StrapCalibrationScenario, AnAbortedCalibratorLeavesTheApplicationsCommands) {
    auto connection = connectStrap();
    ASSERT_TRUE(connection);
    auto answers = std::make_shared<StrapAnswers>();
    connection->setHeartrateConnectionPULSRXDelegate(answers);
    auto calibrator =
        XCounting::initWithSensorConnection(std::make_shared<VLHeartrateConnectionStrapLink>(connection));
    calibrator->setDelegate(delegate);
    strap->setAnswerDelay(std::chrono::milliseconds(300));
    ASSERT_TRUE(calibrator->uploadDefaultCalibrationProfile());
    ASSERT_TRUE(connection->resetActivityCalibrationToDefaultsForActivityType(7));
    ASSERT_TRUE(connection->setActivityType(7));
    ASSERT_TRUE(connection->getActivityCalibrationForActivityType(7));
    advance(0.1);
    calibrator->abortCalibration();
    advance(5);
    EXPECT_EQ(answers->resets, 1);
    EXPECT_EQ(answers->activityTypes, 1);
    EXPECT_EQ(answers->calibrationReads, 1);
    EXPECT_TRUE(answers->errors.empty()) << answers->errors.at(0);
    EXPECT_EQ(strap->activityType(), 7);
    const auto resets = strap->calibrationResets();
    EXPECT_EQ(std::count(resets.begin(), resets.end(), 7), 1);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);  // the abort's, once
}
