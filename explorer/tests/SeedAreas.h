#pragma once
// The fixed seeds of each area (see SeedsTest.cpp), and those whose scripts ask from a second
// thread (ThreadSeedsTest.cpp, run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "explorer/Generator.h"
#include "explorer/Runner.h"

namespace explorer {

struct SeedArea {
    std::string name;
    std::string only;  // the rows and events it draws from
    std::vector<uint64_t> seeds;
    std::string world;  // the area:: whose events its seeds hold
};

// The generic world events by name, for an area's set.
inline const std::string kBleWorldEvents =
    "time\\.pass|link\\.drop|link\\.dropLong|link\\.dropForGood|radio\\.offOn|radio\\.off|"
    "radio\\.on|radio\\.adapterPulled|radio\\.reset|device\\.answersLate|device\\.answersNever|"
    "device\\.answersTwice|device\\.refuses|device\\.answersOtherValue|device\\.answersAsRuled|"
    "device\\.quiet|device\\.second|app\\.disconnect|app\\.reconnect|app\\.exit";
inline const std::string kBleFamilies =
    "firmware|trainer|spindown|glucose|bloodPressure|thermometer|scale";
inline const std::string kBleSensorFamilies = "heartRate|speedCadence|proximity|running";
// The speed and cadence sensor's commands and the raw motion sensor's streams.
inline const std::string kCyclingFamilies = "speedCadence|rawMotion";

// The ANT side's rows with time passing (its world events make the scripts of a seed depend on
// the timing of the radio's threads: they run in campaigns).
inline const std::string kAntOnly = "^((ant|antfs)\\.|time\\.pass$)";
// The ANT-FS devices' rows, with a device's file that grows and time passing.
inline const std::string kAntFSArea = "^(antfs\\.|(time\\.pass|device\\.fileGrows)$)";
// The display: its rows and events, with time, link drops and the application's own end.
inline const std::string kDisplayArea =
    "^(display\\.|(time\\.pass|link\\.drop|app\\.disconnect|app\\.reconnect)$)";
// The ANT bridge over a display: its rows and display answers, with time, link drops, the
// display answering late, never, twice or refusing, and the application's own end.
inline const std::string kBridgeArea =
    "^(bridge\\.|(time\\.pass|link\\.drop|link\\.dropLong|device\\.answersLate|"
    "device\\.answersNever|device\\.answersTwice|device\\.refuses|device\\.answersAsRuled|"
    "app\\.disconnect|app\\.reconnect)$)";
// The ANT+ sensors' world: devices quiet and back, a new workout, another user, counters
// restarted after a silence, the stick pulled, put back and reset.
inline const std::string kAntWorldArea =
    "^(ant\\.(connect|disconnect|resetConnections|resetAllSensorData)|(time\\.pass|"
    "device\\.antQuiet|device\\.antBack|device\\.newWorkout|device\\.otherUser|"
    "device\\.restartsAfterSilence|radio\\.stickPulled|radio\\.stickBack|radio\\.stickReset)$)";
// A third device of each kind the world holds several of coming into reach, with the
// connections that may name it.
inline const std::string kAntThirdsArea =
    "^(ant\\.(connect|disconnect)|(time\\.pass|device\\.antThird|world\\.personality)$)";
// Two requests of the ANT side at once, one from a second thread (ANT-FS devices among them).
inline const std::string kAntThreadArea =
    "^((ant|antfs)\\.|(time\\.pass|thread\\.antTwoAtOnce|device\\.fileGrows)$)";
// A speed and cadence sensor whose counters restart after a silence.
inline const std::string kCountersRestartArea =
    "^(speedCadence\\.|(time\\.pass|link\\.drop|device\\.restartsAfterSilence)$)";
// Devices that draw a personality: the health monitors, the heart-rate strap and the running
// sensor (its treadmill turning to refusals), with time passing.
inline const std::string kBlePersonalitiesArea =
    "^((heartRate|bloodPressure|thermometer|glucose|running)\\.|(time\\.pass|world\\.personality)$)";
// A display that draws a personality and answers as it does.
inline const std::string kDisplayPersonalitiesArea =
    "^(display\\.|(time\\.pass|world\\.personality)$)";
// The ANT+ trainers and meters with their habits: silences, a trainer that answers oddly or is
// power cycled, bursts failing on the air, personalities.
inline const std::string kAntHabitsArea =
    "^(ant\\.(connect|disconnect|trainer\\.command|power\\.calibrate)|(time\\.pass|"
    "world\\.personality|device\\.antSilence|device\\.trainerHabit|device\\.trainerPowerCycled|"
    "radio\\.antAirFails)$)";
// The ANT+ trainers' commands on a stick that now and then says nothing of how its bursts went
// (each waits out its attempts, those behind it waiting their turn), with silences, habits and
// bursts failing on the air.
inline const std::string kAntQuietStickArea =
    "^(ant\\.(connect|disconnect|trainer\\.command)|(time\\.pass|device\\.trainerHabit|"
    "device\\.antSilence|radio\\.antAirFails|radio\\.antStickQuiet)$)";
// The ANT-FS scale rewriting its data file in place (same size, dated anew) between a download
// and an erase.
inline const std::string kAntFSRewrittenArea =
    "^(antfs\\.|(time\\.pass|device\\.fileRewritten)$)";
// The ANT-FS scale drawing a personality: its clock, far from UTC or its own, and its file's form
// (the scale's rows only: the application's watch beacons now and then unfound, not traced yet).
inline const std::string kAntFSPersonalitiesArea =
    "^(antfs\\.(request|host|directory|file|time|erase|release)|"
    "(time\\.pass|device\\.fileGrows|world\\.personality)$)";
// The host reading the FIT watch: its rides and their listing, dated by the watch's clock (its
// own, its offset told by the rides' local time or by its settings file) in the host's zone.
inline const std::string kAntFSWatchReadArea =
    "^(antfs\\.(request|host|file|release)|(time\\.pass|world\\.personality)$)";
// ANT-FS devices whose transfers may fail on the air.
inline const std::string kAntFSAirArea =
    "^(antfs\\.|(time\\.pass|device\\.fileGrows|radio\\.antAirFails)$)";
// The trainer and the firmware control point refusing in their own answer form, with the
// glucose meter's reports cut by link drops.
inline const std::string kRefusalsArea =
    "^((trainer|firmware|glucose)\\.|(time\\.pass|link\\.drop)$)";
// The power meter's control points and the flywheel trainer, with the meter's habits (carrying
// out, refusing in each of its forms, never answering) and the Bluetooth LE world.
inline const std::string kPowerMeterArea =
    "^((powermeter|flywheel)\\.|(" + kBleWorldEvents + "|powermeter\\.habit)$)";
// The sensor console: its command words, with time (its queues run on the session's clock, so a
// script's lines are the same on every run).
inline const std::string kConsoleArea = "^(console\\.|time\\.pass$)";
// The cloud client: records posted, saved to the queue and read back, with the backend storing,
// refusing or answering no JSON, and time passing (its upload passes and retries).
inline const std::string kCloudArea = "^(cloud\\.|time\\.pass$)";

inline std::vector<SeedArea> seedAreas() {
    return {
        {"display", kDisplayArea, {1, 2, 4, 5, 6, 7, 9, 10, 11, 13, 14, 18, 22}, area::kDisplay},
        {"console", kConsoleArea, {1, 5, 8, 27}, area::kConsole},
        {"Bluetooth LE", "^((" + kBleFamilies + ")\\.|(" + kBleWorldEvents + ")$)",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 25}, area::kBle},
        {"Bluetooth LE sensors", "^((" + kBleSensorFamilies + ")\\.|(" + kBleWorldEvents + ")$)",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, area::kBle},
        {"motion strap", "^(strap\\.|(" + kBleWorldEvents + ")$)",
         {1, 2, 3, 4, 5, 6, 13, 22, 23, 26}, area::kBle},
        {"speed and cadence, raw motion",
         "^((" + kCyclingFamilies + ")\\.|(" + kBleWorldEvents + ")$)",
         {4, 10, 12, 20, 35}, area::kBle},
        {"speed and cadence restarting", kCountersRestartArea, {3, 4, 5}, area::kBle},
        {"ANT", kAntOnly, {1, 2, 3, 4, 5, 6}, area::kAnt},
        {"ANT geocache and multisport",
         "^(ant\\.(geocache\\.|multisport|disconnect)|(time\\.pass|device\\.antQuiet|"
         "device\\.antBack)$)",
         {1, 2, 3, 4}, area::kAnt},
        {"ANT glucose monitor",
         "^(ant\\.(glucose\\.|disconnect)|(time\\.pass|device\\.antQuiet|device\\.antBack)$)",
         {1, 2, 3}, area::kAnt},
        {"ANT world", kAntWorldArea, {52, 56}, area::kAnt},
        // The third strap and a third rider's sensor named once they came.
        {"ANT thirds of a kind", kAntThirdsArea, {5}, area::kAnt},
        {"ANT-FS", kAntFSArea, {16, 24}, area::kAntFS},
        {"ANT+ console", "^(spokewire\\.|time\\.pass$)", {1, 2, 4}, area::kSpokewire},
        {"ANT bridge", kBridgeArea, {1, 2, 3, 4, 5, 12}, area::kBridge},
        {"Bluetooth LE personalities", kBlePersonalitiesArea, {6, 13}, area::kBle},
        {"display personalities", kDisplayPersonalitiesArea, {2, 9}, area::kDisplay},
        {"ANT habits", kAntHabitsArea, {1, 2}, area::kAnt},
        {"ANT trainer on a quiet stick", kAntQuietStickArea, {4, 8}, area::kAnt},
        {"ANT-FS on a failing air", kAntFSAirArea, {3, 4}, area::kAntFS},
        // A scale on its own clock with the offset in its file, one without, one big-endian.
        {"ANT-FS personalities", kAntFSPersonalitiesArea, {1, 2, 5}, area::kAntFS},
        {"ANT-FS rewritten in place", kAntFSRewrittenArea, {4, 7}, area::kAntFS},
        // A watch on its own clock whose rides tell its offset, in a zone 9:30 west of UTC; one
        // whose settings file tells it.
        {"ANT-FS FIT watch read", kAntFSWatchReadArea, {86, 116}, area::kAntFS},
        {"refusals in the devices' own form", kRefusalsArea, {27, 31}, area::kBle},
        {"power meter", kPowerMeterArea, {1, 2, 3, 4, 5, 6}, area::kBle},
        {"cloud client", kCloudArea, {1, 3}, area::kBle},
    };
}

inline std::vector<SeedArea> threadSeedAreas() {
    return {
        {"Bluetooth LE", "^((" + kBleFamilies + ")\\.|(time\\.pass|thread\\.ask|link\\.drop)$)",
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"motion strap", "^(strap\\.|(time\\.pass|thread\\.ask|link\\.drop)$)", {1, 2, 3}},
        {"ANT and ANT-FS", kAntThreadArea, {2}},
    };
}

// An area's name as a test's: its words run together, each begun in capitals.
inline std::string testName(const std::string& name) {
    std::string out;
    bool capital = true;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += capital ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            capital = false;
        } else {
            capital = true;
        }
    }
    return out;
}

// Runs every seed of `areas` and fails for each script that ends in error or breaches a rule,
// printing the script.
inline void expectSeedsHold(const std::vector<SeedArea>& areas) {
    VLSilentDebugLogger silent;
    VLDebugLogger::setDelegate(&silent);
    const auto tables = allTables();
    for (const auto& area : areas) {
        GeneratorOptions options;
        options.only = area.only;
        for (uint64_t seed : area.seeds) {
            const auto script = generateScript(tables, seed, options);
            const auto result = runScript(tables, script);
            EXPECT_TRUE(result.error.empty()) << area.name << " seed " << seed << ": " << result.error;
            for (const auto& b : result.breaches)
                ADD_FAILURE() << area.name << " seed " << seed << ": " << b.rule << " "
                              << b.subject << ": " << b.detail << "\n"
                              << printScript(script);
        }
    }
    VLDebugLogger::setDelegate(nullptr);
}

}  // namespace explorer
