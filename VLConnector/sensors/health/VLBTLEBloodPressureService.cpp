#include "VLConnector/sensors/health/VLBTLEBloodPressureService.h"

#include "VLConnector/btle/VLScopedDecoderLock.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/sensordata/VLHealthData.h"
#include "platform/ble/Attributes.h"

VLBTLEBloodPressureService::VLBTLEBloodPressureService() {
    setSensorType(VL_SENSORTYPE_BLOOD_PRESSURE);
    reset();
}

std::shared_ptr<VLBPMeasurementCh> VLBTLEBloodPressureService::bpMeasurementCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bpMeasurementCh_;
}

std::shared_ptr<VLBPFeatureCh> VLBTLEBloodPressureService::bpFeatureCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bpFeatureCh_;
}

std::shared_ptr<VLIntermediateCuffPressureCh> VLBTLEBloodPressureService::intermediatePressureCh()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return intermediatePressureCh_;
}

bool VLBTLEBloodPressureService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    return startBindingCharacteristics(
        service, peripheral, kServiceNumber, [&](const CharacteristicPtr& c, uint16_t number) {
            switch (number) {
                case VLBPMeasurementCh::kCharacteristicNumber:
                    bindDecoder(bpMeasurementCh_, mutex_, c, peripheral,
                                VLCharacteristicUpdateTypeNotify);
                    break;
                case VLIntermediateCuffPressureCh::kIntermediateCharacteristicNumber:
                    bindDecoder(intermediatePressureCh_, mutex_, c, peripheral,
                                VLCharacteristicUpdateTypeNotify);
                    break;
                case VLBPFeatureCh::kCharacteristicNumber:
                    bindDecoder(bpFeatureCh_, mutex_, c, peripheral,
                                VLCharacteristicUpdateTypeRead);
                    break;
                default:
                    break;
            }
        });
}

void VLBTLEBloodPressureService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error || !characteristic)
        return;
    if (auto m = bpMeasurementCh(); owns(m, characteristic)) {
        setHasData(m->decodeCharacteristicDataUsingLock());
        bInProgress_ = false;
    } else if (auto f = bpFeatureCh(); owns(f, characteristic)) {
        setHasData(f->decodeCharacteristicDataUsingLock());
    } else if (auto i = intermediatePressureCh(); owns(i, characteristic)) {
        // A cuff pressure that does not decode still means a measurement runs; the snapshot
        // then shows the last good cuff pressure.
        i->decodeCharacteristicDataUsingLock();
        bInProgress_ = true;
        setHasData(true);
    }
}

std::shared_ptr<VLSensorData> VLBTLEBloodPressureService::getData() {
    setHasData(false);
    const bool inProgress = bInProgress_;
    std::shared_ptr<VLBPMeasurementCh> source =
        inProgress ? std::static_pointer_cast<VLBPMeasurementCh>(intermediatePressureCh())
                   : bpMeasurementCh();
    if (!source)
        return nullptr;
    std::shared_ptr<VLBloodPressureData> data;
    {
        VLScopedDecoderLock lock(source);
        if (!lock || !source->hasData())
            return nullptr;
        // As old as the value it shows: a cuff gone quiet, or out of reach, reads stale.
        data = std::make_shared<VLBloodPressureData>(source->dataTime(), source->hasStatus());
        data->setSystolic(source->systolic());
        data->setDiastolic(source->diastolic());
        data->setMeanArterialPressure(source->meanArterialPressure());
        data->setHeartRate(source->heartRate());
        data->setTimestamp(source->timestamp());
        data->setUserId(source->ucUserId());
        if (auto* status = data->pstStatus()) {
            const uint16_t bits = source->usStatus();
            status->bBodyMovementDetected = bits & 0x01;
            status->bCuffTooLoose = bits & 0x02;
            status->bIrregularPulseDetected = bits & 0x04;
            status->pulseRange = (bits >> 3) & 0x03;
            status->bImproperPosition = bits & 0x20;
        }
        data->setIsMeasurementInProgress(inProgress);
        data->setCuffPressure(inProgress ? source->systolic() : std::nullopt);
    }
    if (auto d = serviceDelegate())
        d->btleServiceRequestsCommonDataConfiguration(*this, *data->btleCommonData());
    return data;
}

void VLBTLEBloodPressureService::peripheralConnectionInterrupted() {
    VLBTLEServiceProcessor::peripheralConnectionInterrupted();
    bInProgress_ = false;
}

void VLBTLEBloodPressureService::reset() {
    VLBTLEServiceProcessor::reset();
    if (auto d = bpMeasurementCh())
        d->resetUsingLock();
    if (auto d = bpFeatureCh())
        d->resetUsingLock();
    if (auto d = intermediatePressureCh())
        d->resetUsingLock();
    bInProgress_ = false;
}
