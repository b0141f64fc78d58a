#include <gtest/gtest.h>

#include <limits>

#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/core/VLAppendByte.h"

using Base = VLVorlaMotionAnalysisCalibrationProfile;
using RunningProfile = VLVorlaMotionAnalysisCalibrationProfileRunning;
using XCountingProfile = VLVorlaMotionAnalysisCalibrationProfileXCounting;
using EllipticalProfile = VLVorlaMotionAnalysisCalibrationProfileElliptical;
using Bytes = std::vector<uint8_t>;

TEST(CalibrationProfile, FactoryByActivityType) {
    for (int64_t type : {0, 2, 3, 4, 8, -1})
        EXPECT_EQ(Base::makeCalibrationInstanceForActivityType(type), nullptr) << type;
    struct Case {
        int64_t type;
        uint8_t parts;
    } cases[] = {{1, 1}, {6, 2}, {5, 2}, {7, 1}};
    for (const auto& c : cases) {
        auto profile = Base::makeCalibrationInstanceForActivityType(c.type);
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->activityType(), c.type);
        EXPECT_EQ(profile->getDeviceCalibrationPartsCount(), c.parts);
    }
}

TEST(CalibrationProfile, BaseIsAbstract) {
    Base base;
    try {
        base.activityType();
        FAIL();
    } catch (const VLAbstractMethodException& e) {
        EXPECT_EQ(e.name(), "VLVorlaMotionAnalysisCalibrationProfile.activityType is ABSTRACT");
    }
    EXPECT_EQ(base.getDeviceCalibrationPartsCount(), 0);
    EXPECT_FALSE(base.getDeviceCalibrationDataForPart(0));
    EXPECT_FALSE(base.isValidAfterParsing());
}

TEST(CalibrationProfile, RunningPartsRoundTrip) {
    RunningProfile profile;
    profile.setRunningCurveComponentsA(1.5f);
    profile.setRunningCurveComponentsB(-2.0f);
    profile.setRunningCurveComponentsC(0.25f);
    profile.setWalkingCurveComponentsA(0.02f);
    Bytes expected{0x01};
    for (float f : {1.5f, -2.0f, 0.25f})
        appendFloatAsIEEE754(expected, f);
    EXPECT_EQ(profile.getDeviceCalibrationDataForPart(0), expected);
    auto part1 = profile.getDeviceCalibrationDataForPart(1);
    ASSERT_TRUE(part1);
    EXPECT_EQ(part1->size(), 12u);
    EXPECT_FALSE(profile.getDeviceCalibrationDataForPart(2));

    RunningProfile read;
    EXPECT_TRUE(read.parseDeviceCalibrationData(expected, 0));
    EXPECT_TRUE(read.parseDeviceCalibrationData(*part1, 1));
    EXPECT_FALSE(read.parseDeviceCalibrationData(*part1, 2));
    EXPECT_EQ(read.runningCurveComponentsB(), -2.0f);
    EXPECT_EQ(read.walkingCurveComponentsA(), 0.02f);
    EXPECT_TRUE(read.isValidAfterParsing());
}

TEST(CalibrationProfile, ShortPartsAreRefusedWithoutChange) {
    RunningProfile running;
    running.setRunningCurveComponentsA(3.0f);
    EXPECT_FALSE(running.parseDeviceCalibrationData(Bytes{1, 0, 0, 0x80, 0x3F}, 0));
    EXPECT_EQ(running.runningCurveComponentsA(), 3.0f);

    XCountingProfile counting;
    EXPECT_FALSE(counting.parseDeviceCalibrationData(Bytes(14, 0), 0));
    EXPECT_EQ(counting.numPartsParsed(), 0u);

    EllipticalProfile elliptical;
    EXPECT_FALSE(elliptical.parseDeviceCalibrationData(Bytes{0, 0}, 0));
}

TEST(CalibrationProfile, LegacyTransform) {
    RunningProfile six;
    six.transformToLegacyUnfiltered();
    EXPECT_EQ(six.activityType(), 1);
    EXPECT_EQ(six.getDeviceCalibrationPartsCount(), 1);
    RunningProfile one(1);
    one.transformToLegacyUnfiltered();
    EXPECT_EQ(one.activityType(), 1);
}

TEST(CalibrationProfile, XCountingExerciseFiveParts) {
    auto profile = XCountingProfile::initWithDefaultsForExercise(5);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->getDeviceCalibrationDataForPart(0),
              (Bytes{0x82, 0x01, 0x00, 0x01, 0x3C, 0x00, 0x01, 0xAF, 0x00, 0x1C, 0x02, 0x46, 0x00,
                     0x7D, 0x00}));
    EXPECT_EQ(profile->getDeviceCalibrationDataForPart(1), (Bytes{0x00, 0x02}));
    EXPECT_FALSE(profile->getDeviceCalibrationDataForPart(2));
}

TEST(CalibrationProfile, XCountingPositionDefaults) {
    auto plank = XCountingProfile::initWithDefaultsForExercise(1000);
    ASSERT_NE(plank, nullptr);
    auto part0 = *plank->getDeviceCalibrationDataForPart(0);
    EXPECT_EQ(part0[0], 0x81);
    EXPECT_EQ(part0[1], 7);
    EXPECT_EQ(plank->exerciseType(), 1);
    EXPECT_EQ(XCountingProfile::initWithDefaultsForExercise(0)->exerciseType(), 2);
}

TEST(CalibrationProfile, XCountingExerciseNumbersWithoutDefaults) {
    for (int64_t n : {13, 26, 29, 34, 999, 1005, -1})
        EXPECT_EQ(XCountingProfile::initWithDefaultsForExercise(n), nullptr) << n;
    auto a = XCountingProfile::initWithDefaultsForExercise(31);
    auto b = XCountingProfile::initWithDefaultsForExercise(33);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b);
    EXPECT_EQ(a->cutoff(), -50);
}

TEST(CalibrationProfile, XCountingValidityAfterParsing) {
    Bytes part0 =
        *XCountingProfile::initWithDefaultsForExercise(4)->getDeviceCalibrationDataForPart(0);
    Bytes firstFormat = part0;
    firstFormat[0] &= 0x7F;

    struct Case {
        const char* name;
        Bytes part0;
        std::optional<Bytes> part1;
        bool valid;
    } cases[] = {
        {"first format, one part", firstFormat, std::nullopt, true},
        {"revision to follow, missing", part0, std::nullopt, false},
        {"revision 1", part0, Bytes{1, 2}, true},
        {"revision 2", part0, Bytes{2, 2}, false},
    };
    for (const auto& c : cases) {
        XCountingProfile profile;
        EXPECT_TRUE(profile.parseDeviceCalibrationData(c.part0, 0));
        if (c.part1) {
            EXPECT_TRUE(profile.parseDeviceCalibrationData(*c.part1, 1));
        }
        EXPECT_EQ(profile.isValidAfterParsing(), c.valid) << c.name;
        EXPECT_EQ(profile.cutoff(), -125) << c.name;
    }
    XCountingProfile partial;
    partial.parseDeviceCalibrationData(part0, 0);
    EXPECT_EQ(partial.formatRevision(), std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(partial.parseDeviceCalibrationData(Bytes{1}, 1));  // short part 1 is allowed
    EXPECT_EQ(partial.exerciseType(), 2);
    EXPECT_FALSE(partial.parseDeviceCalibrationData(Bytes{1}, 3));
}

TEST(CalibrationProfile, ArchivesRoundTrip) {
    auto counting = XCountingProfile::initWithDefaultsForExercise(8);
    auto back = std::dynamic_pointer_cast<XCountingProfile>(
        Base::calibrationProfileFromSavedData(counting->exportSaveData()));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(*back == *counting);

    // A running profile keeps its activity type, and with it its device parts.
    for (int64_t type : {6, 1}) {
        RunningProfile running(type);
        running.setRunningCurveComponentsC(33.3f);
        running.setWalkingCurveComponentsB(-0.8f);
        auto runningBack = std::dynamic_pointer_cast<RunningProfile>(
            Base::calibrationProfileFromSavedData(running.exportSaveData()));
        ASSERT_NE(runningBack, nullptr);
        EXPECT_EQ(runningBack->runningCurveComponentsC(), 33.3f);
        EXPECT_EQ(runningBack->walkingCurveComponentsB(), -0.8f);
        EXPECT_EQ(runningBack->activityType(), type);
        EXPECT_EQ(runningBack->getDeviceCalibrationPartsCount(),
                  running.getDeviceCalibrationPartsCount());
        for (uint8_t part = 0; part < 2; ++part)
            EXPECT_EQ(runningBack->getDeviceCalibrationDataForPart(part),
                      running.getDeviceCalibrationDataForPart(part))
                << type << " " << int(part);
    }
    // Archives stored before the type was kept are of the current running type.
    platform::PlistValue::Dict oldRunning{
        {"$class", platform::PlistValue("VLVorlaMotionAnalysisCalibrationProfileRunning")},
        {"calibrationType", platform::PlistValue(1)},
        {"speedCalibration_quadratic_c", platform::PlistValue(33.3)}};
    auto oldBack =
        Base::calibrationProfileFromSavedData(platform::PlistValue(oldRunning).toBinary());
    ASSERT_NE(oldBack, nullptr);
    EXPECT_EQ(oldBack->activityType(), 6);
    EXPECT_EQ(oldBack->getDeviceCalibrationPartsCount(), 2);

    // A profile read from the strap stays complete after a round trip.
    Bytes part0 =
        *XCountingProfile::initWithDefaultsForExercise(4)->getDeviceCalibrationDataForPart(0);
    XCountingProfile parsed;
    ASSERT_TRUE(parsed.parseDeviceCalibrationData(part0, 0));
    ASSERT_TRUE(parsed.parseDeviceCalibrationData(Bytes{1, 2}, 1));
    ASSERT_TRUE(parsed.isValidAfterParsing());
    auto parsedBack = std::dynamic_pointer_cast<XCountingProfile>(
        Base::calibrationProfileFromSavedData(parsed.exportSaveData()));
    ASSERT_NE(parsedBack, nullptr);
    EXPECT_TRUE(*parsedBack == parsed);
    EXPECT_EQ(parsedBack->numPartsParsed(), 2u);
    EXPECT_TRUE(parsedBack->isValidAfterParsing());
    EXPECT_EQ(parsedBack->getDeviceCalibrationDataForPart(0),
              parsed.getDeviceCalibrationDataForPart(0));
    EXPECT_EQ(parsedBack->getDeviceCalibrationDataForPart(1),
              parsed.getDeviceCalibrationDataForPart(1));

    EllipticalProfile elliptical;
    elliptical.setEllipticalCalibrationA(0.75f);
    elliptical.setFormatRevision(0x1FF);
    auto ellipticalBack = std::dynamic_pointer_cast<EllipticalProfile>(
        Base::calibrationProfileFromSavedData(elliptical.exportSaveData()));
    ASSERT_NE(ellipticalBack, nullptr);
    EXPECT_EQ(ellipticalBack->ellipticalCalibrationA(), 0.75f);
    EXPECT_EQ(ellipticalBack->formatRevision(), 0xFFu);  // low 8 bits on reading

    EXPECT_EQ(Base::calibrationProfileFromSavedData(Bytes{1, 2, 3}), nullptr);
}

TEST(CalibrationProfile, OldArchivesKnowOnlyIsPosition) {
    for (int isPosition : {1, 0}) {
        platform::PlistValue::Dict coder{
            {"$class", platform::PlistValue("VLVorlaMotionAnalysisCalibrationProfileXCounting")},
            {"exerciseType", platform::PlistValue(0)},
            {"isPosition", platform::PlistValue(isPosition)}};
        auto profile = std::dynamic_pointer_cast<XCountingProfile>(
            Base::calibrationProfileFromSavedData(platform::PlistValue(coder).toBinary()));
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->exerciseType(), isPosition ? 1 : 2);
    }
}
