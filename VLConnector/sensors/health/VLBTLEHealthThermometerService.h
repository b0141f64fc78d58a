#pragma once
// The Health Thermometer service (0x1809): binds the temperature measurement, temperature type,
// intermediate temperature and measurement interval; snapshots carry the last measurement.

#include <memory>
#include <mutex>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensors/health/VLHealthThermometerCharacteristics.h"

class VLBTLEHealthThermometerService : public VLBTLEServiceProcessor {
  public:
    static constexpr uint16_t kServiceNumber = 0x1809;

    VLBTLEHealthThermometerService();

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    // A VLHealthThermometerData, or none before the first measurement.
    std::shared_ptr<VLSensorData> getData() override;
    void reset() override;

    std::shared_ptr<VLTemperatureMeasurementCh> temperatureMeasurementCh() const;
    std::shared_ptr<VLTemperatureTypeCh> temperatureTypeCh() const;
    std::shared_ptr<VLIntermediateTemperatureCh> intermediateTemperatureCh() const;
    std::shared_ptr<VLMeasurementIntervalCh> measurementIntervalCh() const;

  private:
    mutable std::mutex mutex_;  // the decoders, bound on the Bluetooth queue
    std::shared_ptr<VLTemperatureMeasurementCh> temperatureMeasurementCh_;
    std::shared_ptr<VLTemperatureTypeCh> temperatureTypeCh_;
    std::shared_ptr<VLIntermediateTemperatureCh> intermediateTemperatureCh_;
    std::shared_ptr<VLMeasurementIntervalCh> measurementIntervalCh_;
};
