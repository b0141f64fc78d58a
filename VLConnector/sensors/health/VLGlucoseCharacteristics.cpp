#include "VLConnector/sensors/health/VLGlucoseCharacteristics.h"

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/core/VLUnpackBytes.h"
#include "VLConnector/sensors/health/VLGlucoseDelegates.h"

namespace {

// Measurement flags.
constexpr uint8_t kTimeOffsetPresent = 0x01;
constexpr uint8_t kSamplePresent = 0x02;
constexpr uint8_t kUnitMolPerLitre = 0x04;
constexpr uint8_t kSensorStatusPresent = 0x08;
constexpr uint8_t kContextFollows = 0x10;
constexpr size_t kMeasurementFixed = 10;  // flags, sequence, base time

// Context flags.
constexpr uint8_t kCarbPresent = 0x01;
constexpr uint8_t kMealPresent = 0x02;
constexpr uint8_t kTesterHealthPresent = 0x04;
constexpr uint8_t kExercisePresent = 0x08;
constexpr uint8_t kMedicationPresent = 0x10;
constexpr uint8_t kMedicationLitres = 0x20;
constexpr uint8_t kHbA1cPresent = 0x40;
constexpr uint8_t kExtendedFlagsPresent = 0x80;
constexpr size_t kContextFixed = 3;  // flags, sequence

// kg/L to mg/dL.
constexpr float kKgPerLitreToMgPerDecilitre = 100000.0f;

}  // namespace

bool VLGlucoseMeasurementCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.size() < kMeasurementFixed)
        return false;
    const uint8_t flags = v[0];
    const size_t needed = kMeasurementFixed + ((flags & kTimeOffsetPresent) ? 2 : 0) +
                          ((flags & kSamplePresent) ? 3 : 0) +
                          ((flags & kSensorStatusPresent) ? 2 : 0);
    if (v.size() < needed)
        return false;

    // A record carries only its own fields: nothing of the record before stays.
    reset();
    hasTimeOffset_ = flags & kTimeOffsetPresent;
    hasSample_ = flags & kSamplePresent;
    hasStatus_ = flags & kSensorStatusPresent;
    hasContext_ = flags & kContextFollows;
    usSequence_ = le16(v, 1);
    baseTime_ = bytesToTimestamp(v.subspan(3, 7)).value_or(0);
    size_t at = kMeasurementFixed;
    if (hasTimeOffset_) {
        ssTimeOffset_ = static_cast<int16_t>(le16(v, at));
        at += 2;
    }
    if (hasSample_) {
        if (auto value = bytesToSFloat(v.subspan(at, 2))) {
            const float kgPerLitre =
                (flags & kUnitMolPerLitre) ? VLAPIUtilities::molGlucoseToKg(*value) : *value;
            concentration_ = kgPerLitre * kKgPerLitreToMgPerDecilitre;
        }
        ucSampleType_ = v[at + 2] & 0x0F;
        ucSampleLocation_ = v[at + 2] >> 4;
        at += 3;
    }
    if (hasStatus_)
        usStatus_ = le16(v, at);
    setHasData(true);
    return true;
}

void VLGlucoseMeasurementCh::reset() {
    VLCharacteristicDecoder::reset();
    hasTimeOffset_ = hasSample_ = hasStatus_ = hasContext_ = false;
    usSequence_ = 0;
    baseTime_ = 0;
    ssTimeOffset_ = 0;
    concentration_.reset();
    ucSampleType_ = 0;
    ucSampleLocation_ = 0;
    usStatus_ = 0;
}

bool VLGlucoseMeasurementContextCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.size() < kContextFixed)
        return false;
    const uint8_t flags = v[0];
    const size_t needed =
        kContextFixed + ((flags & kExtendedFlagsPresent) ? 1 : 0) +
        ((flags & kCarbPresent) ? 3 : 0) + ((flags & kMealPresent) ? 1 : 0) +
        ((flags & kTesterHealthPresent) ? 1 : 0) + ((flags & kExercisePresent) ? 3 : 0) +
        ((flags & kMedicationPresent) ? 3 : 0) + ((flags & kHbA1cPresent) ? 2 : 0);
    if (v.size() < needed)
        return false;

    reset();
    hasCarbInfo_ = flags & kCarbPresent;
    hasMealInfo_ = flags & kMealPresent;
    hasTesterHealth_ = flags & kTesterHealthPresent;
    hasExerciseInfo_ = flags & kExercisePresent;
    hasMedInfo_ = flags & kMedicationPresent;
    hasHbA1c_ = flags & kHbA1cPresent;
    hasExtendedFlags_ = flags & kExtendedFlagsPresent;
    usSequence_ = le16(v, 1);
    size_t at = kContextFixed;
    if (hasExtendedFlags_)
        ucExtendedFlags_ = v[at++];
    if (hasCarbInfo_) {
        ucCarbId_ = v[at];
        carbohydrate_ = bytesToSFloat(v.subspan(at + 1, 2));
        at += 3;
    }
    if (hasMealInfo_)
        ucMealInfo_ = v[at++];
    if (hasTesterHealth_) {
        ucTesterInfo_ = v[at] & 0x0F;
        ucHealthInfo_ = v[at] >> 4;
        at += 1;
    }
    if (hasExerciseInfo_) {
        usExerciseDuration_ = le16(v, at);
        ucExerciseIntensity_ = v[at + 2];
        at += 3;
    }
    if (hasMedInfo_) {
        ucMedicationId_ = v[at];
        medication_ = bytesToSFloat(v.subspan(at + 1, 2));
        ucMedUnits_ = (flags & kMedicationLitres) ? 1 : 0;
        at += 3;
    }
    if (hasHbA1c_)
        hbA1c_ = bytesToSFloat(v.subspan(at, 2));
    setHasData(true);
    return true;
}

void VLGlucoseMeasurementContextCh::reset() {
    VLCharacteristicDecoder::reset();
    hasCarbInfo_ = hasMealInfo_ = hasTesterHealth_ = hasExerciseInfo_ = false;
    hasMedInfo_ = hasHbA1c_ = hasExtendedFlags_ = false;
    usSequence_ = 0;
    ucExtendedFlags_ = ucCarbId_ = 0;
    carbohydrate_.reset();
    ucMealInfo_ = ucTesterInfo_ = ucHealthInfo_ = 0;
    usExerciseDuration_ = 0;
    ucExerciseIntensity_ = ucMedicationId_ = 0;
    medication_.reset();
    ucMedUnits_ = 0;
    hbA1c_.reset();
}

bool VLGlucoseFeatureCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.size() < 2)
        return false;
    const uint16_t bits = le16(v, 0);
    auto bit = [bits](int n) { return ((bits >> n) & 1) != 0; };
    features_.bLowBatteryDetect = bit(0);
    features_.bSensorMalfunctionDetect = bit(1);
    features_.bSampleSize = bit(2);
    features_.bStripInsertErrorDetect = bit(3);
    features_.bStripTypeErrorDetect = bit(4);
    features_.bResultHighLowDetect = bit(5);
    features_.bTempHighLowDetect = bit(6);
    features_.bReadInterruptDetect = bit(7);
    features_.bGeneralDeviceFault = bit(8);
    features_.bTimeFault = bit(9);
    features_.bMultipleBond = bit(10);
    setHasData(true);
    return true;
}

void VLGlucoseFeatureCh::reset() {
    VLCharacteristicDecoder::reset();
    features_ = {};
}

// ---- Record Access Control Point ----

bool VLRecordAccessControlPointCh::sendCommand(const Bytes& command, EndedCommands& ended) {
    if (command.empty())
        return false;
    const auto kept = requestPackets();
    if (command[0] != kOpAbortOperation || kept.empty() || kept.front().empty() ||
        kept.front()[0] == kOpAbortOperation)
        return beginNewCommandTransmit(command, false);
    // The abort goes out before the commands waiting behind the one it ends: they are kept again
    // after it, in their order.
    std::vector<Bytes> waiting;
    cancelRequests([&waiting](const Bytes& packet) {
        waiting.push_back(packet);
        return true;
    });
    if (!waiting.empty()) {
        ended.emplace_back(std::move(waiting.front()), VLRecordAccessResponseAborted);
        waiting.erase(waiting.begin());
    }
    const bool taken = beginNewCommandTransmit(command, false);
    for (auto& packet : waiting) {
        if (!beginNewCommandTransmit(packet, false))
            ended.emplace_back(std::move(packet), VLRecordAccessResponseNoAnswer);
    }
    return taken;
}

std::optional<VLRecordAccessControlPointCh::Bytes>
VLRecordAccessControlPointCh::endCommandUnderWay() {
    std::optional<Bytes> ended;
    cancelRequests([&ended](const Bytes& packet) {
        if (ended)
            return false;
        ended = packet;
        return true;
    });
    return ended;
}

std::optional<uint8_t> VLRecordAccessControlPointCh::answeredRequestOpcode() const {
    // A response code: operator, the command's opcode, the value. The number of records answers
    // the command that asks for it.
    const auto& payload = commandResponse();
    if (!payload || payload->size() < 3)
        return std::nullopt;
    if (ucOpCode() == kOpResponseCode)
        return (*payload)[1];
    if (ucOpCode() == kOpNumberOfRecordsResponse)
        return kOpReportNumberOfRecords;
    return std::nullopt;
}
