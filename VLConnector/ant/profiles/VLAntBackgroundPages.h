#pragma once
// The background pages of the older ANT+ profiles (heart rate, bike speed, bike cadence): a
// sensor shows that it numbers its pages once the page number changes between two messages;
// from then on its pages 1 to 3 carry the operating time, the manufacturer and serial number,
// and the versions and model. Guarded by the decoder that holds it.

#include <cstdint>

#include "VLConnector/sensordata/VLCommonData.h"

class VLAntBackgroundPages {
  public:
    // Takes a message's payload; whether its page counts as a numbered page (and was read when
    // it is one of the background pages).
    bool take(const uint8_t* payload, uint16_t deviceNumber);
    void fillCommon(VLCommonData& common) const;

    // 0: nothing seen, 1: one page seen, 2: the sensor numbers its pages.
    int32_t pageState() const { return pageState_; }
    uint32_t operatingTime() const { return operatingTime_; }

  private:
    int32_t pageState_ = 0;
    uint8_t oldPage_ = 0;
    uint32_t operatingTime_ = 0;  // s
    uint8_t manufacturerId_ = 0;
    uint32_t serialNumber_ = 0;
    uint8_t hardwareVersion_ = 0, softwareVersion_ = 0, modelNumber_ = 0;
};
