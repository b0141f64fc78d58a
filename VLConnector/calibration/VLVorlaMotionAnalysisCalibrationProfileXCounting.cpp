#include <algorithm>
#include <cstdint>
#include <limits>

#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/core/VLUnpackBytes.h"

using XCountingProfile = VLVorlaMotionAnalysisCalibrationProfileXCounting;

namespace {
constexpr uint8_t kFlagRevisionFollows = 0x80;
constexpr uint8_t kFlagAsymmetric = 0x02;
constexpr uint8_t kFlagPosition = 0x01;
constexpr size_t kPart0Length = 15;

struct ExerciseDefaults {
    int64_t exercise;
    void (XCountingProfile::*setter)();
};

constexpr ExerciseDefaults kExercises[] = {
    {0, &XCountingProfile::setDefaultsForAbdominalCrunches},
    {1, &XCountingProfile::setDefaultsForChairStepUps},
    {2, &XCountingProfile::setDefaultsForRunningInPlace},
    {3, &XCountingProfile::setDefaultsForForLunges},
    {4, &XCountingProfile::setDefaultsForPushUps},
    {5, &XCountingProfile::setDefaultsForPushUpsWithRotation},
    {6, &XCountingProfile::setDefaultsForSquats},
    {7, &XCountingProfile::setDefaultsForTricepsDips},
    {8, &XCountingProfile::setDefaultsForJumpingJacks},
    {9, &XCountingProfile::setDefaultsForMountainClimbers},
    {10, &XCountingProfile::setDefaultsForBoxSquat},
    {11, &XCountingProfile::setDefaultsForWallPushUps},
    {12, &XCountingProfile::setDefaultsForBentLegRaises},
    {14, &XCountingProfile::setDefaultsForPlieSquats},
    {15, &XCountingProfile::setDefaultsForDiamondPushUps},
    {16, &XCountingProfile::setDefaultsForBearCrawls},
    {17, &XCountingProfile::setDefaultsForSkipping},
    {18, &XCountingProfile::setDefaultsForOneLegDeadLifts},
    {19, &XCountingProfile::setDefaultsForWidePushUps},
    {20, &XCountingProfile::setDefaultsForBicycleCrunch},
    {21, &XCountingProfile::setDefaultsForCounterMovementJumps},
    {22, &XCountingProfile::setDefaultsForDoubleLegBounds},
    {23, &XCountingProfile::setDefaultsForDynamicBridge},
    {24, &XCountingProfile::setDefaultsForDynamicSidePlank},
    {25, &XCountingProfile::setDefaultsForGoodMornings},
    {27, &XCountingProfile::setDefaultsForRenegadeRow},
    {28, &XCountingProfile::setDefaultsForScissorJumps},
    {30, &XCountingProfile::setDefaultsForElbowPikes},
    {31, &XCountingProfile::setDefaultsForSquatJumps},
    {32, &XCountingProfile::setDefaultsForVUps},
    {33, &XCountingProfile::setDefaultsForSquatJumps},
    {1000, &XCountingProfile::setDefaultsForPlank},
    {1001, &XCountingProfile::setDefaultsForSidePlank},
    {1002, &XCountingProfile::setDefaultsForWallSit},
    {1003, &XCountingProfile::setDefaultsForBirdDog},
    {1004, &XCountingProfile::setDefaultsForGenericPosition},
};

constexpr int64_t kRepetitions = 2;
constexpr int64_t kPosition = 1;
}  // namespace

std::shared_ptr<XCountingProfile> XCountingProfile::initWithDefaultsForExercise(int64_t exercise) {
    for (const auto& row : kExercises) {
        if (row.exercise == exercise) {
            auto profile = std::make_shared<XCountingProfile>();
            ((*profile).*(row.setter))();
            return profile;
        }
    }
    return nullptr;
}

void XCountingProfile::setRow(int64_t exerciseType, int64_t axis, int64_t orientation,
                              uint8_t filter, int16_t cutoff, uint8_t crossings, bool asymmetric,
                              uint16_t minDuration, uint16_t maxDuration, uint16_t minRange,
                              uint16_t maxRange) {
    exerciseType_ = exerciseType;
    axis_ = axis;
    sensorOrientation_ = orientation;
    filterFrequency_ = filter;
    cutoff_ = cutoff;
    crossingsPerCount_ = crossings;
    asymmetric_ = asymmetric;
    minRepetitionDuration_ = minDuration;
    maxRepetitionDuration_ = maxDuration;
    minAccelerationRange_ = minRange;
    maxAccelerationRange_ = maxRange;
}

// clang-format off
void XCountingProfile::setDefaultsForAbdominalCrunches()  { setRow(kRepetitions, 2, 0, 1, -20, 1, false, 90, 260, 20, 160); }
void XCountingProfile::setDefaultsForChairStepUps()       { setRow(kRepetitions, 2, 0, 2, -155, 2, false, 65, 525, 80, 280); }
void XCountingProfile::setDefaultsForRunningInPlace()     { setRow(kRepetitions, 2, 0, 2, -200, 1, false, 20, 45, 80, 250); }
void XCountingProfile::setDefaultsForForLunges()          { setRow(kRepetitions, 2, 0, 1, -140, 1, false, 125, 320, 25, 85); }
void XCountingProfile::setDefaultsForPushUps()            { setRow(kRepetitions, 4, 0, 1, -125, 1, false, 75, 300, 15, 90); }
void XCountingProfile::setDefaultsForPushUpsWithRotation(){ setRow(kRepetitions, 1, 0, 1, 60, 1, true, 175, 540, 70, 125); }
void XCountingProfile::setDefaultsForSquats()             { setRow(kRepetitions, 4, 0, 1, -40, 1, false, 120, 450, 30, 140); }
void XCountingProfile::setDefaultsForTricepsDips()        { setRow(kRepetitions, 2, 0, 1, -130, 1, false, 100, 390, 20, 100); }
void XCountingProfile::setDefaultsForJumpingJacks()       { setRow(kRepetitions, 2, 0, 2, -175, 2, false, 50, 150, 160, 280); }
void XCountingProfile::setDefaultsForMountainClimbers()   { setRow(kRepetitions, 4, 0, 2, -88, 1, false, 30, 150, 55, 170); }
void XCountingProfile::setDefaultsForBoxSquat()           { setRow(kRepetitions, 4, 0, 1, -20, 1, false, 135, 300, 20, 150); }
void XCountingProfile::setDefaultsForWallPushUps()        { setRow(kRepetitions, 4, 0, 1, -20, 1, false, 80, 380, 20, 100); }
void XCountingProfile::setDefaultsForBentLegRaises()      { setRow(kRepetitions, 2, 0, 1, -140, 1, false, 150, 400, 30, 85); }
void XCountingProfile::setDefaultsForPlieSquats()         { setRow(kRepetitions, 4, 0, 1, -20, 1, false, 160, 400, 35, 130); }
void XCountingProfile::setDefaultsForDiamondPushUps()     { setRow(kRepetitions, 4, 0, 1, -125, 1, false, 75, 300, 15, 110); }
void XCountingProfile::setDefaultsForBearCrawls()         { setRow(kRepetitions, 1, 0, 1, -5, 1, false, 30, 200, 10, 50); }
void XCountingProfile::setDefaultsForSkipping()           { setRow(kRepetitions, 2, 0, 1, -150, 1, false, 35, 60, 75, 300); }
void XCountingProfile::setDefaultsForOneLegDeadLifts()    { setRow(kRepetitions, 2, 0, 1, -75, 1, false, 180, 550, 70, 220); }
void XCountingProfile::setDefaultsForWidePushUps()        { setRow(kRepetitions, 4, 0, 1, -125, 1, false, 75, 400, 20, 220); }
void XCountingProfile::setDefaultsForBicycleCrunch()      { setRow(kRepetitions, 2, 0, 2, -20, 1, false, 60, 260, 30, 220); }
void XCountingProfile::setDefaultsForCounterMovementJumps(){ setRow(kRepetitions, 2, 0, 1, -65, 1, false, 50, 350, 120, 300); }
void XCountingProfile::setDefaultsForDoubleLegBounds()    { setRow(kRepetitions, 2, 0, 1, -50, 1, false, 70, 240, 125, 300); }
void XCountingProfile::setDefaultsForDynamicBridge()      { setRow(kRepetitions, 2, 0, 1, 35, 1, false, 70, 500, 20, 100); }
void XCountingProfile::setDefaultsForDynamicSidePlank()   { setRow(kRepetitions, 2, 0, 1, -30, 1, false, 70, 250, 20, 100); }
void XCountingProfile::setDefaultsForGoodMornings()       { setRow(kRepetitions, 4, 0, 1, -80, 1, false, 125, 500, 30, 220); }
void XCountingProfile::setDefaultsForRenegadeRow()        { setRow(kRepetitions, 1, 0, 1, 10, 1, false, 150, 400, 30, 150); }
void XCountingProfile::setDefaultsForScissorJumps()       { setRow(kRepetitions, 2, 0, 1, -80, 1, false, 50, 220, 90, 240); }
void XCountingProfile::setDefaultsForElbowPikes()         { setRow(kRepetitions, 2, 0, 2, 15, 1, false, 75, 500, 25, 125); }
void XCountingProfile::setDefaultsForSquatJumps()         { setRow(kRepetitions, 2, 0, 1, -50, 1, false, 70, 400, 120, 300); }
void XCountingProfile::setDefaultsForVUps()               { setRow(kRepetitions, 2, 0, 1, -47, 1, false, 100, 400, 75, 200); }
void XCountingProfile::setDefaultsForPlank()              { setRow(kPosition, 7, 32, 0, 0, 0, false, 0, 0, 0, 0); }
void XCountingProfile::setDefaultsForSidePlank()          { setRow(kPosition, 7, 12, 0, 0, 0, false, 0, 0, 0, 0); }
void XCountingProfile::setDefaultsForWallSit()            { setRow(kPosition, 7, 1, 0, 0, 0, false, 0, 0, 0, 0); }
void XCountingProfile::setDefaultsForBirdDog()            { setRow(kPosition, 7, 32, 0, 0, 0, false, 0, 0, 0, 0); }
void XCountingProfile::setDefaultsForGenericPosition()    { setRow(kPosition, 7, 255, 0, 0, 0, false, 0, 0, 0, 0); }
// clang-format on

std::optional<XCountingProfile::Bytes> XCountingProfile::getDeviceCalibrationDataForPart(
    uint8_t part) const {
    Bytes out;
    if (part == 0) {
        uint8_t flags = kFlagRevisionFollows;
        if (asymmetric_)
            flags |= kFlagAsymmetric;
        if (exerciseType_ == kPosition)
            flags |= kFlagPosition;
        appendUInt8(out, flags);
        appendUInt8(out, static_cast<uint8_t>(axis_));
        appendUInt8(out, static_cast<uint8_t>(sensorOrientation_));
        appendUInt8(out, filterFrequency_);
        appendUInt16(out, static_cast<uint16_t>(cutoff_));
        appendUInt8(out, crossingsPerCount_);
        appendUInt16(out, minRepetitionDuration_);
        appendUInt16(out, maxRepetitionDuration_);
        appendUInt16(out, minAccelerationRange_);
        appendUInt16(out, maxAccelerationRange_);
        return out;
    }
    if (part == 1) {
        appendUInt8(out, static_cast<uint8_t>(formatRevision_));
        appendUInt8(out, static_cast<uint8_t>(exerciseType_));
        return out;
    }
    return std::nullopt;
}

bool XCountingProfile::parseDeviceCalibrationData(std::span<const uint8_t> data, uint8_t part) {
    if (part == 0) {
        // A short part is refused whole rather than half applied.
        if (data.size() < kPart0Length)
            return false;
        VLByteReader reader(data);
        uint8_t flags = reader.unpackUInt8();
        asymmetric_ = (flags & kFlagAsymmetric) != 0;
        formatRevision_ = (flags & kFlagRevisionFollows) ? std::numeric_limits<uint64_t>::max() : 0;
        exerciseType_ = (flags & kFlagPosition) ? kPosition : kRepetitions;
        axis_ = reader.unpackUInt8();
        sensorOrientation_ = reader.unpackUInt8();
        filterFrequency_ = reader.unpackUInt8();
        cutoff_ = static_cast<int16_t>(reader.unpackUInt16());
        crossingsPerCount_ = reader.unpackUInt8();
        minRepetitionDuration_ = reader.unpackUInt16();
        maxRepetitionDuration_ = reader.unpackUInt16();
        minAccelerationRange_ = reader.unpackUInt16();
        maxAccelerationRange_ = reader.unpackUInt16();
        ++numPartsParsed_;
        return true;
    }
    if (part == 1) {
        if (data.size() >= 1)
            formatRevision_ = data[0];
        if (data.size() >= 2)
            exerciseType_ = data[1];
        ++numPartsParsed_;
        return true;
    }
    return false;
}

bool XCountingProfile::isValidAfterParsing() const {
    return (numPartsParsed_ == 1 && formatRevision_ == 0) ||
           (numPartsParsed_ == 2 && formatRevision_ == 1);
}

void XCountingProfile::encodeWithCoder(Archive& coder) const {
    VLVorlaMotionAnalysisCalibrationProfile::encodeWithCoder(coder);
    auto put = [&](const char* key, int64_t v) {
        coder[key] = platform::PlistValue(static_cast<int64_t>(static_cast<int32_t>(v)));
    };
    put("axis", axis_);
    put("sensorOrientation", sensorOrientation_);
    put("filterFrequency", filterFrequency_);
    put("cutoff", cutoff_);
    put("crossingsPerCount", crossingsPerCount_);
    put("asymmetric", asymmetric_ ? 1 : 0);
    put("minRepetitionDuration", minRepetitionDuration_);
    put("maxRepetitionDuration", maxRepetitionDuration_);
    put("minAccelerationRange", minAccelerationRange_);
    put("maxAccelerationRange", maxAccelerationRange_);
    put("exerciseType", exerciseType_);
    // The parts read from the strap decide whether the profile is complete
    // (isValidAfterParsing): kept so that a stored profile reads back as it was.
    put("numPartsParsed", static_cast<int64_t>(std::min<uint64_t>(numPartsParsed_, INT32_MAX)));
}

void XCountingProfile::initWithCoder(const Archive& coder) {
    VLVorlaMotionAnalysisCalibrationProfile::initWithCoder(coder);
    auto get = [&](const char* key) -> int32_t {
        auto it = coder.find(key);
        return it == coder.end() ? 0 : static_cast<int32_t>(it->second.asInteger());
    };
    axis_ = get("axis");
    sensorOrientation_ = get("sensorOrientation");
    filterFrequency_ = static_cast<uint8_t>(get("filterFrequency"));
    cutoff_ = static_cast<int16_t>(get("cutoff"));
    crossingsPerCount_ = static_cast<uint8_t>(get("crossingsPerCount"));
    asymmetric_ = get("asymmetric") != 0;
    minRepetitionDuration_ = static_cast<uint16_t>(get("minRepetitionDuration"));
    maxRepetitionDuration_ = static_cast<uint16_t>(get("maxRepetitionDuration"));
    minAccelerationRange_ = static_cast<uint16_t>(get("minAccelerationRange"));
    maxAccelerationRange_ = static_cast<uint16_t>(get("maxAccelerationRange"));
    exerciseType_ = get("exerciseType");
    numPartsParsed_ = static_cast<uint64_t>(std::max(get("numPartsParsed"), 0));
    // Archives from before the exercise type knew only "isPosition".
    if (exerciseType_ == 0)
        exerciseType_ = get("isPosition") != 0 ? kPosition : kRepetitions;
}

bool XCountingProfile::operator==(const XCountingProfile& o) const {
    return formatRevision_ == o.formatRevision_ && exerciseType_ == o.exerciseType_ &&
           axis_ == o.axis_ && sensorOrientation_ == o.sensorOrientation_ &&
           filterFrequency_ == o.filterFrequency_ && cutoff_ == o.cutoff_ &&
           crossingsPerCount_ == o.crossingsPerCount_ && asymmetric_ == o.asymmetric_ &&
           minRepetitionDuration_ == o.minRepetitionDuration_ &&
           maxRepetitionDuration_ == o.maxRepetitionDuration_ &&
           minAccelerationRange_ == o.minAccelerationRange_ &&
           maxAccelerationRange_ == o.maxAccelerationRange_;
}
