#pragma once
// Reports of devices heard and lost, from a network scanner to the discovery manager and from
// the manager to its owner.

#include <memory>

class VLDeviceInformation;

// What sends the reports: a network scanner or the discovery manager.
class VLDiscoverySource {
  public:
    virtual ~VLDiscoverySource() = default;
};

class VLDiscoveryManagerDelegate {
  public:
    virtual ~VLDiscoveryManagerDelegate() = default;
    virtual void discoveryManagerDidDiscoverDevice(
        VLDiscoverySource& manager, const std::shared_ptr<VLDeviceInformation>& device) = 0;
    virtual void discoveryManagerDidLooseDevice(
        VLDiscoverySource& manager, const std::shared_ptr<VLDeviceInformation>& device) = 0;
};
