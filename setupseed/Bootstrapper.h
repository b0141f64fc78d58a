#pragma once
// The installer bootstrapper's flow: option check, runtime detection, the download decision,
// the hand-over between download, signature check and installer, and the exit code.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/PlistValue.h"
#include "platform/runtime/NotificationCenter.h"
#include "setupseed/ErrorDialogController.h"

namespace setupseed {

class Downloader;
class SignatureVerification;

// Exit codes of the flow (a started installer's own status passes through unchanged).
enum ExitCode : int {
    kExitSuccess = 0,
    kExitUsage = 2,
    kExitRuntimeGone = 3,
    kExitAppInstallerMissing = 5,
    kExitNeedsAllowDownload = 10,
    kExitDownloadFailed = 11,
    kExitAppDirMissing = 12,
    kExitSignatureInvalid = 13,
    kExitUpdatesDisabled = 15,
};

// Everything the flow takes from outside. The shipped program fills it from compile-time
// constants and the running system; only the test harness puts other values in.
struct BootstrapConfig {
    std::vector<std::string> arguments;    // as the process got them; the first is the program
    std::string serverBase;                // "http://host[:port]" of the runtime download server
    std::vector<uint8_t> rootCertificate;  // the only trust anchor, DER
    std::vector<std::string> runtimeLibraryDirs;
    std::string userLibraryDir;  // $HOME/Library
    std::string systemVersionPlist = "/System/Library/CoreServices/SystemVersion.plist";
    // The bundle's resources directory; empty: derived from the program's path.
    std::string resourcesDir;
};

class Bootstrapper : public std::enable_shared_from_this<Bootstrapper> {
  public:
    static std::shared_ptr<Bootstrapper> create(BootstrapConfig config,
                                                std::shared_ptr<Downloader> downloader);
    ~Bootstrapper();

    // Ends the process with the code: the program's main loop stops and returns it.
    void setExitHandler(std::function<void(int)> handler) { exitHandler_ = std::move(handler); }

    void applicationDidFinishLaunching();
    int installWithRuntime(const std::vector<std::string>& args);
    int installWithInstaller(const std::string& installerPath,
                             const std::vector<std::string>& args);
    void handleDownloaderDone(bool success, const std::vector<std::string>& files);
    void handleSignatureDone(bool valid, const void* verifier);
    void cleanupAndExit(bool show, int errCode, const std::optional<std::string>& exitMessage);
    static bool markAsExecutable(const std::string& path);
    void showDialog(const std::string& message);
    void okAlert(const std::string& message);

    const std::string& exePath() const { return exePath_; }
    const std::optional<std::string>& appPath() const { return appPath_; }
    const std::string& appName() const { return appName_; }
    void setAppName(std::string name) { appName_ = std::move(name); }
    const std::string& localizedWindowTitle() const { return localizedWindowTitle_; }
    void setLocalizedWindowTitle(std::string title) { localizedWindowTitle_ = std::move(title); }
    const std::string& installerLaunchPath() const { return installerLaunchPath_; }
    const platform::PlistValue& config() const { return config_; }
    const std::shared_ptr<Downloader>& downloader() const { return downloader_; }

    // The program's name without a leading "Install ".
    static std::string installName(const std::string& exePath);
    // The resources directory of the bundle that holds the program: "<x>.app/Contents/Resources"
    // for ".../Contents/MacOS/<program>", else the program's own directory.
    static std::string resourcesDirectoryFor(const std::string& exePath);

  private:
    Bootstrapper(BootstrapConfig config, std::shared_ptr<Downloader> downloader);
    void start();
    void endWith(int code);
    void exitProcess(int code);
    std::string bundleVersion() const;

    BootstrapConfig settings_;
    std::string exePath_;
    std::optional<std::string> appPath_;
    std::string appName_;
    std::string installerLaunchPath_;
    std::string localizedWindowTitle_;
    platform::PlistValue config_;
    std::shared_ptr<Downloader> downloader_;
    std::shared_ptr<SignatureVerification> verifier_;
    std::vector<std::string> validatedArgs_;
    bool exited_ = false;
    std::function<void(int)> exitHandler_;
    std::vector<std::shared_ptr<ErrorDialogController>> dialogs_;
    platform::NotificationObserver downloadObserver_;
    platform::NotificationObserver signatureObserver_;
};

}  // namespace setupseed
