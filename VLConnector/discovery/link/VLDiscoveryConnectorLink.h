#pragma once
// Discovery as the hardware connector runs it: one discovery manager per run, each device found
// handed to the connector as the connect requests of its sensor types, and the requests of every
// device found when the connector ends the run. Lost devices are not passed on.
//
// Plug it in before the connector is created:
//   parts.makeDiscovery = VLDiscoveryConnectorLink::makeDiscoveryPart();

#include <functional>
#include <memory>
#include <vector>

#include "VLConnector/connector/VLAntSideLinks.h"
#include "VLConnector/discovery/VLDiscoveryManager.h"

class VLHardwareConnector;

class VLDiscoveryConnectorLink : public VLDiscoveryManagerLink,
                                 public VLDiscoveryManagerDelegate,
                                 public std::enable_shared_from_this<VLDiscoveryConnectorLink> {
  public:
    using ConnectorSource = std::function<std::shared_ptr<VLHardwareConnector>()>;
    using MakeDiscovery = std::function<std::shared_ptr<VLDiscoveryManagerLink>(VLNetworkType)>;

    // `connector` none: the shared connector. `scanners` none: Bluetooth LE only.
    static MakeDiscovery makeDiscoveryPart(VLDiscoveryManager::Scanners scanners = {},
                                           ConnectorSource connector = {});
    static std::shared_ptr<VLDiscoveryConnectorLink> create(ConnectorSource connector,
                                                            VLDiscoveryManager::Scanners scanners);

    void discoverSensorTypes(const std::vector<VLSensorType>& types,
                             VLNetworkType network) override;
    void cancelDiscovery() override;
    std::vector<std::shared_ptr<VLConnectionParams>> discoveredConnectionParamOnNetwork(
        VLNetworkType network) override;

    void discoveryManagerDidDiscoverDevice(
        VLDiscoverySource& manager, const std::shared_ptr<VLDeviceInformation>& device) override;
    void discoveryManagerDidLooseDevice(
        VLDiscoverySource& manager, const std::shared_ptr<VLDeviceInformation>& device) override {}

    const std::shared_ptr<VLDiscoveryManager>& manager() const { return manager_; }

  private:
    VLDiscoveryConnectorLink(ConnectorSource connector, VLDiscoveryManager::Scanners scanners);

    ConnectorSource connector_;
    std::shared_ptr<VLDiscoveryManager> manager_;
};
