#include <algorithm>
#include <cstdint>
#include <limits>

#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/core/VLUnpackBytes.h"

using Profile = VLVorlaMotionAnalysisCalibrationProfileXCounting;

namespace {
constexpr uint8_t kFlagRevisionFollows = 0x80;
constexpr uint8_t kFlagAsymmetric = 0x02;
constexpr uint8_t kFlagPosition = 0x01;
constexpr size_t kPart0Length = 15;

struct ExerciseDefaults {
    int64_t exercise;
    void (Profile::*setter)();
};

constexpr ExerciseDefaults kExercises[] = {
    {0, &Profile::setDefaultsForAbdominalCrunches},
    {1, &Profile::setDefaultsForChairStepUps},
    {2, &Profile::setDefaultsForRunningInPlace},
    {3, &Profile::setDefaultsForForLunges},
    {4, &Profile::setDefaultsForPushUps},
    {5, &Profile::setDefaultsForPushUpsWithRotation},
    {6, &Profile::setDefaultsForSquats},
    {7, &Profile::setDefaultsForTricepsDips},
    {8, &Profile::setDefaultsForJumpingJacks},
    {9, &Profile::setDefaultsForMountainClimbers},
    {10, &Profile::setDefaultsForBoxSquat},
    {11, &Profile::setDefaultsForWallPushUps},
    {12, &Profile::setDefaultsForBentLegRaises},
    {14, &Profile::setDefaultsForPlieSquats},
    {15, &Profile::setDefaultsForDiamondPushUps},
    {16, &Profile::setDefaultsForBearCrawls},
    {17, &Profile::setDefaultsForSkipping},
    {18, &Profile::setDefaultsForOneLegDeadLifts},
    {19, &Profile::setDefaultsForWidePushUps},
    {20, &Profile::setDefaultsForBicycleCrunch},
    {21, &Profile::setDefaultsForCounterMovementJumps},
    {22, &Profile::setDefaultsForDoubleLegBounds},
    {23, &Profile::setDefaultsForDynamicBridge},
    {24, &Profile::setDefaultsForDynamicSidePlank},
    {25, &Profile::setDefaultsForGoodMornings},
    {27, &Profile::setDefaultsForRenegadeRow},
    {28, &Profile::setDefaultsForScissorJumps},
    {30, &Profile::setDefaultsForElbowPikes},
    {31, &Profile::setDefaultsForSquatJumps},
    {32, &Profile::setDefaultsForVUps},
    {33, &Profile::setDefaultsForSquatJumps},
    {1000, &Profile::setDefaultsForPlank},
    {1001, &Profile::setDefaultsForSidePlank},
    {1002, &Profile::setDefaultsForWallSit},
    {1003, &Profile::setDefaultsForBirdDog},
    {1004, &Profile::setDefaultsForGenericPosition},
};

constexpr int64_t kRepetitions = 2;
constexpr int64_t kPosition = 1;
}  // namespace

std::shared_ptr<Profile> Profile::initWithDefaultsForExercise(int64_t exercise) {
    for (const auto& row : kExercises) {
        if (row.exercise == exercise) {
            auto profile = std::make_shared<Profile>();
            ((*profile).*(row.setter))();
            return profile;
        }
    }
    return nullptr;
}

void Profile::setRow(int64_t exerciseType, int64_t axis, int64_t orientation, uint8_t filter,
                     int16_t cutoff, uint8_t crossings, bool asymmetric, uint16_t minDuration,
                     uint16_t maxDuration, uint16_t minRange, uint16_t maxRange) {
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
void Profile::setDefaultsForAbdominalCrunches()  { setRow(kRepetitions, 2, 0, 1, -20, 1, false, 90, 260, 20, 160); }
void Profile::setDefaultsForChairStepUps()       { setRow(kRepetitions, 2, 0, 2, -155, 2, false, 65, 525, 80, 280); }
void Profile::setDefaultsForRunningInPlace()     { setRow(kRepetitions, 2, 0, 2, -200, 1, false, 20, 45, 80, 250); }
void Profile::setDefaultsForForLunges()          { setRow(kRepetitions, 2, 0, 1, -140, 1, false, 125, 320, 25, 85); }
void Profile::setDefaultsForPushUps()            { setRow(kRepetitions, 4, 0, 1, -125, 1, false, 75, 300, 15, 90); }
void Profile::setDefaultsForPushUpsWithRotation(){ setRow(kRepetitions, 1, 0, 1, 60, 1, true, 175, 540, 70, 125); }
void Profile::setDefaultsForSquats()             { setRow(kRepetitions, 4, 0, 1, -40, 1, false, 120, 450, 30, 140); }
void Profile::setDefaultsForTricepsDips()        { setRow(kRepetitions, 2, 0, 1, -130, 1, false, 100, 390, 20, 100); }
void Profile::setDefaultsForJumpingJacks()       { setRow(kRepetitions, 2, 0, 2, -175, 2, false, 50, 150, 160, 280); }
void Profile::setDefaultsForMountainClimbers()   { setRow(kRepetitions, 4, 0, 2, -88, 1, false, 30, 150, 55, 170); }
void Profile::setDefaultsForBoxSquat()           { setRow(kRepetitions, 4, 0, 1, -20, 1, false, 135, 300, 20, 150); }
void Profile::setDefaultsForWallPushUps()        { setRow(kRepetitions, 4, 0, 1, -20, 1, false, 80, 380, 20, 100); }
void Profile::setDefaultsForBentLegRaises()      { setRow(kRepetitions, 2, 0, 1, -140, 1, false, 150, 400, 30, 85); }
void Profile::setDefaultsForPlieSquats()         { setRow(kRepetitions, 4, 0, 1, -20, 1, false, 160, 400, 35, 130); }
void Profile::setDefaultsForDiamondPushUps()     { setRow(kRepetitions, 4, 0, 1, -125, 1, false, 75, 300, 15, 110); }
void Profile::setDefaultsForBearCrawls()         { setRow(kRepetitions, 1, 0, 1, -5, 1, false, 30, 200, 10, 50); }
void Profile::setDefaultsForSkipping()           { setRow(kRepetitions, 2, 0, 1, -150, 1, false, 35, 60, 75, 300); }
void Profile::setDefaultsForOneLegDeadLifts()    { setRow(kRepetitions, 2, 0, 1, -75, 1, false, 180, 550, 70, 220); }
void Profile::setDefaultsForWidePushUps()        { setRow(kRepetitions, 4, 0, 1, -125, 1, false, 75, 400, 20, 220); }
void Profile::setDefaultsForBicycleCrunch()      { setRow(kRepetitions, 2, 0, 2, -20, 1, false, 60, 260, 30, 220); }
void Profile::setDefaultsForCounterMovementJumps(){ setRow(kRepetitions, 2, 0, 1, -65, 1, false, 50, 350, 120, 300); }
void Profile::setDefaultsForDoubleLegBounds()    { setRow(kRepetitions, 2, 0, 1, -50, 1, false, 70, 240, 125, 300); }
void Profile::setDefaultsForDynamicBridge()      { setRow(kRepetitions, 2, 0, 1, 35, 1, false, 70, 500, 20, 100); }
void Profile::setDefaultsForDynamicSidePlank()   { setRow(kRepetitions, 2, 0, 1, -30, 1, false, 70, 250, 20, 100); }
void Profile::setDefaultsForGoodMornings()       { setRow(kRepetitions, 4, 0, 1, -80, 1, false, 125, 500, 30, 220); }
void Profile::setDefaultsForRenegadeRow()        { setRow(kRepetitions, 1, 0, 1, 10, 1, false, 150, 400, 30, 150); }
void Profile::setDefaultsForScissorJumps()       { setRow(kRepetitions, 2, 0, 1, -80, 1, false, 50, 220, 90, 240); }
void Profile::setDefaultsForElbowPikes()         { setRow(kRepetitions, 2, 0, 2, 15, 1, false, 75, 500, 25, 125); }
void Profile::setDefaultsForSquatJumps()         { setRow(kRepetitions, 2, 0, 1, -50, 1, false, 70, 400, 120, 300); }
void Profile::setDefaultsForVUps()               { setRow(kRepetitions, 2, 0, 1, -47, 1, false, 100, 400, 75, 200); }
void Profile::setDefaultsForPlank()              { setRow(kPosition, 7, 32, 0, 0, 0, false, 0, 0, 0, 0); }
void Profile::setDefaultsForSidePlank()          { setRow(kPosition, 7, 12, 0, 0, 0, false, 0, 0, 0, 0); }
void Profile::setDefaultsForWallSit()            { setRow(kPosition, 7, 1, 0, 0, 0, false, 0, 0, 0, 0); }
void Profile::setDefaultsForBirdDog()            { setRow(kPosition, 7, 32, 0, 0, 0, false, 0, 0, 0, 0); }
void Profile::setDefaultsForGenericPosition()    { setRow(kPosition, 7, 255, 0, 0, 0, false, 0, 0, 0, 0); }
// clang-format on

std::optional<Profile::Bytes> Profile::getDeviceCalibrationDataForPart(uint8_t part) const {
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

bool Profile::parseDeviceCalibrationData(std::span<const uint8_t> data, uint8_t part) {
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

bool Profile::isValidAfterParsing() const {
    return (numPartsParsed_ == 1 && formatRevision_ == 0) ||
           (numPartsParsed_ == 2 && formatRevision_ == 1);
}

void Profile::encodeWithCoder(Archive& coder) const {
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

void Profile::initWithCoder(const Archive& coder) {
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

bool Profile::operator==(const Profile& o) const {
    return formatRevision_ == o.formatRevision_ && exerciseType_ == o.exerciseType_ &&
           axis_ == o.axis_ && sensorOrientation_ == o.sensorOrientation_ &&
           filterFrequency_ == o.filterFrequency_ && cutoff_ == o.cutoff_ &&
           crossingsPerCount_ == o.crossingsPerCount_ && asymmetric_ == o.asymmetric_ &&
           minRepetitionDuration_ == o.minRepetitionDuration_ &&
           maxRepetitionDuration_ == o.maxRepetitionDuration_ &&
           minAccelerationRange_ == o.minAccelerationRange_ &&
           maxAccelerationRange_ == o.maxAccelerationRange_;
}
