#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/ScratchFolder.h"

namespace fs = std::filesystem;
using platform::testing::ScopedVariable;
using platform::testing::ScratchHome;

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "(unset)";
}

// Nothing a test binary runs reaches the home of whoever runs it: its main gives the run a home
// in the temporary directory, and a configuration folder named elsewhere is not followed.
TEST(TestMain, GivesTheRunAScratchHome) {
    const fs::path home = variable("HOME");
    ASSERT_TRUE(fs::is_directory(home)) << home;
    EXPECT_TRUE(fs::equivalent(home.parent_path(), fs::temp_directory_path())) << home;
    EXPECT_EQ(home.filename().string().rfind("test-home-", 0), 0u) << home;
    EXPECT_EQ(variable("XDG_CONFIG_HOME"), "(unset)");
}

TEST(ScratchHome, IsTheHomeWhileItLastsThenGoesWithWhatIsInIt) {
    const fs::path before = fs::temp_directory_path() / "home-before";
    const ScopedVariable home("HOME", before.string());
    const ScopedVariable config("XDG_CONFIG_HOME", (before / "config").string());
    fs::path scratch;
    {
        const ScratchHome scratchHome("probe");
        scratch = scratchHome.path();
        EXPECT_EQ(variable("HOME"), scratch.string());
        EXPECT_EQ(variable("XDG_CONFIG_HOME"), "(unset)");
        EXPECT_EQ(variable("XDG_DATA_HOME"), "(unset)");
        EXPECT_EQ(variable("XDG_STATE_HOME"), "(unset)");
        fs::create_directories(scratch / ".config/sensorweave");
        std::ofstream(scratch / ".config/sensorweave/settings.plist") << "<plist/>";
    }
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_EQ(variable("HOME"), before.string());
    EXPECT_EQ(variable("XDG_CONFIG_HOME"), (before / "config").string());
}

}  // namespace
