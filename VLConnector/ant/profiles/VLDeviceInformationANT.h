#pragma once
// Device records for ANT devices: built from a channel identity, named after three recognised
// products or the sensor type, with the manufacturer taken from common page 80.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLDeviceInformation.h"

class VLDeviceInformationANT {
  public:
    static constexpr const char* kUnknownDeviceName = "%@ - DUMMY - UNKNOWN DEVICE TYPE";

    static std::shared_ptr<VLDeviceInformation> deviceInformationForANTDeviceWithSensorType(
        VLSensorType sensorType, uint8_t transmissionType, uint16_t deviceId);
    static std::shared_ptr<VLDeviceInformation> deviceInformationForANTDeviceWithDeviceType(
        uint8_t deviceType, uint8_t transmissionType, uint16_t deviceId);
    static void updateWithANTCommonData(VLDeviceInformation& info, const VLCommonData* data);
    static void updateANTSignalStrengthFromUpdateDeltas(VLDeviceInformation& info);
    // Manufacturer identifier -> display name; built once, read-only afterwards.
    static const std::map<uint16_t, std::string>& antManufacturerIdLookup();
    // Registers the ANT side with the device record.
    static void install();
};
