// The option checker: accepted and rejected command lines, forwarded options, exit codes.

#include <gtest/gtest.h>

#include "setupseed/ParamChecker.h"

namespace {

struct OptionCase {
    std::vector<std::string> args;  // after the program's name
    bool goOn;
    int code;
    bool allowDownload;
    bool silent;
    std::vector<std::string> forwarded;
    std::string out;
};

const std::string kUsage = std::string(sprig::kUsageLine) + "\n";

TEST(ParamChecker, OptionTable) {
    const OptionCase cases[] = {
        {{}, true, 0, true, false, {}, ""},
        {{"-version"}, false, 0, false, false, {}, "20.0.0.206\n"},
        {{"-psn_0_12345", "-version"}, false, 0, false, false, {}, "20.0.0.206\n"},
        {{"-silent"}, true, 0, false, false, {"-silent"}, ""},
        {{"-allowDownload"}, false, 2, false, false, {}, kUsage},
        {{"-eulaAccepted"}, false, 2, false, false, {}, kUsage},
        {{"-bogus"}, false, 2, false, false, {}, kUsage},
        {{"-version", "-silent"}, false, 2, false, false, {}, kUsage},
        {{"-eulaAccepted", "-silent"}, false, 2, false, false, {}, kUsage},
        {{"-silent", "-silent"}, false, 2, false, false, {}, kUsage},
        {{"-silent", "-location"}, false, 2, false, false, {}, kUsage},
        {{"-silent", "-location", "-silent"},
         true,
         0,
         false,
         true,
         {"-silent", "-location", "-silent"},
         ""},
        {{"-silent", "-allowDownload", "-eulaAccepted"},
         true,
         0,
         true,
         true,
         {"-silent", "-eulaAccepted"},
         ""},
        {{"-eulaAccepted", "-allowDownload"}, true, 0, true, false, {"-eulaAccepted"}, ""},
        {{"-silent", "-eulaAccepted", "-location", "/Applications/My App", "-desktopShortcut",
          "-programMenu", "-allowDownload"},
         true,
         0,
         true,
         true,
         {"-silent", "-eulaAccepted", "-location", "/Applications/My App", "-desktopShortcut",
          "-programMenu"},
         ""},
        {{"-SILENT", "-allowDownload"}, false, 2, false, false, {}, kUsage},
        {{"-psn_1", "-silent", "-psn_2", "-allowDownload"}, true, 0, true, true, {"-silent"}, ""},
    };
    for (const OptionCase& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> argv = {"/x/Install MyApp"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        sprig::ParamChecker checker(argv);
        bool allow = true, silent = true;
        sprig::SPRIGErrorCode code = sprig::kSPRIGSuccess;
        ::testing::internal::CaptureStdout();
        bool goOn = checker.CheckParams(allow, silent, code);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(goOn, c.goOn);
        EXPECT_EQ(static_cast<int>(code), c.code);
        EXPECT_EQ(out, c.out);
        if (c.goOn) {
            EXPECT_EQ(allow, c.allowDownload);
            EXPECT_EQ(silent, c.silent);
            EXPECT_EQ(checker.ParamArray().value_or(std::vector<std::string>{}), c.forwarded);
            EXPECT_EQ(checker.ParamArray().has_value(), !c.forwarded.empty());
        }
    }
}

TEST(ParamChecker, NeedsAllowDownloadLine) {
    sprig::ParamChecker checker({"setupseed"});
    ::testing::internal::CaptureStdout();
    checker.PrintNeedsAllowDownloadFlag();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Unable to download runtime installer without -allowDownload\n");
}

}  // namespace
