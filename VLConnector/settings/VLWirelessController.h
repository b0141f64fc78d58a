#pragma once
// The abstract radio controller: one per network (ANT, Bluetooth LE). It also answers which
// sensor types and product variants each network serves.

#include <cstdint>
#include <memory>
#include <vector>

#include "VLConnector/core/VLError.h"
#include "VLConnector/core/VLSensorTypes.h"

class VLConnectionParams;
class VLSensorConnection;

class VLWirelessController {
  public:
    virtual ~VLWirelessController() = default;

    static bool isSensorTypeSupported(VLSensorType type, VLNetworkType network) {
        return VLIsSensorTypeSupportedOnNetwork(type, network);
    }
    static bool isSensorSubTypeSupported(VLSensorSubType subType, VLNetworkType network) {
        return VLIsSensorSubTypeSupportedOnNetwork(subType, network);
    }
    static bool sensorTypeHasSubTypes(VLSensorType type) { return VLSensorTypeHasSubTypes(type); }

    // Every network's controller overrides these; the base has no connections.
    // Live connections of a type (0 for all).
    virtual std::vector<std::shared_ptr<VLSensorConnection>> getSensorConnections(
        VLSensorType type) {
        return {};
    }
    // An existing connection that serves the request, or none.
    virtual std::shared_ptr<VLSensorConnection> getConnectionFromParams(
        const std::shared_ptr<VLConnectionParams>& params) {
        return nullptr;
    }
    virtual std::shared_ptr<VLSensorConnection> requestSensorConnection(
        const std::shared_ptr<VLConnectionParams>& params, int32_t proximity, VLError* error) {
        return nullptr;
    }
    virtual void setInterruptedState() {}
};
