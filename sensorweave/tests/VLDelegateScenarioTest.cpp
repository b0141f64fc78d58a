// The console delegate against a simulated world on the manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/core/tests/TempHome.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedCadenceConnection.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sensorweave/LibrarySetup.h"
#include "sensorweave/VLDelegate.h"
#include "sim/ble/BuiltinWorld.h"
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
    // A disconnect the host gives after the exit is answered as ever.
    output.clear();
    delegate->disconnect(0);
    EXPECT_EQ(output.bodies(), std::vector<std::string>{"disconnected|hr|0"});
    EXPECT_TRUE(delegate->connections().empty());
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

// The host ends an entry at every moment of its life: searching for a device not in reach, just
// asked for (the link being made), connected, and ended already by its search's time-out. Each
// `7 0` is answered with the entry's one "disconnected" line, the entry goes (the next request
// takes its number), and nothing of it is heard again.
TEST(VLDelegateScenario, ADisconnectIsAnsweredOnceWhateverTheEntryIsDoing) {
    constexpr const char* kNear = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";
    constexpr const char* kAway = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C0F";
    struct Case {
        const char* what;
        int32_t type;
        int32_t subType;
        const char* device;
        platform::Duration before;  // from the connect to the disconnect
        const char* disconnected;
    } cases[] = {
        {"searching for a strap out of reach", 0x20, 0, kAway, 1s, "disconnected|hr|0"},
        {"the strap's link asked for at once", 0x20, 0, kNear, 0ms, "disconnected|hr|0"},
        {"the strap's link being made", 0x20, 0, kNear, 30ms, "disconnected|hr|0"},
        {"the strap's services being found", 0x20, 0, kNear, 60ms, "disconnected|hr|0"},
        {"connected", 0x20, 0, kNear, 10s, "disconnected|hr|0"},
        // A trainer's 5 s search, timed out: the console searched again as entry 1.
        {"timed out", 0x01, 12, kAway, 5500ms, "disconnected|pw|0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualRuntime runtime;
        sensorweave::testing::FreshLibrary library;
        sensorweave::testing::CapturedLines output;
        auto world = sim::ble::World::create();
        world->addPeripheral(strap(kNear, 70));
        platform::ble::setDefaultBackend(world);
        VLHeartrateConnection::registerProfile();
        auto delegate = std::make_shared<VLDelegate>();
        delegate->start();
        runtime.advance(100ms);

        delegate->connect(c.type, c.subType, std::string(c.device));
        runtime.advance(c.before);
        auto listed = delegate->connections();
        ASSERT_FALSE(listed.empty());
        auto ended = listed[0];
        output.clear();
        delegate->disconnect(0);
        runtime.advance(10s);
        auto lines = output.bodies();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const auto& l) { return l.rfind("disconnected|", 0) == 0; }),
                  1);
        EXPECT_TRUE(has(lines, c.disconnected));
        // The entries after it moved down one (a timed-out search goes on as new entries).
        auto now = delegate->connections();
        EXPECT_EQ(std::find(now.begin(), now.end(), ended), now.end());
        ASSERT_GE(now.size(), listed.size() - 1);
        EXPECT_TRUE(std::equal(listed.begin() + 1, listed.end(), now.begin()));
        EXPECT_FALSE(world->hasLink(kNear));
        for (const auto& line : lines) {
            EXPECT_NE(line.rfind("found|", 0), 0u) << line;
            EXPECT_NE(line.rfind("heart|", 0), 0u) << line;
        }

        // The number is free again.
        output.clear();
        delegate->connect(0x20, 0);
        EXPECT_TRUE(has(output.bodies(), "searching|hr|" + std::to_string(now.size())));
        delegate->setExitingApplication(true);
        delegate->disconnectAll();
        runtime.advance(5s);
        platform::ble::setDefaultBackend(nullptr);
    }
}

// A disconnect and a connect of the same strap given at once (a host's "reconnect"): the old
// entry goes with its line, and the strap is connected again as the new one.
TEST(VLDelegateScenario, AReconnectOfAStrapConnectsItAgain) {
    constexpr const char* kStrap = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";
    for (const bool firstByName : {false, true}) {
        SCOPED_TRACE(firstByName ? "first asked by name" : "first asked as any strap");
        platform::ManualRuntime runtime;
        sensorweave::testing::FreshLibrary library;
        sensorweave::testing::CapturedLines output;
        auto world = sim::ble::World::create();
        world->addPeripheral(strap(kStrap, 70));
        platform::ble::setDefaultBackend(world);
        VLHeartrateConnection::registerProfile();
        auto delegate = std::make_shared<VLDelegate>();
        delegate->start();
        runtime.advance(100ms);
        if (firstByName)
            delegate->connect(0x20, 0, std::string(kStrap));
        else
            delegate->connect(0x20, 0);
        runtime.advance(10s);
        auto first = delegate->connections().at(0);
        ASSERT_EQ(first->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);

        output.clear();
        delegate->disconnect(0);
        delegate->connect(0x20, 0, std::string(kStrap));
        runtime.advance(10s);
        auto lines = output.bodies();
        EXPECT_TRUE(has(lines, "disconnected|hr|0"));
        EXPECT_TRUE(has(lines, "searching|hr|0|" + std::string(kStrap)));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind("found|hr|" + std::string(kStrap) + "|0|", 0) == 0;
        }));
        ASSERT_EQ(delegate->connections().size(), 1u);
        EXPECT_NE(delegate->connections()[0], first);
        EXPECT_EQ(delegate->connections()[0]->connectionStatus(),
                  VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        delegate->setExitingApplication(true);
        delegate->disconnectAll();
        runtime.advance(5s);
        platform::ble::setDefaultBackend(nullptr);
    }
}

// Connects refused while the radio is off change nothing: a trainer search asked then (command 4,
// or 23 with a device) does not make a later search's time-out (command 23) start the trainer
// subtypes' search in turn that only a search the console took starts.
TEST(VLDelegateScenario, AConnectRefusedWhileTheRadioIsOffChangesNothing) {
    platform::ManualRuntime runtime;
    sensorweave::testing::FreshLibrary library;
    sensorweave::testing::CapturedLines output;
    auto world = sim::ble::World::create();
    world->addPeripheral(strap("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", 70));
    platform::ble::setDefaultBackend(world);
    VLHeartrateConnection::registerProfile();
    auto delegate = std::make_shared<VLDelegate>();
    delegate->start();
    runtime.advance(100ms);
    world->setState(platform::ble::CentralState::PoweredOff);
    runtime.advance(1s);
    output.clear();
    delegate->connect(0x01, 1);
    delegate->connect(0x01, 12, std::string("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C3F"));
    const auto refused = output.bodies();
    EXPECT_EQ(std::count(refused.begin(), refused.end(),
                         "log|error|0|ERROR: The communication hardware is not ready."),
              2);
    EXPECT_TRUE(delegate->connections().empty());
    EXPECT_EQ(delegate->currentConnectSubtype(), 0);

    world->setState(platform::ble::CentralState::PoweredOn);
    runtime.advance(1s);
    output.clear();
    delegate->connect(0x01, 12);
    runtime.advance(12s);
    const auto lines = output.bodies();
    EXPECT_TRUE(has(lines, "searching|pw|0"));
    EXPECT_TRUE(has(lines, "log|info|0|Connection timed out , 1, 12 : will retry..."));
    EXPECT_FALSE(has(lines, "searching|pw|1"));
    delegate->setExitingApplication(true);
    delegate->disconnectAll();
    runtime.advance(5s);
    platform::ble::setDefaultBackend(nullptr);
}

namespace {

// A heart-rate connection at whose reading the host's command comes: when the console next reads
// its signal (for its data line) or its device (for its "found" line), `atSignalRead` or
// `atDeviceRead` runs, once, as the standard-input worker would run it at that moment.
class HeartrateConnectionReadAsTheHostWrites : public VLHeartrateConnection {
  public:
    static inline std::function<void()> atSignalRead;
    static inline std::function<void()> atDeviceRead;

    float signalEfficiency() const override {
        if (auto command = std::exchange(atSignalRead, nullptr))
            command();
        return VLHeartrateConnection::signalEfficiency();
    }
    std::shared_ptr<VLGenericDevice> getDevice() const override {
        if (auto command = std::exchange(atDeviceRead, nullptr))
            command();
        return VLHeartrateConnection::getDevice();
    }
};

// The library makes the heart-rate connections above while it lives, and plain ones after.
class HeartrateConnectionsReadAsTheHostWrites {
  public:
    HeartrateConnectionsReadAsTheHostWrites() {
        VLSensorConnection::registerConnectionClass(VL_SENSORTYPE_HEARTRATE, [] {
            return std::make_shared<HeartrateConnectionReadAsTheHostWrites>();
        });
    }
    ~HeartrateConnectionsReadAsTheHostWrites() {
        HeartrateConnectionReadAsTheHostWrites::atSignalRead = nullptr;
        HeartrateConnectionReadAsTheHostWrites::atDeviceRead = nullptr;
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_HEARTRATE, [] { return std::make_shared<VLHeartrateConnection>(); });
    }
};

}  // namespace

// The host's disconnect (alone, or with a connect in the same write) comes while the console
// writes the lines of its listed devices (a strap 0, a speed-and-cadence sensor 1, a power meter
// 2): as it reads the strap for its data line, or for the "found" line of its connection. Every
// line names each device by the number the host has for it at that line: none of the entry that
// went, none under another entry's number, no "found" with the number -1.
TEST(VLDelegateScenario, ALineNamesTheDeviceByTheNumberTheHostHasForItThen) {
    struct Moment {
        const char* what;
        bool atFound;  // else at the strap's data line, its link up
        std::function<void(VLDelegate&)> host;
    };
    const Moment moments[] = {
        {"7 0 at the strap's data line", false, [](VLDelegate& d) { d.disconnect(0); }},
        {"7 0 and 1 at the strap's data line", false,
         [](VLDelegate& d) {
             d.disconnect(0);
             d.connect(0x20, 0);
         }},
        {"7 0 at the strap's found line", true, [](VLDelegate& d) { d.disconnect(0); }},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.what);
        TempHome home;
        platform::ManualRuntime runtime;
        sensorweave::testing::FreshLibrary library;
        platform::ble::setDefaultBackend(sim::ble::makeBuiltinWorld());
        setUpSensorLibrary();
        HeartrateConnectionsReadAsTheHostWrites readAsTheHostWrites;
        auto delegate = std::make_shared<VLDelegate>();
        bool commandCame = false;
        const auto command = [&] {
            commandCame = true;
            moment.host(*delegate);
        };
        std::vector<std::string> lines;
        Output::setSink([&](const std::string& line) {
            auto bar = line.find('|');
            lines.push_back(line.substr(bar + 1, line.size() - bar - 3));
            // The strap's connection is being told (the line that comes before its "found").
            if (moment.atFound && line.find("|Sensor Connected: hr ") != std::string::npos)
                HeartrateConnectionReadAsTheHostWrites::atDeviceRead = command;
        });
        delegate->start();
        runtime.advance(1s);
        delegate->connect(0x20, 0);
        delegate->connect(0x08, 0);
        delegate->connect(0x01, 0);
        runtime.advance(10s);
        if (!moment.atFound) {
            ASSERT_EQ(delegate->connections().at(0)->connectionStatus(),
                      VL_SENSOR_CONNECTION_STATUS_CONNECTED);
            HeartrateConnectionReadAsTheHostWrites::atSignalRead = command;
            runtime.advance(1s);
        }
        runtime.advance(3s);
        Output::resetSink();
        EXPECT_TRUE(commandCame);
        const auto wrong = sensorweave::testing::HostNumbering::wrongLines(lines);
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong lines, the first: " << wrong.front();
        delegate->setExitingApplication(true);
        delegate->disconnectAll();
        runtime.advance(5s);
        platform::ble::setDefaultBackend(nullptr);
    }
}

namespace {

// A speed and cadence sensor with the vendor's temperature, measuring while told to: 4 wheel
// revolutions and one crank revolution a second, and the temperature it is given.
struct TemperatureSensor {
    bool measuring = true;
    platform::ble::Bytes temperature{0x00, 0xD7, 0x00, 0x00, 0xFF};  // 21.5 degrees
    uint32_t wheel = 0;
    uint16_t crank = 0, time = 0;

    sim::ble::PeripheralSpec spec(const char* identifier) {
        sim::ble::PeripheralSpec p;
        p.identifier = identifier;
        p.name = "SPD 77";
        p.advertisement.serviceUuids = {*Uuid::fromString("1816")};
        auto measurement = [this]() -> platform::ble::Bytes {
            if (!measuring)
                return {};
            wheel += 4;
            crank += 1;
            time = static_cast<uint16_t>(time + 1024);
            return {0x03,
                    static_cast<uint8_t>(wheel),
                    static_cast<uint8_t>(wheel >> 8),
                    static_cast<uint8_t>(wheel >> 16),
                    static_cast<uint8_t>(wheel >> 24),
                    static_cast<uint8_t>(time),
                    static_cast<uint8_t>(time >> 8),
                    static_cast<uint8_t>(crank),
                    static_cast<uint8_t>(crank >> 8),
                    static_cast<uint8_t>(time),
                    static_cast<uint8_t>(time >> 8)};
        };
        auto temperatureNow = [this]() -> platform::ble::Bytes {
            return measuring ? temperature : platform::ble::Bytes{};
        };
        p.services = {{*Uuid::fromString("1816"),
                       {{*Uuid::fromString("2A5B"),
                         platform::ble::kPropertyNotify,
                         {},
                         sim::ble::NotifyScript{1s, {}, measurement}},
                        {*Uuid::fromString("2A1C"),
                         platform::ble::kPropertyNotify,
                         {},
                         sim::ble::NotifyScript{1s, {}, temperatureNow}}}}};
        return p;
    }
};

// spcd|number|speed|cadence|signal|odometer|temperature: the last field.
std::string lastField(const std::string& line) {
    return line.substr(line.rfind('|') + 1);
}

}  // namespace

// Every field of the spcd line follows the one stale rule: the temperature is shown while the
// sensor is heard, and none (the stale text) once it is silent with its link up, out of reach,
// or when it sends a temperature that is no number; the odometer likewise.
TEST(VLDelegateScenario, TheTemperatureGoesStaleWithTheSpeedAndCadence) {
    const char* kSensor = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C77";
    platform::ManualRuntime runtime;
    sensorweave::testing::FreshLibrary library;
    sensorweave::testing::CapturedLines output;
    auto sensor = std::make_shared<TemperatureSensor>();
    auto world = sim::ble::World::create();
    world->addPeripheral(sensor->spec(kSensor));
    platform::ble::setDefaultBackend(world);
    VLBikeSpeedCadenceConnection::registerProfile();

    auto delegate = std::make_shared<VLDelegate>();
    delegate->start();
    runtime.advance(100ms);
    delegate->connect(0x08, 0);
    runtime.advance(15s);
    ASSERT_EQ(delegate->connections().size(), 1u);
    auto spcd = [&] {
        output.clear();
        runtime.advance(1s);
        std::string last;
        for (const auto& line : output.bodies())
            if (line.rfind("spcd|0|", 0) == 0)
                last = line;
        return last;
    };
    struct Moment {
        const char* what;
        std::function<void()> change;
        double seconds;
        bool speedShown;
        std::string temperature;
        std::string odometer;
    };
    const Moment moments[] = {
        {"measuring", [] {}, 0, true, "21.5", "-1.0"},
        {"silent with its link up", [&] { sensor->measuring = false; }, 7, false, "--", "--"},
        {"measuring again", [&] { sensor->measuring = true; }, 3, true, "21.5", "-1.0"},
        {"a temperature that is no number",
         [&] {
             sensor->temperature = {0x00, 0xFF, 0xFF, 0x7F, 0x00};
         },
         2, true, "--", "-1.0"},
        {"out of reach",
         [&] {
             sensor->temperature = {0x00, 0xD7, 0x00, 0x00, 0xFF};
             world->setConnectLatency(600s);
             world->dropLink(kSensor);
         },
         7, false, "--", "--"},
    };
    for (const auto& m : moments) {
        m.change();
        runtime.advance(std::chrono::milliseconds(static_cast<int>(m.seconds * 1000)));
        const std::string line = spcd();
        ASSERT_FALSE(line.empty()) << m.what;
        EXPECT_EQ(line.rfind("spcd|0|--|", 0) != 0, m.speedShown) << m.what << ": " << line;
        EXPECT_EQ(lastField(line), m.temperature) << m.what << ": " << line;
        const std::string withoutTemperature = line.substr(0, line.rfind('|'));
        EXPECT_EQ(lastField(withoutTemperature), m.odometer) << m.what << ": " << line;
    }
    delegate->setExitingApplication(true);
    delegate->disconnectAll();
    runtime.advance(5s);
    platform::ble::setDefaultBackend(nullptr);
}

// The connector's threads run on while a connect command's request returns to the console: the
// link may be up, and told, before the console has listed the connection. The host still hears
// the search and then the sensor found, under the number the search gave it.
TEST(VLDelegateScenario, ALinkUpBeforeTheRequestReturnsIsStillAnnounced) {
    platform::ManualRuntime runtime;
    sensorweave::testing::FreshLibrary library;
    sensorweave::testing::CapturedLines output;
    auto world = sim::ble::World::create();
    world->addPeripheral(strap("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", 70));
    platform::ble::setDefaultBackend(world);
    VLHeartrateConnection::registerProfile();
    auto delegate = std::make_shared<VLDelegate>();
    delegate->start();
    runtime.advance(100ms);

    delegate->setConnectionRequesterForTesting(
        [&runtime](const std::shared_ptr<VLConnectionParams>& params, VLError* error) {
            auto connection =
                VLHardwareConnector::sharedConnector()->requestSensorConnection(params, 0, error);
            runtime.advance(10s);
            return connection;
        });
    delegate->connect(0x20, 0);
    ASSERT_EQ(delegate->connections().size(), 1u);
    EXPECT_EQ(delegate->connections()[0]->connectionStatus(),
              VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.advance(2s);
    const auto lines = output.bodies();
    const auto searching = std::find(lines.begin(), lines.end(), "searching|hr|0");
    ASSERT_NE(searching, lines.end());
    // The connection's own "found" line (the heart rate's first data has one of its own).
    auto isFound = [](const std::string& line) {
        return line.rfind("found|hr|0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01|0|PULSR|Unknown|", 0) == 0;
    };
    EXPECT_NE(std::find_if(searching, lines.end(), isFound), lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isFound), 1);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("heart|0|70|", 0) == 0;
    }));
}
