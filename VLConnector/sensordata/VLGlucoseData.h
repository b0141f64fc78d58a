#pragma once
// Glucose snapshots: the Bluetooth LE glucose meter's records and the ANT continuous monitor's.

#include <cstdint>
#include <memory>
#include <optional>

#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLProperty.h"
#include "VLConnector/sensordata/VLSensorData.h"
#include "platform/runtime/Clock.h"

class VLBTLEGlucoseData : public VLSensorData {
  public:
    struct DeviceFeatures {
        bool bLowBatteryDetect = false;
        bool bSensorMalfunctionDetect = false;
        bool bSampleSize = false;
        bool bStripInsertErrorDetect = false;
        bool bStripTypeErrorDetect = false;
        bool bResultHighLowDetect = false;
        bool bTempHighLowDetect = false;
        bool bReadInterruptDetect = false;
        bool bGeneralDeviceFault = false;
        bool bTimeFault = false;
        bool bMultipleBond = false;
    };

    // The sensor status annunciation: twelve flags from bit 0 up, four spare bits.
    struct SensorStatus {
        uint16_t usStatus = 0;
        bool bit(int n) const { return (usStatus >> n) & 1; }
        bool bBatteryLow() const { return bit(0); }
        bool bSensorMalfunction() const { return bit(1); }
        bool bSampleSizeInsufficient() const { return bit(2); }
        bool bStripInsertionError() const { return bit(3); }
        bool bStripTypeIncorrect() const { return bit(4); }
        bool bResultTooHigh() const { return bit(5); }
        bool bResultTooLow() const { return bit(6); }
        bool bTemperatureTooHigh() const { return bit(7); }
        bool bTemperatureTooLow() const { return bit(8); }
        bool bReadInterrupted() const { return bit(9); }
        bool bGeneralDeviceFault() const { return bit(10); }
        bool bTimeFault() const { return bit(11); }
    };

    struct Measurement {
        uint16_t usSequence = 0;
        double baseTime = 0;
        int16_t ssTimeOffset = 0;
        std::optional<float> concentration;  // none without a concentration
        int32_t sampleType = 0;
        int32_t sampleLocation = 0;
        SensorStatus sensorStatus;
    };

    struct MeasurementContext {
        uint16_t usSequence = 0;
        int32_t carbohydrateId = 0;
        std::optional<float> carbohydrate;
        int32_t mealInfo = 0;
        int32_t testerInfo = 0;
        int32_t healthInfo = 0;
        uint16_t usExerciseDuration = 0;
        uint8_t ucExerciseIntensity = 0;
        int32_t medicationId = 0;
        std::optional<float> medication;
        int32_t medicationUnits = 0;
        std::optional<float> hbA1c;
    };

    using VLSensorData::VLSensorData;

    // Always present; zero until a decoder fills them.
    DeviceFeatures* pstDeviceFeatures() { return &deviceFeatures_; }
    Measurement* pstGlucoseMeasurement() { return &measurement_; }
    MeasurementContext* pstGlucoseMeasurementContext() { return &context_; }
    const DeviceFeatures* pstDeviceFeatures() const { return &deviceFeatures_; }
    const Measurement* pstGlucoseMeasurement() const { return &measurement_; }
    const MeasurementContext* pstGlucoseMeasurementContext() const { return &context_; }

    VL_PROPERTY(std::shared_ptr<VLBTLECommonData>, btleCommonData, setBtleCommonData,
                std::make_shared<VLBTLECommonData>())

  private:
    DeviceFeatures deviceFeatures_;
    Measurement measurement_;
    MeasurementContext context_;
};

class VLGlucoseData : public VLSensorData {
  public:
    using OptionalDate = std::optional<platform::WallTime>;

    // The monitor's status byte: seven flags from bit 0 up and one spare bit.
    struct Status {
        uint8_t ucStatus = 0;
        bool bit(int n) const { return (ucStatus >> n) & 1; }
        bool bHighAlert() const { return bit(0); }
        bool bLowAlert() const { return bit(1); }
        bool bBelow55() const { return bit(2); }
        bool bRisingAlert() const { return bit(3); }
        bool bFallingAlert() const { return bit(4); }
        bool bRequestFurtherError() const { return bit(5); }
        bool bRequestFurtherStatus() const { return bit(6); }
    };

    using VLSensorData::VLSensorData;
    const std::shared_ptr<VLCommonData>& commonData() const { return commonData_; }

    VL_PROPERTY(Status, status, setStatus, {})
    VL_PROPERTY(OptionalDate, timestamp, setTimestamp, std::nullopt)
    VL_PROPERTY(uint16_t, usConcentration, setUsConcentration, 0)
    VL_PROPERTY(int32_t, rateOfChange, setRateOfChange, 0)
    VL_PROPERTY(OptionalDate, currentDeviceTime, setCurrentDeviceTime, std::nullopt)
    VL_PROPERTY(uint32_t, ulElapsedTime, setUlElapsedTime, 0)
    VL_PROPERTY(int32_t, risingAlertLevel, setRisingAlertLevel, 0)
    VL_PROPERTY(int32_t, fallingAlertLevel, setFallingAlertLevel, 0)
    VL_PROPERTY(uint16_t, usHighAlertLevel, setUsHighAlertLevel, 0)
    VL_PROPERTY(uint16_t, usLowAlertLevel, setUsLowAlertLevel, 0)

  private:
    std::shared_ptr<VLCommonData> commonData_ = std::make_shared<VLCommonData>();
};
