#pragma once
// Connect requests for a discovered or connected device.

#include <memory>
#include <optional>
#include <vector>

#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/sensordata/VLDeviceInformation.h"

// A request for one of the device's supported types naming the device; none for a type it
// does not offer.
std::shared_ptr<VLConnectionParams> connectionParamsForSensorType(const VLDeviceInformation& info,
                                                                  VLSensorType type);

// One request per supported type, in the record's order; none when there are none.
std::optional<std::vector<std::shared_ptr<VLConnectionParams>>>
connecitonParamsForAllSupportSensorTypes(const VLDeviceInformation& info);
