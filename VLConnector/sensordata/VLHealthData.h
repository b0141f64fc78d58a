#pragma once
// Proximity, thermometer and blood-pressure snapshots of Bluetooth LE health devices.

#include <cstdint>
#include <memory>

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
    VL_PROPERTY(float, temperature, setTemperature, 0)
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
    VL_PROPERTY(float, systolic, setSystolic, 0)
    VL_PROPERTY(float, diastolic, setDiastolic, 0)
    VL_PROPERTY(float, meanArterialPressure, setMeanArterialPressure, 0)
    VL_PROPERTY(float, heartRate, setHeartRate, 0)
    VL_PROPERTY(double, timestamp, setTimestamp, 0)
    VL_PROPERTY(uint8_t, userId, setUserId, 0)
    VL_PROPERTY(bool, isMeasurementInProgress, setIsMeasurementInProgress, false)
    VL_PROPERTY(float, cuffPressure, setCuffPressure, 0)

  private:
    bool hasStatus_ = false;
    Status status_;
};
