#pragma once
// What BlueZ exports, kept up to date from GetManagedObjects, InterfacesAdded/Removed and
// PropertiesChanged: adapters, devices (with the battery percentage BlueZ reads for itself) and
// the GATT services, characteristics and descriptors below them. Values of a type BlueZ does not
// document are ignored, never trusted.

#include <sdbus-c++/sdbus-c++.h>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::ble::bluez {

using Bytes = std::vector<uint8_t>;
using PropertyMap = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, PropertyMap>;
using ManagedObjects = std::map<sdbus::ObjectPath, InterfaceMap>;

inline constexpr const char* kBluezService = "org.bluez";
inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";
inline constexpr const char* kBatteryInterface = "org.bluez.Battery1";
inline constexpr const char* kGattServiceInterface = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristicInterface = "org.bluez.GattCharacteristic1";
inline constexpr const char* kGattDescriptorInterface = "org.bluez.GattDescriptor1";

struct AdapterRecord {
    std::string address;
    bool powered = false;
    bool discovering = false;
};

struct DeviceRecord {
    std::string adapter;  // the adapter's object path
    std::string address;
    std::optional<std::string> name;
    std::optional<int> rssi;      // only while discovery sees the device
    std::optional<int> lastRssi;  // the last value BlueZ reported
    std::optional<int> txPower;
    std::map<uint16_t, Bytes> manufacturerData;
    std::map<std::string, Bytes> serviceData;  // lower-case 128-bit UUID text
    std::vector<std::string> uuids;            // lower-case 128-bit UUID text
    bool connected = false;
    // None when BlueZ does not say; then a connected device counts as resolved.
    std::optional<bool> servicesResolved;
};

struct ServiceRecord {
    std::string device;
    std::string uuid;
    bool primary = true;
};

struct CharacteristicRecord {
    std::string service;
    std::string uuid;
    std::vector<std::string> flags;
    Bytes value;
    bool notifying = false;
};

struct DescriptorRecord {
    std::string characteristic;
    std::string uuid;
};

class ObjectMirror {
  public:
    void clear();
    void load(const ManagedObjects& objects);
    // Each returns the tracked interfaces it added or removed.
    std::vector<std::string> addInterfaces(const std::string& path, const InterfaceMap& interfaces);
    std::vector<std::string> removeInterfaces(const std::string& path,
                                              const std::vector<std::string>& interfaces);
    // The names of the properties that changed or were invalidated; empty for an object or
    // interface that is not tracked.
    std::set<std::string> changeProperties(const std::string& path, const std::string& interface,
                                           const PropertyMap& changed,
                                           const std::vector<std::string>& invalidated);

    const std::map<std::string, AdapterRecord>& adapters() const { return adapters_; }
    const std::map<std::string, DeviceRecord>& devices() const { return devices_; }
    const AdapterRecord* adapter(const std::string& path) const;
    const DeviceRecord* device(const std::string& path) const;
    const ServiceRecord* service(const std::string& path) const;
    const CharacteristicRecord* characteristic(const std::string& path) const;
    const DescriptorRecord* descriptor(const std::string& path) const;
    std::optional<int> batteryPercentage(const std::string& devicePath) const;

    // Children in path order (the order of their handles).
    std::vector<std::string> servicesOf(const std::string& devicePath) const;
    std::vector<std::string> characteristicsOf(const std::string& servicePath) const;
    std::vector<std::string> descriptorsOf(const std::string& characteristicPath) const;

  private:
    std::map<std::string, AdapterRecord> adapters_;
    std::map<std::string, DeviceRecord> devices_;
    std::map<std::string, int> batteries_;
    std::map<std::string, ServiceRecord> services_;
    std::map<std::string, CharacteristicRecord> characteristics_;
    std::map<std::string, DescriptorRecord> descriptors_;
};

// ASCII lower case (BlueZ writes UUIDs in lower case).
std::string lowerCase(std::string text);
// The parent of an object path ("/org/bluez/hci0/dev_X" → "/org/bluez/hci0").
std::string parentPath(const std::string& path);

}  // namespace platform::ble::bluez
