#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"

#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/core/VLUnpackBytes.h"

namespace {
constexpr const char* kClassKey = "$class";
constexpr const char* kRunningActivityTypeKey = "activityType";

int32_t archivedInt(const platform::PlistValue::Dict& coder, const char* key) {
    auto it = coder.find(key);
    return it == coder.end() ? 0 : static_cast<int32_t>(it->second.asInteger());
}

float archivedFloat(const platform::PlistValue::Dict& coder, const char* key) {
    auto it = coder.find(key);
    return it == coder.end() ? 0.0f : static_cast<float>(it->second.asReal());
}
}  // namespace

// Base

int64_t VLVorlaMotionAnalysisCalibrationProfile::activityType() const {
    throw VLAbstractMethodException(
        "VLVorlaMotionAnalysisCalibrationProfile.activityType is ABSTRACT");
}

VLVorlaCalibrationProfilePtr
VLVorlaMotionAnalysisCalibrationProfile::makeCalibrationInstanceForActivityType(int64_t type) {
    switch (type) {
        case 1:
        case 6:
            return std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(type);
        case 5:
            return std::make_shared<VLVorlaMotionAnalysisCalibrationProfileXCounting>();
        case 7:
            return std::make_shared<VLVorlaMotionAnalysisCalibrationProfileElliptical>();
        default:
            return nullptr;
    }
}

std::optional<VLVorlaMotionAnalysisCalibrationProfile::Bytes>
VLVorlaMotionAnalysisCalibrationProfile::getDeviceCalibrationDataForPart(uint8_t) const {
    return std::nullopt;
}

bool VLVorlaMotionAnalysisCalibrationProfile::parseDeviceCalibrationData(std::span<const uint8_t>,
                                                                         uint8_t) {
    return false;
}

void VLVorlaMotionAnalysisCalibrationProfile::encodeWithCoder(Archive& coder) const {
    coder["formatRevision"] = platform::PlistValue(
        static_cast<int64_t>(static_cast<int32_t>(formatRevision_ & 0xFFFFFFFFu)));
}

void VLVorlaMotionAnalysisCalibrationProfile::initWithCoder(const Archive& coder) {
    formatRevision_ = static_cast<uint8_t>(archivedInt(coder, "formatRevision"));
}

VLVorlaMotionAnalysisCalibrationProfile::Bytes
VLVorlaMotionAnalysisCalibrationProfile::exportSaveData() const {
    Archive coder;
    coder[kClassKey] = platform::PlistValue(className());
    encodeWithCoder(coder);
    return platform::PlistValue(std::move(coder)).toBinary();
}

VLVorlaCalibrationProfilePtr
VLVorlaMotionAnalysisCalibrationProfile::calibrationProfileFromSavedData(
    std::span<const uint8_t> data) {
    auto value = platform::PlistValue::parse(std::vector<uint8_t>(data.begin(), data.end()));
    if (!value || !value->dict())
        return nullptr;
    const Archive& coder = *value->dict();
    std::string name = (*value)[kClassKey].asString();
    VLVorlaCalibrationProfilePtr profile;
    if (name == "VLVorlaMotionAnalysisCalibrationProfileRunning")
        profile = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>();
    else if (name == "VLVorlaMotionAnalysisCalibrationProfileXCounting")
        profile = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileXCounting>();
    else if (name == "VLVorlaMotionAnalysisCalibrationProfileElliptical")
        profile = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileElliptical>();
    else
        return nullptr;
    profile->initWithCoder(coder);
    return profile;
}

// Running

void VLVorlaMotionAnalysisCalibrationProfileRunning::transformToLegacyUnfiltered() {
    if (activityType_ == 6)
        activityType_ = 1;
}

uint8_t VLVorlaMotionAnalysisCalibrationProfileRunning::getDeviceCalibrationPartsCount() const {
    return activityType_ == 1 ? 1 : 2;
}

std::optional<VLVorlaMotionAnalysisCalibrationProfile::Bytes>
VLVorlaMotionAnalysisCalibrationProfileRunning::getDeviceCalibrationDataForPart(
    uint8_t part) const {
    Bytes out;
    if (part == 0) {
        appendUInt8(out, 1);
        appendFloatAsIEEE754(out, runningA_);
        appendFloatAsIEEE754(out, runningB_);
        appendFloatAsIEEE754(out, runningC_);
        return out;
    }
    if (part == 1) {
        appendFloatAsIEEE754(out, walkingA_);
        appendFloatAsIEEE754(out, walkingB_);
        appendFloatAsIEEE754(out, walkingC_);
        return out;
    }
    return std::nullopt;
}

bool VLVorlaMotionAnalysisCalibrationProfileRunning::parseDeviceCalibrationData(
    std::span<const uint8_t> data, uint8_t part) {
    if (part > 1)
        return false;
    try {
        VLByteReader reader(data);
        if (part == 0)
            reader.unpackUInt8();
        float a = reader.unpackFloatAsIEEE754();
        float b = reader.unpackFloatAsIEEE754();
        float c = reader.unpackFloatAsIEEE754();
        if (part == 0) {
            runningA_ = a, runningB_ = b, runningC_ = c;
        } else {
            walkingA_ = a, walkingB_ = b, walkingC_ = c;
        }
        return true;
    } catch (const VLUnpackBytesException&) {
        return false;
    }
}

void VLVorlaMotionAnalysisCalibrationProfileRunning::encodeWithCoder(Archive& coder) const {
    VLVorlaMotionAnalysisCalibrationProfile::encodeWithCoder(coder);
    coder["calibrationType"] = platform::PlistValue(1);
    // The activity type decides the device parts (the legacy type has one): it is kept so
    // that a profile read back is the profile that was stored.
    coder[kRunningActivityTypeKey] = platform::PlistValue(static_cast<int64_t>(activityType_));
    coder["speedCalibration_quadratic_a"] = platform::PlistValue(double{runningA_});
    coder["speedCalibration_quadratic_b"] = platform::PlistValue(double{runningB_});
    coder["speedCalibration_quadratic_c"] = platform::PlistValue(double{runningC_});
    coder["walkingCurveComponentsA"] = platform::PlistValue(double{walkingA_});
    coder["walkingCurveComponentsB"] = platform::PlistValue(double{walkingB_});
    coder["walkingCurveComponentsC"] = platform::PlistValue(double{walkingC_});
}

void VLVorlaMotionAnalysisCalibrationProfileRunning::initWithCoder(const Archive& coder) {
    VLVorlaMotionAnalysisCalibrationProfile::initWithCoder(coder);
    // Archives without the key (or with a type that is not a running one) are of the current
    // running type.
    int32_t type = archivedInt(coder, kRunningActivityTypeKey);
    activityType_ = type == 1 || type == 6 ? type : 6;
    runningA_ = archivedFloat(coder, "speedCalibration_quadratic_a");
    runningB_ = archivedFloat(coder, "speedCalibration_quadratic_b");
    runningC_ = archivedFloat(coder, "speedCalibration_quadratic_c");
    walkingA_ = archivedFloat(coder, "walkingCurveComponentsA");
    walkingB_ = archivedFloat(coder, "walkingCurveComponentsB");
    walkingC_ = archivedFloat(coder, "walkingCurveComponentsC");
}

// Elliptical

std::optional<VLVorlaMotionAnalysisCalibrationProfile::Bytes>
VLVorlaMotionAnalysisCalibrationProfileElliptical::getDeviceCalibrationDataForPart(
    uint8_t part) const {
    if (part != 0)
        return std::nullopt;
    Bytes out;
    appendFloatAsIEEE754(out, ellipticalCalibrationA_);
    return out;
}

bool VLVorlaMotionAnalysisCalibrationProfileElliptical::parseDeviceCalibrationData(
    std::span<const uint8_t> data, uint8_t part) {
    if (part != 0)
        return false;
    try {
        VLByteReader reader(data);
        ellipticalCalibrationA_ = reader.unpackFloatAsIEEE754();
        return true;
    } catch (const VLUnpackBytesException&) {
        return false;
    }
}

void VLVorlaMotionAnalysisCalibrationProfileElliptical::encodeWithCoder(Archive& coder) const {
    VLVorlaMotionAnalysisCalibrationProfile::encodeWithCoder(coder);
    coder["ellipticalCalibration_a"] = platform::PlistValue(double{ellipticalCalibrationA_});
}

void VLVorlaMotionAnalysisCalibrationProfileElliptical::initWithCoder(const Archive& coder) {
    VLVorlaMotionAnalysisCalibrationProfile::initWithCoder(coder);
    ellipticalCalibrationA_ = archivedFloat(coder, "ellipticalCalibration_a");
}
