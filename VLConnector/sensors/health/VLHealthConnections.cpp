#include "VLConnector/sensors/health/VLHealthConnections.h"

#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensors/health/VLBTLEBloodPressureService.h"
#include "VLConnector/sensors/health/VLBTLEGlucoseService.h"
#include "VLConnector/sensors/health/VLBTLEHealthThermometerService.h"

namespace {
template <class Service>
std::shared_ptr<Service> serviceOf(const VLSensorConnection& connection) {
    auto device = connection.btleDevice();
    if (!device)
        return nullptr;
    return std::dynamic_pointer_cast<Service>(
        device->serviceProcessorForServiceNumber(Service::kServiceNumber));
}
}  // namespace

// ---- thermometer and blood pressure ----

std::shared_ptr<VLHealthThermometerData> VLHealthThermometerConnection::getHealthThermometerData()
    const {
    return std::dynamic_pointer_cast<VLHealthThermometerData>(getData());
}

std::shared_ptr<VLBTLEHealthThermometerService>
VLHealthThermometerConnection::healthThermometerService() const {
    return serviceOf<VLBTLEHealthThermometerService>(*this);
}

std::shared_ptr<VLBloodPressureData> VLBloodPressureConnection::getBloodPressureData() const {
    return std::dynamic_pointer_cast<VLBloodPressureData>(getData());
}

std::shared_ptr<VLBTLEBloodPressureService> VLBloodPressureConnection::bloodPressureService()
    const {
    return serviceOf<VLBTLEBloodPressureService>(*this);
}

// ---- Bluetooth LE glucose ----

std::shared_ptr<VLBTLEGlucoseData> VLBTLEGlucoseConnection::getGlucoseData() const {
    return std::dynamic_pointer_cast<VLBTLEGlucoseData>(getData());
}

std::shared_ptr<VLBTLEGlucoseService> VLBTLEGlucoseConnection::glucoseService() const {
    return serviceOf<VLBTLEGlucoseService>(*this);
}

bool VLBTLEGlucoseConnection::sendRecordCommand(
    int32_t command, int32_t op, const std::optional<std::vector<uint8_t>>& operands) const {
    auto service = requestTarget(glucoseService());
    if (!service || command < 0 || command > 0xFF || op < 0 || op > 0xFF)
        return false;
    return service->sendRecordCommand(static_cast<uint8_t>(command), static_cast<uint8_t>(op),
                                      operands);
}

std::shared_ptr<VLBTLEGlucoseDelegate> VLBTLEGlucoseConnection::glucoseDelegate() const {
    if (auto child = std::dynamic_pointer_cast<VLBTLEGlucoseConnection>(childConnection())) {
        if (auto d = child->glucoseDelegate())
            return d;
    }
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return glucoseDelegate_.lock();
}

void VLBTLEGlucoseConnection::setGlucoseDelegate(std::weak_ptr<VLBTLEGlucoseDelegate> d) {
    if (auto child = std::dynamic_pointer_cast<VLBTLEGlucoseConnection>(childConnection())) {
        child->setGlucoseDelegate(std::move(d));
        return;
    }
    std::lock_guard<std::mutex> lock(delegateMutex_);
    glucoseDelegate_ = std::move(d);
}

void VLBTLEGlucoseConnection::setConnectionStatus(VLSensorConnectionStatus status) {
    VLSensorConnection::setConnectionStatus(status);
    if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED || childConnection())
        return;
    if (auto service = glucoseService()) {
        auto self = std::static_pointer_cast<VLBTLEGlucoseConnection>(shared_from_this());
        service->setDelegate(std::weak_ptr<VLBTLEGlucoseDelegate>(self));
    }
}

void VLBTLEGlucoseConnection::disconnect() {
    if (!childConnection()) {
        if (auto service = glucoseService()) {
            // The commands its control point still keeps end here, each answered as unanswered
            // (on the main thread), and the delegate is let go of there after them.
            service->endControlPointRequests();
            VLRunOnMainThread([service] { service->setDelegate({}); });
        }
    }
    VLSensorConnection::disconnect();
}

std::shared_ptr<VLBTLEGlucoseDelegate> VLBTLEGlucoseConnection::answerDelegate() {
    auto outer = std::dynamic_pointer_cast<VLBTLEGlucoseConnection>(heldConnection());
    // The delegate set on the connection the application holds, else one set on this one
    // while it was that connection's link.
    if (outer && outer.get() != this) {
        if (auto d = outer->glucoseDelegate())
            return d;
    }
    return glucoseDelegate();
}

void VLBTLEGlucoseConnection::glucoseConnectionDidReceiveRecord(
    const std::shared_ptr<VLSensorConnection>&, const std::shared_ptr<VLBTLEGlucoseData>& record) {
    if (auto d = answerDelegate())
        d->glucoseConnectionDidReceiveRecord(heldConnection(), record);
}

void VLBTLEGlucoseConnection::glucoseConnectionDidReceiveCommandResponse(
    const std::shared_ptr<VLSensorConnection>&, int32_t response,
    const std::vector<uint8_t>& data) {
    if (auto d = answerDelegate())
        d->glucoseConnectionDidReceiveCommandResponse(heldConnection(), response, data);
}

// ---- ANT glucose ----

std::shared_ptr<VLGlucoseData> VLGlucoseConnection::getGlucoseData() const {
    return std::dynamic_pointer_cast<VLGlucoseData>(getData());
}

std::shared_ptr<VLGlucoseSensorLink> VLGlucoseConnection::glucoseSensor() const {
    return std::dynamic_pointer_cast<VLGlucoseSensorLink>(getDevice());
}

bool VLGlucoseConnection::setAlertLevelsRising(int32_t rising, int32_t falling,
                                               uint16_t highGlucose, uint16_t lowGlucose) const {
    auto sensor = requestTarget(glucoseSensor());
    return sensor && sensor->setAlertLevelsRising(rising, falling, highGlucose, lowGlucose);
}

bool VLGlucoseConnection::setPermissionKey(const std::vector<uint8_t>& key,
                                           const std::vector<uint8_t>& txId) const {
    auto sensor = requestTarget(glucoseSensor());
    return sensor && sensor->setPermissionKey(key, txId);
}

std::shared_ptr<VLGlucoseDelegate> VLGlucoseConnection::glucoseDelegate() const {
    if (auto child = std::dynamic_pointer_cast<VLGlucoseConnection>(childConnection())) {
        if (auto d = child->glucoseDelegate())
            return d;
    }
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return glucoseDelegate_.lock();
}

void VLGlucoseConnection::setGlucoseDelegate(std::weak_ptr<VLGlucoseDelegate> d) {
    if (auto child = std::dynamic_pointer_cast<VLGlucoseConnection>(childConnection())) {
        child->setGlucoseDelegate(std::move(d));
        return;
    }
    std::lock_guard<std::mutex> lock(delegateMutex_);
    glucoseDelegate_ = std::move(d);
}

void VLGlucoseConnection::setConnectionStatus(VLSensorConnectionStatus status) {
    VLSensorConnection::setConnectionStatus(status);
    if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED || childConnection())
        return;
    if (auto sensor = glucoseSensor()) {
        auto self = std::static_pointer_cast<VLGlucoseConnection>(shared_from_this());
        sensor->setDelegate(std::weak_ptr<VLGlucoseDelegate>(self));
    }
}

void VLGlucoseConnection::disconnect() {
    if (!childConnection()) {
        if (auto sensor = glucoseSensor())
            sensor->setDelegate({});
    }
    VLSensorConnection::disconnect();
}

std::shared_ptr<VLGlucoseDelegate> VLGlucoseConnection::answerDelegate() {
    auto outer = std::dynamic_pointer_cast<VLGlucoseConnection>(heldConnection());
    // The delegate set on the connection the application holds, else one set on this one
    // while it was that connection's link.
    if (outer && outer.get() != this) {
        if (auto d = outer->glucoseDelegate())
            return d;
    }
    return glucoseDelegate();
}

void VLGlucoseConnection::glucoseConnectionDidReceiveRecord(
    const std::shared_ptr<VLSensorConnection>&, const std::shared_ptr<VLGlucoseData>& record) {
    if (auto d = answerDelegate())
        d->glucoseConnectionDidReceiveRecord(heldConnection(), record);
}

void VLRegisterHealthProfiles() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLBTLEServiceProcessorRegistry::registerProcessor(
            VLBTLEHealthThermometerService::kServiceNumber,
            [] { return std::make_shared<VLBTLEHealthThermometerService>(); });
        VLBTLEServiceProcessorRegistry::registerProcessor(
            VLBTLEBloodPressureService::kServiceNumber,
            [] { return std::make_shared<VLBTLEBloodPressureService>(); });
        VLBTLEServiceProcessorRegistry::registerProcessor(VLBTLEGlucoseService::kServiceNumber, [] {
            return std::make_shared<VLBTLEGlucoseService>();
        });
        VLSensorConnection::registerConnectionClass(VL_SENSORTYPE_HEALTH_THERMOMETER, [] {
            return std::make_shared<VLHealthThermometerConnection>();
        });
        VLSensorConnection::registerConnectionClass(VL_SENSORTYPE_BLOOD_PRESSURE, [] {
            return std::make_shared<VLBloodPressureConnection>();
        });
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_BTLE_GLUCOSE, [] { return std::make_shared<VLBTLEGlucoseConnection>(); });
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_GLUCOSE, [] { return std::make_shared<VLGlucoseConnection>(); });
    });
}
