#include "VLConnector/connections/VLSettingsConnectionParams.h"

#include "VLConnector/core/VLAPIUtilities.h"

std::vector<std::shared_ptr<VLDeviceParams>> deviceParamsForSensorType(
    const VLConnectorSettings& settings, VLSensorType type) {
    std::vector<std::shared_ptr<VLDeviceParams>> list;
    for (const auto& remembered : settings.rememberedDevices(type)) {
        auto device = std::make_shared<VLDeviceParams>();
        device->setDeviceNumber(remembered.deviceNumber);
        device->setTransmissionType(remembered.transmissionType);
        device->setNetworkType(remembered.networkType);
        if (!remembered.deviceUUIDString.empty())
            device->setDeviceUUIDString(remembered.deviceUUIDString);
        list.push_back(std::move(device));
    }
    return list;
}

std::shared_ptr<VLConnectionParams> connectionParamsForSensorType(
    const VLConnectorSettings& settings, VLSensorType type) {
    if (type == VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE)
        return VLMultiSportDefaultConnectionParams();
    if (type == VL_SENSORTYPE_NONE || VLConnectorSettings::keyFromSensorType(type).empty())
        return nullptr;
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(type);
    int slot = 1;
    for (auto& device : deviceParamsForSensorType(settings, type))
        params->setDevice(slot++, device);
    return params;
}

bool removeDeviceParams(VLConnectorSettings& settings, const VLDeviceParams& device,
                        VLSensorType type) {
    VLRememberedDevice remembered;
    remembered.deviceNumber = device.deviceNumber();
    remembered.transmissionType = device.transmissionType();
    remembered.networkType = device.networkType();
    remembered.deviceUUIDString = device.deviceUUIDString().value_or("");
    return settings.removeRememberedDevice(remembered, type);
}

std::shared_ptr<VLConnectionParams> VLMultiSportDefaultConnectionParams() {
    auto device = std::make_shared<VLDeviceParams>();
    device->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
    device->setDeviceNumber(VLAPIUtilities::deviceNumber());
    device->setTransmissionType(5);
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE);
    params->setDevice1(std::move(device));
    return params;
}
