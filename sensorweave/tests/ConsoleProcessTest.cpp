// The built console, driven as the host drives it: every wait for a line is bounded, and
// generous enough for a loaded machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/task/testing/PipedProcess.h"
#include "sim/worldfile/testing/UnreadableWorlds.h"
#include "tests/ConsoleTestSupport.h"

using platform::task::testing::PipedProcess;
using platform::task::testing::TemporaryFile;
using sensorweave::testing::HostNumbering;

namespace {

// The console over the world `simWorld` (a file, "builtin", or "" for no radio). The system
// bus is one that is not there: the machine's own Bluetooth adapter is never used.
PipedProcess::Options console(const std::string& simWorld = "") {
    PipedProcess::Options options;
    options.unset = {"SIM_WORLD", "ANT_NETWORK_KEY"};
    options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket"};
    if (!simWorld.empty())
        options.environment.push_back("SIM_WORLD=" + simWorld);
    return options;
}

std::string world(const char* name) {
    return std::string(SENSORWEAVE_WORLDS) + "/" + name;
}

// The radio's start-up lines come from the main thread, in no fixed order with refusals.
std::vector<std::string> withoutStartupLines(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) {
        return line.rfind("version|", 0) == 0 ||
               line == "log|error|4|The platform/hardware doesn't support Bluetooth Low Energy.|";
    });
    return lines;
}

}  // namespace

TEST(ConsoleProcess, RefusesBadCommandsAndExitsOnCommand13) {
    PipedProcess p(SENSORWEAVE_BIN, console());
    p.send("10 0 2000\n11 0 -1.5\n8 3000\n17 0 1.5\n9 a b\n24\n\n15\n13\n");
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(withoutStartupLines(p.lines()),
              (std::vector<std::string>{
                  "log|error|1|SET_LOAD: 2000. Expected between 0 and 1800|",
                  "log|error|1|SET_GRADE: -1.500. Expected between -1.000 and 1.000|",
                  "log|error|1|SET_WHEEL_CIRC: wheelCircMM:3000.0. Expected between 0 and 3000|",
                  "log|error|1|SET_BRAKE_RESISTANCE: 1.500. Expected between 0 and 1.000000|",
                  "log|error|2|unknown command: 9 with 2 params|",
                  "log|error|2|invalid command: 24. Valid values are 1 to 23|",
                  "log|error|2|invalid command: . Valid values are 1 to 23|"}));
    EXPECT_NE(p.errorText().find("Outta here!"), std::string::npos);
}

TEST(ConsoleProcess, EndOfInputExitsTheSameWay) {
    PipedProcess p(SENSORWEAVE_BIN, console());
    p.send("12 0 3");
    EXPECT_EQ(p.finish(), 0);
    EXPECT_NE(p.errorText().find("Outta here!"), std::string::npos);
}

TEST(ConsoleProcess, WithoutARadioTheVersionSaysUnsupported) {
    PipedProcess p(SENSORWEAVE_BIN, console());
    ASSERT_TRUE(p.waitForLine("version|2|0.0.0.080412015|"));
    EXPECT_TRUE(
        p.waitForLine("log|error|4|The platform/hardware doesn't support Bluetooth Low Energy.|"));
    EXPECT_EQ(p.finish(), 0);
}

TEST(ConsoleProcess, AWorldThatCannotBeReadIsNamedWithItsProblemAndNothingRuns) {
    const TemporaryFile world("bad-world.json");
    const std::string file = "world file \"" + world.path() + "\"";
    struct Case {
        const char* content;  // none: no file
        std::string start;    // how the reason starts
        std::string detail;   // and what else it says
    } cases[] = {
        {nullptr, "cannot read " + file, ": No such file or directory|"},
        {"{ \"ble\": {\n  \"peripherals\": [\n", file + " is not valid JSON: ", "line 3"},
        {R"({"ble": {"peripherals": [{"identifier": "18G0"}]}})",
         file + ": ble.peripherals[0].identifier: ", "18G0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        world.holds(c.content);
        PipedProcess p(SENSORWEAVE_BIN, console(world.path()));
        EXPECT_EQ(p.finish(), 78);
        ASSERT_EQ(p.lines().size(), 1u);
        EXPECT_EQ(p.lines()[0].rfind("log|error|4|" + c.start, 0), 0u) << p.lines()[0];
        EXPECT_NE(p.lines()[0].find(c.detail), std::string::npos) << p.lines()[0];
    }
    // Places that are no world file are refused without being read to their end.
    const sim::worldfile::testing::UnreadableWorlds unreadable;
    for (const auto& place : unreadable.places()) {
        SCOPED_TRACE(place.what);
        PipedProcess p(SENSORWEAVE_BIN, console(place.path));
        EXPECT_EQ(p.finish(), 78);
        ASSERT_EQ(p.lines().size(), 1u);
        EXPECT_EQ(p.lines()[0].rfind("log|error|4|" + place.refusal(), 0), 0u) << p.lines()[0];
    }
}

TEST(ConsoleProcess, TheAntPlusKeyOfTheUserIsTakenAndAMalformedOneStopsTheConsole) {
    const std::string expected =
        "log|error|4|ANT_NETWORK_KEY: expected 16 hexadecimal digits "
        "(the 8 bytes of the ANT+ network key), found ";
    struct Case {
        const char* value;
        std::string line;  // none: the console runs
    } cases[] = {
        {"0123456789ABCDEF", ""},
        {"", ""},
        {"0123456789ABCDE", expected + "15 characters|"},
        {"0123456789ABCDEZ", expected + "a character that is not one at position 16|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto options = console("builtin");
        options.environment.push_back(std::string("ANT_NETWORK_KEY=") + c.value);
        PipedProcess p(SENSORWEAVE_BIN, options);
        if (c.line.empty()) {
            EXPECT_TRUE(p.waitForLine("version|5|3.6.1.080412015|"));
            p.send("13\n");
            EXPECT_EQ(p.finish(), 0);
        } else {
            EXPECT_EQ(p.finish(), 78);
            EXPECT_EQ(p.lines(), std::vector<std::string>{c.line});
        }
    }
}

TEST(ConsoleProcess, HeartRateStrapOfTheBuiltInWorld) {
    PipedProcess p(SENSORWEAVE_BIN, console("builtin"));
    ASSERT_TRUE(p.waitForLine("version|5|3.6.1.080412015|"));
    p.send("1\n");
    ASSERT_TRUE(p.waitForLine("searching|hr|0|"));
    ASSERT_TRUE(p.waitForPrefix("found|hr|"));
    ASSERT_TRUE(p.waitForPrefix("heart|0|"));
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
    EXPECT_NE(p.errorText().find("Disconnecting sensor connection"), std::string::npos);
}

// The host may answer the version line with a connect command at once; it is served, every
// time (each run starts the radio anew).
TEST(ConsoleProcess, AConnectRightAfterTheVersionLineIsServed) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        PipedProcess p(SENSORWEAVE_BIN, console("builtin"));
        ASSERT_TRUE(p.waitForPrefix("version|5|"));
        p.send("1\n");
        ASSERT_TRUE(p.waitForLine("searching|hr|0|"));
        EXPECT_FALSE(p.contains("log|error|0|ERROR: The communication hardware is not ready.|"));
        p.send("13\n");
        EXPECT_EQ(p.finish(), 0);
    }
}

// A connect the host sent before the version line (here: before the console started) is
// refused, on every run, whatever the radio has reached by then: the refusal comes before the
// version line and nothing is listed; the same command after the line is served.
TEST(ConsoleProcess, AConnectBeforeTheVersionLineIsRefused) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        auto options = console("builtin");
        options.inputAtStart = "1\n";
        PipedProcess p(SENSORWEAVE_BIN, options);
        ASSERT_TRUE(p.waitForLine("log|error|0|ERROR: The communication hardware is not ready.|"));
        ASSERT_TRUE(p.waitForPrefix("version|5|"));
        p.send("1\n");
        ASSERT_TRUE(p.waitForLine("searching|hr|0|"));
        p.send("13\n");
        EXPECT_EQ(p.finish(), 0);
        EXPECT_EQ(std::count_if(p.lines().begin(), p.lines().end(),
                                [](const std::string& l) { return l.rfind("searching|", 0) == 0; }),
                  1);
    }
}

TEST(ConsoleProcess, StrapWithContactAndRRIntervalsGivesHeartLines) {
    PipedProcess p(SENSORWEAVE_BIN, console(world("strap-72bpm.json")));
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("1\n");
    ASSERT_TRUE(p.waitForLine("searching|hr|0|"));
    ASSERT_TRUE(p.waitForPrefix("found|hr|0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01|0|"));
    ASSERT_TRUE(p.waitForPrefix("heart|0|72|"));
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
}

// A strap whose link drops every 2 s for days on end (100,000 drop times, given last first):
// it is found after each drop, and the exit command ends the program at once.
TEST(ConsoleProcess, AStrapWithALongListOfDropsIsFoundAfterEachAndExitEndsAtOnce) {
    std::string drops;
    for (int i = 100000; i >= 1; --i)
        drops += std::to_string(2000 * i) + (i > 1 ? "," : "");
    const std::string text =
        R"({ "ble": { "peripherals": [ {
            "identifier": "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", "name": "PULSR 1A2B",
            "services": [ { "uuid": "180D", "characteristics": [
              { "uuid": "2A37", "properties": ["notify"],
                "notify": { "everyMs": 1000, "values": ["0048"] } } ] } ],
            "linkDropsAtMs": [)" +
        drops + "] } ] } }";
    const TemporaryFile world("many-drops.json");
    world.holds(text.c_str());
    PipedProcess p(SENSORWEAVE_BIN, console(world.path()));
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("1\n");
    for (int found = 0; found < 3; ++found)
        ASSERT_TRUE(p.waitForPrefix("found|hr|0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01|0|")) << found;
    p.send("13\n");
    EXPECT_EQ(p.finish(5), 0);
}

TEST(ConsoleProcess, PoweredOffRadio) {
    PipedProcess p(SENSORWEAVE_BIN, console(world("powered-off.json")));
    ASSERT_TRUE(p.waitForLine("log|error|3|Bluetooth is currently powered off.|"));
    EXPECT_TRUE(p.contains("version|4|0.0.0.080412015|"));
    EXPECT_EQ(p.finish(), 0);
}

TEST(ConsoleProcess, DisconnectRenumbersTheList) {
    PipedProcess p(SENSORWEAVE_BIN, console(world("two-straps.json")));
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("1\n1\n");
    ASSERT_TRUE(p.waitForLine("searching|hr|1|"));
    ASSERT_TRUE(p.waitForPrefix("heart|1|"));
    p.send("7 0\n");
    ASSERT_TRUE(p.waitForLine("disconnected|hr|0|"));
    size_t afterDisconnect = p.lines().size();
    // Both straps were connected; the one left now reports as device 0, and no device 1 remains.
    ASSERT_TRUE(p.waitForPrefix("heart|0|"));
    ASSERT_TRUE(p.waitForPrefix("heart|0|"));
    p.send("7 5\n");
    ASSERT_TRUE(p.waitForLine("log|error|1|DISCONNECT: 5. Expected between 0 and 0|"));
    for (size_t i = afterDisconnect; i < p.lines().size(); ++i) {
        EXPECT_NE(p.lines()[i].rfind("heart|1|", 0), 0u) << p.lines()[i];
    }
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
}

TEST(ConsoleProcess, SmartTrainerTakesAnErgTarget) {
    PipedProcess p(SENSORWEAVE_BIN, console("builtin"));
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("3\n");
    ASSERT_TRUE(p.waitForPrefix("found|pw|"));
    p.send("10 0 250\n");
    ASSERT_TRUE(p.waitForPrefix("trainer_mode|2|"));
    ASSERT_TRUE(p.waitForPrefix("power|0|"));
    p.send("16 0\n");
    ASSERT_TRUE(p.waitForLine("init_spindown_set|"));
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
}

// A trainer command the trainer's control point refuses (64 requests wait for a trainer that
// does not answer) is told to the host, naming the command and the device; the ones it kept are
// not.
TEST(ConsoleProcess, ATrainerCommandTheTrainerRefusesIsToldToTheHost) {
    PipedProcess p(SENSORWEAVE_BIN, console(world("silent-trainer.json")));
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("3\n");
    ASSERT_TRUE(p.waitForPrefix("found|pw|"));
    // The load waits for its answer; 63 spindown starts wait behind it; the 64th is one more.
    std::string commands = "10 0 200\n";
    for (int i = 0; i < 64; ++i)
        commands += "16 0\n";
    p.send(commands);
    ASSERT_TRUE(p.waitForLine("log|error|1|INIT_SPINDOWN. Refused by device 0|"));
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(std::count_if(p.lines().begin(), p.lines().end(),
                            [](const std::string& line) {
                                return line.find("Refused by device") != std::string::npos;
                            }),
              1);
}

// A trainer command that does not end as asked is told to the host with one line: a grade the
// trainer takes the command of but refuses (it accepts the simulation mode and answers the grade
// with result 2), as a refused mode is; and a load still waiting for the trainer's answer when
// the host disconnects the trainer, which ends with the connection.
TEST(ConsoleProcess, ATrainerCommandThatDoesNotEndAsAskedIsToldOnce) {
    struct Case {
        const char* world;
        const char* commands;
        const char* line;
    } cases[] = {
        {"grade-refusing-trainer.json", "11 0 0.05\n",
         "log|error|7|Set trainer grade failed, status 2.|"},
        {"silent-trainer.json", "10 0 200\n7 0\n",
         "log|error|7|Set trainer mode 2 failed, status 255.|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.world);
        PipedProcess p(SENSORWEAVE_BIN, console(world(c.world)));
        ASSERT_TRUE(p.waitForPrefix("version|5|"));
        p.send("3\n");
        ASSERT_TRUE(p.waitForPrefix("found|pw|"));
        p.send(c.commands);
        ASSERT_TRUE(p.waitForLine(c.line));
        p.send("13\n");
        EXPECT_EQ(p.finish(), 0);
        EXPECT_EQ(std::count_if(p.lines().begin(), p.lines().end(),
                                [](const std::string& line) {
                                    return line.find("Set trainer") != std::string::npos;
                                }),
                  1);
    }
}

TEST(ConsoleProcess, SpeedAndCadenceWithoutVendorData) {
    PipedProcess p(SENSORWEAVE_BIN, console(world("csc-sensor.json")));
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("2\n");
    ASSERT_TRUE(p.waitForPrefix("found|spcd|"));
    p.send("8 2096\n");
    ASSERT_TRUE(p.waitForLine("spcd|0|30.2|89|-55|-1.0|-1.0|"));
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
}

// At exit the connections end one after the other without "disconnected" lines: whatever line
// is still written names each device by the number the host knows (here the strap 0, the power
// meter 1, the speed-and-cadence sensor 2). Run a few times, as the exit meets the lines at
// another moment each time.
TEST(ConsoleProcess, LinesAtExitKeepTheDeviceNumbersTheHostKnows) {
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        PipedProcess p(SENSORWEAVE_BIN, console("builtin"));
        ASSERT_TRUE(p.waitForPrefix("version|5|"));
        p.send("1\n3\n2\n");
        ASSERT_TRUE(p.waitForLine("searching|spcd|2|"));
        ASSERT_TRUE(p.waitForPrefix("spcd|2|"));
        ASSERT_TRUE(p.waitForPrefix("power|1|"));
        p.send("13\n");
        EXPECT_EQ(p.finish(), 0);
        const std::pair<const char*, const char*> known[] = {
            {"heart|", "heart|0|"}, {"power|", "power|1|"}, {"spcd|", "spcd|2|"}};
        for (const auto& line : p.lines()) {
            for (const auto& [kind, numbered] : known) {
                if (line.rfind(kind, 0) == 0) {
                    EXPECT_EQ(line.rfind(numbered, 0), 0u) << line;
                }
            }
        }
    }
}

namespace {

// A strap that loses its link every 5 ms from 1.5 s to 8 s after its first connection (out of
// reach: each link made again is lost before it is up), beside a speed-and-cadence sensor
// whose line every second tells the host the time.
std::string strapOutOfReachWorld() {
    std::string drops;
    for (int ms = 1500; ms <= 8000; ms += 5)
        drops += std::to_string(ms) + (ms < 8000 ? "," : "");
    return R"({ "ble": { "peripherals": [ {
        "identifier": "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", "name": "PULSR 1A2B",
        "services": [ { "uuid": "180D", "characteristics": [
          { "uuid": "2A37", "properties": ["notify"],
            "notify": { "everyMs": 1000, "values": ["0048"] } } ] } ],
        "linkDropsAtMs": [)" +
           drops + R"(] }, {
        "identifier": "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C02", "name": "SPD 3C4D",
        "services": [ { "uuid": "1816", "characteristics": [
          { "uuid": "2A5B", "properties": ["notify"],
            "notify": { "everyMs": 1000, "values": ["030A000000000000000000",
                                                    "030E00000000040100AB02"] } } ] } ] } ] } })";
}

// A line's time stamp ("dd:HH:mm:ss:SSS") in milliseconds, and what follows it.
long long stampMillis(const std::string& line) {
    int d = 0, h = 0, m = 0, s = 0, ms = 0;
    std::sscanf(line.c_str(), "%d:%d:%d:%d:%d|", &d, &h, &m, &s, &ms);
    return (((d * 24LL + h) * 60 + m) * 60 + s) * 1000 + ms;
}
std::string body(const std::string& line) {
    auto bar = line.find('|');
    return bar == std::string::npos ? line : line.substr(bar + 1);
}

}  // namespace

// The host ends a strap whose link dropped and is being made again: command 7 ends it with its
// "disconnected" line, and it does not come back with its link; the exit ends it as it ends the
// connected sensor beside it.
TEST(ConsoleProcess, ADisconnectEndsAStrapWhoseLinkIsComingBack) {
    const TemporaryFile world("out-of-reach.json");
    world.holds(strapOutOfReachWorld().c_str());
    for (const bool atExit : {true, false}) {
        SCOPED_TRACE(atExit ? "exit" : "command 7");
        auto options = console(world.path());
        options.keepTimeStamps = true;
        PipedProcess p(SENSORWEAVE_BIN, options);
        ASSERT_TRUE(
            p.waitFor([](const std::string& l) { return body(l).rfind("version|5|", 0) == 0; }));
        p.send("1\n2\n");
        long long found = 0;
        ASSERT_TRUE(p.waitFor([&](const std::string& l) {
            found = stampMillis(l);
            return body(l).rfind("found|hr|", 0) == 0;
        }));
        // 3 s later the strap is out of reach.
        ASSERT_TRUE(p.waitFor([&](const std::string& l) {
            return body(l).rfind("spcd|1|", 0) == 0 && stampMillis(l) > found + 3000;
        }));
        if (atExit) {
            p.send("13\n");
            EXPECT_EQ(p.finish(), 0);
            size_t ended = 0;
            for (size_t at = 0; (at = p.errorText().find("Disconnecting sensor connection", at)) !=
                                std::string::npos;
                 ++at)
                ++ended;
            EXPECT_EQ(ended, 2u);
            continue;
        }
        p.send("7 0\n");
        ASSERT_TRUE(
            p.waitFor([](const std::string& l) { return body(l) == "disconnected|hr|0|"; }, 10));
        const size_t afterDisconnect = p.lines().size();
        // Past the strap's return, had it been kept.
        ASSERT_TRUE(p.waitFor([&](const std::string& l) {
            return body(l).rfind("spcd|0|", 0) == 0 && stampMillis(l) > found + 9500;
        }));
        for (size_t i = afterDisconnect; i < p.lines().size(); ++i) {
            EXPECT_NE(body(p.lines()[i]).rfind("heart|", 0), 0u) << p.lines()[i];
            EXPECT_NE(body(p.lines()[i]).rfind("found|hr|", 0), 0u) << p.lines()[i];
        }
        p.send("13\n");
        EXPECT_EQ(p.finish(), 0);
    }
}

// A host's "reconnect sensor": a disconnect and a connect of the same strap in one write. The
// old entry is answered with its line and the strap is connected again, every time.
TEST(ConsoleProcess, AReconnectInOneWriteConnectsTheStrapAgain) {
    const std::string strap = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        PipedProcess p(SENSORWEAVE_BIN, console("builtin"));
        ASSERT_TRUE(p.waitForPrefix("version|5|"));
        p.send("1\n");
        ASSERT_TRUE(p.waitForPrefix("heart|0|"));
        p.send("7 0\n1 " + strap + "\n");
        bool disconnected = false, searching = false;
        ASSERT_TRUE(p.waitFor([&](const std::string& l) {
            disconnected = disconnected || l == "disconnected|hr|0|";
            searching = searching || l == "searching|hr|0|" + strap + "|";
            return disconnected && searching;
        }));
        EXPECT_TRUE(p.waitForPrefix("found|hr|" + strap + "|0|"));
        EXPECT_TRUE(p.waitForPrefix("heart|0|"));
        p.send("13\n");
        EXPECT_EQ(p.finish(), 0);
    }
}

// The host ends an entry whose link is not made yet (a strap out of reach, or one in reach asked
// for in the same write): it is answered with its "disconnected" line, a second disconnect finds
// no entry, and the next connect takes its number.
TEST(ConsoleProcess, ADisconnectOfAnEntryNotLinkedYetIsAnswered) {
    for (const char* strap :
         {"0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C0F", "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01"}) {
        SCOPED_TRACE(strap);
        PipedProcess p(SENSORWEAVE_BIN, console("builtin"));
        ASSERT_TRUE(p.waitForPrefix("version|5|"));
        p.send("1 " + std::string(strap) + "\n7 0\n");
        ASSERT_TRUE(p.waitForLine("searching|hr|0|" + std::string(strap) + "|"));
        ASSERT_TRUE(p.waitForLine("disconnected|hr|0|"));
        p.send("7 0\n");
        ASSERT_TRUE(p.waitForLine("log|error|1|DISCONNECT: 0. Expected between 0 and -1|"));
        p.send("1\n");
        ASSERT_TRUE(p.waitForLine("searching|hr|0|"));
        p.send("13\n");
        EXPECT_EQ(p.finish(), 0);
    }
}

// Flywheel set-ups: one for a trainer not linked yet is answered at once as not done; two given
// at once to a linked trainer are each carried out, the newest last, and each answered.
TEST(ConsoleProcess, EveryFlywheelSetUpIsAnswered) {
    PipedProcess p(SENSORWEAVE_BIN, console("builtin"));
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("3 0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C3F\n14 0 1 1\n");
    ASSERT_TRUE(p.waitForLine(
        "log|error|5|Pro Flywheel configuration could not be sent: the trainer is not "
        "connected.|"));
    ASSERT_TRUE(p.waitForLine("inride_set|1|1|0|"));
    p.send("3\n");
    ASSERT_TRUE(p.waitForPrefix("found|pw|0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C03|1|"));
    p.send("14 1 1 1\n14 1 0 0\n");
    ASSERT_TRUE(p.waitForLine("inride_set|1|1|1|"));
    ASSERT_TRUE(p.waitForLine("inride_set|0|0|1|"));
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
}

// A trainer command with no power meter or trainer listed to take it is refused with a line:
// before the version line (the host writes as the program starts) and after the trainer ended.
TEST(ConsoleProcess, ATrainerCommandWithNoTrainerListedIsRefused) {
    const std::pair<const char*, const char*> commands[] = {
        {"10 0 200", "SET_LOAD: 200"},
        {"11 0 0.05", "SET_GRADE: 0.050"},
        {"12 0 3", "SET_LEVEL: 3"},
        {"16 0", "INIT_SPINDOWN"},
        {"17 0 0.5", "SET_BRAKE_RESISTANCE: 0.500"},
        {"18 0", "MANUAL_ZERO"},
    };
    std::string input;
    for (const auto& [command, name] : commands)
        input += std::string(command) + "\n";
    auto expectRefusals = [&](PipedProcess& p) {
        for (const auto& [command, name] : commands) {
            SCOPED_TRACE(command);
            EXPECT_TRUE(p.waitForLine("log|error|1|" + std::string(name) +
                                      ". Refused: no power meter or trainer is listed|"));
        }
    };
    auto options = console("builtin");
    options.inputAtStart = input;
    PipedProcess p(SENSORWEAVE_BIN, options);
    expectRefusals(p);
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("3\n");
    ASSERT_TRUE(p.waitForPrefix("found|pw|"));
    p.send("7 0\n");
    ASSERT_TRUE(p.waitForLine("disconnected|pw|0|"));
    p.send(input);
    expectRefusals(p);
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
}

// The exit command ends every connection, and every command given after it in the same write is
// answered: a connect is refused (it would never run, and nothing would end it); a disconnect
// is answered with the entry's "disconnected" line, as ever.
TEST(ConsoleProcess, EveryCommandAfterTheExitCommandIsAnswered) {
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"1", "log|error|0|ERROR: The console is exiting.|"},
        {"7 0", "disconnected|hr|0|"},
    };
    for (const auto& c : cases) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(c.command) + ", run " + std::to_string(run));
            PipedProcess p(SENSORWEAVE_BIN, console("builtin"));
            ASSERT_TRUE(p.waitForPrefix("version|5|"));
            p.send("1\n");
            ASSERT_TRUE(p.waitForPrefix("heart|0|"));
            const size_t atExit = p.lines().size();
            p.send("13\n" + std::string(c.command) + "\n");
            EXPECT_EQ(p.finish(), 0);
            const std::vector<std::string> after(p.lines().begin() + static_cast<ptrdiff_t>(atExit),
                                                 p.lines().end());
            EXPECT_EQ(std::count(after.begin(), after.end(), c.answer), 1);
            for (const auto& line : after)
                EXPECT_NE(line.rfind("searching|", 0), 0u) << line;
        }
    }
}

// Three sensors stream while the host reconnects the oldest entry again and again, each time as
// soon as the new one is found (a disconnect and a connect in one write): every line names each
// device by the number the host has for it at that line. No line of an entry that went, none
// under another entry's number, no "found" with the number -1.
TEST(ConsoleProcess, LinesNameEachDeviceByTheNumberTheHostHasForIt) {
    constexpr int kReconnects = 150;
    PipedProcess p(SENSORWEAVE_BIN, console("builtin"));
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("1\n2\n3\n");
    std::set<std::string> found;
    ASSERT_TRUE(p.waitFor([&](const std::string& l) {
        for (const char* kind : {"hr", "spcd", "pw"})
            if (l.rfind("found|" + std::string(kind) + "|", 0) == 0)
                found.insert(kind);
        return found.size() == 3;
    }));
    // The oldest entry is taken off and asked for again: its kind comes round in turn.
    const std::pair<const char*, const char*> kinds[] = {{"hr", "1"}, {"spcd", "2"}, {"pw", "3"}};
    for (int round = 0; round < kReconnects; ++round) {
        const auto& [kind, code] = kinds[round % 3];
        p.send("7 0\n" + std::string(code) + "\n");
        ASSERT_TRUE(p.waitForPrefix("found|" + std::string(kind) + "|")) << "round " << round;
    }
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
    const auto wrong = HostNumbering::wrongLines(p.lines());
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong lines, the first: " << wrong.front();
}

// A request of the trainer still unanswered when the host lets the trainer go (in the same write)
// is ended by that: answered as not done just before the entry's "disconnected" line, under the
// number it had, and nothing more is told of the trainer after that line.
TEST(ConsoleProcess, ARequestOfAnEntryThatGoesEndsBeforeItsDisconnectedLine) {
    // A spindown start the trainer's control point cannot take yet is refused by the device at
    // once: that is its end too, told before the "disconnected" line.
    const struct {
        const char* command;
        std::vector<std::string> end;
        const char* refusedAtOnceAs = nullptr;
    } cases[] = {
        {"16 0", {"log|error|6|Initializing spindown mode has failed.|"}, "INIT_SPINDOWN"},
        {"14 0 1 1",
         {"log|error|5|Pro Flywheel configuration has failed. Please retoggle the Pro Flywheel "
          "option.|",
          "inride_set|1|1|0|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        PipedProcess p(SENSORWEAVE_BIN, console("builtin"));
        ASSERT_TRUE(p.waitForPrefix("version|5|"));
        p.send("3\n");
        ASSERT_TRUE(p.waitForPrefix("found|pw|"));
        // A measured power: the trainer's control point takes commands by then (a command
        // before it is refused by the device, an end other than the one this shows).
        ASSERT_TRUE(p.waitFor([](const std::string& line) {
            return line.rfind("power|0|", 0) == 0 && line.rfind("power|0|--", 0) != 0;
        }));
        const size_t before = p.lines().size();
        p.send(std::string(c.command) + "\n7 0\n");
        ASSERT_TRUE(p.waitForLine("disconnected|pw|0|"));
        // Time for whatever the trainer's end still brings.
        p.send("1\n");
        ASSERT_TRUE(p.waitForPrefix("heart|0|"));
        p.send("13\n");
        EXPECT_EQ(p.finish(), 0);
        std::vector<std::string> told;
        for (size_t i = before; i < p.lines().size(); ++i) {
            const std::string& line = p.lines()[i];
            if (line.rfind("log|error|", 0) == 0 || line.rfind("inride_set|", 0) == 0 ||
                line.rfind("disconnected|", 0) == 0)
                told.push_back(line);
            EXPECT_EQ(line.find("|-1|"), std::string::npos) << line;
        }
        std::vector<std::string> expected = c.end;
        if (c.refusedAtOnceAs && !told.empty() &&
            told.front() == std::string("log|error|1|") + c.refusedAtOnceAs +
                                ". Refused by device 0|")
            expected = {told.front()};
        expected.push_back("disconnected|pw|0|");
        EXPECT_EQ(told, expected);
    }
}

// A trainer that can do no more than 1000 W answers every ERG target above with 1000 W, the
// target it took; its link drops once while the host gives a target every 0.7 s. Each target
// ends with one line (taken, or replaced by a newer one while the link was down), and none is
// told as failed, also not at exit.
TEST(ConsoleProcess, ErgTargetsAroundALinkDropEndWithOneLineEach) {
    PipedProcess p(SENSORWEAVE_BIN, console(world("clamping-trainer.json")));
    ASSERT_TRUE(p.waitForPrefix("version|5|"));
    p.send("3\n");
    ASSERT_TRUE(p.waitForPrefix("found|pw|"));
    const int targets = 9;
    for (int i = 0; i < targets; ++i) {
        p.send("10 0 " + std::to_string(1100 + 80 * i) + "\n");
        // Paced by the host's own clock, as a host gives them; nothing is waited for.
        p.waitForLine("no such line", 0.7);
    }
    auto ended = [&p] {
        return std::count_if(p.lines().begin(), p.lines().end(), [](const std::string& line) {
            return line.rfind("trainer_mode|", 0) != std::string::npos ||
                   line.find("Set trainer mode 2") != std::string::npos;
        });
    };
    for (int waited = 0; waited < 100 && ended() < targets; ++waited)
        p.waitForLine("no such line", 0.1);
    p.send("13\n");
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(ended(), targets);
    EXPECT_EQ(std::count_if(p.lines().begin(), p.lines().end(),
                            [](const std::string& line) {
                                return line.find("failed") != std::string::npos;
                            }),
              0);
    EXPECT_GE(std::count_if(p.lines().begin(), p.lines().end(),
                            [](const std::string& line) {
                                return line.rfind("trainer_mode|", 0) != std::string::npos;
                            }),
              1);
}
