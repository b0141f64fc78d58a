#pragma once
// The installed QIRA runtime: where it is, its version, whether it may be updated, and its
// application installer.

#include <optional>
#include <string>
#include <vector>

namespace install {

struct RuntimeVersionInfo {
    int32_t parts[4] = {0, 0, 0, 0};
};

inline constexpr const char* kRuntimeFrameworkPath = "Frameworks/Corvane QIRA.framework";
inline constexpr const char* kAppInstallerBundlePath =
    "Versions/1.0/Corvane QIRA Application Installer.app";
inline constexpr const char* kUpdateDisabledPath = "Corvane/QIRA/updateDisabled";

// The Library directories of the local and system domains, in the system's order. The user's
// own Library is not searched.
std::vector<std::string> defaultRuntimeLibraryDirectories();

// The first Library directory that holds the runtime framework gives its path.
std::optional<std::string> getRuntimeLocation(const std::vector<std::string>& libraryDirs);

// 0 and `info` filled when the framework's "CFBundleVersion" scans as four integers separated
// by "."; -3 otherwise.
int getRuntimeVersion(RuntimeVersionInfo& info, const std::vector<std::string>& libraryDirs);

// Runs the runtime's application installer with `arguments` and waits for it: its status, 3
// when the runtime is gone, 5 when the installer bundle or its executable is missing.
int runAppInstaller(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& libraryDirs);

// The platform's configuration values: none on this platform, so 0 for every name.
int platform_getConfigurationValue(const std::string& name);

// False when "Corvane/QIRA/updateDisabled" exists in the user's Application Support directory
// (`userLibraryDir`/Application Support) or the configuration says "UpdateDisabled" = 1.
bool canUpdateRuntime(const std::string& userLibraryDir);

// A bundle's "CFBundleVersion" (Resources/Info.plist, Versions/Current/Resources/Info.plist,
// Contents/Info.plist or Info.plist); nothing when absent.
std::optional<std::string> bundleVersion(const std::string& bundlePath);
// A bundle's executable: Contents/MacOS/<CFBundleExecutable>, or the bundle's name without its
// extension; nothing when there is no such file.
std::optional<std::string> bundleExecutable(const std::string& bundlePath);

}  // namespace install
