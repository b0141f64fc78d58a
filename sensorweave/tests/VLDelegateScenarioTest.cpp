// The console delegate against a simulated world on the manual clock.

#include <gtest/gtest.h>

#include <chrono>

#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sensorweave/VLDelegate.h"
#include "sim/ble/World.h"
#include "tests/ConsoleTestSupport.h"

using namespace std::chrono_literals;
using namespace sensorweave;
using platform::ble::Uuid;

namespace {

sim::ble::PeripheralSpec strap(const char* identifier, uint8_t rate) {
    sim::ble::PeripheralSpec p;
    p.identifier = identifier;
    p.name = "PULSR";
    p.advertisement.serviceUuids = {*Uuid::fromString("180D")};
    p.services = {{*Uuid::fromString("180D"),
                   {{*Uuid::fromString("2A37"),
                     platform::ble::kPropertyNotify,
                     {},
                     sim::ble::NotifyScript{1s, {{0x06, rate}}, nullptr}}}}};
    return p;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST(VLDelegateScenario, DisconnectRenumbersTheDevices) {
    platform::ManualRuntime runtime;
    sensorweave::testing::FreshLibrary library;
    sensorweave::testing::CapturedLines output;
    auto world = sim::ble::World::create();
    world->addPeripheral(strap("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", 70));
    world->addPeripheral(strap("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C02", 80));
    platform::ble::setDefaultBackend(world);
    VLHeartrateConnection::registerProfile();

    auto delegate = std::make_shared<VLDelegate>();
    delegate->start();
    runtime.advance(100ms);
    ASSERT_TRUE(has(output.bodies(), "version|5|3.6.1.080412015"));

    delegate->connect(0x20, 0);
    delegate->connect(0x20, 0);
    runtime.advance(30s);
    auto lines = output.bodies();
    EXPECT_TRUE(has(lines, "searching|hr|0"));
    EXPECT_TRUE(has(lines, "searching|hr|1"));
    ASSERT_EQ(delegate->connections().size(), 2u);
    auto survivor = delegate->connections()[1];

    output.clear();
    delegate->disconnect(0);
    runtime.advance(5s);
    lines = output.bodies();
    EXPECT_TRUE(has(lines, "disconnected|hr|0"));
    ASSERT_EQ(delegate->connections().size(), 1u);
    EXPECT_EQ(delegate->connections()[0], survivor);
    for (const auto& line : lines)
        EXPECT_NE(line.rfind("heart|1|", 0), 0u) << line;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("heart|0|", 0) == 0; }));

    output.clear();
    delegate->disconnect(1);
    EXPECT_EQ(output.bodies(),
              (std::vector<std::string>{"log|error|1|DISCONNECT: 1. Expected between 0 and 0"}));

    delegate->setExitingApplication(true);
    delegate->disconnectAll();
    runtime.advance(5s);
    EXPECT_FALSE(has(output.bodies(), "disconnected|hr|0"));  // silent on the way out
    platform::ble::setDefaultBackend(nullptr);
}

TEST(VLDelegateScenario, TheVersionLineComesWhenConnectCommandsAreTaken) {
    platform::ManualRuntime runtime;
    sensorweave::testing::FreshLibrary library;
    auto world = sim::ble::World::create();
    world->addPeripheral(strap("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", 70));
    platform::ble::setDefaultBackend(world);
    VLHeartrateConnection::registerProfile();
    // A host answers the version line with a connect command at once: by then the connector
    // must have its Bluetooth LE side on.
    std::vector<bool> readyAtVersion;
    Output::setSink([&](const std::string& line) {
        if (line.find("|version|") != std::string::npos)
            readyAtVersion.push_back(VLHardwareConnector::sharedConnector()->isBTLEEnabled());
    });
    auto delegate = std::make_shared<VLDelegate>();
    delegate->start();
    runtime.advance(100ms);
    Output::resetSink();
    EXPECT_EQ(readyAtVersion, std::vector<bool>{true});
    platform::ble::setDefaultBackend(nullptr);
}

// Before the first version line a connect is refused as not ready, whatever the radio has
// reached (here the connector is already taking requests): nothing is listed and nothing
// changes; the same connect after the line is served.
TEST(VLDelegateScenario, AConnectBeforeTheVersionLineIsRefused) {
    platform::ManualRuntime runtime;
    sensorweave::testing::FreshLibrary library;
    sensorweave::testing::CapturedLines output;
    auto world = sim::ble::World::create();
    world->addPeripheral(strap("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", 70));
    platform::ble::setDefaultBackend(world);
    VLHeartrateConnection::registerProfile();
    VLHardwareConnector::sharedConnector()->enableBTLE(true);
    runtime.runUntilIdle();
    ASSERT_TRUE(VLHardwareConnector::sharedConnector()->isBTLEEnabled());

    auto delegate = std::make_shared<VLDelegate>();
    delegate->handleCommands([&] {
        delegate->connect(0x20, 0);
        delegate->connect(0x01, 1);  // a Veldr search is not started either
    });
    EXPECT_EQ(output.bodies(),
              (std::vector<std::string>{"log|info|0|Requesting new sensor connection",
                                        "log|error|0|ERROR: The communication hardware is not "
                                        "ready.",
                                        "log|info|0|Requesting new sensor connection",
                                        "log|error|0|ERROR: The communication hardware is not "
                                        "ready."}));
    EXPECT_TRUE(delegate->connections().empty());
    EXPECT_EQ(delegate->currentConnectSubtype(), 0);
    EXPECT_FALSE(delegate->commandsTaken());

    delegate->start();
    runtime.advance(100ms);
    ASSERT_TRUE(delegate->commandsTaken());
    output.clear();
    delegate->handleCommands([&] { delegate->connect(0x20, 0); });
    EXPECT_TRUE(has(output.bodies(), "searching|hr|0"));
    EXPECT_EQ(delegate->connections().size(), 1u);
    delegate->setExitingApplication(true);
    delegate->disconnectAll();
    runtime.advance(5s);
    platform::ble::setDefaultBackend(nullptr);
}

// The host ends a strap whose link dropped and is being made again (the rider out of reach for
// a moment): it ends as a connected one does, and the link coming back does not bring it back.
// The disconnect of everything at exit ends it the same way.
TEST(VLDelegateScenario, ADisconnectEndsAConnectionWhoseLinkIsComingBack) {
    constexpr const char* kAway = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";
    constexpr const char* kNear = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C02";
    for (const bool atExit : {false, true}) {
        SCOPED_TRACE(atExit ? "exit" : "command 7");
        platform::ManualRuntime runtime;
        sensorweave::testing::FreshLibrary library;
        sensorweave::testing::CapturedLines output;
        auto world = sim::ble::World::create();
        world->addPeripheral(strap(kAway, 70));
        world->addPeripheral(strap(kNear, 80));
        platform::ble::setDefaultBackend(world);
        VLHeartrateConnection::registerProfile();
        auto delegate = std::make_shared<VLDelegate>();
        delegate->start();
        runtime.advance(100ms);
        delegate->connect(0x20, 0, kAway);
        delegate->connect(0x20, 0, kNear);
        runtime.advance(10s);
        auto away = delegate->connections().at(0);
        ASSERT_EQ(away->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);

        // The link drops, and the connect made again fails too: it is back 2 s later.
        world->setConnectRetryPause(2s);
        world->dropLink(kAway);
        runtime.advance(20ms);
        world->dropLink(kAway);
        runtime.advance(200ms);
        ASSERT_EQ(away->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
        output.clear();
        if (atExit) {
            delegate->setExitingApplication(true);
            delegate->disconnectAll();
        } else {
            delegate->disconnect(0);
        }
        runtime.advance(10s);
        EXPECT_FALSE(world->hasLink(kAway));
        EXPECT_NE(away->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        auto lines = output.bodies();
        for (const auto& line : lines)
            EXPECT_EQ(line.find("heart|0|70|"), std::string::npos) << line;
        if (atExit) {
            EXPECT_FALSE(world->hasLink(kNear));
        } else {
            EXPECT_TRUE(has(lines, "disconnected|hr|0"));
            ASSERT_EQ(delegate->connections().size(), 1u);
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.rfind("heart|0|80|", 0) == 0;
            }));
        }
        platform::ble::setDefaultBackend(nullptr);
    }
}
