// Every demonstration the README shows, run as the README says (through tools/run, on the
// programs of this build), with the lines it promises. Each case first finds its command in the
// README, so that neither can change without the other.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ble/bluez/testing/MockBluez.h"
#include "platform/task/testing/PipedProcess.h"

using platform::task::testing::PipedProcess;
using platform::task::testing::TemporaryFile;

namespace {

const std::string kRun = std::string(SW_SOURCE_DIR) + "/tools/run";

std::string readme() {
    std::ifstream in(std::string(SW_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every run of white space as one blank, so that rewrapping the README changes nothing.
std::string flowed(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (!blank)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    return out;
}

bool readmeShows(const std::string& text) {
    return flowed(readme()).find(flowed(text)) != std::string::npos;
}

// tools/run with `arguments`, on this build, in the environment a user has (no SIM_WORLD unless
// the case sets one).
PipedProcess::Options run(std::vector<std::string> arguments, const std::string& simWorld = "") {
    PipedProcess::Options options;
    options.arguments = std::move(arguments);
    options.unset = {"SIM_WORLD", "ANT_NETWORK_KEY"};
    options.environment = {std::string("SW_BUILD=") + SW_BUILD_DIR};
    if (!simWorld.empty())
        options.environment.push_back("SIM_WORLD=" + simWorld);
    return options;
}

bool startsWith(const std::string& line, const std::string& prefix) {
    return line.rfind(prefix, 0) == 0;
}

// The n-th field of a line body ("power|1|250|..." has "power" as field 0).
std::string field(const std::string& line, int n) {
    std::stringstream fields(line);
    std::string f;
    for (int i = 0; i <= n && std::getline(fields, f, '|'); ++i) {
    }
    return f;
}

}  // namespace

TEST(ReadmeDemonstrations, SensorConsoleOnTheBuiltInWorld) {
    ASSERT_TRUE(readmeShows("tools/run      # installs what is missing"));
    ASSERT_TRUE(
        readmeShows("Type `1` and Enter: after a \"searching\" and a \"found\" line, a "
                    "\"heart\" line follows every second. `3` connects the trainer, "
                    "`10 0 250` sets it to 250 W, `13` exits."));

    PipedProcess p(kRun, run({}));
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("1\n");
    ASSERT_TRUE(p.waitForLine("searching|hr|0|"));
    ASSERT_TRUE(p.waitForPrefix("found|hr|"));
    for (int beat = 0; beat < 3; ++beat)
        ASSERT_TRUE(p.waitForPrefix("heart|0|")) << beat;

    p.send("3\n");
    ASSERT_TRUE(p.waitForLine("searching|pw|1|"));
    ASSERT_TRUE(p.waitForPrefix("found|pw|"));
    p.send("10 0 250\n");
    ASSERT_TRUE(p.waitForLine("trainer_mode|2|"));
    // The trainer holds the target: its power lines settle around 250 W.
    ASSERT_TRUE(p.waitFor([](const std::string& line) {
        if (!startsWith(line, "power|1|"))
            return false;
        int watts = std::atoi(field(line, 2).c_str());
        return watts >= 240 && watts <= 260;
    }));
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
}

TEST(ReadmeDemonstrations, SensorConsoleOnAnAdapterThroughBluez) {
    using namespace platform::ble::bluez::testing;
    ASSERT_TRUE(readmeShows("SIM_WORLD= tools/run      # or build/bin/sensorweave after a build"));
    ASSERT_TRUE(
        readmeShows("Type `1` and Enter as with the simulated world: \"searching\", then "
                    "\"found\" with the strap's identifier, then a \"heart\" line every "
                    "second."));

    // The adapter and its strap: a mock BlueZ on a private system bus.
    PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    MockBluez mock(bus, mockWorld("console-strap.json"));
    ASSERT_TRUE(mock.ok());
    auto options = run({});
    options.environment.push_back("SIM_WORLD=");
    options.environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus.address());
    PipedProcess p(kRun, options);
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("1\n");
    ASSERT_TRUE(p.waitForLine("searching|hr|0|"));
    ASSERT_TRUE(p.waitForPrefix("found|hr|"));
    for (int beat = 0; beat < 2; ++beat)
        ASSERT_TRUE(p.waitForPrefix("heart|0|")) << beat;
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
}

TEST(ReadmeDemonstrations, AntConsoleFindsTheBuiltInStrap) {
    ASSERT_TRUE(
        readmeShows("`tools/run spokewire -hr` for the ANT+ console with the simulated "
                    "ANT stick"));
    ASSERT_TRUE(readmeShows("`builtin` gives a heart-rate strap (1234)"));

    PipedProcess p(kRun, run({"spokewire", "-hr"}));
    ASSERT_TRUE(p.waitForLine("ant_available|"));
    ASSERT_TRUE(p.waitForLine("Search Started|hr|0|"));
    ASSERT_TRUE(p.waitForLine("id|hr|1234|0|"));
    ASSERT_TRUE(p.waitForPrefix("1234|heart|"));
    p.send("-q\n");
    EXPECT_EQ(p.finish(), 0);
}

TEST(ReadmeDemonstrations, AntConsoleOnTheMachinesSticksSaysWhatItFinds) {
    ASSERT_TRUE(
        readmeShows("SIM_WORLD= ANT_NETWORK_KEY=<the 16 hex digits of the ANT+ network "
                    "key> tools/run spokewire -hr"));
    ASSERT_TRUE(
        readmeShows("`No ant stick found: /dev/ttyUSB0: Permission denied (the group "
                    "dialout may use it)`"));

    // The machines that run the tests have no ANT stick: the program says so and ends.
    auto options = run({"spokewire", "-hr"});
    options.environment.push_back("SIM_WORLD=");
    options.environment.push_back("ANT_NETWORK_KEY=0123456789ABCDEF");
    PipedProcess p(kRun, options);
    EXPECT_TRUE(p.waitForPrefix("log|error|4|No ant stick found"));
    EXPECT_EQ(p.finish(), 0);
    EXPECT_FALSE(p.contains("ant_available|"));
}

TEST(ReadmeDemonstrations, TheAntWorldFileExampleHasItsStrapFound) {
    const std::string text = readme();
    const std::string opening = "```json\n";
    const size_t section = text.find("## Simulated ANT stick");
    ASSERT_NE(section, std::string::npos);
    const size_t start = text.find(opening, section);
    ASSERT_NE(start, std::string::npos);
    const size_t end = text.find("```", start + opening.size());
    ASSERT_NE(end, std::string::npos);
    const TemporaryFile world("readme-ant-world.json");
    world.holds(text.substr(start + opening.size(), end - start - opening.size()).c_str());

    PipedProcess p(kRun, run({"spokewire", "-hr"}, world.path()));
    EXPECT_TRUE(p.waitForLine("id|hr|1234|0|"));
    EXPECT_TRUE(p.waitForPrefix("1234|heart|"));
    p.send("-q\n");
    EXPECT_EQ(p.finish(), 0);
}

TEST(ReadmeDemonstrations, TheBuiltInAntSpeedSensorNeedsTheWheelCircumference) {
    ASSERT_TRUE(
        readmeShows("The consoles start without a wheel circumference, so speeds and distances "
                    "read 0 until the host gives one in millimetres: `tools/run spokewire -spcd "
                    "-setWheelCirc 2096` shows the speed-and-cadence sensor at about 30 km/h "
                    "(`3456|speed2|30182|...`, metres per hour)."));
    auto speed = [](const std::string& line) { return std::atoi(field(line, 2).c_str()); };
    auto thirtyKmH = [&](const std::string& line) {
        return startsWith(line, "3456|speed2|") && speed(line) == 30182;
    };

    // Without it: the sensor's wheel turns, and its speed and distance read 0.
    PipedProcess bare(kRun, run({"spokewire", "-spcd"}));
    for (int n = 0; n < 3; ++n) {
        std::string seen;
        ASSERT_TRUE(bare.waitFor([&](const std::string& line) {
            seen = line;
            return startsWith(line, "3456|speed2|");
        })) << n;
        EXPECT_EQ(seen.rfind("3456|speed2|0|0|", 0), 0u) << seen;
    }
    // Given later, it applies to the channel that is open.
    bare.send("-setWheelCirc 2096\n");
    EXPECT_TRUE(bare.waitFor(thirtyKmH));
    bare.send("-q\n");
    EXPECT_EQ(bare.finish(), 0);

    // The README's command.
    PipedProcess p(kRun, run({"spokewire", "-spcd", "-setWheelCirc", "2096"}));
    EXPECT_TRUE(p.waitFor(thirtyKmH));
    p.send("-q\n");
    EXPECT_EQ(p.finish(), 0);
}

TEST(ReadmeDemonstrations, SetupseedTakesSilentFirstAndRefusesAllowDownloadAlone) {
    ASSERT_TRUE(
        readmeShows("A single option must be `-version` or `-silent`, and `-silent`, when given "
                    "with others, must come first: `setupseed -silent -allowDownload` is taken, "
                    "while `setupseed -allowDownload` alone and `setupseed -allowDownload "
                    "-silent` are refused with the usage line and exit code 2."));
    const std::string usage =
        "Available Options: -silent { -eulaAccepted ( -location <dir> ) -desktopShortcut "
        "-programMenu -allowDownload }";
    for (const auto& refused : std::vector<std::vector<std::string>>{
             {"setupseed", "-allowDownload"}, {"setupseed", "-allowDownload", "-silent"}}) {
        SCOPED_TRACE(refused.back());
        PipedProcess p(kRun, run(refused));
        EXPECT_EQ(p.finish(), 2);
        EXPECT_TRUE(p.contains(usage));
    }
    // Taken: the run goes on to look for the application it installs, which a build does not
    // hold beside the program (exit code 12).
    PipedProcess p(kRun, run({"setupseed", "-silent", "-allowDownload"}));
    EXPECT_EQ(p.finish(), 12);
    EXPECT_FALSE(p.contains(usage));
}

TEST(ReadmeDemonstrations, TheSensorConsoleKeepsItsSettingsAndWritesNoDefaultsOfItsOwn) {
    ASSERT_TRUE(
        readmeShows("The library's user defaults go beside it into `sensorweave.plist`, which "
                    "appears only once there is something to keep (a handlebar display's "
                    "pairing, a weight scale's last sync); a run with heart-rate, "
                    "speed-and-cadence and power sensors writes none."));
    PipedProcess p(kRun, run({}));
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("1\n2\n3\n");
    for (const char* kind : {"found|hr|", "found|spcd|", "found|pw|"})
        ASSERT_TRUE(p.waitFor([&](const std::string& line) { return startsWith(line, kind); }))
            << kind;
    ASSERT_TRUE(p.waitForPrefix("heart|0|"));
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
    const auto folder = p.home() / ".config" / "sensorweave";
    EXPECT_TRUE(std::filesystem::exists(folder / "com.kestivo.VLConnector.settings.plist"));
    EXPECT_FALSE(std::filesystem::exists(folder / "sensorweave.plist"));
}
