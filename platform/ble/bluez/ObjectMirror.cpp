#include "platform/ble/bluez/ObjectMirror.h"

#include <algorithm>
#include <cctype>

namespace platform::ble::bluez {

namespace {

template <class T>
std::optional<T> valueOf(const sdbus::Variant& variant) {
    try {
        if (variant.containsValueOfType<T>())
            return variant.get<T>();
    } catch (const std::exception&) {
        // Not of the documented type: ignored.
    }
    return std::nullopt;
}

template <class T>
std::optional<T> property(const PropertyMap& properties, const char* key) {
    auto it = properties.find(key);
    if (it == properties.end())
        return std::nullopt;
    return valueOf<T>(it->second);
}

std::vector<std::string> lowerCaseAll(std::vector<std::string> texts) {
    for (auto& t : texts)
        t = lowerCase(std::move(t));
    return texts;
}

std::map<uint16_t, Bytes> manufacturerDataOf(const sdbus::Variant& variant) {
    std::map<uint16_t, Bytes> out;
    if (auto entries = valueOf<std::map<uint16_t, sdbus::Variant>>(variant)) {
        for (const auto& [company, bytes] : *entries) {
            if (auto data = valueOf<Bytes>(bytes))
                out[company] = *data;
        }
    }
    return out;
}

std::map<std::string, Bytes> serviceDataOf(const sdbus::Variant& variant) {
    std::map<std::string, Bytes> out;
    if (auto entries = valueOf<std::map<std::string, sdbus::Variant>>(variant)) {
        for (const auto& [uuid, bytes] : *entries) {
            if (auto data = valueOf<Bytes>(bytes))
                out[lowerCase(uuid)] = *data;
        }
    }
    return out;
}

void applyAdapter(AdapterRecord& record, const PropertyMap& properties) {
    if (auto v = property<std::string>(properties, "Address"))
        record.address = *v;
    if (auto v = property<bool>(properties, "Powered"))
        record.powered = *v;
    if (auto v = property<bool>(properties, "Discovering"))
        record.discovering = *v;
}

void applyDevice(DeviceRecord& record, const PropertyMap& properties) {
    if (auto v = property<sdbus::ObjectPath>(properties, "Adapter"))
        record.adapter = *v;
    if (auto v = property<std::string>(properties, "Address"))
        record.address = *v;
    if (auto v = property<std::string>(properties, "Name"))
        record.name = *v;
    if (auto v = property<int16_t>(properties, "RSSI")) {
        record.rssi = *v;
        record.lastRssi = *v;
    }
    if (auto v = property<int16_t>(properties, "TxPower"))
        record.txPower = *v;
    if (auto it = properties.find("ManufacturerData"); it != properties.end())
        record.manufacturerData = manufacturerDataOf(it->second);
    if (auto it = properties.find("ServiceData"); it != properties.end())
        record.serviceData = serviceDataOf(it->second);
    if (auto v = property<std::vector<std::string>>(properties, "UUIDs"))
        record.uuids = lowerCaseAll(*v);
    if (auto v = property<bool>(properties, "Connected"))
        record.connected = *v;
    if (auto v = property<bool>(properties, "ServicesResolved"))
        record.servicesResolved = *v;
}

void invalidateDevice(DeviceRecord& record, const std::string& name) {
    if (name == "Name")
        record.name.reset();
    else if (name == "RSSI")
        record.rssi.reset();
    else if (name == "TxPower")
        record.txPower.reset();
    else if (name == "ManufacturerData")
        record.manufacturerData.clear();
    else if (name == "ServiceData")
        record.serviceData.clear();
    else if (name == "UUIDs")
        record.uuids.clear();
}

void applyService(ServiceRecord& record, const PropertyMap& properties) {
    if (auto v = property<sdbus::ObjectPath>(properties, "Device"))
        record.device = *v;
    if (auto v = property<std::string>(properties, "UUID"))
        record.uuid = lowerCase(*v);
    if (auto v = property<bool>(properties, "Primary"))
        record.primary = *v;
}

void applyCharacteristic(CharacteristicRecord& record, const PropertyMap& properties) {
    if (auto v = property<sdbus::ObjectPath>(properties, "Service"))
        record.service = *v;
    if (auto v = property<std::string>(properties, "UUID"))
        record.uuid = lowerCase(*v);
    if (auto v = property<std::vector<std::string>>(properties, "Flags"))
        record.flags = *v;
    if (auto v = property<Bytes>(properties, "Value"))
        record.value = *v;
    if (auto v = property<bool>(properties, "Notifying"))
        record.notifying = *v;
}

void applyDescriptor(DescriptorRecord& record, const PropertyMap& properties) {
    if (auto v = property<sdbus::ObjectPath>(properties, "Characteristic"))
        record.characteristic = *v;
    if (auto v = property<std::string>(properties, "UUID"))
        record.uuid = lowerCase(*v);
}

// "dev_AA_BB_CC_DD_EE_FF" → "AA:BB:CC:DD:EE:FF", for a device that does not say its address.
std::string addressFromPath(const std::string& path) {
    auto last = path.substr(path.rfind('/') + 1);
    if (last.rfind("dev_", 0) != 0)
        return last;
    auto address = last.substr(4);
    std::replace(address.begin(), address.end(), '_', ':');
    return address;
}

template <class Record>
const Record* find(const std::map<std::string, Record>& records, const std::string& path) {
    auto it = records.find(path);
    return it == records.end() ? nullptr : &it->second;
}

template <class Record, class Parent>
std::vector<std::string> childrenOf(const std::map<std::string, Record>& records,
                                    const std::string& parent, Parent parentOf) {
    std::vector<std::string> out;
    for (const auto& [path, record] : records) {
        if (parentOf(record) == parent)
            out.push_back(path);
    }
    return out;
}

}  // namespace

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string parentPath(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

void ObjectMirror::clear() {
    adapters_.clear();
    devices_.clear();
    batteries_.clear();
    services_.clear();
    characteristics_.clear();
    descriptors_.clear();
}

void ObjectMirror::load(const ManagedObjects& objects) {
    clear();
    for (const auto& [path, interfaces] : objects)
        addInterfaces(path, interfaces);
}

std::vector<std::string> ObjectMirror::addInterfaces(const std::string& path,
                                                     const InterfaceMap& interfaces) {
    std::vector<std::string> added;
    for (const auto& [name, properties] : interfaces) {
        if (name == kAdapterInterface) {
            applyAdapter(adapters_[path], properties);
        } else if (name == kDeviceInterface) {
            auto& record = devices_[path];
            record = DeviceRecord{};
            record.adapter = parentPath(path);
            applyDevice(record, properties);
            if (record.address.empty())
                record.address = addressFromPath(path);
        } else if (name == kBatteryInterface) {
            batteries_.erase(path);
            if (auto v = property<uint8_t>(properties, "Percentage"))
                batteries_[path] = *v;
        } else if (name == kGattServiceInterface) {
            auto& record = services_[path];
            record = ServiceRecord{};
            record.device = parentPath(path);
            applyService(record, properties);
        } else if (name == kGattCharacteristicInterface) {
            auto& record = characteristics_[path];
            record = CharacteristicRecord{};
            record.service = parentPath(path);
            applyCharacteristic(record, properties);
        } else if (name == kGattDescriptorInterface) {
            auto& record = descriptors_[path];
            record = DescriptorRecord{};
            record.characteristic = parentPath(path);
            applyDescriptor(record, properties);
        } else {
            continue;
        }
        added.push_back(name);
    }
    return added;
}

std::vector<std::string> ObjectMirror::removeInterfaces(const std::string& path,
                                                        const std::vector<std::string>& names) {
    std::vector<std::string> removed;
    for (const auto& name : names) {
        size_t erased = 0;
        if (name == kAdapterInterface)
            erased = adapters_.erase(path);
        else if (name == kDeviceInterface)
            erased = devices_.erase(path);
        else if (name == kBatteryInterface)
            erased = batteries_.erase(path);
        else if (name == kGattServiceInterface)
            erased = services_.erase(path);
        else if (name == kGattCharacteristicInterface)
            erased = characteristics_.erase(path);
        else if (name == kGattDescriptorInterface)
            erased = descriptors_.erase(path);
        if (erased)
            removed.push_back(name);
    }
    return removed;
}

std::set<std::string> ObjectMirror::changeProperties(const std::string& path,
                                                     const std::string& interface,
                                                     const PropertyMap& changed,
                                                     const std::vector<std::string>& invalidated) {
    std::set<std::string> names;
    auto collect = [&] {
        for (const auto& [name, value] : changed)
            names.insert(name);
        names.insert(invalidated.begin(), invalidated.end());
    };
    if (interface == kAdapterInterface) {
        auto it = adapters_.find(path);
        if (it == adapters_.end())
            return names;
        applyAdapter(it->second, changed);
        collect();
    } else if (interface == kDeviceInterface) {
        auto it = devices_.find(path);
        if (it == devices_.end())
            return names;
        applyDevice(it->second, changed);
        for (const auto& name : invalidated)
            invalidateDevice(it->second, name);
        collect();
    } else if (interface == kBatteryInterface) {
        if (auto v = property<uint8_t>(changed, "Percentage")) {
            batteries_[path] = *v;
            collect();
        }
    } else if (interface == kGattCharacteristicInterface) {
        auto it = characteristics_.find(path);
        if (it == characteristics_.end())
            return names;
        applyCharacteristic(it->second, changed);
        collect();
    }
    return names;
}

const AdapterRecord* ObjectMirror::adapter(const std::string& path) const {
    return find(adapters_, path);
}
const DeviceRecord* ObjectMirror::device(const std::string& path) const {
    return find(devices_, path);
}
const ServiceRecord* ObjectMirror::service(const std::string& path) const {
    return find(services_, path);
}
const CharacteristicRecord* ObjectMirror::characteristic(const std::string& path) const {
    return find(characteristics_, path);
}
const DescriptorRecord* ObjectMirror::descriptor(const std::string& path) const {
    return find(descriptors_, path);
}

std::optional<int> ObjectMirror::batteryPercentage(const std::string& devicePath) const {
    auto it = batteries_.find(devicePath);
    if (it == batteries_.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> ObjectMirror::servicesOf(const std::string& devicePath) const {
    return childrenOf(services_, devicePath, [](const ServiceRecord& r) { return r.device; });
}

std::vector<std::string> ObjectMirror::characteristicsOf(const std::string& servicePath) const {
    return childrenOf(characteristics_, servicePath,
                      [](const CharacteristicRecord& r) { return r.service; });
}

std::vector<std::string> ObjectMirror::descriptorsOf(const std::string& characteristicPath) const {
    return childrenOf(descriptors_, characteristicPath,
                      [](const DescriptorRecord& r) { return r.characteristic; });
}

}  // namespace platform::ble::bluez
