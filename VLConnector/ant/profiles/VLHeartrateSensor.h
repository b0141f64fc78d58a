#pragma once
// ANT+ heart-rate strap decoder: beat time, beat count and computed heart rate from every page,
// and the background pages 1 to 4 once the strap shows that it numbers its pages.

#include <cstdint>
#include <memory>

#include "VLConnector/ant/profiles/VLAntBackgroundPages.h"
#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/sensordata/VLHeartrateData.h"
#include "VLConnector/sensordata/VLTimestamp.h"

class VLHeartrateSensor : public VLAntDevice {
  public:
    VLHeartrateSensor();
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    void reset() override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;

    uint32_t accumBeatCount() const;
    uint32_t operatingTime() const;
    uint16_t previousBeat() const;
    int32_t pageState() const;

  private:
    struct Page0 {
        uint16_t usBeatTime = 0;
        uint8_t ucBeatCount = 0, ucComputedHeartRate = 0;
        uint32_t ulAccumBeatCount = 0;
    } stPage0Data_;
    VLAntBackgroundPages pages_;
    uint16_t usPreviousBeat_ = 0;
    // The time of the beat before the last page's beat: a page 4's own, or that of the beat
    // heard just before; the beat's own time when neither is known (no interval).
    uint16_t usBeatBefore_ = 0;
    VLTimestamp timestamp_;
    uint8_t ucLastBeatCount_ = 0;
    // The first page after a reset only primes the beat count: it carries beats counted before
    // the connection.
    bool bBeatCountPrimed_ = false;
    // A strap sends every 8070/32768 s; a heart beats at most 300 times a minute.
    static constexpr uint16_t kMessagePeriod = 8070;
    static constexpr double kMostBeatsPerSecond = 5;
    VLRollingCounter beatCount_{256};
};
