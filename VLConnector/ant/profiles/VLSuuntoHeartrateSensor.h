#pragma once
// Heart-rate strap on the Suunto network: beat pages with three beat times, from which the
// heart rate is worked out, and a statistics page.

#include <cstdint>
#include <memory>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/sensordata/VLHeartrateData.h"
#include "VLConnector/sensordata/VLTimestamp.h"

class VLSuuntoHeartrateSensor : public VLAntDevice {
  public:
    VLSuuntoHeartrateSensor();
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    void reset() override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;

    // Newest first.
    uint16_t computedBPM(int index) const;
    uint32_t accumBeatCount() const;

  private:
    uint8_t ucBeatCount_ = 0;
    uint16_t usTimeStamp1_ = 0, usTimeStamp2_ = 0, usTimeStamp3_ = 0;
    uint16_t bpm_[5] = {};
    uint32_t ulAccumBeatCount_ = 0;
    uint16_t usBatteryVoltage_ = 0, usRunningTime_ = 0;
    VLTimestamp timestamp_;
    uint8_t ucLastBeatCount_ = 0;
    // The first beat page after a reset only primes the beat count.
    bool bBeatCountPrimed_ = false;
    static constexpr double kMostBeatsPerSecond = 5;  // 300 a minute
    VLRollingCounter beatCount_{256};
};
