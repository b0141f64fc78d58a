// Messages, language choice, the error dialog and the install log.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "SystemLogSocket.h"
#include "platform/dialog/Panel.h"
#include "platform/plist/PlistValue.h"
#include "platform/plist/UserDefaults.h"
#include "platform/syslog/SysLog.h"
#include "platform/testing/ScratchFolder.h"
#include "setupseed/ErrorDialogController.h"
#include "setupseed/InstallLog.h"
#include "setupseed/LocalizedStrings.h"

namespace fs = std::filesystem;
using platform::PlistValue;
using platform::dialog::TextRun;
using setupseed::LocalizedStrings;

namespace {

PlistValue languages(std::vector<PlistValue> entries) {
    return PlistValue(PlistValue::Array(entries));
}

TEST(LanguageChoice, PicksTheFirstPreferredLanguageInTheTable) {
    struct Case {
        PlistValue list;
        std::string code;
    };
    const Case cases[] = {
        {languages({"fr"}), "fr"},
        {languages({"xx", "sv"}), "sv"},
        {languages({"xx"}), ""},
        {languages({}), ""},
        {PlistValue(), ""},
        {PlistValue("fr"), ""},  // not an array
        {languages({int64_t{7}, "de"}), "de"},
        {languages({"zh-Hant-TW"}), "zh-Hant"},
        {languages({"zh_hant_TW"}), "zh-Hant"},
        {languages({"zh-Hans"}), "zh-Hans"},
        {languages({"pt-BR"}), "pt"},
        {languages({"pt_PT"}), "pt"},
        {languages({"en-US", "de"}), "en"},
        {languages({"FR"}), "fr"},
        {languages({"zh-TW", "ja"}), "ja"},  // "zh" alone is not a record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.toXml());
        int index = setupseed::chooseMessageIndex(c.list);
        EXPECT_EQ(LocalizedStrings::languageCode(index), c.code);
    }
}

TEST(LanguageChoice, FindMessageIndexComparesWholeCodes) {
    bool found = false;
    EXPECT_EQ(setupseed::FindMessageIndex("de", found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(setupseed::FindMessageIndex("zh-Hant", found), 10);
    EXPECT_EQ(setupseed::FindMessageIndex("tr", found), 15);
    EXPECT_EQ(setupseed::FindMessageIndex("", found), 16);  // the fallback takes part in no match
    EXPECT_FALSE(found);
    EXPECT_EQ(setupseed::FindMessageIndex("De", found), 16);
}

TEST(Messages, EnglishTextsAreExact) {
    const std::string dl = setupseed::kRuntimeDownloadPage;
    const std::string req = setupseed::kSystemRequirementsPage;
    const std::vector<std::string> english = {
        "This application requires a version of Corvane QIRA which cannot be found.\nPlease "
        "download the latest version of the runtime from\n" +
            dl + ",\nor contact the application author for an updated version.",
        "Something went wrong trying to install this application.\nPlease install the latest "
        "version of Corvane QIRA from\n" +
            dl + " and then try again.",
        "OK",
        "Cancel",
        "Please wait.",
        "Unable to download Corvane QIRA. Make sure that you\u2019re connected to the network and "
        "try again.",
        "Unable to validate the downloaded version of Corvane QIRA.\nPlease install the latest "
        "version of Corvane QIRA from\n" +
            dl + ",\nthen retry installing this application.",
        "Verifying download...",
        "This application requires an update to Corvane QIRA that is not available for your "
        "system. Please view the <a href='" +
            req + "'>system requirements</a> for Corvane QIRA and update your system accordingly.",
        "Installing ",
        "This application requires an update to Corvane QIRA but downloading that update on your "
        "system is not allowed by your administrator. Please contact your administrator.",
    };
    for (int id = 0; id < setupseed::kMessageCount; ++id) {
        EXPECT_EQ(LocalizedStrings::messageInRecord(1, id), english[static_cast<size_t>(id)]) << id;
        EXPECT_EQ(LocalizedStrings::messageInRecord(16, id), english[static_cast<size_t>(id)])
            << id;
    }
    EXPECT_EQ(LocalizedStrings::messageInRecord(3, setupseed::kMsgCancel), "Annuler");
    EXPECT_EQ(LocalizedStrings::messageInRecord(1, 11), std::nullopt);
    EXPECT_EQ(LocalizedStrings::messageInRecord(1, -1), std::nullopt);
}

TEST(Messages, EveryLanguageKeepsTheAddressesAndOneLinkInMessage8) {
    for (int index = 0; index < setupseed::kLanguageRecordCount; ++index) {
        SCOPED_TRACE(std::string(LocalizedStrings::languageCode(index)));
        for (int id : {0, 1, 6}) {
            EXPECT_NE(
                LocalizedStrings::messageInRecord(index, id)->find(setupseed::kRuntimeDownloadPage),
                std::string::npos)
                << id;
        }
        auto runs = setupseed::parseLinks(*LocalizedStrings::messageInRecord(index, 8));
        int links = 0;
        for (const auto& run : runs) {
            if (!run.link.empty()) {
                ++links;
                EXPECT_EQ(run.link, setupseed::kSystemRequirementsPage);
            }
        }
        EXPECT_EQ(links, 1);
        for (int id = 0; id < setupseed::kMessageCount; ++id) {
            EXPECT_FALSE(LocalizedStrings::messageInRecord(index, id)->empty()) << id;
        }
    }
}

// The user's languages come from the user defaults (in $HOME/.config/sensorweave here).
class UserLanguage : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(platform::UserDefaults::preferencesDirectory());
        LocalizedStrings::resetChosenLanguage();
    }
    void TearDown() override { LocalizedStrings::resetChosenLanguage(); }
    void prefer(const std::string& domain, PlistValue list) {
        PlistValue(PlistValue::Dict{{"AppleLanguages", list}})
            .writeFile(platform::UserDefaults::preferencesDirectory() + "/" + domain + ".plist",
                       true);
    }
    platform::testing::ScratchHome home_{"setupseed-home"};
};

TEST_F(UserLanguage, ChosenOnceFromTheGlobalDomain) {
    prefer(".GlobalPreferences", languages({"fr-FR"}));
    EXPECT_EQ(LocalizedStrings::getEmbeddedMessage(setupseed::kMsgCancel), "Annuler");
    prefer(".GlobalPreferences", languages({"de"}));
    EXPECT_EQ(LocalizedStrings::getEmbeddedMessage(setupseed::kMsgCancel), "Annuler");  // kept
    EXPECT_EQ(LocalizedStrings::getEmbeddedMessage(11), std::nullopt);
}

TEST_F(UserLanguage, TheProgramsOwnDomainComesFirstAndUnknownLanguagesFallBackToEnglish) {
    prefer(".GlobalPreferences", languages({"de"}));
    prefer("setupseed", languages({"sv"}));
    EXPECT_EQ(LocalizedStrings::getEmbeddedMessage(setupseed::kMsgCancel), "Avbryt");

    LocalizedStrings::resetChosenLanguage();
    prefer("setupseed", languages({"xx-YY"}));
    EXPECT_EQ(LocalizedStrings::getEmbeddedMessage(setupseed::kMsgInstalling), "Installing ");
    EXPECT_EQ(*LocalizedStrings::getEmbeddedMessage(setupseed::kMsgUpdatesDisabled),
              *LocalizedStrings::messageInRecord(1, setupseed::kMsgUpdatesDisabled));
}

TEST(ErrorDialog, LinksBecomeLinkRunsAndBrokenMarkupStaysText) {
    struct Case {
        std::string message;
        std::vector<TextRun> runs;
    };
    const Case cases[] = {
        {"", {}},
        {"plain", {{"plain", ""}}},
        {"see <a href='http://one'>one</a> and <a href='http://two'>two</a>.",
         {{"see ", ""}, {"one", "http://one"}, {" and ", ""}, {"two", "http://two"}, {".", ""}}},
        {"<a href='x'>all</a>", {{"all", "x"}}},
        {"before <a href='x'>never closed", {{"before <a href='x'>never closed", ""}}},
        {"<a href='x'>ok</a> tail <a href='y'>open", {{"ok", "x"}, {" tail <a href='y'>open", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(setupseed::parseLinks(c.message), c.runs);
    }
}

TEST(ErrorDialog, ShowsTitleTextAndOkButton) {
    std::vector<std::string> shown;
    platform::dialog::setOutput([&](const std::string& text) { shown.push_back(text); });
    setupseed::ErrorDialogController dialog;
    dialog.setMessage("Read the <a href='http://req'>requirements</a>.", "OK", "Install MyApp");
    EXPECT_EQ(dialog.runModal(), 1);
    setupseed::runOkAlert("Install MyApp", "Plain <a href='x'>text</a>", "OK");
    platform::dialog::setOutput(nullptr);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "== Install MyApp ==\nRead the requirements <http://req>.\n[OK]\n");
    EXPECT_EQ(shown[1], "== Install MyApp ==\nPlain <a href='x'>text</a>\n[OK]\n");
}

TEST(InstallLog, SeveritiesBecomeSystemLogPriorities) {
    std::vector<std::pair<int, std::string>> lines;
    platform::syslog::setObserver(
        [&](int priority, const std::string& text) { lines.emplace_back(priority, text); });
    install::logApplicationEnd(true, "Bootstrapper", 0);
    install::logApplicationEnd(false, "Bootstrapper", 15);
    install::logApplicationBegin("Bootstrapper", "20.0.0.206", "Mac", "x86");
    install::logRuntimeInstalled(1, 2, 3, 4, "/Library/Frameworks/Corvane QIRA.framework");
    install::logCouldNotLocateAppDir("/x/MyApp");
    install::logMissingAllowDownloadFlag();
    install::installLog(3, "debug %d", 1);
    install::installLog(4, "never");
    install::installLog(-1, "never");
    platform::syslog::setObserver(nullptr);

    const std::vector<std::pair<int, std::string>> expected = {
        {LOG_NOTICE, "Bootstrapper end with exit code 0"},
        {LOG_ERR, "Bootstrapper end with exit code 15"},
        {LOG_NOTICE, "Bootstrapper begin with version 20.0.0.206 on Mac x86"},
        {LOG_NOTICE,
         "Installed runtime (1.2.3.4) located at /Library/Frameworks/Corvane QIRA.framework"},
        {LOG_ERR, "Could not locate native install directory (\"/x/MyApp\")"},
        {LOG_ERR, "Unable to download runtime installer without -allowDownload"},
        {LOG_DEBUG, "debug 1"},
    };
    EXPECT_EQ(lines, expected);
    va_list none{};
    EXPECT_EQ(install::platform_installLog(4, "x", none), -3);
}

TEST(InstallLog, StatusLinesOnStandardOutputWhenSwitchedOn) {
    ::testing::internal::CaptureStdout();
    install::logDownloadSuccess();
    install::_logToStdout = true;
    install::logDownloadFailure("boom");
    install::_logToStdout = false;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "status Download failure: boom\n");
    EXPECT_FALSE(install::DebugTrace("Info: URL is %s", "x"));
}

// What one log line puts on standard error while standard error is a terminal.
std::string logLineOnATerminal() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return "no terminal";
    std::fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    ::dup2(slave, STDERR_FILENO);
    install::logDownloadFailure("on a terminal");
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(slave);
    std::string text;
    char buffer[512];
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(master);
    return text;
}

TEST(InstallLog, AlsoOnStandardErrorWithoutASystemLogOrOnATerminal) {
    const std::string name = program_invocation_short_name;
    {
        setupseed::testing::SystemLogSocket reachable;
        ::testing::internal::CaptureStderr();
        install::logCouldNotLocateAppDir("/x/MyApp");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // A user at a terminal sees every line, whatever the system log does.
        EXPECT_EQ(logLineOnATerminal(), name + ": Download failure: on a terminal\r\n");
    }
    platform::syslog::setSocketPath(
        (std::filesystem::temp_directory_path() / "setupseed-no-such-log").string());
    ::testing::internal::CaptureStderr();
    install::logCouldNotLocateAppDir("/x/MyApp");
    install::installLog(4, "never");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              name + ": Could not locate native install directory (\"/x/MyApp\")\n");
    platform::syslog::setSocketPath("");
}

}  // namespace
