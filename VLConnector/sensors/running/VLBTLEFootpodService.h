#pragma once
// The Running Speed and Cadence service (0x1814): binds the RSC measurement and feature, the
// sensor location, the SC control point and the treadmill control point (0xE008); builds
// footpod snapshots and passes treadmill answers to its delegate on the main thread.

#include <memory>
#include <optional>
#include <mutex>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensors/power/VLSensorLocationCh.h"
#include "VLConnector/sensors/running/VLRSCFeatureCh.h"
#include "VLConnector/sensors/running/VLRSCMeasurementCh.h"
#include "VLConnector/sensors/running/VLTreadmillControlPointCh.h"
#include "VLConnector/sensors/running/VLTreadmillDelegate.h"
#include "VLConnector/sensors/speedcadence/VLCSCControlPointCh.h"

class VLBTLEFootpodService : public VLBTLEServiceProcessor {
  public:
    static constexpr uint16_t kServiceNumber = 0x1814;

    VLBTLEFootpodService();
    ~VLBTLEFootpodService() override;

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    // A VLBTLEFootpodData, or none before the first measurement.
    std::shared_ptr<VLSensorData> getData() override;
    void reset() override;
    // As reset, and the stride count starts again too: every total of the sensor's data.
    void resetSensorData() override;

    // NO without a treadmill control point, else its answer.
    bool treadmillSetMode(int32_t mode);
    bool treadmillReadMode();
    bool treadmillSetIncline(float incline);
    bool treadmillReadIncline();
    bool treadmillSetWorkoutTime(double seconds);
    bool treadmillReadWorkoutTime();
    bool treadmillSetWorkoutType(int32_t type);
    bool treadmillReadWorkoutType();

    // Not owned: the footpod connection sets itself while connected.
    std::shared_ptr<VLTreadmillDelegate> treadmillDelegate() const;
    void setTreadmillDelegate(std::weak_ptr<VLTreadmillDelegate> delegate);

    std::shared_ptr<VLRSCMeasurementCh> rscMeasurementCh() const;
    std::shared_ptr<VLRSCFeatureCh> rscFeatureCh() const;
    std::shared_ptr<VLSensorLocationCh> sensorLocationCh() const;
    std::shared_ptr<VLCSCControlPointCh> scControlPointCh() const;
    std::shared_ptr<VLTreadmillControlPointCh> treadmillControlPointCh() const;

  private:
    void treadmillControlPointUpdated();
    // The report of an answer, by its bit; a request the treadmill never answered is told the
    // same way, with status VLTreadmillResponseStatusNoAnswer, one never written with
    // VLTreadmillResponseStatusNotSent, and a setting a newer one replaced with
    // VLTreadmillResponseStatusReplaced.
    // The treadmill refused a request (its answer bit): with its reason, or at the link.
    void reportTreadmillRefusal(int32_t response, int32_t status, std::optional<VLError> linkError);
    void reportTreadmillAnswer(int32_t response, int32_t status, int32_t mode, float incline,
                               double seconds, int32_t type);
    // On the main thread; posted there without waiting from any other thread.
    void report(std::function<void(VLTreadmillDelegate&)> call);

    mutable std::mutex mutex_;  // the decoders (bound on the Bluetooth queue) and the delegate
    std::weak_ptr<VLTreadmillDelegate> treadmillDelegate_;
    std::shared_ptr<VLRSCMeasurementCh> rscMeasurementCh_;
    std::shared_ptr<VLRSCFeatureCh> rscFeatureCh_;
    std::shared_ptr<VLSensorLocationCh> sensorLocationCh_;
    std::shared_ptr<VLCSCControlPointCh> scControlPointCh_;
    std::shared_ptr<VLTreadmillControlPointCh> treadmillControlPointCh_;
};
