#pragma once
// RSC Feature (0x2A54): which measurements the sensor supports.

#include <cstdint>

#include "VLConnector/btle/VLCharacteristicDecoder.h"

class VLRSCFeatureCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A54;

    struct Features {
        bool bInstStrideLengthMeasurementSupported = false;
        bool bTotalDistanceMeasurementSupported = false;
        bool bWalkingOrRunningSupported = false;
        bool bCalibrationSupported = false;
        bool bMultipleSensorLocationsSupported = false;
    };

    VLRSCFeatureCh();
    const char* className() const override { return "VLRSCFeatureCh"; }
    bool decodeCharacteristicData() override;
    void reset() override;

    const Features* pstFeatures() const { return &stFeatures_; }
    Features stFeatures() const { return stFeatures_; }

  private:
    Features stFeatures_;
};
