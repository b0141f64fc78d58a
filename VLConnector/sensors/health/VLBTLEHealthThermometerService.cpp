#include "VLConnector/sensors/health/VLBTLEHealthThermometerService.h"

#include "VLConnector/btle/VLScopedDecoderLock.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/sensordata/VLHealthData.h"
#include "platform/ble/Attributes.h"

VLBTLEHealthThermometerService::VLBTLEHealthThermometerService() {
    setSensorType(VL_SENSORTYPE_HEALTH_THERMOMETER);
}

std::shared_ptr<VLTemperatureMeasurementCh>
VLBTLEHealthThermometerService::temperatureMeasurementCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return temperatureMeasurementCh_;
}

std::shared_ptr<VLTemperatureTypeCh> VLBTLEHealthThermometerService::temperatureTypeCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return temperatureTypeCh_;
}

std::shared_ptr<VLIntermediateTemperatureCh>
VLBTLEHealthThermometerService::intermediateTemperatureCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return intermediateTemperatureCh_;
}

std::shared_ptr<VLMeasurementIntervalCh> VLBTLEHealthThermometerService::measurementIntervalCh()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return measurementIntervalCh_;
}

bool VLBTLEHealthThermometerService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    return startBindingCharacteristics(
        service, peripheral, kServiceNumber, [&](const CharacteristicPtr& c, uint16_t number) {
            switch (number) {
                case VLTemperatureMeasurementCh::kCharacteristicNumber:
                    bindDecoder(temperatureMeasurementCh_, mutex_, c, peripheral,
                                VLCharacteristicUpdateTypeNotify);
                    break;
                case VLTemperatureTypeCh::kCharacteristicNumber:
                    bindDecoder(temperatureTypeCh_, mutex_, c, peripheral,
                                VLCharacteristicUpdateTypeRead);
                    break;
                case VLIntermediateTemperatureCh::kIntermediateCharacteristicNumber:
                    bindDecoder(intermediateTemperatureCh_, mutex_, c, peripheral,
                                VLCharacteristicUpdateTypeIndicate);
                    break;
                case VLMeasurementIntervalCh::kCharacteristicNumber:
                    bindDecoder(measurementIntervalCh_, mutex_, c, peripheral,
                                VLCharacteristicUpdateTypeIndicate)
                        ->readCharacteristic();
                    break;
                default:
                    break;
            }
        });
}

void VLBTLEHealthThermometerService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error || !characteristic)
        return;
    if (auto m = temperatureMeasurementCh(); owns(m, characteristic))
        setHasData(m->decodeCharacteristicDataUsingLock());
    else if (auto t = temperatureTypeCh(); owns(t, characteristic))
        setHasData(t->decodeCharacteristicDataUsingLock());
    else if (auto i = intermediateTemperatureCh(); owns(i, characteristic))
        setHasData(i->decodeCharacteristicDataUsingLock());
    else if (auto n = measurementIntervalCh(); owns(n, characteristic))
        setHasData(n->decodeCharacteristicDataUsingLock());
}

std::shared_ptr<VLSensorData> VLBTLEHealthThermometerService::getData() {
    setHasData(false);
    auto measurement = temperatureMeasurementCh();
    if (!measurement)
        return nullptr;
    std::shared_ptr<VLHealthThermometerData> data;
    {
        VLScopedDecoderLock lock(measurement);
        if (!lock || !measurement->hasData())
            return nullptr;
        // As old as the measurement it shows.
        data = std::make_shared<VLHealthThermometerData>(measurement->dataTime());
        data->setTemperature(measurement->temperature());
        data->setTemperatureType(measurement->eTemperatureType());
    }
    if (auto d = serviceDelegate())
        d->btleServiceRequestsCommonDataConfiguration(*this, *data->btleCommonData());
    return data;
}

void VLBTLEHealthThermometerService::reset() {
    VLBTLEServiceProcessor::reset();
    if (auto d = temperatureMeasurementCh())
        d->resetUsingLock();
    if (auto d = temperatureTypeCh())
        d->resetUsingLock();
    if (auto d = intermediateTemperatureCh())
        d->resetUsingLock();
    if (auto d = measurementIntervalCh())
        d->resetUsingLock();
}
