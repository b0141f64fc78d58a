#include "VLConnector/sensors/proximity/VLProximityConnection.h"

#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/sensors/proximity/VLBTLEProximityService.h"

std::shared_ptr<VLProximityData> VLProximityConnection::getProximityData() const {
    return std::dynamic_pointer_cast<VLProximityData>(getData());
}

std::shared_ptr<VLBTLEProximityService> VLProximityConnection::proximityService() const {
    auto device = btleDevice();
    if (!device)
        return nullptr;
    return std::dynamic_pointer_cast<VLBTLEProximityService>(
        device->serviceProcessorForServiceNumber(VLBTLEProximityService::kServiceNumber));
}

bool VLProximityConnection::isInRange() const {
    auto service = proximityService();
    return service && service->isInRange();
}

bool VLProximityConnection::sendImmediateAlert(int32_t level) const {
    auto service = proximityService();
    return service && service->sendImmediateAlert(level);
}

bool VLProximityConnection::setAlertLevel(int32_t level) const {
    auto service = proximityService();
    return service && service->setAlertLevel(level);
}

bool VLProximityConnection::setProximityAlertThreshold(int32_t threshold,
                                                       int32_t alertLevel) const {
    // A connection being ended watches nothing: its service goes with it, and the watch it
    // stopped on the way out is not started again.
    if (threshold != 0 && isBeingEnded())
        return false;
    auto service = proximityService();
    return service && service->setProximityAlertThreshold(threshold, alertLevel);
}

bool VLProximityConnection::setProximityMode(int32_t mode) const {
    auto service = proximityService();
    return service && service->setProximityMode(mode);
}

std::shared_ptr<VLProximityDelegate> VLProximityConnection::proximityDelegate() const {
    if (auto child = std::dynamic_pointer_cast<VLProximityConnection>(childConnection())) {
        if (auto d = child->proximityDelegate())
            return d;
    }
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return proximityDelegate_.lock();
}

void VLProximityConnection::setProximityDelegate(std::weak_ptr<VLProximityDelegate> d) {
    if (auto child = std::dynamic_pointer_cast<VLProximityConnection>(childConnection())) {
        child->setProximityDelegate(std::move(d));
        return;
    }
    std::lock_guard<std::mutex> lock(delegateMutex_);
    proximityDelegate_ = std::move(d);
}

void VLProximityConnection::setConnectionStatus(VLSensorConnectionStatus status) {
    VLSensorConnection::setConnectionStatus(status);
    if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED || childConnection())
        return;
    if (auto service = proximityService()) {
        auto self = std::static_pointer_cast<VLProximityConnection>(shared_from_this());
        service->setDelegate(std::weak_ptr<VLProximityDelegate>(self));
    }
}

void VLProximityConnection::disconnect() {
    if (!childConnection()) {
        if (auto service = proximityService()) {
            service->stopMonitoringProximity();
            service->setDelegate({});
        }
    }
    VLSensorConnection::disconnect();
}

std::shared_ptr<VLProximityDelegate> VLProximityConnection::answerDelegate() {
    auto outer = std::dynamic_pointer_cast<VLProximityConnection>(outermostConnection());
    return outer ? outer->proximityDelegate() : proximityDelegate();
}

void VLProximityConnection::proximityConnectionProximityAlert(
    const std::shared_ptr<VLSensorConnection>&, int32_t alertLevel, int32_t mode,
    int32_t signalLoss) {
    if (auto d = answerDelegate())
        d->proximityConnectionProximityAlert(outermostConnection(), alertLevel, mode, signalLoss);
}

void VLProximityConnection::registerProfile() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The device object shares one processor among the three services.
        for (uint16_t number :
             {VLBTLEProximityService::kImmediateAlertService,
              VLBTLEProximityService::kLinkLossService, VLBTLEProximityService::kTxPowerService}) {
            VLBTLEServiceProcessorRegistry::registerProcessor(
                number, [] { return std::make_shared<VLBTLEProximityService>(); });
        }
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_PROXIMITY, [] { return std::make_shared<VLProximityConnection>(); });
    });
}
