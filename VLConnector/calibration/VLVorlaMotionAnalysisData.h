#pragma once
// One snapshot of the motion strap's motion-analysis characteristic: the activity the strap
// detects, its motion count and cadence, and one group of values per activity. The decoder
// fills a new record per notification and publishes it; readers only read published records.
// Optional values stay absent when the decoder had nothing for them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VLConnector/calibration/VLVorlaRunningSmoothness.h"
#include "VLConnector/sensordata/VLProperty.h"
#include "VLConnector/sensordata/VLSensorData.h"

// Motion-strap activity codes, shared by the record and the calibration profiles.
enum : int64_t {
    VLVorlaMotionActivityNone = 0,
    VLVorlaMotionActivityRunningLegacy = 1,
    VLVorlaMotionActivityIndoorCycling = 2,
    VLVorlaMotionActivityIndoorCyclingAlt = 3,
    VLVorlaMotionActivityXCounting = 5,
    VLVorlaMotionActivityRunning = 6,
    VLVorlaMotionActivityElliptical = 7,
};

class VLVorlaMotionAnalysisData : public VLSensorData {
  public:
    using OptionalDouble = std::optional<double>;
    using OptionalU16 = std::optional<uint16_t>;
    using OptionalU32 = std::optional<uint32_t>;
    using SmoothnessPtr = std::shared_ptr<VLVorlaRunningSmoothnessData>;

    using VLSensorData::VLSensorData;

    // Seconds from motionTimestamp to now; 0 when the motion time lies in the future.
    double timeSinceMotion() const;
    // The settings' stale text when stale, otherwise the cadence with one decimal.
    std::string formattedCadence() const;

    VL_PROPERTY(int64_t, activityType, setActivityType, 0)
    VL_PROPERTY(int64_t, underlyingActivityType, setUnderlyingActivityType, 0)
    VL_PROPERTY(double, motionTimestamp, setMotionTimestamp, 0)  // seconds since 2001-01-01
    VL_PROPERTY(uint32_t, motionCount, setMotionCount, 0)
    VL_PROPERTY(double, cadenceRPM, setCadenceRPM, 0)
    VL_PROPERTY(OptionalDouble, runningSquaredJerkX, setRunningSquaredJerkX, std::nullopt)
    VL_PROPERTY(OptionalDouble, runningSquaredJerkY, setRunningSquaredJerkY, std::nullopt)
    VL_PROPERTY(OptionalDouble, runningSquaredJerkZ, setRunningSquaredJerkZ, std::nullopt)
    VL_PROPERTY(SmoothnessPtr, runningSmoothnessData, setRunningSmoothnessData, nullptr)
    VL_PROPERTY(OptionalDouble, runningGroundContactTimeSeconds, setRunningGroundContactTimeSeconds,
                std::nullopt)
    VL_PROPERTY(OptionalDouble, runningVerticalOscillationMetres,
                setRunningVerticalOscillationMetres, std::nullopt)
    VL_PROPERTY(int64_t, runningIsRunningStatus, setRunningIsRunningStatus, 0)
    VL_PROPERTY(OptionalU16, indoorCyclingTrunkAngleDegrees, setIndoorCyclingTrunkAngleDegrees,
                std::nullopt)
    VL_PROPERTY(int64_t, indoorCyclingRiderPosition, setIndoorCyclingRiderPosition, 0)
    VL_PROPERTY(OptionalU32, indoorCyclingCumulativeSittingTime,
                setIndoorCyclingCumulativeSittingTime, std::nullopt)
    VL_PROPERTY(OptionalU32, indoorCyclingCumulativeStandingTime,
                setIndoorCyclingCumulativeStandingTime, std::nullopt)
    VL_PROPERTY(OptionalDouble, xCountingCumulativeMovingTime, setXCountingCumulativeMovingTime,
                std::nullopt)
    VL_PROPERTY(OptionalDouble, xCountingCumulativeCorrectPositionHeldTime,
                setXCountingCumulativeCorrectPositionHeldTime, std::nullopt)
    VL_PROPERTY(OptionalDouble, xCountingCumulativeIncorrectPositionHeldTime,
                setXCountingCumulativeIncorrectPositionHeldTime, std::nullopt)
    VL_PROPERTY(int64_t, xCountingCurrentDeviceOrientation, setXCountingCurrentDeviceOrientation, 0)
    VL_PROPERTY(OptionalDouble, ellipticalInstantaneousSpeed, setEllipticalInstantaneousSpeed,
                std::nullopt)
};
