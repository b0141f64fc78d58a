#include "VLConnector/btle/VLBTLEService.h"

#include <cstdio>
#include <map>

#include "VLConnector/core/VLAPIDebugLog.h"

namespace {

std::string withNumber(const char* name, uint16_t number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " (%04X)", number);
    return std::string(name ? name : "n/a") + buf;
}

const char* lookup(const std::map<uint16_t, const char*>& table, uint16_t number) {
    auto it = table.find(number);
    return it == table.end() ? nullptr : it->second;
}

const std::map<uint16_t, const char*>& serviceNames() {
    static const std::map<uint16_t, const char*> names = {
        {0x1800, "Generic Access Service"},
        {0x1801, "Generic Attribute Service"},
        {0x1802, "Immediate Alert Service"},
        {0x1803, "Link Loss Service"},
        {0x1804, "TX Power Service"},
        {0x1808, "Glucose Service"},
        {0x1809, "Health Thermometer Service"},
        {0x180A, "Device Information Service"},
        {0x180D, "Heart Rate Service"},
        {0x180F, "Battery Service"},
        {0x1810, "Blood Pressure Service"},
        {0x1814, "Running Speed and Cadence Service"},
        {0x1816, "Cycling Speed and Cadence Service"},
        {0x1818, "Cycling Power Meter Service"},
        {0x1901, "Weight Scale Service"},
        {0xEE01, "Vorla Firmware Update Service"},
        {0xEE02, "Vorla Display Service"},
        {0xEE03, "Vorla Serial Data Transfer Service"},
        {0x1530, "Nordic DFU Service"},
        {0x0000, "Casio Alert Service"},
        {0x0002, "Casio Time Service"},
        {0x000D, "Casio Watch Feature Service"},
        {0x0018, "Casio Key Commander Service"},
        {0x001A, "Casio More Alert Service"},
    };
    return names;
}

const std::map<uint16_t, const char*>& characteristicNames() {
    static const std::map<uint16_t, const char*> names = {
        {0x000E, "Casio BTLE Features Characteristic"},
        {0x000F, "Casio BTLE Settings Characteristic"},
        {0x0010, "Casio BTLE Basic Features Characteristic"},
        {0x0011, "Casio BTLE Basic Settings Characteristic"},
        {0x001B, "Casio More Alert Characteristic"},
        {0x001C, "Casio More Alert Long Characteristic"},
        {0x001E, "Casio Destination of Key Commander Characteristic"},
        {0x1531, "Nordic DFU Control Point Characteristic"},
        {0x1532, "Nordic DFU Packet Characteristic"},
        {0x1902, "Environmental Pressure Characteristic"},
        {0x1903, "Environmental Temperature Characteristic"},
        {0x2B01, "Weight Scale Measurement Characteristic"},
        {0xE002, "Vorla Firmware Control Point Characteristic"},
        {0xE003, "Vorla Weight Scale Control Point Characteristic"},
        {0xE004, "Vorla Debug Characteristic"},
        {0xE005, "Vorla CPM Control Point Characteristic"},
        {0xE006, "Vorla Display Control Point Characteristic"},
        {0xE007, "Vorla Data Transfer Control Point Characteristic"},
        {0xE008, "Treadmill Control Point Characteristic"},
        {0xE009, "Vorla Connection Control Point Characteristic"},
        {0xE00A, "Vorla Serial Transfer Control Point Characteristic"},
        {0xE00B, "Vorla Environmental Characteristic"},
        {0xE012, "Vorla Raw Sensor Control Point Characteristic"},
        {0xE013, "Vorla Raw Sensor Accelerometer Measurement Characteristic"},
        {0xEB8B, "VLCSC Control Point Characteristic"},
        {0x2A00, "Device Name Characteristic"},
        {0x2A01, "Appearance Characteristic"},
        {0x2A02, "Peripheral Privacy Flag Characteristic"},
        {0x2A03, "Reconnection Address Characteristic"},
        {0x2A04, "Peripheral Preferred Connection Params Characteristic"},
        {0x2A05, "Service Changed Characteristic"},
        {0x2A06, "Alert Level Characteristic"},
        {0x2A07, "TX Power Level Characteristic"},
        {0x2A18, "Glucose Measurement Characteristic"},
        {0x2A19, "Battery Level Characteristic"},
        {0x2A1A, "Power State Characteristic"},
        {0x2A1B, "Battery Level State Characteristic"},
        {0x2A1C, "Temperature Measurement Characteristic"},
        {0x2A1D, "Temperature Type Characteristic"},
        {0x2A1E, "Intermediate Temperature Characteristic"},
        {0x2A21, "Measurement Interval Characteristic"},
        {0x2A23, "System ID Characteristic"},
        {0x2A24, "Model Number String Characteristic"},
        {0x2A25, "Serial Number String Characteristic"},
        {0x2A26, "Firmware Revision String Characteristic"},
        {0x2A27, "Hardware Revision String Characteristic"},
        {0x2A28, "Software Revision String Characteristic"},
        {0x2A29, "Manufacturer Name Characteristic"},
        {0x2A2A, "Regulatory Certification Data List Characteristic"},
        {0x2A34, "Glucose Measurement Context Characteristic"},
        {0x2A35, "Blood Pressure Measurement Characteristic"},
        {0x2A36, "Intermediate Cuff Pressure Characteristic"},
        {0x2A37, "Heart Rate Measurement Characteristic"},
        {0x2A38, "Body Sensor Location Characteristic"},
        {0x2A49, "Blood Pressure Feature Characteristic"},
        {0x2A50, "PnP ID Characteristic"},
        {0x2A51, "Glucose Feature Characteristic"},
        {0x2A52, "Record Access Control Point Characteristic"},
        {0x2A53, "RSC Measurement Characteristic"},
        {0x2A54, "RSC Feature Characteristic"},
        {0x2A55, "CSC Control Point Characteristic"},
        {0x2A5B, "CSC Measurement Characteristic"},
        {0x2A5C, "CSC Feature Characteristic"},
        {0x2A5D, "Sensor Location Characteristic"},
        {0x2A63, "CPM Power Measurement Characteristic"},
        {0x2A66, "CPM Control Point Characteristic"},
    };
    return names;
}

const std::map<uint16_t, const char*>& descriptorNames() {
    static const std::map<uint16_t, const char*> names = {
        {0x2900, "Characteristic Extended Properties"},
        {0x2901, "Characteristic User Description"},
        {0x2902, "Client Characteristic Configuration"},
        {0x2903, "Server Characteristic Configuration"},
        {0x2904, "Characteristic Presentation Format"},
        {0x2905, "Characteristic Aggregate Format"},
        {0x2906, "Valid Range"},
        {0x2907, "External Report Reference"},
        {0x2908, "Report Reference"},
        {0x2909, "Number of Digits"},
        {0x290A, "Trigger Setting"},
    };
    return names;
}

std::string service(uint16_t n) {
    return VLUUIDServices::stringFromServiceEnum(n);
}

}  // namespace

// ---- VLBTLECharacteristic ----

VLBTLECharacteristic::VLBTLECharacteristic(
    std::shared_ptr<platform::ble::Characteristic> characteristic)
    : characteristic_(std::move(characteristic)),
      uuidString_(characteristic_ ? VLUUIDServices::theString(characteristic_->uuid()) : "") {
    if (!characteristic_ || !isDescriptorDiscoveryRequiredForCharacteristic(*characteristic_)) {
        descriptorsComplete_ = true;
        return;
    }
    doDiscovery();
}

void VLBTLECharacteristic::doDiscovery() {
    if (!characteristic_ || descriptorsComplete_)
        return;
    auto service = characteristic_->service();
    auto peripheral = service ? service->peripheral() : nullptr;
    if (peripheral)
        peripheral->discoverDescriptors(characteristic_);
}

void VLBTLECharacteristic::peripheralDidDiscoverDescriptorsForCharacteristic(
    const std::shared_ptr<platform::ble::Peripheral>&,
    const std::shared_ptr<platform::ble::Characteristic>& characteristic,
    const platform::ble::Error*) {
    if (characteristic != characteristic_) {
        VL_DEBUG_LOG("  - INVOKED FOR WRONG CHARACTERISTIC");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& d : characteristic->descriptors()) {
            descriptorUUIDStrings_.insert(VLUUIDServices::theString(d->uuid()));
        }
    }
    descriptorsComplete_ = true;
}

std::set<std::string> VLBTLECharacteristic::descriptorUUIDStrings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return descriptorUUIDStrings_;
}

bool VLBTLECharacteristic::isDescriptorDiscoveryRequiredForCharacteristic(
    const platform::ble::Characteristic& characteristic) {
    std::string s = VLUUIDServices::theString(characteristic.uuid());
    return s == "2A63" || s == VLUUIDServices::stringFromCharacteristicEnum(0x2B00);
}

std::string VLBTLECharacteristic::stringFromCharacteristicUUID(const VLUUID& uuid) {
    uint16_t n = VLUUIDServices::shortUUID(uuid);
    return withNumber(lookup(characteristicNames(), n), n);
}

std::string VLBTLECharacteristic::stringFromDescriptorUUID(const VLUUID& uuid) {
    uint16_t n = VLUUIDServices::shortUUID(uuid);
    return withNumber(lookup(descriptorNames(), n), n);
}

// ---- VLBTLEService ----

VLBTLEService::VLBTLEService(std::shared_ptr<platform::ble::Service> service)
    : service_(std::move(service)),
      uuidString_(service_ ? VLUUIDServices::theString(service_->uuid()) : "") {
    doDiscovery();
}

std::shared_ptr<platform::ble::Service> VLBTLEService::theService() const {
    std::lock_guard<std::mutex> lock(discoveryLock_);
    return service_;
}

std::string VLBTLEService::uuidString() const {
    std::lock_guard<std::mutex> lock(discoveryLock_);
    return uuidString_;
}

void VLBTLEService::doDiscovery() {
    std::shared_ptr<platform::ble::Service> service;
    {
        std::lock_guard<std::mutex> lock(discoveryLock_);
        if (!service_ || isCharacteristicDiscoveryComplete_)
            return;
        service = service_;
    }
    if (auto peripheral = service->peripheral()) {
        peripheral->discoverCharacteristics(std::nullopt, service);
    }
}

void VLBTLEService::updateService(std::shared_ptr<platform::ble::Service> service) {
    if (!service)
        return;
    bool rediscover = false;
    {
        std::lock_guard<std::mutex> lock(discoveryLock_);
        service_ = service;
        uuidString_ = VLUUIDServices::theString(service->uuid());
        if (!isCharacteristicDiscoveryComplete_) {
            // The answer for the old object would be refused as coming from the wrong service,
            // and discovery would never complete: ask the new object instead.
            rediscover = true;
        } else if (!discoveredCharacteristics_.empty()) {
            std::set<std::string> present;
            for (const auto& c : service->characteristics()) {
                present.insert(VLUUIDServices::theString(c->uuid()));
            }
            for (const auto& [uuid, wrapper] : discoveredCharacteristics_) {
                if (!present.count(wrapper->uuidString())) {
                    rediscover = true;
                    break;
                }
            }
            if (rediscover) {
                isCharacteristicDiscoveryComplete_ = false;
                discoveredCharacteristics_.clear();
            }
        }
    }
    if (rediscover)
        doDiscovery();
}

void VLBTLEService::peripheralDidDiscoverCharacteristicsForService(
    const std::shared_ptr<platform::ble::Peripheral>&,
    const std::shared_ptr<platform::ble::Service>& service, const platform::ble::Error*) {
    std::lock_guard<std::mutex> lock(discoveryLock_);
    if (service != service_) {
        VL_DEBUG_LOG("  - INVOKED FROM WRONG SERVICE");
        return;
    }
    discoveredCharacteristics_.clear();
    for (const auto& c : service->characteristics()) {
        discoveredCharacteristics_[c->uuid()] = std::make_shared<VLBTLECharacteristic>(c);
    }
    isCharacteristicDiscoveryComplete_ = true;
}

void VLBTLEService::peripheralDidDiscoverDescriptorsForCharacteristic(
    const std::shared_ptr<platform::ble::Peripheral>& peripheral,
    const std::shared_ptr<platform::ble::Characteristic>& characteristic,
    const platform::ble::Error* error) {
    std::shared_ptr<VLBTLECharacteristic> wrapper;
    {
        std::lock_guard<std::mutex> lock(discoveryLock_);
        if (!characteristic || characteristic->service() != service_) {
            VL_DEBUG_LOG("  - INVOKED FROM WRONG SERVICE");
            return;
        }
        auto it = discoveredCharacteristics_.find(characteristic->uuid());
        if (it != discoveredCharacteristics_.end())
            wrapper = it->second;
    }
    if (wrapper) {
        wrapper->peripheralDidDiscoverDescriptorsForCharacteristic(peripheral, characteristic,
                                                                   error);
    }
}

bool VLBTLEService::isCharacteristicDiscoveryComplete() const {
    std::lock_guard<std::mutex> lock(discoveryLock_);
    return isCharacteristicDiscoveryComplete_;
}

bool VLBTLEService::isCharacteristicDescriptorDiscoveryComplete() const {
    std::lock_guard<std::mutex> lock(discoveryLock_);
    if (!isCharacteristicDiscoveryComplete_)
        return false;
    for (const auto& [uuid, wrapper] : discoveredCharacteristics_) {
        if (!wrapper->isCharacteristicDescriptorDiscoveryComplete())
            return false;
    }
    return true;
}

std::vector<std::shared_ptr<VLBTLECharacteristic>> VLBTLEService::discoveredCharacteristicsArray()
    const {
    std::lock_guard<std::mutex> lock(discoveryLock_);
    std::vector<std::shared_ptr<VLBTLECharacteristic>> out;
    for (const auto& [uuid, wrapper] : discoveredCharacteristics_)
        out.push_back(wrapper);
    return out;
}

VLBTLEServiceUUIDInfo VLBTLEService::serviceUUIDInfoForSensorType(VLSensorType sensorType) {
    VLBTLEServiceUUIDInfo info;
    switch (sensorType) {
        case VL_SENSORTYPE_BIKE_POWER:
            info.addUUIDToAtLeastOneSet(service(0x1818));
            info.addUUIDToAtLeastOneSet(service(0x1900));
            break;
        case VL_SENSORTYPE_BIKE_SPEED_CADENCE:
            info.addUUIDToRequiredSet(service(0x1816));
            break;
        case VL_SENSORTYPE_FOOTPOD:
            info.addUUIDToRequiredSet(service(0x1814));
            break;
        case VL_SENSORTYPE_HEARTRATE:
            info.addUUIDToAtLeastOneSet(service(0x180D));
            info.addUUIDToAtLeastOneSet(VLUUIDServices::stringFromMIOServiceEnum(0x1826));
            break;
        case VL_SENSORTYPE_WEIGHT_SCALE:
            info.addUUIDToRequiredSet(service(0x1901));
            break;
        case VL_SENSORTYPE_PROXIMITY:
            info.addUUIDToRequiredSet(service(0x1803));
            info.addUUIDToAllOrNothingSet(service(0x1802));
            info.addUUIDToAllOrNothingSet(service(0x1804));
            break;
        case VL_SENSORTYPE_HEALTH_THERMOMETER:
            info.addUUIDToRequiredSet(service(0x1809));
            break;
        case VL_SENSORTYPE_BLOOD_PRESSURE:
            info.addUUIDToRequiredSet(service(0x1810));
            break;
        case VL_SENSORTYPE_BTLE_GLUCOSE:
            info.addUUIDToRequiredSet(service(0x1808));
            break;
        case VL_SENSORTYPE_DISPLAY:
            info.addUUIDToAtLeastOneSet(service(0xEE02));
            info.addUUIDToAtLeastOneSet(service(0x1802));
            break;
        case VL_SENSORTYPE_VORLA_RAW_SENSOR:
            info.addUUIDToRequiredSet(service(0xEE04));
            break;
        default:
            break;
    }
    return info;
}

VLBTLEServiceUUIDInfo VLBTLEService::allServiceUUIDInfoForSensorType(VLSensorType sensorType) {
    VLBTLEServiceUUIDInfo info = serviceUUIDInfoForSensorType(sensorType);
    for (uint16_t n : {0x180A, 0x180F, 0xEE01, 0xEE04})
        info.addUUIDToOptionalSet(service(n));
    if (sensorType == VL_SENSORTYPE_DISPLAY) {
        for (uint16_t n : {0x001A, 0x0000, 0x0002, 0x000D}) {
            info.addUUIDToAllOrNothingSet(VLUUIDServices::stringFromCasioServiceEnum(n));
        }
        info.addUUIDToAllOrNothingSet(service(0x1803));
    }
    return info;
}

VLBTLEServiceUUIDInfo VLBTLEService::advertisedUUIDInfoForSensorType(VLSensorType sensorType) {
    VLBTLEServiceUUIDInfo info;
    if (sensorType == VL_SENSORTYPE_HEARTRATE) {
        info.addUUIDToRequiredSet(service(0x180D));
    } else if (sensorType == VL_SENSORTYPE_PROXIMITY) {
        info.addUUIDToRequiredSet(service(0x1803));
    } else {
        info = serviceUUIDInfoForSensorType(sensorType);
    }
    return info;
}

VLSensorType VLBTLEService::sensorTypesFromServiceUUIDs(const std::vector<std::string>& uuids) {
    static const std::pair<uint16_t, VLSensorType> table[] = {
        {0x180D, VL_SENSORTYPE_HEARTRATE},        {0x1816, VL_SENSORTYPE_BIKE_SPEED_CADENCE},
        {0x1814, VL_SENSORTYPE_FOOTPOD},          {0x1809, VL_SENSORTYPE_HEALTH_THERMOMETER},
        {0x1810, VL_SENSORTYPE_BLOOD_PRESSURE},   {0x1808, VL_SENSORTYPE_BTLE_GLUCOSE},
        {0x1803, VL_SENSORTYPE_PROXIMITY},        {0x1818, VL_SENSORTYPE_BIKE_POWER},
        {0x1901, VL_SENSORTYPE_WEIGHT_SCALE},     {0xEE02, VL_SENSORTYPE_DISPLAY},
        {0xEE04, VL_SENSORTYPE_VORLA_RAW_SENSOR},
    };
    VLSensorType types = VL_SENSORTYPE_NONE;
    for (const auto& s : uuids) {
        for (const auto& [number, type] : table) {
            if (s == service(number)) {
                types |= type;
                break;
            }
        }
    }
    return types;
}

std::string VLBTLEService::stringFromServiceUUID(const VLUUID& uuid) {
    uint16_t n = VLUUIDServices::shortUUID(uuid);
    return withNumber(lookup(serviceNames(), n), n);
}
