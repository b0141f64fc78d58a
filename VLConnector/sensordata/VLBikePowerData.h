#pragma once
// The processed snapshot of a power meter or smart trainer, with its derived speed, coasting
// state and display texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensordata/VLProperty.h"
#include "VLConnector/sensordata/VLSensorData.h"

class VLBikePowerData_Deprecated : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;

    virtual float fpAccumulatedTorque() const { return fpAccumulatedTorque_; }
    void setFpAccumulatedTorque(float v) { fpAccumulatedTorque_ = v; }

    VL_PROPERTY(float, fpAccumulatedPower, setFpAccumulatedPower, 0)
    VL_PROPERTY(uint32_t, ulAccumulatedTicks, setUlAccumulatedTicks, 0)
    VL_PROPERTY(float, fpCalculatedCrankTicks, setFpCalculatedCrankTicks, 0)
    VL_PROPERTY(uint8_t, ucInstCadence, setUcInstCadence, 0)
    VL_PROPERTY(uint32_t, ulAveragePower, setUlAveragePower, 0)
    VL_PROPERTY(uint8_t, ucEventCount, setUcEventCount, 0)
    VL_PROPERTY(double, timestamp, setTimestamp, 0)
    VL_PROPERTY(bool, timestampOverflow, setTimestampOverflow, false)

  private:
    float fpAccumulatedTorque_ = 0;
};

class VLBikePowerData : public VLBikePowerData_Deprecated {
  public:
    VLBikePowerData() = default;
    // Snapshot time and the arrival times of the last wheel and crank events (seconds since
    // 2001-01-01).
    VLBikePowerData(double time, double wheelTime, double cadenceTime);

    // Metres per second; none once no wheel event came within the coasting time-out.
    std::optional<double> instantSpeed() const;
    // No crank event within the limit: the coasting time-out, or for a crank-only sensor about
    // one crank revolution plus a second (at most 7 s).
    bool isCoasting() const;

    std::string formattedPower(bool withUnits) const;
    std::string formattedCadence(bool withUnits) const;
    std::string formattedSpeed(bool withUnits) const;
    std::string formattedDistance(bool withUnits) const;

    bool isCrankRevolutionSupported() const { return crankRevolutionSupported_; }
    void setCrankRevolutionSupported(bool v) { crankRevolutionSupported_ = v; }
    bool isWheelRevolutionSupported() const { return wheelRevolutionSupported_; }
    void setWheelRevolutionSupported(bool v) { wheelRevolutionSupported_ = v; }

    VL_PROPERTY(VLBikePowerType, sensorType, setSensorType, VL_BIKE_POWER_TYPE_NONE)
    VL_PROPERTY(int32_t, sensorLocation, setSensorLocation, 0)
    VL_PROPERTY(int16_t, instantPower, setInstantPower, 0)  // watts
    VL_PROPERTY(uint16_t, instantCadence, setInstantCadence, 0)
    VL_PROPERTY(uint16_t, instantWheelRPM, setInstantWheelRPM, 0)
    VL_PROPERTY(double, accumulatedTorque, setAccumulatedTorque, 0)  // newton-metres
    VL_PROPERTY(double, accumulatedPower, setAccumulatedPower, 0)
    VL_PROPERTY(uint32_t, accumulatedEventCount, setAccumulatedEventCount, 0)
    VL_PROPERTY(double, accumulatedTime, setAccumulatedTime, 0)
    VL_PROPERTY(double, accumulatedTimestamp, setAccumulatedTimestamp, 0)
    VL_PROPERTY(bool, accumulatedTimestampOverflow, setAccumulatedTimestampOverflow, false)
    VL_PROPERTY(bool, cadenceSupported, setCadenceSupported, false)
    VL_PROPERTY(double, crankRevolutions, setCrankRevolutions, 0)
    VL_PROPERTY(double, crankTime, setCrankTime, 0)
    VL_PROPERTY(double, crankTimestamp, setCrankTimestamp, 0)
    VL_PROPERTY(bool, crankTimestampOverflow, setCrankTimestampOverflow, false)
    VL_PROPERTY(double, wheelRevolutions, setWheelRevolutions, 0)
    VL_PROPERTY(double, wheelTime, setWheelTime, 0)
    VL_PROPERTY(double, wheelTimestamp, setWheelTimestamp, 0)
    VL_PROPERTY(bool, wheelTimestampOverflow, setWheelTimestampOverflow, false)
    // Percent; -1 when the sensor does not report them.
    VL_PROPERTY(float, leftTorqueEffectiveness, setLeftTorqueEffectiveness, -1.0f)
    VL_PROPERTY(float, rightTorqueEffectiveness, setRightTorqueEffectiveness, -1.0f)
    VL_PROPERTY(float, leftPedalSmoothness, setLeftPedalSmoothness, -1.0f)
    VL_PROPERTY(float, rightPedalSmoothness, setRightPedalSmoothness, -1.0f)

  private:
    bool crankRevolutionSupported_ = false;
    bool wheelRevolutionSupported_ = false;
    double lastWheelDataTime_ = 0;
    double lastCadenceDataTime_ = 0;
};

class VLBTLEBikePowerData : public VLBikePowerData {
  public:
    using VLBikePowerData::VLBikePowerData;

    // The accumulated torque of the Bluetooth LE measurement.
    float fpAccumulatedTorque() const override { return static_cast<float>(accumulatedTorque()); }

    VL_PROPERTY(std::shared_ptr<VLBTLECommonData>, btleCommonData, setBtleCommonData,
                std::make_shared<VLBTLECommonData>())
};
