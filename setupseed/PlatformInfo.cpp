#include "setupseed/PlatformInfo.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/plist/PlistValue.h"

namespace install {

MacSystemVersion::MacSystemVersion(std::string versionPlist)
    : versionPlist_(std::move(versionPlist)) {}

uint64_t MacSystemVersion::GetSystemVersion() {
    if (!version_) {
        uint32_t major = 0, minor = 0, patch = 0;
        ObtainMacSystemVersion(versionPlist_, major, minor, patch);
        version_ = (uint64_t{major} & 0xFFFF) | ((uint64_t{minor} & 0xFFFF) << 16) |
                   ((uint64_t{patch} & 0xFFFF) << 32);
    }
    return *version_;
}

void ObtainMacSystemVersion(const std::string& versionPlist, uint32_t& major, uint32_t& minor,
                            uint32_t& patch) {
    std::vector<std::string> parts;
    if (auto plist = platform::PlistValue::readFile(versionPlist)) {
        const auto& product = (*plist)["ProductVersion"];
        if (product.isString()) {
            std::string text = product.asString();
            size_t start = 0;
            for (;;) {
                size_t dot = text.find('.', start);
                parts.push_back(text.substr(start, dot == std::string::npos ? dot : dot - start));
                if (dot == std::string::npos)
                    break;
                start = dot + 1;
            }
        }
    }
    auto number = [&](size_t i, uint32_t fallback) {
        return i < parts.size() ? static_cast<uint32_t>(std::strtoul(parts[i].c_str(), nullptr, 10))
                                : fallback;
    };
    major = number(0, 10);
    minor = number(1, 0);
    patch = number(2, 0);
}

void platform_getPlatformInfo(PlatformInfo& info, MacSystemVersion& version) {
    uint64_t packed = version.GetSystemVersion();
    info.osKind = 2;
    info.architecture = 1;
    info.major = static_cast<int32_t>(packed & 0xFFFF);
    info.minor = static_cast<int32_t>((packed >> 16) & 0xFFFF);
    info.patch = static_cast<int32_t>((packed >> 32) & 0xFFFF);
}

bool getBootstrapperDownloadUrls(const std::string& server, const PlatformInfo& info,
                                 std::string& installerUrl, std::string& signatureUrl,
                                 size_t bufferSize) {
    if (info.osKind == 0 || info.architecture == 0 || info.major == 0)
        return false;
    const char* os = info.osKind == 2 ? "macos" : info.osKind == 1 ? "windows" : "unknown";
    const char* arch = info.architecture == 1 ? "x86" : info.architecture == 2 ? "ppc" : "unknown";
    auto build = [&](const char* file, std::string& out) {
        std::vector<char> buffer(bufferSize);
        int length = std::snprintf(buffer.data(), buffer.size(), "%s/qira/3/sprg/%s%d.%d/%s/%s",
                                   server.c_str(), os, info.major, info.minor, arch, file);
        // A cut address would fetch the wrong file.
        if (length < 0 || static_cast<size_t>(length) >= buffer.size())
            return false;
        out.assign(buffer.data(), static_cast<size_t>(length));
        return true;
    };
    std::string installer, signature;
    if (bufferSize == 0 || !build("installer", installer) || !build("installer.p7", signature)) {
        return false;
    }
    installerUrl = std::move(installer);
    signatureUrl = std::move(signature);
    return true;
}

}  // namespace install
