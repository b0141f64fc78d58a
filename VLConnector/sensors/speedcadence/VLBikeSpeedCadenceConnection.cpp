#include "VLConnector/sensors/speedcadence/VLBikeSpeedCadenceConnection.h"

#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensors/speedcadence/VLBTLEBikeSpeedCadenceService.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedConnection.h"

VLBikeSpeedCadenceConnection::VLBikeSpeedCadenceConnection()
    : VLSensorConnection(VL_SENSORTYPE_BIKE_SPEED_CADENCE) {}

std::shared_ptr<VLBikeSpeedCadenceData> VLBikeSpeedCadenceConnection::getBikeSpeedCadenceData()
    const {
    return std::dynamic_pointer_cast<VLBikeSpeedCadenceData>(getData());
}

std::shared_ptr<VLBikeSpeedCadenceRawData>
VLBikeSpeedCadenceConnection::getBikeSpeedCadenceRawData() const {
    return std::dynamic_pointer_cast<VLBikeSpeedCadenceRawData>(getRawData());
}

std::shared_ptr<VLBTLEBikeSpeedCadenceData> VLBikeSpeedCadenceConnection::getCSCData() const {
    return std::dynamic_pointer_cast<VLBTLEBikeSpeedCadenceData>(getData());
}

std::shared_ptr<VLBTLEBikeSpeedCadenceService> VLBikeSpeedCadenceConnection::cscService() const {
    auto device = btleDevice();
    if (!device)
        return nullptr;
    return std::dynamic_pointer_cast<VLBTLEBikeSpeedCadenceService>(
        device->serviceProcessorForServiceNumber(VLBTLEBikeSpeedCadenceService::kServiceNumber));
}

std::shared_ptr<VLBTLEBikeSpeedCadenceService> VLBikeSpeedCadenceConnection::commandService()
    const {
    return requestTarget(cscService());
}

bool VLBikeSpeedCadenceConnection::requestOdometerHistoryFrom(uint8_t from, uint8_t to) const {
    auto service = commandService();
    return service && service->requestHistoryFrom(from, to);
}

bool VLBikeSpeedCadenceConnection::requestOdometerReset(float distance) const {
    auto service = commandService();
    return service && service->requestOdometerReset(distance);
}

bool VLBikeSpeedCadenceConnection::sendRecordCommand(
    int32_t command, int32_t op, const std::optional<std::vector<uint8_t>>& operands) const {
    auto service = commandService();
    // Opcode and operator are single bytes on the wire.
    if (!service || command < 0 || command > 0xFF || op < 0 || op > 0xFF)
        return false;
    return service->sendRecordCommand(static_cast<uint8_t>(command), static_cast<uint8_t>(op),
                                      operands);
}

bool VLBikeSpeedCadenceConnection::setDeviceTime() const {
    auto service = commandService();
    return service && service->setDeviceTime();
}

bool VLBikeSpeedCadenceConnection::setDeviceGearRatioWithNumerator(uint16_t numerator,
                                                                   uint16_t denomonator) const {
    auto service = commandService();
    return service && service->setDeviceGearRatioWithNumerator(numerator, denomonator);
}

bool VLBikeSpeedCadenceConnection::getDeviceGearRatio() const {
    auto service = commandService();
    return service && service->getDeviceGearRatio();
}

std::shared_ptr<VLBikeSpeedCadenceConnection> VLBikeSpeedCadenceConnection::winningChild() const {
    return std::dynamic_pointer_cast<VLBikeSpeedCadenceConnection>(childConnection());
}

std::shared_ptr<VLBikeSpeedCadenceDelegate> VLBikeSpeedCadenceConnection::cscDelegate() const {
    if (auto child = winningChild()) {
        if (auto d = child->cscDelegate())
            return d;
    }
    // Also what was set on a parent before its child won.
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return cscDelegate_.lock();
}

void VLBikeSpeedCadenceConnection::setCscDelegate(std::weak_ptr<VLBikeSpeedCadenceDelegate> d) {
    if (auto child = winningChild()) {
        child->setCscDelegate(std::move(d));
        return;
    }
    std::lock_guard<std::mutex> lock(delegateMutex_);
    cscDelegate_ = std::move(d);
}

void VLBikeSpeedCadenceConnection::setConnectionStatus(VLSensorConnectionStatus status) {
    VLSensorConnection::setConnectionStatus(status);
    if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED || childConnection())
        return;
    if (auto service = cscService()) {
        auto self = std::static_pointer_cast<VLBikeSpeedCadenceConnection>(shared_from_this());
        service->setDelegate(std::weak_ptr<VLBikeSpeedCadenceDelegate>(self));
    }
}

void VLBikeSpeedCadenceConnection::disconnect() {
    if (!childConnection()) {
        if (auto service = cscService()) {
            // The requests its control points still keep end here, each told as not sent (on
            // the main thread), and the delegate is let go of there after them.
            service->endControlPointRequests();
            VLRunOnMainThread([service] { service->setDelegate({}); });
        }
    }
    VLSensorConnection::disconnect();
}

std::shared_ptr<VLBikeSpeedCadenceDelegate> VLBikeSpeedCadenceConnection::answerDelegate() {
    auto outer = std::dynamic_pointer_cast<VLBikeSpeedCadenceConnection>(heldConnection());
    // The delegate set on the connection the application holds, else one set on this one
    // while it was that connection's link.
    if (outer && outer.get() != this) {
        if (auto d = outer->cscDelegate())
            return d;
    }
    return cscDelegate();
}

void VLBikeSpeedCadenceConnection::cscConnectionDidReceiveOdometerHistory(
    const std::shared_ptr<VLSensorConnection>&, const std::shared_ptr<VLOdometerHistory>& history) {
    if (auto d = answerDelegate())
        d->cscConnectionDidReceiveOdometerHistory(heldConnection(), history);
}

void VLBikeSpeedCadenceConnection::cscConnectionDidResetOdometer(
    const std::shared_ptr<VLSensorConnection>&, bool success) {
    if (auto d = answerDelegate())
        d->cscConnectionDidResetOdometer(heldConnection(), success);
}

void VLBikeSpeedCadenceConnection::cscConnectionDidReceiveGearRatio(
    const std::shared_ptr<VLSensorConnection>&, bool success, uint16_t numerator,
    uint16_t denominator) {
    if (auto d = answerDelegate())
        d->cscConnectionDidReceiveGearRatio(heldConnection(), success, numerator, denominator);
}

void VLBikeSpeedCadenceConnection::cscConnectionDidReceiveSetGearRatioResponse(
    const std::shared_ptr<VLSensorConnection>&, bool success) {
    if (auto d = answerDelegate())
        d->cscConnectionDidReceiveSetGearRatioResponse(heldConnection(), success);
}

void VLBikeSpeedCadenceConnection::registerProfile() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLBTLEServiceProcessorRegistry::registerProcessor(
            VLBTLEBikeSpeedCadenceService::kServiceNumber,
            [] { return std::make_shared<VLBTLEBikeSpeedCadenceService>(); });
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_BIKE_SPEED, [] { return std::make_shared<VLBikeSpeedConnection>(); });
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_BIKE_CADENCE, [] { return std::make_shared<VLBikeCadenceConnection>(); });
        VLSensorConnection::registerConnectionClass(VL_SENSORTYPE_BIKE_SPEED_CADENCE, [] {
            return std::make_shared<VLBikeSpeedCadenceConnection>();
        });
    });
}
