#include "VLConnector/discovery/link/VLDiscoveryConnectorLink.h"

#include "VLConnector/connections/VLDeviceInformationParams.h"
#include "VLConnector/connector/VLHardwareConnector.h"

VLDiscoveryConnectorLink::MakeDiscovery VLDiscoveryConnectorLink::makeDiscoveryPart(
    VLDiscoveryManager::Scanners scanners, ConnectorSource connector) {
    if (!connector)
        connector = [] { return VLHardwareConnector::sharedConnector(); };
    return [scanners, connector](VLNetworkType) -> std::shared_ptr<VLDiscoveryManagerLink> {
        return create(connector, scanners);
    };
}

std::shared_ptr<VLDiscoveryConnectorLink> VLDiscoveryConnectorLink::create(
    ConnectorSource connector, VLDiscoveryManager::Scanners scanners) {
    return std::shared_ptr<VLDiscoveryConnectorLink>(
        new VLDiscoveryConnectorLink(std::move(connector), std::move(scanners)));
}

VLDiscoveryConnectorLink::VLDiscoveryConnectorLink(ConnectorSource connector,
                                                   VLDiscoveryManager::Scanners scanners)
    : connector_(std::move(connector)), manager_(VLDiscoveryManager::create(std::move(scanners))) {}

void VLDiscoveryConnectorLink::discoverSensorTypes(const std::vector<VLSensorType>& types,
                                                   VLNetworkType network) {
    manager_->setDelegate(weak_from_this());
    manager_->discoverSensorTypes(types, network);
}

void VLDiscoveryConnectorLink::cancelDiscovery() {
    manager_->setDelegate({});
    manager_->cancelDiscovery();
}

std::vector<std::shared_ptr<VLConnectionParams>>
VLDiscoveryConnectorLink::discoveredConnectionParamOnNetwork(VLNetworkType network) {
    return manager_->discoveredConnectionParamOnNetwork(network);
}

void VLDiscoveryConnectorLink::discoveryManagerDidDiscoverDevice(
    VLDiscoverySource&, const std::shared_ptr<VLDeviceInformation>& device) {
    if (!device)
        return;
    auto params = connecitonParamsForAllSupportSensorTypes(*device);
    if (!params)
        return;
    if (auto connector = connector_ ? connector_() : nullptr)
        connector->discoveryManagerDidDiscoverDevice(*params);
}
