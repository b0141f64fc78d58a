#pragma once
// CSC Feature (0x2A5C): which measurements the sensor supports.

#include "VLConnector/btle/VLCharacteristicDecoder.h"

class VLCSCFeatureCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A5C;

    struct Features {
        bool bSpeedMeasurementSupported = false;
        bool bCadenceMeasurementSupported = false;
        bool bMultipleSensorLocationsSupported = false;
    };

    VLCSCFeatureCh();
    const char* className() const override { return "VLCSCFeatureCh"; }
    // NO for a value shorter than the feature field's two bytes.
    bool decodeCharacteristicData() override;
    void reset() override;

    const Features* pstFeatures() const { return &stFeatures_; }
    Features stFeatures() const { return stFeatures_; }

  private:
    Features stFeatures_;
};
