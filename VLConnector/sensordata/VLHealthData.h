#pragma once
// Proximity, thermometer and blood-pressure snapshots of Bluetooth LE health devices.

#include <cstdint>
#include <memory>
#include <optional>

#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensordata/VLProperty.h"
#include "VLConnector/sensordata/VLSensorData.h"

class VLProximityData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;

    VL_PROPERTY(std::shared_ptr<VLBTLECommonData>, btleCommonData, setBtleCommonData,
                std::make_shared<VLBTLECommonData>())
    VL_PROPERTY(int32_t, alertLevel, setAlertLevel, 0)
    VL_PROPERTY(int32_t, txPowerLevel, setTxPowerLevel, 0)
};

class VLHealthThermometerData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;

    VL_PROPERTY(std::shared_ptr<VLBTLECommonData>, btleCommonData, setBtleCommonData,
                std::make_shared<VLBTLECommonData>())
    // Degrees Celsius; none when the thermometer sent no number.
    VL_PROPERTY(std::optional<float>, temperature, setTemperature, std::nullopt)
    VL_PROPERTY(int32_t, temperatureType, setTemperatureType, 0)
};

class VLBloodPressureData : public VLSensorData {
  public:
    struct Status {
        bool bBodyMovementDetected = false;
        bool bCuffTooLoose = false;
        bool bIrregularPulseDetected = false;
        int32_t pulseRange = 0;
        bool bImproperPosition = false;
    };

    VLBloodPressureData() = default;
    VLBloodPressureData(double time, bool hasStatus) : VLSensorData(time), hasStatus_(hasStatus) {}

    bool isStatusPresent() const { return hasStatus_; }
    // The measurement status, or none when the measurement carried none.
    Status* pstStatus() { return hasStatus_ ? &status_ : nullptr; }
    const Status* pstStatus() const { return hasStatus_ ? &status_ : nullptr; }

    VL_PROPERTY(std::shared_ptr<VLBTLECommonData>, btleCommonData, setBtleCommonData,
                std::make_shared<VLBTLECommonData>())
    // mmHg and beats per minute; none where the cuff gave no number.
    VL_PROPERTY(std::optional<float>, systolic, setSystolic, std::nullopt)
    VL_PROPERTY(std::optional<float>, diastolic, setDiastolic, std::nullopt)
    VL_PROPERTY(std::optional<float>, meanArterialPressure, setMeanArterialPressure, std::nullopt)
    VL_PROPERTY(std::optional<float>, heartRate, setHeartRate, std::nullopt)
    VL_PROPERTY(double, timestamp, setTimestamp, 0)
    // The cuff's user as it sent it: 0 also when the measurement named no user, and 255 the
    // cuff's own "unknown user" (every other value, 0 included, is one of its users).
    VL_PROPERTY(uint8_t, userId, setUserId, 0)
    VL_PROPERTY(bool, isMeasurementInProgress, setIsMeasurementInProgress, false)
    // While a measurement runs; none otherwise.
    VL_PROPERTY(std::optional<float>, cuffPressure, setCuffPressure, std::nullopt)

  private:
    bool hasStatus_ = false;
    Status status_;
};
