#include "setupseed/Bootstrapper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/task/Task.h"
#include "setupseed/Downloader.h"
#include "setupseed/InstallLog.h"
#include "setupseed/LocalizedStrings.h"
#include "setupseed/ParamChecker.h"
#include "setupseed/PlatformInfo.h"
#include "setupseed/RuntimeInstall.h"
#include "setupseed/SignatureVerification.h"

namespace setupseed {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallPrefix = "Install ";
constexpr const char* kLogName = "Bootstrapper";

std::string message(int id) {
    return LocalizedStrings::getEmbeddedMessage(id).value_or("");
}

std::string commandLine(const std::string& prefix, const std::vector<std::string>& args) {
    std::string text = prefix;
    for (const auto& arg : args)
        text += arg + " ";
    return text;
}

}  // namespace

std::shared_ptr<Bootstrapper> Bootstrapper::create(BootstrapConfig config,
                                                   std::shared_ptr<Downloader> downloader) {
    std::shared_ptr<Bootstrapper> bootstrapper(
        new Bootstrapper(std::move(config), std::move(downloader)));
    bootstrapper->start();
    return bootstrapper;
}

Bootstrapper::Bootstrapper(BootstrapConfig config, std::shared_ptr<Downloader> downloader)
    : settings_(std::move(config)), downloader_(std::move(downloader)) {}

Bootstrapper::~Bootstrapper() = default;

std::string Bootstrapper::installName(const std::string& exePath) {
    std::string name = fs::path(exePath).filename().string();
    if (name.compare(0, 8, kInstallPrefix) == 0)
        name = name.substr(8);
    return name;
}

std::string Bootstrapper::resourcesDirectoryFor(const std::string& exePath) {
    fs::path program = exePath;
    std::error_code ec;
    if (exePath.find('/') == std::string::npos) {
        // Started through the search path: the program's file is the process's own image.
        program = fs::read_symlink("/proc/self/exe", ec);
    }
    fs::path directory = fs::absolute(program, ec).parent_path();
    if (directory.filename() == "MacOS" && directory.parent_path().filename() == "Contents") {
        return (directory.parent_path() / "Resources").string();
    }
    return directory.string();
}

void Bootstrapper::start() {
    exePath_ = settings_.arguments.empty() ? std::string() : settings_.arguments.front();
    appName_ = fs::path(exePath_).filename().string();
    std::string name = installName(exePath_);
    localizedWindowTitle_ = message(kMsgInstalling) + name;
    if (settings_.resourcesDir.empty())
        settings_.resourcesDir = resourcesDirectoryFor(exePath_);
    if (auto config = platform::PlistValue::readFile(settings_.resourcesDir + "/Config.plist")) {
        config_ = *config;
    }
    std::error_code ec;
    fs::path app = fs::path(settings_.resourcesDir) / name;
    if (!name.empty() && fs::is_directory(app, ec))
        appPath_ = app.string();

    std::weak_ptr<Bootstrapper> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    downloadObserver_ = center.addObserver(
        kInstallerDownloadDone, nullptr, [weak](const platform::Notification& note) {
            auto self = weak.lock();
            if (!self)
                return;
            bool success = false;
            std::vector<std::string> files;
            if (auto it = note.userInfo.find(kDownloaderKeySuccess); it != note.userInfo.end()) {
                if (auto* value = std::any_cast<bool>(&it->second))
                    success = *value;
            }
            if (auto it = note.userInfo.find(kDownloaderKeyFiles); it != note.userInfo.end()) {
                if (auto* value = std::any_cast<std::vector<std::string>>(&it->second)) {
                    files = *value;
                }
            }
            self->handleDownloaderDone(success, files);
        });
    signatureObserver_ = center.addObserver(
        kSignatureVerifyDone, nullptr, [weak](const platform::Notification& note) {
            auto self = weak.lock();
            if (!self)
                return;
            bool valid = false;
            if (auto it = note.userInfo.find(kSignatureKeyIsValid); it != note.userInfo.end()) {
                if (auto* value = std::any_cast<bool>(&it->second))
                    valid = *value;
            }
            self->handleSignatureDone(valid, note.object);
        });
}

std::string Bootstrapper::bundleVersion() const {
    // "<x>.app/Contents/Resources": the bundle's Contents/Info.plist; a bare program: an
    // Info.plist beside it.
    fs::path resources = settings_.resourcesDir;
    fs::path bundle = resources;
    if (resources.filename() == "Resources" && resources.parent_path().filename() == "Contents") {
        bundle = resources.parent_path().parent_path();
    }
    return install::bundleVersion(bundle.string()).value_or(sprig::kProgramVersion);
}

void Bootstrapper::applicationDidFinishLaunching() {
    sprig::ParamChecker checker(settings_.arguments);
    bool allowDownload = false;
    bool silent = false;
    sprig::SPRIGErrorCode code = sprig::kSPRIGUsageError;
    if (!checker.CheckParams(allowDownload, silent, code)) {
        exitProcess(code);
        return;
    }
    validatedArgs_ = checker.ParamArray().value_or(std::vector<std::string>{});
    // Runs that were killed leave their downloads behind; nobody else would remove them.
    downloader_->removeAbandonedTemporaryDirectories();

    install::logApplicationBegin(kLogName, bundleVersion(), "Mac", "x86");
    if (!appPath_) {
        install::logCouldNotLocateAppDir(
            (fs::path(settings_.resourcesDir) / installName(exePath_)).string());
        endWith(kExitAppDirMissing);
        return;
    }

    install::RuntimeVersionInfo version;
    bool runtimeFound = install::getRuntimeVersion(version, settings_.runtimeLibraryDirs) == 0;
    if (!runtimeFound) {
        install::logRuntimeNotInstalled();
    } else {
        install::logRuntimeInstalled(
            version.parts[0], version.parts[1], version.parts[2], version.parts[3],
            install::getRuntimeLocation(settings_.runtimeLibraryDirs).value_or(""));
        if (version.parts[0] >= 2) {
            endWith(installWithRuntime(validatedArgs_));
            return;
        }
    }

    if (!allowDownload) {
        install::logMissingAllowDownloadFlag();
        checker.PrintNeedsAllowDownloadFlag();
        endWith(kExitNeedsAllowDownload);
        return;
    }

    if (runtimeFound && !install::canUpdateRuntime(settings_.userLibraryDir)) {
        install::logImmediateUpdateDisabled();
        showDialog(message(kMsgUpdatesDisabled));
        endWith(kExitUpdatesDisabled);
        return;
    }

    install::MacSystemVersion systemVersion(settings_.systemVersionPlist);
    install::PlatformInfo platformInfo;
    install::platform_getPlatformInfo(platformInfo, systemVersion);
    std::string installerUrl, signatureUrl;
    if (!install::getBootstrapperDownloadUrls(settings_.serverBase, platformInfo, installerUrl,
                                              signatureUrl)) {
        // Nothing can be fetched, so the runtime cannot be installed: a download failure.
        endWith(kExitDownloadFailed);
        return;
    }

    downloader_->setUrlStrings({installerUrl, signatureUrl});
    downloader_->setSilent(silent);
    downloader_->setLocalizedCancel(message(kMsgCancel));
    downloader_->setLocalizedPleaseWait(message(kMsgPleaseWait));
    downloader_->setRuntimeArgs(validatedArgs_);
    downloader_->startDownload(kInstallerDownloadDone);
}

int Bootstrapper::installWithRuntime(const std::vector<std::string>& args) {
    std::vector<std::string> arguments = args;
    arguments.push_back(appPath_.value_or(""));
    install::logSubprocessBegin(commandLine("\"QIRA Application Installer\" ", arguments));
    int status = install::runAppInstaller(arguments, settings_.runtimeLibraryDirs);
    if (status == 0) {
        install::logSubprocessSuccess("Application Installer");
    } else {
        install::logSubprocessFailure("Application Installer", status);
    }
    return status;
}

int Bootstrapper::installWithInstaller(const std::string& installerPath,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> arguments = args;
    if (arguments.empty())
        arguments.push_back("-x1");
    arguments.push_back(appPath_.value_or(""));
    install::logSubprocessBegin(commandLine("\"QIRA Runtime Installer\" ", arguments));
    // The installer runs from the download folder: it holds the folder's lock too, so that a
    // later run never takes the folder for abandoned while the installer still runs, also when
    // this run is killed first.
    int status =
        platform::task::run(installerPath, arguments, downloader_->temporaryDirectoryHolders());
    if (status == 0) {
        install::logSubprocessSuccess("Runtime Installer");
    } else {
        install::logSubprocessFailure("Runtime Installer", status);
    }
    return status;
}

void Bootstrapper::handleDownloaderDone(bool success, const std::vector<std::string>& files) {
    if (exited_)
        return;
    if (success && files.size() == 2) {
        installerLaunchPath_ = files[0];
        verifier_ = SignatureVerification::create(settings_.rootCertificate);
        verifier_->setDownloader(downloader_);
        verifier_->verifyDataAtPath(files[0], files[1]);
        return;
    }
    cleanupAndExit(true, kExitDownloadFailed, message(kMsgDownloadFailed));
}

void Bootstrapper::handleSignatureDone(bool valid, const void* verifier) {
    if (exited_ || !verifier_ || verifier != verifier_.get())
        return;
    if (valid && Downloader::interrupted()) {
        // Interrupted while the revocation lists were fetched: stop as a cancelled download
        // does, rather than start the installer.
        verifier_.reset();
        cleanupAndExit(true, kExitDownloadFailed, message(kMsgDownloadFailed));
        return;
    }
    if (valid) {
        verifier_.reset();
        if (markAsExecutable(installerLaunchPath_)) {
            int status = installWithInstaller(installerLaunchPath_, downloader_->runtimeArgs());
            cleanupAndExit(false, status, std::nullopt);
        } else {
            cleanupAndExit(true, kExitDownloadFailed, message(kMsgValidationFailed));
        }
        return;
    }
    install::logSigError(verifier_->errorString());
    verifier_.reset();
    cleanupAndExit(true, kExitSignatureInvalid, message(kMsgValidationFailed));
}

void Bootstrapper::cleanupAndExit(bool show, int errCode,
                                  const std::optional<std::string>& exitMessage) {
    if (errCode == 0) {
        install::logApplicationEnd(true, kLogName, errCode);
    } else {
        if (show) {
            const auto& error = downloader_->lastError();
            if (error && error->domain == "NSURLErrorDomain" &&
                error->code == kUrlErrorFileDoesNotExist) {
                showDialog(message(kMsgFileDoesNotExist));
            } else {
                okAlert(exitMessage.value_or(message(kMsgSomethingWentWrong)));
            }
        }
        install::logApplicationEnd(false, kLogName, errCode);
    }
    downloader_->cleanupTempFiles();
    exitProcess(errCode);
}

bool Bootstrapper::markAsExecutable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return ::chmod(path.c_str(), (info.st_mode & 07777) | 0111) == 0;
}

void Bootstrapper::showDialog(const std::string& text) {
    auto dialog = std::make_shared<ErrorDialogController>();
    dialog->setMessage(text, message(kMsgOk), appName_);
    dialog->runModal();
    dialogs_.push_back(dialog);
}

void Bootstrapper::okAlert(const std::string& text) {
    runOkAlert(appName_, text, message(kMsgOk));
}

void Bootstrapper::endWith(int code) {
    install::logApplicationEnd(code == 0, kLogName, code);
    exitProcess(code);
}

void Bootstrapper::exitProcess(int code) {
    if (exited_)
        return;
    exited_ = true;
    if (exitHandler_) {
        exitHandler_(code);
    } else {
        std::exit(code);
    }
}

}  // namespace setupseed
