#include "VLConnector/settings/VLConnectorSettings.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/settings/VLUUIDString.h"
#include "platform/plist/SharedPlistFile.h"
#include "platform/plist/UserDefaults.h"
#include "platform/runtime/NotificationCenter.h"

namespace fs = std::filesystem;
using platform::PlistValue;

namespace {

constexpr const char* kSensorsKey = "Sensors";
constexpr const char* kSettingsKey = "Settings";

constexpr const char* kCoastingTimeoutKey = "coastingTimeout";
constexpr const char* kSearchTimeoutKey = "searchTimeout";
constexpr const char* kDiscoveryTimeoutKey = "discoveryTimeout";
constexpr const char* kWheelCircumferenceKey = "bikeWheelCircumference";
constexpr const char* kAntBridgeWhitelistKey = "antBridgeWhitelist";
constexpr const char* kAntBridgeAutoEnabledKey = "isAntBridgeAutoEnabled";
constexpr const char* kStaleDataStringKey = "staleDataString";
constexpr const char* kStaleDataTimeoutKey = "staleDataTimeout";
constexpr const char* kUseMetricUnitsKey = "useMetricUnits";

constexpr const char* kDeviceNumberKey = "deviceNumber";
constexpr const char* kTransmissionTypeKey = "transmissionType";
constexpr const char* kNetworkTypeKey = "networkType";
constexpr const char* kDeviceUUIDStringKey = "deviceUUIDString";

struct SensorKey {
    VLSensorType type;
    const char* key;
};
constexpr std::array<SensorKey, 14> kSensorKeys{{
    {VL_SENSORTYPE_BIKE_POWER, "BikePower"},
    {VL_SENSORTYPE_BIKE_SPEED, "BikeSpeed"},
    {VL_SENSORTYPE_BIKE_CADENCE, "BikeCadence"},
    {VL_SENSORTYPE_BIKE_SPEED_CADENCE, "BikeSpeedCadence"},
    {VL_SENSORTYPE_FOOTPOD, "Footpod"},
    {VL_SENSORTYPE_HEARTRATE, "Heartrate"},
    {VL_SENSORTYPE_WEIGHT_SCALE, "WeightScale"},
    {VL_SENSORTYPE_PROXIMITY, "Proximity"},
    {VL_SENSORTYPE_HEALTH_THERMOMETER, "HealthThermometer"},
    {VL_SENSORTYPE_BLOOD_PRESSURE, "BloodPressure"},
    {VL_SENSORTYPE_BTLE_GLUCOSE, "BTLEGlucose"},
    {VL_SENSORTYPE_GLUCOSE, "Glucose"},
    {VL_SENSORTYPE_DISPLAY, "Display"},
    {VL_SENSORTYPE_VORLA_RAW_SENSOR, "VorlaRawSensor"},
}};

PlistValue emptyRoot() {
    return PlistValue(
        PlistValue::Dict{{kSensorsKey, PlistValue::Dict{}}, {kSettingsKey, PlistValue::Dict{}}});
}

// The dictionary under `key` in a root, made (empty) where it is missing or not a dictionary.
PlistValue::Dict& dictIn(PlistValue& root, const char* key) {
    if (!root.isDict())
        root = emptyRoot();
    auto& dict = *root.dict();
    auto it = dict.find(key);
    if (it == dict.end() || !it->second.isDict())
        it = dict.insert_or_assign(key, PlistValue(PlistValue::Dict{})).first;
    return *it->second.dict();
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool copyFile(const std::string& from, const std::string& to) {
    return platform::UserDefaults::copyFileWhole(from, to);
}

VLRememberedDevice deviceFromEntry(const PlistValue& entry) {
    VLRememberedDevice device;
    device.deviceNumber = static_cast<uint16_t>(entry[kDeviceNumberKey].asInteger());
    device.transmissionType = static_cast<uint8_t>(entry[kTransmissionTypeKey].asInteger());
    device.networkType = entry.contains(kNetworkTypeKey)
                             ? static_cast<VLNetworkType>(entry[kNetworkTypeKey].asInteger())
                             : VL_NETWORKTYPE_ANTPLUS;
    device.deviceUUIDString = entry[kDeviceUUIDStringKey].asString();
    return device;
}

// Bluetooth LE devices are known by identifier, all others by device number.
bool entryMatches(const PlistValue& entry, VLNetworkType network, uint16_t deviceNumber,
                  const std::string& uuid) {
    if (network == VL_NETWORKTYPE_BTLE) {
        const PlistValue& stored = entry[kDeviceUUIDStringKey];
        return stored.isString() && VLIsUUIDStringEqualToUUIDString(stored.asString(), uuid);
    }
    return entry[kDeviceNumberKey].asInteger(-1) == deviceNumber;
}

// A name beside the file that is not taken yet, so that an earlier damaged file is kept too.
std::string setAsidePath(const std::string& path) {
    std::string candidate = path + VLConnectorSettings::kSetAsideSuffix;
    for (int n = 2; fileExists(candidate) && n <= 100; ++n)
        candidate = path + VLConnectorSettings::kSetAsideSuffix + "-" + std::to_string(n);
    return candidate;
}

std::mutex gSharedMutex;
std::shared_ptr<VLConnectorSettings> gShared;

}  // namespace

VLConnectorSettings::VLConnectorSettings()
    : VLConnectorSettings(platform::UserDefaults::preferencesDirectory(),
                          platform::UserDefaults::libraryDirectory(),
                          platform::UserDefaults::homeDirectory() + "/Documents") {}

VLConnectorSettings::VLConnectorSettings(std::string settingsDirectory,
                                         std::string libraryDirectory,
                                         std::string documentsDirectory)
    : libraryDirectory_(std::move(libraryDirectory)),
      documentsDirectory_(std::move(documentsDirectory)),
      settingsDirectory_(std::move(settingsDirectory)) {
    load();
}

VLConnectorSettings::VLConnectorSettings(InMemoryTag)
    : file_(std::make_unique<platform::SharedPlistFile>("", false, emptyRoot())) {}

std::shared_ptr<VLConnectorSettings> VLConnectorSettings::inMemory() {
    return std::shared_ptr<VLConnectorSettings>(new VLConnectorSettings(InMemoryTag{}));
}

std::shared_ptr<VLConnectorSettings> VLConnectorSettings::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared)
        gShared = inMemory();
    return gShared;
}

void VLConnectorSettings::setShared(std::shared_ptr<VLConnectorSettings> settings) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(settings);
}

std::string VLConnectorSettings::settingsPath() const {
    if (settingsDirectory_.empty())
        return {};
    return (fs::path(settingsDirectory_) / kFileName).string();
}

namespace {

// Both dictionaries in the root, whatever the file held: every change and every reader finds
// them there.
PlistValue withBothDictionaries(PlistValue root) {
    dictIn(root, kSensorsKey);
    dictIn(root, kSettingsKey);
    return root;
}

}  // namespace

void VLConnectorSettings::load() {
    const std::string path = settingsPath();
    auto open = [this](std::string file, PlistValue root) {
        file_ = std::make_unique<platform::SharedPlistFile>(
            std::move(file), /*binary=*/false, withBothDictionaries(std::move(root)),
            [](const std::string& why) { VL_DEBUG_LOG("settings not saved: %s", why.c_str()); });
    };
    if (path.empty()) {
        open({}, emptyRoot());
        return;
    }
    if (!fileExists(path))
        migrateOldFiles();
    if (!fileExists(path)) {
        open(path, emptyRoot());
        return;
    }
    std::string error;
    auto parsed = PlistValue::readFile(path, &error);
    if (parsed && parsed->isDict()) {
        open(path, std::move(*parsed));
        return;
    }
    // Keep the damaged file for inspection and start from the defaults; changes are then
    // saved to a fresh file. If it cannot be moved aside, it is never overwritten.
    std::error_code ec;
    fs::rename(path, setAsidePath(path), ec);
    const bool writable = !ec;
    open(writable ? path : std::string(), emptyRoot());
    VL_DEBUG_LOG("settings file %s unreadable (%s); %s", path.c_str(),
                 error.empty() ? "not a dictionary" : error.c_str(),
                 writable ? "set aside, starting with defaults"
                          : "could not set it aside, changes will not be saved");
}

void VLConnectorSettings::migrateOldFiles() {
    const std::string path = settingsPath();
    const std::string fromDocuments = (fs::path(documentsDirectory_) / kOldFileName).string();
    const fs::path oldFolder = fs::path(libraryDirectory_) / "vorla";
    const std::string fromLibrary = (oldFolder / kOldFileName).string();
    std::error_code ec;

    // The file where earlier versions of this system kept it (the Library's Preferences
    // folder of another desktop) is the newest of all: it moves over as it is.
    const std::string earlier = (fs::path(libraryDirectory_) / "Preferences" / kFileName).string();
    if (fileExists(earlier)) {
        platform::UserDefaults::moveEarlierFile(earlier, path);
        if (fileExists(path))
            return;
    }

    // An old file is deleted only once the new file exists, so a failed copy loses nothing.
    if (fileExists(fromDocuments) && copyFile(fromDocuments, path))
        fs::remove(fromDocuments, ec);
    if (fileExists(fromLibrary)) {
        // The Documents copy wins when both exist.
        if (!fileExists(path))
            copyFile(fromLibrary, path);
        if (fileExists(path)) {
            fs::remove(fromLibrary, ec);
            fs::remove(oldFolder, ec);  // only when nothing else is left in it
        }
    }
}

PlistValue VLConnectorSettings::settingsRoot() const {
    return file_->value();
}

PlistValue::Dict VLConnectorSettings::settings() {
    return file_->read([](const PlistValue& root) { return *root[kSettingsKey].dict(); });
}

PlistValue::Dict VLConnectorSettings::sensorSettings() {
    return file_->read([](const PlistValue& root) { return *root[kSensorsKey].dict(); });
}

template <typename Reader>
auto VLConnectorSettings::readValue(const char* key, Reader&& reader) const {
    return file_->read([&](const PlistValue& root) { return reader(root[kSettingsKey][key]); });
}

void VLConnectorSettings::setValue(const char* key, PlistValue value) {
    file_->change([key = std::string(key), value = std::move(value)](PlistValue& root) {
        dictIn(root, kSettingsKey).insert_or_assign(key, value);
        return true;
    });
}

double VLConnectorSettings::bikeCoastingTimeout() const {
    return readValue(kCoastingTimeoutKey, [](const PlistValue& v) { return v.asReal(3.0); });
}
void VLConnectorSettings::setBikeCoastingTimeout(double seconds) {
    setValue(kCoastingTimeoutKey, seconds);
}

double VLConnectorSettings::searchTimeout() const {
    return readValue(kSearchTimeoutKey, [](const PlistValue& v) { return v.asReal(0.0); });
}
void VLConnectorSettings::setSearchTimeout(double seconds) {
    setValue(kSearchTimeoutKey, seconds);
}

double VLConnectorSettings::discoveryTimeout() const {
    return readValue(kDiscoveryTimeoutKey, [](const PlistValue& v) { return v.asReal(7.0); });
}
void VLConnectorSettings::setDiscoveryTimeout(double seconds) {
    setValue(kDiscoveryTimeoutKey, seconds);
}

float VLConnectorSettings::bikeWheelCircumference() const {
    return readValue(kWheelCircumferenceKey,
                     [](const PlistValue& v) { return static_cast<float>(v.asReal(2.07f)); });
}
void VLConnectorSettings::setBikeWheelCircumference(float metres) {
    setValue(kWheelCircumferenceKey, static_cast<double>(metres));
}

std::set<std::string> VLConnectorSettings::antBridgeWhitelist() const {
    return readValue(kAntBridgeWhitelistKey, [](const PlistValue& v) {
        std::set<std::string> uuids;
        if (const auto* list = v.array())
            for (const auto& item : *list)
                if (item.isString())
                    uuids.insert(item.asString());
        return uuids;
    });
}
void VLConnectorSettings::setAntBridgeWhitelist(const std::set<std::string>& uuids) {
    PlistValue::Array list;
    for (const auto& uuid : uuids)
        list.emplace_back(uuid);
    setValue(kAntBridgeWhitelistKey, std::move(list));
    platform::NotificationCenter::defaultCenter().post(VLAntBridgeWhitelistChangedNotification);
}

bool VLConnectorSettings::isAntBridgeAutoEnabled() const {
    return readValue(kAntBridgeAutoEnabledKey, [](const PlistValue& v) { return v.asBool(false); });
}
void VLConnectorSettings::setIsAntBridgeAutoEnabled(bool enabled) {
    setValue(kAntBridgeAutoEnabledKey, enabled);
    platform::NotificationCenter::defaultCenter().post(VLAntBridgeAutoEnableChangeNotification);
}

std::string VLConnectorSettings::staleDataString() const {
    return readValue(kStaleDataStringKey, [](const PlistValue& v) {
        return v.isString() ? v.asString() : std::string("--");
    });
}
void VLConnectorSettings::setStaleDataString(const std::string& text) {
    setValue(kStaleDataStringKey, text);
}

double VLConnectorSettings::staleDataTimeout() const {
    return readValue(kStaleDataTimeoutKey, [](const PlistValue& v) { return v.asReal(5.0); });
}
void VLConnectorSettings::setStaleDataTimeout(double seconds) {
    setValue(kStaleDataTimeoutKey, seconds);
}

bool VLConnectorSettings::useMetricUnits() const {
    return readValue(kUseMetricUnitsKey, [](const PlistValue& v) { return v.asBool(false); });
}
void VLConnectorSettings::setUseMetricUnits(bool metric) {
    // Kept as a real number (1.0 or 0.0), as earlier versions of the file have it.
    setValue(kUseMetricUnitsKey, metric ? 1.0 : 0.0);
}

bool VLConnectorSettings::saveSettings() {
    return file_->save();
}

bool VLConnectorSettings::saveConnectionInfo(const VLConnectionIdentity& connection) {
    // A device is remembered for a connection that came up: one still searching, or being
    // ended, connects nothing (remembered then, a device the user just disconnected, or
    // forgot and disconnected, would come back to the front of the list).
    if (!connection.isValid() || !connection.hasValidParams() || !connection.isConnected())
        return false;
    const VLSensorType type = connection.sensorType();
    const std::string key = keyFromSensorType(type);
    const std::string uuid = connection.deviceUUIDString();
    const uint16_t deviceNumber = connection.deviceNumber();
    const VLNetworkType network = connection.networkType();
    if (key.empty() || (deviceNumber == 0 && uuid.empty()) || !isPairedSensorType(type) ||
        network == VL_NETWORKTYPE_UNSPECIFIED || network == VL_NETWORKTYPE_ANY)
        return false;

    PlistValue::Dict entry{
        {kDeviceNumberKey, PlistValue(int64_t{deviceNumber})},
        {kTransmissionTypeKey, PlistValue(int64_t{connection.transmissionType()})},
        {kNetworkTypeKey, PlistValue(int64_t{network})}};
    if (!uuid.empty())
        entry.emplace(kDeviceUUIDStringKey, uuid);
    // A device met again as the latest of its kind changes nothing: the file is not rewritten
    // on every state change of a connection.
    auto remember = [key, network, deviceNumber, uuid,
                     entry = PlistValue(std::move(entry))](PlistValue& root) {
        auto& sensors = dictIn(root, kSensorsKey);
        PlistValue::Array devices;
        if (auto stored = sensors.find(key); stored != sensors.end() && stored->second.array())
            devices = *stored->second.array();
        auto match = std::find_if(devices.begin(), devices.end(), [&](const PlistValue& e) {
            return entryMatches(e, network, deviceNumber, uuid);
        });
        if (match != devices.end())
            devices.erase(match);
        devices.insert(devices.begin(), entry);
        if (devices.size() > kMaxRememberedDevices)
            devices.resize(kMaxRememberedDevices);
        PlistValue updated(std::move(devices));
        if (auto stored = sensors.find(key); stored != sensors.end() && stored->second == updated)
            return false;
        sensors.insert_or_assign(key, std::move(updated));
        return true;
    };
    file_->change(remember);
    return true;
}

std::vector<VLRememberedDevice> VLConnectorSettings::rememberedDevices(VLSensorType type) const {
    std::vector<VLRememberedDevice> devices;
    const std::string key = keyFromSensorType(type);
    if (key.empty() || !isPairedSensorType(type))
        return devices;
    file_->read([&](const PlistValue& root) {
        if (const auto* stored = root[kSensorsKey][key].array()) {
            for (const auto& entry : *stored) {
                if (devices.size() == kMaxRememberedDevices)
                    break;
                if (entry.isDict())
                    devices.push_back(deviceFromEntry(entry));
            }
        }
    });
    return devices;
}

bool VLConnectorSettings::removeRememberedDevice(const VLRememberedDevice& device,
                                                 VLSensorType type) {
    const std::string key = keyFromSensorType(type);
    if (key.empty())
        return false;
    // Removes the first match among the first four; false when there is none.
    auto forget = [key, device](PlistValue& root) {
        auto& sensors = dictIn(root, kSensorsKey);
        auto stored = sensors.find(key);
        auto* devices = stored == sensors.end() ? nullptr : stored->second.array();
        if (!devices)
            return false;
        const size_t limit = std::min(devices->size(), kMaxRememberedDevices);
        for (size_t i = 0; i < limit; ++i) {
            if (entryMatches((*devices)[i], device.networkType, device.deviceNumber,
                             device.deviceUUIDString)) {
                devices->erase(devices->begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        }
        return false;
    };
    return file_->change(forget);
}

std::string VLConnectorSettings::keyFromSensorType(VLSensorType type) {
    for (const auto& entry : kSensorKeys)
        if (entry.type == type)
            return entry.key;
    return {};
}

VLSensorType VLConnectorSettings::sensorTypeFromKeyString(const std::string& key) {
    for (const auto& entry : kSensorKeys)
        if (key == entry.key)
            return entry.type;
    return VL_SENSORTYPE_NONE;
}

bool VLConnectorSettings::isPairedSensorType(VLSensorType type) {
    return type != 0x100 && type != VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE;
}

void VLConnectorSettings::setApplicationName(const std::string& name, VLSensorType type,
                                             VLSensorSubType subType) {
    VLAPIUtilities::setApplicationName(name, type, subType);
}

std::optional<std::string> VLConnectorSettings::applicationDocumentsDirectory() const {
    if (documentsDirectory_.empty())
        return std::nullopt;
    return documentsDirectory_;
}

std::optional<std::string> VLConnectorSettings::applicationLibraryDirectory() const {
    if (libraryDirectory_.empty())
        return std::nullopt;
    return libraryDirectory_;
}
