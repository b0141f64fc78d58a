// An hour of riding on the manual clock: the console with a heart-rate strap, a speed-and-cadence
// sensor and a trainer held in ERG mode, in the built-in world, every link dropped every five
// minutes. The host sends nothing after its first commands: every drop must end in a
// reconnection, every sample tick with data must give its line, and nothing may pile up. And what
// the host sees of the same ride while the adapter is off.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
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

// The console on the built-in world with its three devices connected: strap 0, speed and
// cadence 1, trainer 2.
class RidingConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::ble::setDefaultBackend(world);
        setUpSensorLibrary();
        delegate->start();
        runtime.advance(1s);
        delegate->connect(0x20, 0);
        delegate->connect(0x08, 0);
        delegate->connect(0x01, 0);
        ASSERT_EQ(delegate->connections().size(), 3u);
        ASSERT_TRUE(waitUntilAllConnected());
        runtime.advance(5s);  // the first values are in
    }
    // Moves the clock a second at a time until every device is connected, at most 30 s.
    bool waitUntilAllConnected() {
        auto allConnected = [&] {
            for (const auto& c : delegate->connections()) {
                if (c->connectionStatus() != VL_SENSOR_CONNECTION_STATUS_CONNECTED)
                    return false;
            }
            return true;
        };
        for (int waited = 0; waited < 30 && !allConnected(); ++waited)
            runtime.advance(1s);
        return allConnected();
    }
    void TearDown() override {
        delegate->setExitingApplication(true);
        delegate->disconnectAll();
        runtime.advance(5s);
    }

    TempHome home;  // the settings file of this run
    platform::ManualRuntime runtime;
    sensorweave::testing::FreshLibrary library;
    sensorweave::testing::CapturedLines output;
    std::shared_ptr<sim::ble::World> world = sim::ble::makeBuiltinWorld();
    std::shared_ptr<VLDelegate> delegate = std::make_shared<VLDelegate>();
};
using ConsoleSoak = RidingConsole;
using ConsoleOutage = RidingConsole;

TEST_F(ConsoleSoak, AnHourOfRidingWithEveryLinkDroppedEveryFiveMinutes) {
    delegate->setLoad(250);  // ERG mode
    runtime.advance(10s);
    output.clear();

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
            for (const char* id : kDevices)
                world->dropLink(id);
        }
        runtime.advance(1s);
        const auto lines = output.bodies();
        output.clear();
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

// While the adapter is off, the console goes on writing a line per device every second: values
// that are formatted (speed, cadence, power) show the stale-data text once they are old, raw
// numbers (the heart rate, the torque, the signal) stay as they were last. When the adapter is
// back, the devices are found again and the lines carry live values.
TEST_F(ConsoleOutage, FormattedValuesGoStaleRawNumbersStay) {
    output.clear();
    runtime.advance(1s);
    auto last = [&](const std::string& kind) {
        const auto lines = output.bodies();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->rfind(kind, 0) == 0)
                return *it;
        }
        return std::string();
    };
    const std::string heartBefore = last("heart|0|");
    ASSERT_FALSE(heartBefore.empty());
    ASSERT_NE(last("spcd|1|").rfind("spcd|1|--|", 0), 0u);

    world->setState(platform::ble::CentralState::PoweredOff);
    runtime.advance(6s);
    output.clear();
    runtime.advance(1s);
    EXPECT_EQ(count(output.bodies(), "heart|0|"), 1);
    EXPECT_EQ(last("heart|0|"), heartBefore);
    const std::string spcd = last("spcd|1|");
    EXPECT_EQ(spcd.rfind("spcd|1|--|--|", 0), 0u) << spcd;
    EXPECT_TRUE(spcd.ends_with("|-1.0|-1.0")) << spcd;
    const std::string power = last("power|2|");
    EXPECT_EQ(power.rfind("power|2|--|--|--|0.0|", 0), 0u) << power;

    world->setState(platform::ble::CentralState::PoweredOn);
    runtime.advance(1s);
    ASSERT_TRUE(waitUntilAllConnected());
    runtime.advance(5s);
    output.clear();
    runtime.advance(1s);
    EXPECT_NE(last("spcd|1|").rfind("spcd|1|--|", 0), 0u) << last("spcd|1|");
    EXPECT_NE(last("power|2|").rfind("power|2|--|", 0), 0u) << last("power|2|");
}
