#pragma once
// The platform description and the two addresses of the runtime installer and its signature.

#include <cstdint>
#include <optional>
#include <string>

namespace install {

struct PlatformInfo {
    int32_t osKind = 0;  // 1 Windows, 2 macOS, 0 unknown
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    int32_t architecture = 0;  // 1 x86, 2 PowerPC, 0 unknown
};

// The runtime download server of the shipped program.
inline constexpr const char* kRuntimeDownloadServer = "http://qira-runtime.corvane.example";
// The bootstrapper's address buffers hold this many bytes, the terminating NUL included.
inline constexpr size_t kDownloadUrlBufferSize = 512;

// The operating-system version, read once from the system's version property list and then
// kept. Packed as major in bits 0-15, minor in bits 16-31, patch in bits 32-47.
class MacSystemVersion {
  public:
    explicit MacSystemVersion(
        std::string versionPlist = "/System/Library/CoreServices/SystemVersion.plist");
    uint64_t GetSystemVersion();

  private:
    std::string versionPlist_;
    std::optional<uint64_t> version_;
};

// "ProductVersion" of the property list split at ".": major (10 when there is no component),
// minor and patch (0 when absent).
void ObtainMacSystemVersion(const std::string& versionPlist, uint32_t& major, uint32_t& minor,
                            uint32_t& patch);

// Kind 2 and architecture 1 on this platform, the version from `version`.
void platform_getPlatformInfo(PlatformInfo& info, MacSystemVersion& version);

// "<server>/qira/3/sprg/<os><major>.<minor>/<arch>/installer" and ".../installer.p7".
// Fails, leaving both unchanged, for an unknown kind or architecture, a major number of 0, or
// an address that would not fit a buffer of `bufferSize` bytes.
bool getBootstrapperDownloadUrls(const std::string& server, const PlatformInfo& info,
                                 std::string& installerUrl, std::string& signatureUrl,
                                 size_t bufferSize = kDownloadUrlBufferSize);

}  // namespace install
