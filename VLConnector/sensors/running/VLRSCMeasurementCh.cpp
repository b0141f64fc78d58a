#include "VLConnector/sensors/running/VLRSCMeasurementCh.h"

#include "VLConnector/core/VLRateEvents.h"
#include "VLConnector/core/VLUnpackBytes.h"

namespace {
constexpr uint8_t kStrideLengthPresent = 0x01;
constexpr uint8_t kTotalDistancePresent = 0x02;
constexpr uint8_t kWalkingOrRunning = 0x04;
constexpr size_t kFixedLength = 4;  // flags, speed, cadence
// Above this the cadence is taken as noise and no strides are counted.
constexpr uint8_t kMaxCountedCadence = 229;

}  // namespace

VLRSCMeasurementCh::VLRSCMeasurementCh() {
    setCharacteristicType(kCharacteristicNumber);
}

bool VLRSCMeasurementCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.size() < kFixedLength)
        return false;
    const uint8_t flags = v[0];
    const bool withStride = flags & kStrideLengthPresent;
    const bool withDistance = flags & kTotalDistancePresent;
    const size_t distanceAt = kFixedLength + (withStride ? 2 : 0);
    if (v.size() < distanceAt + (withDistance ? 4 : 0))
        return false;

    hasInstStrideLength_ = withStride;
    hasTotalDistance_ = withDistance;
    hasWalkingOrRunning_ = flags & kWalkingOrRunning;
    fpInstSpeed_ = le16(v, 1) / 256.0f;
    ucInstCadence_ = v[3];

    // The rest of a stride counts towards the next packet; standing still (or noise) and a
    // silence count nothing, not even later at the next cadence.
    ulCalculatedStrideCount_ += VLCountRateEvents(valueTime(), lastDataTime_, strideSpan_,
                                                  ucInstCadence_, kMaxCountedCadence);

    // A stride length is the measurement's own: one that leaves it out has none (0).
    fpStrideLength_ = withStride ? le16(v, 4) / 100.0f : 0.0f;
    if (withDistance) {
        const uint32_t total = le32(v, distanceAt);
        const double now = valueTime();
        if (prevDistance_ && total > *prevDistance_) {
            const uint32_t rise = total - *prevDistance_;
            const double since = now > prevDistanceAt_ ? now - prevDistanceAt_ : 0.0;
            const bool steady = !linkBroken_ && since <= kLongestCountedGap;
            if (steady || rise <= kMostTenthsPerSecond * (since + 1.0))
                ulAccumulatedDistance_ += rise;
        }
        prevDistance_ = total;
        prevDistanceAt_ = now;
        linkBroken_ = false;
    }
    setHasData(true);
    return true;
}

void VLRSCMeasurementCh::reset() {
    VLCharacteristicDecoder::reset();
    hasInstStrideLength_ = false;
    hasTotalDistance_ = false;
    hasWalkingOrRunning_ = false;
    fpInstSpeed_ = 0;
    ucInstCadence_ = 0;
    fpStrideLength_ = 0;
    ulAccumulatedDistance_ = 0;
    prevDistance_.reset();
    linkBroken_ = false;
}

void VLRSCMeasurementCh::restartStrideCount() {
    ulCalculatedStrideCount_ = 0;
    lastDataTime_ = 0;
    strideSpan_.restart();
}

void VLRSCMeasurementCh::reinitializeWithCharacteristic(
    std::shared_ptr<platform::ble::Characteristic> characteristic,
    std::shared_ptr<platform::ble::Peripheral> peripheral, int32_t updateType) {
    VLCharacteristicDecoder::reinitializeWithCharacteristic(std::move(characteristic),
                                                            std::move(peripheral), updateType);
    linkBroken_ = true;
}
