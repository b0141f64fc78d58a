#include "VLConnector/sensors/health/VLBTLEGlucoseService.h"

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensordata/VLGlucoseData.h"
#include "VLConnector/sensors/health/VLScopedDecoderLock.h"
#include "platform/ble/Attributes.h"

namespace {
template <class T>
bool owns(const std::shared_ptr<T>& decoder,
          const VLBTLEServiceProcessor::CharacteristicPtr& characteristic) {
    return decoder && decoder->characteristic() == characteristic;
}
}  // namespace

VLBTLEGlucoseService::VLBTLEGlucoseService() {
    setSensorType(VL_SENSORTYPE_BTLE_GLUCOSE);
    reset();
}

std::shared_ptr<VLBTLEGlucoseDelegate> VLBTLEGlucoseService::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void VLBTLEGlucoseService::setDelegate(std::weak_ptr<VLBTLEGlucoseDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VLGlucoseMeasurementCh> VLBTLEGlucoseService::glucoseMeasurementCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return glucoseMeasurementCh_;
}

std::shared_ptr<VLGlucoseMeasurementContextCh> VLBTLEGlucoseService::glucoseMeasurementContextCh()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return glucoseMeasurementContextCh_;
}

std::shared_ptr<VLGlucoseFeatureCh> VLBTLEGlucoseService::glucoseFeatureCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return glucoseFeatureCh_;
}

std::shared_ptr<VLRecordAccessControlPointCh> VLBTLEGlucoseService::recordAccessControlPointCh()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recordAccessControlPointCh_;
}

bool VLBTLEGlucoseService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    const bool started = VLBTLEServiceProcessor::startUpdatingForService(service, peripheral);
    if (!started || !service || VLUUIDServices::shortUUID(service->uuid()) != kServiceNumber)
        return started;
    for (const auto& c : service->characteristics()) {
        switch (VLUUIDServices::shortUUID(c->uuid())) {
            case VLGlucoseMeasurementCh::kCharacteristicNumber:
                bindDecoder(glucoseMeasurementCh_, mutex_, c, peripheral,
                            VLCharacteristicUpdateTypeNotify);
                break;
            case VLGlucoseMeasurementContextCh::kCharacteristicNumber:
                bindDecoder(glucoseMeasurementContextCh_, mutex_, c, peripheral,
                            VLCharacteristicUpdateTypeNotify);
                break;
            case VLGlucoseFeatureCh::kCharacteristicNumber:
                bindDecoder(glucoseFeatureCh_, mutex_, c, peripheral,
                            VLCharacteristicUpdateTypeRead);
                break;
            case VLRecordAccessControlPointCh::kCharacteristicNumber:
                bindDecoder(recordAccessControlPointCh_, mutex_, c, peripheral,
                            VLCharacteristicUpdateTypeNotify);
                break;
            default:
                break;
        }
    }
    return started;
}

void VLBTLEGlucoseService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error || !characteristic)
        return;
    if (auto m = glucoseMeasurementCh(); owns(m, characteristic)) {
        const bool decoded = m->decodeCharacteristicDataUsingLock();
        setHasData(decoded);
        // A value that does not decode is no new record.
        if (!decoded)
            return;
        if (auto record = std::static_pointer_cast<VLBTLEGlucoseData>(getData()))
            delegateReceiveRecord(std::move(record));
    } else if (auto c = glucoseMeasurementContextCh(); owns(c, characteristic)) {
        setHasData(c->decodeCharacteristicDataUsingLock());
    } else if (auto f = glucoseFeatureCh(); owns(f, characteristic)) {
        setHasData(f->decodeCharacteristicDataUsingLock());
    } else if (auto cp = recordAccessControlPointCh(); owns(cp, characteristic)) {
        if (!cp->decodeCharacteristicDataUsingLock())
            return;
        int32_t opCode = 0;
        std::optional<std::vector<uint8_t>> payload;
        {
            VLScopedDecoderLock lock(cp);
            if (!lock || !cp->hasCommandResponse())
                return;
            opCode = cp->ucOpCode();
            payload = cp->commandResponse();
        }
        if (payload)
            delegateCommandResponse(opCode, std::move(*payload));
    }
}

std::shared_ptr<VLSensorData> VLBTLEGlucoseService::getData() {
    setHasData(false);
    auto data = std::make_shared<VLBTLEGlucoseData>();
    bool any = false;
    if (auto m = glucoseMeasurementCh()) {
        VLScopedDecoderLock lock(m);
        if (lock && m->hasData()) {
            auto* r = data->pstGlucoseMeasurement();
            r->usSequence = m->usSequence();
            r->baseTime = m->baseTime();
            r->ssTimeOffset = m->ssTimeOffset();
            r->concentration = m->concentration();
            r->sampleType = m->ucSampleType();
            r->sampleLocation = m->ucSampleLocation();
            r->sensorStatus.usStatus = m->usStatus();
            any = true;
        }
    }
    if (auto c = glucoseMeasurementContextCh()) {
        VLScopedDecoderLock lock(c);
        if (lock && c->hasData()) {
            auto* r = data->pstGlucoseMeasurementContext();
            r->usSequence = c->usSequence();
            r->carbohydrateId = c->ucCarbId();
            r->carbohydrate = c->carbohydrate();
            r->mealInfo = c->ucMealInfo();
            r->testerInfo = c->ucTesterInfo();
            r->healthInfo = c->ucHealthInfo();
            r->usExerciseDuration = c->usExerciseDuration();
            r->ucExerciseIntensity = c->ucExerciseIntensity();
            r->medicationId = c->ucMedicationId();
            r->medication = c->medication();
            r->medicationUnits = c->ucMedUnits();
            r->hbA1c = c->hbA1c();
            any = true;
        }
    }
    if (auto f = glucoseFeatureCh()) {
        VLScopedDecoderLock lock(f);
        if (lock && f->hasData()) {
            const auto& in = f->features();
            auto* r = data->pstDeviceFeatures();
            r->bLowBatteryDetect = in.bLowBatteryDetect;
            r->bSensorMalfunctionDetect = in.bSensorMalfunctionDetect;
            r->bSampleSize = in.bSampleSize;
            r->bStripInsertErrorDetect = in.bStripInsertErrorDetect;
            r->bStripTypeErrorDetect = in.bStripTypeErrorDetect;
            r->bResultHighLowDetect = in.bResultHighLowDetect;
            r->bTempHighLowDetect = in.bTempHighLowDetect;
            r->bReadInterruptDetect = in.bReadInterruptDetect;
            r->bGeneralDeviceFault = in.bGeneralDeviceFault;
            r->bTimeFault = in.bTimeFault;
            r->bMultipleBond = in.bMultipleBond;
            any = true;
        }
    }
    if (!any)
        return nullptr;
    if (auto d = serviceDelegate())
        d->btleServiceRequestsCommonDataConfiguration(*this, *data->btleCommonData());
    return data;
}

void VLBTLEGlucoseService::reset() {
    VLBTLEServiceProcessor::reset();
    if (auto d = glucoseMeasurementCh())
        d->resetUsingLock();
    if (auto d = glucoseMeasurementContextCh())
        d->resetUsingLock();
    if (auto d = glucoseFeatureCh())
        d->resetUsingLock();
}

bool VLBTLEGlucoseService::sendRecordCommand(uint8_t opCode, uint8_t op,
                                             const std::optional<std::vector<uint8_t>>& operands) {
    auto cp = recordAccessControlPointCh();
    if (!cp)
        return false;
    std::vector<uint8_t> packet{opCode, op};
    if (operands)
        packet.insert(packet.end(), operands->begin(), operands->end());
    return cp->writeToCharacteristic(packet);
}

void VLBTLEGlucoseService::delegateReceiveRecord(std::shared_ptr<VLBTLEGlucoseData> record) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    VLRunOnMainThread([weak, record = std::move(record)] {
        auto self = std::static_pointer_cast<VLBTLEGlucoseService>(weak.lock());
        if (auto d = self ? self->delegate() : nullptr)
            d->glucoseConnectionDidReceiveRecord(nullptr, record);
    });
}

void VLBTLEGlucoseService::delegateCommandResponse(int32_t opCode, std::vector<uint8_t> payload) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    VLRunOnMainThread([weak, opCode, payload = std::move(payload)] {
        auto self = std::static_pointer_cast<VLBTLEGlucoseService>(weak.lock());
        if (auto d = self ? self->delegate() : nullptr)
            d->glucoseConnectionDidReceiveCommandResponse(nullptr, opCode, payload);
    });
}
