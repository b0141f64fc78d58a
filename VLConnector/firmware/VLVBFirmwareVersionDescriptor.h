#pragma once
// Firmware version records: one entry of the update server's reply (with the normal form in
// which every firmware version is compared), the question the firmware service asks after
// connection, and the version of a loaded image.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class VLVBFirmwareVersionDescriptor {
  public:
    VLVBFirmwareVersionDescriptor() = default;

    // One dictionary of the server's JSON array; a value of the wrong kind counts as absent.
    static VLVBFirmwareVersionDescriptor firmwareVersionDesctiptorWithDictionary(
        const nlohmann::json& dictionary);
    // Three or four dot-separated integers, ".a"/".b" removed; "n/a" for anything else.
    static std::string formatVersionString(const std::optional<std::string>& version);
    // The browser address when given, else the fixed store link of the utility application.
    static std::string utilityURLWithUtilityAppCustomURLScheme(
        const std::optional<std::string>& customScheme,
        const std::optional<std::string>& iTunesScheme,
        const std::optional<std::string>& iTunesBrowserURL,
        const std::optional<std::string>& deepLink);
    static constexpr const char* kFixedUtilityAppURL =
        "https://apps.apple.com/app/vorla-utility/id0000000000";

    std::string utilityURL() const;
    bool isVorlaUtilityURL() const;

    std::vector<std::string> currentOverideBundles;
    std::optional<std::string> firmwareName;
    std::optional<std::string> firmwareDirectory;
    std::optional<std::string> firmwareVendor;
    std::optional<std::string> firmwareVersion;
    std::optional<std::string> firmwareVersionComment;
    std::optional<std::string> firmwarePassword;
    std::optional<std::string> firmwareMoreInfoURL;
    bool firmwareForceBTToggle = false;
    bool currentVersion = false;
    bool betaVersion = false;
    bool required = false;
    bool overridingCurrentVersion = false;
    std::optional<std::string> utilityAppCustomURLScheme;
    std::optional<std::string> utilityAppITunesURLScheme;
    std::optional<std::string> utilityAppITunesBrowserURL;
};

// What the firmware service asks after connection.
struct VLVBFirmwareUpdateInfo {
    bool isLegacy = false;  // the device gave no device-info record
    std::optional<std::string> currentVersion;
    std::optional<std::string> firmwareDirectory;
    std::optional<std::string> deviceName;
    std::optional<std::string> deviceInfo;  // 16 hex digits
};

// The version of a loaded firmware image, with the image's format letter.
class VLVBFirmwareInfo {
  public:
    explicit VLVBFirmwareInfo(char format) : chFormat_(format) {}
    static VLVBFirmwareInfo initWithFormat(char format) { return VLVBFirmwareInfo(format); }

    // "major.minor.build.format"; the vendor is not shown.
    std::string versionString() const;
    char chFormat() const { return chFormat_; }

    uint8_t ucVendor = 0;
    uint8_t ucMajor = 0;
    uint8_t ucMinor = 0;
    uint8_t ucBuild = 0;

  private:
    char chFormat_;
};
