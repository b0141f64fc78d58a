#include "VLConnector/calibration/links/VLRawMotionSensorServiceLink.h"

#include "VLConnector/sensors/rawmotion/VLBTLEVorlaRawSensorService.h"

namespace {

VLMeasurementIdList idList(const std::vector<int>& types) {
    return VLMeasurementIdList(types.begin(), types.end());
}

std::vector<int> typeList(const std::optional<VLMeasurementIdList>& ids) {
    std::vector<int> out;
    if (ids) {
        for (int64_t id : *ids)
            out.push_back(static_cast<int>(id));
    }
    return out;
}

}  // namespace

VLRawMotionSensorServiceLink::VLRawMotionSensorServiceLink(
    std::weak_ptr<VLBTLEVorlaRawSensorService> service)
    : service_(std::move(service)) {}

VLRawMotionSensorServiceLink::~VLRawMotionSensorServiceLink() = default;

bool VLRawMotionSensorServiceLink::activateMeasurements(const std::vector<int>& types) {
    auto service = service_.lock();
    return service && service->activateMeasurements(idList(types));
}

bool VLRawMotionSensorServiceLink::deactivateMeasurements(const std::vector<int>& types) {
    auto service = service_.lock();
    return service && service->deactivateMeasurements(idList(types));
}

bool VLRawMotionSensorServiceLink::isMeasurementActive(int type) const {
    auto service = service_.lock();
    return service && service->isMeasurementActive(type);
}

void VLRawMotionSensorServiceLink::setControlEventsDelegate(
    VLRawMotionSensorEventsReceiver* receiver) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        controlReceiver_ = receiver;
    }
    if (auto service = service_.lock()) {
        std::weak_ptr<VLVorlaRawSensorControlEventsDelegate> self;
        if (receiver)
            self = shared_from_this();
        service->setControlEventsDelegateForMotionAnalysisCalibration(self);
    }
}

void VLRawMotionSensorServiceLink::setMeasurementEventsDelegate(
    VLRawMotionSensorEventsReceiver* receiver) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        measurementReceiver_ = receiver;
    }
    if (auto service = service_.lock()) {
        std::weak_ptr<VLVorlaRawSensorMeasurementEventsDelegate> self;
        if (receiver)
            self = shared_from_this();
        service->setMeasurementEventsDelegateForMotionAnalysisCalibration(self);
    }
}

bool VLRawMotionSensorServiceLink::isLinkTo(
    const std::shared_ptr<VLBTLEVorlaRawSensorService>& service) const {
    return service && service_.lock() == service;
}

VLRawMotionSensorEventsReceiver* VLRawMotionSensorServiceLink::controlReceiver() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return controlReceiver_;
}

VLRawMotionSensorEventsReceiver* VLRawMotionSensorServiceLink::measurementReceiver() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return measurementReceiver_;
}

void VLRawMotionSensorServiceLink::vorlaRawSensorControlDidActivateMeasurements(
    VLVorlaRawSensorEventSource&, const std::optional<VLMeasurementIdList>& ids,
    const VLOptionalError& error) {
    if (auto* r = controlReceiver())
        r->vorlaRawSensorControlDidActivateMeasurements(typeList(ids), error);
}

void VLRawMotionSensorServiceLink::vorlaRawSensorControlDidDeactivateMeasurements(
    VLVorlaRawSensorEventSource&, const std::optional<VLMeasurementIdList>& ids,
    const VLOptionalError& error) {
    if (auto* r = controlReceiver())
        r->vorlaRawSensorControlDidDeactivateMeasurements(typeList(ids), error);
}

void VLRawMotionSensorServiceLink::
    vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
        VLVorlaRawSensorEventSource&, uint64_t sampleRate, const VLOptionalError& error) {
    if (auto* r = measurementReceiver())
        r->vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
            static_cast<double>(sampleRate), error);
}

void VLRawMotionSensorServiceLink::vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
    VLVorlaRawSensorEventSource&, const VLRawSamplePtr& sample, const VLOptionalError& error) {
    auto* r = measurementReceiver();
    if (!r)
        return;
    std::optional<VLRawAccelerometerSample> out;
    if (sample) {
        out.emplace();
        if (auto rate = sample->sampleRate())
            out->sampleRate = static_cast<double>(*rate);
        out->xAxisReading = sample->xAxisReading();
        out->yAxisReading = sample->yAxisReading();
        out->zAxisReading = sample->zAxisReading();
    }
    r->vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(out, error);
}
