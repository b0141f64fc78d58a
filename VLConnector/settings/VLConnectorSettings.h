#pragma once
// The library's persistent settings: one XML property list in this system's folder of the user's
// configuration (~/.config/sensorweave) with a few named values and, per sensor type, the last
// four connected devices (most recent first). Two programs may keep it at once (see
// platform::SharedPlistFile): the file is read once, and afterwards what this program holds
// changes only through its own setters; each save writes this program's changes, and only
// those, over what the file holds then.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/settings/VLConnectionIdentity.h"
#include "platform/plist/PlistValue.h"
#include "platform/plist/SharedPlistFile.h"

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

    // Named values; every setter saves the file at once (or, while another program is saving
    // it, as soon as that program is done, without waiting here). Defaults apply to missing keys.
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

    // Writes what this program changed and could not write yet (another program held the file
    // for the whole wait, or it could not be written), atomically as an XML property list,
    // waiting a little for another program's save; false when it could not, or when there is no
    // file. A program calls it when it ends.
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
    explicit VLConnectorSettings(InMemoryTag);

    void load();
    void migrateOldFiles();
    // Reads a named value of the "Settings" dictionary (none when missing) under the file's lock.
    template <typename Reader>
    auto readValue(const char* key, Reader&& reader) const;
    void setValue(const char* key, platform::PlistValue value);

    std::string libraryDirectory_;
    std::string documentsDirectory_;
    std::string settingsDirectory_;
    // The settings held here; no file behind it when the file could be neither read nor set
    // aside (nothing is saved over it) and in memory.
    std::unique_ptr<platform::SharedPlistFile> file_;
};
