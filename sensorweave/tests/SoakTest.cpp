// Riding on the manual clock: the console with a heart-rate strap, a speed-and-cadence sensor and
// a trainer held in ERG mode, in the built-in world, its links dropped. An hour with every link
// dropped every five minutes, and drops timed against what the library is doing at that moment
// (reconnecting, discovering, waiting for the trainer's answer). Every drop must end in a
// reconnection, every sample tick with data must give its line, the trainer must hold its mode,
// and nothing may pile up. And what the host sees of the same ride while the adapter is off.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/btle/transport/VLBTLEController.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/core/tests/TempHome.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sensorweave/LibrarySetup.h"
#include "sensorweave/VLDelegate.h"
#include "sim/ble/BuiltinWorld.h"
#include "tests/ConsoleTestSupport.h"

using namespace std::chrono_literals;
using namespace sensorweave;

namespace {

constexpr int kHour = 3600;
constexpr int kDropEvery = 300;
// A dropped link is back and sending within this many seconds (the sensor advertises again at
// once; the library scans, connects and subscribes again).
constexpr int kReconnectWithin = 15;

const char* const kDevices[] = {sim::ble::kBuiltinHeartRateId, sim::ble::kBuiltinSpeedCadenceId,
                                sim::ble::kBuiltinPowerTrainerId};
const char* const kKinds[] = {"heart|0|", "spcd|1|", "power|2|"};

int count(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& line : lines)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

std::string hexText(const platform::ble::Bytes& bytes) {
    std::string out;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, out.empty() ? "%02X" : " %02X", b);
        out += byte;
    }
    return out;
}

// The watts field of the power lines.
std::vector<int> watts(const std::vector<std::string>& lines) {
    std::vector<int> out;
    for (const auto& line : lines) {
        if (line.rfind("power|2|", 0) == 0)
            out.push_back(std::atoi(line.c_str() + 8));
    }
    return out;
}

}  // namespace

// The console riding with its three devices, the trainer in ERG mode at 250 W.
class RidingConsole : public ::testing::Test {
  protected:
    TempHome home;  // the settings file of this run
    platform::ManualRuntime runtime;
    sensorweave::testing::FreshLibrary library;
    sensorweave::testing::CapturedLines output;
    std::shared_ptr<sim::ble::World> world = sim::ble::makeBuiltinWorld();
    std::shared_ptr<VLDelegate> delegate;

    void SetUp() override {
        platform::ble::setDefaultBackend(world);
        setUpSensorLibrary();
        delegate = std::make_shared<VLDelegate>();
        delegate->start();
        runtime.advance(1s);
        delegate->connect(0x20, 0);
        delegate->connect(0x08, 0);
        delegate->connect(0x01, 0);
        runtime.advance(10s);
        ASSERT_EQ(delegate->connections().size(), 3u);
        for (const auto& c : delegate->connections())
            ASSERT_EQ(c->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        delegate->setLoad(250);  // ERG mode
        runtime.advance(10s);
        output.clear();
    }

    void TearDown() override {
        delegate->setExitingApplication(true);
        delegate->disconnectAll();
        runtime.advance(5s);
        platform::ble::setDefaultBackend(nullptr);
    }

    void dropEveryLink() {
        for (const char* id : kDevices)
            world->dropLink(id);
    }

    // The lines of the next second.
    std::vector<std::string> nextSecond() {
        runtime.advance(1s);
        auto lines = output.bodies();
        output.clear();
        return lines;
    }

    bool allConnected() const {
        for (const auto& c : delegate->connections()) {
            if (c->connectionStatus() != VL_SENSOR_CONNECTION_STATUS_CONNECTED)
                return false;
        }
        return true;
    }
};

TEST_F(RidingConsole, AnHourOfRidingWithEveryLinkDroppedEveryFiveMinutes) {
    auto connector = VLHardwareConnector::sharedConnector();
    std::vector<platform::PendingWork> beforeDrops;
    std::vector<size_t> connectorConnections, peripheralConnections;
    int foundSinceDrop = 0;
    for (int second = 1; second <= kHour; ++second) {
        if (second % kDropEvery == 0) {
            beforeDrops.push_back(platform::scheduler::pendingWork());
            connectorConnections.push_back(connector->getSensorConnections(0).size());
            peripheralConnections.push_back(
                connector->btleController()->peripheralPool()->allConnections().size());
            dropEveryLink();
        }
        const auto lines = nextSecond();
        const int sinceDrop = second % kDropEvery;
        foundSinceDrop += count(lines, "found|");
        if (sinceDrop > kReconnectWithin) {
            // A steady second: one line per device and tick, the trainer holding its 250 W
            // (give or take the few watts a rider's pedalling makes it wobble).
            for (const char* kind : kKinds)
                ASSERT_EQ(count(lines, kind), 1) << "second " << second << ", " << kind;
            for (int w : watts(lines))
                EXPECT_NEAR(w, 250, 5) << "second " << second;
        }
        if (second > kDropEvery && sinceDrop == kReconnectWithin) {
            // Each device came back by itself and was announced again.
            for (const auto& c : delegate->connections())
                ASSERT_EQ(c->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED)
                    << "second " << second;
            ASSERT_EQ(foundSinceDrop, 3) << "second " << second;
        }
        if (sinceDrop == kReconnectWithin)
            foundSinceDrop = 0;
        // No drop loses a device from the console's list, and none is reported gone.
        ASSERT_EQ(count(lines, "disconnected|"), 0) << "second " << second;
        ASSERT_EQ(count(lines, "log|error|"), 0) << "second " << second;
    }
    ASSERT_EQ(delegate->connections().size(), 3u);

    // Nothing piles up: the pending work before the last drop is that before the first one.
    ASSERT_EQ(beforeDrops.size(), static_cast<size_t>(kHour / kDropEvery));
    for (size_t i = 1; i < beforeDrops.size(); ++i) {
        EXPECT_EQ(beforeDrops[i].queues, beforeDrops[0].queues) << "drop " << i;
        EXPECT_EQ(beforeDrops[i].timers, beforeDrops[0].timers) << "drop " << i;
        EXPECT_EQ(beforeDrops[i].blocks, beforeDrops[0].blocks) << "drop " << i;
        EXPECT_LE(beforeDrops[i].cancelled, beforeDrops[0].cancelled + 8) << "drop " << i;
        EXPECT_EQ(connectorConnections[i], 3u) << "drop " << i;
        EXPECT_EQ(peripheralConnections[i], 3u) << "drop " << i;
    }
}

// Drops timed against the library's work. After the first drop of every link the library
// reconnects at once: the radio connects 50 ms later, answers the service discovery 10 ms after
// that, then the characteristic discovery and the subscriptions, 10 ms per step.
struct AwkwardDrops {
    const char* what;
    std::vector<int> laterDropsMs;  // drops of every link after the first one, in ms after it
    // The host first sets the trainer to level 3 and then back to ERG at 250 W; the first drop
    // comes this many ms after that ERG request (-1: no request).
    int afterErgRequestMs = -1;
};

const AwkwardDrops kAwkwardDrops[] = {
    {"two drops 5 ms apart, the second while reconnecting", {5}},
    {"two drops 60 ms apart, the second as the services are discovered", {60}},
    {"a drop during the service discovery", {55}},
    {"a drop during the characteristic discovery", {65}},
    {"a drop during the subscriptions", {75}},
    {"drops while reconnecting, again, and during the discovery", {5, 10, 58}},
    {"a drop before the ERG request reaches the trainer", {}, 5},
    {"a drop while the trainer's answer to the ERG request is on its way", {}, 20},
};

TEST_F(RidingConsole, DropsAtAwkwardMomentsEndInReconnectionWithTheTrainerInItsMode) {
    const auto controlPoint = *platform::ble::Uuid::fromString(sim::ble::kTrainerControlPointUuid);
    const platform::ble::Bytes erg250{0x42, 0xFA, 0x00};
    const auto before = platform::scheduler::pendingWork();
    for (const auto& drops : kAwkwardDrops) {
        SCOPED_TRACE(drops.what);
        if (drops.afterErgRequestMs >= 0) {
            delegate->setStandardMode(3);
            runtime.advance(5s);
            ASSERT_NEAR(watts(nextSecond()).at(0), 175, 10);
            delegate->setLoad(250);
            runtime.advance(std::chrono::milliseconds(drops.afterErgRequestMs));
        }
        output.clear();
        world->clearWrites();
        dropEveryLink();
        int elapsedMs = 0;
        for (int at : drops.laterDropsMs) {
            runtime.advance(std::chrono::milliseconds(at - elapsedMs));
            elapsedMs = at;
            dropEveryLink();
        }
        const auto lastDrop = runtime.now();

        std::vector<std::string> lines;
        for (int second = 0; second < kReconnectWithin; ++second) {
            auto more = nextSecond();
            lines.insert(lines.end(), more.begin(), more.end());
        }
        // Each device came back by itself and was announced again, once.
        for (const auto& c : delegate->connections())
            ASSERT_EQ(c->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        EXPECT_EQ(count(lines, "found|"), 3);
        EXPECT_EQ(count(lines, "disconnected|"), 0);
        EXPECT_EQ(count(lines, "log|error|"), 0);
        if (drops.afterErgRequestMs >= 0) {
            // The unanswered request went out again over the new link and was answered.
            int rewritten = 0;
            for (const auto& w : world->writes()) {
                rewritten += w.identifier == sim::ble::kBuiltinPowerTrainerId &&
                             w.characteristic == controlPoint && w.value == erg250 &&
                             w.time > lastDrop;
            }
            EXPECT_GE(rewritten, 1);
            EXPECT_EQ(count(lines, "trainer_mode|2"), 1);
        }
        // Steady again: one line per device and tick, the trainer holding its 250 W.
        for (int second = 0; second < 5; ++second) {
            const auto steady = nextSecond();
            for (const char* kind : kKinds)
                ASSERT_EQ(count(steady, kind), 1) << kind;
            for (int w : watts(steady))
                EXPECT_NEAR(w, 250, 5);
        }
    }
    ASSERT_EQ(delegate->connections().size(), 3u);
    // Nothing piles up.
    const auto after = platform::scheduler::pendingWork();
    EXPECT_EQ(after.queues, before.queues);
    EXPECT_EQ(after.timers, before.timers);
    EXPECT_LE(after.blocks, before.blocks);
}

// While the adapter is off, the console writes no "heart" line (its rate is no longer
// measured) and goes on writing the others every second: values that are formatted (speed,
// cadence, power, torque) show the stale-data text once they are old, the signal shows it at once
// (there is no link), and without the vendor's data the odometer and temperature read -1.0. When
// the adapter is back, the devices are found again and the lines carry live values.
TEST_F(RidingConsole, NothingLooksLiveDuringAnOutage) {
    runtime.advance(1s);
    auto last = [&](const std::string& kind) {
        const auto lines = output.bodies();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->rfind(kind, 0) == 0)
                return *it;
        }
        return std::string();
    };
    ASSERT_FALSE(last("heart|0|").empty());
    ASSERT_NE(last("heart|0|"), "heart|0|--|");
    ASSERT_NE(last("spcd|1|").rfind("spcd|1|--|", 0), 0u);

    world->setState(platform::ble::CentralState::PoweredOff);
    output.clear();
    runtime.advance(1s);
    // At once: no heart line, no signal.
    EXPECT_EQ(count(output.bodies(), "heart|"), 0);
    // spcd|1|speed|cadence|signal|odometer|temperature
    EXPECT_NE(last("spcd|1|").find("|--|-1.0|-1.0"), std::string::npos) << last("spcd|1|");
    EXPECT_TRUE(last("power|2|").ends_with("|--")) << last("power|2|");
    runtime.advance(5s);
    output.clear();
    runtime.advance(1s);
    EXPECT_EQ(count(output.bodies(), "heart|"), 0);
    EXPECT_EQ(last("spcd|1|"), "spcd|1|--|--|--|-1.0|-1.0");
    EXPECT_EQ(last("power|2|"), "power|2|--|--|--|--|--");

    world->setState(platform::ble::CentralState::PoweredOn);
    runtime.advance(1s);
    for (int waited = 0; waited < 30 && !allConnected(); ++waited)
        runtime.advance(1s);
    ASSERT_TRUE(allConnected());
    runtime.advance(5s);
    output.clear();
    runtime.advance(1s);
    EXPECT_EQ(count(output.bodies(), "heart|0|"), 1);
    EXPECT_FALSE(last("heart|0|").ends_with("|--")) << last("heart|0|");
    EXPECT_NE(last("spcd|1|").rfind("spcd|1|--|", 0), 0u) << last("spcd|1|");
    EXPECT_NE(last("power|2|").rfind("power|2|--|", 0), 0u) << last("power|2|");
}

// A load the host sets while the trainer's link is down (being made again, its services being
// discovered, its subscriptions being made) reaches the trainer as soon as the new link's control
// point can take it, and is confirmed then, not at the control point's 5 s rewrite.
TEST_F(RidingConsole, ALoadSetWhileTheTrainersLinkIsDownIsConfirmedOnceItIsBack) {
    const auto controlPoint = *platform::ble::Uuid::fromString(sim::ble::kTrainerControlPointUuid);
    const platform::ble::Bytes erg180{0x42, 0xB4, 0x00};
    for (int afterDropMs : {10, 55, 75}) {
        SCOPED_TRACE(afterDropMs);
        world->dropLink(sim::ble::kBuiltinPowerTrainerId);
        runtime.advance(std::chrono::milliseconds(afterDropMs));
        output.clear();
        world->clearWrites();
        const auto asked = runtime.now();
        delegate->setLoad(180);
        std::optional<platform::MonoTime> confirmed;
        for (int step = 0; step < 100 && !confirmed; ++step) {
            runtime.advance(10ms);
            if (count(output.bodies(), "trainer_mode|2") > 0)
                confirmed = runtime.now();
        }
        ASSERT_TRUE(confirmed);
        EXPECT_LT(*confirmed - asked, 500ms);
        int written = 0;
        for (const auto& w : world->writes())
            written += w.characteristic == controlPoint && w.value == erg180;
        EXPECT_EQ(written, 1);  // once, on the new link
        runtime.advance(5s);
        output.clear();
        for (int w : watts(nextSecond()))
            EXPECT_NEAR(w, 180, 5);
        delegate->setLoad(250);
        runtime.advance(5s);
    }
}

// The console's grade is three requests in a row (simulation mode, grade, read mode). Given
// half a second into a drop of the trainer's link that takes 2 s to come back, all three reach
// the trainer once its link is back, in that order, and only then is the host told the mode.
TEST_F(RidingConsole, AGradeGivenWhileTheTrainersLinkIsDownReachesTheTrainerWhole) {
    const auto controlPoint = *platform::ble::Uuid::fromString(sim::ble::kTrainerControlPointUuid);
    delegate->setGrade(0.02f);  // simulation at 2 %
    runtime.advance(5s);
    world->setConnectLatency(2s);
    world->dropLink(sim::ble::kBuiltinPowerTrainerId);
    runtime.advance(500ms);
    world->clearWrites();
    output.clear();
    delegate->setGrade(0.05f);
    for (int waited = 0; waited < 100 && count(output.bodies(), "trainer_mode|") == 0; ++waited)
        runtime.advance(100ms);
    runtime.advance(2s);
    std::vector<std::string> written;
    for (const auto& w : world->writes()) {
        if (w.characteristic == controlPoint)
            written.push_back(hexText(w.value));
    }
    ASSERT_GE(written.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(written.begin(), written.begin() + 3),
              (std::vector<std::string>{"43 34 21 28 00 58 02", "46 66 86", "4A 01"}));
    // Then the read's own steps, one value per answer.
    EXPECT_EQ(std::vector<std::string>(written.begin() + 3, written.end()),
              (std::vector<std::string>{"4A 03", "4A 04", "4A 06", "4A 05"}));
    EXPECT_EQ(count(output.bodies(), "trainer_mode|3"), 2);  // the mode's answer, the read's
    EXPECT_EQ(count(output.bodies(), "log|error|"), 0);
}

// Grades given once a second through a minute-long outage of the trainer's link: each newer one
// replaces the one still waiting (the host is told so, once each), so that once the link is back
// the trainer gets the last grade whole and holds it; no command is refused, none fails.
TEST_F(RidingConsole, GradesGivenThroughAMinuteLongOutageEndAtTheLastOne) {
    const auto controlPoint = *platform::ble::Uuid::fromString(sim::ble::kTrainerControlPointUuid);
    world->setConnectLatency(60s);
    world->dropLink(sim::ble::kBuiltinPowerTrainerId);
    runtime.advance(500ms);
    world->clearWrites();
    output.clear();
    for (int percent = 1; percent <= 40; ++percent) {
        delegate->setGrade(static_cast<float>(percent) / 100.0f);
        runtime.advance(1s);
    }
    for (int waited = 0; waited < 600 && count(output.bodies(), "trainer_mode|3") < 2; ++waited)
        runtime.advance(100ms);
    runtime.advance(2s);
    std::vector<std::string> written;
    for (const auto& w : world->writes()) {
        if (w.characteristic == controlPoint)
            written.push_back(hexText(w.value));
    }
    // 40 % is (0.40 + 1) x 32768 = 45875 = B333; then the read's own steps.
    EXPECT_EQ(written, (std::vector<std::string>{"43 34 21 28 00 58 02", "46 33 B3", "4A 01",
                                                 "4A 03", "4A 04", "4A 06", "4A 05"}));
    const auto lines = output.bodies();
    EXPECT_EQ(count(lines, "trainer_mode|3"), 2);  // the mode's answer, the read's
    EXPECT_EQ(count(lines, "log|info|7|Set trainer mode 3 replaced by a newer command."), 39);
    EXPECT_EQ(count(lines, "log|info|7|Set trainer grade replaced by a newer command."), 39);
    EXPECT_EQ(count(lines, "log|error|"), 0);
    output.clear();
    for (int w : watts(nextSecond()))
        EXPECT_NEAR(w, 150 + 0.4 * 1500, 10);
}

// On the way out (command 13) the connections end one after the other without a "disconnected"
// line: every line still written names the device by the number the host knows, never by the
// number a removal would give it.
TEST_F(RidingConsole, LinesWrittenWhileExitingNameTheDevicesTheHostKnows) {
    runtime.advance(1s);
    output.clear();
    delegate->setExitingApplication(true);
    delegate->disconnectAll();
    for (int step = 0; step < 50; ++step)
        runtime.advance(100ms);
    const auto lines = output.bodies();
    EXPECT_EQ(count(lines, "disconnected|"), 0);
    const char* const kinds[] = {"heart|", "spcd|", "power|"};  // in the order of kKinds
    int dataLines = 0;
    for (const auto& line : lines) {
        for (size_t i = 0; i < std::size(kinds); ++i) {
            if (line.rfind(kinds[i], 0) == 0) {
                ++dataLines;
                EXPECT_EQ(line.rfind(kKinds[i], 0), 0u) << line;
            }
        }
    }
    EXPECT_GT(dataLines, 0);
}
