#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "VLConnector/core/VLFileLogger.h"
#include "VLConnector/core/tests/TempHome.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/testing/ScratchFolder.h"

namespace {

using platform::http::testing::LocalHttpServer;
using platform::http::testing::Reply;

const std::string kHeader = "RecordType,TimeStamp,DeviceName,SerialNumber,RecordEntries\n";

std::vector<std::string> rows(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

// Keeps the files of a folder from being removed while it lives: by the folder's mode for a
// user, and for root, whom modes do not stop, by the folder's immutable attribute where the file
// system has one. Its files can still be written.
class UnremovableFolder {
  public:
    explicit UnremovableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        namespace fs = std::filesystem;
        if (::geteuid() != 0) {
            std::error_code ec;
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec, ec);
            byMode_ = locked_ = !ec;
            return;
        }
        locked_ = setImmutable(true);
    }
    ~UnremovableFolder() {
        if (!locked_)
            return;
        if (byMode_) {
            std::error_code ignored;
            std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
        } else {
            setImmutable(false);
        }
    }
    UnremovableFolder(const UnremovableFolder&) = delete;
    UnremovableFolder& operator=(const UnremovableFolder&) = delete;

    bool locked() const { return locked_; }

  private:
    bool setImmutable(bool on) {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::filesystem::path folder_;
    bool locked_ = false;
    bool byMode_ = false;
};

class VLFileLoggerTest : public ::testing::Test {
  protected:
    TempHome home;
    // Where the support log is: the program's state folder.
    const std::string log = home.path() + "/.local/state/sensorweave/VLSupportLogfile.csv";
    // Where an earlier version kept it.
    const std::string earlier = home.path() + "/Library/VLSupportLogfile.csv";
    platform::ManualRuntime runtime;
    int succeeded = 0;
    int failed = 0;
    platform::NotificationObserver okObserver =
        platform::NotificationCenter::defaultCenter().addObserver(
            kVLNotificationFileWriteSucceeded, nullptr, [this](const auto&) { ++succeeded; });
    platform::NotificationObserver failObserver =
        platform::NotificationCenter::defaultCenter().addObserver(
            kVLNotificationFileWriteFailed, nullptr, [this](const auto&) { ++failed; });
};

TEST_F(VLFileLoggerTest, FirstRecordWritesTheHeaderLaterOnesAppend) {
    VLFileLogger logger;
    EXPECT_EQ(logger.logfilePath(), log);
    EXPECT_FALSE(logger.logfileContents().has_value());

    logger.addLogRecord("a,b", 3, "Trainer", "SN1");
    logger.addLogRecord("c", 4, "Trainer, \"Pro\"", "line\nbreak");
    logger.addLogRecord("say \"hi\"", 5, "Caf\xC3\xA9", "");
    runtime.runUntilIdle();
    EXPECT_EQ(succeeded, 3);
    EXPECT_EQ(failed, 0);

    auto text = logger.logfileContents();
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(text->rfind(kHeader, 0), 0u) << *text;
    // The time stamp carries milliseconds and the zone, e.g. 2026-12-12 09:30:01.123 GMT+01:00.
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} GMT([+-]\d\d:\d\d)?)";
    std::smatch match;
    std::string body = text->substr(kHeader.size());
    EXPECT_TRUE(std::regex_match(body, match,
                                 std::regex("3," + stamp + ",Trainer,SN1,a,b\n" + "4," + stamp +
                                            ",\"Trainer, \"\"Pro\"\"\",\"line\nbreak\",c\n" + "5," +
                                            stamp + ",Caf\xC3\xA9,,\"say \"\"hi\"\"\"\n")))
        << body;
}

TEST_F(VLFileLoggerTest, AFailedWriteIsReported) {
    // A folder where the file should be.
    std::filesystem::create_directories(log);
    VLFileLogger logger;
    logger.addLogRecord("x", 1, "d", "s");
    runtime.runUntilIdle();
    EXPECT_EQ(succeeded, 0);
    EXPECT_EQ(failed, 1);
}

TEST_F(VLFileLoggerTest, FormatVersionString) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.02.3.b", "1.2.3"}, {"2.10.a", "2.10"}, {"03.004", "3.4"},
        {"1.a.2", "1.2"},      {"7", "7"},         {"1.x", "1.0"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(VLFileLogger::formatVersionString(in), out) << in;
}

struct FormCase {
    int status;
    std::string body;
    bool confirmed;
    std::string location = "";  // a redirect to a page that confirms any request
};

TEST_F(VLFileLoggerTest, SpindownFormConfirmationDecidesTheFallbackRow) {
    const FormCase cases[] = {
        {200, "<html>Your response has been recorded.</html>", true},
        {200, "", true},
        {200, "<html>Try again</html>", false},
        {500, "Your response has been recorded.", false},
        // An answer is read up to the transport's bound: one past it confirms nothing.
        {200, "Your response has been recorded." + std::string(5 * 1024 * 1024, ' '), false},
        // A redirect that turns the form into a plain GET delivers nothing, whatever the page
        // it leads to says; one that repeats the form where it leads delivers it there.
        {301, "", false, "/forms/moved"},
        {302, "", false, "/forms/moved"},
        {303, "", false, "/forms/moved"},
        {307, "", true, "/forms/moved"},
        {308, "", true, "/forms/moved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        std::filesystem::remove(log);
        LocalHttpServer server([&](const auto& r) {
            if (r.target == "/forms/moved")
                return Reply{200, r.method + ": Your response has been recorded."};
            if (c.location.empty())
                return Reply{c.status, c.body};
            return Reply{c.status, c.body, {{"Location", c.location}}};
        });
        VLFileLogger logger;
        logger.setSpindownFormURL(server.url("/forms/response"));
        logger.submitSpindownForm("VELDR & Co, 1", "SN/42", 12.3456f, 21.5f, -3, "1.02.3.b");
        runtime.runUntilIdle();

        auto requests = server.requests();
        ASSERT_EQ(requests.size(), c.confirmed && !c.location.empty() ? 2u : 1u);
        EXPECT_EQ(requests.back().method, "POST");
        EXPECT_EQ(requests.back().body, requests[0].body);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/forms/response");
        EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(requests[0].body,
                  "entry.1884593475=VELDR%20%26%20Co%2C%201&entry.2022381667=SN%2F42"
                  "&entry.211727028=12.346&entry.737705569=21.50&entry.1274977570=-3"
                  "&entry.2049522=1.2.3");

        auto text = logger.logfileContents();
        if (c.confirmed) {
            EXPECT_FALSE(text.has_value());
        } else {
            ASSERT_TRUE(text.has_value());
            auto lines = rows(*text);
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_TRUE(std::regex_match(
                lines[1], std::regex(R"(0,[^,]+,"VELDR & Co, 1",SN/42,12\.346,21\.50,-3,1\.2\.3)")))
                << lines[1];
        }
    }
}

TEST_F(VLFileLoggerTest, NothingIsSentWithoutAnAddress) {
    VLFileLogger logger;
    EXPECT_EQ(logger.spindownFormURL(), "");
    logger.submitSpindownForm("Trainer", "SN1", 1.0f, 20.0f, 4, "2.0.a");
    runtime.runUntilIdle();
    auto text = logger.logfileContents();
    ASSERT_TRUE(text.has_value());
    auto lines = rows(*text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(R"(0,[^,]+,Trainer,SN1,1\.000,20\.00,4,2\.0)")))
        << lines[1];
}

TEST_F(VLFileLoggerTest, TheAddressComesFromTheUserDefaults) {
    LocalHttpServer server([](const auto&) { return Reply{200, ""}; });
    platform::UserDefaults::standard().setObject(kVLSpindownFormURLKey, server.url("/f"));
    VLFileLogger logger;
    EXPECT_EQ(logger.spindownFormURL(), server.url("/f"));
    logger.submitSpindownForm("T", "S", 1.0f, 2.0f, 3, "1");
    runtime.runUntilIdle();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(logger.logfileContents().has_value());
}

TEST_F(VLFileLoggerTest, AnUnreachableFormFallsBackToTheFile) {
    int port;
    {
        LocalHttpServer server([](const auto&) { return Reply{}; });
        port = server.port();
    }
    VLFileLogger logger;
    logger.setSpindownFormURL("http://127.0.0.1:" + std::to_string(port) + "/f");
    logger.submitSpindownForm("T", "S", 1.0f, 2.0f, 3, "1");
    runtime.runUntilIdle();
    auto text = logger.logfileContents();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(rows(*text).size(), 2u);
}

// The log lives where the platform keeps a program's state files, following XDG_STATE_HOME.
TEST_F(VLFileLoggerTest, TheLogIsInTheStateFolder) {
    VLFileLogger logger;
    const std::string state = home.path() + "/xdg-state";
    const platform::testing::ScopedVariable variable("XDG_STATE_HOME", state);
    EXPECT_EQ(logger.logfilePath(), state + "/sensorweave/VLSupportLogfile.csv");
    logger.addLogRecord("x", 1, "d", "s");
    runtime.runUntilIdle();
    EXPECT_EQ(succeeded, 1);
    EXPECT_TRUE(std::filesystem::exists(state + "/sensorweave/VLSupportLogfile.csv"));
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/Library"));
}

// The log an earlier version kept in ~/Library moves to the state folder the first time the log
// is used, once; should both exist, its rows join the log.
TEST_F(VLFileLoggerTest, AnEarlierVersionsLogMovesOnceWithEveryRow) {
    const std::string earlierRow = "0,2024-03-05 06:07:08.009 GMT,Old,SN0,9.000,20.00,1,1.0\n";
    for (bool logAlreadyThere : {false, true}) {
        SCOPED_TRACE(logAlreadyThere);
        std::filesystem::remove(log);
        std::filesystem::create_directories(home.path() + "/Library");
        std::ofstream(earlier) << kHeader << earlierRow;
        if (logAlreadyThere) {
            std::filesystem::create_directories(std::filesystem::path(log).parent_path());
            std::ofstream(log) << kHeader << "1,now,New,SN1,x\n";
        }

        VLFileLogger logger;
        logger.addLogRecord("y", 2, "Trainer", "SN2");
        runtime.runUntilIdle();
        EXPECT_FALSE(std::filesystem::exists(earlier));
        auto text = logger.logfileContents();
        ASSERT_TRUE(text.has_value());
        auto lines = rows(*text);
        ASSERT_EQ(lines.size(), logAlreadyThere ? 4u : 3u) << *text;
        EXPECT_EQ(lines[0] + "\n", kHeader);
        EXPECT_EQ(
            std::count(lines.begin(), lines.end(), earlierRow.substr(0, earlierRow.size() - 1)), 1);
        EXPECT_EQ(lines.back().rfind("2,", 0), 0u) << lines.back();

        // Once moved, nothing moves again.
        VLFileLogger again;
        EXPECT_EQ(rows(*again.logfileContents()).size(), lines.size());
    }
}

// An earlier log that can be read but not removed is taken over once all the same: its rows
// are not added again before each new row, nor by a later run; rows an earlier version wrote on
// in it since join the log once too.
TEST_F(VLFileLoggerTest, AnEarlierLogThatCannotBeRemovedIsTakenOverOnce) {
    const std::string earlierRow = "0,2024-03-05 06:07:08.009 GMT,Old,SN0,9.000,20.00,1,1.0";
    const std::string laterRow = "0,2024-04-06 07:08:09.010 GMT,Old,SN0,8.500,21.00,2,1.0";
    for (bool logAlreadyThere : {false, true}) {
        SCOPED_TRACE(logAlreadyThere);
        std::filesystem::remove(log);
        std::filesystem::create_directories(home.path() + "/Library");
        std::ofstream(earlier) << kHeader << earlierRow << "\n";
        if (logAlreadyThere) {
            std::filesystem::create_directories(std::filesystem::path(log).parent_path());
            std::ofstream(log) << kHeader << "1,now,New,SN1,x\n";
        }
        const UnremovableFolder library(home.path() + "/Library");
        if (!library.locked())
            GTEST_SKIP() << "no folder here can keep its files";

        {
            VLFileLogger logger;
            for (int spindown = 0; spindown < 3; ++spindown)
                logger.submitSpindownForm("Trainer", "SN2", 1.0f, 20.0f, 4, "2.0");
            runtime.runUntilIdle();
        }
        ASSERT_TRUE(std::filesystem::exists(earlier));
        std::ofstream(earlier, std::ios::app) << laterRow << "\n";
        VLFileLogger again;  // as a later run
        again.addLogRecord("y", 2, "Trainer", "SN2");
        runtime.runUntilIdle();

        auto text = again.logfileContents();
        ASSERT_TRUE(text.has_value());
        const auto lines = rows(*text);
        const auto count = [&](const std::string& line) {
            return std::count(lines.begin(), lines.end(), line);
        };
        EXPECT_EQ(count(earlierRow), 1) << *text;
        EXPECT_EQ(count(laterRow), 1) << *text;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.rfind("0,", 0) == 0 &&
                                           l.find(",Trainer,SN2,1.000,20.00,4,2.0") !=
                                               std::string::npos;
                                }),
                  3)
            << *text;
        EXPECT_EQ(lines.size(), (logAlreadyThere ? 8u : 7u)) << *text;
        EXPECT_EQ(lines.back().rfind("2,", 0), 0u) << lines.back();
    }
}

// A log whose last row was cut off (a full disk, a crash) keeps that row as it is, and what
// comes after it starts on a line of its own: an earlier log's rows taken over, a new record.
TEST_F(VLFileLoggerTest, RowsAfterACutOffRowStartOnALineOfTheirOwn) {
    const std::string cutOff = "1,2024-05-06 07:08:09.010 GMT,Old,SN1,9.0";
    const std::string earlierRow = "0,2024-03-05 06:07:08.009 GMT,Old,SN0,9.000,20.00,1,1.0";
    for (bool withEarlierLog : {false, true}) {
        SCOPED_TRACE(withEarlierLog);
        std::filesystem::create_directories(std::filesystem::path(log).parent_path());
        std::ofstream(log, std::ios::trunc) << kHeader << cutOff;
        if (withEarlierLog) {
            std::filesystem::create_directories(home.path() + "/Library");
            std::ofstream(earlier) << kHeader << earlierRow << "\n";
        }
        VLFileLogger logger;
        logger.addLogRecord("y", 2, "Trainer", "SN2");
        runtime.runUntilIdle();

        auto text = logger.logfileContents();
        ASSERT_TRUE(text.has_value());
        const auto lines = rows(*text);
        ASSERT_EQ(lines.size(), withEarlierLog ? 4u : 3u) << *text;
        EXPECT_EQ(lines[1], cutOff);
        if (withEarlierLog) {
            EXPECT_EQ(lines[2], earlierRow);
        }
        EXPECT_EQ(lines.back().rfind("2,", 0), 0u) << lines.back();
    }
}

}  // namespace
