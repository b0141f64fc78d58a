#include "VLConnector/sensors/heartrate/VLHeartrateMeasurementCh.h"

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLRateEvents.h"

namespace {
constexpr uint8_t kFlag16BitRate = 0x01;
constexpr uint8_t kFlagEnergy = 0x08;
constexpr uint16_t kLowestRate = 1;
constexpr uint16_t kHighestRate = 229;
}  // namespace

VLHeartrateMeasurementCh::VLHeartrateMeasurementCh() {
    setCharacteristicType(0x2A37);
}

void VLHeartrateMeasurementCh::reset() {
    VLCharacteristicDecoder::reset();
    lastDataTime_ = 0;
    beatSpan_.restart();
    rateTime_ = 0;
    accumBeatCount_ = 0;
    usHeartrate_ = 0;
    usExpendedEnergy_ = 0;
    eContactStatus_ = 0;
    has16bit_ = false;
    hasExpendedEnergy_ = false;
    hasRRInterval_ = false;
    rrIntervals_.clear();
}

bool VLHeartrateMeasurementCh::decodeCharacteristicData() {
    std::span<const uint8_t> value = characteristicValue();
    if (value.empty())
        return false;
    const uint8_t flags = value[0];
    const bool wide = flags & kFlag16BitRate;
    const bool energy = flags & kFlagEnergy;
    // A value shorter than its flags announce is ignored whole.
    size_t needed = (wide ? 3 : 2) + (energy ? 2 : 0);
    if (value.size() < needed) {
        VL_DEBUG_LOG("%s: %zu bytes, flags 0x%02X need %zu; ignored", description().c_str(),
                     value.size(), flags, needed);
        return false;
    }

    has16bit_ = wide;
    usHeartrate_ = wide ? static_cast<uint16_t>(value[1] | (value[2] << 8)) : value[1];
    size_t position = wide ? 3 : 2;

    const double now = valueTime();
    // Whole beat periods move the beat clock; the part of a beat left over carries on. A rate
    // out of range, and a silence, count nothing, not even later at the next valid rate.
    accumBeatCount_ += static_cast<float>(
        VLCountRateEvents(now, lastDataTime_, beatSpan_, usHeartrate_, kHighestRate));
    // No reading (0, 255, any rate no heart beats at) is no rate: the first notification's too,
    // as a strap often starts with one.
    if (usHeartrate_ < kLowestRate || usHeartrate_ > kHighestRate) {
        setHasData(false);
        return true;
    }

    rateTime_ = now;
    eContactStatus_ = (flags >> 1) & 3;
    hasExpendedEnergy_ = energy;
    if (energy) {
        usExpendedEnergy_ = static_cast<uint16_t>(value[position] | (value[position + 1] << 8));
    }
    setHasData(true);
    return true;
}

void VLHeartrateMeasurementCh::clearRRIntervalsUsingLock() {
    if (!lockBeforeTimeout(1.0))
        return;
    rrIntervals_.clear();
    unlock();
}

VLBodySensorLocationCh::VLBodySensorLocationCh() {
    setCharacteristicType(0x2A38);
}

void VLBodySensorLocationCh::reset() {
    VLCharacteristicDecoder::reset();
    eSensorLocation_ = 0;
}

bool VLBodySensorLocationCh::decodeCharacteristicData() {
    std::span<const uint8_t> value = characteristicValue();
    if (value.empty())
        return false;
    eSensorLocation_ = value[0];
    setHasData(true);
    return true;
}
