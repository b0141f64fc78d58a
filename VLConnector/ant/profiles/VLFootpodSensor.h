#pragma once
// ANT+ stride-based speed and distance (footpod): pages 1 to 13, with distance and strides
// accumulated across their rollovers.

#include <cstdint>
#include <memory>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/sensordata/VLFootpodData.h"
#include "VLConnector/sensordata/VLTimestamp.h"

class VLFootpodSensor : public VLAntDevice {
  public:
    VLFootpodSensor();
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    void reset() override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;

    uint32_t accumulatedDistance16() const;  // 1/16 m
    uint32_t accumulatedStrides() const;

  private:
    float speed() const;

    struct Page1 {
        uint8_t ucLastTime = 0, ucLastTime200 = 0, ucDistance = 0, ucDistance16 = 0,
                ucInstSpeed = 0, ucInstSpeed256 = 0, ucStrideCount = 0, ucLatency = 0;
    } stPage1Data_;
    struct Page2to13 {
        uint8_t ucCadence = 0, ucCadence16 = 0, ucInstSpeed = 0, ucInstSpeed256 = 0,
                ucModuleLocation = 0, ucBatteryStatus = 0, ucUnitHealth = 0, ucUseState = 0;
    } stPage2to13Data_;
    // Page 1 has carried a speed: the footpod sends it there, and its 0 means standing.
    bool page1CarriesSpeed_ = false;
    uint32_t ulAccumDistance_ = 0, ulAccumStride_ = 0;
    bool bDistanceInit_ = false, bStridesInit_ = false;
    uint16_t usPrevDistance_ = 0;
    uint8_t ucPrevStride_ = 0;
    // A footpod sends every 8134/32768 s; a runner covers at most 16 m (256/16 m) and 4 strides
    // a second.
    static constexpr uint16_t kMessagePeriod = 8134;
    static constexpr double kMostDistance16PerSecond = 256;
    static constexpr double kMostStridesPerSecond = 4;
    VLRollingCounter distanceCount_{4096}, strideCount_{256};
    VLTimestamp timestamp_;
};
