#pragma once
// RSC Measurement (0x2A53): speed, cadence, optional stride length and total distance. Counts
// strides from the cadence over time and accumulates the increases of the reported distance:
// the sensor's total when it is first heard (or after a reset) was run before, and one that falls
// was started again by the sensor, counted on from its new value. After a silence or a broken
// link (the decoder bound again) a rise counts only as far as a runner gets in the time: the
// sensor may have started again from another total meanwhile.

#include <cstdint>
#include <optional>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/core/VLRateEvents.h"

class VLRSCMeasurementCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A53;

    VLRSCMeasurementCh();
    const char* className() const override { return "VLRSCMeasurementCh"; }
    // NO, with nothing changed, without a value or for a value shorter than its flags announce.
    bool decodeCharacteristicData() override;
    // Clears the flags, speed, cadence, stride length and distances; the stride count and the
    // time up to which strides were counted stay, so a quick reconnection keeps counting.
    // The flags and values, and the distance; the stride count goes on.
    void reset() override;
    // The stride count starts again too (with reset: every total of the sensor's data).
    void restartStrideCount();
    // Bound again after the link broke: the next total is read as after a silence.
    void reinitializeWithCharacteristic(
        std::shared_ptr<platform::ble::Characteristic> characteristic,
        std::shared_ptr<platform::ble::Peripheral> peripheral, int32_t updateType);

    bool hasInstStrideLength() const { return hasInstStrideLength_; }
    bool hasTotalDistance() const { return hasTotalDistance_; }
    bool hasWalkingOrRunning() const { return hasWalkingOrRunning_; }
    float fpInstSpeed() const { return fpInstSpeed_; }  // m/s
    uint8_t ucInstCadence() const { return ucInstCadence_; }
    float fpStrideLength() const { return fpStrideLength_; }                   // m
    uint32_t ulAccumulatedDistance() const { return ulAccumulatedDistance_; }  // 1/10 m
    // Seconds since 2001-01-01 up to which strides have been counted; 0 before the first packet.
    double lastDataTime() const { return lastDataTime_; }
    uint32_t ulCalculatedStrideCount() const { return ulCalculatedStrideCount_; }

  private:
    bool hasInstStrideLength_ = false;
    bool hasTotalDistance_ = false;
    bool hasWalkingOrRunning_ = false;
    float fpInstSpeed_ = 0;
    uint8_t ucInstCadence_ = 0;
    float fpStrideLength_ = 0;
    uint32_t ulAccumulatedDistance_ = 0;
    std::optional<uint32_t> prevDistance_;  // the sensor's last total
    double prevDistanceAt_ = 0;             // when it came
    bool linkBroken_ = false;               // since it came
    // Faster than any runner or treadmill, in 1/10 m a second.
    static constexpr double kMostTenthsPerSecond = 120;
    double lastDataTime_ = 0;
    // Strides count over the time between packets no further apart than the stale-data time: a
    // sensor silent for longer (or a link lost in between) was not measuring.
    static constexpr double kLongestCountedGap = 5.0;
    VLRateSpan strideSpan_{kLongestCountedGap};
    uint32_t ulCalculatedStrideCount_ = 0;
};
