#pragma once
// The calibrators' view of the strap's raw motion sensor service (0xEE04). The calibrator takes
// the service's second pair of receivers, the one kept for motion-analysis calibration, so that
// the raw sensor connection an application may hold on the same strap keeps its own events.

#include <memory>
#include <mutex>

#include "VLConnector/calibration/VLCalibrationLinks.h"
#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorDelegates.h"

class VLBTLEVorlaRawSensorService;

class VLRawMotionSensorServiceLink
    : public VLRawMotionSensorLink,
      public VLVorlaRawSensorControlEventsDelegate,
      public VLVorlaRawSensorMeasurementEventsDelegate,
      public std::enable_shared_from_this<VLRawMotionSensorServiceLink> {
  public:
    explicit VLRawMotionSensorServiceLink(std::weak_ptr<VLBTLEVorlaRawSensorService> service);
    ~VLRawMotionSensorServiceLink() override;

    // NO when the service is gone or has no control point.
    bool activateMeasurements(const std::vector<int>& types) override;
    bool deactivateMeasurements(const std::vector<int>& types) override;
    bool isMeasurementActive(int type) const override;
    // Not owned; none clears (and lets go of the service's slot).
    void setControlEventsDelegate(VLRawMotionSensorEventsReceiver* receiver) override;
    void setMeasurementEventsDelegate(VLRawMotionSensorEventsReceiver* receiver) override;

    bool isLinkTo(const std::shared_ptr<VLBTLEVorlaRawSensorService>& service) const;

    // From the service, on the main thread.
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
    VLRawMotionSensorEventsReceiver* controlReceiver() const;
    VLRawMotionSensorEventsReceiver* measurementReceiver() const;

    std::weak_ptr<VLBTLEVorlaRawSensorService> service_;
    mutable std::mutex mutex_;
    VLRawMotionSensorEventsReceiver* controlReceiver_ = nullptr;
    VLRawMotionSensorEventsReceiver* measurementReceiver_ = nullptr;
};
