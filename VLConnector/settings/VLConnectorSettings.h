#pragma once
// The library's persistent settings: one XML property list in this system's folder of the user's
// configuration (~/.config/sensorweave) with a few named values and, per sensor type, the last
// four connected devices (most recent first). Two programs may keep it at once: each save
// writes this program's changes over what the file holds then.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/settings/VLConnectionIdentity.h"
#include "platform/plist/PlistValue.h"

// One remembered device entry of the settings file.
struct VLRememberedDevice {
    uint16_t deviceNumber = 0;  // 0 for Bluetooth LE devices
    uint8_t transmissionType = 0;
    VLNetworkType networkType = VL_NETWORKTYPE_ANTPLUS;
    std::string deviceUUIDString;  // Bluetooth LE devices only
    bool operator==(const VLRememberedDevice&) const = default;
};

// Posted (no object) when the bridge options change; the connector reacts.
inline constexpr const char* VLAntBridgeAutoEnableChangeNotification =
    "VLAntBridgeAutoEnableChangeNotification";
inline constexpr const char* VLAntBridgeWhitelistChangedNotification =
    "VLAntBridgeWhitelistChangedNotification";

class VLConnectorSettings {
  public:
    static constexpr const char* kFileName = "com.kestivo.VLConnector.settings.plist";
    static constexpr const char* kOldFileName = "VLConnectorSettings.plist";
    // An unreadable settings file is renamed with this suffix (then "-2", "-3"... when taken)
    // and the settings start afresh.
    static constexpr const char* kSetAsideSuffix = ".corrupt";
    static constexpr size_t kMaxRememberedDevices = 4;

    // Locates, migrates and reads the file in the user's settings folder
    // (platform::UserDefaults::preferencesDirectory()); the files of earlier versions are looked
    // for in the user's Library and Documents folders.
    VLConnectorSettings();
    // The same with explicit folders.
    VLConnectorSettings(std::string settingsDirectory, std::string libraryDirectory,
                        std::string documentsDirectory);

    // Defaults only, with no file behind them: nothing is read or saved.
    static std::shared_ptr<VLConnectorSettings> inMemory();

    // The connector's instance, which the data snapshots read. Until the connector sets one,
    // an in-memory instance with the defaults.
    static std::shared_ptr<VLConnectorSettings> shared();
    static void setShared(std::shared_ptr<VLConnectorSettings> settings);

    const std::string& settingsDirectory() const { return settingsDirectory_; }
    std::string settingsPath() const;
    platform::PlistValue settingsRoot() const;
    // The "Settings" and "Sensors" dictionaries (created empty in the tree when missing).
    platform::PlistValue::Dict settings();
    platform::PlistValue::Dict sensorSettings();

    // Named values; every setter saves the file at once. Defaults apply to missing keys.
    double bikeCoastingTimeout() const;
    void setBikeCoastingTimeout(double seconds);
    double searchTimeout() const;
    void setSearchTimeout(double seconds);
    double discoveryTimeout() const;
    void setDiscoveryTimeout(double seconds);
    float bikeWheelCircumference() const;
    void setBikeWheelCircumference(float metres);
    std::set<std::string> antBridgeWhitelist() const;
    void setAntBridgeWhitelist(const std::set<std::string>& uuids);
    bool isAntBridgeAutoEnabled() const;
    void setIsAntBridgeAutoEnabled(bool enabled);
    std::string staleDataString() const;
    void setStaleDataString(const std::string& text);
    double staleDataTimeout() const;
    void setStaleDataTimeout(double seconds);
    bool useMetricUnits() const;
    void setUseMetricUnits(bool metric);

    // Writes the settings atomically as an XML property list; false when it could not. Another
    // program may save the same file: what this program changed (and has not written yet)
    // goes over what the file holds then, and the settings held here become the result.
    bool saveSettings();

    // Remembers a connected device at the front of its type's list. False when the connection
    // is not up (connected, or interrupted while made again) or does not name one storable
    // device.
    bool saveConnectionInfo(const VLConnectionIdentity& connection);
    // The remembered devices of a type, most recent first (at most four); empty for a type
    // that is not paired or has no key.
    std::vector<VLRememberedDevice> rememberedDevices(VLSensorType type) const;
    // Forgets the first of the first four entries that matches the device (by identifier on
    // Bluetooth LE, by device number elsewhere); false when none matched.
    bool removeRememberedDevice(const VLRememberedDevice& device, VLSensorType type);

    static std::string keyFromSensorType(VLSensorType type);
    static VLSensorType sensorTypeFromKeyString(const std::string& key);
    static bool isPairedSensorType(VLSensorType type);

    // The application name announced to devices of this type and subtype.
    void setApplicationName(const std::string& name, VLSensorType type, VLSensorSubType subType);

    std::optional<std::string> applicationDocumentsDirectory() const;
    std::optional<std::string> applicationLibraryDirectory() const;

  private:
    struct InMemoryTag {};
    // One change of this program to a settings tree, applied to the tree held here at once and
    // to what the file holds at the next save.
    using Change = std::function<void(platform::PlistValue& root)>;
    explicit VLConnectorSettings(InMemoryTag);

    void load();
    void migrateOldFiles();
    const platform::PlistValue& value(const char* key) const;
    void setValue(const char* key, platform::PlistValue value);
    // Applies the change and saves (mutex_ held).
    void changeLocked(Change change);
    bool saveLocked();
    platform::PlistValue::Dict& dictInRoot(const char* key);

    std::string libraryDirectory_;
    std::string documentsDirectory_;
    std::string settingsDirectory_;
    mutable std::mutex mutex_;
    platform::PlistValue root_;
    // False when the file could not be read nor set aside: nothing is saved over it.
    bool writable_ = true;
    // This program's changes not yet in the file (its last write failed when any are left).
    std::vector<Change> unsavedChanges_;
};
