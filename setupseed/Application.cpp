#include "setupseed/Application.h"

#include <csignal>
#include <optional>

#include "platform/plist/UserDefaults.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "setupseed/Downloader.h"
#include "setupseed/PlatformInfo.h"
#include "setupseed/RootCertificate.h"
#include "setupseed/RuntimeInstall.h"

namespace setupseed {

namespace {

extern "C" void onInterrupt(int) {
    Downloader::requestCancelFromSignal();
}

// An interrupt cancels a running download (as the progress window's cancel button does), so
// the run still ends through its clean-up; a second one ends the process.
void installInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

BootstrapConfig shippedConfig(int argc, char** argv) {
    BootstrapConfig config;
    config.arguments.assign(argv, argv + argc);
    config.serverBase = install::kRuntimeDownloadServer;
    config.rootCertificate = builtInRootCertificate();
    config.runtimeLibraryDirs = install::defaultRuntimeLibraryDirectories();
    config.userLibraryDir = platform::UserDefaults::libraryDirectory();
    return config;
}

int runApplication(BootstrapConfig config) {
    installInterruptHandlers();
    auto downloader = std::make_shared<Downloader>();
    auto bootstrapper = Bootstrapper::create(std::move(config), downloader);
    std::optional<int> exitCode;
    bootstrapper->setExitHandler([&exitCode](int code) { exitCode = code; });
    platform::DispatchQueue::main()->async(
        [bootstrapper] { bootstrapper->applicationDidFinishLaunching(); });
    while (!exitCode)
        platform::RunLoop::main().runOnce();
    return *exitCode;
}

}  // namespace setupseed
