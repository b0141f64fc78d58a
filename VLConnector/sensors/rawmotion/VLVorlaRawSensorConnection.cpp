#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorConnection.h"

#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensors/rawmotion/VLBTLEVorlaRawSensorService.h"

VLVorlaRawSensorConnection::VLVorlaRawSensorConnection()
    : VLSensorConnection(VL_SENSORTYPE_VORLA_RAW_SENSOR) {}

std::shared_ptr<VLVorlaRawSensorConnection> VLVorlaRawSensorConnection::outermostRawConnection()
    const {
    auto me = std::const_pointer_cast<VLVorlaRawSensorConnection>(
        std::static_pointer_cast<const VLVorlaRawSensorConnection>(shared_from_this()));
    auto outer = std::dynamic_pointer_cast<VLVorlaRawSensorConnection>(me->heldConnection());
    return outer ? outer : me;
}

std::shared_ptr<VLVorlaRawSensorControlEventsDelegate>
VLVorlaRawSensorConnection::controlEventsDelegate() const {
    auto outer = outermostRawConnection();
    std::lock_guard<std::mutex> lock(outer->delegatesMutex_);
    return outer->controlEventsDelegate_.lock();
}

void VLVorlaRawSensorConnection::setControlEventsDelegate(
    std::weak_ptr<VLVorlaRawSensorControlEventsDelegate> delegate) {
    std::lock_guard<std::mutex> lock(delegatesMutex_);
    controlEventsDelegate_ = std::move(delegate);
}

std::shared_ptr<VLVorlaRawSensorMeasurementEventsDelegate>
VLVorlaRawSensorConnection::measurementEventsDelegate() const {
    auto outer = outermostRawConnection();
    std::lock_guard<std::mutex> lock(outer->delegatesMutex_);
    return outer->measurementEventsDelegate_.lock();
}

void VLVorlaRawSensorConnection::setMeasurementEventsDelegate(
    std::weak_ptr<VLVorlaRawSensorMeasurementEventsDelegate> delegate) {
    std::lock_guard<std::mutex> lock(delegatesMutex_);
    measurementEventsDelegate_ = std::move(delegate);
}

std::shared_ptr<VLBTLEVorlaRawSensorService> VLVorlaRawSensorConnection::vorlaRawSensorService()
    const {
    return std::dynamic_pointer_cast<VLBTLEVorlaRawSensorService>(
        serviceProcessorForSensorType(VL_SENSORTYPE_VORLA_RAW_SENSOR));
}

bool VLVorlaRawSensorConnection::activateMeasurements(const VLMeasurementIdList& ids) {
    auto service = requestTarget(vorlaRawSensorService());
    return service ? service->activateMeasurements(ids) : false;
}

bool VLVorlaRawSensorConnection::deactivateMeasurements(const VLMeasurementIdList& ids) {
    auto service = requestTarget(vorlaRawSensorService());
    return service ? service->deactivateMeasurements(ids) : false;
}

void VLVorlaRawSensorConnection::setConnectionStatus(VLSensorConnectionStatus status) {
    VLSensorConnection::setConnectionStatus(status);
    // Only the connection its transport drives receives the service's events.
    if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED || childConnection())
        return;
    if (auto service = vorlaRawSensorService()) {
        auto self = std::static_pointer_cast<VLVorlaRawSensorConnection>(shared_from_this());
        service->setControlEventsDelegate(self);
        service->setMeasurementEventsDelegate(self);
    }
}

void VLVorlaRawSensorConnection::disconnect() {
    if (!childConnection()) {
        if (auto service = vorlaRawSensorService()) {
            // The commands its control point still keeps end here, each told as not sent (on
            // the main thread), and the delegates are let go of there after them.
            service->endControlPointRequests();
            VLRunOnMainThread([service] {
                service->setControlEventsDelegate({});
                service->setMeasurementEventsDelegate({});
            });
        }
    }
    VLSensorConnection::disconnect();
}

void VLVorlaRawSensorConnection::vorlaRawSensorControlDidActivateMeasurements(
    VLVorlaRawSensorEventSource&, const std::optional<VLMeasurementIdList>& ids,
    const VLOptionalError& error) {
    if (auto d = controlEventsDelegate())
        d->vorlaRawSensorControlDidActivateMeasurements(*this, ids, error);
}

void VLVorlaRawSensorConnection::vorlaRawSensorControlDidDeactivateMeasurements(
    VLVorlaRawSensorEventSource&, const std::optional<VLMeasurementIdList>& ids,
    const VLOptionalError& error) {
    if (auto d = controlEventsDelegate())
        d->vorlaRawSensorControlDidDeactivateMeasurements(*this, ids, error);
}

void VLVorlaRawSensorConnection::
    vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
        VLVorlaRawSensorEventSource&, uint64_t sampleRate, const VLOptionalError& error) {
    if (auto d = measurementEventsDelegate())
        d->vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
            *this, sampleRate, error);
}

void VLVorlaRawSensorConnection::vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
    VLVorlaRawSensorEventSource&, const VLRawSamplePtr& sample, const VLOptionalError& error) {
    if (auto d = measurementEventsDelegate())
        d->vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(*this, sample, error);
}

void VLVorlaRawSensorConnection::registerProfile() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLBTLEServiceProcessorRegistry::registerProcessor(
            0xEE04, [] { return std::make_shared<VLBTLEVorlaRawSensorService>(); });
        VLSensorConnection::registerConnectionClass(VL_SENSORTYPE_VORLA_RAW_SENSOR, [] {
            return std::make_shared<VLVorlaRawSensorConnection>();
        });
    });
}
