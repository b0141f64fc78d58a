#pragma once
// The raw-page snapshot of the ANT+ power decoder, with one sub-snapshot per power page kind.

#include <array>
#include <cstdint>
#include <memory>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLProperty.h"
#include "VLConnector/sensordata/VLSensorData.h"

class VLBikePowerPowerOnlyData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    VL_PROPERTY(uint8_t, eventCount, setEventCount, 0)
    VL_PROPERTY(uint8_t, instantCadence, setInstantCadence, 0)
    VL_PROPERTY(uint16_t, accumulatedPower, setAccumulatedPower, 0)
    VL_PROPERTY(uint16_t, instantPower, setInstantPower, 0)
    VL_PROPERTY(uint32_t, averagePower, setAveragePower, 0)
    VL_PROPERTY(bool, pedalPowerSupported, setPedalPowerSupported, false)
    VL_PROPERTY(bool, pedalDifferentiation, setPedalDifferentiation, false)
    VL_PROPERTY(float, pedalPowerContributionPercent, setPedalPowerContributionPercent, 0)
};

class VLBikePowerWheelTorqueData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    VL_PROPERTY(uint8_t, eventCount, setEventCount, 0)
    VL_PROPERTY(uint8_t, wheelTicks, setWheelTicks, 0)
    VL_PROPERTY(uint8_t, instantCadence, setInstantCadence, 0)
    VL_PROPERTY(uint32_t, accumulatedWheelPeriod, setAccumulatedWheelPeriod, 0)
    VL_PROPERTY(float, accumulatedTorque, setAccumulatedTorque, 0)
    VL_PROPERTY(uint32_t, accumulatedWheelTicks, setAccumulatedWheelTicks, 0)
    VL_PROPERTY(float, calculatedCrankTicks, setCalculatedCrankTicks, 0)
    VL_PROPERTY(uint32_t, averageSpeed, setAverageSpeed, 0)
    VL_PROPERTY(uint32_t, distance, setDistance, 0)
    VL_PROPERTY(uint32_t, angularVelocity, setAngularVelocity, 0)
    VL_PROPERTY(uint32_t, averageTorque, setAverageTorque, 0)
    VL_PROPERTY(uint32_t, averagePower, setAveragePower, 0)
    VL_PROPERTY(uint16_t, wheelRPM, setWheelRPM, 0)
};

class VLBikePowerCrankTorqueData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    VL_PROPERTY(uint8_t, eventCount, setEventCount, 0)
    VL_PROPERTY(uint8_t, crankTicks, setCrankTicks, 0)
    VL_PROPERTY(uint8_t, instantCadence, setInstantCadence, 0)
    VL_PROPERTY(uint32_t, accumulatedCrankPeriod, setAccumulatedCrankPeriod, 0)
    VL_PROPERTY(float, accumulatedTorque, setAccumulatedTorque, 0)
    VL_PROPERTY(uint32_t, accumulatedCrankTicks, setAccumulatedCrankTicks, 0)
    VL_PROPERTY(uint32_t, averageCadence, setAverageCadence, 0)
    VL_PROPERTY(uint32_t, angularVelocity, setAngularVelocity, 0)
    VL_PROPERTY(uint32_t, averageTorque, setAverageTorque, 0)
    VL_PROPERTY(uint32_t, averagePower, setAveragePower, 0)
};

class VLBikePowerCTFData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    VL_PROPERTY(uint8_t, eventCount, setEventCount, 0)
    VL_PROPERTY(uint16_t, slope, setSlope, 0)
    VL_PROPERTY(uint16_t, timestamp, setTimestamp, 0)
    VL_PROPERTY(uint16_t, torqueTickStamp, setTorqueTickStamp, 0)
    VL_PROPERTY(uint32_t, averageCadence, setAverageCadence, 0)
    VL_PROPERTY(uint32_t, torqueFrequency, setTorqueFrequency, 0)
    VL_PROPERTY(uint32_t, averageTorque, setAverageTorque, 0)
    VL_PROPERTY(uint32_t, averagePower, setAveragePower, 0)
    VL_PROPERTY(uint32_t, accumulatedCrankTicks, setAccumulatedCrankTicks, 0)
    VL_PROPERTY(float, accumulatedTorque, setAccumulatedTorque, 0)
    VL_PROPERTY(uint16_t, calibrationOffset, setCalibrationOffset, 0)
};

class VLBikePowerRawData : public VLSensorData {
  public:
    using CalibrationData = std::array<uint8_t, 7>;
    using VLSensorData::VLSensorData;

    const std::shared_ptr<VLCommonData>& commonData() const { return commonData_; }
    // The seven bytes of the last calibration page, written in place by the decoder.
    uint8_t* calibrationDataPtr() { return calibrationData_.data(); }
    const CalibrationData& calibrationData() const { return calibrationData_; }

    VL_PROPERTY(VLBikePowerType, sensorType, setSensorType, VL_BIKE_POWER_TYPE_NONE)
    VL_PROPERTY(std::shared_ptr<VLBikePowerPowerOnlyData>, powerOnlyData, setPowerOnlyData, nullptr)
    VL_PROPERTY(std::shared_ptr<VLBikePowerWheelTorqueData>, wheelTorqueData, setWheelTorqueData,
                nullptr)
    VL_PROPERTY(std::shared_ptr<VLBikePowerCrankTorqueData>, crankTorqueData, setCrankTorqueData,
                nullptr)
    VL_PROPERTY(std::shared_ptr<VLBikePowerCTFData>, crankTorqueFreqData, setCrankTorqueFreqData,
                nullptr)

  private:
    std::shared_ptr<VLCommonData> commonData_ = std::make_shared<VLCommonData>();
    CalibrationData calibrationData_{};
};
