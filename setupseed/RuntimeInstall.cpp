#include "setupseed/RuntimeInstall.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/plist/PlistValue.h"
#include "platform/task/Task.h"

namespace install {

namespace fs = std::filesystem;

namespace {

std::optional<platform::PlistValue> bundleInfo(const std::string& bundlePath) {
    for (const char* relative : {"Resources/Info.plist", "Versions/Current/Resources/Info.plist",
                                 "Contents/Info.plist", "Info.plist"}) {
        std::error_code ec;
        fs::path candidate = fs::path(bundlePath) / relative;
        if (!fs::is_regular_file(candidate, ec))
            continue;
        if (auto value = platform::PlistValue::readFile(candidate.string());
            value && value->dict()) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> defaultRuntimeLibraryDirectories() {
    return {"/Library", "/System/Library"};
}

std::optional<std::string> getRuntimeLocation(const std::vector<std::string>& libraryDirs) {
    for (const auto& library : libraryDirs) {
        std::error_code ec;
        fs::path candidate = fs::path(library) / kRuntimeFrameworkPath;
        if (fs::exists(candidate, ec))
            return candidate.string();
    }
    return std::nullopt;
}

std::optional<std::string> bundleVersion(const std::string& bundlePath) {
    std::error_code ec;
    if (!fs::is_directory(bundlePath, ec))
        return std::nullopt;
    auto info = bundleInfo(bundlePath);
    if (!info)
        return std::nullopt;
    const auto& version = (*info)["CFBundleVersion"];
    if (!version.isString())
        return std::nullopt;
    return version.asString();
}

std::optional<std::string> bundleExecutable(const std::string& bundlePath) {
    std::error_code ec;
    if (!fs::is_directory(bundlePath, ec))
        return std::nullopt;
    std::string name;
    if (auto info = bundleInfo(bundlePath))
        name = (*info)["CFBundleExecutable"].asString();
    if (name.empty() || name.find('/') != std::string::npos) {
        name = fs::path(bundlePath).filename().replace_extension().string();
    }
    fs::path executable = fs::path(bundlePath) / "Contents/MacOS" / name;
    if (!fs::is_regular_file(executable, ec) || ::access(executable.c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    return executable.string();
}

int getRuntimeVersion(RuntimeVersionInfo& info, const std::vector<std::string>& libraryDirs) {
    auto location = getRuntimeLocation(libraryDirs);
    if (!location)
        return -3;
    auto version = bundleVersion(*location);
    if (!version)
        return -3;
    int parts[4];
    if (std::sscanf(version->c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) !=
        4) {
        return -3;
    }
    for (int i = 0; i < 4; ++i)
        info.parts[i] = parts[i];
    return 0;
}

int runAppInstaller(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& libraryDirs) {
    auto location = getRuntimeLocation(libraryDirs);
    if (!location)
        return 3;
    std::error_code ec;
    fs::path bundle = fs::path(*location) / kAppInstallerBundlePath;
    if (!fs::exists(bundle, ec))
        return 3;
    auto executable = bundleExecutable(bundle.string());
    if (!executable)
        return 5;
    return platform::task::run(*executable, arguments);
}

int platform_getConfigurationValue(const std::string&) {
    return 0;
}

bool canUpdateRuntime(const std::string& userLibraryDir) {
    std::error_code ec;
    if (fs::exists(fs::path(userLibraryDir) / "Application Support" / kUpdateDisabledPath, ec)) {
        return false;
    }
    return platform_getConfigurationValue("UpdateDisabled") != 1;
}

}  // namespace install
