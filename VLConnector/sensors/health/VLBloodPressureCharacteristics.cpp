#include "VLConnector/sensors/health/VLBloodPressureCharacteristics.h"

#include "VLConnector/core/VLAPIUtilities.h"

namespace {
constexpr uint8_t kUnitsKPa = 0x01;
constexpr uint8_t kTimestampPresent = 0x02;
constexpr uint8_t kPulseRatePresent = 0x04;
constexpr uint8_t kUserIdPresent = 0x08;
constexpr uint8_t kMeasurementStatusPresent = 0x10;
constexpr size_t kOptionalAt = 7;
}  // namespace

bool VLBPMeasurementCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.size() < kOptionalAt)
        return false;
    const uint8_t flags = v[0];
    const bool withTime = flags & kTimestampPresent;
    const bool withPulse = flags & kPulseRatePresent;
    const bool withUser = flags & kUserIdPresent;
    const bool withStatus = flags & kMeasurementStatusPresent;
    const size_t needed = kOptionalAt + (withTime ? 7 : 0) + (withPulse ? 2 : 0) +
                          (withUser ? 1 : 0) + (withStatus ? 2 : 0);
    if (v.size() < needed)
        return false;

    auto pressure = [&](size_t at) -> std::optional<float> {
        auto value = bytesToSFloat(v.subspan(at, 2));
        if (value && (flags & kUnitsKPa))
            return VLAPIUtilities::kPaTommHg(*value);
        return value;
    };
    systolic_ = pressure(1);
    diastolic_ = pressure(3);
    meanArterialPressure_ = pressure(5);

    size_t at = kOptionalAt;
    hasTimestamp_ = withTime;
    timestamp_ = 0;
    if (withTime) {
        timestamp_ = bytesToTimestamp(v.subspan(at, 7)).value_or(0);
        at += 7;
    }
    hasHeartRate_ = withPulse;
    heartRate_.reset();
    if (withPulse) {
        heartRate_ = bytesToSFloat(v.subspan(at, 2));
        at += 2;
    }
    hasUserId_ = withUser;
    ucUserId_ = 0;
    if (withUser) {
        ucUserId_ = v[at];
        at += 1;
    }
    hasStatus_ = withStatus;
    usStatus_ = 0;
    if (withStatus)
        usStatus_ = static_cast<uint16_t>(v[at] | v[at + 1] << 8);
    setHasData(true);
    return true;
}

void VLBPMeasurementCh::reset() {
    VLCharacteristicDecoder::reset();
    hasTimestamp_ = hasHeartRate_ = hasUserId_ = hasStatus_ = false;
    systolic_.reset();
    diastolic_.reset();
    meanArterialPressure_.reset();
    timestamp_ = 0;
    heartRate_.reset();
    ucUserId_ = 0;
    usStatus_ = 0;
}

bool VLIntermediateCuffPressureCh::decodeCharacteristicData() {
    if (!VLBPMeasurementCh::decodeCharacteristicData())
        return false;
    // Only the current cuff pressure (the first position) means something here.
    clearPressures();
    setHasData(true);
    return true;
}

bool VLBPFeatureCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.size() < 2)
        return false;
    usFeatures_ = static_cast<uint16_t>(v[0] | v[1] << 8);
    setHasData(true);
    return true;
}

void VLBPFeatureCh::reset() {
    VLCharacteristicDecoder::reset();
    usFeatures_ = 0xFFFF;
}
