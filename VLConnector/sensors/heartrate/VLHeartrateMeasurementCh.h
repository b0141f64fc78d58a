#pragma once
// Heart Rate Measurement (0x2A37): heart rate, sensor contact and expended energy, and a running
// count of beats derived from the heart rate between notifications.

#include <cstdint>
#include <vector>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/core/VLRateEvents.h"

class VLHeartrateMeasurementCh : public VLCharacteristicDecoder {
  public:
    VLHeartrateMeasurementCh();

    bool decodeCharacteristicData() override;
    void reset() override;
    // Empties the RR list under the decoder lock (1.0 s); nothing when the lock is not taken.
    void clearRRIntervalsUsingLock();
    const char* className() const override { return "VLHeartrateMeasurementCh"; }

    double lastDataTime() const { return lastDataTime_; }
    // When the heart rate now held was measured (the arrival of its notification), seconds
    // since 2001-01-01; 0 before the first.
    double rateTime() const { return rateTime_; }
    float accumBeatCount() const { return accumBeatCount_; }
    uint16_t usHeartrate() const { return usHeartrate_; }
    uint16_t usExpendedEnergy() const { return usExpendedEnergy_; }
    const std::vector<double>& rrIntervals() const { return rrIntervals_; }
    int eContactStatus() const { return eContactStatus_; }
    bool has16bit() const { return has16bit_; }
    bool hasExpendedEnergy() const { return hasExpendedEnergy_; }
    bool hasRRInterval() const { return hasRRInterval_; }

  private:
    static constexpr double kLongestCountedGap = 5.0;
    double lastDataTime_ = 0;
    // Beats count over the time between notifications no further apart than the stale-data
    // time: a strap silent for longer was not measuring.
    VLRateSpan beatSpan_{kLongestCountedGap};
    double rateTime_ = 0;
    float accumBeatCount_ = 0;
    uint16_t usHeartrate_ = 0;
    uint16_t usExpendedEnergy_ = 0;
    int eContactStatus_ = 0;
    bool has16bit_ = false;
    bool hasExpendedEnergy_ = false;
    bool hasRRInterval_ = false;
    std::vector<double> rrIntervals_;  // RR intervals are not read; stays empty
};

// Body Sensor Location (0x2A38).
class VLBodySensorLocationCh : public VLCharacteristicDecoder {
  public:
    VLBodySensorLocationCh();

    bool decodeCharacteristicData() override;
    void reset() override;
    const char* className() const override { return "VLBodySensorLocationCh"; }
    int eSensorLocation() const { return eSensorLocation_; }

  private:
    int eSensorLocation_ = 0;
};
