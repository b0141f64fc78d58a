// The whole flow as a process: setupseed-harness with a generated root and a local download
// server fetches, verifies and runs a fake runtime installer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include "Pki.h"
#include "SystemLogSocket.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/testing/ScratchFolder.h"
#include "setupseed/ParamChecker.h"
#include "setupseed/PlatformInfo.h"

namespace fs = std::filesystem;
using platform::http::testing::BodyStream;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;
using setupseed::testing::Pki;
using setupseed::testing::quote;
using setupseed::testing::readFile;
using setupseed::testing::writeFile;

namespace {

struct ProcessResult {
    int code = -1;
    std::string out;
    std::string err;
};

class HarnessTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        dir_ = new std::string(fs::temp_directory_path() /
                               ("setupseed-harness-" + std::to_string(getpid())));
        fs::remove_all(*dir_);
        fs::create_directories(*dir_ + "/pki");
        server_ = new LocalHttpServer([](const ReceivedRequest& request) {
            std::lock_guard<std::mutex> lock(routesMutex_);
            auto it = routes_->find(request.target);
            return it == routes_->end() ? Reply{404, "missing", {}} : Reply{200, it->second, {}};
        });
        routes_ = new std::map<std::string, std::string>();
        pki_ = new Pki(*dir_ + "/pki");
        pki_->makeRoot("root", "Corvane Test Root");
        pki_->makeCertificate(
            "inter", "root", "/C=US/O=Corvane Systems Incorporated/CN=Corvane Test CA",
            {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign",
             "crlDistributionPoints=URI:" + server_->url("/crl/root.crl")});
        pki_->makeCertificate(
            "signer", "inter",
            "/C=US/O=Corvane Systems Incorporated/OU=Corvane Trust Services/CN=Corvane QIRA",
            {"basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature",
             "extendedKeyUsage=1.2.840.999999.1.1.12",
             "crlDistributionPoints=URI:" + server_->url("/crl/inter.crl")});
        pki_->makeCrl("root", "root", {});
        pki_->makeCrl("inter", "inter", {});
        logSocket_ = new setupseed::testing::SystemLogSocket();
    }
    static void TearDownTestSuite() {
        // Each left empty: a set-up that fails on a later repeat must not free them again.
        delete std::exchange(logSocket_, nullptr);
        delete std::exchange(server_, nullptr);
        delete std::exchange(pki_, nullptr);
        delete std::exchange(routes_, nullptr);
        if (dir_)
            fs::remove_all(*dir_);
        delete std::exchange(dir_, nullptr);
    }

  protected:
    void SetUp() override {
        run_ = *dir_ + "/run-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(run_ + "/bundle/MyApp");
        fs::create_directories(run_ + "/tmp");
        fs::create_symlink(SETUPSEED_HARNESS, run_ + "/bundle/Install MyApp");
        // The addresses the shipped flow forms on this system.
        install::MacSystemVersion version;
        install::PlatformInfo info;
        install::platform_getPlatformInfo(info, version);
        ASSERT_TRUE(install::getBootstrapperDownloadUrls("", info, installerPath_, signaturePath_));
    }

    // The installer records its arguments and ends with 7 (after `more`, shell lines of its own).
    void publishInstaller(bool tamper, const std::string& more = "") {
        std::string installer = run_ + "/installer";
        writeFile(installer,
                  "#!/bin/sh\necho \"$@\" > '" + run_ + "/ran.txt'\n" + more + "exit 7\n");
        pki_->sign(installer, "signer", {"inter"}, run_ + "/installer.p7");
        std::string served = readFile(installer);
        if (tamper)
            served.replace(served.find("exit 7"), 6, "exit 0");
        std::lock_guard<std::mutex> lock(routesMutex_);
        *routes_ = {{installerPath_, served},
                    {signaturePath_, readFile(run_ + "/installer.p7")},
                    {"/crl/root.crl", readFile(pki_->path("root.crl"))},
                    {"/crl/inter.crl", readFile(pki_->path("inter.crl"))}};
    }

    static std::string serverBase(const LocalHttpServer& server) {
        std::string url = server.url("/");
        url.pop_back();
        return url;
    }

    // `syslogSocket`: the system log the harness finds; by default one that takes messages, so
    // that standard error holds only what the program shows.
    ProcessResult runHarness(const std::vector<std::string>& options,
                             const std::string& syslogSocket = logSocket_->path()) {
        std::string command = "cd " + quote(run_) + " && TMPDIR=" + quote(run_ + "/tmp") +
                              " timeout 120 " + quote(run_ + "/bundle/Install MyApp") + " --root " +
                              quote(pki_->path("root.pem")) + " --server " +
                              quote(serverBase(*server_)) + " --syslog-socket " +
                              quote(syslogSocket) + " --log-stdout";
        for (const auto& option : options)
            command += " " + quote(option);
        command += " 2>" + quote(run_ + "/stderr.txt");
        ProcessResult result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return result;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.out.append(buffer, n);
        int status = ::pclose(pipe);
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.err = readFile(run_ + "/stderr.txt");
        return result;
    }

    // Starts the harness without waiting for it (its output goes to files in the run folder).
    pid_t spawnHarness(const std::string& server) {
        std::vector<std::string> args = {run_ + "/bundle/Install MyApp",
                                         "--root",
                                         pki_->path("root.pem"),
                                         "--server",
                                         server,
                                         "--syslog-socket",
                                         logSocket_->path()};
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            if (text.rfind("TMPDIR=", 0) != 0)
                environment.push_back(text);
        }
        environment.push_back("TMPDIR=" + run_ + "/tmp");
        auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> out;
            for (auto& text : texts)
                out.push_back(text.data());
            out.push_back(nullptr);
            return out;
        };
        std::vector<char*> argv = pointers(args);
        std::vector<char*> envp = pointers(environment);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (run_ + "/spawned-out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (run_ + "/spawned-err.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::vector<std::string> temporaryEntries() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(run_ + "/tmp"))
            out.push_back(entry.path().filename().string());
        return out;
    }

    std::vector<std::string> requested(size_t from) const {
        std::vector<std::string> out;
        auto requests = server_->requests();
        for (size_t i = from; i < requests.size(); ++i)
            out.push_back(requests[i].target);
        return out;
    }

    static std::string* dir_;
    static LocalHttpServer* server_;
    static Pki* pki_;
    static setupseed::testing::SystemLogSocket* logSocket_;
    static std::mutex routesMutex_;
    static std::map<std::string, std::string>* routes_;
    std::string run_;
    platform::testing::ScratchHome home_{"setupseed-harness-home"};  // the harness's home
    std::string installerPath_;
    std::string signaturePath_;
};

std::string* HarnessTest::dir_ = nullptr;
LocalHttpServer* HarnessTest::server_ = nullptr;
Pki* HarnessTest::pki_ = nullptr;
setupseed::testing::SystemLogSocket* HarnessTest::logSocket_ = nullptr;
std::mutex HarnessTest::routesMutex_;
std::map<std::string, std::string>* HarnessTest::routes_ = nullptr;

TEST_F(HarnessTest, DownloadsVerifiesAndRunsTheRuntimeInstallerWithTheApplicationPath) {
    publishInstaller(false);
    size_t before = server_->requests().size();
    ProcessResult result = runHarness({});

    EXPECT_EQ(result.code, 7) << result.out << result.err;
    EXPECT_EQ(readFile(run_ + "/ran.txt"), "-x1 " + run_ + "/bundle/MyApp\n");
    std::vector<std::string> fetched = requested(before);
    ASSERT_EQ(fetched.size(), 4u);
    EXPECT_EQ(fetched[0], installerPath_);
    EXPECT_EQ(fetched[1], signaturePath_);
    std::sort(fetched.begin() + 2, fetched.end());
    EXPECT_EQ(fetched[2], "/crl/inter.crl");
    EXPECT_EQ(fetched[3], "/crl/root.crl");
    EXPECT_NE(result.out.find("status Detached signature verified\n"), std::string::npos);
    EXPECT_NE(result.out.find("status Cert chain validation succeeded\n"), std::string::npos);
    EXPECT_NE(result.out.find("status Subprocess Runtime Installer failed (7)\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("status Bootstrapper end with exit code 7\n"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(run_ + "/tmp")) << "temporary files left behind";
}

TEST_F(HarnessTest, ForwardsTheValidatedOptionsToTheInstaller) {
    publishInstaller(false);
    ProcessResult result =
        runHarness({"-silent", "-allowDownload", "-eulaAccepted", "-location", "/Apps"});
    EXPECT_EQ(result.code, 7) << result.out << result.err;
    EXPECT_EQ(readFile(run_ + "/ran.txt"),
              "-silent -eulaAccepted -location /Apps " + run_ + "/bundle/MyApp\n");
    EXPECT_EQ(result.err.find('%'), std::string::npos);  // silent: no progress line
}

TEST_F(HarnessTest, ATamperedInstallerIsNeverRun) {
    publishInstaller(true);
    ProcessResult result = runHarness({});
    EXPECT_EQ(result.code, 13) << result.out << result.err;
    EXPECT_FALSE(fs::exists(run_ + "/ran.txt"));
    EXPECT_NE(
        result.out.find("status Signature validation error: Error verifying code signature. \n"),
        std::string::npos);
    EXPECT_NE(result.err.find("Unable to validate the downloaded version of Corvane QIRA."),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(run_ + "/tmp"));
}

TEST_F(HarnessTest, OptionsAndVersionAsAProcess) {
    struct Case {
        std::vector<std::string> options;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {{"-version"}, 0, "20.0.0.206\n"},
        {{"-eulaAccepted"}, 2, std::string(sprig::kUsageLine) + "\n"},
        {{"-silent"}, 10, "Unable to download runtime installer without -allowDownload\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        ProcessResult result = runHarness(c.options);
        EXPECT_EQ(result.code, c.code);
        // Only the program's own lines; the log's "status" lines are left out.
        std::string own;
        size_t pos = 0;
        while (pos < result.out.size()) {
            size_t end = result.out.find('\n', pos);
            std::string line = result.out.substr(pos, end - pos + 1);
            if (line.rfind("status ", 0) != 0)
                own += line;
            pos = end + 1;
        }
        EXPECT_EQ(own, c.out);
    }
}

TEST_F(HarnessTest, SaysWhyItStopsWhenTheSystemLogIsMissing) {
    fs::remove_all(run_ + "/bundle/MyApp");
    const std::string why = "Install MyApp: Could not locate native install directory (\"" + run_ +
                            "/bundle/MyApp\")\n";

    ProcessResult missing = runHarness({}, run_ + "/no-system-log");
    EXPECT_EQ(missing.code, 12);
    EXPECT_NE(missing.err.find(why), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("Install MyApp: Bootstrapper end with exit code 12\n"),
              std::string::npos)
        << missing.err;

    // With a system log to take it (and no terminal), the message goes there alone.
    ProcessResult logged = runHarness({});
    EXPECT_EQ(logged.code, 12);
    EXPECT_EQ(logged.err, "");
}

TEST_F(HarnessTest, AKilledRunsFolderGoesWithTheNextRunButALiveRunsStays) {
    publishInstaller(false);
    // A user's folder whose name has the same form is none of the runs' business.
    const std::string photos = run_ + "/tmp/setupseed.photos";
    fs::create_directories(photos);
    fs::permissions(photos, fs::perms::owner_all);
    writeFile(photos + "/installer", "a photo");
    // A server that starts the installer and then holds the connection.
    std::mutex mutex;
    std::condition_variable started;
    bool sending = false;
    LocalHttpServer stalling([&](const ReceivedRequest&) {
        Reply reply{200, "", {{"Content-Length", "1048576"}}};
        reply.stream = [&](BodyStream& stream) {
            stream.send(std::string(1024, 'i'));
            {
                std::lock_guard<std::mutex> lock(mutex);
                sending = true;
            }
            started.notify_all();
            stream.waitUntilClientGone(60000);
        };
        return reply;
    });
    pid_t stalled = spawnHarness(serverBase(stalling));
    ASSERT_GT(stalled, 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{stalled};
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(started.wait_for(lock, std::chrono::seconds(60), [&] { return sending; }))
            << readFile(run_ + "/spawned-err.txt");
    }
    std::vector<std::string> live = temporaryEntries();
    std::sort(live.begin(), live.end());
    ASSERT_EQ(live.size(), 2u);

    // A second run beside it leaves the first one's folder alone.
    ProcessResult beside = runHarness({});
    EXPECT_EQ(beside.code, 7) << beside.out << beside.err;
    auto entries = temporaryEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, live);

    // Killed (as a second interrupt does), it leaves its folder behind; the next run removes it.
    ASSERT_EQ(::kill(stalled, SIGKILL), 0);
    ASSERT_EQ(::waitpid(stalled, nullptr, 0), stalled);
    reaper.pid = -1;
    entries = temporaryEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, live);
    ProcessResult next = runHarness({});
    EXPECT_EQ(next.code, 7) << next.out << next.err;
    EXPECT_EQ(temporaryEntries(), std::vector<std::string>{"setupseed.photos"});
    EXPECT_EQ(readFile(photos + "/installer"), "a photo");
}

// A run killed while the installer it started still runs: the installer goes on, and so does
// the folder it runs from, whatever other runs start meanwhile; once the installer has ended, the
// next run removes the folder.
TEST_F(HarnessTest, AKilledRunsInstallerKeepsItsFolderWhileItRuns) {
    const std::string started = run_ + "/started.fifo";
    const std::string go = run_ + "/go.fifo";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    // The first run's installer tells its process id and waits to be let go; it then reads the
    // file it runs from, as an installer carrying its own payload does. Other runs' end at once.
    const std::string whole = run_ + "/whole.txt";
    publishInstaller(false, "if mkdir '" + run_ + "/first' 2>/dev/null; then\n" + "  echo $$ > '" +
                                started + "'\n" + "  read line < '" + go + "'\n" +
                                "  cat \"$0\" > /dev/null && echo whole > '" + whole + "'\nfi\n");
    // Open both ways, so that neither end waits: what the test writes waits there for the
    // installer's read.
    const int goFd = ::open(go.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(goFd, 0);
    const int startedFd = ::open(started.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(startedFd, 0);
    pid_t first = spawnHarness(serverBase(*server_));
    ASSERT_GT(first, 0);
    // However the test ends: the harness and the installer it left go, by their ids.
    pid_t installer = -1;
    struct Ender {
        pid_t& harness;
        pid_t& installer;
        int fds[2];
        ~Ender() {
            for (pid_t pid : {harness, installer})
                if (pid > 0)
                    ::kill(pid, SIGKILL);
            if (harness > 0)
                ::waitpid(harness, nullptr, 0);
            for (int fd : fds)
                ::close(fd);
        }
    } ender{first, installer, {startedFd, goFd}};

    pollfd ready{startedFd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 60000), 1) << readFile(run_ + "/spawned-err.txt");
    char text[32] = {};
    ASSERT_GT(::read(startedFd, text, sizeof text - 1), 0);
    installer = static_cast<pid_t>(std::atoi(text));
    ASSERT_GT(installer, 0);
    const std::vector<std::string> live = temporaryEntries();
    ASSERT_EQ(live.size(), 1u);

    // The run is killed (a second interrupt); its installer goes on.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_EQ(::waitpid(first, nullptr, 0), first);
    first = -1;
    ProcessResult beside = runHarness({});
    EXPECT_EQ(beside.code, 7) << beside.out << beside.err;
    EXPECT_EQ(temporaryEntries(), live) << "the folder of a running installer was removed";

    // Let go, the installer finds itself whole and ends; the next run then removes its folder.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, installer, 0));
    ASSERT_GE(pidFd, 0) << "the installer no longer runs";
    ASSERT_EQ(::write(goFd, "go\n", 3), 3);
    pollfd ended{pidFd, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 60000), 1) << "the installer did not end";
    ::close(pidFd);
    installer = -1;
    EXPECT_EQ(readFile(whole), "whole\n");
    ProcessResult next = runHarness({});
    EXPECT_EQ(next.code, 7) << next.out << next.err;
    EXPECT_TRUE(temporaryEntries().empty());
}

}  // namespace
