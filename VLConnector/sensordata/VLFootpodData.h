#pragma once
// Footpod (stride sensor) snapshots, with speed, pace, cadence and distance texts.

#include <cstdint>
#include <memory>
#include <string>

#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLProperty.h"
#include "VLConnector/sensordata/VLSensorData.h"

class VLFootpodData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;

    // Stale text when the snapshot is stale or the runner stands (below 0.01 m/s).
    std::string formattedSpeed(bool withUnits) const;
    // Minutes and seconds per kilometre or mile; a pace of an hour or more prints whole.
    std::string formattedPace(bool withUnits) const;
    std::string formattedCadence(bool withUnits) const;
    // Never stale.
    std::string formattedDistance(bool withUnits) const;

    VL_PROPERTY(float, lastTime, setLastTime, 0)
    VL_PROPERTY(float, instantaneousSpeed, setInstantaneousSpeed, 0)  // m/s
    VL_PROPERTY(float, cadence, setCadence, 0)
    VL_PROPERTY(float, accumulatedDistance, setAccumulatedDistance, 0)  // metres
    VL_PROPERTY(uint32_t, accumulatedStride, setAccumulatedStride, 0)
    VL_PROPERTY(double, timestamp, setTimestamp, 0)
    VL_PROPERTY(bool, timestampOverflow, setTimestampOverflow, false)
};

class VLFootpodRawData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    const std::shared_ptr<VLCommonData>& commonData() const { return commonData_; }

    VL_PROPERTY(float, lastTime, setLastTime, 0)
    VL_PROPERTY(float, distance, setDistance, 0)
    VL_PROPERTY(float, instantaneousSpeed, setInstantaneousSpeed, 0)
    VL_PROPERTY(uint8_t, strideCount, setStrideCount, 0)
    VL_PROPERTY(uint8_t, latency, setLatency, 0)
    VL_PROPERTY(float, cadence, setCadence, 0)
    VL_PROPERTY(uint8_t, moduleLocation, setModuleLocation, 0)
    VL_PROPERTY(uint8_t, unitHealth, setUnitHealth, 0)
    VL_PROPERTY(uint8_t, useState, setUseState, 0)

  private:
    std::shared_ptr<VLCommonData> commonData_ = std::make_shared<VLCommonData>();
};

class VLBTLEFootpodData : public VLFootpodData {
  public:
    struct Features {
        bool bInstStrideLengthMeasurementSupported = false;
        bool bTotalDistanceMeasurementSupported = false;
        bool bWalkingOrRunningSupported = false;
        bool bCalibrationSupported = false;
        bool bMultipleSensorLocationsSupported = false;
    };

    VLBTLEFootpodData() = default;
    VLBTLEFootpodData(double time, bool hasFeatures)
        : VLFootpodData(time), hasFeatures_(hasFeatures) {}

    // The feature record, or none when the sensor's features were not read.
    Features* pstFeatures() { return hasFeatures_ ? &features_ : nullptr; }
    const Features* pstFeatures() const { return hasFeatures_ ? &features_ : nullptr; }

    VL_PROPERTY(std::shared_ptr<VLBTLECommonData>, btleCommonData, setBtleCommonData,
                std::make_shared<VLBTLECommonData>())
    VL_PROPERTY(float, instStrideLength, setInstStrideLength, 0)
    VL_PROPERTY(int32_t, eSensorLocation, setESensorLocation, 0)

  private:
    bool hasFeatures_ = false;
    Features features_;
};
