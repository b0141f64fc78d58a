#include <gtest/gtest.h>

#include <functional>

#include "FakeTrainer.h"
#include "VLConnector/calibration/VLBikeTrainerSpindownCalibrator.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/NotificationCenter.h"

using Spindown = VLBikeTrainerSpindownCalibrator;

namespace {
struct SpindownRecorder : VLBikeTrainerSpindownCalibratorDelegate {
    std::vector<int64_t> states, statuses;
    std::vector<std::string> phases;  // "end 0", "begin 1", "fail 2"
    std::vector<std::pair<double, double>> progress;
    std::vector<VLError> beginErrors, failures;
    std::vector<VLSpindownResultPtr> finished;

    void bikeTrainerSpindownCalibratorDidChangeState(Calibrator&, int64_t s) override {
        states.push_back(s);
    }
    void bikeTrainerSpindownCalibratorDidChangeWorkingStatus(Calibrator&, int64_t s) override {
        statuses.push_back(s);
    }
    void bikeTrainerSpindownCalibratorDidProgressToTime(Calibrator&, double e, double t) override {
        progress.emplace_back(e, t);
    }
    void bikeTrainerSpindownCalibratorDidBeginSpindownCalibrationWithError(
        Calibrator&, const VLError& e) override {
        beginErrors.push_back(e);
    }
    void bikeTrainerSpindownCalibratorDidFailSpindownCalibrationWithError(
        Calibrator&, const VLError& e) override {
        failures.push_back(e);
    }
    void bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationWithResult(
        Calibrator&, const VLSpindownResultPtr& r, const std::optional<VLError>&) override {
        finished.push_back(r);
    }
    void bikeTrainerSpindownCalibratorDidBeginSpindownCalibrationPhase(
        Calibrator&, int64_t p, const std::optional<VLError>&) override {
        phases.push_back("begin " + std::to_string(p));
    }
    void bikeTrainerSpindownCalibratorDidFailSpindownCalibrationPhase(Calibrator&, int64_t p,
                                                                      const VLError&) override {
        phases.push_back("fail " + std::to_string(p));
    }
    void bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationPhase(
        Calibrator&, int64_t p, const std::optional<VLError>&) override {
        phases.push_back("end " + std::to_string(p));
    }
};
}  // namespace

class SpindownCalibrator : public ::testing::Test {
  protected:
    void SetUp() override {
        calibrator = Spindown::initWithBikePowerConnection(trainer);
        calibrator->setDelegate(delegate);
        calibrator->setResultRecordSink(
            [this](const VLSpindownResultRecord& r) { records.push_back(r); });
    }
    platform::ManualRuntime runtime;
    std::shared_ptr<FakeTrainer> trainer = std::make_shared<FakeTrainer>();
    std::shared_ptr<SpindownRecorder> delegate = std::make_shared<SpindownRecorder>();
    std::shared_ptr<Spindown> calibrator;
    std::vector<VLSpindownResultRecord> records;
};

TEST_F(SpindownCalibrator, NeedsAConnection) {
    EXPECT_EQ(Spindown::initWithBikePowerConnection(nullptr), nullptr);
}

TEST_F(SpindownCalibrator, SystemDragSpindown) {
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    EXPECT_EQ(trainer->commands, (std::vector<std::string>{"spindown"}));
    EXPECT_EQ(calibrator->state(), 2);
    EXPECT_EQ(delegate->phases, (std::vector<std::string>{"end 0", "begin 1"}));
    trainer->startAnswer(0);
    runtime.advanceSeconds(30);  // no timer while the trainer measures
    EXPECT_TRUE(delegate->failures.empty());
    trainer->wheel(400);  // above 10 m/s
    EXPECT_EQ(calibrator->state(), 3);
    trainer->result(12.5f, 24.0f, 1234);
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_EQ(delegate->finished[0]->spindownTime, 12.5);
    EXPECT_EQ(delegate->finished[0]->spindownOffset, 1234);
    EXPECT_EQ(calibrator->state(), 5);
    EXPECT_EQ(calibrator->workingStatus(), 3);  // left as it was
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].brakeOnPercent, 0);
    EXPECT_EQ(records[0].offset, 1234);
    EXPECT_FALSE(records[0].timestamp);
    EXPECT_TRUE(trainer->suppressions.active.empty());  // clean-up undid them
}

// The result of the application's own spindown is not the calibrator's, in either phase of a
// brake-strength spindown: the calibrator goes on with its own.
TEST_F(SpindownCalibrator, TakesOnlyItsOwnSpindownResult) {
    calibrator->startBrakeStrengthSpindownWithWarmup(0, true, false, false);
    trainer->startAnswer(0);
    trainer->applicationResult(9.0f, 22, 100);
    EXPECT_EQ(calibrator->phase(), 1);
    trainer->result(20, 22, 100);
    ASSERT_EQ(calibrator->phase(), 2);
    trainer->startAnswer(0);
    trainer->applicationResult(9.0f, 22, 100);
    EXPECT_TRUE(delegate->finished.empty());
    trainer->result(10, 25, 200);
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_EQ(delegate->finished[0]->brakeOffSpindownTime, 20);
    EXPECT_EQ(delegate->finished[0]->brakeOnSpindownTime, 10);
}

TEST_F(SpindownCalibrator, RefusedStartReportsBeginOnce) {
    trainer->accept = false;
    EXPECT_FALSE(calibrator->startSystemDragSpindown());
    ASSERT_EQ(delegate->beginErrors.size(), 1u);
    EXPECT_EQ(delegate->beginErrors[0].code, 5);
    EXPECT_EQ(calibrator->state(), 6);
    runtime.advanceSeconds(30);
    EXPECT_TRUE(delegate->failures.empty());
}

TEST_F(SpindownCalibrator, UnansweredStartTimesOut) {
    calibrator->startSystemDragSpindown();
    runtime.advanceSeconds(10);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].text, "Spindown failed - connection timed out");
    EXPECT_EQ(calibrator->state(), 6);
}

// The trainer answers the application's own start and factor too: those answers are not the
// calibrator's, which waits on for its own.
TEST_F(SpindownCalibrator, TheApplicationsAnswersAreNotItsOwn) {
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    trainer->applicationStartAnswer(2);
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_EQ(calibrator->state(), VLSpindownStateRequested);
    trainer->startAnswer(0);
    runtime.advanceSeconds(30);  // its own answer came: no timer while the trainer measures
    EXPECT_TRUE(delegate->failures.empty());
    calibrator->abortSpindown();

    ASSERT_TRUE(calibrator->resetBrakeStrengthSpindownToDefault());
    trainer->applicationFactorAnswer(0, 1.0f);
    EXPECT_TRUE(delegate->finished.empty());
    EXPECT_EQ(calibrator->state(), VLSpindownStateWritingFactor);
    trainer->factorAnswer(0, 1.0f, 0);
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_EQ(calibrator->state(), VLSpindownStateComplete);
}

TEST_F(SpindownCalibrator, StartAnswerErrors) {
    struct Case {
        uint8_t status;
        int64_t code;
    } cases[] = {{2, 6}, {7, 1}};
    for (const auto& c : cases) {
        delegate->failures.clear();
        calibrator->startSystemDragSpindown();
        trainer->startAnswer(c.status);
        ASSERT_EQ(delegate->failures.size(), 1u);
        EXPECT_EQ(delegate->failures[0].code, c.code);
        EXPECT_EQ(delegate->failures[0].domain, "VLBikeTrainerSpindownCalibratorErrorDomain");
    }
}

TEST_F(SpindownCalibrator, ZeroResultIsRetriedInEitherPhase) {
    calibrator->startBrakeStrengthSpindownWithWarmup(0, false, false, false);
    EXPECT_EQ(calibrator->phase(), 2);
    trainer->startAnswer(0);
    trainer->result(0, 20, 0);
    EXPECT_EQ(delegate->phases.back(), "fail 2");
    // The brake-on phase repeats its own start: never a brake-off spindown.
    EXPECT_EQ(trainer->commands, (std::vector<std::string>{"brakeOn 0.3", "brakeOn 0.3"}));
    EXPECT_EQ(calibrator->state(), 2);
    EXPECT_TRUE(delegate->failures.empty());
    trainer->startAnswer(0);
    trainer->result(10, 25, 200);
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_EQ(delegate->finished[0]->brakeOnSpindownTime, 10);
    EXPECT_NEAR(delegate->finished[0]->brakeStrength, 1.53351, 1e-5);
}

TEST_F(SpindownCalibrator, ZeroResultRetriesEachPhaseWithItsOwnStart) {
    calibrator->startBrakeStrengthSpindownWithWarmup(0, true, false, false);
    trainer->startAnswer(0);
    trainer->result(0, 20, 0);  // brake off: the plain start again
    EXPECT_EQ(trainer->commands, (std::vector<std::string>{"spindown", "spindown"}));
    trainer->startAnswer(0);
    trainer->result(20, 22, 100);
    EXPECT_EQ(calibrator->phase(), 2);
    trainer->startAnswer(0);
    trainer->result(0, 24, 0);  // brake on: the brake-on start again
    EXPECT_EQ(trainer->commands.back(), "brakeOn 0.3");
    trainer->startAnswer(0);
    trainer->result(10, 25, 200);
    ASSERT_EQ(delegate->finished.size(), 1u);
    const auto& r = *delegate->finished[0];
    EXPECT_EQ(r.brakeOffSpindownTime, 20);
    EXPECT_EQ(r.brakeOnSpindownTime, 10);
    EXPECT_NEAR(r.brakeStrength, 0.76675, 1e-5);
    EXPECT_EQ(delegate->phases, (std::vector<std::string>{"end 0", "begin 1", "fail 1", "end 1",
                                                          "begin 2", "fail 2"}));
}

TEST_F(SpindownCalibrator, TwoCalibratorsKeepTheirOwnWheelTimes) {
    // The first trainer is ridden fast to the end of its warm-up; its last event was seen
    // while warming up.
    calibrator->startFactoryBrakeStrengthSpindown();
    trainer->wheel(400);
    runtime.advanceSeconds(34);
    trainer->wheel(400);
    runtime.advanceSeconds(1);
    ASSERT_EQ(calibrator->state(), 2);  // waiting for a new event above the threshold speed

    auto otherTrainer = std::make_shared<FakeTrainer>();
    auto other = Spindown::initWithBikePowerConnection(otherTrainer);
    ASSERT_TRUE(other->startSystemDragSpindown());
    otherTrainer->wheel(0);
    otherTrainer->wheel(0);
    otherTrainer->wheel(0);
    // The other trainer's events do not make the first one's old event look new.
    EXPECT_EQ(calibrator->state(), 2);
    EXPECT_EQ(other->state(), 2);
    trainer->wheel(400);
    EXPECT_EQ(calibrator->state(), 3);
}

TEST_F(SpindownCalibrator, BrakeStrengthWithoutUpload) {
    calibrator->startBrakeStrengthSpindownWithWarmup(0, true, false, false);
    EXPECT_EQ(trainer->commands, (std::vector<std::string>{"spindown"}));
    trainer->startAnswer(0);
    trainer->result(20, 22, 100);
    EXPECT_EQ(calibrator->phase(), 2);
    EXPECT_EQ(trainer->commands.back(), "brakeOn 0.3");
    trainer->startAnswer(0);
    trainer->result(10, 25, 200);
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_NEAR(delegate->finished[0]->brakeStrength, 0.76675, 1e-5);
    EXPECT_EQ(delegate->finished[0]->brakeOnBrakePercent, 30);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].brakeOnPercent, 0);
    EXPECT_EQ(records[0].spindownTime, 20);
    EXPECT_EQ(records[1].brakeOnPercent, 30);
    EXPECT_EQ(records[1].offset, 200);
    EXPECT_TRUE(records[1].timestamp);
    EXPECT_EQ(calibrator->workingStatus(), 0);
}

TEST_F(SpindownCalibrator, BrakeStrengthUploadAndFactorAnswers) {
    calibrator->startBrakeStrengthSpindownWithWarmup(0, false, true, false);
    trainer->startAnswer(0);
    trainer->result(10, 25, 200);
    ASSERT_EQ(trainer->factors.size(), 1u);
    EXPECT_NEAR(trainer->factors[0], 1.53351, 1e-5);
    EXPECT_EQ(calibrator->state(), 4);
    trainer->factorAnswer(0, 1.5f, 4);
    ASSERT_EQ(records.size(), 2u);  // logged before the failure
    EXPECT_EQ(records[0].brakeStrength, 1.5);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, 3);
    EXPECT_EQ(calibrator->state(), 6);
}

// A success answer that names no factor confirms none: the computed factor is written once
// more, nothing is recorded as the trainer's (neither in the result nor in a backend record),
// and without an answer naming it the calibration fails at its time-out.
TEST_F(SpindownCalibrator, AFactorAnswerWithoutTheFactorConfirmsNothing) {
    calibrator->startBrakeStrengthSpindownWithWarmup(0, false, true, false);
    trainer->startAnswer(0);
    trainer->result(10, 25, 200);
    ASSERT_EQ(trainer->factors.size(), 1u);
    trainer->factorAnswerWithoutFactor(0, 0);
    EXPECT_EQ(trainer->factors, (std::vector<float>{trainer->factors[0], trainer->factors[0]}));
    EXPECT_EQ(calibrator->state(), 4);
    trainer->factorAnswerWithoutFactor(0, 0);
    EXPECT_EQ(trainer->factors.size(), 2u);  // asked once more only
    EXPECT_TRUE(delegate->finished.empty());
    EXPECT_TRUE(records.empty());
    runtime.advanceSeconds(10);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, 5);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(trainer->suppressions.active.empty());

    // The answer to the second write names the factor: that confirms it.
    calibrator->startBrakeStrengthSpindownWithWarmup(0, false, true, false);
    trainer->startAnswer(0);
    trainer->result(10, 25, 200);
    trainer->factorAnswerWithoutFactor(0, 0);
    trainer->factorAnswer(0, 1.533f, 0);
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_FLOAT_EQ(static_cast<float>(delegate->finished[0]->brakeStrength), 1.533f);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FLOAT_EQ(static_cast<float>(records[0].brakeStrength), 1.533f);
}

TEST_F(SpindownCalibrator, FactorWithBrakeOffComputesAndConfirms) {
    calibrator->startBrakeStrengthSpindownWithWarmup(0, true, true, false);
    trainer->startAnswer(0);
    trainer->result(20, 22, 100);
    trainer->startAnswer(0);
    trainer->result(10, 25, 200);
    EXPECT_FLOAT_EQ(trainer->factors.at(0), 0.7667536f);
    trainer->factorAnswer(0, 0.77f, 0);
    ASSERT_EQ(delegate->finished.size(), 1u);
    EXPECT_FLOAT_EQ(static_cast<float>(delegate->finished[0]->brakeStrength), 0.77f);
    EXPECT_EQ(calibrator->state(), 5);
}

TEST_F(SpindownCalibrator, FactoryWarmupCountsFromTheFirstMovement) {
    calibrator->startFactoryBrakeStrengthSpindown();
    EXPECT_EQ(calibrator->state(), 1);
    EXPECT_TRUE(delegate->phases.empty());  // phase 0 is the phase it already had
    EXPECT_EQ(trainer->commands, (std::vector<std::string>{"standard 4"}));
    EXPECT_EQ(delegate->progress, (std::vector<std::pair<double, double>>{{0, 35}}));
    runtime.advanceSeconds(5);
    EXPECT_EQ(delegate->progress.size(), 1u);
    trainer->wheel(100);  // above 1 m/s
    runtime.advanceSeconds(1);
    EXPECT_EQ(delegate->progress.back(), (std::pair<double, double>{1, 35}));
    runtime.advanceSeconds(34);
    EXPECT_EQ(calibrator->phase(), 1);
    EXPECT_EQ(calibrator->state(), 2);
    EXPECT_EQ(trainer->commands.back(), "spindown");
}

TEST_F(SpindownCalibrator, DeferredLoggingSendsOnce) {
    calibrator->startBrakeStrengthSpindownWithWarmup(0, true, false, true);
    trainer->startAnswer(0);
    trainer->result(20, 22, 100);
    trainer->startAnswer(0);
    trainer->result(10, 25, 200);
    EXPECT_TRUE(records.empty());
    calibrator->performDeferredResultLogging();
    EXPECT_EQ(records.size(), 2u);
    calibrator->performDeferredResultLogging();
    EXPECT_EQ(records.size(), 2u);
}

TEST_F(SpindownCalibrator, IncompleteDeviceDataSendsNothing) {
    trainer->firmware.reset();
    calibrator->startSystemDragSpindown();
    trainer->startAnswer(0);
    trainer->result(12, 20, 5);
    EXPECT_EQ(delegate->finished.size(), 1u);
    EXPECT_TRUE(records.empty());
}

// A factor that went out and was not answered is ended with the procedure (abort, time-out, a
// new start), so that it reaches the trainer no more; an answered one has nothing to end.
TEST_F(SpindownCalibrator, AFactorLeftUnansweredIsWrittenNoMore) {
    struct Case {
        const char* name;
        std::function<void()> end;
        int cancels;
        int afterAbort;  // a new start's own start, unanswered, ends with the abort
    };
    const Case cases[] = {
        {"abort", [this] { calibrator->abortSpindown(); }, 1, 1},
        {"time-out", [this] { runtime.advanceSeconds(10); }, 1, 1},
        {"new start", [this] { calibrator->startSystemDragSpindown(); }, 1, 2},
        {"answered", [this] { trainer->factorAnswer(0, 1.5f, 0); }, 0, 0},
    };
    for (const auto& c : cases) {
        trainer = std::make_shared<FakeTrainer>();
        calibrator->setBikePowerConnection(trainer);
        ASSERT_TRUE(calibrator->startBrakeStrengthSpindownWithWarmup(0, false, true, false));
        trainer->startAnswer(0);
        trainer->result(10, 25, 200);
        ASSERT_EQ(calibrator->state(), 4) << c.name;
        c.end();
        EXPECT_EQ(trainer->commandCancels, c.cancels) << c.name;
        calibrator->abortSpindown();
        EXPECT_EQ(trainer->commandCancels, c.afterAbort) << c.name;
    }
}

// The same for a spindown start: ended with the procedure while unanswered, not once answered.
TEST_F(SpindownCalibrator, AStartLeftUnansweredIsWrittenNoMore) {
    struct Case {
        const char* name;
        std::function<void()> end;
        int cancels;
        int afterAbort;  // a new start's own start, unanswered, ends with the abort
    };
    const Case cases[] = {
        {"abort", [this] { calibrator->abortSpindown(); }, 1, 1},
        {"time-out", [this] { runtime.advanceSeconds(10); }, 1, 1},
        {"new start", [this] { calibrator->startSystemDragSpindown(); }, 1, 2},
        // Answered: nothing is written any more, but the spindown the trainer accepted is
        // given up at the abort, so that its result is nobody's.
        {"answered", [this] { trainer->startAnswer(0); }, 0, 1},
    };
    for (const auto& c : cases) {
        trainer = std::make_shared<FakeTrainer>();
        calibrator->setBikePowerConnection(trainer);
        ASSERT_TRUE(calibrator->startSystemDragSpindown());
        c.end();
        EXPECT_EQ(trainer->commandCancels, c.cancels) << c.name;
        calibrator->abortSpindown();
        EXPECT_EQ(trainer->commandCancels, c.afterAbort) << c.name;
    }
}

// A system-drag spindown answered at once.
void runSystemDrag(Spindown& calibrator, FakeTrainer& trainer, float time) {
    ASSERT_TRUE(calibrator.startSystemDragSpindown());
    trainer.startAnswer(0);
    trainer.result(time, 20, 5);
    ASSERT_EQ(calibrator.state(), 5);
}

// The identity in a record is that of the trainer the calibration ran on: another link, or the
// same link bound to another device, gives its own, and a serial number forced for one trainer
// stays with that trainer.
TEST_F(SpindownCalibrator, ARecordCarriesTheIdentityOfTheTrainerItRanOn) {
    calibrator->updateDeviceInformationForLoggingWithForcedForcedSerialNumber("FORCED-1");
    runSystemDrag(*calibrator, *trainer, 11);
    runSystemDrag(*calibrator, *trainer, 12);

    // The link now reaches another trainer.
    trainer->device = "trainer-2";
    trainer->productID = 0x0202;
    trainer->hardware = 5;
    trainer->serial = "SN-2";
    trainer->firmware = "2.0.0";
    runSystemDrag(*calibrator, *trainer, 13);

    // Another link.
    auto other = std::make_shared<FakeTrainer>();
    other->device = "trainer-3";
    other->productID = 0x0303;
    other->serial = "SN-3";
    calibrator->setBikePowerConnection(other);
    runSystemDrag(*calibrator, *other, 14);

    ASSERT_EQ(records.size(), 4u);
    struct Want {
        uint16_t product;
        uint8_t hardware;
        const char* serial;
        const char* firmware;
    } want[] = {{0x0101, 3, "FORCED-1", "1.2.3"},
                {0x0101, 3, "FORCED-1", "1.2.3"},
                {0x0202, 5, "SN-2", "2.0.0"},
                {0x0303, 3, "SN-3", "1.2.3"}};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].productID, want[i].product) << i;
        EXPECT_EQ(records[i].hardwareVersion, want[i].hardware) << i;
        EXPECT_EQ(records[i].serialNumber, want[i].serial) << i;
        EXPECT_EQ(records[i].firmwareVersion, want[i].firmware) << i;
    }
    EXPECT_EQ(calibrator->calibrationMetaDataDeviceProductID(), 0x0303);
}

// A trainer that tells its product id and hardware version only after the calibration: its
// records wait for them, also beyond the calibrator's life, and go out once; a record whose
// identity can no longer come is dropped (and said so) and never goes out later.
TEST_F(SpindownCalibrator, RecordsWaitForAnIdentityThatIsStillToCome) {
    trainer->productID.reset();
    trainer->hardware.reset();
    trainer->identityPending = true;
    runSystemDrag(*calibrator, *trainer, 11);
    EXPECT_TRUE(records.empty());
    calibrator.reset();  // the application lets the calibrator go once it has finished
    trainer->tellIdentity(0x0404, 7);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].productID, 0x0404);
    EXPECT_EQ(records[0].hardwareVersion, 7);
    EXPECT_EQ(records[0].spindownTime, 11);
    trainer->tellIdentity(0x0404, 7);
    EXPECT_EQ(records.size(), 1u);

    struct Case {
        const char* name;
        std::function<void(FakeTrainer&)> meanwhile;
    } cases[] = {
        {"the trainer answers without a record",
         [](FakeTrainer& t) { t.tellIdentity(std::nullopt, std::nullopt); }},
        {"the link reaches another trainer that tells its own",
         [](FakeTrainer& t) {
             t.device = "trainer-9";
             t.tellIdentity(0x0909, 9);
         }},
    };
    for (const auto& c : cases) {
        auto t = std::make_shared<FakeTrainer>();
        t->productID.reset();
        t->hardware.reset();
        t->identityPending = true;
        auto held = Spindown::initWithBikePowerConnection(t);
        std::vector<VLSpindownResultRecord> mine;
        held->setResultRecordSink([&mine](const VLSpindownResultRecord& r) { mine.push_back(r); });
        runSystemDrag(*held, *t, 12);
        c.meanwhile(*t);
        t->device = "trainer-1";
        t->tellIdentity(0x0101, 3);
        EXPECT_TRUE(mine.empty()) << c.name;
    }

    // A brake-strength result held back for deferred logging waits the same way: two records.
    auto t = std::make_shared<FakeTrainer>();
    t->productID.reset();
    t->identityPending = true;
    auto deferred = Spindown::initWithBikePowerConnection(t);
    std::vector<VLSpindownResultRecord> mine;
    deferred->setResultRecordSink([&mine](const VLSpindownResultRecord& r) { mine.push_back(r); });
    ASSERT_TRUE(deferred->startBrakeStrengthSpindownWithWarmup(0, true, false, true));
    t->startAnswer(0);
    t->result(20, 22, 100);
    t->startAnswer(0);
    t->result(10, 25, 200);
    deferred->performDeferredResultLogging();
    EXPECT_TRUE(mine.empty());
    t->tellIdentity(0x0505, 3);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].productID, 0x0505);
    EXPECT_EQ(mine[1].brakeOnPercent, 30);
    deferred->performDeferredResultLogging();
    t->tellIdentity(0x0505, 3);
    EXPECT_EQ(mine.size(), 2u);
}

TEST_F(SpindownCalibrator, DisconnectionAtADataTickFails) {
    calibrator->startSystemDragSpindown();
    trainer->startAnswer(0);
    trainer->status = 0;
    trainer->wheel(0);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, 5);
}

// The application lets the connection go and turns the radio off, so no data tick comes: the
// connection's own status change ends the start, told once; another connection's leaves it.
TEST_F(SpindownCalibrator, TheConnectionsEndEndsTheStartWithoutADataTick) {
    auto& center = platform::NotificationCenter::defaultCenter();
    calibrator->startSystemDragSpindown();
    center.post(VLCalibrationNotifications::kConnectionStateChanged, &center);
    EXPECT_TRUE(delegate->failures.empty());
    trainer->status = 0;
    center.post(VLCalibrationNotifications::kConnectionStateChanged, trainer.get());
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, 5);
    center.post(VLCalibrationNotifications::kConnectionStateChanged, trainer.get());
    runtime.advanceSeconds(60);
    EXPECT_EQ(delegate->failures.size(), 1u);
}

// A reset to the default factor waits for the trainer's answer like a start: the connection's
// end ends it there, told once, not when its answer's time runs out.
TEST_F(SpindownCalibrator, TheConnectionsEndEndsAResetWaitingForItsAnswer) {
    auto& center = platform::NotificationCenter::defaultCenter();
    ASSERT_TRUE(calibrator->resetBrakeStrengthSpindownToDefault());
    trainer->status = 0;
    center.post(VLCalibrationNotifications::kConnectionStateChanged, trainer.get());
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, 5);
    EXPECT_EQ(calibrator->state(), VLSpindownStateFailed);
    EXPECT_FALSE(calibrator->isDeviceTimeoutTimerRunning());
    runtime.advanceSeconds(60);
    EXPECT_EQ(delegate->failures.size(), 1u);
    EXPECT_TRUE(delegate->finished.empty());
}

// A brake-strength start on a connection that is no longer connected is refused as one without
// a connection: NO, its reason told once, nothing left waiting.
TEST_F(SpindownCalibrator, ABrakeStrengthStartOnAnEndedConnectionIsRefused) {
    trainer->status = 0;
    EXPECT_FALSE(calibrator->startBrakeStrengthSpindown());
    EXPECT_EQ(calibrator->state(), VLSpindownStateFailed);
    EXPECT_EQ(delegate->beginErrors.size(), 1u);
    runtime.advanceSeconds(120);
    EXPECT_EQ(delegate->beginErrors.size(), 1u);
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_FALSE(calibrator->isDeviceTimeoutTimerRunning());
}

TEST_F(SpindownCalibrator, ResetOnANewCalibratorIsAnsweredAndTimesOut) {
    ASSERT_TRUE(calibrator->resetBrakeStrengthSpindownToDefault());
    EXPECT_EQ(trainer->factors, (std::vector<float>{1.0f}));
    EXPECT_EQ(calibrator->state(), 4);
    trainer->factorAnswer(0, 1.0f, 0);
    EXPECT_EQ(calibrator->state(), 5);
    ASSERT_EQ(delegate->finished.size(), 1u);

    ASSERT_TRUE(calibrator->resetBrakeStrengthSpindownToDefault());
    runtime.advanceSeconds(10);
    EXPECT_EQ(delegate->failures.size(), 1u);
    trainer->accept = false;
    EXPECT_FALSE(calibrator->resetBrakeStrengthSpindownToDefault());
    EXPECT_EQ(delegate->failures.size(), 2u);
}

TEST_F(SpindownCalibrator, AbortGoesIdleAndIgnoresLateAnswers) {
    calibrator->startSystemDragSpindown();
    trainer->startAnswer(0);
    calibrator->abortSpindown();
    EXPECT_EQ(calibrator->state(), 0);
    EXPECT_TRUE(trainer->suppressions.active.empty());
    trainer->result(12, 20, 5);
    EXPECT_TRUE(delegate->finished.empty());
}

// A spindown time of zero is no result, whatever offset came with it: the spindown is asked
// for again, as for an empty result, and nothing reaches the trainer or the delegate's finish.
TEST_F(SpindownCalibrator, ZeroTimeWithAnOffsetIsRetried) {
    calibrator->startBrakeStrengthSpindownWithWarmup(0, false, true, false);
    trainer->startAnswer(0);
    trainer->result(0, 25, 200);
    EXPECT_EQ(delegate->phases.back(), "fail 2");
    EXPECT_EQ(trainer->commands, (std::vector<std::string>{"brakeOn 0.3", "brakeOn 0.3"}));
    EXPECT_TRUE(trainer->factors.empty());
    EXPECT_EQ(calibrator->state(), 2);
    trainer->startAnswer(0);
    trainer->result(10, 25, 200);
    ASSERT_EQ(trainer->factors.size(), 1u);
    EXPECT_NEAR(trainer->factors[0], 1.53351, 1e-5);
    trainer->factorAnswer(0, 1.5f, 0);
    ASSERT_EQ(delegate->finished.size(), 1u);
    delegate->finished.clear();

    calibrator->startSystemDragSpindown();
    trainer->startAnswer(0);
    trainer->result(0, 24, 1234);
    EXPECT_EQ(delegate->phases.back(), "fail 1");
    EXPECT_EQ(trainer->commands.back(), "spindown");
    EXPECT_TRUE(delegate->finished.empty());
    EXPECT_TRUE(delegate->failures.empty());
}

// Results that give no brake strength the trainer can hold (0.001 to 65.535 in its field) fail
// the calibration and write nothing.
TEST_F(SpindownCalibrator, ABrakeStrengthTheTrainerCannotHoldFails) {
    struct Case {
        const char* name;
        bool withBrakeOff;
        float offTime, onTime, onTemperature;
    } cases[] = {
        {"brake on as fast as brake off", true, 20, 20, 25},
        {"brake on slower than brake off", true, 20, 25, 25},
        {"130 degrees", false, 0, 10, 130},
        {"130 degrees with brake off", true, 20, 10, 130},
        {"a 10 ms brake-on spindown (about 1533)", true, 20, 0.01f, 25},
        {"a 10 ms brake-on spindown alone", false, 0, 0.01f, 25},
        {"nearly equal times (below 0.001)", true, 20, 19.9995f, 25},
    };
    for (bool upload : {true, false}) {
        for (const auto& c : cases) {
            auto name = std::string(c.name) + (upload ? ", upload" : "");
            *delegate = SpindownRecorder{};
            trainer->factors.clear();
            records.clear();
            calibrator->startBrakeStrengthSpindownWithWarmup(0, c.withBrakeOff, upload, false);
            if (c.withBrakeOff) {
                trainer->startAnswer(0);
                trainer->result(c.offTime, 22, 100);
            }
            trainer->startAnswer(0);
            trainer->result(c.onTime, c.onTemperature, 200);
            EXPECT_TRUE(trainer->factors.empty()) << name;
            ASSERT_EQ(delegate->failures.size(), 1u) << name;
            EXPECT_EQ(delegate->failures[0].code, 3) << name;
            EXPECT_EQ(delegate->failures[0].text, "Spindown failed - invalid brake strength");
            EXPECT_TRUE(delegate->finished.empty()) << name;
            EXPECT_TRUE(records.empty()) << name;
            EXPECT_EQ(calibrator->state(), 6) << name;
            EXPECT_EQ(calibrator->workingStatus(), 0) << name;
            EXPECT_TRUE(trainer->suppressions.active.empty()) << name;
        }
    }
}

TEST_F(SpindownCalibrator, ANewStartEndsTheRunningProcedure) {
    calibrator->startBrakeStrengthSpindownWithWarmup(0, false, true, false);
    trainer->startAnswer(0);
    trainer->result(10, 25, 200);
    ASSERT_EQ(calibrator->state(), 4);  // waiting for the trainer to confirm the factor
    calibrator->startSystemDragSpindown();
    // Only the new start's suppression is left: that of the factor answer went with its run.
    ASSERT_EQ(trainer->suppressions.active.size(), 1u);
    EXPECT_EQ(trainer->suppressions.active[0][0],
              "cpmConnection:didReceiveTrainerInitSpindownResponseWithInfo:");
}

// A reset to the default factor ends the procedure running, as a new start does: neither that
// spindown's late result nor the answer to its own factor write takes the default's place, and
// a reset, which measures nothing, sends no record.
TEST_F(SpindownCalibrator, AResetEndsTheRunningSpindown) {
    struct Case {
        const char* when;
        std::function<void()> runUpTo;
        std::function<void()> late;
    } cases[] = {
        {"during the brake-on spindown",
         [&] {
             trainer->startAnswer(0);
             trainer->result(20, 22, 100);
             trainer->startAnswer(0);
         },
         [&] { trainer->result(10, 25, 200); }},
        {"while the computed factor is being written",
         [&] {
             trainer->startAnswer(0);
             trainer->result(20, 22, 100);
             trainer->startAnswer(0);
             trainer->result(10, 25, 200);
             ASSERT_EQ(calibrator->state(), 4);
         },
         [&] { trainer->factorAnswer(0, 0.767f, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        *delegate = SpindownRecorder{};
        trainer->factors.clear();
        trainer->commands.clear();
        records.clear();
        calibrator->startBrakeStrengthSpindownWithWarmup(0, true, true, false);
        c.runUpTo();
        trainer->factors.clear();
        trainer->commands.clear();
        ASSERT_TRUE(calibrator->resetBrakeStrengthSpindownToDefault());
        EXPECT_TRUE(trainer->suppressions.active.empty());
        EXPECT_EQ(calibrator->state(), 4);
        c.late();
        EXPECT_EQ(trainer->factors, (std::vector<float>{1.0f}));
        EXPECT_EQ(trainer->commands, (std::vector<std::string>{"factor"}));
        EXPECT_EQ(calibrator->state(), 4);
        EXPECT_TRUE(delegate->finished.empty());
        trainer->factorAnswer(0, 1.0f, 0);
        ASSERT_EQ(delegate->finished.size(), 1u);
        EXPECT_EQ(delegate->finished[0]->brakeStrength, 1.0);
        EXPECT_EQ(calibrator->state(), 5);
        EXPECT_TRUE(delegate->failures.empty());
        EXPECT_TRUE(records.empty());
    }
}

// A second calibrator on a trainer another one calibrates is refused with a clear error: its
// command would take the running procedure's answers for its own (and the running one its).
// The trainer is free again once the first procedure ended, or its calibrator was let go of.
TEST_F(SpindownCalibrator, ASecondCalibratorOnTheSameTrainerIsRefused) {
    struct Case {
        const char* name;
        std::function<bool(Spindown&)> start;
        bool failureReported;  // a reset reports a failure, a start a begin error
    } cases[] = {
        {"system drag", [](Spindown& s) { return s.startSystemDragSpindown(); }, false},
        {"brake strength", [](Spindown& s) { return s.startBrakeStrengthSpindown(); }, false},
        {"reset to default", [](Spindown& s) { return s.resetBrakeStrengthSpindownToDefault(); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = Spindown::initWithBikePowerConnection(trainer);
        auto firstDelegate = std::make_shared<SpindownRecorder>();
        first->setDelegate(firstDelegate);
        first->setResultRecordSink([](const VLSpindownResultRecord&) {});
        ASSERT_TRUE(first->startSystemDragSpindown());
        trainer->startAnswer(0);
        trainer->commands.clear();
        trainer->factors.clear();
        *delegate = SpindownRecorder{};

        EXPECT_FALSE(c.start(*calibrator));
        EXPECT_TRUE(trainer->commands.empty());
        const auto& errors = c.failureReported ? delegate->failures : delegate->beginErrors;
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 1);
        EXPECT_EQ(errors[0].text,
                  "Spindown failed - the trainer is being calibrated by another calibrator");
        EXPECT_EQ(calibrator->state(), VLSpindownStateFailed);

        // The first goes on undisturbed and takes its own result.
        EXPECT_EQ(first->state(), VLSpindownStateRequested);
        trainer->wheel(400);
        trainer->result(12.5f, 24.0f, 1234);
        EXPECT_EQ(first->state(), VLSpindownStateComplete);
        EXPECT_EQ(firstDelegate->finished.size(), 1u);
        EXPECT_TRUE(delegate->finished.empty());

        // A finished procedure holds the trainer no more.
        EXPECT_TRUE(c.start(*calibrator));
        calibrator->abortSpindown();
    }
    // Nor does a running one whose calibrator was let go of.
    auto first = Spindown::initWithBikePowerConnection(trainer);
    ASSERT_TRUE(first->startSystemDragSpindown());
    first.reset();
    EXPECT_TRUE(calibrator->startSystemDragSpindown());
}

// An application that starts again on hearing how a procedure ended (a retry on a failure, the
// next run on a result) gets a procedure that runs and ends like any other: what the ending
// one leaves behind does not take the new one's timers, observations or command with it.
TEST_F(SpindownCalibrator, AStartAskedOnHearingTheEndRunsAndEnds) {
    struct Case {
        const char* name;
        std::function<void(platform::ManualRuntime&, FakeTrainer&)> endFirstRun;
    };
    const Case cases[] = {
        {"its start timed out",
         [](platform::ManualRuntime& r, FakeTrainer&) { r.advanceSeconds(10); }},
        {"the trainer refused the start",
         [](platform::ManualRuntime&, FakeTrainer& t) { t.startAnswer(2); }},
        {"it finished",
         [](platform::ManualRuntime&, FakeTrainer& t) {
             t.startAnswer(0);
             t.result(12.5f, 24.0f, 1234);
         }},
    };
    struct Restarting : SpindownRecorder {
        std::shared_ptr<Spindown> calibrator;
        std::vector<bool> restarts;
        void again() {
            if (restarts.empty())
                restarts.push_back(calibrator->startSystemDragSpindown());
        }
        void bikeTrainerSpindownCalibratorDidFailSpindownCalibrationWithError(
            Calibrator& c, const VLError& e) override {
            SpindownRecorder::bikeTrainerSpindownCalibratorDidFailSpindownCalibrationWithError(c,
                                                                                            e);
            again();
        }
        void bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationWithResult(
            Calibrator& c, const VLSpindownResultPtr& r,
            const std::optional<VLError>& e) override {
            SpindownRecorder::bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationWithResult(
                c, r, e);
            again();
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trainer = std::make_shared<FakeTrainer>();
        calibrator = Spindown::initWithBikePowerConnection(trainer);
        auto restarting = std::make_shared<Restarting>();
        restarting->calibrator = calibrator;
        calibrator->setDelegate(restarting);
        ASSERT_TRUE(calibrator->startSystemDragSpindown());
        c.endFirstRun(runtime, *trainer);
        const size_t endsOfFirst = restarting->failures.size() + restarting->finished.size();
        ASSERT_EQ(endsOfFirst, 1u);
        ASSERT_EQ(restarting->restarts, std::vector<bool>{true});
        // The second run's start went out and waits for its answer.
        EXPECT_EQ(calibrator->state(), 2);
        EXPECT_EQ(trainer->commands, (std::vector<std::string>{"spindown", "spindown"}));
        EXPECT_EQ(trainer->suppressions.active.size(), 1u);
        // Unanswered, it times out, told once.
        runtime.advanceSeconds(10);
        EXPECT_EQ(restarting->failures.size() + restarting->finished.size(), 2u);
        runtime.advanceSeconds(60);
        EXPECT_EQ(restarting->failures.size() + restarting->finished.size(), 2u);
        calibrator.reset();
    }
}

// A phase with no result is tried again, unless the application, on hearing that phase fail,
// aborts or starts anew: the ended procedure then writes nothing more and tells nothing more.
TEST_F(SpindownCalibrator, APhaseFailureHeardWithAnAbortOrANewStartIsNotRetried) {
    struct Deciding : SpindownRecorder {
        std::shared_ptr<Spindown> calibrator;
        std::function<void(Spindown&)> onPhaseFailure;
        void bikeTrainerSpindownCalibratorDidFailSpindownCalibrationPhase(
            Calibrator& c, int64_t p, const VLError& e) override {
            SpindownRecorder::bikeTrainerSpindownCalibratorDidFailSpindownCalibrationPhase(c, p, e);
            if (onPhaseFailure)
                std::exchange(onPhaseFailure, nullptr)(*calibrator);
        }
    };
    struct Case {
        const char* name;
        std::function<void(Spindown&)> onPhaseFailure;
        std::vector<std::string> commands;  // all the trainer is sent
        int64_t state;
    };
    const Case cases[] = {
        {"abort", [](Spindown& s) { s.abortSpindown(); }, {"brakeOn 0.3"}, 0},
        {"a system drag spindown",
         [](Spindown& s) { s.startSystemDragSpindown(); },
         {"brakeOn 0.3", "spindown"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trainer = std::make_shared<FakeTrainer>();
        calibrator = Spindown::initWithBikePowerConnection(trainer);
        auto deciding = std::make_shared<Deciding>();
        deciding->calibrator = calibrator;
        deciding->onPhaseFailure = c.onPhaseFailure;
        calibrator->setDelegate(deciding);
        calibrator->startBrakeStrengthSpindownWithWarmup(0, false, false, false);
        trainer->startAnswer(0);
        trainer->result(0, 20, 0);
        EXPECT_EQ(trainer->commands, c.commands);
        EXPECT_EQ(calibrator->state(), c.state);
        EXPECT_EQ(calibrator->phase(), c.state == 0 ? 2 : 1);
        runtime.advanceSeconds(10);
        // Only what the application asked for ends: the abort tells nothing, the new start
        // times out once.
        EXPECT_EQ(deciding->failures.size(), c.state == 0 ? 0u : 1u);
        runtime.advanceSeconds(60);
        EXPECT_EQ(deciding->failures.size(), c.state == 0 ? 0u : 1u);
        EXPECT_TRUE(deciding->finished.empty());
        calibrator.reset();
    }
}
