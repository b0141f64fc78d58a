#include "VLConnector/ant/connector/VLAntConnectorLink.h"

void VLAntConnectorLink::setConnector(const std::shared_ptr<VLHardwareConnector>& connector) {
    std::lock_guard<std::mutex> lock(mutex_);
    connector_ = connector;
}

std::shared_ptr<VLHardwareConnector> VLAntConnectorLink::connector() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connector_.lock();
}

void VLAntConnectorLink::antControllerConnectedDevice(
    VLAntControllerImpl&, const std::shared_ptr<VLSensorConnection>& c) {
    if (auto hc = connector())
        hc->antControllerConnectedDevice(c);
}

void VLAntConnectorLink::antControllerDisconnectedDevice(
    VLAntControllerImpl&, const std::shared_ptr<VLSensorConnection>& c) {
    if (auto hc = connector())
        hc->antControllerDisconnectedDevice(c);
}

void VLAntConnectorLink::antControllerReceivedMeltraInfo(
    VLAntControllerImpl&, const std::shared_ptr<VLMeltraInfo>& info) {
    if (auto hc = connector())
        hc->antControllerReceivedMeltraInfo(info);
}

void VLAntConnectorLink::antControllerDidSetNetworkKeys(VLAntControllerImpl&) {
    if (auto hc = connector())
        hc->antControllerDidSetNetworkKeys();
}

void VLAntConnectorLink::antControllerDidCancelDiscovery(VLAntControllerImpl&) {
    if (auto hc = connector())
        hc->antControllerDidCancelDiscovery();
}

bool VLAntConnectorLink::isMeltraConnected() const {
    auto hc = connector();
    return hc && hc->isMeltraConnected();
}

bool VLAntConnectorLink::isAntBridgeEnabled() const {
    auto hc = connector();
    return hc && hc->isAntBridgeEnabled();
}
