// Two consoles on one settings folder, and a console whose settings file another program holds:
// what the host set stays the console's own, its lines go on, and what it set reaches the file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/plist/PlistValue.h"
#include "platform/task/testing/PipedProcess.h"
#include "platform/testing/ScratchFolder.h"

using platform::task::testing::PipedProcess;

namespace {

// A console over the built-in world with `home` as its home folder: consoles given the same
// home keep one settings file.
PipedProcess::Options consoleAtHome(const std::filesystem::path& home) {
    PipedProcess::Options options;
    options.unset = {"SIM_WORLD", "ANT_NETWORK_KEY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                     "XDG_STATE_HOME"};
    options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket",
                           "SIM_WORLD=builtin", "HOME=" + home.string()};
    return options;
}

std::filesystem::path settingsFileAt(const std::filesystem::path& home) {
    return home / ".config" / "sensorweave" / VLConnectorSettings::kFileName;
}

// The speed (km/h) of an "spcd" line, or "" for another line.
std::string speedOf(const std::string& line) {
    if (line.rfind("spcd|", 0) != 0)
        return {};
    const size_t second = line.find('|', 5);
    const size_t third = line.find('|', second + 1);
    return line.substr(second + 1, third - second - 1);
}

// The speeds of the next `count` "spcd" lines (fewer when they do not come).
std::vector<std::string> nextSpeeds(PipedProcess& console, int count) {
    std::vector<std::string> speeds;
    for (int i = 0; i < count; ++i) {
        std::string speed;
        if (!console.waitFor([&](const std::string& line) {
                speed = speedOf(line);
                return !speed.empty();
            }))
            break;
        speeds.push_back(speed);
    }
    return speeds;
}

bool waitForSpeed(PipedProcess& console, const std::string& speed) {
    return console.waitFor([&](const std::string& line) { return speedOf(line) == speed; });
}

float wheelInFile(const std::filesystem::path& home) {
    auto stored = platform::PlistValue::readFile(settingsFileAt(home).string());
    return stored ? static_cast<float>((*stored)["Settings"]["bikeWheelCircumference"].asReal())
                  : 0.0f;
}

}  // namespace

// A second console starts (setting its own default wheel) and ends while the first one runs with
// the wheel its host gave: the first one's speeds stay on its host's wheel through its next
// saves (here a strap that connects), and the second one's start writes nothing but what it
// set.
TEST(SharedSettingsProcess, AnotherConsoleOnTheSameFolderDoesNotTakeOverTheWheel) {
    platform::testing::ScratchFolder home("two-consoles");
    PipedProcess first(SENSORWEAVE_BIN, consoleAtHome(home.path()));
    ASSERT_TRUE(first.waitForPrefix("version|5|"));
    first.send("2\n");
    ASSERT_TRUE(first.waitForPrefix("found|spcd|"));
    first.send("8 2300\n");
    ASSERT_TRUE(waitForSpeed(first, "32.8"));

    {
        PipedProcess second(SENSORWEAVE_BIN, consoleAtHome(home.path()));
        ASSERT_TRUE(second.waitForPrefix("version|5|"));
        second.send("13\n");
        ASSERT_EQ(second.finish(), 0);
    }
    EXPECT_FLOAT_EQ(wheelInFile(home.path()), 2.096f) << "the second console's start-up wheel";

    first.send("1\n");  // the strap's connection is saved
    ASSERT_TRUE(first.waitForPrefix("found|hr|"));
    EXPECT_EQ(nextSpeeds(first, 3), (std::vector<std::string>{"32.8", "32.8", "32.8"}));
    first.send("13\n");
    EXPECT_EQ(first.finish(), 0);
    // Both consoles' devices are in the file: the second one's start dropped none.
    auto stored = platform::PlistValue::readFile(settingsFileAt(home.path()).string());
    ASSERT_TRUE(stored);
    for (const char* kind : {"Heartrate", "BikeSpeedCadence"}) {
        const auto* devices = (*stored)["Sensors"][kind].array();
        ASSERT_TRUE(devices) << kind;
        EXPECT_EQ(devices->size(), 1u) << kind;
    }
}

// Another program holds the settings file past the time a save waits for it: the console's
// speed follows the host's wheel at once and its lines go on; the wheel reaches the file when
// the console ends, once the other program has let go, though no save comes after (the sensor
// was disconnected while the file was still held).
TEST(SharedSettingsProcess, AWheelSetWhileAnotherProgramHoldsTheFileIsSavedAtTheEnd) {
    platform::testing::ScratchFolder home("held-settings");
    PipedProcess console(SENSORWEAVE_BIN, consoleAtHome(home.path()));
    ASSERT_TRUE(console.waitForPrefix("version|5|"));
    console.send("2\n");
    ASSERT_TRUE(console.waitForPrefix("found|spcd|"));
    ASSERT_TRUE(waitForSpeed(console, "29.9"));

    const std::string lockPath = settingsFileAt(home.path()).string() + ".lock";
    const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    console.send("8 2300\n");
    ASSERT_TRUE(waitForSpeed(console, "32.8"));
    // Three more lines: past the two seconds a save waits for the file.
    EXPECT_EQ(nextSpeeds(console, 3), (std::vector<std::string>{"32.8", "32.8", "32.8"}));
    console.send("7 0\n");
    ASSERT_TRUE(console.waitForLine("disconnected|spcd|0|"));
    EXPECT_FLOAT_EQ(wheelInFile(home.path()), 2.096f);
    ::close(held);

    console.send("13\n");
    EXPECT_EQ(console.finish(), 0);
    EXPECT_FLOAT_EQ(wheelInFile(home.path()), 2.3f);
}
