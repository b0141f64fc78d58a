#pragma once
// Calibration profiles of the motion strap: the numbers with which it turns raw motion into
// speed, repetitions or stride for one activity. Each profile exists as an object, as a keyed
// archive the application can store, and as the byte parts the strap's control point reads and
// writes. Profiles take no lock; one owner uses a profile at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/plist/PlistValue.h"

class VLVorlaMotionAnalysisCalibrationProfile;
using VLVorlaCalibrationProfilePtr = std::shared_ptr<VLVorlaMotionAnalysisCalibrationProfile>;

// Raised by the abstract operations of the profile and calibrator bases; name() is the
// exception's name, the reason is empty.
class VLAbstractMethodException : public std::logic_error {
  public:
    explicit VLAbstractMethodException(const std::string& name) : std::logic_error(name) {}
    std::string name() const { return what(); }
};

class VLVorlaMotionAnalysisCalibrationProfile {
  public:
    using Bytes = std::vector<uint8_t>;
    using Archive = platform::PlistValue::Dict;

    virtual ~VLVorlaMotionAnalysisCalibrationProfile() = default;

    // Abstract: the base throws "VLVorlaMotionAnalysisCalibrationProfile.activityType is
    // ABSTRACT".
    virtual int64_t activityType() const;

    // An empty profile: 1 and 6 running (of that type), 5 repetition counting, 7 elliptical;
    // none for any other type.
    static VLVorlaCalibrationProfilePtr makeCalibrationInstanceForActivityType(int64_t type);

    virtual uint8_t getDeviceCalibrationPartsCount() const { return 0; }
    // The strap's bytes of one part; none for a part the profile does not write.
    virtual std::optional<Bytes> getDeviceCalibrationDataForPart(uint8_t part) const;
    // Takes one part read from the strap. A part index the profile does not have, or a part
    // shorter than its layout, answers NO and changes nothing.
    virtual bool parseDeviceCalibrationData(std::span<const uint8_t> data, uint8_t part);
    virtual bool isValidAfterParsing() const { return false; }

    // Keyed coding: the base writes its key first, each class adds its own.
    virtual void encodeWithCoder(Archive& coder) const;
    virtual void initWithCoder(const Archive& coder);
    // The keyed archive of the profile, naming its class.
    Bytes exportSaveData() const;
    // The profile decoded from such an archive, of the class it names; none for anything else.
    static VLVorlaCalibrationProfilePtr calibrationProfileFromSavedData(
        std::span<const uint8_t> data);

    uint64_t formatRevision() const { return formatRevision_; }
    void setFormatRevision(uint64_t revision) { formatRevision_ = revision; }

    // The class name written into the archive.
    virtual const char* className() const { return "VLVorlaMotionAnalysisCalibrationProfile"; }

  protected:
    uint64_t formatRevision_ = 0;
};

// Running and walking speed curves (activity 6, or the legacy one-part form 1).
class VLVorlaMotionAnalysisCalibrationProfileRunning
    : public VLVorlaMotionAnalysisCalibrationProfile {
  public:
    VLVorlaMotionAnalysisCalibrationProfileRunning() : activityType_(6) {}
    explicit VLVorlaMotionAnalysisCalibrationProfileRunning(int64_t activityType)
        : activityType_(activityType) {}

    int64_t activityType() const override { return activityType_; }
    void setActivityType(int64_t type) { activityType_ = type; }
    // Type 6 becomes the legacy type 1; any other type stays.
    void transformToLegacyUnfiltered();

    uint8_t getDeviceCalibrationPartsCount() const override;
    std::optional<Bytes> getDeviceCalibrationDataForPart(uint8_t part) const override;
    bool parseDeviceCalibrationData(std::span<const uint8_t> data, uint8_t part) override;
    bool isValidAfterParsing() const override { return true; }
    void encodeWithCoder(Archive& coder) const override;
    void initWithCoder(const Archive& coder) override;
    const char* className() const override {
        return "VLVorlaMotionAnalysisCalibrationProfileRunning";
    }

    float runningCurveComponentsA() const { return runningA_; }
    void setRunningCurveComponentsA(float v) { runningA_ = v; }
    float runningCurveComponentsB() const { return runningB_; }
    void setRunningCurveComponentsB(float v) { runningB_ = v; }
    float runningCurveComponentsC() const { return runningC_; }
    void setRunningCurveComponentsC(float v) { runningC_ = v; }
    float walkingCurveComponentsA() const { return walkingA_; }
    void setWalkingCurveComponentsA(float v) { walkingA_ = v; }
    float walkingCurveComponentsB() const { return walkingB_; }
    void setWalkingCurveComponentsB(float v) { walkingB_ = v; }
    float walkingCurveComponentsC() const { return walkingC_; }
    void setWalkingCurveComponentsC(float v) { walkingC_ = v; }

  private:
    int64_t activityType_;
    float runningA_ = 0, runningB_ = 0, runningC_ = 0;
    float walkingA_ = 0, walkingB_ = 0, walkingC_ = 0;
};

// Repetition counting and static positions (activity 5). The first eleven fields map one to
// one onto the repetition-counter library's calibration record.
class VLVorlaMotionAnalysisCalibrationProfileXCounting
    : public VLVorlaMotionAnalysisCalibrationProfile {
  public:
    VLVorlaMotionAnalysisCalibrationProfileXCounting() = default;
    // The built-in defaults of an exercise number; none for a number without defaults.
    static std::shared_ptr<VLVorlaMotionAnalysisCalibrationProfileXCounting>
    initWithDefaultsForExercise(int64_t exercise);

    int64_t activityType() const override { return 5; }
    uint8_t getDeviceCalibrationPartsCount() const override { return 2; }
    std::optional<Bytes> getDeviceCalibrationDataForPart(uint8_t part) const override;
    bool parseDeviceCalibrationData(std::span<const uint8_t> data, uint8_t part) override;
    // One part of the first format (revision 0), or two parts of revision 1.
    bool isValidAfterParsing() const override;
    void encodeWithCoder(Archive& coder) const override;
    void initWithCoder(const Archive& coder) override;
    const char* className() const override {
        return "VLVorlaMotionAnalysisCalibrationProfileXCounting";
    }
    bool operator==(const VLVorlaMotionAnalysisCalibrationProfileXCounting& other) const;

    // One per row of the exercise table; each sets all eleven values of its row.
    void setDefaultsForAbdominalCrunches();
    void setDefaultsForChairStepUps();
    void setDefaultsForRunningInPlace();
    void setDefaultsForForLunges();
    void setDefaultsForPushUps();
    void setDefaultsForPushUpsWithRotation();
    void setDefaultsForSquats();
    void setDefaultsForTricepsDips();
    void setDefaultsForJumpingJacks();
    void setDefaultsForMountainClimbers();
    void setDefaultsForBoxSquat();
    void setDefaultsForWallPushUps();
    void setDefaultsForBentLegRaises();
    void setDefaultsForPlieSquats();
    void setDefaultsForDiamondPushUps();
    void setDefaultsForBearCrawls();
    void setDefaultsForSkipping();
    void setDefaultsForOneLegDeadLifts();
    void setDefaultsForWidePushUps();
    void setDefaultsForBicycleCrunch();
    void setDefaultsForCounterMovementJumps();
    void setDefaultsForDoubleLegBounds();
    void setDefaultsForDynamicBridge();
    void setDefaultsForDynamicSidePlank();
    void setDefaultsForGoodMornings();
    void setDefaultsForRenegadeRow();
    void setDefaultsForScissorJumps();
    void setDefaultsForElbowPikes();
    void setDefaultsForSquatJumps();
    void setDefaultsForVUps();
    void setDefaultsForPlank();
    void setDefaultsForSidePlank();
    void setDefaultsForWallSit();
    void setDefaultsForBirdDog();
    void setDefaultsForGenericPosition();

    int64_t exerciseType() const { return exerciseType_; }
    void setExerciseType(int64_t v) { exerciseType_ = v; }
    int64_t axis() const { return axis_; }
    void setAxis(int64_t v) { axis_ = v; }
    int64_t sensorOrientation() const { return sensorOrientation_; }
    void setSensorOrientation(int64_t v) { sensorOrientation_ = v; }
    uint8_t filterFrequency() const { return filterFrequency_; }
    void setFilterFrequency(uint8_t v) { filterFrequency_ = v; }
    int16_t cutoff() const { return cutoff_; }
    void setCutoff(int16_t v) { cutoff_ = v; }
    uint8_t crossingsPerCount() const { return crossingsPerCount_; }
    void setCrossingsPerCount(uint8_t v) { crossingsPerCount_ = v; }
    bool asymmetric() const { return asymmetric_; }
    void setAsymmetric(bool v) { asymmetric_ = v; }
    uint16_t minRepetitionDuration() const { return minRepetitionDuration_; }
    void setMinRepetitionDuration(uint16_t v) { minRepetitionDuration_ = v; }
    uint16_t maxRepetitionDuration() const { return maxRepetitionDuration_; }
    void setMaxRepetitionDuration(uint16_t v) { maxRepetitionDuration_ = v; }
    uint16_t minAccelerationRange() const { return minAccelerationRange_; }
    void setMinAccelerationRange(uint16_t v) { minAccelerationRange_ = v; }
    uint16_t maxAccelerationRange() const { return maxAccelerationRange_; }
    void setMaxAccelerationRange(uint16_t v) { maxAccelerationRange_ = v; }
    uint64_t numPartsParsed() const { return numPartsParsed_; }
    void setNumPartsParsed(uint64_t v) { numPartsParsed_ = v; }

  private:
    void setRow(int64_t exerciseType, int64_t axis, int64_t orientation, uint8_t filter,
                int16_t cutoff, uint8_t crossings, bool asymmetric, uint16_t minDuration,
                uint16_t maxDuration, uint16_t minRange, uint16_t maxRange);

    int64_t exerciseType_ = 0;
    int64_t axis_ = 0;
    int64_t sensorOrientation_ = 0;
    uint8_t filterFrequency_ = 0;
    int16_t cutoff_ = 0;
    uint8_t crossingsPerCount_ = 0;
    bool asymmetric_ = false;
    uint16_t minRepetitionDuration_ = 0;
    uint16_t maxRepetitionDuration_ = 0;
    uint16_t minAccelerationRange_ = 0;
    uint16_t maxAccelerationRange_ = 0;
    uint64_t numPartsParsed_ = 0;
};

// Elliptical stride (activity 7): one coefficient.
class VLVorlaMotionAnalysisCalibrationProfileElliptical
    : public VLVorlaMotionAnalysisCalibrationProfile {
  public:
    int64_t activityType() const override { return 7; }
    uint8_t getDeviceCalibrationPartsCount() const override { return 1; }
    std::optional<Bytes> getDeviceCalibrationDataForPart(uint8_t part) const override;
    bool parseDeviceCalibrationData(std::span<const uint8_t> data, uint8_t part) override;
    bool isValidAfterParsing() const override { return true; }
    void encodeWithCoder(Archive& coder) const override;
    void initWithCoder(const Archive& coder) override;
    const char* className() const override {
        return "VLVorlaMotionAnalysisCalibrationProfileElliptical";
    }

    float ellipticalCalibrationA() const { return ellipticalCalibrationA_; }
    void setEllipticalCalibrationA(float a) { ellipticalCalibrationA_ = a; }

  private:
    float ellipticalCalibrationA_ = 0;
};
