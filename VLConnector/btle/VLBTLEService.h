#pragma once
// Characteristic and descriptor discovery of one discovered service, and the catalogue's
// service-level questions (required services per sensor type, names for the log).

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "VLConnector/btle/VLBTLEServiceUUIDInfo.h"
#include "VLConnector/core/VLSensorTypes.h"
#include "platform/ble/Peripheral.h"

// One discovered characteristic and the descriptors found for it.
class VLBTLECharacteristic {
  public:
    // Asks for descriptor discovery when the characteristic needs it; otherwise complete at once.
    explicit VLBTLECharacteristic(std::shared_ptr<platform::ble::Characteristic> characteristic);

    void doDiscovery();
    void peripheralDidDiscoverDescriptorsForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& peripheral,
        const std::shared_ptr<platform::ble::Characteristic>& characteristic,
        const platform::ble::Error* error);

    bool isCharacteristicDescriptorDiscoveryComplete() const { return descriptorsComplete_; }
    const std::string& uuidString() const { return uuidString_; }
    const std::shared_ptr<platform::ble::Characteristic>& theCharacteristic() const {
        return characteristic_;
    }
    std::set<std::string> descriptorUUIDStrings() const;

    // Only the two power-measurement characteristics (0x2A63, 0x2B00 on the system's base).
    static bool isDescriptorDiscoveryRequiredForCharacteristic(
        const platform::ble::Characteristic& characteristic);
    // "Name (XXXX)" or "n/a (XXXX)".
    static std::string stringFromCharacteristicUUID(const VLUUID& uuid);
    static std::string stringFromDescriptorUUID(const VLUUID& uuid);

  private:
    std::shared_ptr<platform::ble::Characteristic> characteristic_;
    std::string uuidString_;
    mutable std::mutex mutex_;
    std::set<std::string> descriptorUUIDStrings_;
    std::atomic<bool> descriptorsComplete_{false};
};

class VLBTLEService {
  public:
    // Keeps the service and starts characteristic discovery of all its characteristics.
    explicit VLBTLEService(std::shared_ptr<platform::ble::Service> service);

    // The peripheral rediscovered the service: the new object replaces the old one, and
    // discovery runs again when a known characteristic is missing or none was found yet.
    void updateService(std::shared_ptr<platform::ble::Service> service);
    void doDiscovery();
    void peripheralDidDiscoverCharacteristicsForService(
        const std::shared_ptr<platform::ble::Peripheral>& peripheral,
        const std::shared_ptr<platform::ble::Service>& service, const platform::ble::Error* error);
    void peripheralDidDiscoverDescriptorsForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& peripheral,
        const std::shared_ptr<platform::ble::Characteristic>& characteristic,
        const platform::ble::Error* error);

    bool isCharacteristicDiscoveryComplete() const;
    bool isCharacteristicDescriptorDiscoveryComplete() const;
    std::vector<std::shared_ptr<VLBTLECharacteristic>> discoveredCharacteristicsArray() const;
    std::shared_ptr<platform::ble::Service> theService() const;
    std::string uuidString() const;

    static VLBTLEServiceUUIDInfo serviceUUIDInfoForSensorType(VLSensorType sensorType);
    static VLBTLEServiceUUIDInfo allServiceUUIDInfoForSensorType(VLSensorType sensorType);
    static VLBTLEServiceUUIDInfo advertisedUUIDInfoForSensorType(VLSensorType sensorType);
    static VLSensorType sensorTypesFromServiceUUIDs(const std::vector<std::string>& uuidStrings);
    static std::string stringFromServiceUUID(const VLUUID& uuid);

  private:
    mutable std::mutex discoveryLock_;
    std::shared_ptr<platform::ble::Service> service_;
    std::string uuidString_;
    std::map<VLUUID, std::shared_ptr<VLBTLECharacteristic>> discoveredCharacteristics_;
    bool isCharacteristicDiscoveryComplete_ = false;
};
