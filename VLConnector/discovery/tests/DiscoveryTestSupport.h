#pragma once
// A delegate that records the reports it receives.

#include <memory>
#include <vector>

#include "VLConnector/discovery/VLDiscoveryManagerDelegate.h"
#include "VLConnector/sensordata/VLDeviceInformation.h"

namespace discoverytest {

struct Recorder : VLDiscoveryManagerDelegate {
    struct Report {
        VLDiscoverySource* source;
        std::shared_ptr<VLDeviceInformation> device;
    };
    std::vector<Report> found, lost;

    void discoveryManagerDidDiscoverDevice(
        VLDiscoverySource& source, const std::shared_ptr<VLDeviceInformation>& device) override {
        found.push_back({&source, device});
    }
    void discoveryManagerDidLooseDevice(
        VLDiscoverySource& source, const std::shared_ptr<VLDeviceInformation>& device) override {
        lost.push_back({&source, device});
    }
};

inline std::shared_ptr<VLDeviceInformation> record(std::string uuid,
                                                   std::optional<std::vector<VLSensorType>> types,
                                                   VLNetworkType network = VL_NETWORKTYPE_BTLE) {
    auto info = std::make_shared<VLDeviceInformation>();
    info->setUUID(uuid);
    info->setDeviceIdentifier(uuid);
    info->setNetworkType(network);
    info->setSupportedSensorTypes(std::move(types));
    return info;
}

}  // namespace discoverytest
