#pragma once
// Snapshots of speed, cadence and speed-and-cadence sensors, with their display texts in the
// units of the connector settings.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLOdometerHistory.h"
#include "VLConnector/sensordata/VLProperty.h"
#include "VLConnector/sensordata/VLSensorData.h"

class VLBikeCadenceData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    // The settings' stale text once no crank event came within the coasting time-out.
    std::string formattedCadence(bool withUnits) const;

    VL_PROPERTY(uint32_t, accumCrankRevolutions, setAccumCrankRevolutions, 0)
    VL_PROPERTY(float, accumCadenceTime, setAccumCadenceTime, 0)  // seconds
    VL_PROPERTY(uint8_t, instantCrankRPM, setInstantCrankRPM, 0)
    VL_PROPERTY(double, timestamp, setTimestamp, 0)  // event time of the last crank event
    VL_PROPERTY(bool, timestampOverflow, setTimestampOverflow, false)
};

class VLBikeCadenceRawData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    const std::shared_ptr<VLCommonData>& commonData() const { return commonData_; }

    VL_PROPERTY(uint16_t, lastCadenceTime, setLastCadenceTime, 0)  // 1/1024 s
    VL_PROPERTY(uint16_t, totalCrankRevolutions, setTotalCrankRevolutions, 0)

  private:
    std::shared_ptr<VLCommonData> commonData_ = std::make_shared<VLCommonData>();
};

class VLBikeSpeedData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    std::string formattedSpeed(bool withUnits) const;
    // Never stale: the distance stays true while the wheel stands still.
    std::string formattedDistance(bool withUnits) const;

    VL_PROPERTY(uint32_t, accumWheelRevolutions, setAccumWheelRevolutions, 0)
    VL_PROPERTY(float, accumSpeedTime, setAccumSpeedTime, 0)
    VL_PROPERTY(uint16_t, instantWheelRPM, setInstantWheelRPM, 0)
    VL_PROPERTY(double, timestamp, setTimestamp, 0)
    VL_PROPERTY(bool, timestampOverflow, setTimestampOverflow, false)
};

class VLBikeSpeedRawData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    const std::shared_ptr<VLCommonData>& commonData() const { return commonData_; }

    VL_PROPERTY(uint16_t, lastSpeedTime, setLastSpeedTime, 0)
    VL_PROPERTY(uint16_t, totalWheelRevolutions, setTotalWheelRevolutions, 0)

  private:
    std::shared_ptr<VLCommonData> commonData_ = std::make_shared<VLCommonData>();
};

class VLBikeSpeedCadenceData : public VLSensorData {
  public:
    VLBikeSpeedCadenceData() = default;
    // Snapshot time and the times of the last wheel and crank data (seconds since 2001).
    VLBikeSpeedCadenceData(double time, double wheelTime, double cadenceTime);

    // Coasting is judged on the last crank and the last wheel data respectively.
    std::string formattedCadence(bool withUnits) const;
    std::string formattedSpeed(bool withUnits) const;
    std::string formattedDistance(bool withUnits) const;

    double lastWheelDataTime() const { return lastWheelDataTime_; }
    double lastCadenceDataTime() const { return lastCadenceDataTime_; }

    VL_PROPERTY(uint32_t, accumCrankRevolutions, setAccumCrankRevolutions, 0)
    VL_PROPERTY(float, accumCadenceTime, setAccumCadenceTime, 0)
    VL_PROPERTY(uint8_t, instantCrankRPM, setInstantCrankRPM, 0)
    VL_PROPERTY(double, cadenceTimestamp, setCadenceTimestamp, 0)
    VL_PROPERTY(bool, cadenceTimestampOverflow, setCadenceTimestampOverflow, false)
    VL_PROPERTY(uint32_t, accumWheelRevolutions, setAccumWheelRevolutions, 0)
    VL_PROPERTY(float, accumSpeedTime, setAccumSpeedTime, 0)
    VL_PROPERTY(uint16_t, instantWheelRPM, setInstantWheelRPM, 0)
    VL_PROPERTY(double, speedTimestamp, setSpeedTimestamp, 0)
    VL_PROPERTY(bool, speedTimestampOverflow, setSpeedTimestampOverflow, false)

  private:
    double lastWheelDataTime_ = 0;
    double lastCadenceDataTime_ = 0;
};

class VLBikeSpeedCadenceRawData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;

    VL_PROPERTY(uint16_t, lastCadenceTime, setLastCadenceTime, 0)
    VL_PROPERTY(uint16_t, totalCrankRevolutions, setTotalCrankRevolutions, 0)
    VL_PROPERTY(uint16_t, lastSpeedTime, setLastSpeedTime, 0)
    VL_PROPERTY(uint16_t, totalWheelRevolutions, setTotalWheelRevolutions, 0)
};

// The vendor extension of a speed and cadence sensor: its temperature and weekly odometer.
class VLVorlaCSCData {
  public:
    // Degrees Celsius; none when the sensor sent no number.
    VL_PROPERTY(std::optional<float>, temperature, setTemperature, std::nullopt)
    // When the temperature arrived, seconds since 2001-01-01.
    VL_PROPERTY(double, temperatureTime, setTemperatureTime, 0)
    VL_PROPERTY(std::shared_ptr<VLOdometerHistory>, odometerHistory, setOdometerHistory,
                std::make_shared<VLOdometerHistory>())
};

class VLBTLEBikeSpeedCadenceData : public VLBikeSpeedCadenceData {
  public:
    struct Features {
        bool bSpeedMeasurementSupported = false;
        bool bCadenceMeasurementSupported = false;
        bool bMultipleSensorLocationsSupported = false;
    };

    VLBTLEBikeSpeedCadenceData() = default;
    VLBTLEBikeSpeedCadenceData(double time, double wheelTime, double cadenceTime, bool hasFeatures)
        : VLBikeSpeedCadenceData(time, wheelTime, cadenceTime), hasFeatures_(hasFeatures) {}

    // The feature record, or none when the sensor's features were not read.
    Features* pstFeatures() { return hasFeatures_ ? &features_ : nullptr; }
    const Features* pstFeatures() const { return hasFeatures_ ? &features_ : nullptr; }

    VL_PROPERTY(std::shared_ptr<VLBTLECommonData>, btleCommonData, setBtleCommonData,
                std::make_shared<VLBTLECommonData>())
    VL_PROPERTY(uint32_t, ulOdometerWheelRevolutions, setUlOdometerWheelRevolutions, 0)
    VL_PROPERTY(std::shared_ptr<VLVorlaCSCData>, vorlaData, setVorlaData, nullptr)
    VL_PROPERTY(int32_t, eSensorLocation, setESensorLocation, 0)

  private:
    bool hasFeatures_ = false;
    Features features_;
};
