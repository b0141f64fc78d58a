#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "SnapshotFixture.h"
#include "VLConnector/core/VLDateFormatter.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "VLConnector/sensordata/VLBikePowerRawData.h"
#include "VLConnector/sensordata/VLBikeSpeedCadenceData.h"
#include "VLConnector/sensordata/VLFitnessEquipmentData.h"
#include "VLConnector/sensordata/VLFootpodData.h"
#include "VLConnector/sensordata/VLGeoCacheData.h"
#include "VLConnector/sensordata/VLGlucoseData.h"
#include "VLConnector/sensordata/VLHealthData.h"
#include "VLConnector/sensordata/VLHeartrateData.h"
#include "VLConnector/sensordata/VLVorlaHRActivitySession.h"
#include "VLConnector/sensordata/VLWeightScaleData.h"

using Records = SnapshotTest;

TEST_F(Records, OdometerHistory) {
    VLOdometerHistory fresh;
    EXPECT_FLOAT_EQ(fresh.bikeWheelCircumference(), 2.07f);
    for (uint8_t week : {0, 1, 26, 52, 53, 255}) {
        EXPECT_EQ(fresh.getOdometerForWeek(week), -1) << int(week);
        EXPECT_EQ(fresh.getDistanceForWeek(week), -1) << int(week);
    }
    EXPECT_EQ(fresh.getWheelRevolutionsForWeek(53), VLOdometerHistory::kNoValue);

    settings->setUseMetricUnits(true);
    VLOdometerHistory history;
    history.setUlCurrentWheelRevolutions(15000);
    uint32_t* weeks = history.historyBufferPtr();
    weeks[0] = 10000;  // week 1; week 2 has no value
    weeks[51] = 2000;  // week 52
    weeks[50] = 3000;  // week 51
    weeks[10] = 500;   // week 11: the odometer was set lower than week 12's
    weeks[11] = 9000;  // week 12
    weeks[20] = 9000;  // week 21: not a metre further than week 22
    weeks[21] = 9000;  // week 22
    struct Case {
        uint8_t week;
        uint32_t revolutions;
        float odometer;
        float distance;
    };
    const Case cases[] = {
        {0, 15000, 31.05f, 31.05f - 20.7f},
        {1, 10000, 20.7f, 20.7f},  // the older week has no value: its whole odometer
        {2, VLOdometerHistory::kNoValue, -1, -1},
        {51, 3000, 6.21f, 6.21f - 4.14f},
        {52, 2000, 4.14f, 4.14f},  // the oldest week has nothing older
        {11, 500, 1.035f, -1},     // set lower: no distance known, never a negative one
        {12, 9000, 18.63f, 18.63f},
        {21, 9000, 18.63f, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(history.getWheelRevolutionsForWeek(c.week), c.revolutions) << int(c.week);
        EXPECT_NEAR(history.getOdometerForWeek(c.week), c.odometer, 1e-3) << int(c.week);
        EXPECT_NEAR(history.getDistanceForWeek(c.week), c.distance, 1e-3) << int(c.week);
    }
    settings->setUseMetricUnits(false);
    EXPECT_NEAR(history.getOdometerForWeek(1), 20.7 * 0.621371192, 1e-3);
    history.clearHistoryBuffer();
    EXPECT_EQ(history.getOdometerForWeek(1), -1);
    EXPECT_EQ(history.getWheelRevolutionsForWeek(0), 15000u);
}

TEST_F(Records, OptionalFeatureRecords) {
    VLBTLEBikeSpeedCadenceData withoutFeatures(now(), now(), now(), false);
    EXPECT_EQ(withoutFeatures.pstFeatures(), nullptr);
    EXPECT_TRUE(withoutFeatures.btleCommonData());
    EXPECT_EQ(withoutFeatures.vorlaData(), nullptr);
    VLBTLEBikeSpeedCadenceData withFeatures(now(), now(), now(), true);
    ASSERT_NE(withFeatures.pstFeatures(), nullptr);
    withFeatures.pstFeatures()->bCadenceMeasurementSupported = true;
    EXPECT_TRUE(withFeatures.pstFeatures()->bCadenceMeasurementSupported);
    EXPECT_FALSE(withFeatures.pstFeatures()->bSpeedMeasurementSupported);

    EXPECT_EQ(VLBTLEFootpodData(now(), false).pstFeatures(), nullptr);
    EXPECT_NE(VLBTLEFootpodData(now(), true).pstFeatures(), nullptr);
    EXPECT_TRUE(VLBTLEFootpodData(now(), true).btleCommonData());

    VLBloodPressureData noStatus(now(), false);
    EXPECT_FALSE(noStatus.isStatusPresent());
    EXPECT_EQ(noStatus.pstStatus(), nullptr);
    EXPECT_NE(VLBloodPressureData(now(), true).pstStatus(), nullptr);

    VLBTLEGlucoseData glucose;
    ASSERT_NE(glucose.pstGlucoseMeasurement(), nullptr);
    EXPECT_FALSE(glucose.pstGlucoseMeasurement()->concentration);
    glucose.pstGlucoseMeasurement()->sensorStatus.usStatus = 0x0821;  // bits 0, 5 and 11
    const auto& status = glucose.pstGlucoseMeasurement()->sensorStatus;
    EXPECT_TRUE(status.bBatteryLow());
    EXPECT_TRUE(status.bResultTooHigh());
    EXPECT_TRUE(status.bTimeFault());
    EXPECT_FALSE(status.bResultTooLow());

    VLGlucoseData ant;
    EXPECT_TRUE(ant.commonData());
    ant.setStatus({0x48});  // bits 3 and 6
    EXPECT_TRUE(ant.status().bRisingAlert());
    EXPECT_TRUE(ant.status().bRequestFurtherStatus());
    EXPECT_FALSE(ant.status().bHighAlert());
}

TEST_F(Records, FreshSnapshots) {
    VLGeoCacheData geocache;
    EXPECT_EQ(geocache.geoCacheId(), "");
    EXPECT_EQ(geocache.hint(), "");
    EXPECT_TRUE(geocache.commonData());
    EXPECT_FALSE(geocache.lastVisit());
    VLGeoCacheProgramData program;
    EXPECT_EQ(program.geoCacheId(), "");

    EXPECT_TRUE(VLFootpodRawData().commonData());
    EXPECT_TRUE(VLFitnessEquipmentRawData().commonData());
    EXPECT_TRUE(VLBikeCadenceRawData().commonData());
    EXPECT_TRUE(VLBikeSpeedRawData().commonData());
    EXPECT_TRUE(VLProximityData().btleCommonData());
    EXPECT_TRUE(VLHealthThermometerData().btleCommonData());

    VLBTLEHeartrateData heart;
    EXPECT_TRUE(heart.btleCommonData());
    EXPECT_FALSE(heart.rrIntervals());
    EXPECT_EQ(heart.sensorContactStatus(), 0);
    VLHeartrateRawData raw;
    EXPECT_TRUE(raw.commonData());
    EXPECT_EQ(raw.btleCommonData(), nullptr);

    VLBikePowerRawData power;
    EXPECT_TRUE(power.commonData());
    EXPECT_EQ(power.powerOnlyData(), nullptr);
    EXPECT_EQ(power.crankTorqueFreqData(), nullptr);
    power.calibrationDataPtr()[6] = 0xAB;
    EXPECT_EQ(power.calibrationData()[6], 0xAB);

    VLBTLEBikePowerData btlePower;
    btlePower.setAccumulatedTorque(12.5);
    EXPECT_FLOAT_EQ(btlePower.fpAccumulatedTorque(), 12.5f);
    EXPECT_TRUE(btlePower.btleCommonData());
    const VLBikePowerData_Deprecated& base = btlePower;
    EXPECT_FLOAT_EQ(base.fpAccumulatedTorque(), 12.5f);

    VLBTLEWeightScaleData scale(1234.5);
    EXPECT_EQ(scale.timeStamp(), 1234.5);
    EXPECT_TRUE(scale.btleCommonData());
    EXPECT_EQ(scale.bodyWeight(), -1.0f);
    VLANTWeightScaleData antScale;
    antScale.userProfilePtr()->age = 42;
    EXPECT_EQ(antScale.userProfile().age, 42);
    EXPECT_TRUE(antScale.commonData());
}

TEST(WeightScaleUser, Factory) {
    struct Case {
        const char* name;
        std::string initials;
        float min, max, height;
        bool made;
        uint8_t left, middle, right;
        int32_t heightCm;
    };
    const Case cases[] = {
        {"two lower-case initials", "jd", 50, 90, 180.9f, true, 'J', 'D', 0, 180},
        {"four initials keep three", "WXYZ", 50, 90, 170, true, 'W', 'X', 'Y', 170},
        {"no initials", "", 50, 90, 170, true, 0, 0, 0, 170},
        {"one initial", "a", 50, 90, 170, true, 'A', 0, 0, 170},
        {"Latin-1 letter in UTF-8", "\xc3\xa9m", 50, 90, 170, true, 0xC9, 'M', 0, 170},
        {"invalid UTF-8 byte kept", "\xff", 50, 90, 170, true, 0xFF, 0, 0, 170},
        {"minimum 0", "ab", 0, 90, 170, false, 0, 0, 0, 0},
        {"minimum equal to maximum", "ab", 90, 90, 170, false, 0, 0, 0, 0},
        {"minimum above maximum", "ab", 95, 90, 170, false, 0, 0, 0, 0},
        {"height not a number", "ab", 50, 90, NAN, true, 'A', 'B', 0, 0},
        {"height out of range", "ab", 50, 90, 1e30f, true, 'A', 'B', 0, INT32_MAX},
    };
    for (const auto& c : cases) {
        auto user = VLBTLEWeightScaleUser::userRecordWithInitials(c.initials, c.min, c.max,
                                                                  c.height, 70, 2);
        ASSERT_EQ(user != nullptr, c.made) << c.name;
        if (!user)
            continue;
        EXPECT_EQ(user->c_initial_left(), c.left) << c.name;
        EXPECT_EQ(user->c_initial_middle(), c.middle) << c.name;
        EXPECT_EQ(user->c_initial_right(), c.right) << c.name;
        EXPECT_EQ(user->height_in_cm(), c.heightCm) << c.name;
        EXPECT_EQ(user->user_id(), 0) << c.name;
        EXPECT_EQ(user->user_range_min_weight_kg(), c.min) << c.name;
        EXPECT_EQ(user->user_goal_weight_kg(), 70) << c.name;
        EXPECT_EQ(user->tolerance_kg(), 2) << c.name;
    }
}

TEST(StrapSessionRecords, Descriptions) {
    const platform::WallTime start{std::chrono::seconds(1735689600)};
    const std::string startText = VLDateFormatter("yyyy-MM-dd HH:mm:ss").stringFromDate(start);

    VLVorlaHRActivitySession session;
    EXPECT_TRUE(session.datums().empty());
    EXPECT_TRUE(session.markers().empty());
    session.setStartTimestamp(start);
    session.setSessionDuration(1805.25);
    session.setActivityType(6);
    session.setMotionAnalysisEnabled(true);
    session.setAverageBPM(142.5);
    session.setAverageCadenceRPM(88);
    session.setTotalMotionCount(1234);
    const std::string text = session.description();
    EXPECT_EQ(text.rfind("<VLVorlaHRActivitySession: 0x", 0), 0u) << text;
    EXPECT_NE(text.find("> start: " + startText +
                        "; duration: 1805.2; activityType:   6; motionAnalysisEnabled:  true; BPM: "
                        "142.50; RPM:  88.00; totalMotionCount:  1234"),
              std::string::npos)
        << text;

    VLVorlaPULSRXSessionClosedEventInformation closed;
    closed.setClosureReason(0x100000002ull);  // printed as a 32-bit value
    closed.setDiscardedReason(3);
    EXPECT_NE(
        closed.description().find("> sessionTimestamp: null; closureReason: 2; discardedReason: 3"),
        std::string::npos)
        << closed.description();

    VLVorlaPULSRXStoredSessionsInformation stored;
    stored.setStoredSessionCount(5);
    stored.setSessionTimestamp(start);
    EXPECT_NE(
        stored.description().find("> storedSessionCount: 5; newestSession: " + startText + ";"),
        std::string::npos)
        << stored.description();
}
