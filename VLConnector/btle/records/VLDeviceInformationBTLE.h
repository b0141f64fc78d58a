#pragma once
// The Bluetooth LE side of the device record: a record from a peripheral and its advertisement
// (sensor types from the service UUIDs, names and product from the product table), signal
// strength from an RSSI, and the device-information and battery values of a connected device.
//
// install() plugs these into the record's network hooks and the device object's subtype
// resolver; the connector's assembly calls it once at start.

#include <memory>
#include <optional>
#include <vector>

#include "VLConnector/btle/records/VLProductTable.h"
#include "VLConnector/sensordata/VLDeviceInformation.h"
#include "platform/ble/Peripheral.h"
#include "platform/ble/Types.h"

class VLBTLEPeripheral;

class VLDeviceInformationBTLE {
  public:
    using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;

    // Sets the Bluetooth LE hooks of VLDeviceInformation (keeping the other network's hooks)
    // and VLBTLEDevice's subtype resolver.
    static void install();

    static std::shared_ptr<VLDeviceInformation> deviceInfoWithPeripherial(
        const PeripheralPtr& peripheral, const platform::ble::AdvertisementData* advertisement);
    static std::shared_ptr<VLDeviceInformation> deviceInfoWithVLBTLEPeripherial(
        const VLBTLEPeripheral& peripheral);

    // 0 gives strength 0, 127 (no reading) changes nothing, anything else (11 - range) / 10.
    static void updateBTLESignalStrengthWithRSSI(VLDeviceInformation& info,
                                                 std::optional<double> rssi);
    static void updateWithBTLECommonData(VLDeviceInformation& info, const VLBTLECommonData* data);
    // One type per set bit, lowest first; none for 0.
    static std::optional<std::vector<VLSensorType>> supportedSensorTypesArrayFromSensorTypesMask(
        int32_t mask);
};
