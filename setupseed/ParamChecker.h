#pragma once
// The option checker: the rules live in the core, which sees the arguments only through its
// virtual operations.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sprig {

// What CheckParams reports: 2 when the options were rejected, 0 otherwise.
enum SPRIGErrorCode : int {
    kSPRIGSuccess = 0,
    kSPRIGUsageError = 2,
};

inline constexpr const char* kProgramVersion = "20.0.0.206";
inline constexpr const char* kUsageLine =
    "Available Options: -silent { -eulaAccepted ( -location <dir> ) -desktopShortcut "
    "-programMenu -allowDownload }";

class ParamCheckerCore {
  public:
    virtual ~ParamCheckerCore() = default;
    virtual uint32_t GetOrigArgCount() const = 0;
    virtual std::string GetOrigUtf8Arg(uint32_t index) const = 0;
    virtual void PutValidatedUtf8Arg(const std::string& text, bool flag) = 0;
    virtual void PutRuntimeInstallerUtf8Path(const std::string& text) = 0;

    // True to go on; false to end the process with `code`. Messages go to standard output.
    bool CheckParams(bool& allowDownload, bool& silent, SPRIGErrorCode& code);
    void PrintNeedsAllowDownloadFlag();
};

class ParamChecker : public ParamCheckerCore {
  public:
    // `arguments` as the process got them: the first (the program) is skipped, and so is every
    // argument that begins with "-psn".
    explicit ParamChecker(const std::vector<std::string>& arguments);

    uint32_t GetOrigArgCount() const override;
    std::string GetOrigUtf8Arg(uint32_t index) const override;
    void PutValidatedUtf8Arg(const std::string& text, bool flag) override;
    void PutRuntimeInstallerUtf8Path(const std::string& text) override;

    // The validated arguments, or nothing when none were appended.
    const std::optional<std::vector<std::string>>& ParamArray() const { return validated_; }
    const std::string& runtimeInstallerPath() const { return runtimeInstallerPath_; }

  private:
    std::vector<std::string> arguments_;
    std::optional<std::vector<std::string>> validated_;
    std::string runtimeInstallerPath_;
};

}  // namespace sprig
