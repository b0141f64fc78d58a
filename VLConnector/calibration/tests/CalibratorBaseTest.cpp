#include <gtest/gtest.h>

#include <cmath>

#include "FakeLinks.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorElliptical.h"
#include "platform/runtime/ManualRuntime.h"

using Elliptical = VLVorlaMotionAnalysisCalibratorElliptical;

class CalibratorBase : public ::testing::Test {
  protected:
    void SetUp() override {
        calibrator = Elliptical::initWithSensorConnection(strap);
        calibrator->setDelegate(delegate);
    }
    platform::ManualRuntime runtime;
    std::shared_ptr<FakeStrap> strap = std::make_shared<FakeStrap>();
    std::shared_ptr<CalibratorRecorder> delegate = std::make_shared<CalibratorRecorder>();
    std::shared_ptr<Elliptical> calibrator;
};

TEST_F(CalibratorBase, NoCalibratorWithoutConnection) {
    EXPECT_EQ(Elliptical::initWithSensorConnection(nullptr), nullptr);
    EXPECT_EQ(calibrator->state(), 0);
    EXPECT_EQ(calibrator->workingStatus(), 0);
}

TEST_F(CalibratorBase, BeginRefusals) {
    calibrator->setState(1);
    strap->status = 0;
    EXPECT_FALSE(calibrator->beginCalibration());
    ASSERT_EQ(delegate->beginErrors.size(), 1u);
    EXPECT_EQ(delegate->beginErrors[0].code, 3);  // device unavailable wins over wrong state
    EXPECT_EQ(delegate->beginErrors[0].domain, "VLVorlaMotionAnalysisCalibratorErrorDomain");

    strap->status = 2;
    EXPECT_FALSE(calibrator->VLVorlaMotionAnalysisCalibrator::beginCalibration());
    EXPECT_EQ(delegate->beginErrors[1].code, 1);
    EXPECT_EQ(calibrator->state(), 1);

    for (int64_t from : {3, 4}) {
        calibrator->setState(from);
        delegate->states.clear();
        EXPECT_TRUE(calibrator->VLVorlaMotionAnalysisCalibrator::beginCalibration());
        EXPECT_EQ(delegate->states, (std::vector<int64_t>{1}));
    }
}

TEST_F(CalibratorBase, ContinueOnlyWhenPaused) {
    EXPECT_FALSE(calibrator->continueCalibration());
    ASSERT_EQ(delegate->continueErrors.size(), 1u);
    EXPECT_EQ(delegate->continueErrors[0].text,
              "Unable to continue calibration - the calibrator is not in the paused state");
    calibrator->setState(1);
    calibrator->setWorkingStatus(5);
    EXPECT_TRUE(calibrator->continueCalibration());
    EXPECT_EQ(delegate->continueErrors.size(), 1u);
    // Paused, but no longer calibrating: a calibration that failed or was left does not go on.
    for (int64_t ended : {0, 3, 4}) {
        calibrator->setState(ended);
        EXPECT_FALSE(calibrator->continueCalibration()) << ended;
    }
    EXPECT_EQ(delegate->continueErrors.size(), 4u);
}

// The strap answers the commands of a new calibration as it answers an upload: while an upload
// waits, a begin is refused, and the upload ends with the strap's answer to it alone.
TEST_F(CalibratorBase, ABeginWhileAnUploadWaitsIsRefused) {
    ASSERT_TRUE(calibrator->beginCalibrationWithStepcount(1000, 800.0f));
    ASSERT_EQ(calibrator->state(), 2);
    EXPECT_FALSE(calibrator->beginCalibrationWithStepcount(1000, 900.0f));
    ASSERT_EQ(delegate->beginErrors.size(), 1u);
    EXPECT_EQ(delegate->beginErrors[0].code, 1);
    EXPECT_EQ(delegate->beginErrors[0].text,
              "Unable to begin calibration - an upload to the device is still in progress");
    EXPECT_EQ(strap->uploads.size(), 1u);
    EXPECT_EQ(calibrator->state(), 2);
    EXPECT_TRUE(delegate->uploadResults.empty());

    strap->answer(VLCalibrationNotifications::kSetCalibration);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_FALSE(delegate->uploadResults[0]);
    EXPECT_TRUE(calibrator->beginCalibrationWithStepcount(1000, 900.0f));
    EXPECT_EQ(strap->uploads.size(), 2u);
    EXPECT_EQ(delegate->states, (std::vector<int64_t>{1, 2, 3, 1, 2}));
}

// Two straps, each with its calibrator: the answer of the one strap ends no upload or reset of
// the other.
TEST_F(CalibratorBase, AnUploadEndsOnlyWithTheAnswerOfItsOwnStrap) {
    auto other = std::make_shared<FakeStrap>();
    ASSERT_TRUE(calibrator->beginCalibrationWithStepcount(1000, 800.0f));
    other->answer(VLCalibrationNotifications::kSetCalibration);
    EXPECT_TRUE(delegate->uploadResults.empty());
    EXPECT_EQ(calibrator->state(), 2);
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_FALSE(delegate->uploadResults[0]);

    ASSERT_TRUE(calibrator->uploadDefaultCalibrationProfile());
    other->answer(VLCalibrationNotifications::kResetCalibration, VLError{"StrapDomain", 1, "busy"});
    EXPECT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_EQ(calibrator->state(), 2);
    strap->answer(VLCalibrationNotifications::kResetCalibration);
    ASSERT_EQ(delegate->uploadResults.size(), 2u);
    EXPECT_FALSE(delegate->uploadResults[1]);
    EXPECT_EQ(calibrator->state(), 3);
}

TEST_F(CalibratorBase, UploadIsAnsweredBySuccessOrError) {
    EXPECT_TRUE(calibrator->beginCalibrationWithStepcount(1000, 800.0f));
    ASSERT_EQ(strap->uploads.size(), 1u);
    EXPECT_EQ(calibrator->state(), 2);
    EXPECT_TRUE(
        strap->suppressions.isSuppressed("hrPULSRXConnection:didSetActivityCalibrationWithError:"));
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    EXPECT_EQ(calibrator->state(), 3);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_FALSE(delegate->uploadResults[0]);

    EXPECT_TRUE(calibrator->retryCalibrationProfileUpload());
    strap->answer(VLCalibrationNotifications::kSetCalibration, VLError{"X", 9, "refused"});
    ASSERT_EQ(delegate->uploadResults.size(), 2u);
    EXPECT_EQ(delegate->uploadResults[1]->code, 9);  // passed on unchanged
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    EXPECT_EQ(delegate->uploadResults.size(), 2u);  // no longer observed
    EXPECT_EQ(delegate->states, (std::vector<int64_t>{1, 2, 3, 2, 3}));
}

TEST_F(CalibratorBase, UploadTimesOutAfterTenSeconds) {
    calibrator->beginCalibrationWithStepcount(1000, 800.0f);
    runtime.advanceSeconds(9.9);
    EXPECT_TRUE(delegate->uploadResults.empty());
    runtime.advanceSeconds(0.2);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_EQ(delegate->uploadResults[0]->code, 3);
    EXPECT_EQ(delegate->uploadResults[0]->text,
              "Unable to upload new calibration profile to device - device time out");
    EXPECT_EQ(calibrator->state(), 3);
    EXPECT_NE(calibrator->theNewCalibrationProfile(), nullptr);
}

TEST_F(CalibratorBase, UnsentUploadEndsAtOnceAndUndoesItsSuppression) {
    strap->acceptCommands = false;
    EXPECT_TRUE(calibrator->beginCalibrationWithStepcount(1000, 800.0f));
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_EQ(delegate->uploadResults[0]->code, 4);
    EXPECT_TRUE(strap->suppressions.active.empty());
    EXPECT_EQ(calibrator->state(), 3);
}

TEST_F(CalibratorBase, RetryAndDefaultsOnlyInTheirStates) {
    EXPECT_FALSE(calibrator->retryCalibrationProfileUpload());
    calibrator->setState(2);
    EXPECT_FALSE(calibrator->uploadDefaultCalibrationProfile());
    EXPECT_TRUE(delegate->uploadResults.empty());

    calibrator->setState(0);
    EXPECT_TRUE(calibrator->uploadDefaultCalibrationProfile());
    EXPECT_EQ(strap->resets, (std::vector<int64_t>{7}));
    strap->answer(VLCalibrationNotifications::kResetCalibration);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_FALSE(delegate->uploadResults[0]);
    EXPECT_EQ(calibrator->state(), 3);
}

TEST_F(CalibratorBase, TimeoutOutsideUploadFailsTheCalibration) {
    calibrator->setState(1);
    calibrator->_startDeviceTimeoutTimer();
    runtime.advanceSeconds(10);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].text, "Calibration failed - device time out");
    EXPECT_EQ(calibrator->state(), 4);
}

TEST_F(CalibratorBase, AbortUndoesNotedSuppressionsAndReturnsToIdle) {
    calibrator->_noteCallbackSupressCallHandle(strap->suppressNextDelegateCallbackForSelector("a"));
    calibrator->_noteCallbackSupressCallHandle(strap->suppressNextDelegateCallbackForSelector("b"));
    calibrator->setState(1);
    calibrator->_startDeviceTimeoutTimer();
    calibrator->abortCalibration();
    EXPECT_TRUE(strap->suppressions.active.empty());
    EXPECT_TRUE(calibrator->callbackSuppressHandleNotes().empty());
    // Idle again, reported as a state change and nothing else; the timer is gone.
    EXPECT_EQ(calibrator->state(), 0);
    EXPECT_EQ(delegate->states, std::vector<int64_t>{0});
    runtime.advanceSeconds(30);
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_TRUE(delegate->uploadResults.empty());
    EXPECT_TRUE(calibrator->VLVorlaMotionAnalysisCalibrator::beginCalibration());
    EXPECT_EQ(calibrator->state(), 1);
    EXPECT_TRUE(delegate->beginErrors.empty());
    calibrator->_changeState(1);
    EXPECT_EQ(delegate->states, (std::vector<int64_t>{0, 1}));
}

// The application aborts while the strap has not answered: the write goes no further, the
// upload ends as aborted (once), and a late answer of the strap is not taken.
TEST_F(CalibratorBase, AbortDuringAnUploadEndsItAsAborted) {
    ASSERT_TRUE(calibrator->beginCalibrationWithStepcount(1000, 800.0f));
    ASSERT_EQ(calibrator->state(), 2);
    runtime.advanceSeconds(5);
    calibrator->abortCalibration();
    EXPECT_EQ(strap->cancels, 1);
    EXPECT_EQ(calibrator->state(), 0);
    EXPECT_TRUE(strap->suppressions.active.empty());  // the upload's suppression too
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    ASSERT_TRUE(delegate->uploadResults[0]);
    EXPECT_EQ(delegate->uploadResults[0]->code, 4);
    EXPECT_EQ(delegate->uploadResults[0]->text,
              "Unable to upload new calibration profile to device - upload aborted");
    // No "device time out" later, and a late answer of the strap is not taken.
    runtime.advanceSeconds(30);
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    EXPECT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_EQ(calibrator->state(), 0);
    EXPECT_EQ(delegate->states, (std::vector<int64_t>{1, 2, 0}));

    // The same after a reset to the strap's defaults.
    EXPECT_TRUE(calibrator->uploadDefaultCalibrationProfile());
    calibrator->abortCalibration();
    EXPECT_EQ(strap->cancels, 2);
    ASSERT_EQ(delegate->uploadResults.size(), 2u);
    ASSERT_TRUE(delegate->uploadResults[1]);
    EXPECT_EQ(delegate->uploadResults[1]->text, "Unable to reset calibration - reset aborted");
    runtime.advanceSeconds(30);
    EXPECT_EQ(delegate->uploadResults.size(), 2u);
    EXPECT_EQ(calibrator->state(), 0);

    // An abort with nothing under way ends nothing and reports no upload.
    calibrator->abortCalibration();
    EXPECT_EQ(strap->cancels, 2);
    EXPECT_EQ(delegate->uploadResults.size(), 2u);
}

// An upload the strap has not answered in time ends there: none of it goes out later.
TEST_F(CalibratorBase, AnUploadThatTimesOutIsWrittenNoFurther) {
    ASSERT_TRUE(calibrator->beginCalibrationWithStepcount(1000, 800.0f));
    runtime.advanceSeconds(10.1);
    ASSERT_EQ(delegate->uploadResults.size(), 1u);
    EXPECT_EQ(delegate->uploadResults[0]->code, 3);
    EXPECT_EQ(strap->cancels, 1);
    // An answered upload has nothing left to end.
    ASSERT_TRUE(calibrator->retryCalibrationProfileUpload());
    strap->answer(VLCalibrationNotifications::kSetCalibration);
    calibrator->abortCalibration();
    EXPECT_EQ(strap->cancels, 1);
}

// An application that aborts on hearing the new profile has it written nowhere: the strap keeps
// its own, the calibrator is idle, and no upload is told later.
TEST_F(CalibratorBase, AnAbortOnHearingTheNewProfileUploadsNothing) {
    struct Aborting : CalibratorRecorder {
        std::weak_ptr<Elliptical> calibrator;
        void vorlaMotionAnalysisCalibratorDidCompleteCalibrationProcessWithNewCalibrationProfile(
            Calibrator& c, const VLVorlaCalibrationProfilePtr& p) override {
            CalibratorRecorder::
                vorlaMotionAnalysisCalibratorDidCompleteCalibrationProcessWithNewCalibrationProfile(
                    c, p);
            if (auto calibrator = this->calibrator.lock())
                calibrator->abortCalibration();
        }
    };
    auto aborting = std::make_shared<Aborting>();
    aborting->calibrator = calibrator;
    calibrator->setDelegate(aborting);
    calibrator->beginCalibrationWithStepcount(1000, 800.0f);
    EXPECT_EQ(aborting->completed.size(), 1u);
    EXPECT_TRUE(strap->uploads.empty());
    EXPECT_TRUE(strap->suppressions.active.empty());
    EXPECT_EQ(calibrator->state(), 0);
    runtime.advanceSeconds(30);
    EXPECT_TRUE(aborting->uploadResults.empty());
    EXPECT_TRUE(aborting->failures.empty());
    EXPECT_EQ(calibrator->state(), 0);
}

TEST(EllipticalCalibrator, InputChecks) {
    platform::ManualRuntime runtime;
    struct Case {
        int32_t steps;
        float distance;
        bool accepted;
        const char* message;
    } cases[] = {
        {99, 500.0f, false, "Calibration failed - stepcount is too low for reliable calibration"},
        {100, 99.9f, false, "Calibration failed - distance is too low for reliable calibration"},
        {1000, 100.0f, true, nullptr},
        {2000, 199.0f, false, "Calibration failed - calibration is outside realistic range"},
        {100, 201.0f, false, "Calibration failed - calibration is outside realistic range"},
        {100, 200.0f, true, nullptr},
        // No distance per step at all: refused as one outside the range.
        {1000, NAN, false, "Calibration failed - calibration is outside realistic range"},
        {1000, INFINITY, false, "Calibration failed - calibration is outside realistic range"},
        {1000, -INFINITY, false,
         "Calibration failed - distance is too low for reliable calibration"},
    };
    for (const auto& c : cases) {
        auto strap = std::make_shared<FakeStrap>();
        auto delegate = std::make_shared<CalibratorRecorder>();
        auto calibrator = Elliptical::initWithSensorConnection(strap);
        calibrator->setDelegate(delegate);
        EXPECT_EQ(calibrator->beginCalibrationWithStepcount(c.steps, c.distance), c.accepted)
            << c.steps << " " << c.distance;
        if (c.accepted) {
            ASSERT_EQ(strap->uploads.size(), 1u);
            auto profile =
                std::dynamic_pointer_cast<VLVorlaMotionAnalysisCalibrationProfileElliptical>(
                    strap->uploads[0]);
            EXPECT_EQ(profile->ellipticalCalibrationA(), c.distance / static_cast<float>(c.steps));
            EXPECT_EQ(delegate->completed.size(), 1u);
        } else {
            ASSERT_EQ(delegate->failures.size(), 1u);
            EXPECT_EQ(delegate->failures[0].text, c.message);
            EXPECT_EQ(calibrator->state(), 4);
        }
    }
}

TEST(EllipticalCalibrator, PlainBeginFailsForTheStepCount) {
    platform::ManualRuntime runtime;
    auto strap = std::make_shared<FakeStrap>();
    auto delegate = std::make_shared<CalibratorRecorder>();
    auto calibrator = Elliptical::initWithSensorConnection(strap);
    calibrator->setDelegate(delegate);
    EXPECT_FALSE(calibrator->beginCalibration());
    EXPECT_EQ(delegate->states, (std::vector<int64_t>{1, 4}));
    EXPECT_EQ(delegate->failures.at(0).code, 2);
    EXPECT_FALSE(calibrator->beginCalibration());  // from state 4 it begins again
    EXPECT_EQ(delegate->states, (std::vector<int64_t>{1, 4, 1, 4}));
    calibrator->setState(1);
    EXPECT_FALSE(calibrator->beginCalibrationWithStepcount(1000, 500.0f));
    EXPECT_EQ(delegate->beginErrors.at(0).code, 1);
}
