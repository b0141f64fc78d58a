#include "VLConnector/sensors/running/VLFootpodConnection.h"

#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensors/running/VLBTLEFootpodService.h"

VLFootpodConnection::VLFootpodConnection() : VLSensorConnection(VL_SENSORTYPE_FOOTPOD) {}

std::shared_ptr<VLFootpodData> VLFootpodConnection::getFootpodData() const {
    return std::dynamic_pointer_cast<VLFootpodData>(getData());
}

std::shared_ptr<VLFootpodRawData> VLFootpodConnection::getFootpodRawData() const {
    return std::dynamic_pointer_cast<VLFootpodRawData>(getRawData());
}

std::shared_ptr<VLBTLEFootpodService> VLFootpodConnection::rscService() const {
    auto device = btleDevice();
    if (!device)
        return nullptr;
    return std::dynamic_pointer_cast<VLBTLEFootpodService>(
        device->serviceProcessorForServiceNumber(VLBTLEFootpodService::kServiceNumber));
}

#define VL_RSC_FORWARD(call)                    \
    auto service = requestTarget(rscService()); \
    return service && service->call;

bool VLFootpodConnection::treadmillSetMode(int32_t mode) const {
    VL_RSC_FORWARD(treadmillSetMode(mode))
}
bool VLFootpodConnection::treadmillReadMode() const {
    VL_RSC_FORWARD(treadmillReadMode())
}
bool VLFootpodConnection::treadmillSetIncline(float incline) const {
    VL_RSC_FORWARD(treadmillSetIncline(incline))
}
bool VLFootpodConnection::treadmillReadIncline() const {
    VL_RSC_FORWARD(treadmillReadIncline())
}
bool VLFootpodConnection::treadmillSetWorkoutTime(double seconds) const {
    VL_RSC_FORWARD(treadmillSetWorkoutTime(seconds))
}
bool VLFootpodConnection::treadmillReadWorkoutTime() const {
    VL_RSC_FORWARD(treadmillReadWorkoutTime())
}
bool VLFootpodConnection::treadmillSetWorkoutType(int32_t type) const {
    VL_RSC_FORWARD(treadmillSetWorkoutType(type))
}
bool VLFootpodConnection::treadmillReadWorkoutType() const {
    VL_RSC_FORWARD(treadmillReadWorkoutType())}
#undef VL_RSC_FORWARD

std::shared_ptr<VLFootpodConnection> VLFootpodConnection::winningChild() const {
    return std::dynamic_pointer_cast<VLFootpodConnection>(childConnection());
}

std::shared_ptr<VLTreadmillDelegate> VLFootpodConnection::treadmillDelegate() const {
    if (auto child = winningChild()) {
        if (auto d = child->treadmillDelegate())
            return d;
    }
    // Also what was set on a parent before its child won.
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return treadmillDelegate_.lock();
}

void VLFootpodConnection::setTreadmillDelegate(std::weak_ptr<VLTreadmillDelegate> d) {
    if (auto child = winningChild()) {
        child->setTreadmillDelegate(std::move(d));
        return;
    }
    std::lock_guard<std::mutex> lock(delegateMutex_);
    treadmillDelegate_ = std::move(d);
}

void VLFootpodConnection::setConnectionStatus(VLSensorConnectionStatus status) {
    VLSensorConnection::setConnectionStatus(status);
    if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED || childConnection())
        return;
    if (auto service = rscService()) {
        auto self = std::static_pointer_cast<VLFootpodConnection>(shared_from_this());
        service->setTreadmillDelegate(std::weak_ptr<VLTreadmillDelegate>(self));
    }
}

void VLFootpodConnection::disconnect() {
    if (!childConnection()) {
        if (auto service = rscService()) {
            // The requests its control points still keep end here, each told as not sent (on
            // the main thread), and the delegate is let go of there after them.
            service->endControlPointRequests();
            VLRunOnMainThread([service] { service->setTreadmillDelegate({}); });
        }
    }
    VLSensorConnection::disconnect();
}

std::shared_ptr<VLTreadmillDelegate> VLFootpodConnection::answerDelegate() {
    auto outer = std::dynamic_pointer_cast<VLFootpodConnection>(heldConnection());
    // The delegate set on the connection the application holds, else one set on this one
    // while it was that connection's link.
    if (outer && outer.get() != this) {
        if (auto d = outer->treadmillDelegate())
            return d;
    }
    return treadmillDelegate();
}

void VLFootpodConnection::fpConnectionDidReceiveCommandResponse(
    const std::shared_ptr<VLSensorConnection>&, int32_t response, int32_t status) {
    if (auto d = answerDelegate())
        d->fpConnectionDidReceiveCommandResponse(heldConnection(), response, status);
}

void VLFootpodConnection::fpConnectionDidReceiveReadModeResponse(
    const std::shared_ptr<VLSensorConnection>&, int32_t mode, int32_t status) {
    if (auto d = answerDelegate())
        d->fpConnectionDidReceiveReadModeResponse(heldConnection(), mode, status);
}

void VLFootpodConnection::fpConnectionDidReceiveReadInclineResponse(
    const std::shared_ptr<VLSensorConnection>&, float incline, int32_t status) {
    if (auto d = answerDelegate())
        d->fpConnectionDidReceiveReadInclineResponse(heldConnection(), incline, status);
}

void VLFootpodConnection::fpConnectionDidReceiveReadWorkoutTimeResponse(
    const std::shared_ptr<VLSensorConnection>&, double seconds, int32_t status) {
    if (auto d = answerDelegate())
        d->fpConnectionDidReceiveReadWorkoutTimeResponse(heldConnection(), seconds, status);
}

void VLFootpodConnection::fpConnectionDidReceiveReadWorkoutTypeResponse(
    const std::shared_ptr<VLSensorConnection>&, int32_t type, int32_t status) {
    if (auto d = answerDelegate())
        d->fpConnectionDidReceiveReadWorkoutTypeResponse(heldConnection(), type, status);
}

void VLFootpodConnection::fpConnectionDidReceiveRefusal(const std::shared_ptr<VLSensorConnection>&,
                                                        int32_t response, int32_t status,
                                                        const VLError* linkError) {
    if (auto d = answerDelegate())
        d->fpConnectionDidReceiveRefusal(heldConnection(), response, status, linkError);
}

void VLFootpodConnection::registerProfile() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLBTLEServiceProcessorRegistry::registerProcessor(VLBTLEFootpodService::kServiceNumber, [] {
            return std::make_shared<VLBTLEFootpodService>();
        });
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_FOOTPOD, [] { return std::make_shared<VLFootpodConnection>(); });
    });
}
