#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/task/testing/PipedProcess.h"
#include "platform/testing/ScratchFolder.h"

namespace fs = std::filesystem;
using platform::task::testing::PipedProcess;

namespace {

// A shell that prints its HOME and XDG_CONFIG_HOME and writes a settings file below the home.
PipedProcess::Options settingsWriter() {
    PipedProcess::Options options;
    options.arguments = {"-c",
                         "echo \"$HOME ${XDG_CONFIG_HOME-(unset)}\" && "
                         "mkdir -p \"$HOME/.config/sensorweave\" && "
                         "echo '<plist/>' > \"$HOME/.config/sensorweave/settings.plist\""};
    return options;
}

// Each program gets a home of its own, away from the test's and from every other program's, with
// no configuration folder named elsewhere; it goes when the program's object goes.
TEST(PipedProcess, GivesEachProgramAScratchHomeThatGoesWithIt) {
    const platform::testing::ScopedVariable config("XDG_CONFIG_HOME", std::string("/nowhere"));
    std::string first;
    for (int run = 0; run < 2; ++run) {
        fs::path home;
        {
            PipedProcess program("/bin/sh", settingsWriter());
            ASSERT_EQ(program.finish(), 0) << program.errorText();
            ASSERT_EQ(program.lines().size(), 1u);
            const std::string& line = program.lines()[0];
            home = line.substr(0, line.find(' '));
            EXPECT_EQ(line, home.string() + " (unset)");
            EXPECT_NE(home.string(), std::getenv("HOME"));
            EXPECT_NE(home.string(), first);
            EXPECT_EQ(home, program.home());
            EXPECT_TRUE(fs::exists(home / ".config/sensorweave/settings.plist"));
        }
        EXPECT_FALSE(fs::exists(home)) << home;
        first = home.string();
    }
}

TEST(PipedProcess, KeepsTheHomeATestNames) {
    const platform::testing::ScratchFolder chosen("chosen-home");
    auto options = settingsWriter();
    options.environment = {"HOME=" + chosen.path().string(), "XDG_CONFIG_HOME=/xdg"};
    {
        PipedProcess program("/bin/sh", options);
        ASSERT_EQ(program.finish(), 0) << program.errorText();
        EXPECT_EQ(program.lines(), std::vector<std::string>{chosen.path().string() + " /xdg"});
        EXPECT_TRUE(program.home().empty());
    }
    EXPECT_TRUE(fs::exists(chosen.path() / ".config/sensorweave/settings.plist"));
}

}  // namespace
