#include "VLConnector/btle/records/VLDeviceInformationBTLE.h"

#include "VLConnector/btle/VLBTLEService.h"
#include "VLConnector/btle/VLCentralManagerShims.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/transport/VLBTLEController.h"
#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/btle/transport/VLBTLEPeripheral.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/sensordata/VLStringFormat.h"

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The record of the peripheral behind a Bluetooth LE connection (its device object's).
std::shared_ptr<VLDeviceInformation> recordForConnection(const VLDeviceInformationSource& source) {
    auto device = std::dynamic_pointer_cast<VLBTLEDevice>(source.getDevice());
    if (!device)
        return nullptr;
    auto peripheral = device->btlePeripheral();
    if (!peripheral)
        return nullptr;
    return VLDeviceInformationBTLE::deviceInfoWithPeripherial(peripheral, nullptr);
}

}  // namespace

void VLDeviceInformationBTLE::install() {
    auto support = VLDeviceInformation::networkSupport();
    support.btleDeviceInformation = recordForConnection;
    support.updateBTLESignalStrengthWithRSSI = [](VLDeviceInformation& info, int rssi) {
        updateBTLESignalStrengthWithRSSI(info, rssi);
    };
    support.updateWithBTLECommonData = updateWithBTLECommonData;
    VLDeviceInformation::setNetworkSupport(std::move(support));
    VLBTLEDevice::setSubTypeResolver(VLProductTable::sensorSubTypeForPeripheralNamed);
}

std::shared_ptr<VLDeviceInformation> VLDeviceInformationBTLE::deviceInfoWithPeripherial(
    const PeripheralPtr& peripheral, const platform::ble::AdvertisementData* advertisement) {
    if (!peripheral)
        return nullptr;
    std::vector<std::string> services;
    if (advertisement) {
        for (const auto& uuid : advertisement->serviceUuids)
            services.push_back(VLUUIDServices::theString(uuid));
    }
    for (const auto& service : peripheral->services()) {
        if (service)
            services.push_back(VLUUIDServices::theString(service->uuid()));
    }

    std::optional<std::string> name =
        advertisement && advertisement->localName ? advertisement->localName : peripheral->name();

    int32_t mask = VLBTLEService::sensorTypesFromServiceUUIDs(services);
    const VLSensorSubType subType = VLProductTable::sensorSubTypeForPeripheralNamed(name);
    if (subType == VL_SENSOR_SUBTYPE_CASIO || subType == VL_SENSOR_SUBTYPE_TIMEX)
        mask = VL_SENSORTYPE_DISPLAY;

    auto info = std::make_shared<VLDeviceInformation>();
    info->setNetworkType(VL_NETWORKTYPE_BTLE);
    auto identifier = VL_identifier(peripheral);
    info->setDeviceIdentifier(identifier);
    info->setUUID(identifier);
    info->setConnected(VL_isConnected(peripheral));

    if (name && mask != 0) {
        info->setRawName(name);
        auto product = VLProductTable::deviceInformationForPeripheralNamed(name);
        info->setName(product.name.value_or(*name));
        info->setManufacturer(product.manufacturer);
        info->setProductKey(product.productKey);
        if (product.productKey == VLProductKey4iiiiViiiiva) {
            VL_DEBUG_LOG("Viiiva HR: Was 0x%X", static_cast<unsigned>(mask));
            mask = VL_SENSORTYPE_HEARTRATE;
        }
        info->setSupportedSensorTypes(supportedSensorTypesArrayFromSensorTypesMask(mask));
    } else {
        info->setRawName(name);
        info->setName(VLStringWithFormat("%s - DUMMY", name ? name->c_str() : "(null)"));
    }
    info->setLastUpdate(platform::Clock::wallNow());
    return info;
}

std::shared_ptr<VLDeviceInformation> VLDeviceInformationBTLE::deviceInfoWithVLBTLEPeripherial(
    const VLBTLEPeripheral& peripheral) {
    auto advertisement = peripheral.theAdvertisementData();
    return deviceInfoWithPeripherial(peripheral.thePeripheral(),
                                     advertisement ? &*advertisement : nullptr);
}

void VLDeviceInformationBTLE::updateBTLESignalStrengthWithRSSI(VLDeviceInformation& info,
                                                               std::optional<double> rssi) {
    if (!rssi)
        return;
    if (*rssi == 0) {
        info.setSignalStrength(0);
        return;
    }
    if (*rssi == 127)
        return;
    const int32_t range = VLBTLEController::proxmityRangeForRSSI(rssi);
    info.setSignalStrength((11 - range) / 10.0);
}

void VLDeviceInformationBTLE::updateWithBTLECommonData(VLDeviceInformation& info,
                                                       const VLBTLECommonData* data) {
    if (!data)
        return;
    if (const auto& firmware = data->firmwareRevision();
        firmware && !firmware->empty() && info.firmwareVersion().rfind(*firmware, 0) != 0) {
        std::string taken = *firmware;
        if (endsWith(taken, ".a") || endsWith(taken, ".b"))
            taken.resize(taken.size() - 2);
        info.setFirmwareVersion(taken);
    }

    if (data->batteryLevel() != 255)
        info.setBatteryLevel(data->batteryLevel() / 100.0);
    if (info.batteryLevel() < 0) {
        const int32_t critical = data->batteryPowerState()[3];
        if (critical == 2)
            info.setBatteryLevel(1.0);
        else if (critical == 3)
            info.setBatteryLevel(0.1);
    }

    if (data->serialNumber() && !info.serialNumber())
        info.setSerialNumber(data->serialNumber());
    if (const auto& hardware = data->hardwareRevision(); hardware && !hardware->empty())
        info.setHardwareVersion(hardware);
    if (const auto& maker = data->manufacturerName();
        info.manufacturer().empty() && maker && !maker->empty())
        info.setManufacturer(*maker);
}

std::optional<std::vector<VLSensorType>>
VLDeviceInformationBTLE::supportedSensorTypesArrayFromSensorTypesMask(int32_t mask) {
    if (mask == 0)
        return std::nullopt;
    std::vector<VLSensorType> types;
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t value = 1u << bit;
        if (static_cast<uint32_t>(mask) & value)
            types.push_back(static_cast<VLSensorType>(value));
    }
    return types;
}
