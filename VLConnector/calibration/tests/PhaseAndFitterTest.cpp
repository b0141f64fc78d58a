#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VLConnector/calibration/QuadraticCurveFitter.h"
#include "VLConnector/calibration/VLCalibrationPhase.h"
#include "platform/runtime/ManualRuntime.h"

namespace {
struct Recorder : VLCalibrationPhaseDelegate {
    std::vector<int64_t> states;
    std::vector<double> elapsed;
    std::optional<std::pair<double, double>> completed;
    std::optional<VLError> failure;
    bool answerX = false, answerY = false;
    VLCalibrationPhase* phase = nullptr;

    void calibrationPhaseDidComplete(VLCalibrationPhase&, double x, double y) override {
        completed = {x, y};
    }
    void calibrationPhaseDidFailWithError(VLCalibrationPhase&, const VLError& e) override {
        failure = e;
    }
    void calibrationPhaseDidProgressToElapsedTime(VLCalibrationPhase& p, double e,
                                                  double total) override {
        EXPECT_EQ(total, p.phaseDuration());
        elapsed.push_back(e);
        if (p.isRecordingData())
            p.addXValue(1.0, std::nullopt);
    }
    void calibrationPhaseDidChangeToState(VLCalibrationPhase&, int64_t s) override {
        states.push_back(s);
    }
    bool calibrationPhaseRequestsAverageXValue(VLCalibrationPhase&, bool) override {
        return answerX;
    }
    bool calibrationPhaseRequestsAverageYValue(VLCalibrationPhase&, bool) override {
        return answerY;
    }
};
}  // namespace

TEST(CalibrationPhase, RecordsInsideItsWindowAndWaitsForTheMissingAverage) {
    platform::ManualRuntime runtime;
    Recorder delegate;
    delegate.answerY = true;
    auto phase = VLCalibrationPhase::initWithDuration(120, 80, 110);
    phase->setDelegate(&delegate);
    phase->startPhase();
    runtime.advanceSeconds(120);
    ASSERT_EQ(delegate.elapsed.size(), 120u);
    EXPECT_EQ(delegate.elapsed.front(), 1);
    EXPECT_EQ(delegate.elapsed.back(), 120);
    // The value added on tick n counts when the window was open after that tick's update.
    EXPECT_EQ(phase->xValuesCount(), 30);
    EXPECT_EQ(phase->state(), VLCalibrationPhaseStateCountingDown);

    runtime.advanceSeconds(1);  // the 121st tick finishes
    EXPECT_EQ(phase->state(), VLCalibrationPhaseStateWaitingForAverage);
    EXPECT_EQ(*phase->averageXValueForPhase(), 1.0);
    EXPECT_FALSE(delegate.completed);
    EXPECT_FALSE(phase->isCountingDown());

    phase->setAverageYValueForPhase(4.0);
    EXPECT_EQ(phase->state(), VLCalibrationPhaseStateCompleted);
    ASSERT_TRUE(delegate.completed);
    EXPECT_EQ(delegate.completed->second, 4.0);
    EXPECT_EQ(delegate.states, (std::vector<int64_t>{1, 2, 4}));
}

TEST(CalibrationPhase, MissingDataWithoutHelpFails) {
    platform::ManualRuntime runtime;
    Recorder delegate;
    delegate.answerY = true;
    auto phase = VLCalibrationPhase::initWithDuration(3);
    phase->setDelegate(&delegate);
    phase->startPhase();
    runtime.advanceSeconds(4);
    ASSERT_TRUE(delegate.failure);
    EXPECT_EQ(delegate.failure->code, 5);
    EXPECT_EQ(delegate.failure->text, "Calibration failed - required x data unavailable");
    // The Y request is still made after the X failure.
    EXPECT_EQ(delegate.states, (std::vector<int64_t>{1, 3, 2}));
}

TEST(CalibrationPhase, StartsOnlyOnceAndAbortStops) {
    platform::ManualRuntime runtime;
    Recorder delegate;
    auto phase = VLCalibrationPhase::initWithDuration(10);
    phase->setDelegate(&delegate);
    phase->startPhase();
    phase->startPhase();
    EXPECT_EQ(delegate.states, (std::vector<int64_t>{1}));
    phase->abortPhase();
    runtime.advanceSeconds(20);
    EXPECT_TRUE(delegate.elapsed.empty());
    phase->startPhase();
    EXPECT_EQ(phase->state(), VLCalibrationPhaseStateFailed);

    auto bad = VLCalibrationPhase::initWithDuration(0);
    EXPECT_THROW(bad->startPhase(), std::logic_error);
}

TEST(CalibrationPhase, EarlyAverageIsUsedAtTheFinish) {
    platform::ManualRuntime runtime;
    Recorder delegate;
    auto phase = VLCalibrationPhase::initWithDuration(2);
    phase->setDelegate(&delegate);
    phase->startPhase();
    phase->setAverageXValueForPhase(0.3);
    phase->setAverageYValueForPhase(3.5);
    EXPECT_FALSE(delegate.completed);
    runtime.advanceSeconds(3);
    ASSERT_TRUE(delegate.completed);
    EXPECT_EQ(delegate.completed->first, 0.3);
}

TEST(QuadraticCurveFitter, FitsAnExactParabola) {
    QuadraticCurveFitter fitter;
    fitter.addPointWithXValue(1, 6);
    fitter.addPointWithXValue(2, 11);
    fitter.addPointWithXValue(3, 18);
    double a, b, c, r;
    fitter.computeCurveParameterAOut(&a, &b, &c, &r);
    EXPECT_NEAR(a, 1, 1e-9);
    EXPECT_NEAR(b, 2, 1e-9);
    EXPECT_NEAR(c, 3, 1e-9);
    EXPECT_NEAR(r, 1, 1e-9);
    EXPECT_DOUBLE_EQ(QuadraticCurveFitter::getPredictedYForX(2, a, b, c), 11);
}

TEST(QuadraticCurveFitter, TooFewOrDegeneratePointsGiveZeros) {
    QuadraticCurveFitter fitter;
    fitter.addPointWithXValue(1, 6);
    fitter.addPointWithXValue(2, 11);
    double a = 9, b = 9, c = 9, r = 9;
    fitter.computeCurveParameterAOut(&a, &b, &c, &r);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(r, 0);
    fitter.addPointWithXValue(2, 12);  // only two distinct x values
    fitter.computeCurveParameterAOut(&a, &b, &c, &r);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(fitter.computeCurveParameterC(), 0);
    EXPECT_FALSE(fitter.isSolvable());
    fitter.reset();
    EXPECT_TRUE(fitter.points().empty());
    EXPECT_EQ(fitter.getYMean(), 0);

    // Equal x values that are not exact in binary leave a determinant of rounding only: no
    // curve, rather than huge coefficients.
    struct {
        const char* name;
        std::vector<XYPoint> points;
    } singular[] = {
        {"one x, three times", {{0.3, 3.0}, {0.3, 3.1}, {0.3, 3.2}}},
        {"two x values", {{0.1, 1}, {0.7, 2}, {0.1, 3}, {0.7, 4}}},
        {"not finite", {{1, 6}, {2, 11}, {3, std::nan("")}}},
    };
    for (const auto& item : singular) {
        fitter.setPoints(item.points);
        EXPECT_FALSE(fitter.isSolvable()) << item.name;
        a = b = c = r = 9;
        fitter.computeCurveParameterAOut(&a, &b, &c, &r);
        EXPECT_EQ(a, 0) << item.name;
        EXPECT_EQ(b, 0) << item.name;
        EXPECT_EQ(c, 0) << item.name;
        EXPECT_EQ(r, 0) << item.name;
    }
}

TEST(QuadraticCurveFitter, PointsWithoutSpreadFitExactly) {
    QuadraticCurveFitter fitter;
    for (double y : {0.1, 0.0, 4.0}) {
        fitter.reset();
        for (double x : {1.0, 2.0, 3.0})
            fitter.addPointWithXValue(x, y);
        double a, b, c, r;
        fitter.computeCurveParameterAOut(&a, &b, &c, &r);
        EXPECT_FALSE(std::isnan(r)) << y;
        EXPECT_EQ(r, 1) << y;
        EXPECT_NEAR(a, 0, 1e-9) << y;
        EXPECT_NEAR(b, 0, 1e-9) << y;
        EXPECT_NEAR(c, y, 1e-9) << y;
    }
    // With spread, R^2 is the usual one.
    fitter.reset();
    for (auto [x, y] : {std::pair{1.0, 1.0}, {2.0, 3.0}, {3.0, 2.0}, {4.0, 5.0}})
        fitter.addPointWithXValue(x, y);
    double a, b, c, r;
    fitter.computeCurveParameterAOut(&a, &b, &c, &r);
    EXPECT_GT(r, 0);
    EXPECT_LT(r, 1);
    EXPECT_NEAR(r, 1 - fitter.getSSerrWithCurveParamsA(a, b, c) / fitter.getSStot(), 1e-12);
}
