#include "VLConnector/sensors/weightscale/VLWeightScaleMeasurementCh.h"

#include <cmath>
#include <limits>

#include "VLConnector/core/VLAPIUtilities.h"

namespace {
constexpr uint8_t kPounds = 0x01;
constexpr uint8_t kTimePresent = 0x02;
constexpr uint8_t kUserIdPresent = 0x04;
constexpr uint8_t kBmiPresent = 0x08;
constexpr uint8_t kStabilized = 0x80;
constexpr size_t kWeightAt = 1;
constexpr size_t kOptionalAt = 5;
}  // namespace

std::optional<float> VLWeightScaleMeasurementCh::tenthsValue(std::span<const uint8_t> b) {
    const uint32_t mantissa = b[0] | b[1] << 8 | static_cast<uint32_t>(b[2]) << 16;
    const int exponent = static_cast<int8_t>(b[3]);
    if (exponent == 0 && mantissa >= 0x7FFFFEu && mantissa <= 0x800002u)
        return std::nullopt;
    // In tenths: one rounding, to the float nearest the decimal number. A number beyond the
    // float's range is no value, never an infinity.
    const double value = decimalValue(static_cast<int32_t>(mantissa), exponent - 1);
    if (!(std::fabs(value) <= std::numeric_limits<float>::max()))
        return std::nullopt;
    return static_cast<float>(value);
}

bool VLWeightScaleMeasurementCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.size() < kOptionalAt)
        return false;
    const uint8_t flags = v[0];
    const bool withTime = flags & kTimePresent;
    const bool withUser = flags & kUserIdPresent;
    const bool withBmi = flags & kBmiPresent;
    if (v.size() < kOptionalAt + (withTime ? 7 : 0) + (withUser ? 1 : 0) + (withBmi ? 4 : 0))
        return false;

    hasTimestamp_ = withTime;
    hasUserId_ = withUser;
    hasBmi_ = withBmi;
    isWeightStabilized_ = flags & kStabilized;
    weight_ = tenthsValue(v.subspan(kWeightAt, 4));
    if (weight_ && (flags & kPounds))
        weight_ = VLAPIUtilities::poundsToKilograms(*weight_);
    size_t at = kOptionalAt;
    timestamp_ = 0;
    if (withTime) {
        // A scale whose clock was never set gives 0 for the year, month or day it does not
        // know: that is no time of the weighing.
        const auto date = v.subspan(at, 7);
        const bool dateKnown = (date[0] | date[1]) != 0 && date[2] != 0 && date[3] != 0;
        timestamp_ = dateKnown ? bytesToTimestamp(date).value_or(0) : 0;
        at += 7;
    }
    if (withUser)
        ucUserId_ = v[at++];
    bmi_.reset();
    if (withBmi)
        bmi_ = tenthsValue(v.subspan(at, 4));
    setHasData(true);
    return true;
}

void VLWeightScaleMeasurementCh::reset() {
    VLCharacteristicDecoder::reset();
    hasTimestamp_ = hasUserId_ = hasBmi_ = isWeightStabilized_ = false;
    weight_.reset();
    timestamp_ = 0;
    ucUserId_ = 0;
    bmi_.reset();
}
