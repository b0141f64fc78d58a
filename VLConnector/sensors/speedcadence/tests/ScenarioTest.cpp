// The whole road on the simulated radio: a connect request for a speed and cadence sensor
// through the hardware connector, the device object's processor, and the typed connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CscWorld.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedCadenceConnection.h"
#include "platform/ble/Backend.h"
#include "sim/ble/BuiltinWorld.h"

using namespace csc_test;

namespace {

struct HistoryListener : VLBikeSpeedCadenceDelegate {
    std::vector<std::shared_ptr<VLSensorConnection>> historyFrom;
    std::shared_ptr<VLOdometerHistory> history;
    void cscConnectionDidReceiveOdometerHistory(
        const std::shared_ptr<VLSensorConnection>& c,
        const std::shared_ptr<VLOdometerHistory>& h) override {
        historyFrom.push_back(c);
        history = h;
    }
    void cscConnectionDidResetOdometer(const std::shared_ptr<VLSensorConnection>&, bool) override {}
    void cscConnectionDidReceiveGearRatio(const std::shared_ptr<VLSensorConnection>&, bool,
                                          uint16_t, uint16_t) override {}
    void cscConnectionDidReceiveSetGearRatioResponse(const std::shared_ptr<VLSensorConnection>&,
                                                     bool) override {}
};

struct Scenario {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world;
    std::shared_ptr<VLHardwareConnector> connector;

    explicit Scenario(std::shared_ptr<sim::ble::World> w) : world(std::move(w)) {
        VLBikeSpeedCadenceConnection::registerProfile();
        platform::ble::setDefaultBackend(world);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        parts.settings->setBikeWheelCircumference(2.096f);
        parts.settings->setUseMetricUnits(true);
        VLConnectorSettings::setShared(parts.settings);
        connector = VLHardwareConnector::create(parts);
        EXPECT_TRUE(connector->enableBTLE(true));
        runtime.runUntilIdle();
    }
    ~Scenario() {
        connector->enableBTLE(false);
        runtime.runUntilIdle();
        connector.reset();
        platform::ble::setDefaultBackend(nullptr);
        VLConnectorSettings::setShared(VLConnectorSettings::inMemory());
    }

    std::shared_ptr<VLBikeSpeedCadenceConnection> connect() {
        auto params = std::make_shared<VLConnectionParams>();
        params->setSensorType(VL_SENSORTYPE_BIKE_SPEED_CADENCE);
        VLError error;
        auto connection = std::dynamic_pointer_cast<VLBikeSpeedCadenceConnection>(
            connector->requestSensorConnection(params, 0, &error));
        EXPECT_TRUE(connection) << error.text;
        return connection;
    }
};

}  // namespace

TEST(SpeedCadenceScenario, TheBuiltInSensorGivesSpeedAndCadenceWithoutVendorData) {
    Scenario s(sim::ble::makeBuiltinWorld());
    auto connection = s.connect();
    ASSERT_TRUE(connection);
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(connection->deviceUUIDString(), sim::ble::kBuiltinSpeedCadenceId);
    auto data = connection->getBikeSpeedCadenceData();
    ASSERT_TRUE(data);
    // About 30 km/h (3.975 wheel revolutions a second on 2.096 m) and 90 rpm.
    EXPECT_NEAR(std::stod(data->formattedSpeed(false)), 30.0, 0.5);
    EXPECT_NEAR(std::stoi(data->formattedCadence(false)), 90, 1);
    auto csc = connection->getCSCData();
    ASSERT_TRUE(csc);
    EXPECT_FALSE(csc->vorlaData());
    EXPECT_EQ(csc->btleCommonData()->deviceName(), "SPDCAD 3C4D");
    EXPECT_NE(connection->signalEfficiency(), 0);
    EXPECT_FALSE(connection->requestOdometerReset(1));  // no SC control point
    connection->disconnect();
    s.runtime.advanceSeconds(1);
}

// Resetting every sensor's data through the connector starts the Bluetooth LE sensor's totals
// again: the revolutions counted before are gone, those after are counted from there.
TEST(SpeedCadenceScenario, ResettingAllSensorDataStartsTheTotalsAgain) {
    Scenario s(sim::ble::makeBuiltinWorld());
    auto connection = s.connect();
    ASSERT_TRUE(connection);
    s.runtime.advanceSeconds(30);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto before = connection->getBikeSpeedCadenceData();
    ASSERT_TRUE(before);
    ASSERT_GT(before->accumWheelRevolutions(), 60u);  // about four a second
    ASSERT_GT(before->accumCrankRevolutions(), 30u);  // about one and a half a second

    EXPECT_TRUE(s.connector->resetAllSensorData());
    s.runtime.advanceSeconds(5);
    auto after = connection->getBikeSpeedCadenceData();
    ASSERT_TRUE(after);
    EXPECT_LE(after->accumWheelRevolutions(), 5u * 4u);
    EXPECT_LE(after->accumCrankRevolutions(), 5u * 2u);
    // And the sensor goes on being measured.
    EXPECT_NEAR(std::stod(after->formattedSpeed(false)), 30.0, 0.5);
    connection->disconnect();
    s.runtime.advanceSeconds(1);
}

TEST(SpeedCadenceScenario, AVendorSensorsHistoryReachesTheApplication) {
    auto world = sim::ble::World::create();
    auto spec = answeringSensor({0x2A5B, 0x2A55, kVendor});
    spec.advertisement.localName = spec.name;
    spec.advertisement.serviceUuids = {VLUUIDServices::uuidFromServiceEnum(0x1816)};
    spec.services[0].characteristics[0].notify = sim::ble::NotifyScript{
        1s,
        {{0x01, 0xD9, 0x00, 0x00, 0x00, 0x00, 0x04}, {0x01, 0xDB, 0x00, 0x00, 0x00, 0x00, 0x08}},
        {}};
    world->addPeripheral(spec);
    Scenario s(world);
    auto connection = s.connect();
    ASSERT_TRUE(connection);
    auto listener = std::make_shared<HistoryListener>();
    connection->setCscDelegate(listener);
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_FALSE(listener->historyFrom.empty());
    EXPECT_EQ(listener->historyFrom.back(), connection);
    auto csc = connection->getCSCData();
    ASSERT_TRUE(csc);
    ASSERT_TRUE(csc->vorlaData());
    auto odometer = csc->vorlaData()->odometerHistory();
    EXPECT_NEAR(odometer->getOdometerForWeek(1), 1000 * 2.096 / 1000, 1e-4);
    EXPECT_GT(odometer->getOdometerForWeek(0), 0);
    connection->disconnect();
    // While it ends, a request would be answered to no one: each is refused.
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    const std::pair<const char*, std::function<bool()>> requests[] = {
        {"history", [&] { return connection->requestOdometerHistoryFrom(0, 4); }},
        {"odometer reset", [&] { return connection->requestOdometerReset(10); }},
        {"record command", [&] { return connection->sendRecordCommand(0x01, 0x01, {}); }},
        {"clock", [&] { return connection->setDeviceTime(); }},
        {"set gear ratio", [&] { return connection->setDeviceGearRatioWithNumerator(50, 17); }},
        {"get gear ratio", [&] { return connection->getDeviceGearRatio(); }},
    };
    for (const auto& [name, request] : requests)
        EXPECT_FALSE(request()) << name;
    s.runtime.advanceSeconds(1);
}

namespace {

struct GearRatioListener : HistoryListener {
    std::vector<std::string> gearRatios;
    void cscConnectionDidReceiveGearRatio(const std::shared_ptr<VLSensorConnection>&, bool success,
                                          uint16_t numerator, uint16_t denominator) override {
        gearRatios.push_back(std::to_string(success) + " " + std::to_string(numerator) + "/" +
                             std::to_string(denominator));
    }
};

}  // namespace

// The application ends its connection while a request waits for the sensor's answer (a sensor
// that never answers a read of its gear ratio): the request ends there, told once as failed,
// and nothing more is written to the sensor.
TEST(SpeedCadenceScenario, ARequestWaitingWhenTheConnectionEndsIsToldOnce) {
    auto world = sim::ble::World::create();
    auto spec = answeringSensor({0x2A5B, 0x2A55, kVendor});
    std::erase_if(spec.answers, [](const sim::ble::AnswerRule& r) {
        return r.prefix == Bytes{0x08, 0x00};  // the gear ratio's read
    });
    spec.advertisement.localName = spec.name;
    spec.advertisement.serviceUuids = {VLUUIDServices::uuidFromServiceEnum(0x1816)};
    world->addPeripheral(spec);
    Scenario s(world);
    auto connection = s.connect();
    ASSERT_TRUE(connection);
    auto listener = std::make_shared<GearRatioListener>();
    connection->setCscDelegate(listener);
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_TRUE(connection->getDeviceGearRatio());
    s.runtime.advanceSeconds(1);
    EXPECT_TRUE(listener->gearRatios.empty());

    connection->disconnect();
    s.runtime.advanceSeconds(1);
    EXPECT_EQ(listener->gearRatios, std::vector<std::string>{"0 0/0"});
    world->clearWrites();
    s.runtime.advanceSeconds(60);
    EXPECT_EQ(listener->gearRatios.size(), 1u);
    EXPECT_TRUE(world->writes().empty());
}

// A history the application asks that the sensor never answers ends all the same, told once
// with what came of it, whether its writes run out or its connection ends first.
TEST(SpeedCadenceScenario, AHistoryTheSensorNeverAnswersEndsOnce) {
    const std::pair<const char*,
                    std::function<void(std::shared_ptr<VLBikeSpeedCadenceConnection>&)>>
        moments[] = {
            {"its writes run out", [](auto&) {}},
            {"the application disconnects", [](auto& c) { c->disconnect(); }},
        };
    for (const auto& [name, moment] : moments) {
        SCOPED_TRACE(name);
        auto world = sim::ble::World::create();
        auto spec = answeringSensor({0x2A5B, 0x2A55, kVendor});
        // Only the whole history that setting the clock fetches is answered.
        for (auto& rule : spec.answers)
            if (rule.prefix == Bytes{0x01, 0x04})
                rule.prefix = {0x01, 0x04, 0x00, 0x00, 0x33};
        spec.advertisement.localName = spec.name;
        spec.advertisement.serviceUuids = {VLUUIDServices::uuidFromServiceEnum(0x1816)};
        world->addPeripheral(spec);
        Scenario s(world);
        auto connection = s.connect();
        ASSERT_TRUE(connection);
        auto listener = std::make_shared<HistoryListener>();
        connection->setCscDelegate(listener);
        s.runtime.advanceSeconds(10);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        const size_t before = listener->historyFrom.size();
        ASSERT_TRUE(connection->requestOdometerHistoryFrom(0, 4));
        s.runtime.advanceSeconds(1);
        EXPECT_EQ(listener->historyFrom.size(), before);
        moment(connection);
        s.runtime.advanceSeconds(60);
        ASSERT_EQ(listener->historyFrom.size(), before + 1);
        EXPECT_EQ(listener->historyFrom.back(), connection);
        ASSERT_TRUE(listener->history);
        s.runtime.advanceSeconds(60);
        EXPECT_EQ(listener->historyFrom.size(), before + 1);
        connection->disconnect();
        s.runtime.advanceSeconds(1);
    }
}

// The history the library fetches of its own accord after setting the sensor's clock is no
// request of the application's: when the application ends its connection while the sensor has
// not answered it, nothing is told of it, now or later.
TEST(SpeedCadenceScenario, AHistoryTheLibraryFetchesIsNotToldAfterTheApplicationDisconnects) {
    const std::pair<const char*, double> moments[] = {
        {"while its first write waits", 1},
        {"while it is written again", 12},
    };
    for (const auto& [name, seconds] : moments) {
        SCOPED_TRACE(name);
        auto world = sim::ble::World::create();
        auto spec = answeringSensor({0x2A5B, 0x2A55, kVendor});
        std::erase_if(spec.answers, [](const sim::ble::AnswerRule& r) {
            return r.prefix == Bytes{0x01, 0x04};  // no history is answered
        });
        spec.advertisement.localName = spec.name;
        spec.advertisement.serviceUuids = {VLUUIDServices::uuidFromServiceEnum(0x1816)};
        world->addPeripheral(spec);
        Scenario s(world);
        auto connection = s.connect();
        ASSERT_TRUE(connection);
        auto listener = std::make_shared<HistoryListener>();
        connection->setCscDelegate(listener);
        s.runtime.advanceSeconds(seconds);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        connection->disconnect();
        s.runtime.advanceSeconds(60);
        EXPECT_TRUE(listener->historyFrom.empty());
    }
}

// A history the application asks while the library's own fetch is under way is told once: with
// its own answer or end, never first with the answer to the library's fetch.
TEST(SpeedCadenceScenario, AHistoryAskedDuringTheLibrarysFetchHearsOnlyItsOwnEnd) {
    auto world = sim::ble::World::create();
    auto spec = answeringSensor({0x2A5B, 0x2A55, kVendor});
    // Only the whole history that setting the clock fetches is answered.
    for (auto& rule : spec.answers)
        if (rule.prefix == Bytes{0x01, 0x04})
            rule.prefix = {0x01, 0x04, 0x00, 0x00, 0x33};
    spec.advertisement.localName = spec.name;
    spec.advertisement.serviceUuids = {VLUUIDServices::uuidFromServiceEnum(0x1816)};
    world->addPeripheral(spec);
    Scenario s(world);
    auto connection = s.connect();
    ASSERT_TRUE(connection);
    auto listener = std::make_shared<HistoryListener>();
    connection->setCscDelegate(listener);
    // Asked as soon as the library has asked its own.
    const Bytes ownFetch{0x01, 0x04, 0x00, 0x00, 0x33, 0x00};
    for (int i = 0; i < 1000; ++i) {
        const auto writes = world->writes();
        if (std::any_of(writes.begin(), writes.end(),
                        [&](const auto& w) { return w.value == ownFetch; }))
            break;
        s.runtime.advanceSeconds(0.001);
    }
    ASSERT_TRUE(connection->requestOdometerHistoryFrom(0, 4));
    s.runtime.advanceSeconds(1);
    EXPECT_TRUE(listener->historyFrom.empty());
    connection->disconnect();
    s.runtime.advanceSeconds(60);
    EXPECT_EQ(listener->historyFrom.size(), 1u);
}
