#include <gtest/gtest.h>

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
