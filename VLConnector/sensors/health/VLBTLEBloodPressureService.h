#pragma once
// The Blood Pressure service (0x1810): binds the measurement, intermediate cuff pressure and
// feature; a snapshot shows the running cuff pressure while a measurement is in progress and
// the final values once it has arrived.

#include <atomic>
#include <memory>
#include <mutex>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensors/health/VLBloodPressureCharacteristics.h"

class VLBTLEBloodPressureService : public VLBTLEServiceProcessor {
  public:
    static constexpr uint16_t kServiceNumber = 0x1810;

    VLBTLEBloodPressureService();

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    // A VLBloodPressureData, or none before the first measurement or cuff pressure.
    std::shared_ptr<VLSensorData> getData() override;
    void reset() override;
    // A measurement the link took with it is over: the cuff pressure it had reached is no
    // longer shown as running.
    void peripheralConnectionInterrupted() override;

    bool isInProgress() const { return bInProgress_; }
    std::shared_ptr<VLBPMeasurementCh> bpMeasurementCh() const;
    std::shared_ptr<VLBPFeatureCh> bpFeatureCh() const;
    std::shared_ptr<VLIntermediateCuffPressureCh> intermediatePressureCh() const;

  private:
    mutable std::mutex mutex_;  // the decoders, bound on the Bluetooth queue
    std::shared_ptr<VLBPMeasurementCh> bpMeasurementCh_;
    std::shared_ptr<VLBPFeatureCh> bpFeatureCh_;
    std::shared_ptr<VLIntermediateCuffPressureCh> intermediatePressureCh_;
    std::atomic<bool> bInProgress_{false};
};
