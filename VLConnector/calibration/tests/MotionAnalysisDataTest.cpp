#include <gtest/gtest.h>

#include "VLConnector/calibration/VLVorlaMotionAnalysisData.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/ManualRuntime.h"

TEST(MotionAnalysisData, TimeSinceMotionIsNeverNegative) {
    platform::ManualRuntime runtime;
    double now = platform::Clock::referenceDateNow();
    VLVorlaMotionAnalysisData data(now);
    data.setMotionTimestamp(now + 10);
    EXPECT_EQ(data.timeSinceMotion(), 0);
    data.setMotionTimestamp(now - 2.5);
    EXPECT_NEAR(data.timeSinceMotion(), 2.5, 1e-6);
}

TEST(MotionAnalysisData, FormattedCadenceShowsStaleTextOnceStale) {
    platform::ManualRuntime runtime;
    auto settings = VLSensorData::settings();
    double now = platform::Clock::referenceDateNow();
    VLVorlaMotionAnalysisData fresh(now);
    fresh.setCadenceRPM(87);
    EXPECT_EQ(fresh.formattedCadence(), "87.0");

    VLVorlaMotionAnalysisData old(now - settings->staleDataTimeout() - 1);
    old.setCadenceRPM(87);
    EXPECT_EQ(old.formattedCadence(), settings->staleDataString());
}

TEST(MotionAnalysisData, UnfilledValuesAreAbsentOrZero) {
    VLVorlaMotionAnalysisData data;
    EXPECT_EQ(data.activityType(), 0);
    EXPECT_EQ(data.runningIsRunningStatus(), 0);
    EXPECT_FALSE(data.runningSquaredJerkX().has_value());
    EXPECT_FALSE(data.xCountingCumulativeMovingTime().has_value());
    EXPECT_EQ(data.runningSmoothnessData(), nullptr);
}
