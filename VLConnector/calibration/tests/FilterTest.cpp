#include <gtest/gtest.h>

#include <cmath>

#include "VLConnector/calibration/VLFilter.h"

TEST(ExponentialSmoothingFilter, SeedsWithTheAverageOfTheFirstSamples) {
    VLExponentialSmoothingFilter filter(0.125, 5);
    for (double sample : {1.0, 2.0, 3.0, 4.0}) {
        filter.addSampleWithValue(sample);
        EXPECT_FALSE(filter.currentSampleFiltered().has_value());
    }
    filter.addSampleWithValue(5);
    EXPECT_DOUBLE_EQ(*filter.currentSampleFiltered(), 3.0);
    filter.addSampleWithValue(11);
    EXPECT_DOUBLE_EQ(*filter.currentSampleFiltered(), 4.0);
}

TEST(ExponentialSmoothingFilter, DefaultTakesTheFirstSampleAndResetKeepsTheCount) {
    VLExponentialSmoothingFilter filter;
    EXPECT_DOUBLE_EQ(filter.smoothingFactor(), 0.25);
    filter.addSampleWithValue(8);
    EXPECT_DOUBLE_EQ(*filter.currentSampleFiltered(), 8.0);
    filter.reset();
    EXPECT_DOUBLE_EQ(*filter.currentSampleFiltered(), 0.0);
    filter.addSampleWithValue(4);  // already past the initial average: smoothing from 0
    EXPECT_DOUBLE_EQ(*filter.currentSampleFiltered(), 1.0);
}

TEST(MovingAverageFilter, AveragesOverItsWindow) {
    VLMovingAverageFilter filter(3);
    auto out = filter.filterSamplesInArray({1, 2, 3, 4});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_DOUBLE_EQ(*out[0], 1.0);
    EXPECT_DOUBLE_EQ(*out[1], 1.5);
    EXPECT_DOUBLE_EQ(*out[2], 2.0);
    EXPECT_DOUBLE_EQ(*out[3], 3.0);
}

TEST(MovingAverageFilter, EarlierSamplesStillCount) {
    VLMovingAverageFilter filter(2);
    filter.addSampleWithValue(10);
    filter.addSampleWithValue(20);
    auto out = filter.filterSamplesInArray({30, 40});
    EXPECT_DOUBLE_EQ(*out[0], 25.0);
    EXPECT_DOUBLE_EQ(*out[1], 35.0);
    EXPECT_TRUE(filter.filterSamplesInArray({}).empty());
}

TEST(MovingAverageFilter, ResetWithCurrentValueLeavesOneSample) {
    VLMovingAverageFilter filter(4);
    filter.filterSamplesInArray({1, 2, 3});
    filter.resetWithCurrentValue(7);
    EXPECT_DOUBLE_EQ(*filter.currentSampleFiltered(), 7.0);
    EXPECT_EQ(filter.queue().size(), 1u);
    EXPECT_DOUBLE_EQ(filter.sum(), 7.0);
}

TEST(MovingAverageFilter, ZeroLengthWindowActsAsOneSample) {
    VLMovingAverageFilter filter(0);
    auto out = filter.filterSamplesInArray({3, 9});
    EXPECT_DOUBLE_EQ(*out[0], 3.0);
    EXPECT_DOUBLE_EQ(*out[1], 9.0);
}

// A sample that is no finite number is dropped by both filters; the ones after it are averaged
// as if it had never come.
TEST(Filters, ANonFiniteSampleIsDroppedAndBreaksNothing) {
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        VLMovingAverageFilter average(3);
        auto out = average.filterSamplesInArray({1, bad, 2, 3, 4});
        ASSERT_EQ(out.size(), 5u);
        EXPECT_DOUBLE_EQ(*out[1], 1.0) << bad;
        EXPECT_DOUBLE_EQ(*out[2], 1.5) << bad;
        EXPECT_DOUBLE_EQ(*out[4], 3.0) << bad;
        EXPECT_EQ(average.queue().size(), 3u) << bad;
        average.resetWithCurrentValue(bad);
        EXPECT_TRUE(average.queue().empty()) << bad;
        EXPECT_DOUBLE_EQ(*average.filterSamplesInArray({5}).at(0), 5.0) << bad;

        VLExponentialSmoothingFilter smoothing(0.125, 2);
        smoothing.addSampleWithValue(bad);
        EXPECT_EQ(smoothing.count(), 0) << bad;
        auto smoothed = smoothing.filterSamplesInArray({2, 4, bad, 12});
        EXPECT_DOUBLE_EQ(*smoothed[1], 3.0) << bad;
        EXPECT_DOUBLE_EQ(*smoothed[2], 3.0) << bad;
        EXPECT_DOUBLE_EQ(*smoothed[3], 4.125) << bad;
    }
}

TEST(MovingAverageFilter, RecoversOnceSamplesThatOverflowTheSumHaveLeftTheWindow) {
    VLMovingAverageFilter filter(2);
    auto out = filter.filterSamplesInArray({1e308, 1e308, 4, 6, 8});
    EXPECT_TRUE(std::isinf(*out[1]));
    EXPECT_DOUBLE_EQ(*out[2], 5e307);
    // The 4 that the huge sum could not hold still counts.
    EXPECT_DOUBLE_EQ(*out[3], 5.0);
    EXPECT_DOUBLE_EQ(*out[4], 7.0);
    EXPECT_DOUBLE_EQ(filter.sum(), 14.0);
}

// First samples whose sum overflows still seed the filter with their average, a finite one,
// and the filter goes on smoothing from there.
TEST(ExponentialSmoothingFilter, SeedsWithTheAverageOfSamplesWhoseSumOverflows) {
    VLExponentialSmoothingFilter filter(0.5, 2);
    auto out = filter.filterSamplesInArray({1.5e308, 1.5e308, 0});
    EXPECT_FALSE(out[0]);
    ASSERT_TRUE(out[1]);
    EXPECT_DOUBLE_EQ(*out[1], 1.5e308);
    EXPECT_DOUBLE_EQ(*out[2], 0.75e308);
}
