#pragma once
// Fitness equipment (treadmill, elliptical, bike, rower) and calorimeter snapshots.

#include <cstdint>
#include <memory>

#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLProperty.h"
#include "VLConnector/sensordata/VLSensorData.h"

class VLFitnessEquipmentData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;

    VL_PROPERTY(int32_t, equipmentType, setEquipmentType, 0)
    VL_PROPERTY(int32_t, equipmentState, setEquipmentState, 0)
    VL_PROPERTY(float, accumTime, setAccumTime, 0)             // seconds
    VL_PROPERTY(uint32_t, accumDistance, setAccumDistance, 0)  // metres
    VL_PROPERTY(float, instSpeed, setInstSpeed, 0)
    VL_PROPERTY(uint8_t, heartrate, setHeartrate, 0)
    VL_PROPERTY(uint32_t, heartrateAccumBeatCount, setHeartrateAccumBeatCount, 0)
    VL_PROPERTY(double, heartrateTimestamp, setHeartrateTimestamp, 0)
    VL_PROPERTY(uint8_t, lapNumber, setLapNumber, 0)
    VL_PROPERTY(float, lastLapAccumTime, setLastLapAccumTime, 0)
    VL_PROPERTY(uint8_t, treadmillCadence, setTreadmillCadence, 0)
    VL_PROPERTY(float, treadmillAccumNegVertDist, setTreadmillAccumNegVertDist, 0)
    VL_PROPERTY(float, treadmillAccumPosVertDist, setTreadmillAccumPosVertDist, 0)
    VL_PROPERTY(float, ellipticalAccumPosVertDist, setEllipticalAccumPosVertDist, 0)
    VL_PROPERTY(uint32_t, ellipticalAccumStrides, setEllipticalAccumStrides, 0)
    VL_PROPERTY(uint8_t, ellipticalCadence, setEllipticalCadence, 0)
    VL_PROPERTY(uint16_t, ellipticalInstPower, setEllipticalInstPower, 0)
    VL_PROPERTY(uint8_t, bikeCadence, setBikeCadence, 0)
    VL_PROPERTY(double, bikeCadenceTimestamp, setBikeCadenceTimestamp, 0)
    VL_PROPERTY(uint32_t, bikeAccumCrankRevolutions, setBikeAccumCrankRevolutions, 0)
    VL_PROPERTY(uint16_t, bikeInstPower, setBikeInstPower, 0)
    VL_PROPERTY(float, bikeAccumTorque, setBikeAccumTorque, 0)
    VL_PROPERTY(double, bikeTimestamp, setBikeTimestamp, 0)
    VL_PROPERTY(uint32_t, rowerAccumStrokes, setRowerAccumStrokes, 0)
    VL_PROPERTY(uint8_t, rowerCadence, setRowerCadence, 0)
    VL_PROPERTY(uint16_t, rowerInstPower, setRowerInstPower, 0)
    VL_PROPERTY(uint8_t, debugRawElapsedTime, setDebugRawElapsedTime, 0)
    VL_PROPERTY(uint8_t, debugNewElapsedTime, setDebugNewElapsedTime, 0)
    VL_PROPERTY(uint8_t, debugRawElapsedDistance, setDebugRawElapsedDistance, 0)
    VL_PROPERTY(uint16_t, debugRawSpeed, setDebugRawSpeed, 0)
};

class VLFitnessEquipmentRawData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    const std::shared_ptr<VLCommonData>& commonData() const { return commonData_; }

    VL_PROPERTY(int32_t, heartrateSource, setHeartrateSource, 0)

  private:
    std::shared_ptr<VLCommonData> commonData_ = std::make_shared<VLCommonData>();
};

class VLCalorieData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;

    VL_PROPERTY(uint16_t, usBurnRate, setUsBurnRate, 0)
    VL_PROPERTY(uint16_t, usTotalCalories, setUsTotalCalories, 0)
    VL_PROPERTY(uint16_t, usElapsedTime, setUsElapsedTime, 0)
    VL_PROPERTY(int32_t, confidence, setConfidence, 0)
    VL_PROPERTY(uint16_t, usAvgBurnRate, setUsAvgBurnRate, 0)
    VL_PROPERTY(uint16_t, usSmartCal, setUsSmartCal, 0)
};
