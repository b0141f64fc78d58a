#include "VLConnector/connections/VLDeviceInformationParams.h"

#include <algorithm>
#include <cstdlib>

std::shared_ptr<VLConnectionParams> connectionParamsForSensorType(const VLDeviceInformation& info,
                                                                  VLSensorType type) {
    const auto& supported = info.supportedSensorTypes();
    if (!supported || std::find(supported->begin(), supported->end(), type) == supported->end())
        return nullptr;
    auto device = std::make_shared<VLDeviceParams>();
    device->setNetworkType(info.networkType());
    if (info.networkType() == VL_NETWORKTYPE_ANTPLUS) {
        // The identifier is the device number in decimal; like an integer reading of text,
        // anything after the digits is ignored and no digits read as 0.
        const std::string identifier = info.deviceIdentifier().value_or("");
        device->setDeviceNumber(
            static_cast<uint16_t>(std::strtoll(identifier.c_str(), nullptr, 10)));
    } else {
        device->setDeviceUUIDString(info.deviceIdentifier());
    }
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(type);
    params->setDevice1(std::move(device));
    return params;
}

std::optional<std::vector<std::shared_ptr<VLConnectionParams>>>
connecitonParamsForAllSupportSensorTypes(const VLDeviceInformation& info) {
    std::vector<std::shared_ptr<VLConnectionParams>> list;
    if (const auto& supported = info.supportedSensorTypes())
        for (VLSensorType type : *supported)
            if (auto params = connectionParamsForSensorType(info, type))
                list.push_back(std::move(params));
    if (list.empty())
        return std::nullopt;
    return list;
}
