#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "FakeLinks.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorXCounting.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/Scheduler.h"

using XCounting = VLVorlaMotionAnalysisCalibratorXCounting;
using XProfile = VLVorlaMotionAnalysisCalibrationProfileXCounting;

class XCountingCalibrator : public ::testing::Test {
  protected:
    void SetUp() override {
        calibrator = XCounting::initWithSensorConnection(strap);
        calibrator->setDelegate(delegate);
    }
    // Begin, strap answers, first fast sample, countdown: waiting for the start position.
    void prepare(bool newExercise = true) {
        ASSERT_TRUE(newExercise ? calibrator->beginCalibrationForNewExercise()
                                : calibrator->beginCalibration());
        strap->answer(VLCalibrationNotifications::kSetActivityType);
        strap->answer(VLCalibrationNotifications::kSetCalibration);
        ASSERT_EQ(calibrator->internalState(), XCounting::WaitingForSampleRate);
        strap->raw->send(100, 0, 0, -1);
        ASSERT_EQ(calibrator->internalState(), XCounting::Countdown);
        runtime.advanceSeconds(3);
        ASSERT_EQ(calibrator->internalState(), XCounting::WaitingForStartPosition);
    }
    // One second: 100 raw samples from `signal`, then a strap record that either moved or held.
    template <typename Signal>
    void second(bool moving, Signal signal) {
        for (int i = 0; i < 100; ++i) {
            auto [x, y, z] = signal(sampleIndex++);
            strap->raw->send(100, x, y, z);
        }
        (moving ? moved : held) += 1.0;
        auto r = strap->newRecord(platform::Clock::referenceDateNow());
        r->setXCountingCumulativeMovingTime(moved);
        r->setXCountingCumulativeCorrectPositionHeldTime(held);
        FakeStrap::tick();
        runtime.advanceSeconds(1);
    }
    static std::tuple<double, double, double> still(int) { return {0, 0, -1}; }
    // Two-second repetitions on y, with gravity on z.
    static std::tuple<double, double, double> squats(int i) {
        return {0, 1.2 * std::sin(2 * M_PI * i / 200.0), -1};
    }
    void holdStart() {
        for (int i = 0; i < 5; ++i)
            second(false, still);
    }

    platform::ManualRuntime runtime;
    std::shared_ptr<FakeStrap> strap = std::make_shared<FakeStrap>();
    std::shared_ptr<CalibratorRecorder> delegate = std::make_shared<CalibratorRecorder>();
    std::shared_ptr<XCounting> calibrator;
    double moved = 0, held = 0;
    int sampleIndex = 0;
};

TEST_F(XCountingCalibrator, PreparesTheStrapThenCountsRepetitions) {
    prepare();
    EXPECT_EQ(strap->activityTypesSet, (std::vector<int64_t>{5}));
    auto neutral = std::dynamic_pointer_cast<XProfile>(strap->uploads.at(0));
    EXPECT_EQ(neutral->exerciseType(), 1);
    EXPECT_EQ(neutral->sensorOrientation(), 255);
    EXPECT_EQ(strap->raw->activated, (std::vector<std::vector<int>>{{1}}));

    holdStart();
    ASSERT_EQ(calibrator->internalState(), XCounting::Recording);
    for (int i = 0; i < 36; ++i)
        second(true, squats);
    for (int i = 0; i < 5; ++i)
        second(false, still);
    ASSERT_EQ(delegate->repetitionRequests, 1);
    EXPECT_EQ(calibrator->internalState(), XCounting::WaitingForRepetitions);
    EXPECT_EQ(strap->raw->measurement, nullptr);
    EXPECT_EQ(strap->raw->deactivated.size(), 1u);

    calibrator->setNumberOfRepetitionsPerformed(18);
    ASSERT_TRUE(delegate->failures.empty()) << delegate->failures[0].text;
    ASSERT_EQ(delegate->completed.size(), 1u);
    auto profile = std::dynamic_pointer_cast<XProfile>(delegate->completed[0]);
    EXPECT_EQ(profile->exerciseType(), 2);
    EXPECT_EQ(profile->axis(), 2);
    EXPECT_EQ(profile->crossingsPerCount(), 1);
    EXPECT_EQ(profile->sensorOrientation(), 0);
    EXPECT_EQ(strap->uploads.back(), delegate->completed[0]);
    EXPECT_EQ(delegate->statuses, (std::vector<int64_t>{1, 2, 4, 3, 6}));
    EXPECT_EQ(calibrator->state(), 2);
}

// The raw stream goes back to what it was: switched off at the end only when the calibration
// switched it on, and never by an abort that came before the calibration asked for it.
TEST_F(XCountingCalibrator, TheRawStreamIsPutBackAsItWas) {
    struct Case {
        const char* name;
        bool onBefore;
        bool reachRawStream;
        size_t switchedOff;
    } cases[] = {
        {"the calibration's own stream", false, true, 1},
        {"the application's stream", true, true, 0},
        {"aborted before the stream was asked for", false, false, 0},
    };
    for (const auto& c : cases) {
        strap = std::make_shared<FakeStrap>();
        calibrator = XCounting::initWithSensorConnection(strap);
        if (c.onBefore)
            strap->raw->active.insert(1);
        if (c.reachRawStream)
            prepare();
        else
            ASSERT_TRUE(calibrator->beginCalibrationForNewExercise());
        calibrator->abortCalibration();
        EXPECT_EQ(strap->raw->deactivated.size(), c.switchedOff) << c.name;
        EXPECT_EQ(strap->raw->measurement, nullptr) << c.name;
    }
}

TEST_F(XCountingCalibrator, KnownCountGoesStraightToProcessing) {
    prepare();
    holdStart();
    calibrator->setNumberOfRepetitionsPerformed(18);  // only stored outside step 6
    EXPECT_EQ(calibrator->internalState(), XCounting::Recording);
    for (int i = 0; i < 36; ++i)
        second(true, squats);
    for (int i = 0; i < 5; ++i)
        second(false, still);
    EXPECT_EQ(delegate->repetitionRequests, 0);
    EXPECT_EQ(delegate->completed.size(), 1u);
}

TEST_F(XCountingCalibrator, FewMovementsEndAsAStaticPosition) {
    prepare();
    holdStart();
    for (int i = 0; i < 30; ++i)
        second(true, still);
    for (int i = 0; i < 5; ++i)
        second(false, still);
    EXPECT_EQ(calibrator->internalState(), XCounting::Recording);  // 5 s ends nothing yet
    for (int i = 0; i < 6; ++i)
        second(false, still);
    EXPECT_EQ(delegate->repetitionRequests, 0);
    ASSERT_EQ(delegate->completed.size(), 1u);
    auto profile = std::dynamic_pointer_cast<XProfile>(delegate->completed[0]);
    EXPECT_EQ(profile->exerciseType(), 1);
    EXPECT_EQ(profile->sensorOrientation(), 32);
    EXPECT_EQ(calibrator->numberOfRepetitionsPerformed(), std::nullopt);
}

TEST_F(XCountingCalibrator, ExistingRepetitionExerciseRecordedAsPositionFails) {
    ASSERT_TRUE(
        calibrator->beginCalibrationForExistingExercise(XProfile::initWithDefaultsForExercise(6)));
    strap->answer(VLCalibrationNotifications::kSetActivityType);
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    strap->raw->send(100, 0, 0, -1);
    runtime.advanceSeconds(3);
    holdStart();
    for (int i = 0; i < 11; ++i)
        second(false, still);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].text, "Calibration failed -- no repetitive motion detected");
    EXPECT_EQ(calibrator->state(), 4);
}

TEST_F(XCountingCalibrator, SampleRates) {
    ASSERT_TRUE(calibrator->beginCalibrationForNewExercise());
    strap->answer(VLCalibrationNotifications::kSetActivityType);
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    strap->raw->send(50, 0, 0, -1);
    EXPECT_EQ(calibrator->internalState(), XCounting::WaitingForSampleRate);
    strap->raw->send(100, 0, 0, -1);
    EXPECT_EQ(calibrator->internalState(), XCounting::Countdown);
    EXPECT_EQ(calibrator->dataCollectionSampleRateUsed(), 100u);
    runtime.advanceSeconds(3);
    holdStart();
    ASSERT_EQ(calibrator->internalState(), XCounting::Recording);
    uint16_t before = MAAlgo_XCounterCalibrator__numSamples();
    strap->raw->send(std::nullopt, 0, 0, -1);  // no rate: taken
    EXPECT_EQ(MAAlgo_XCounterCalibrator__numSamples(), before + 1);
    strap->raw->send(50, 0, 0, -1);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].text, "Sample rate unstable");
}

TEST_F(XCountingCalibrator, StartPositionTimeOut) {
    prepare();
    for (int i = 0; i < 22 && delegate->failures.empty(); ++i)
        second(true, still);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].code, 6);
    EXPECT_EQ(delegate->failures[0].text,
              "Calibration timeout - user did not reach static start position");
}

TEST_F(XCountingCalibrator, NoRawServiceEndsTheBegin) {
    strap->raw = nullptr;
    ASSERT_TRUE(calibrator->beginCalibrationForNewExercise());
    strap->answer(VLCalibrationNotifications::kSetActivityType);
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    ASSERT_EQ(delegate->beginErrors.size(), 1u);
    EXPECT_EQ(delegate->beginErrors[0].text, "Unable to begin calibration - device not available");
    EXPECT_EQ(calibrator->state(), 4);
    EXPECT_TRUE(strap->suppressions.active.empty());
    strap->raw = std::make_shared<FakeRawSensor>();
    EXPECT_TRUE(calibrator->beginCalibrationForNewExercise());  // not stuck in state 1
}

TEST_F(XCountingCalibrator, SetUpAnswerWithErrorOrNoAnswer) {
    ASSERT_TRUE(calibrator->beginCalibrationForNewExercise());
    strap->answer(VLCalibrationNotifications::kSetActivityType, VLError{"D", 3, "no"});
    EXPECT_EQ(delegate->beginErrors.size(), 1u);

    ASSERT_TRUE(calibrator->beginCalibrationForNewExercise());
    runtime.advanceSeconds(10);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].text, "Calibration failed - device time out");
}

// Wherever the application aborts, nothing of the calibration stays behind: no suppression, no
// observation, no timer, no raw data flowing in, no command still written to the strap.
TEST_F(XCountingCalibrator, AnAbortAnywhereLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void()> reach;
        // The activity type or the neutral profile still waits for the strap's answer.
        bool endsACommand = false;
    };
    const Case cases[] = {
        {"before the strap answers the activity type",
         [this] { calibrator->beginCalibrationForNewExercise(); }, true},
        {"before the strap takes the neutral profile",
         [this] {
             calibrator->beginCalibrationForNewExercise();
             strap->answer(VLCalibrationNotifications::kSetActivityType);
         },
         true},
        {"waiting for the raw sample rate",
         [this] {
             calibrator->beginCalibrationForNewExercise();
             strap->answer(VLCalibrationNotifications::kSetActivityType);
             strap->answer(VLCalibrationNotifications::kSetCalibration);
         }},
        {"in the countdown",
         [this] {
             calibrator->beginCalibrationForNewExercise();
             strap->answer(VLCalibrationNotifications::kSetActivityType);
             strap->answer(VLCalibrationNotifications::kSetCalibration);
             strap->raw->send(100, 0, 0, -1);
         }},
        {"while recording",
         [this] {
             prepare();
             holdStart();
             second(true, squats);
         }},
        {"waiting for the number of repetitions",
         [this] {
             prepare();
             holdStart();
             for (int i = 0; i < 36; ++i)
                 second(true, squats);
             for (int i = 0; i < 5; ++i)
                 second(false, still);
             ASSERT_EQ(calibrator->internalState(), XCounting::WaitingForRepetitions);
         }},
    };
    for (const auto& k : cases) {
        strap = std::make_shared<FakeStrap>();
        calibrator = XCounting::initWithSensorConnection(strap);
        calibrator->setDelegate(delegate);
        // A new strap reports its times from zero.
        moved = held = 0;
        k.reach();
        calibrator->abortCalibration();
        EXPECT_TRUE(strap->suppressions.active.empty()) << k.name;
        EXPECT_EQ(platform::scheduler::pendingWork().timers, 0u) << k.name;
        EXPECT_EQ(strap->raw->measurement, nullptr) << k.name;
        EXPECT_EQ(calibrator->internalState(), XCounting::NotCalibrating) << k.name;
        EXPECT_EQ(strap->cancels, k.endsACommand ? 1 : 0) << k.name;

        *delegate = CalibratorRecorder{};
        auto commands = strap->activityTypesSet.size() + strap->uploads.size();
        strap->answer(VLCalibrationNotifications::kSetActivityType);
        strap->answer(VLCalibrationNotifications::kSetCalibration);
        // A count the application gives late completes nothing of the abandoned calibration,
        // and is not kept for the next one.
        calibrator->setNumberOfRepetitionsPerformed(18);
        EXPECT_EQ(calibrator->numberOfRepetitionsPerformed(), std::nullopt) << k.name;
        for (int i = 0; i < 130; ++i)
            second(false, still);
        EXPECT_EQ(strap->activityTypesSet.size() + strap->uploads.size(), commands) << k.name;
        EXPECT_TRUE(delegate->states.empty()) << k.name;
        EXPECT_TRUE(delegate->statuses.empty()) << k.name;
        EXPECT_TRUE(delegate->failures.empty()) << k.name;
        EXPECT_TRUE(delegate->beginErrors.empty()) << k.name;
        EXPECT_TRUE(delegate->completed.empty()) << k.name;
        EXPECT_EQ(delegate->repetitionRequests, 0) << k.name;
        EXPECT_EQ(calibrator->state(), 0) << k.name;
    }
}

// The rider leaves the calibration when asked for the count, then the application gives one:
// nothing of the abandoned recording is processed or written to the strap.
TEST_F(XCountingCalibrator, ACountGivenAfterAnAbortWritesNothing) {
    prepare();
    holdStart();
    for (int i = 0; i < 36; ++i)
        second(true, squats);
    for (int i = 0; i < 5; ++i)
        second(false, still);
    ASSERT_EQ(calibrator->internalState(), XCounting::WaitingForRepetitions);
    calibrator->abortCalibration();
    const auto uploads = strap->uploads.size();
    calibrator->setNumberOfRepetitionsPerformed(18);
    EXPECT_EQ(strap->uploads.size(), uploads);
    EXPECT_TRUE(delegate->completed.empty());
    EXPECT_EQ(calibrator->state(), 0);
}

// A count the strap's 16-bit counter cannot hold is not searched for as another count.
TEST_F(XCountingCalibrator, ARepetitionCountOutOfRangeFailsTheCalibration) {
    for (int64_t count : {int64_t{-1}, int64_t{65536}, int64_t{1} << 40}) {
        strap = std::make_shared<FakeStrap>();
        calibrator = XCounting::initWithSensorConnection(strap);
        *delegate = CalibratorRecorder{};
        calibrator->setDelegate(delegate);
        moved = held = 0;
        prepare();
        holdStart();
        for (int i = 0; i < 36; ++i)
            second(true, squats);
        for (int i = 0; i < 5; ++i)
            second(false, still);
        ASSERT_EQ(calibrator->internalState(), XCounting::WaitingForRepetitions) << count;
        calibrator->setNumberOfRepetitionsPerformed(count);
        ASSERT_EQ(delegate->failures.size(), 1u) << count;
        EXPECT_EQ(delegate->failures[0].code, 2) << count;
        EXPECT_EQ(delegate->failures[0].text,
                  "Calibration failed - number of repetitions is out of range")
            << count;
        EXPECT_TRUE(delegate->completed.empty()) << count;
        EXPECT_EQ(strap->uploads.size(), 1u) << count;  // only the neutral profile
        EXPECT_EQ(calibrator->state(), 4) << count;
    }
}

// The repetition library keeps one sample buffer for the whole process: while one strap's
// calibration runs, another strap's is refused (it would reset and fill the same buffer), and it
// may begin once the first has ended.
TEST_F(XCountingCalibrator, OnlyOneRepetitionCalibrationRunsAtATime) {
    prepare();
    holdStart();
    second(true, squats);
    auto otherStrap = std::make_shared<FakeStrap>();
    auto otherDelegate = std::make_shared<CalibratorRecorder>();
    auto other = XCounting::initWithSensorConnection(otherStrap);
    other->setDelegate(otherDelegate);
    EXPECT_FALSE(other->beginCalibrationForNewExercise());
    ASSERT_EQ(otherDelegate->beginErrors.size(), 1u);
    EXPECT_EQ(otherDelegate->beginErrors[0].code, 1);
    EXPECT_EQ(otherDelegate->beginErrors[0].text,
              "Unable to begin calibration - another repetition calibration is in progress");
    EXPECT_TRUE(otherStrap->activityTypesSet.empty());
    EXPECT_EQ(other->state(), 0);

    for (int i = 0; i < 35; ++i)
        second(true, squats);
    for (int i = 0; i < 5; ++i)
        second(false, still);
    calibrator->setNumberOfRepetitionsPerformed(18);
    ASSERT_TRUE(delegate->failures.empty()) << delegate->failures[0].text;
    ASSERT_EQ(delegate->completed.size(), 1u);
    EXPECT_TRUE(other->beginCalibrationForNewExercise());
    EXPECT_EQ(otherDelegate->beginErrors.size(), 1u);
}

TEST_F(XCountingCalibrator, RecordConversionRoundTrips) {
    auto profile = XProfile::initWithDefaultsForExercise(5);
    auto record = XCounting::maAlgoCalibrationProfileFromVorlaCalibrationProfile(*profile);
    EXPECT_EQ(record.cutoff, 60);
    EXPECT_EQ(record.asymmetric, 1);
    auto back = XCounting::vorlaCalibrationProfileFromMaAlgoCalibrationProfile(record);
    EXPECT_TRUE(*back == *profile);
}
