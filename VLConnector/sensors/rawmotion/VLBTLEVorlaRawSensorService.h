#pragma once
// The raw sensor service (0xEE04): binds the raw sensor control point (0xE012) and the
// accelerometer measurement (0xE013), and passes activation results and samples, on the main
// thread, to its delegates (the raw sensor connection, and a second pair for calibration).

#include <memory>
#include <mutex>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorAccelerometerMeasurementCh.h"
#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorControlPointCh.h"

class VLBTLEVorlaRawSensorService : public VLBTLEServiceProcessor,
                                    public VLVorlaRawSensorEventSource,
                                    public VLVorlaRawSensorControlEventsDelegate,
                                    public VLVorlaRawSensorMeasurementEventsDelegate {
  public:
    static constexpr uint16_t kServiceNumber = 0xEE04;

    VLBTLEVorlaRawSensorService();
    ~VLBTLEVorlaRawSensorService() override;

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    // Complete once the control point is subscribed.
    bool isConnectionProcessDoneNowBecauseCharacteristic(const CharacteristicPtr& characteristic,
                                                         bool didValueUpdate,
                                                         bool didUpdateNotificationState,
                                                         const Error* error) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    void reset() override;
    void resetSensorData() override;

    // NO without a bound control point.
    bool activateMeasurements(const VLMeasurementIdList& ids);
    bool deactivateMeasurements(const VLMeasurementIdList& ids);
    // Whether the sensor last said it streams this measurement, whoever switched it on.
    bool isMeasurementActive(int64_t id) const;

    // Not owned.
    std::shared_ptr<VLVorlaRawSensorControlEventsDelegate> controlEventsDelegate() const;
    void setControlEventsDelegate(std::weak_ptr<VLVorlaRawSensorControlEventsDelegate> d);
    std::shared_ptr<VLVorlaRawSensorMeasurementEventsDelegate> measurementEventsDelegate() const;
    void setMeasurementEventsDelegate(std::weak_ptr<VLVorlaRawSensorMeasurementEventsDelegate> d);
    std::shared_ptr<VLVorlaRawSensorControlEventsDelegate>
    controlEventsDelegateForMotionAnalysisCalibration() const;
    void setControlEventsDelegateForMotionAnalysisCalibration(
        std::weak_ptr<VLVorlaRawSensorControlEventsDelegate> d);
    std::shared_ptr<VLVorlaRawSensorMeasurementEventsDelegate>
    measurementEventsDelegateForMotionAnalysisCalibration() const;
    void setMeasurementEventsDelegateForMotionAnalysisCalibration(
        std::weak_ptr<VLVorlaRawSensorMeasurementEventsDelegate> d);

    std::shared_ptr<VLVorlaRawSensorControlPointCh> controlPointCh() const;
    std::shared_ptr<VLVorlaRawSensorAccelerometerMeasurementCh> accelerometerMeasurementCh() const;

    // From the decoders.
    void vorlaRawSensorControlDidActivateMeasurements(VLVorlaRawSensorEventSource& sender,
                                                      const std::optional<VLMeasurementIdList>& ids,
                                                      const VLOptionalError& error) override;
    void vorlaRawSensorControlDidDeactivateMeasurements(
        VLVorlaRawSensorEventSource& sender, const std::optional<VLMeasurementIdList>& ids,
        const VLOptionalError& error) override;
    void vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
        VLVorlaRawSensorEventSource& sender, uint64_t sampleRate,
        const VLOptionalError& error) override;
    void vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
        VLVorlaRawSensorEventSource& sender, const VLRawSamplePtr& sample,
        const VLOptionalError& error) override;

  private:
    void passControlResultLater(bool activation, const std::optional<VLMeasurementIdList>& ids,
                                const VLOptionalError& error);

    mutable std::mutex mutex_;
    std::weak_ptr<VLVorlaRawSensorControlEventsDelegate> controlEventsDelegate_;
    std::weak_ptr<VLVorlaRawSensorMeasurementEventsDelegate> measurementEventsDelegate_;
    std::weak_ptr<VLVorlaRawSensorControlEventsDelegate> controlEventsDelegateForCalibration_;
    std::weak_ptr<VLVorlaRawSensorMeasurementEventsDelegate>
        measurementEventsDelegateForCalibration_;
    std::shared_ptr<VLVorlaRawSensorControlPointCh> controlPointCh_;
    std::shared_ptr<VLVorlaRawSensorAccelerometerMeasurementCh> accelerometerMeasurementCh_;
};
