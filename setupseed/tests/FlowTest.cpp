// The bootstrapper's flow in process: options, application directory, runtime detection, the
// download decision, the installers it starts and the exit codes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "Pki.h"
#include "platform/dialog/Panel.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/plist/PlistValue.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/syslog/SysLog.h"
#include "platform/testing/ScratchFolder.h"
#include "setupseed/Bootstrapper.h"
#include "setupseed/Downloader.h"
#include "setupseed/LocalizedStrings.h"

namespace fs = std::filesystem;
using platform::PlistValue;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;
using setupseed::testing::readFile;
using setupseed::testing::writeFile;

namespace {

std::string message(int id) {
    return *setupseed::LocalizedStrings::messageInRecord(16, id);
}

void writeScript(const std::string& path, const std::string& body) {
    fs::create_directories(fs::path(path).parent_path());
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

class FlowTest : public ::testing::Test {
  protected:
    FlowTest()
        : server_([this](const ReceivedRequest& request) {
              std::lock_guard<std::mutex> lock(mutex_);
              auto it = routes_.find(request.target);
              return it == routes_.end() ? Reply{404, "missing", {}} : it->second;
          }) {
        dir_ = fs::temp_directory_path() / ("setupseed-flow-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ + "/bundle/MyApp");
        fs::create_directories(dir_ + "/lib");
        fs::create_directories(home_ + "/Library");
        fs::create_directories(dir_ + "/tmp");
        config_.serverBase = server_.url("/");
        config_.serverBase.pop_back();  // no trailing "/"
        config_.runtimeLibraryDirs = {dir_ + "/nolib", dir_ + "/lib"};
        config_.userLibraryDir = home_ + "/Library";
        config_.resourcesDir = dir_ + "/bundle";
        config_.systemVersionPlist = dir_ + "/SystemVersion.plist";
        setupseed::LocalizedStrings::resetChosenLanguage();
        platform::syslog::setObserver([this](int, const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(line);
        });
        platform::dialog::setOutput([this](const std::string& panel) { panels_.push_back(panel); });
    }
    ~FlowTest() override {
        platform::syslog::setObserver(nullptr);
        platform::dialog::setOutput(nullptr);
        setupseed::LocalizedStrings::resetChosenLanguage();
        fs::remove_all(dir_);
    }

    void installRuntime(const std::string& version, bool withAppInstaller = true) {
        std::string framework = dir_ + "/lib/Frameworks/Corvane QIRA.framework";
        fs::create_directories(framework + "/Resources");
        PlistValue(PlistValue::Dict{{"CFBundleVersion", version}})
            .writeFile(framework + "/Resources/Info.plist");
        if (!withAppInstaller)
            return;
        std::string app = framework + "/Versions/1.0/Corvane QIRA Application Installer.app";
        fs::create_directories(app + "/Contents/MacOS");
        PlistValue(PlistValue::Dict{{"CFBundleExecutable", "appinstaller"}})
            .writeFile(app + "/Contents/Info.plist");
        writeScript(app + "/Contents/MacOS/appinstaller",
                    "echo \"$@\" > '" + dir_ + "/appinstaller.args'\nexit 4\n");
    }

    // Runs the flow to its end; the exit code.
    int run(std::vector<std::string> args) {
        platform::ManualRuntime runtime;
        config_.arguments = {dir_ + "/bundle/Install MyApp"};
        config_.arguments.insert(config_.arguments.end(), args.begin(), args.end());
        auto downloader = std::make_shared<setupseed::Downloader>();
        downloader->setTemporaryRoot(temporaryRoot_.empty() ? dir_ + "/tmp" : temporaryRoot_);
        bootstrapper_ = setupseed::Bootstrapper::create(config_, downloader);
        std::optional<int> code;
        bootstrapper_->setExitHandler([&](int c) { code = c; });
        ::testing::internal::CaptureStdout();
        platform::DispatchQueue::main()->async(
            [this] { bootstrapper_->applicationDidFinishLaunching(); });
        runtime.runUntilIdle();
        stdout_ = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(code.has_value());
        return code.value_or(-1);
    }

    bool logged(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }
    void serve(const std::string& path, Reply reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = std::move(reply);
    }

    std::mutex mutex_;
    std::map<std::string, Reply> routes_;
    std::vector<std::string> log_;
    std::vector<std::string> panels_;
    std::string stdout_;
    std::string temporaryRoot_;  // empty: dir_/tmp
    std::string dir_;
    platform::testing::ScratchHome scratchHome_{"setupseed-home"};
    const std::string home_ = scratchHome_.path().string();
    setupseed::BootstrapConfig config_;
    std::shared_ptr<setupseed::Bootstrapper> bootstrapper_;
    LocalHttpServer server_;
};

TEST_F(FlowTest, StartTakesTheNameWithoutInstallAndFindsTheApplicationDirectory) {
    config_.arguments = {dir_ + "/bundle/Install MyApp"};
    auto bootstrapper =
        setupseed::Bootstrapper::create(config_, std::make_shared<setupseed::Downloader>());
    EXPECT_EQ(bootstrapper->appName(), "Install MyApp");
    EXPECT_EQ(bootstrapper->appPath(), dir_ + "/bundle/MyApp");
    EXPECT_EQ(bootstrapper->localizedWindowTitle(), "Installing MyApp");
    EXPECT_EQ(setupseed::Bootstrapper::installName("/a/Installer"), "Installer");
    EXPECT_EQ(setupseed::Bootstrapper::installName("/a/install MyApp"), "install MyApp");
    EXPECT_EQ(setupseed::Bootstrapper::resourcesDirectoryFor("/A/X.app/Contents/MacOS/X"),
              "/A/X.app/Contents/Resources");
    EXPECT_EQ(setupseed::Bootstrapper::resourcesDirectoryFor("/A/bin/setupseed"), "/A/bin");
}

TEST_F(FlowTest, VersionPrintsAndLogsNothing) {
    EXPECT_EQ(run({"-version"}), 0);
    EXPECT_EQ(stdout_, "20.0.0.206\n");
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(run({"-allowDownload"}), 2);
    EXPECT_TRUE(log_.empty());
}

TEST_F(FlowTest, MissingApplicationDirectoryEndsWith12) {
    fs::remove_all(dir_ + "/bundle/MyApp");
    EXPECT_EQ(run({}), 12);
    EXPECT_TRUE(logged("Bootstrapper begin with version 20.0.0.206 on Mac x86"));
    EXPECT_TRUE(
        logged("Could not locate native install directory (\"" + dir_ + "/bundle/MyApp\")"));
    EXPECT_TRUE(logged("Bootstrapper end with exit code 12"));
}

TEST_F(FlowTest, WithoutAllowDownloadAndNoNewRuntimeEndsWith10) {
    struct Case {
        std::string runtime;  // empty: none
        std::string detected;
    };
    for (const Case& c :
         {Case{"", "No installed runtime detected"}, Case{"2.0.1", "No installed runtime detected"},
          Case{"1.5.0.3", "Installed runtime (1.5.0.3) located at " + dir_ +
                              "/lib/Frameworks/Corvane QIRA.framework"}}) {
        SCOPED_TRACE(c.runtime);
        fs::remove_all(dir_ + "/lib/Frameworks");
        if (!c.runtime.empty())
            installRuntime(c.runtime);
        log_.clear();
        EXPECT_EQ(run({"-silent"}), 10);
        EXPECT_EQ(stdout_, "Unable to download runtime installer without -allowDownload\n");
        EXPECT_TRUE(logged(c.detected));
        EXPECT_TRUE(logged("Unable to download runtime installer without -allowDownload"));
        EXPECT_TRUE(logged("Bootstrapper end with exit code 10"));
    }
}

TEST_F(FlowTest, RuntimeTwoOrLaterRunsItsApplicationInstallerAndPassesItsStatusOn) {
    installRuntime("2.1.0.7");
    EXPECT_EQ(run({"-silent", "-eulaAccepted"}), 4);
    EXPECT_EQ(readFile(dir_ + "/appinstaller.args"),
              "-silent -eulaAccepted " + dir_ + "/bundle/MyApp\n");
    EXPECT_TRUE(
        logged("Launching subprocess with commandline \"QIRA Application Installer\" -silent "
               "-eulaAccepted " +
               dir_ + "/bundle/MyApp "));
    EXPECT_TRUE(logged("Subprocess Application Installer failed (4)"));
    EXPECT_TRUE(logged("Bootstrapper end with exit code 4"));

    fs::remove_all(dir_ +
                   "/lib/Frameworks/Corvane QIRA.framework/Versions/1.0/Corvane QIRA "
                   "Application Installer.app/Contents/MacOS");
    EXPECT_EQ(run({}), 5);
    fs::remove_all(dir_ + "/lib/Frameworks/Corvane QIRA.framework/Versions");
    EXPECT_EQ(run({}), 3);
}

TEST_F(FlowTest, OlderRuntimeWithUpdatesDisabledEndsWith15EvenWithAllowDownload) {
    std::string flag = home_ + "/Library/Application Support/Corvane/QIRA/updateDisabled";
    fs::create_directories(fs::path(flag).parent_path());
    writeFile(flag, "");
    installRuntime("1.0.0.0");
    EXPECT_EQ(run({"-silent", "-allowDownload"}), 15);
    EXPECT_TRUE(logged(
        "Cannot complete installation because runtime updates are disabled on this machine"));
    ASSERT_EQ(panels_.size(), 1u);
    EXPECT_EQ(panels_[0],
              "== Install MyApp ==\n" + message(setupseed::kMsgUpdatesDisabled) + "\n[OK]\n");

    // With no runtime at all the flag is not consulted: the download starts (and fails here).
    fs::remove_all(dir_ + "/lib/Frameworks");
    panels_.clear();
    log_.clear();
    EXPECT_EQ(run({"-silent", "-allowDownload"}), 11);
    EXPECT_FALSE(logged(
        "Cannot complete installation because runtime updates are disabled on this machine"));
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(FlowTest, AddressesThatCannotBeBuiltEndWith11) {
    PlistValue(PlistValue::Dict{{"ProductVersion", "0.9"}}).writeFile(config_.systemVersionPlist);
    EXPECT_EQ(run({}), 11);
    EXPECT_TRUE(logged("Bootstrapper end with exit code 11"));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FlowTest, WithoutATemporaryFolderTheDownloadFailsWith11AndOneMessage) {
    temporaryRoot_ = dir_ + "/no-such-folder";
    EXPECT_EQ(run({}), 11);
    EXPECT_TRUE(logged("Download failure: could not start download"));
    EXPECT_TRUE(logged("Bootstrapper end with exit code 11"));
    ASSERT_EQ(panels_.size(), 1u);
    EXPECT_EQ(panels_[0],
              "== Install MyApp ==\n" + message(setupseed::kMsgDownloadFailed) + "\n[OK]\n");
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(temporaryRoot_));
}

TEST_F(FlowTest, MissingInstallerShowsTheFileDoesNotExistDialogAndRemovesEverything) {
    PlistValue(PlistValue::Dict{{"ProductVersion", "10.9.5"}})
        .writeFile(config_.systemVersionPlist);
    serve("/qira/3/sprg/macos10.9/x86/installer", Reply{200, "partial", {}});
    EXPECT_EQ(run({}), 11);
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/qira/3/sprg/macos10.9/x86/installer");
    EXPECT_EQ(requests[1].target, "/qira/3/sprg/macos10.9/x86/installer.p7");
    ASSERT_EQ(panels_.size(), 1u);
    EXPECT_NE(panels_[0].find("system requirements <" +
                              std::string(setupseed::kSystemRequirementsPage) + ">"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
}

TEST_F(FlowTest, AnyOtherNumberOfFilesEndsWith11AndMessage0) {
    for (size_t count : {0u, 1u, 3u}) {
        SCOPED_TRACE(count);
        panels_.clear();
        config_.arguments = {dir_ + "/bundle/Install MyApp"};
        auto bootstrapper =
            setupseed::Bootstrapper::create(config_, std::make_shared<setupseed::Downloader>());
        std::optional<int> code;
        bootstrapper->setExitHandler([&](int c) { code = c; });
        bootstrapper->handleDownloaderDone(true, std::vector<std::string>(count, dir_ + "/x"));
        EXPECT_EQ(code, 11);
        ASSERT_EQ(panels_.size(), 1u);
        EXPECT_EQ(panels_[0],
                  "== Install MyApp ==\n" + message(setupseed::kMsgDownloadFailed) + "\n[OK]\n");
    }
}

TEST_F(FlowTest, MarkAsExecutableAddsTheThreeExecuteBits) {
    std::string file = dir_ + "/plain";
    writeFile(file, "x");
    ::chmod(file.c_str(), 0640);
    EXPECT_TRUE(setupseed::Bootstrapper::markAsExecutable(file));
    struct stat info {};
    ::stat(file.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    EXPECT_FALSE(setupseed::Bootstrapper::markAsExecutable(dir_ + "/absent"));
}

}  // namespace
