#pragma once
// Connect requests from the devices the connector settings remember.

#include <memory>
#include <vector>

#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/settings/VLConnectorSettings.h"

// The remembered devices of a type, most recent first (up to four); empty for a type that is
// not paired or has no key.
std::vector<std::shared_ptr<VLDeviceParams>> deviceParamsForSensorType(
    const VLConnectorSettings& settings, VLSensorType type);

// A request for the type naming the remembered devices in order (a wildcard when none is
// remembered); the multisport default request for multisport; none for type 0 or a type
// without key.
std::shared_ptr<VLConnectionParams> connectionParamsForSensorType(
    const VLConnectorSettings& settings, VLSensorType type);

// Forgets the remembered device that matches (by identifier on Bluetooth LE, by device number
// elsewhere); false when none matched.
bool removeDeviceParams(VLConnectorSettings& settings, const VLDeviceParams& device,
                        VLSensorType type);

// The multisport speed-and-distance request this host transmits as: one ANT+ device whose
// number is the host's serial number (16 bits) with transmission type 5.
std::shared_ptr<VLConnectionParams> VLMultiSportDefaultConnectionParams();
