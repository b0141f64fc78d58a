// The downloader against a local HTTP server: file lists, names, progress, failures, cancel,
// redirects, gzip bodies, the bounds of each kind of file and the digests of what it saved.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "Pki.h"
#include "SystemLogSocket.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/syslog/SysLog.h"
#include "setupseed/Downloader.h"
#include "setupseed/TemporaryFolder.h"

namespace fs = std::filesystem;
using platform::http::testing::BodyStream;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;
using setupseed::Downloader;
using setupseed::testing::readFile;

namespace {

std::string gzip(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::array<uint8_t, 32> sha256(const std::string& data) {
    std::array<uint8_t, 32> out{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

constexpr int64_t kMiB = 1 << 20;

struct ListResult {
    bool posted = false;
    bool success = false;
    std::vector<std::string> files;
};

class DownloaderTest : public ::testing::Test {
  protected:
    DownloaderTest()
        : server_([this](const ReceivedRequest& request) {
              std::function<Reply(const ReceivedRequest&)> route;
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  auto it = routes_.find(request.target);
                  if (it == routes_.end())
                      return Reply{404, "missing", {}};
                  route = it->second;
              }
              return route(request);
          }) {
        root_ = fs::temp_directory_path() / ("setupseed-dl-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        downloader_ = std::make_shared<Downloader>();
        downloader_->setTemporaryRoot(root_);
        downloader_->setSilent(true);
        platform::syslog::setObserver([this](int, const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(line);
        });
    }
    ~DownloaderTest() override {
        platform::syslog::setObserver(nullptr);
        downloader_.reset();
        fs::remove_all(root_);
    }

    void serve(const std::string& path, Reply reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = [reply](const ReceivedRequest&) { return reply; };
    }
    void serve(const std::string& path, std::function<Reply(const ReceivedRequest&)> route) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = std::move(route);
    }
    std::string url(const std::string& path) const { return server_.url(path); }

    ListResult fetch(std::vector<std::string> urls,
                     const std::string& name = setupseed::kInstallerDownloadDone) {
        ListResult result;
        auto observer = platform::NotificationCenter::defaultCenter().addObserver(
            name, downloader_.get(), [&](const platform::Notification& note) {
                result.posted = true;
                result.success =
                    std::any_cast<bool>(note.userInfo.at(setupseed::kDownloaderKeySuccess));
                result.files = std::any_cast<std::vector<std::string>>(
                    note.userInfo.at(setupseed::kDownloaderKeyFiles));
            });
        downloader_->setUrlStrings(std::move(urls));
        downloader_->startDownload(name);
        runtime_.runUntilIdle();
        return result;
    }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    bool logged(const std::string& line) {
        auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& request : server_.requests())
            out.push_back(request.target);
        return out;
    }

    // Every file in the download directory but its mark (none may be a partial one after a list
    // ends).
    std::vector<std::string> filesInDirectory() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(downloader_->temporaryDirectory(), ec)) {
            if (entry.path().filename() != setupseed::TemporaryFolder::kMarkName)
                out.push_back(entry.path().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    setupseed::testing::SystemLogSocket logSocket_;
    platform::ManualRuntime runtime_;
    std::mutex mutex_;
    std::map<std::string, std::function<Reply(const ReceivedRequest&)>> routes_;
    std::vector<std::string> log_;
    LocalHttpServer server_;
    std::string root_;
    std::shared_ptr<Downloader> downloader_;
};

TEST_F(DownloaderTest, FetchesTheListInOrderIntoAPrivateDirectoryRemovedAtCleanup) {
    serve("/qira/installer", Reply{200, "installer bytes", {}});
    serve("/qira/installer.p7", Reply{200, "signature bytes", {}});
    ListResult result = fetch({url("/qira/installer"), url("/qira/installer.p7")});

    ASSERT_TRUE(result.posted);
    EXPECT_TRUE(result.success);
    ASSERT_EQ(result.files.size(), 2u);
    std::string dir = downloader_->temporaryDirectory();
    EXPECT_EQ(result.files[0], dir + "/installer");
    EXPECT_EQ(result.files[1], dir + "/installer.p7");
    EXPECT_EQ(readFile(result.files[0]), "installer bytes");
    EXPECT_EQ(readFile(result.files[1]), "signature bytes");
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "Begin runtime download from " + url("/qira/installer"),
                         "Download destination is " + result.files[0], "Download success",
                         "Begin signature download from " + url("/qira/installer.p7"),
                         "Download destination is " + result.files[1], "Download success"}));

    downloader_->cleanupTempFiles();
    EXPECT_FALSE(fs::exists(result.files[0]));
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(DownloaderTest, ProgressLineOnlyForKnownLengthsAbove16384BytesWhenNotSilent) {
    struct Case {
        size_t bytes;
        bool sendLength;
        bool silent;
        bool line;
    };
    for (const Case& c : {Case{40000, true, false, true}, Case{40000, true, true, false},
                          Case{16384, true, false, false}, Case{40000, false, false, false}}) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.sendLength ? " with length" : " no length") +
                     (c.silent ? " silent" : ""));
        Reply reply{200, std::string(c.bytes, 'p'), {}};
        reply.sendContentLength = c.sendLength;
        serve("/big", reply);
        downloader_->setSilent(c.silent);
        downloader_->setLocalizedPleaseWait("Please wait.");
        ::testing::internal::CaptureStderr();
        ListResult result = fetch({url("/big")});
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(result.success);
        EXPECT_EQ(err.find("Please wait. 100%\n") != std::string::npos, c.line) << err;
        if (!c.line) {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(downloader_->currentProgressPercent(), 0.0);  // reset when the list ends
    }
}

TEST_F(DownloaderTest, ATakenNameGetsANewOneAndThatNameIsInTheList) {
    serve("/a/file.bin", Reply{200, "first", {}});
    serve("/b/file.bin", Reply{200, "second", {}});
    ListResult result = fetch({url("/a/file.bin"), url("/b/file.bin")});
    ASSERT_EQ(result.files.size(), 2u);
    EXPECT_EQ(fs::path(result.files[1]).filename(), "file-1.bin");
    EXPECT_EQ(readFile(result.files[0]), "first");
    EXPECT_EQ(readFile(result.files[1]), "second");
}

TEST_F(DownloaderTest, FailuresEndTheListUnlessIgnoredAndLeaveNoPartialFileInIt) {
    serve("/ok", Reply{200, "fine", {}});
    serve("/broken", Reply{500, "oops", {}});
    serve("/ok2", Reply{200, "fine too", {}});

    ListResult failed = fetch({url("/ok"), url("/missing")});
    EXPECT_FALSE(failed.success);
    ASSERT_EQ(failed.files.size(), 1u);
    ASSERT_TRUE(downloader_->lastError());
    EXPECT_EQ(downloader_->lastError()->code, setupseed::kUrlErrorFileDoesNotExist);
    EXPECT_EQ(downloader_->cleanupPaths(), failed.files);  // still deleted at the end

    downloader_->setIgnoreFailures(true);
    ListResult crls = fetch({url("/ok"), url("/broken"), url("/ok2")}, setupseed::kCrlDownloadDone);
    EXPECT_TRUE(crls.success);
    ASSERT_EQ(crls.files.size(), 2u);
    EXPECT_EQ(readFile(crls.files[1]), "fine too");
    EXPECT_EQ(downloader_->lastError()->code, setupseed::kUrlErrorBadServerResponse);
    EXPECT_TRUE(logged("Begin crl download from " + url("/broken")));
    EXPECT_EQ(downloader_->cleanupPaths().size(), 3u);
    for (const auto& entry : fs::directory_iterator(downloader_->temporaryDirectory())) {
        EXPECT_NE(entry.path().filename().string().rfind(".partial", 0), 0u) << entry.path();
    }

    // A new list starts without the old list's error.
    downloader_->setIgnoreFailures(false);
    ListResult clean = fetch({url("/ok")});
    EXPECT_TRUE(clean.success);
    EXPECT_FALSE(downloader_->lastError());

    downloader_->cleanupTempFiles();
    for (const auto& path : failed.files)
        EXPECT_FALSE(fs::exists(path));
}

TEST_F(DownloaderTest, CancelDuringTheFirstAddressPostsFailureWithNoFiles) {
    serve("/slow", [this](const ReceivedRequest&) {
        downloader_->stopDownLoad();
        return Reply{200, std::string(200000, 's'), {}};
    });
    serve("/next", Reply{200, "never", {}});
    ListResult result = fetch({url("/slow"), url("/next")});
    ASSERT_TRUE(result.posted);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.files.empty());
    EXPECT_TRUE(logged("Download cancelled"));
    EXPECT_EQ(targets(), std::vector<std::string>{"/slow"});
}

TEST_F(DownloaderTest, AListThatCannotStartEndsWithFailureInsteadOfWaiting) {
    std::string notADirectory = root_ + "/plain-file";
    setupseed::testing::writeFile(notADirectory, "x");
    downloader_->setTemporaryRoot(notADirectory);
    ListResult result = fetch({url("/anything")});
    ASSERT_TRUE(result.posted);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(logged("Download failure: could not start download"));
    EXPECT_TRUE(targets().empty());
}

TEST_F(DownloaderTest, RedirectsStayOnHttpAndNameTheFileAfterTheAnsweringAddress) {
    serve("/old", Reply{302, "", {{"Location", "/new/real.bin"}}});
    serve("/new/real.bin", Reply{200, "moved", {}});
    serve("/sneaky", Reply{302, "", {{"Location", "file:///etc/passwd"}}});

    ListResult moved = fetch({url("/old")});
    ASSERT_EQ(moved.files.size(), 1u);
    EXPECT_EQ(fs::path(moved.files[0]).filename(), "real.bin");
    EXPECT_EQ(readFile(moved.files[0]), "moved");

    ListResult sneaky = fetch({url("/sneaky")});
    EXPECT_FALSE(sneaky.success);
    EXPECT_TRUE(sneaky.files.empty());
    EXPECT_EQ(downloader_->lastError()->code, setupseed::kUrlErrorUnsupportedUrl);
}

TEST_F(DownloaderTest, GzipBodiesAreDecodedByTheirType) {
    std::string text(50000, 'g');
    serve("/packed.gz", Reply{200, gzip(text), {{"Content-Type", "application/x-gzip"}}});
    serve("/typed", Reply{200, gzip(text), {{"Content-Type", "application/gzip; q=1"}}});
    serve("/opaque", Reply{200, gzip(text), {{"Content-Type", "application/octet-stream"}}});
    serve("/broken", Reply{200, gzip(text).substr(0, 100), {{"Content-Type", "application/gzip"}}});

    // Members one after another make one file; bytes after the last member are dropped.
    std::string more(70000, 'h');
    serve("/members", Reply{200, gzip(text) + gzip(more), {{"Content-Type", "application/gzip"}}});
    serve("/trailing", Reply{200, gzip(text) + "junk", {{"Content-Type", "application/gzip"}}});

    ListResult result = fetch(
        {url("/packed.gz"), url("/typed"), url("/opaque"), url("/members"), url("/trailing")});
    ASSERT_EQ(result.files.size(), 5u);
    EXPECT_EQ(fs::path(result.files[0]).filename(), "packed");
    EXPECT_EQ(readFile(result.files[0]), text);
    EXPECT_EQ(readFile(result.files[1]), text);
    EXPECT_EQ(readFile(result.files[2]), gzip(text));
    EXPECT_EQ(readFile(result.files[3]), text + more);
    EXPECT_EQ(readFile(result.files[4]), text);

    ListResult broken = fetch({url("/broken")});
    EXPECT_FALSE(broken.success);
    EXPECT_EQ(downloader_->lastError()->code, setupseed::kUrlErrorCannotDecodeContentData);
}

TEST_F(DownloaderTest, ASuggestedNameNeverLeavesTheDirectory) {
    serve(
        "/evil",
        Reply{200, "payload", {{"Content-Disposition", "attachment; filename=\"../../evil.sh\""}}});
    serve("/dots/..", Reply{200, "payload", {}});
    ListResult result = fetch({url("/evil")});
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.files[0], downloader_->temporaryDirectory() + "/evil.sh");
}

TEST_F(DownloaderTest, TransportFailuresMapToUrlErrors) {
    // A port with nobody listening: bind one, then close it.
    int port = 0;
    {
        LocalHttpServer gone([](const ReceivedRequest&) { return Reply{}; });
        port = gone.port();
    }
    ListResult refused = fetch({"http://127.0.0.1:" + std::to_string(port) + "/x"});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(downloader_->lastError()->code, setupseed::kUrlErrorCannotConnectToHost);
    EXPECT_TRUE(logged("Download failure: Could not connect to the server."));

    ListResult ftp = fetch({"ftp://127.0.0.1/x"});
    EXPECT_FALSE(ftp.success);
    EXPECT_EQ(downloader_->lastError()->code, setupseed::kUrlErrorUnsupportedUrl);
}

TEST_F(DownloaderTest, AnswersThatLieAboutTheirLength) {
    Reply longer{200, std::string(50000, 'l'), {{"Content-Length", "100000"}}};
    longer.sendContentLength = false;
    Reply shorter{200, std::string(50, 's'), {{"Content-Length", "10"}}};
    shorter.sendContentLength = false;
    serve("/longer", longer);
    serve("/shorter", shorter);

    ListResult cut = fetch({url("/longer")});
    EXPECT_FALSE(cut.success);
    EXPECT_EQ(downloader_->lastError()->code, setupseed::kUrlErrorNetworkConnectionLost);
    EXPECT_TRUE(filesInDirectory().empty());

    ListResult taken = fetch({url("/shorter")});
    ASSERT_EQ(taken.files.size(), 1u);
    EXPECT_EQ(readFile(taken.files[0]), std::string(10, 's'));  // what the length announced
}

// An answer that breaks HTTP's rules is the server's fault: one message says so, never that the
// network connection was lost, and nothing is left behind. A cut answer still is a lost
// connection.
TEST_F(DownloaderTest, MalformedAnswersSayTheAnswerWasMalformed) {
    // Sends `piece` until the client goes (bounded).
    auto endless = [](std::string piece) {
        return [piece](BodyStream& stream) {
            for (int i = 0; i < 1000000 && stream.send(piece); ++i) {
            }
        };
    };
    auto raw = [](std::string bytes, std::function<void(BodyStream&)> stream = nullptr) {
        Reply reply;
        reply.raw = true;
        reply.body = std::move(bytes);
        reply.stream = std::move(stream);
        return reply;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    struct Case {
        std::string name;
        Reply reply;
        std::string what;  // empty: the connection was lost
    };
    const Case cases[] = {
        {"a chunk size that is no number",
         raw(ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"),
         "a chunk size that is no number, or a chunk that does not end"},
        {"a chunk size too long",
         raw(ok + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nabc\r\n"),
         "a chunk size that is no number, or a chunk that does not end"},
        {"header lines without end", raw(ok, endless("X-More: header\r\n")),
         "header lines without end"},
        {"one header line without end", raw(ok + "X-Long: ", endless(std::string(4096, 'a'))),
         "a header line without end"},
        {"100 Continue without end", raw("", endless("HTTP/1.1 100 Continue\r\n\r\n")),
         "interim (1xx) answers without end"},
        {"a status line of another protocol", raw("HTPP/1.1 200 OK\r\n\r\nabc"),
         "a status line that is no HTTP status line"},
        {"no status line at all", raw("just some bytes"),
         "a status line that is no HTTP status line"},
        {"a status code that is no number", raw("HTTP/1.1 2x0 OK\r\n\r\nabc"),
         "a status line that is no HTTP status line"},
        {"an HTTP version that does not exist", raw("HTTP/3.5 200 OK\r\n\r\nabc"),
         "a status line that is no HTTP status line"},
        {"a Content-Length with letters", raw(ok + "Content-Length: 12abc\r\n\r\nabc"),
         "an invalid Content-Length"},
        {"a negative Content-Length", raw(ok + "Content-Length: -5\r\n\r\nabc"),
         "an invalid Content-Length"},
        {"a Content-Length beyond any file",
         raw(ok + "Content-Length: 99999999999999999999999\r\n\r\nabc"),
         "an invalid Content-Length"},
        {"two Content-Lengths that differ",
         raw(ok + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabc"),
         "an invalid Content-Length"},
        {"a Content-Length list that differs", raw(ok + "Content-Length: 3, 5\r\n\r\nabc"),
         "an invalid Content-Length"},
        {"a body that is not its transfer coding",
         raw(ok + "Transfer-Encoding: gzip\r\n\r\nplain text"),
         "a body that does not match its transfer coding"},
        {"a body cut short", raw(ok + "Content-Length: 10\r\n\r\nabc"), ""},
        {"a chunked body cut short", raw(ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"),
         ""},
        {"no answer at all", raw(""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve("/bad", c.reply);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.clear();
        }
        ListResult result = fetch({url("/bad")});
        ASSERT_TRUE(result.posted);
        EXPECT_FALSE(result.success);
        ASSERT_TRUE(downloader_->lastError());
        const std::string text = c.what.empty()
                                     ? "The network connection was lost."
                                     : "The server's answer was malformed: " + c.what + ".";
        EXPECT_EQ(downloader_->lastError()->code, c.what.empty()
                                                      ? setupseed::kUrlErrorNetworkConnectionLost
                                                      : setupseed::kUrlErrorCannotParseResponse);
        EXPECT_EQ(downloader_->lastError()->description, text);
        auto lines = log();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Download failure: " + text), 1);
        EXPECT_TRUE(filesInDirectory().empty());
    }

    // Values that only look unusual are taken.
    serve("/same-twice", raw(ok + "Content-Length: 3, 3\r\ncontent-length: 3\r\n\r\nabc"));
    ListResult same = fetch({url("/same-twice")});
    ASSERT_EQ(same.files.size(), 1u);
    EXPECT_EQ(readFile(same.files[0]), "abc");
}

TEST_F(DownloaderTest, EachKindOfFileHasALargestSize) {
    auto sent = std::make_shared<std::atomic<int64_t>>(0);
    // Up to `total` bytes in 64 KiB pieces, or until the client goes.
    auto endless = [sent](int64_t total) {
        return [sent, total](BodyStream& stream) {
            std::string piece(64 * 1024, 'e');
            for (int64_t n = 0; n < total; n += static_cast<int64_t>(piece.size())) {
                if (!stream.send(piece))
                    return;
                *sent += static_cast<int64_t>(piece.size());
            }
        };
    };
    Reply huge{200, "", {{"Content-Length", "10737418240"}}};
    huge.stream = endless(4 * kMiB);
    Reply noLength{200, "", {}};
    noLength.stream = endless(64 * kMiB);
    serve("/huge", huge);
    serve("/moved", Reply{302, "", {{"Location", "/huge"}}});
    // A redirect whose own body announces too much, however small what it leads to.
    Reply hugeRedirect{302, "", {{"Location", "/small"}, {"Content-Length", "10737418240"}}};
    hugeRedirect.stream = endless(4 * kMiB);
    serve("/huge-redirect", hugeRedirect);
    serve("/endless.p7", noLength);
    serve("/small", Reply{200, "installer", {}});
    serve("/largest.p7", Reply{200, std::string(kMiB, 's'), {}});
    serve("/over.p7", Reply{200, std::string(kMiB + 1, 's'), {}});
    serve("/bomb.crl",
          Reply{200, gzip(std::string(64 * kMiB, '\0')), {{"Content-Type", "application/gzip"}}});

    const std::string installers = setupseed::kInstallerDownloadDone;
    const std::string crls = setupseed::kCrlDownloadDone;
    struct Case {
        std::string name;
        std::vector<std::string> paths;
        std::string list;
        size_t files;         // saved before the list ended
        std::string failure;  // empty: the list succeeds
    };
    const Case cases[] = {
        {"a length above the installer's bound",
         {"/huge", "/largest.p7"},
         installers,
         0,
         "The server announced 10737418240 bytes, more than the 536870912 allowed for a runtime "
         "installer."},
        {"a redirect to it",
         {"/moved", "/largest.p7"},
         installers,
         0,
         "The server announced 10737418240 bytes, more than the 536870912 allowed for a runtime "
         "installer."},
        {"a redirect announcing it itself",
         {"/huge-redirect", "/largest.p7"},
         installers,
         0,
         "The server announced 10737418240 bytes, more than the 536870912 allowed for a runtime "
         "installer."},
        {"an endless signature without length",
         {"/small", "/endless.p7"},
         installers,
         1,
         "The download passed the 1048576 bytes allowed for a signature."},
        {"a signature of the largest size", {"/small", "/largest.p7"}, installers, 2, ""},
        {"a signature one byte larger",
         {"/small", "/over.p7"},
         installers,
         1,
         "The server announced 1048577 bytes, more than the 1048576 allowed for a signature."},
        {"a revocation list that inflates without end",
         {"/bomb.crl"},
         crls,
         0,
         "The decoded download passed the 16777216 bytes allowed for a revocation list."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *sent = 0;
        std::vector<std::string> urls;
        for (const auto& path : c.paths)
            urls.push_back(url(path));
        ListResult result = fetch(urls, c.list);
        ASSERT_TRUE(result.posted);
        EXPECT_EQ(result.success, c.failure.empty());
        EXPECT_EQ(result.files.size(), c.files);
        // Nothing but the saved files: the refused one left nothing behind.
        auto saved = result.files;
        std::sort(saved.begin(), saved.end());
        EXPECT_EQ(filesInDirectory(), saved);
        if (!c.failure.empty()) {
            ASSERT_TRUE(downloader_->lastError());
            EXPECT_EQ(downloader_->lastError()->code, setupseed::kUrlErrorDataLengthExceedsMaximum);
            EXPECT_EQ(downloader_->lastError()->description, c.failure);
            EXPECT_TRUE(logged("Download failure: " + c.failure));
        }
        EXPECT_LT(sent->load(), 32 * kMiB);  // the client stopped reading long before the end
        downloader_->cleanupTempFiles();
    }
}

TEST_F(DownloaderTest, SlowStalledAndEndlessTransfersEndOnTheirTimeBounds) {
    using namespace std::chrono_literals;
    // The server moves the downloader's clock as it sends, so no test waits for real time. It
    // moves it only once the downloader has counted everything sent so far, so that the clock
    // never runs ahead of the bytes.
    struct VirtualClock {
        std::mutex mutex;
        std::condition_variable looked;
        platform::Duration now{};
        int64_t counted = 0;  // what the downloader had counted when it last read the clock
        std::function<int64_t()> count;

        // On the downloader's thread.
        platform::MonoTime read() {
            int64_t received = count();
            std::lock_guard<std::mutex> lock(mutex);
            counted = received;
            looked.notify_all();
            return platform::MonoTime(now);
        }
        // Waits until the downloader has counted `sent` bytes, then moves the time on; false
        // once the client has gone.
        bool step(BodyStream& stream, int64_t sent, std::chrono::seconds by) {
            std::unique_lock<std::mutex> lock(mutex);
            for (int i = 0; i < 200; ++i) {
                if (looked.wait_for(lock, std::chrono::milliseconds(50),
                                    [&] { return counted >= sent; })) {
                    now += by;
                    return true;
                }
                lock.unlock();
                bool gone = stream.waitUntilClientGone(0);
                lock.lock();
                if (gone)
                    return false;
            }
            return false;
        }
    };
    // A new clock for each case: a server still finishing the case before must not move the
    // clock of the next one.
    struct Clocks {
        std::mutex mutex;
        std::shared_ptr<VirtualClock> current;
        std::shared_ptr<VirtualClock> get() {
            std::lock_guard<std::mutex> lock(mutex);
            return current;
        }
    };
    auto clocks = std::make_shared<Clocks>();
    downloader_->setClock([clocks] { return clocks->get()->read(); });
    setupseed::TransferLimits limits;
    limits.maxBytes = 64 * kMiB;
    limits.deadline = 100s;
    limits.minimumBytesPerWindow = 30 * 1024;
    limits.rateWindow = 30s;
    downloader_->setTransferLimits(setupseed::DownloadKind::RuntimeInstaller, limits);

    Reply drip{200, "", {{"Content-Length", "100000"}}};
    drip.stream = [clocks](BodyStream& stream) {
        auto clock = clocks->get();
        for (int sent = 2; sent < 2000 && stream.send("dd") && clock->step(stream, sent, 1s);
             sent += 2) {
        }
    };
    Reply stall{200, "", {{"Content-Length", "100000"}}};
    stall.stream = [clocks](BodyStream& stream) {
        auto clock = clocks->get();
        if (clock->step(stream, 0, 31s))
            stream.waitUntilClientGone(30000);
    };
    Reply steady{200, "", {}};
    steady.stream = [clocks](BodyStream& stream) {
        auto clock = clocks->get();
        std::string piece(64 * 1024, 's');
        for (int64_t sent = 64 * 1024;
             sent < 64 * kMiB && stream.send(piece) && clock->step(stream, sent, 20s);
             sent += 64 * 1024) {
        }
    };
    serve("/drip", drip);
    serve("/stall", stall);
    serve("/steady", steady);

    struct Case {
        std::string path;
        std::string prefix;
        std::string suffix;
    };
    const Case cases[] = {
        {"/drip", "The download moved ", "bytes in 30 seconds, less than the 30720 required."},
        {"/stall", "The download moved 0 bytes in 31 seconds, less than the 30720 required.", ""},
        {"/steady", "The download did not end within 100 seconds.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        {
            auto clock = std::make_shared<VirtualClock>();
            clock->count = [this] { return downloader_->bytesReceived(); };
            std::lock_guard<std::mutex> lock(clocks->mutex);
            clocks->current = clock;
        }
        ListResult result = fetch({url(c.path)});
        ASSERT_TRUE(result.posted);
        EXPECT_FALSE(result.success);
        ASSERT_TRUE(downloader_->lastError());
        EXPECT_EQ(downloader_->lastError()->code, setupseed::kUrlErrorTimedOut);
        const std::string& text = downloader_->lastError()->description;
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        EXPECT_TRUE(text.size() >= c.suffix.size() &&
                    text.compare(text.size() - c.suffix.size(), c.suffix.size(), c.suffix) == 0)
            << text;
        EXPECT_TRUE(filesInDirectory().empty());
    }
}

TEST_F(DownloaderTest, EverySavedFileCarriesTheDigestOfItsBytes) {
    std::string plain(100000, 'p');
    std::string text(300000, 't');
    serve("/plain", Reply{200, plain, {}});
    serve("/packed", Reply{200, gzip(text), {{"Content-Type", "application/gzip"}}});
    ListResult result = fetch({url("/plain"), url("/packed")});
    ASSERT_EQ(result.files.size(), 2u);
    for (const auto& file : result.files) {
        SCOPED_TRACE(file);
        auto digest = downloader_->contentDigest(file);
        ASSERT_TRUE(digest);
        std::string bytes = readFile(file);
        EXPECT_EQ(digest->value(), sha256(bytes));
        EXPECT_EQ(digest->length(), static_cast<int64_t>(bytes.size()));
    }
    EXPECT_FALSE(downloader_->contentDigest(root_ + "/elsewhere"));
    downloader_->cleanupTempFiles();
    EXPECT_FALSE(downloader_->contentDigest(result.files[0]));
}

}  // namespace
