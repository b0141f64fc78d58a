// The connector's settings file: the input is the file the settings find at start (the first
// byte chooses where: the current file, or an old one in Documents or in Library/vorla that is
// migrated), then every value is read, a device is remembered and the file saved again.

#include <cstdint>
#include <filesystem>
#include <string>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/fuzzing/FuzzInput.h"
#include "platform/fuzzing/ScratchFiles.h"

namespace {

struct Strap : VLConnectionIdentity {
    bool isValid() const override { return true; }
    bool hasValidParams() const override { return true; }
    bool isConnected() const override { return true; }
    VLSensorType sensorType() const override { return VL_SENSORTYPE_HEARTRATE; }
    VLNetworkType networkType() const override { return VL_NETWORKTYPE_BTLE; }
    uint16_t deviceNumber() const override { return 0; }
    uint8_t transmissionType() const override { return 0; }
    std::string deviceUUIDString() const override { return "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static VLSilentDebugLogger quiet;
    VLDebugLogger::setDelegate(&quiet);
    // The application name goes to the user defaults, below the home.
    static const bool homed = (platform::fuzzing::useScratchFolderAsHome(), true);
    (void)homed;
    platform::fuzzing::FuzzInput input(data, size);
    uint8_t place = input.byte() % 4;
    auto file = input.rest();
    platform::fuzzing::clearScratchFolder();
    const std::string home = platform::fuzzing::scratchFolder();
    const char* where[] = {".config/sensorweave/com.kestivo.VLConnector.settings.plist",
                           "Documents/VLConnectorSettings.plist",
                           "Library/vorla/VLConnectorSettings.plist",
                           "Library/Preferences/com.kestivo.VLConnector.settings.plist"};
    platform::fuzzing::writeScratchFile(where[place], file);

    VLConnectorSettings settings(home + "/.config/sensorweave", home + "/Library",
                                 home + "/Documents");
    settings.settingsRoot();
    settings.settings();
    settings.sensorSettings();
    settings.bikeCoastingTimeout();
    settings.searchTimeout();
    settings.discoveryTimeout();
    settings.bikeWheelCircumference();
    settings.antBridgeWhitelist();
    settings.isAntBridgeAutoEnabled();
    settings.staleDataString();
    settings.staleDataTimeout();
    settings.useMetricUnits();
    for (int bit = 0; bit < 31; ++bit) {
        for (const auto& device : settings.rememberedDevices(VLSensorType{1} << bit))
            settings.removeRememberedDevice(device, VLSensorType{1} << bit);
    }
    settings.saveConnectionInfo(Strap());
    settings.setApplicationName("sensorweave", VL_SENSORTYPE_HEARTRATE, 0);
    settings.setBikeWheelCircumference(2.096f);
    return 0;
}
