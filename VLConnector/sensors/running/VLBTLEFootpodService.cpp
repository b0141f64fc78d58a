#include "VLConnector/sensors/running/VLBTLEFootpodService.h"

#include "VLConnector/btle/VLScopedDecoderLock.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensordata/VLFootpodData.h"
#include "platform/ble/Attributes.h"
#include "platform/runtime/Clock.h"

namespace {

constexpr uint16_t kSensorLocation = 0x2A5D;

}  // namespace

VLBTLEFootpodService::VLBTLEFootpodService() {
    setSensorType(VL_SENSORTYPE_FOOTPOD);
    reset();
}

VLBTLEFootpodService::~VLBTLEFootpodService() = default;

std::shared_ptr<VLTreadmillDelegate> VLBTLEFootpodService::treadmillDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return treadmillDelegate_.lock();
}

void VLBTLEFootpodService::setTreadmillDelegate(std::weak_ptr<VLTreadmillDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    treadmillDelegate_ = std::move(delegate);
}

std::shared_ptr<VLRSCMeasurementCh> VLBTLEFootpodService::rscMeasurementCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rscMeasurementCh_;
}

std::shared_ptr<VLRSCFeatureCh> VLBTLEFootpodService::rscFeatureCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rscFeatureCh_;
}

std::shared_ptr<VLSensorLocationCh> VLBTLEFootpodService::sensorLocationCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensorLocationCh_;
}

std::shared_ptr<VLCSCControlPointCh> VLBTLEFootpodService::scControlPointCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scControlPointCh_;
}

std::shared_ptr<VLTreadmillControlPointCh> VLBTLEFootpodService::treadmillControlPointCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return treadmillControlPointCh_;
}

bool VLBTLEFootpodService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    const bool started = VLBTLEServiceProcessor::startUpdatingForService(service, peripheral);
    if (!started || !service ||
        service->uuid() != VLUUIDServices::uuidFromServiceEnum(kServiceNumber))
        return started;
    using Decoder = VLCharacteristicDecoder;
    for (const auto& c : service->characteristics()) {
        if (isCharacteristic(c, VLRSCMeasurementCh::kCharacteristicNumber)) {
            if (auto measurement = rscMeasurementCh()) {
                // Strides and distance keep accumulating across a reconnection.
                measurement->reinitializeWithCharacteristic(c, peripheral,
                                                            VLCharacteristicUpdateTypeNotify);
            } else {
                measurement = Decoder::initWithCharacteristic<VLRSCMeasurementCh>(
                    c, peripheral, VLCharacteristicUpdateTypeNotify);
                addDataCharacteristic(measurement);
                std::lock_guard<std::mutex> lock(mutex_);
                rscMeasurementCh_ = measurement;
            }
        } else if (isCharacteristic(c, VLRSCFeatureCh::kCharacteristicNumber)) {
            bindDecoder(rscFeatureCh_, mutex_, c, peripheral, VLCharacteristicUpdateTypeRead);
        } else if (isCharacteristic(c, VLCSCControlPointCh::kCharacteristicNumber)) {
            bindDecoder(scControlPointCh_, mutex_, c, peripheral,
                        VLCharacteristicUpdateTypeIndicate);
        } else if (isCharacteristic(c, kSensorLocation)) {
            bindDecoder(sensorLocationCh_, mutex_, c, peripheral, VLCharacteristicUpdateTypeRead);
        } else if (isCharacteristic(c, VLTreadmillControlPointCh::kCharacteristicNumber)) {
            auto treadmill = bindDecoder(treadmillControlPointCh_, mutex_, c, peripheral,
                                         VLCharacteristicUpdateTypeIndicate);
            std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
            treadmill->setUnansweredRequestHandler(
                [weak](VLControlPointDecoder&, const VLControlPointDecoder::Bytes& packet,
                       VLControlPointRequestEnd end) {
                    auto self = std::static_pointer_cast<VLBTLEFootpodService>(weak.lock());
                    if (!self || packet.empty())
                        return;
                    const int32_t response = VLTreadmillControlPointCh::responseForRequest(packet[0]);
                    int32_t status = VLTreadmillResponseStatusNoAnswer;
                    switch (end) {
                        case VLControlPointRequestEnd::Refused:
                            // Refused at the link, with no error at hand: a refusal still, never
                            // "no answer".
                            self->reportTreadmillRefusal(response,
                                                         VLTreadmillResponseStatusWriteRefused,
                                                         std::nullopt);
                            return;
                        case VLControlPointRequestEnd::Replaced:
                            status = VLTreadmillResponseStatusReplaced;
                            break;
                        case VLControlPointRequestEnd::NotSent:
                            status = VLTreadmillResponseStatusNotSent;
                            break;
                        case VLControlPointRequestEnd::TimedOut:
                        case VLControlPointRequestEnd::Unanswered:
                            break;
                    }
                    self->reportTreadmillAnswer(response, status, 0, 0.0f, 0.0, 0);
                });
            treadmill->setRefusedRequestHandler([weak](VLControlPointDecoder&,
                                                       const VLControlPointDecoder::Bytes& packet,
                                                       const platform::ble::Error& error) {
                auto self = std::static_pointer_cast<VLBTLEFootpodService>(weak.lock());
                if (!self || packet.empty())
                    return;
                self->reportTreadmillRefusal(
                    VLTreadmillControlPointCh::responseForRequest(packet[0]),
                    VLTreadmillResponseStatusWriteRefused,
                    VLControlPointDecoder::writeRefusalError(error));
            });
        }
    }
    return started;
}

void VLBTLEFootpodService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error || !characteristic)
        return;
    if (auto m = rscMeasurementCh(); owns(m, characteristic)) {
        const double now = platform::Clock::referenceDateNow();
        setLastMessageTime(now);
        setHasData(m->decodeCharacteristicDataUsingLock(now));
    } else if (auto f = rscFeatureCh(); owns(f, characteristic)) {
        setHasData(f->decodeCharacteristicDataUsingLock());
    } else if (auto l = sensorLocationCh(); owns(l, characteristic)) {
        setHasData(l->decodeCharacteristicDataUsingLock());
    } else if (auto cp = scControlPointCh(); owns(cp, characteristic)) {
        cp->decodeCharacteristicDataUsingLock();
    } else if (owns(treadmillControlPointCh(), characteristic)) {
        treadmillControlPointUpdated();
    }
}

void VLBTLEFootpodService::treadmillControlPointUpdated() {
    auto cp = treadmillControlPointCh();
    if (!cp->decodeCharacteristicDataUsingLock())
        return;
    int32_t response = 0;
    int32_t status = 0;
    bool success = false;
    int32_t mode = 0;
    float incline = 0;
    double seconds = 0;
    int32_t type = 0;
    {
        VLScopedDecoderLock lock(cp);
        // A late or repeated answer to a request that has ended was told when it ended.
        if (!lock || cp->answersNothingWaiting())
            return;
        response = cp->eResponse();
        status = cp->eResponseStatus();
        success = cp->bResponseSuccess();
        mode = cp->eTreadmillMode();
        incline = cp->fpIncline();
        seconds = cp->workoutTime();
        type = cp->eWorkoutType();
    }
    // A refusal in the treadmill's own form (success byte not 1) is a refusal, whatever its
    // status byte says, and a read refused has no value.
    if (response != 0 && !success)
        reportTreadmillRefusal(response, status, std::nullopt);
    else
        reportTreadmillAnswer(response, status, mode, incline, seconds, type);
}

void VLBTLEFootpodService::reportTreadmillRefusal(int32_t response, int32_t status,
                                                  std::optional<VLError> linkError) {
    if (response == 0)
        return;
    report([response, status, linkError = std::move(linkError)](VLTreadmillDelegate& d) {
        d.fpConnectionDidReceiveRefusal(nullptr, response, status,
                                        linkError ? &*linkError : nullptr);
    });
}

void VLBTLEFootpodService::reportTreadmillAnswer(int32_t response, int32_t status, int32_t mode,
                                                 float incline, double seconds, int32_t type) {
    using CP = VLTreadmillControlPointCh;
    if (response & CP::ResponseAnySet) {
        report([response, status](VLTreadmillDelegate& d) {
            d.fpConnectionDidReceiveCommandResponse(nullptr, response, status);
        });
    } else if (response & CP::ResponseReadMode) {
        report([mode, status](VLTreadmillDelegate& d) {
            d.fpConnectionDidReceiveReadModeResponse(nullptr, mode, status);
        });
    } else if (response & CP::ResponseReadIncline) {
        report([incline, status](VLTreadmillDelegate& d) {
            d.fpConnectionDidReceiveReadInclineResponse(nullptr, incline, status);
        });
    } else if (response & CP::ResponseReadWorkoutTime) {
        report([seconds, status](VLTreadmillDelegate& d) {
            d.fpConnectionDidReceiveReadWorkoutTimeResponse(nullptr, seconds, status);
        });
    } else if (response & CP::ResponseReadWorkoutType) {
        report([type, status](VLTreadmillDelegate& d) {
            d.fpConnectionDidReceiveReadWorkoutTypeResponse(nullptr, type, status);
        });
    }
}

void VLBTLEFootpodService::report(std::function<void(VLTreadmillDelegate&)> call) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    VLRunOnMainThread([weak, call = std::move(call)] {
        auto self = std::static_pointer_cast<VLBTLEFootpodService>(weak.lock());
        if (auto d = self ? self->treadmillDelegate() : nullptr)
            call(*d);
    });
}

std::shared_ptr<VLSensorData> VLBTLEFootpodService::getData() {
    setHasData(false);
    auto measurement = rscMeasurementCh();
    if (!measurement || !measurement->hasData() || !isDecoderReadable(measurement.get()))
        return nullptr;
    std::optional<VLRSCFeatureCh::Features> features;
    if (auto f = rscFeatureCh()) {
        VLScopedDecoderLock lock(f);
        if (lock && f->hasData())
            features = f->stFeatures();
    }
    auto data = std::make_shared<VLBTLEFootpodData>(lastMessageTime(), features.has_value());
    data->setInstantaneousSpeed(measurement->fpInstSpeed());
    data->setCadence(measurement->ucInstCadence());
    data->setInstStrideLength(measurement->fpStrideLength());
    data->setAccumulatedDistance(measurement->ulAccumulatedDistance() / 10.0f);
    if (features) {
        auto* record = data->pstFeatures();
        record->bInstStrideLengthMeasurementSupported =
            features->bInstStrideLengthMeasurementSupported;
        record->bTotalDistanceMeasurementSupported = features->bTotalDistanceMeasurementSupported;
        record->bWalkingOrRunningSupported = features->bWalkingOrRunningSupported;
        record->bCalibrationSupported = features->bCalibrationSupported;
        record->bMultipleSensorLocationsSupported = features->bMultipleSensorLocationsSupported;
    }
    data->setAccumulatedStride(measurement->ulCalculatedStrideCount());
    data->setTimestamp(measurement->lastDataTime());
    if (auto location = sensorLocationCh()) {
        VLScopedDecoderLock lock(location);
        if (lock && location->hasData())
            data->setESensorLocation(location->eSensorLocation());
    }
    if (auto d = serviceDelegate())
        d->btleServiceRequestsCommonDataConfiguration(*this, *data->btleCommonData());
    return data;
}

void VLBTLEFootpodService::reset() {
    VLBTLEServiceProcessor::reset();
    if (auto measurement = rscMeasurementCh())
        measurement->resetUsingLock();
}

void VLBTLEFootpodService::resetSensorData() {
    VLBTLEServiceProcessor::reset();
    if (auto measurement = rscMeasurementCh()) {
        VLScopedDecoderLock lock(measurement);
        if (lock) {
            measurement->reset();
            measurement->restartStrideCount();
        }
    }
}

#define VL_TREADMILL_FORWARD(call)       \
    auto cp = treadmillControlPointCh(); \
    return cp && cp->call;

bool VLBTLEFootpodService::treadmillSetMode(int32_t mode) {
    VL_TREADMILL_FORWARD(treadmillSetMode(mode))
}
bool VLBTLEFootpodService::treadmillReadMode() {
    VL_TREADMILL_FORWARD(treadmillReadMode())
}
bool VLBTLEFootpodService::treadmillSetIncline(float incline) {
    VL_TREADMILL_FORWARD(treadmillSetIncline(incline))
}
bool VLBTLEFootpodService::treadmillReadIncline() {
    VL_TREADMILL_FORWARD(treadmillReadIncline())
}
bool VLBTLEFootpodService::treadmillSetWorkoutTime(double seconds) {
    VL_TREADMILL_FORWARD(treadmillSetWorkoutTime(seconds))
}
bool VLBTLEFootpodService::treadmillReadWorkoutTime() {
    VL_TREADMILL_FORWARD(treadmillReadWorkoutTime())
}
bool VLBTLEFootpodService::treadmillSetWorkoutType(int32_t type) {
    VL_TREADMILL_FORWARD(treadmillSetWorkoutType(type))
}
bool VLBTLEFootpodService::treadmillReadWorkoutType() {
    VL_TREADMILL_FORWARD(treadmillReadWorkoutType())
}
#undef VL_TREADMILL_FORWARD
