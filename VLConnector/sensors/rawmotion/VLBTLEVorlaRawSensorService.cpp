#include "VLConnector/sensors/rawmotion/VLBTLEVorlaRawSensorService.h"

#include <algorithm>
#include <array>

#include "VLConnector/btle/VLUUIDServices.h"
#include "platform/ble/Attributes.h"
#include "platform/runtime/DispatchQueue.h"

namespace {
constexpr int64_t kAccelerometerStream = 1;
}  // namespace

VLBTLEVorlaRawSensorService::VLBTLEVorlaRawSensorService() {
    setSensorType(VL_SENSORTYPE_VORLA_RAW_SENSOR);
}

VLBTLEVorlaRawSensorService::~VLBTLEVorlaRawSensorService() = default;

#define VL_DELEGATE_ACCESSORS(Type, getter, setter, field)              \
    std::shared_ptr<Type> VLBTLEVorlaRawSensorService::getter() const { \
        std::lock_guard<std::mutex> lock(mutex_);                       \
        return field.lock();                                            \
    }                                                                   \
    void VLBTLEVorlaRawSensorService::setter(std::weak_ptr<Type> d) {   \
        std::lock_guard<std::mutex> lock(mutex_);                       \
        field = std::move(d);                                           \
    }

VL_DELEGATE_ACCESSORS(VLVorlaRawSensorControlEventsDelegate, controlEventsDelegate,
                      setControlEventsDelegate, controlEventsDelegate_)
VL_DELEGATE_ACCESSORS(VLVorlaRawSensorMeasurementEventsDelegate, measurementEventsDelegate,
                      setMeasurementEventsDelegate, measurementEventsDelegate_)
VL_DELEGATE_ACCESSORS(VLVorlaRawSensorControlEventsDelegate,
                      controlEventsDelegateForMotionAnalysisCalibration,
                      setControlEventsDelegateForMotionAnalysisCalibration,
                      controlEventsDelegateForCalibration_)
VL_DELEGATE_ACCESSORS(VLVorlaRawSensorMeasurementEventsDelegate,
                      measurementEventsDelegateForMotionAnalysisCalibration,
                      setMeasurementEventsDelegateForMotionAnalysisCalibration,
                      measurementEventsDelegateForCalibration_)
#undef VL_DELEGATE_ACCESSORS

std::shared_ptr<VLVorlaRawSensorControlPointCh> VLBTLEVorlaRawSensorService::controlPointCh()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return controlPointCh_;
}

std::shared_ptr<VLVorlaRawSensorAccelerometerMeasurementCh>
VLBTLEVorlaRawSensorService::accelerometerMeasurementCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accelerometerMeasurementCh_;
}

bool VLBTLEVorlaRawSensorService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    if (!VLBTLEServiceProcessor::startUpdatingForService(service, peripheral))
        return false;
    if (!service || VLUUIDServices::shortUUID(service->uuid()) != kServiceNumber)
        return true;
    auto self = std::static_pointer_cast<VLBTLEVorlaRawSensorService>(shared_from_this());
    for (const auto& characteristic : service->characteristics()) {
        switch (VLUUIDServices::shortUUID(characteristic->uuid())) {
            case VLVorlaRawSensorAccelerometerMeasurementCh::kCharacteristicNumber: {
                if (auto old = accelerometerMeasurementCh()) {
                    old->resetUsingLock();
                    old->setMeasurementEventsDelegate({});
                }
                auto measurement = VLCharacteristicDecoder::initWithCharacteristic<
                    VLVorlaRawSensorAccelerometerMeasurementCh>(characteristic, peripheral,
                                                                VLCharacteristicUpdateTypeNotify);
                measurement->setMeasurementEventsDelegate(self);
                std::lock_guard<std::mutex> lock(mutex_);
                accelerometerMeasurementCh_ = measurement;
                break;
            }
            case VLVorlaRawSensorControlPointCh::kCharacteristicNumber: {
                auto old = controlPointCh();
                if (old) {
                    old->setControlEventsDelegate({});
                    old->resetUsingLock();
                }
                auto controlPoint =
                    VLCharacteristicDecoder::initWithCharacteristic<VLVorlaRawSensorControlPointCh>(
                        characteristic, peripheral, VLCharacteristicUpdateTypeNotify);
                controlPoint->setControlEventsDelegate(self);
                rememberControlPoint(controlPoint);
                // The commands the sensor had not answered go on over the new link, in order.
                if (old)
                    controlPoint->takeOverCommandTransmit(*old);
                std::lock_guard<std::mutex> lock(mutex_);
                controlPointCh_ = controlPoint;
                break;
            }
            default:
                break;
        }
    }
    return true;
}

bool VLBTLEVorlaRawSensorService::isConnectionProcessDoneNowBecauseCharacteristic(
    const CharacteristicPtr& characteristic, bool, bool didUpdateNotificationState,
    const Error* error) {
    auto controlPoint = controlPointCh();
    return didUpdateNotificationState && !error && controlPoint &&
           controlPoint->characteristic() == characteristic;
}

void VLBTLEVorlaRawSensorService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error)
        return;
    auto controlPoint = controlPointCh();
    auto measurement = accelerometerMeasurementCh();
    if (controlPoint && controlPoint->characteristic() == characteristic)
        controlPoint->decodeCharacteristicDataUsingLock();
    else if (measurement && measurement->characteristic() == characteristic)
        measurement->decodeCharacteristicDataUsingLock();
}

void VLBTLEVorlaRawSensorService::reset() {
    VLBTLEServiceProcessor::reset();
    if (auto controlPoint = controlPointCh())
        controlPoint->resetUsingLock();
    if (auto measurement = accelerometerMeasurementCh())
        measurement->resetUsingLock();
}

void VLBTLEVorlaRawSensorService::resetSensorData() {
    if (auto measurement = accelerometerMeasurementCh())
        measurement->resetUsingLock();
}

bool VLBTLEVorlaRawSensorService::activateMeasurements(const VLMeasurementIdList& ids) {
    auto controlPoint = controlPointCh();
    return controlPoint ? controlPoint->activateMeasurements(ids) : false;
}

bool VLBTLEVorlaRawSensorService::deactivateMeasurements(const VLMeasurementIdList& ids) {
    auto controlPoint = controlPointCh();
    return controlPoint ? controlPoint->deactivateMeasurements(ids) : false;
}

bool VLBTLEVorlaRawSensorService::isMeasurementActive(int64_t id) const {
    auto controlPoint = controlPointCh();
    return controlPoint && controlPoint->isMeasurementActive(id);
}

// ---- relays ----

void VLBTLEVorlaRawSensorService::passControlResultLater(
    bool activation, const std::optional<VLMeasurementIdList>& ids, const VLOptionalError& error) {
    auto self = std::static_pointer_cast<VLBTLEVorlaRawSensorService>(shared_from_this());
    // Told to the delegates there are when the result comes (a connection that ends lets go of
    // them on the main thread right after its commands' last results).
    std::array delegates{self->controlEventsDelegate(),
                         self->controlEventsDelegateForMotionAnalysisCalibration()};
    platform::DispatchQueue::main()->async([self, activation, ids, error,
                                            delegates = std::move(delegates)] {
        for (const auto& d : delegates) {
            if (!d)
                continue;
            if (activation)
                d->vorlaRawSensorControlDidActivateMeasurements(*self, ids, error);
            else
                d->vorlaRawSensorControlDidDeactivateMeasurements(*self, ids, error);
        }
    });
}

void VLBTLEVorlaRawSensorService::vorlaRawSensorControlDidActivateMeasurements(
    VLVorlaRawSensorEventSource&, const std::optional<VLMeasurementIdList>& ids,
    const VLOptionalError& error) {
    // The accelerometer stream starts afresh: numbering and rate are new.
    if (ids && std::find(ids->begin(), ids->end(), kAccelerometerStream) != ids->end()) {
        if (auto measurement = accelerometerMeasurementCh())
            measurement->resetUsingLock();
    }
    passControlResultLater(true, ids, error);
}

void VLBTLEVorlaRawSensorService::vorlaRawSensorControlDidDeactivateMeasurements(
    VLVorlaRawSensorEventSource&, const std::optional<VLMeasurementIdList>& ids,
    const VLOptionalError& error) {
    passControlResultLater(false, ids, error);
}

void VLBTLEVorlaRawSensorService::
    vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
        VLVorlaRawSensorEventSource&, uint64_t sampleRate, const VLOptionalError& error) {
    for (const auto& d :
         {measurementEventsDelegate(), measurementEventsDelegateForMotionAnalysisCalibration()}) {
        if (d)
            d->vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
                *this, sampleRate, error);
    }
}

void VLBTLEVorlaRawSensorService::vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
    VLVorlaRawSensorEventSource&, const VLRawSamplePtr& sample, const VLOptionalError& error) {
    for (const auto& d :
         {measurementEventsDelegate(), measurementEventsDelegateForMotionAnalysisCalibration()}) {
        if (d)
            d->vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(*this, sample, error);
    }
}
