#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "FakeLinks.h"
#include "VLConnector/calibration/QuadraticCurveFitter.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorRunning.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/Scheduler.h"

using Running = VLVorlaMotionAnalysisCalibratorRunning;
using RunningProfile = VLVorlaMotionAnalysisCalibrationProfileRunning;

class RunningCalibrator : public ::testing::Test {
  protected:
    void SetUp() override { make(0); }
    void make(int64_t activity) {
        calibrator = Running::initForActivity(activity, strap);
        calibrator->setDelegate(delegate);
    }
    // The strap accepts the activity type and reports its current profile.
    void answerSetUp(int64_t profileType = 6) {
        strap->answer(VLCalibrationNotifications::kSetActivityType);
        strap->answer(VLCalibrationNotifications::kGetCalibration, std::nullopt,
                      std::make_shared<RunningProfile>(profileType));
    }
    // One second of strap data: a new record and motion event with the given values, a data
    // tick, then the clock moves on.
    void feed(int seconds, std::optional<double> gct, double cadence = 0, bool newMotion = true) {
        for (int i = 0; i < seconds; ++i) {
            double now = platform::Clock::referenceDateNow();
            auto r = strap->newRecord(now);
            r->setMotionTimestamp(newMotion ? now : 1.0);
            r->setRunningGroundContactTimeSeconds(gct);
            r->setCadenceRPM(cadence);
            FakeStrap::tick();
            runtime.advanceSeconds(1);
        }
    }
    // A new extended calibration through its three phases, with their contact times and speeds.
    void runExtendedCalibration(const std::array<double, 3>& gct,
                                const std::array<double, 3>& speed) {
        make(0);
        *delegate = CalibratorRecorder{};
        strap->uploads.clear();
        calibrator->setExtendedCalibrationEnabled(true);
        ASSERT_TRUE(calibrator->beginCalibration());
        answerSetUp();
        for (int phase = 0; phase < 3; ++phase) {
            feed(121, gct[phase]);
            calibrator->setAverageSpeedForCurrentPhase(speed[phase]);
            if (phase < 2) {
                ASSERT_TRUE(calibrator->continueCalibration());
            }
        }
    }
    std::shared_ptr<RunningProfile> uploaded() const {
        return strap->uploads.empty()
                   ? nullptr
                   : std::dynamic_pointer_cast<RunningProfile>(strap->uploads.back());
    }

    platform::ManualRuntime runtime;
    std::shared_ptr<FakeStrap> strap = std::make_shared<FakeStrap>();
    std::shared_ptr<CalibratorRecorder> delegate = std::make_shared<CalibratorRecorder>();
    std::shared_ptr<Running> calibrator;
};

TEST_F(RunningCalibrator, RegularRunningShiftsTheDefaultCurveThroughTheMeasuredPoint) {
    ASSERT_TRUE(calibrator->beginCalibration());
    EXPECT_EQ(strap->activityTypesSet, (std::vector<int64_t>{6}));
    answerSetUp();
    EXPECT_EQ(strap->calibrationReads, (std::vector<int64_t>{6}));
    feed(121, 0.25);
    EXPECT_EQ(delegate->speedRequests, 1);
    EXPECT_EQ(calibrator->workingStatus(), 3);
    ASSERT_FALSE(delegate->progress.empty());
    EXPECT_EQ(delegate->progress.back(), (std::pair<double, double>{120, 120}));

    calibrator->setAverageSpeedForCurrentPhase(4.0);
    auto profile = uploaded();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->runningCurveComponentsA(), 310.3f);
    EXPECT_EQ(profile->runningCurveComponentsB(), -196.1f);
    EXPECT_NEAR(profile->runningCurveComponentsC(), 33.63125, 1e-5);
    EXPECT_EQ(delegate->completed.size(), 1u);
    EXPECT_EQ(delegate->statuses, (std::vector<int64_t>{4, 3, 6}));
    EXPECT_EQ(delegate->states, (std::vector<int64_t>{1, 2}));
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    EXPECT_EQ(calibrator->state(), 3);
    EXPECT_TRUE(delegate->failures.empty());
}

TEST_F(RunningCalibrator, DefaultCurveAndTinyAveragesAreRefused) {
    // The default curve the calibrator uploads gives 3.66875 m/s at 0.25 s of ground contact.
    calibrator->uploadDefaultCalibrationProfileForActivity(0, 1, std::nullopt);
    strap->answer(VLCalibrationNotifications::kGetCalibration, std::nullopt,
                  std::make_shared<RunningProfile>(6));
    auto defaults = uploaded();
    ASSERT_NE(defaults, nullptr);
    EXPECT_NEAR(QuadraticCurveFitter::getPredictedYForX(0.25, defaults->runningCurveComponentsA(),
                                                        defaults->runningCurveComponentsB(),
                                                        defaults->runningCurveComponentsC()),
                3.66875, 1e-5);
    // A measured point on that curve leaves it where it is.
    calibrator->setExistingCalibrationProfile(std::make_shared<RunningProfile>(6));
    ASSERT_TRUE(calibrator->processRegularCalibrationRunningForMeasuredSpeed(3.66875, 0.25));
    EXPECT_NEAR(calibrator->existingCalibrationProfile()->runningCurveComponentsC(), 33.3, 1e-5);
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    strap->uploads.clear();

    calibrator->beginCalibration();
    answerSetUp();
    feed(121, 0.005);
    calibrator->setAverageSpeedForCurrentPhase(4.0);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].text, "Calibration failed - data invalid");
    EXPECT_TRUE(strap->uploads.empty());
}

// A speed that makes a coefficient beyond what the strap's single floats hold fails the
// calibration (code 8) and uploads nothing, running and walking alike; the largest speed that
// still fits is taken.
TEST_F(RunningCalibrator, ACurveBeyondAFloatIsRefused) {
    const struct {
        int64_t activity;
        double speed;
        bool taken;
    } cases[] = {
        {0, 1e39, false},
        {1, 1e39, false},
        {0, 1e38, true},
        {1, 1e37, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "activity " << c.activity << ", " << c.speed);
        make(c.activity);
        *delegate = CalibratorRecorder{};
        strap->uploads.clear();
        ASSERT_TRUE(calibrator->beginCalibration());
        answerSetUp();
        feed(121, 0.25, 110);
        calibrator->setAverageSpeedForCurrentPhase(c.speed);
        if (c.taken) {
            EXPECT_TRUE(delegate->failures.empty());
            ASSERT_NE(uploaded(), nullptr);
            strap->answer(VLCalibrationNotifications::kSetCalibration);
            continue;
        }
        ASSERT_EQ(delegate->failures.size(), 1u);
        EXPECT_EQ(delegate->failures[0].code, 8);
        EXPECT_EQ(delegate->failures[0].text, "Calibration failed - data invalid");
        EXPECT_TRUE(strap->uploads.empty());
        EXPECT_EQ(calibrator->state(), 4);
    }
}

TEST_F(RunningCalibrator, WalkingLineThroughTheMeasuredPoint) {
    make(1);
    calibrator->setGender(1);
    calibrator->setStature(180);
    EXPECT_NEAR(calibrator->legLength(), 0.9556, 1e-9);
    calibrator->setExistingCalibrationProfile(std::make_shared<RunningProfile>());
    ASSERT_TRUE(calibrator->processRegularCalibrationWalkingForMeasuredSpeed(1.5, 110));
    auto p = calibrator->existingCalibrationProfile();
    EXPECT_NEAR(p->walkingCurveComponentsA(), 0.0210232, 1e-6);
    EXPECT_NEAR(p->walkingCurveComponentsB(), -0.812552, 1e-6);
    double a, b;
    calibrator->defaultCalibrationValuesWalkingA(&a, &b);
    EXPECT_NEAR(calibrator->legLength() * (a * 110 + b), 1.48462, 1e-5);
}

// A processing step asked before any profile was read from the strap has nothing to correct:
// it fails the calibration as its processing does, instead of writing through no profile.
TEST_F(RunningCalibrator, AProcessingStepWithNoProfileReadFails) {
    const struct {
        const char* name;
        int64_t activity;
        std::function<bool(Running&)> step;
    } cases[] = {
        {"running point", 0,
         [](Running& c) { return c.processRegularCalibrationRunningForMeasuredSpeed(3.5, 0.25); }},
        {"walking point", 1,
         [](Running& c) { return c.processRegularCalibrationWalkingForMeasuredSpeed(1.5, 110); }},
        {"regular from the phases", 0,
         [](Running& c) {
             c.setMaDataPhaseAverages({0.25});
             c.setSpeedPhaseAverages({3.5});
             return c.processRegularCalibration();
         }},
        {"extended from the phases", 0,
         [](Running& c) {
             c.setMaDataPhaseAverages({0.3, 0.25, 0.2});
             c.setSpeedPhaseAverages({3.0, 3.5, 4.2});
             return c.processExtendedCalibrationRunning();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.activity);
        calibrator->setGender(1);
        calibrator->setStature(180);
        *delegate = CalibratorRecorder{};
        EXPECT_FALSE(c.step(*calibrator));
        ASSERT_EQ(delegate->failures.size(), 1u);
        EXPECT_EQ(delegate->failures[0].code, 8);
        EXPECT_EQ(delegate->failures[0].text,
                  "Calibration failed - unable to retrieve existing calibration profile");
        EXPECT_EQ(calibrator->existingCalibrationProfile(), nullptr);
        EXPECT_TRUE(strap->uploads.empty());
    }
}

// A point asked of a processing step that is no measurement (no speed, a negative one, a
// contact time or cadence of nothing) corrects nothing, as the phases' processing refuses it.
TEST_F(RunningCalibrator, APointThatIsNoMeasurementCorrectsNothing) {
    const struct {
        const char* name;
        int64_t activity;
        double x, speed;
    } cases[] = {
        {"running at no speed", 0, 0.25, 0},
        {"running at a negative speed", 0, 0.25, -2},
        {"running with a tiny contact time", 0, 0.005, 3.5},
        {"walking at no speed", 1, 110, 0},
        {"walking at a negative speed", 1, 110, -1.5},
        {"walking at no cadence", 1, 0, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.activity);
        calibrator->setGender(1);
        calibrator->setStature(180);
        *delegate = CalibratorRecorder{};
        auto profile = std::make_shared<RunningProfile>(6);
        calibrator->setExistingCalibrationProfile(profile);
        const bool taken =
            c.activity == 0
                ? calibrator->processRegularCalibrationRunningForMeasuredSpeed(c.speed, c.x)
                : calibrator->processRegularCalibrationWalkingForMeasuredSpeed(c.speed, c.x);
        EXPECT_FALSE(taken);
        ASSERT_EQ(delegate->failures.size(), 1u);
        EXPECT_EQ(delegate->failures[0].code, 8);
        EXPECT_EQ(delegate->failures[0].text, "Calibration failed - data invalid");
        const RunningProfile untouched(6);
        EXPECT_EQ(profile->runningCurveComponentsC(), untouched.runningCurveComponentsC());
        EXPECT_EQ(profile->walkingCurveComponentsA(), untouched.walkingCurveComponentsA());
        EXPECT_EQ(profile->walkingCurveComponentsB(), untouched.walkingCurveComponentsB());
    }
}

TEST_F(RunningCalibrator, LegLengthByGenderAndStature) {
    struct Case {
        int64_t gender;
        double stature, metres;
    } cases[] = {{1, 100, 0.95},
                 {2, 100, 0.86},
                 {0, 100, 0.91},
                 {3, 0, 0.91},
                 {1, 100.5, (0.617 * 100.5 - 15.5) / 100},
                 {2, 170, (0.601 * 170 - 11.8) / 100},
                 {0, 170, (0.609 * 170 - 13.7) / 100}};
    for (const auto& c : cases) {
        calibrator->setGender(c.gender);
        calibrator->setStature(c.stature);
        EXPECT_NEAR(calibrator->legLength(), c.metres, 1e-12) << c.gender << " " << c.stature;
    }
}

TEST_F(RunningCalibrator, ExtendedFitThatCannotBeSolvedFailsAndUploadsNothing) {
    struct {
        const char* name;
        std::array<double, 3> gct;
    } cases[] = {
        {"one contact time", {0.3, 0.3, 0.3}},
        {"two contact times", {0.3, 0.25, 0.3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(runExtendedCalibration(c.gct, {3.0, 3.1, 3.2}));
        ASSERT_EQ(delegate->failures.size(), 1u) << c.name;
        EXPECT_EQ(delegate->failures[0].code, 8) << c.name;
        EXPECT_EQ(delegate->failures[0].text,
                  "Calibration failed - the phases do not determine a speed curve");
        EXPECT_TRUE(delegate->completed.empty()) << c.name;
        EXPECT_TRUE(strap->uploads.empty()) << c.name;
        EXPECT_EQ(calibrator->state(), 4) << c.name;
    }
}

TEST_F(RunningCalibrator, ExtendedPhasesWithoutAUsableAverageFailAndUploadNothing) {
    struct {
        const char* name;
        std::array<double, 3> gct, speed;
    } cases[] = {
        {"a phase at no speed", {0.3, 0.25, 0.2}, {3, 0, 5}},
        {"a phase at a negative speed", {0.3, 0.25, 0.2}, {3, -3, 5}},
        {"a phase at a tiny speed", {0.3, 0.25, 0.2}, {3, 0.005, 5}},
        {"a tiny contact time", {0.3, 0.005, 0.2}, {3, 4, 5}},
        {"a speed beyond a float", {0.3, 0.25, 0.2}, {3, 1e39, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(runExtendedCalibration(c.gct, c.speed));
        ASSERT_EQ(delegate->failures.size(), 1u) << c.name;
        EXPECT_EQ(delegate->failures[0].code, 8) << c.name;
        EXPECT_EQ(delegate->failures[0].text, "Calibration failed - data invalid") << c.name;
        EXPECT_TRUE(delegate->completed.empty()) << c.name;
        EXPECT_TRUE(strap->uploads.empty()) << c.name;
        EXPECT_EQ(calibrator->state(), 4) << c.name;
    }
}

TEST_F(RunningCalibrator, ExtendedCurveComesFromRunningPhasesOnly) {
    make(1);
    calibrator->setExtendedCalibrationEnabled(true);
    EXPECT_FALSE(calibrator->beginCalibration());
    ASSERT_EQ(delegate->beginErrors.size(), 1u);
    EXPECT_EQ(delegate->beginErrors[0].code, 2);
    EXPECT_EQ(calibrator->state(), 0);
    EXPECT_TRUE(strap->activityTypesSet.empty());

    // Cadence averages never become a running curve, however they were collected.
    auto profile = std::make_shared<RunningProfile>(6);
    profile->setRunningCurveComponentsC(33.3f);
    calibrator->setExistingCalibrationProfile(profile);
    calibrator->setMaDataPhaseAverages({80, 100, 120});
    calibrator->setSpeedPhaseAverages({1.0, 1.4, 1.8});
    EXPECT_FALSE(calibrator->processExtendedCalibrationRunning());
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, 2);
    EXPECT_EQ(profile->runningCurveComponentsC(), 33.3f);
    EXPECT_TRUE(strap->uploads.empty());
}

TEST_F(RunningCalibrator, ExtendedProgressCountsAcrossPhases) {
    calibrator->setNumberOfPhases(3);
    calibrator->setCurrentPhase(1);
    auto phase = VLCalibrationPhase::initWithDuration(120);
    calibrator->calibrationPhaseDidProgressToElapsedTime(*phase, 30, 120);
    EXPECT_EQ(delegate->progress.back(), (std::pair<double, double>{150, 360}));
    EXPECT_EQ(calibrator->remainingTimeInPhase(), 90);
}

TEST_F(RunningCalibrator, ExtendedCalibrationFitsAParabolaOverThreePhases) {
    calibrator->setExtendedCalibrationEnabled(true);
    calibrator->beginCalibration();
    answerSetUp();
    const double gct[3] = {0.3, 0.25, 0.2};
    for (int phase = 0; phase < 3; ++phase) {
        feed(121, gct[phase]);
        // Speed = 100 t^2 - 80 t + 20 at the phase's contact time.
        double t = gct[phase];
        calibrator->setAverageSpeedForCurrentPhase(100 * t * t - 80 * t + 20);
        if (phase < 2) {
            EXPECT_EQ(calibrator->workingStatus(), 5);
            EXPECT_EQ(delegate->phaseEnds.size(), static_cast<size_t>(phase + 1));
            EXPECT_FALSE(delegate->phaseEnds.back());
            ASSERT_TRUE(calibrator->continueCalibration());
        }
    }
    auto profile = uploaded();
    ASSERT_NE(profile, nullptr);
    EXPECT_NEAR(profile->runningCurveComponentsA(), 100, 1e-2);
    EXPECT_NEAR(profile->runningCurveComponentsB(), -80, 1e-2);
    EXPECT_NEAR(profile->runningCurveComponentsC(), 20, 1e-2);
}

TEST_F(RunningCalibrator, NoMotionInsideTheWindowResetsThePhase) {
    calibrator->beginCalibration();
    answerSetUp();
    feed(85, 0.25);           // into the recording window
    feed(6, 0.25, 0, false);  // data keeps coming, but no new motion event
    ASSERT_EQ(delegate->phaseEnds.size(), 1u);
    EXPECT_EQ(delegate->phaseEnds[0]->code, 7);
    EXPECT_EQ(calibrator->workingStatus(), 5);
    EXPECT_EQ(calibrator->currentPhase(), 0);
    EXPECT_TRUE(delegate->failures.empty());
    ASSERT_TRUE(calibrator->continueCalibration());
    EXPECT_EQ(calibrator->currentPhase(), 0);
    EXPECT_EQ(calibrator->workingStatus(), 4);
}

TEST_F(RunningCalibrator, AbortStopsEveryTimerAndAllowsANewBegin) {
    ASSERT_TRUE(calibrator->beginCalibration());
    answerSetUp();
    feed(85, 0.25);  // inside the recording window: device and no-motion timers run
    calibrator->abortCalibration();
    EXPECT_EQ(calibrator->state(), 0);
    EXPECT_EQ(calibrator->workingStatus(), 0);
    size_t progress = delegate->progress.size();
    runtime.advanceSeconds(200);
    FakeStrap::tick();
    EXPECT_EQ(delegate->progress.size(), progress);  // the phase stopped counting
    EXPECT_TRUE(delegate->phaseEnds.empty());
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_EQ(delegate->speedRequests, 0);
    EXPECT_FALSE(calibrator->continueCalibration());  // nothing to continue

    ASSERT_TRUE(calibrator->beginCalibration());
    EXPECT_TRUE(delegate->beginErrors.empty());
    EXPECT_EQ(calibrator->state(), 1);
    EXPECT_EQ(calibrator->workingStatus(), 4);
}

// Wherever the application aborts, nothing of the calibration stays behind: no suppression of
// the application's own strap calls, no observation of the strap's answers, no timer.
TEST_F(RunningCalibrator, AnAbortAnywhereLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void()> reach;
    };
    const Case cases[] = {
        {"before the strap answers the activity type", [this] { calibrator->beginCalibration(); }},
        {"before the strap sends its profile",
         [this] {
             calibrator->beginCalibration();
             strap->answer(VLCalibrationNotifications::kSetActivityType);
         }},
        {"after an error answer to the activity type",
         [this] {
             calibrator->beginCalibration();
             strap->answer(VLCalibrationNotifications::kSetActivityType,
                           VLError{"StrapDomain", 1, "busy"});
         }},
        {"while the phase records",
         [this] {
             calibrator->beginCalibration();
             answerSetUp();
             feed(85, 0.25);
         }},
        {"while the speed is asked for",
         [this] {
             calibrator->beginCalibration();
             answerSetUp();
             feed(121, 0.25);
         }},
        {"while the new profile uploads",
         [this] {
             calibrator->beginCalibration();
             answerSetUp();
             feed(121, 0.25);
             calibrator->setAverageSpeedForCurrentPhase(4.0);
         }},
        {"before the strap's profile for a default upload",
         [this] { calibrator->uploadDefaultCalibrationProfileForActivity(0, 1, std::nullopt); }},
    };
    for (const auto& k : cases) {
        strap = std::make_shared<FakeStrap>();
        make(0);
        k.reach();
        calibrator->abortCalibration();
        EXPECT_TRUE(strap->suppressions.active.empty()) << k.name;
        EXPECT_EQ(platform::scheduler::pendingWork().timers, 0u) << k.name;

        // Late answers and data reach nobody.
        *delegate = CalibratorRecorder{};
        auto commands = strap->activityTypesSet.size() + strap->calibrationReads.size() +
                        strap->uploads.size() + strap->resets.size();
        strap->answer(VLCalibrationNotifications::kSetActivityType);
        strap->answer(VLCalibrationNotifications::kGetCalibration, std::nullopt,
                      std::make_shared<RunningProfile>(6));
        strap->answer(VLCalibrationNotifications::kSetCalibration);
        // So does a speed the application gives late.
        calibrator->setAverageSpeedForCurrentPhase(4.0);
        feed(200, 0.25);
        EXPECT_EQ(strap->activityTypesSet.size() + strap->calibrationReads.size() +
                      strap->uploads.size() + strap->resets.size(),
                  commands)
            << k.name;
        EXPECT_TRUE(delegate->states.empty()) << k.name;
        EXPECT_TRUE(delegate->progress.empty()) << k.name;
        EXPECT_TRUE(delegate->phaseEnds.empty()) << k.name;
        EXPECT_TRUE(delegate->failures.empty()) << k.name;
        EXPECT_TRUE(delegate->beginErrors.empty()) << k.name;
        EXPECT_TRUE(delegate->completed.empty()) << k.name;
        EXPECT_TRUE(delegate->uploadResults.empty()) << k.name;
        EXPECT_EQ(calibrator->state(), 0) << k.name;
    }
}

TEST_F(RunningCalibrator, NoMotionOutsideTheWindowDoesNothing) {
    calibrator->beginCalibration();
    answerSetUp();
    feed(2, 0.25);
    feed(30, 0.25, 0, false);
    EXPECT_TRUE(delegate->phaseEnds.empty());
}

TEST_F(RunningCalibrator, UnchangedDataTimesAreIgnoredAndTimeOut) {
    calibrator->beginCalibration();
    answerSetUp();
    strap->newRecord(platform::Clock::referenceDateNow());
    for (int i = 0; i < 10; ++i) {
        FakeStrap::tick();
        runtime.advanceSeconds(1);
    }
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].text, "Calibration failed - device time out");
    EXPECT_EQ(delegate->phaseEnds.size(), 1u);
    EXPECT_EQ(calibrator->state(), 4);
}

// The time-out pauses the phase before it fails the calibration: the failed calibration does
// not go on, measure, or upload anything.
TEST_F(RunningCalibrator, AFailedCalibrationDoesNotContinue) {
    calibrator->beginCalibration();
    answerSetUp();
    strap->newRecord(platform::Clock::referenceDateNow());
    runtime.advanceSeconds(10);
    ASSERT_EQ(calibrator->state(), 4);
    ASSERT_EQ(calibrator->workingStatus(), 5);
    EXPECT_FALSE(calibrator->continueCalibration());
    ASSERT_EQ(delegate->continueErrors.size(), 1u);
    EXPECT_EQ(delegate->continueErrors[0].code, 1);
    size_t progress = delegate->progress.size();
    feed(121, 0.25);
    calibrator->setAverageSpeedForCurrentPhase(4.0);
    EXPECT_EQ(delegate->progress.size(), progress);
    EXPECT_EQ(delegate->speedRequests, 0);
    EXPECT_TRUE(delegate->completed.empty());
    EXPECT_TRUE(strap->uploads.empty());
    EXPECT_EQ(calibrator->state(), 4);
}

// Two straps, each with its calibrator: what the other strap answers drives nothing here.
TEST_F(RunningCalibrator, AnswersOfAnotherStrapDriveNothing) {
    make(1);
    auto other = std::make_shared<FakeStrap>();
    ASSERT_TRUE(calibrator->beginCalibration());
    other->answer(VLCalibrationNotifications::kSetActivityType);
    EXPECT_TRUE(strap->calibrationReads.empty());
    strap->answer(VLCalibrationNotifications::kSetActivityType);
    ASSERT_EQ(strap->calibrationReads.size(), 1u);
    // The other strap is a legacy one that cannot walk; this one can.
    other->answer(VLCalibrationNotifications::kGetCalibration, std::nullopt,
                  std::make_shared<RunningProfile>(1));
    EXPECT_TRUE(delegate->failures.empty());
    strap->answer(VLCalibrationNotifications::kGetCalibration, std::nullopt,
                  std::make_shared<RunningProfile>(6));
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_EQ(calibrator->state(), 1);
}

TEST_F(RunningCalibrator, WalkingOnALegacyStrapFails) {
    make(1);
    calibrator->beginCalibration();
    answerSetUp(1);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].text,
              "Device does not support walking calibration. Please update firmware.");
}

TEST_F(RunningCalibrator, MissingSpeedOrSetUpErrors) {
    delegate->answersSpeed = false;
    strap->acceptCommands = false;
    calibrator->beginCalibration();
    ASSERT_EQ(delegate->beginErrors.size(), 1u);
    EXPECT_EQ(delegate->beginErrors[0].code, 3);
    EXPECT_TRUE(strap->suppressions.active.empty());
    strap->acceptCommands = true;
    feed(121, 0.25);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].text, "Calibration failed - missing required speed data");
}

// A strap that refuses every calibration read at once (another command holds it), answering on
// the main queue; it stops answering after 50 reads.
struct BusyStrap : FakeStrap {
    bool getActivityCalibrationForActivityType(int64_t type) override {
        FakeStrap::getActivityCalibrationForActivityType(type);
        if (calibrationReads.size() < 50)
            platform::DispatchQueue::main()->async([this] {
                answer(VLCalibrationNotifications::kGetCalibration, VLError{"Strap", 7, "busy"});
            });
        return true;
    }
};

// The calibration read a strap refuses while the calibration sets up is asked again after a
// pause, not at once: at once, a strap that refuses at once kept the main queue busy for ever.
TEST_F(RunningCalibrator, AReadTheStrapRefusesIsAskedAgainAfterAPause) {
    auto busy = std::make_shared<BusyStrap>();
    calibrator = Running::initForActivity(0, busy);
    calibrator->setDelegate(delegate);
    ASSERT_TRUE(calibrator->beginCalibration());
    busy->answer(VLCalibrationNotifications::kSetActivityType);
    runtime.runUntilIdle();
    EXPECT_EQ(busy->calibrationReads.size(), 1u);
    runtime.advanceSeconds(3.5);
    EXPECT_GE(busy->calibrationReads.size(), 3u);
    EXPECT_LE(busy->calibrationReads.size(), 5u);
    calibrator->abortCalibration();
}

TEST_F(RunningCalibrator, NoMotionValueFailsWithoutAskingForSpeed) {
    calibrator->beginCalibration();
    answerSetUp();
    feed(121, std::nullopt);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].text,
              "Calibration failed - missing required motion analysis data");
    EXPECT_EQ(delegate->speedRequests, 0);
}

// A default upload begins with a read of the strap's profile: from that read on the upload
// waits, so a begin, a second default or a retry is refused until it ends, and it ends also when
// the strap never answers the read.
TEST_F(RunningCalibrator, ADefaultUploadWaitsFromItsReadOn) {
    ASSERT_TRUE(calibrator->uploadDefaultCalibrationProfileForActivity(0, 1, std::nullopt));
    EXPECT_FALSE(calibrator->beginCalibration());
    ASSERT_EQ(delegate->beginErrors.size(), 1u);
    EXPECT_EQ(delegate->beginErrors[0].code, 1);
    EXPECT_FALSE(calibrator->uploadDefaultCalibrationProfileForActivity(1, 1, 180.0));
    EXPECT_EQ(strap->calibrationReads.size(), 1u);
    EXPECT_TRUE(strap->activityTypesSet.empty());
    strap->answer(VLCalibrationNotifications::kGetCalibration, std::nullopt,
                  std::make_shared<RunningProfile>(6));
    ASSERT_EQ(strap->uploads.size(), 1u);
    EXPECT_EQ(uploaded()->runningCurveComponentsC(), 33.3f);
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_FALSE(delegate->uploadResults[0]);
    EXPECT_EQ(delegate->states, (std::vector<int64_t>{2, 3}));

    // In state 3 a retry is refused while the next default's read waits.
    ASSERT_TRUE(calibrator->uploadDefaultCalibrationProfileForActivity(0, 1, std::nullopt));
    EXPECT_FALSE(calibrator->retryCalibrationProfileUpload());
    EXPECT_EQ(strap->uploads.size(), 1u);
    // The strap never answers the read: the upload ends with the device time-out.
    runtime.advanceSeconds(10);
    ASSERT_EQ(delegate->uploadResults.size(), 2u);
    ASSERT_TRUE(delegate->uploadResults[1]);
    EXPECT_EQ(delegate->uploadResults[1]->code, 3);
    EXPECT_TRUE(delegate->phaseEnds.empty());
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_EQ(calibrator->state(), 3);
    EXPECT_EQ(strap->cancels, 1);  // the read is asked no more
    strap->answer(VLCalibrationNotifications::kGetCalibration, std::nullopt,
                  std::make_shared<RunningProfile>(6));
    EXPECT_EQ(strap->uploads.size(), 1u);

    // A read the strap refuses, and a read the application abandons, leave it free as well.
    ASSERT_TRUE(calibrator->uploadDefaultCalibrationProfileForActivity(0, 1, std::nullopt));
    strap->answer(VLCalibrationNotifications::kGetCalibration, VLError{"StrapDomain", 1, "busy"});
    ASSERT_EQ(delegate->beginErrors.size(), 2u);
    EXPECT_EQ(delegate->beginErrors[1].text,
              "Unable to begin or reset calibration - device unavailable");
    ASSERT_TRUE(calibrator->uploadDefaultCalibrationProfileForActivity(0, 1, std::nullopt));
    calibrator->abortCalibration();
    // The upload the application waited for ends as aborted, and its read, which the strap has
    // not answered, is read no more.
    ASSERT_EQ(delegate->uploadResults.size(), 3u);
    ASSERT_TRUE(delegate->uploadResults[2]);
    EXPECT_EQ(delegate->uploadResults[2]->text,
              "Unable to upload new calibration profile to device - upload aborted");
    EXPECT_EQ(strap->cancels, 2);
    strap->answer(VLCalibrationNotifications::kGetCalibration, std::nullopt,
                  std::make_shared<RunningProfile>(6));
    EXPECT_EQ(strap->uploads.size(), 1u);
    EXPECT_EQ(delegate->uploadResults.size(), 3u);
    EXPECT_EQ(platform::scheduler::pendingWork().timers, 0u);
    EXPECT_TRUE(calibrator->beginCalibration());
    EXPECT_EQ(delegate->beginErrors.size(), 2u);
}

TEST_F(RunningCalibrator, DefaultProfileUpload) {
    EXPECT_TRUE(calibrator->uploadDefaultCalibrationProfileForActivity(0, 1, std::nullopt));
    EXPECT_EQ(strap->calibrationReads, (std::vector<int64_t>{6}));
    strap->answer(VLCalibrationNotifications::kGetCalibration, std::nullopt,
                  std::make_shared<RunningProfile>(6));
    auto profile = uploaded();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->runningCurveComponentsC(), 33.3f);
    // While that upload waits, another one is refused: the strap's answer to the first would
    // be taken for the second.
    EXPECT_FALSE(calibrator->uploadDefaultCalibrationProfileForActivity(1, 1, 180.0));
    EXPECT_EQ(strap->calibrationReads.size(), 1u);
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_FALSE(delegate->uploadResults[0]);

    EXPECT_TRUE(calibrator->uploadDefaultCalibrationProfileForActivity(4, 1, 170.0));
    strap->answer(VLCalibrationNotifications::kGetCalibration, std::nullopt,
                  std::make_shared<RunningProfile>(6));
    ASSERT_FALSE(delegate->failures.empty());
    EXPECT_EQ(delegate->failures.back().text, "Calibration upload failed - activity type unknown");

    // A walking line for a stature beyond reason does not fit the strap's floats: nothing goes.
    make(1);
    strap->uploads.clear();
    *delegate = CalibratorRecorder{};
    EXPECT_TRUE(calibrator->uploadDefaultCalibrationProfileForActivity(1, 1, 1e42));
    strap->answer(VLCalibrationNotifications::kGetCalibration, std::nullopt,
                  std::make_shared<RunningProfile>(6));
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, 8);
    EXPECT_TRUE(strap->uploads.empty());
}
