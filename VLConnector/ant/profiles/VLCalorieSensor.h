#pragma once
// ANT+ calorimeter decoder: the burn-rate page and the average and smart-calorie page.

#include <cstdint>
#include <memory>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/sensordata/VLFitnessEquipmentData.h"

class VLCalorieSensor : public VLAntDevice {
  public:
    VLCalorieSensor();
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    void reset() override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;

  private:
    uint16_t usBurnRate_ = 0, usTotalCalories_ = 0, usElapsedTime_ = 0;
    uint8_t ucConfidence_ = 0;
    uint16_t usAvgBurnRate_ = 0, usSmartCal_ = 0;
};
