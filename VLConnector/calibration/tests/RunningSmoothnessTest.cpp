#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VLConnector/calibration/VLVorlaRunningSmoothness.h"

using Calc = VLVorlaRunningSmoothnessCalculator;

TEST(RunningSmoothness, EqualWeightsGiveTheOverallScoreOnEachAxis) {
    auto data = Calc::runningSmoothnessFromMotionJerkX(1000, 3000, 1000, 4.0);
    ASSERT_NE(data, nullptr);
    EXPECT_NEAR(*data->runningSmoothness(), 59.22, 0.01);
    EXPECT_NEAR(*data->runningSmoothnessX(), 59.22, 0.01);
    EXPECT_NEAR(*data->runningSmoothnessY(), 59.22, 0.01);
    EXPECT_NEAR(*data->runningSmoothnessZ(), 59.22, 0.01);
}

TEST(RunningSmoothness, UnequalAxesAreClamped) {
    auto data = Calc::runningSmoothnessFromMotionJerkX(4000, 3000, 1000, 4.0);
    ASSERT_NE(data, nullptr);
    EXPECT_DOUBLE_EQ(*data->runningSmoothness(), 50.0);
    EXPECT_DOUBLE_EQ(*data->runningSmoothnessX(), 50.0);
    EXPECT_NEAR(*data->runningSmoothnessY(), 66.67, 0.01);
    EXPECT_NEAR(*data->runningSmoothnessZ(), 66.67, 0.01);
}

TEST(RunningSmoothness, ZeroJerkScoresTopWithZeroAxes) {
    auto data = Calc::runningSmoothnessFromMotionJerkX(0, 0, 0, 1.5);
    ASSERT_NE(data, nullptr);
    EXPECT_DOUBLE_EQ(*data->runningSmoothness(), 150.0);
    EXPECT_DOUBLE_EQ(*data->runningSmoothnessX(), 0.0);
    EXPECT_DOUBLE_EQ(*data->runningSmoothnessY(), 0.0);
    EXPECT_DOUBLE_EQ(*data->runningSmoothnessZ(), 0.0);
}

TEST(RunningSmoothness, SpeedRangeAndMissingArguments) {
    struct Case {
        std::optional<double> speed;
        bool accepted;
    } cases[] = {{1.5, true}, {9.0, true}, {1.49, false}, {9.01, false}, {std::nullopt, false}};
    for (const auto& c : cases)
        EXPECT_EQ(Calc::runningSmoothnessFromMotionJerkX(100, 100, 100, c.speed) != nullptr,
                  c.accepted);
    EXPECT_EQ(Calc::runningSmoothnessFromMotionJerkX(std::nullopt, 1, 1, 4), nullptr);
    EXPECT_EQ(Calc::runningSmoothnessFromMotionJerkX(-1000, 0, 0, 4), nullptr);  // NaN magnitude
}

TEST(RunningSmoothness, ColourSpectrum) {
    struct Case {
        double score, r, g, b;
    } cases[] = {
        {60, 1, 0, 0},
        {40, 1, 0, 0},
        {90, 0, 191.0 / 255, 243.0 / 255},
        {120, 0, 140.0 / 255, 42.0 / 255},
        {200, 0, 140.0 / 255, 42.0 / 255},
        {75, 0.5, 0.3745, 0.4765},
    };
    for (const auto& c : cases) {
        double r, g, b;
        VLVorlaRunningSmoothnessData::colorRed(&r, &g, &b, c.score);
        EXPECT_NEAR(r, c.r, 1e-4) << c.score;
        EXPECT_NEAR(g, c.g, 1e-4) << c.score;
        EXPECT_NEAR(b, c.b, 1e-4) << c.score;
    }
}

TEST(RunningSmoothness, InterpolationRefusesMismatchedLists) {
    auto one = RGBColorPrivate::colorWithRed(0.1, 0.2, 0.3, 1);
    EXPECT_EQ(VLVorlaRunningSmoothnessData::interpolatedColorForValue(5, 0, 10, {one}, {0, 1}),
              nullptr);
    EXPECT_EQ(VLVorlaRunningSmoothnessData::interpolatedColorForValue(5, 0, 10, {}, {}), nullptr);
    EXPECT_EQ(VLVorlaRunningSmoothnessData::interpolatedColorForValue(500, 0, 10, {one}, {0}), one);
    EXPECT_EQ(
        VLVorlaRunningSmoothnessData::interpolatedColorForValue(5, 0, 10, {one, nullptr}, {0, 1}),
        nullptr);
}

TEST(RunningSmoothness, PerAxisSeries) {
    auto series =
        Calc::runningSmoothnessPerAxisFromSmoothness({59.22, 100}, {1000, 0}, {3000, 0}, {1000, 0});
    ASSERT_EQ(series[0].size(), 2u);
    EXPECT_NEAR(series[1][0], 59.22, 0.01);
    EXPECT_DOUBLE_EQ(series[2][1], 0.0);
}

// A jerk value that is no finite squared jerk gives no score, never an infinite or NaN one.
TEST(RunningSmoothness, AJerkThatIsNotFiniteOrNegativeScoresNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {inf, -inf, std::nan(""), -1000.0}) {
        EXPECT_EQ(Calc::runningSmoothnessFromMotionJerkX(bad, 3000, 1000, 4.0), nullptr) << bad;
        EXPECT_EQ(Calc::runningSmoothnessFromMotionJerkX(1000, 3000, bad, 4.0), nullptr) << bad;
        auto axes = Calc::runningSmoothnessPerAxisFromSmoothness({80, 90}, {bad, 1000},
                                                                 {3000, 3000}, {1000, 1000});
        for (const auto& axis : axes) {
            EXPECT_DOUBLE_EQ(axis[0], 0.0) << bad;
            EXPECT_TRUE(std::isfinite(axis[1])) << bad;
        }
    }
    auto axes = Calc::axisSmoothnessFromSmoothness(inf, 1000, 3000, 1000);
    EXPECT_EQ(axes, (std::array<double, 3>{0, 0, 0}));
}
