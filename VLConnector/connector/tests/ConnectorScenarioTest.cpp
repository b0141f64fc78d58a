// Connect requests through the hardware connector against simulated worlds on the manual clock.

#include <algorithm>
#include <vector>

#include "VLConnector/connector/tests/ConnectorFixture.h"

#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/connections/VLSettingsConnectionParams.h"

using namespace connectortest;

namespace {

struct ProximityCase {
    int rssi;
    bool binds;
};

class ProximityScenario : public ConnectorScenario,
                          public ::testing::WithParamInterface<ProximityCase> {};

TEST_P(ProximityScenario, WildcardRequestWithProximityFiveBindsOnlyAtMinus50OrBetter) {
    world->addPeripheral(strap(kStrapA, {.rssi = GetParam().rssi}));
    powerOn();
    auto connection = request(heartRateRequest(), 5);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    advance(10);
    if (GetParam().binds) {
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        EXPECT_EQ(connection->deviceUUIDString(), kStrapA);
        ASSERT_EQ(app->connected.size(), 1u);
        EXPECT_EQ(app->connected[0], connection);
    } else {
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
        EXPECT_TRUE(app->connected.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Rssi, ProximityScenario,
                         ::testing::Values(ProximityCase{-50, true}, ProximityCase{-51, false},
                                           ProximityCase{-35, true}, ProximityCase{-90, false}));

TEST_F(ConnectorScenario, RequestNamingAUUIDBindsOnlyThatDeviceWhateverTheLetterCase) {
    world->addPeripheral(strap(kStrapA, {.rssi = -40}));
    world->addPeripheral(strap(kStrapB, {.rssi = -80}));
    powerOn();
    std::string lower = kStrapB;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const std::string& named : {std::string(kStrapB), lower}) {
        SCOPED_TRACE(named);
        auto connection = request(heartRateRequest(named));
        advance(10);
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        EXPECT_EQ(connection->deviceUUIDString(), kStrapB);
        connection->disconnect();
        advance(5);
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
        EXPECT_FALSE(connection->isValid());
    }
    ASSERT_EQ(app->connected.size(), 2u);
    ASSERT_EQ(app->disconnected.size(), 2u);
}

TEST_F(ConnectorScenario, LinkDropInterruptsThenReconnectsToTheSameDevice) {
    world->addPeripheral(strap(kStrapA, {.linkDropsAt = {20s}}));
    powerOn();
    auto connection = request(heartRateRequest());
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto device = connection->getDevice();
    ASSERT_TRUE(device);
    app->statuses.clear();

    advance(12);  // past the drop, which is 20 s after the first connection
    ASSERT_FALSE(app->statuses.empty());
    EXPECT_EQ(app->statuses.front(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(app->statuses.back(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(connection->deviceUUIDString(), kStrapA);
    EXPECT_EQ(connection->getDevice(), device);
    EXPECT_TRUE(connection->isValid());
    EXPECT_TRUE(app->disconnected.empty());
}

// The application disconnects around a drop: the link and its reconnection end, the
// application hears of it once, and the device can be connected again.
struct DisconnectAroundDrop {
    const char* what;
    std::vector<int> dropsMs;  // drops, in ms after the first moment
    int disconnectMs;          // the application's disconnect, in ms after the first moment
};

class DisconnectAroundDropScenario : public ConnectorScenario,
                                     public ::testing::WithParamInterface<DisconnectAroundDrop> {};

TEST_P(DisconnectAroundDropScenario, EndsTheConnectionOnceAndLeavesNoLink) {
    world->addPeripheral(strap(kStrapA));
    powerOn();
    auto connection = request(heartRateRequest(kStrapA));
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);

    const auto& c = GetParam();
    SCOPED_TRACE(c.what);
    std::vector<std::pair<int, bool>> steps;  // time, whether it is the disconnect
    for (int at : c.dropsMs)
        steps.emplace_back(at, false);
    steps.emplace_back(c.disconnectMs, true);
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    int now = 0;
    for (const auto& [at, isDisconnect] : steps) {
        runtime.advance(std::chrono::milliseconds(at - now));
        now = at;
        if (isDisconnect)
            connection->disconnect();
        else
            world->dropLink(kStrapA);
    }
    advance(10);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_FALSE(connection->isValid());
    EXPECT_EQ(app->disconnected.size(), 1u);
    EXPECT_FALSE(world->hasLink(kStrapA));
    EXPECT_TRUE(connector->getSensorConnections(VL_SENSORTYPE_NONE).empty());

    auto again = request(heartRateRequest(kStrapA));
    advance(10);
    EXPECT_EQ(again->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, DisconnectAroundDropScenario,
    ::testing::Values(DisconnectAroundDrop{"drop and disconnect at once", {0}, 0},
                      DisconnectAroundDrop{"a drop just after the disconnect", {1}, 0},
                      DisconnectAroundDrop{"disconnect while reconnecting", {0}, 20},
                      DisconnectAroundDrop{
                          "disconnect while the radio waits to connect again", {0, 5}, 100},
                      DisconnectAroundDrop{"disconnect during the service discovery", {0}, 55}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The application disconnects and turns Bluetooth off at once: the request reports the close
// and is torn down right after; the application hears the close before the end.
TEST_F(ConnectorScenario, ACloseCutShortByBluetoothGoingOffIsHeardBeforeTheEnd) {
    world->addPeripheral(strap(kStrapA));
    powerOn();
    auto connection = request(heartRateRequest(kStrapA));
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    app->statuses.clear();

    connection->disconnect();
    connector->enableBTLE(false);
    advance(3);
    // Each status once: the close, then the end.
    EXPECT_EQ(app->statuses,
              (std::vector<VLSensorConnectionStatus>{VL_SENSOR_CONNECTION_STATUS_DISCONNECTING,
                                                     VL_SENSOR_CONNECTION_STATUS_IDLE}));
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_FALSE(connection->isValid());
    EXPECT_FALSE(world->hasLink(kStrapA));
}

TEST_F(ConnectorScenario, SearchTimeOutClosesTheRequestWithDidTimeout) {
    powerOn();  // an empty world: nothing to find
    auto connection = request(heartRateRequest(std::nullopt, 30));
    advance(29);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    EXPECT_EQ(app->timeouts, 0);
    advance(2);
    EXPECT_TRUE(connection->didTimeout());
    EXPECT_EQ(app->timeouts, 1);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_FALSE(connection->isValid());
    EXPECT_TRUE(connector->getSensorConnections(VL_SENSORTYPE_NONE).empty());
    EXPECT_FALSE(connector->btleController()->isScanEnabled());
}

// A request that has not found its device keeps its search time-out across a radio that goes
// off and on (or an adapter reset), whenever that happens: it ends at its time-out, the
// application is told, and the scan stops. Named and wildcard requests alike.
struct RadioCycle {
    const char* what;
    double offAt;       // seconds after the request
    double offFor;      // seconds
    bool deviceAround;  // a device is seen that the request does not take
};

class RadioCycleScenario
    : public ConnectorScenario,
      public ::testing::WithParamInterface<
          std::tuple<RadioCycle, bool /* named */, platform::ble::CentralState /* through */>> {};

TEST_P(RadioCycleScenario, AnUnboundRequestStillTimesOut) {
    const auto& [cycle, named, through] = GetParam();
    SCOPED_TRACE(std::string(cycle.what) + (named ? ", named" : ", wildcard") +
                 (through == platform::ble::CentralState::Resetting ? ", a reset" : ", off"));
    if (cycle.deviceAround)
        world->addPeripheral(strap(kStrapB, {.rssi = -90}));  // too far, and not the one named
    powerOn();
    // Proximity 5 (-50 dBm or better): the wildcard request does not take the far strap.
    auto connection =
        request(heartRateRequest(named ? std::optional<std::string>(kStrapA) : std::nullopt, 5), 5);
    ASSERT_TRUE(connection);
    advance(cycle.offAt);
    world->setState(through);
    const double back = cycle.offAt + cycle.offFor;
    if (back < 4.9) {
        advance(cycle.offFor);
        world->setState(platform::ble::CentralState::PoweredOn);
        advance(4.9 - back);
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
        EXPECT_EQ(app->timeouts, 0);
        advance(0.2);
    } else {
        advance(5.1 - cycle.offAt);
    }
    EXPECT_TRUE(connection->didTimeout());
    EXPECT_EQ(app->timeouts, 1);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_TRUE(connector->getSensorConnections(VL_SENSORTYPE_NONE).empty());
    world->setState(platform::ble::CentralState::PoweredOn);
    advance(1);
    EXPECT_FALSE(connector->btleController()->isScanEnabled());
    EXPECT_EQ(app->timeouts, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, RadioCycleScenario,
    ::testing::Combine(
        ::testing::Values(RadioCycle{"off before the first scan", 0, 0.5, false},
                          RadioCycle{"off during the scan", 2, 0.5, false},
                          RadioCycle{"off after a device was seen and not taken", 2, 0.5, true},
                          RadioCycle{"off just before the time-out", 4.5, 0.3, true},
                          RadioCycle{"off for longer than the time-out", 1, 10, true}),
        ::testing::Bool(),
        ::testing::Values(platform::ble::CentralState::PoweredOff,
                          platform::ble::CentralState::Resetting)),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A match stops the search timer, but until the device completes its connection the request has
// not found it: a radio cycle (or an adapter reset) in that window must not leave the search
// without its time-out.
class MatchedRadioCycleScenario
    : public ConnectorScenario,
      public ::testing::WithParamInterface<platform::ble::CentralState /* through */> {};

TEST_P(MatchedRadioCycleScenario, ARequestMatchedButNotYetConnectedKeepsItsTimeOut) {
    world->setConnectLatency(3s);
    world->addPeripheral(strap(kStrapA, {.rssi = -40}));
    powerOn();
    auto connection = request(heartRateRequest(std::nullopt, 5), 5);
    ASSERT_TRUE(connection);
    advance(1);  // matched, the connection still under way
    world->setState(GetParam());
    world->addPeripheral(strap(kStrapA, {.rssi = -90}));  // now too far to be taken
    advance(0.5);
    world->setState(platform::ble::CentralState::PoweredOn);
    advance(3.3);
    EXPECT_EQ(app->timeouts, 0);
    advance(0.4);
    EXPECT_TRUE(connection->didTimeout());
    EXPECT_EQ(app->timeouts, 1);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    advance(1);
    EXPECT_FALSE(connector->btleController()->isScanEnabled());
}

INSTANTIATE_TEST_SUITE_P(Through, MatchedRadioCycleScenario,
                         ::testing::Values(platform::ble::CentralState::PoweredOff,
                                           platform::ble::CentralState::Resetting));

TEST_F(ConnectorScenario, StateBitsFollowTheCentralsPowerState) {
    powerOn();
    ASSERT_FALSE(app->states.empty());
    EXPECT_EQ(app->states.back(), VL_STATE_BTLE_ON);

    world->setState(platform::ble::CentralState::PoweredOff);
    runtime.runUntilIdle();
    EXPECT_EQ(app->states.back(), 0);
    EXPECT_FALSE(connector->isBTLEEnabled());

    world->setState(platform::ble::CentralState::PoweredOn);
    runtime.runUntilIdle();
    EXPECT_EQ(app->states.back(), VL_STATE_BTLE_ON);

    connector->enableBTLE(false);
    runtime.runUntilIdle();
    EXPECT_EQ(app->states.back(), 0);
    EXPECT_EQ(connector->currentState(), 0);
}

// The radio goes off and comes back on; also before the connector's queue heard that it went
// off: the links ended all the same. An adapter reset ends the links as a power-off does, while
// the radio stays reported on.
struct PowerCycle {
    const char* what;
    double offFor;
    bool dropFirst = false;  // the link drops just before the radio goes off
    // What the radio goes through before it is back on.
    std::vector<platform::ble::CentralState> through = {platform::ble::CentralState::PoweredOff};
};

class PowerCycleScenario : public ConnectorScenario,
                           public ::testing::WithParamInterface<PowerCycle> {};

TEST_P(PowerCycleScenario, BluetoothBackOnRestartsTheSearchAndReconnects) {
    SCOPED_TRACE(GetParam().what);
    world->addPeripheral(strap(kStrapA));
    powerOn();
    auto connection = request(heartRateRequest());
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    app->statuses.clear();
    if (GetParam().dropFirst)
        world->dropLink(kStrapA);
    for (auto state : GetParam().through)
        world->setState(state);
    if (GetParam().offFor > 0) {
        advance(GetParam().offFor);
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
        EXPECT_EQ(connector->isBTLEEnabled(),
                  GetParam().through.back() == platform::ble::CentralState::Resetting);
    }
    world->setState(platform::ble::CentralState::PoweredOn);
    advance(10);
    EXPECT_TRUE(world->hasLink(kStrapA));
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(connection->deviceUUIDString(), kStrapA);
    // The application heard of the interruption, once.
    ASSERT_FALSE(app->statuses.empty());
    EXPECT_EQ(app->statuses.front(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    EXPECT_EQ(std::count(app->statuses.begin(), app->statuses.end(),
                         VL_SENSOR_CONNECTION_STATUS_INTERRUPTED),
              1);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, PowerCycleScenario,
    ::testing::Values(
        PowerCycle{"off for a second", 1}, PowerCycle{"off and on at once", 0},
        PowerCycle{"a drop, then off for a second", 1, true},
        PowerCycle{"a drop, then off and on at once", 0, true},
        PowerCycle{
            "an adapter reset for two seconds", 2, false, {platform::ble::CentralState::Resetting}},
        PowerCycle{
            "an adapter reset, over at once", 0, false, {platform::ble::CentralState::Resetting}},
        PowerCycle{
            "an adapter reset that ends off",
            1,
            false,
            {platform::ble::CentralState::Resetting, platform::ble::CentralState::PoweredOff}},
        PowerCycle{"two adapter resets in a row",
                   1,
                   false,
                   {platform::ble::CentralState::Resetting, platform::ble::CentralState::Resetting}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The radio going away is one change of the connection's state, told once whatever the adapter
// reports on the way: "interrupted" after an off or a reset (and then nothing until the link is
// back), the end after the adapter is pulled (the connector lets the radio go).
struct RadioGone {
    std::vector<platform::ble::CentralState> through;
    VLSensorConnectionStatus told;
};

class RadioGoneScenario : public ConnectorScenario,
                          public ::testing::WithParamInterface<RadioGone> {};

TEST_P(RadioGoneScenario, TheApplicationHearsOfItOnce) {
    world->addPeripheral(strap(kStrapA));
    powerOn();
    auto connection = request(heartRateRequest());
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    app->statuses.clear();
    for (auto state : GetParam().through) {
        world->setState(state);
        advance(1);
    }
    EXPECT_EQ(app->statuses, std::vector<VLSensorConnectionStatus>{GetParam().told});
    if (GetParam().told != VL_SENSOR_CONNECTION_STATUS_INTERRUPTED)
        return;
    app->statuses.clear();
    world->setState(platform::ble::CentralState::PoweredOn);
    advance(10);
    EXPECT_EQ(app->statuses,
              std::vector<VLSensorConnectionStatus>{VL_SENSOR_CONNECTION_STATUS_CONNECTED});
}

INSTANTIATE_TEST_SUITE_P(Ways, RadioGoneScenario,
                         ::testing::Values(RadioGone{{platform::ble::CentralState::PoweredOff},
                                                     VL_SENSOR_CONNECTION_STATUS_INTERRUPTED},
                                           RadioGone{{platform::ble::CentralState::Resetting},
                                                     VL_SENSOR_CONNECTION_STATUS_INTERRUPTED},
                                           RadioGone{{platform::ble::CentralState::Resetting,
                                                      platform::ble::CentralState::PoweredOff},
                                                     VL_SENSOR_CONNECTION_STATUS_INTERRUPTED},
                                           RadioGone{{platform::ble::CentralState::PoweredOff,
                                                      platform::ble::CentralState::Resetting},
                                                     VL_SENSOR_CONNECTION_STATUS_INTERRUPTED},
                                           RadioGone{{platform::ble::CentralState::Unsupported},
                                                     VL_SENSOR_CONNECTION_STATUS_IDLE}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(ConnectorScenario, SampleTickReachesTheDelegateEveryPeriod) {
    powerOn();
    connector->setSampleRate(1.0);
    connector->setSampleRate(1.0);  // a restart keeps a single timer
    advance(5.5);
    EXPECT_EQ(app->ticks, 5);

    // A high-priority notice asks for one extra tick (one registration after two starts).
    platform::NotificationCenter::defaultCenter().post("VLHighPrioritySensorDataNotification");
    runtime.runUntilIdle();
    EXPECT_EQ(app->ticks, 6);
    advance(0.5);
    EXPECT_EQ(app->ticks, 7);

    // With the data check on and no sensor, ticks are skipped.
    connector->setSampleTimerDataCheck(true);
    advance(3);
    EXPECT_EQ(app->ticks, 7);
}

TEST_F(ConnectorScenario, RequestsFailWhileTheRadiosAreNotReady) {
    VLError error;
    auto params = heartRateRequest();
    params->setSensorType(VL_SENSORTYPE_NONE);
    EXPECT_FALSE(connector->requestSensorConnection(params, 0, &error));
    EXPECT_EQ(error.code, 1);  // not ready wins over the missing sensor type
    EXPECT_EQ(error.domain, "VLConnectorErrorDomain");

    powerOn();
    EXPECT_FALSE(connector->requestSensorConnection(params, 0, &error));
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.text, "The sensor type was not specified in the connection request.");
}

TEST_F(ConnectorScenario, ANamedRequestOfTheSameOwnerReusesTheConnection) {
    world->addPeripheral(strap(kStrapA));
    powerOn();
    auto first = request(heartRateRequest(kStrapA));
    advance(10);
    ASSERT_EQ(first->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(connector->requestSensorConnection(heartRateRequest(kStrapA), 0, nullptr), first);
    // A wildcard request never reuses.
    auto wildcard = connector->requestSensorConnection(heartRateRequest(), 0, nullptr);
    EXPECT_NE(wildcard, first);
    wildcard->disconnect();
    advance(2);
}

// A disconnect and a request for the same device given at once (an application's "reconnect"):
// the connection that is ending is not handed out again; the request gets a new one, which
// connects, while the old one ends as asked.
struct ReconnectCase {
    const char* what;
    bool inReach;                           // the strap is there to be connected at first
    std::optional<std::string> firstNames;  // the first request's device (none: any)
};

class ReconnectScenario : public ConnectorScenario,
                          public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectScenario, ARequestForADeviceWhoseConnectionIsEndingGetsANewOne) {
    const auto& c = GetParam();
    if (c.inReach)
        world->addPeripheral(strap(kStrapA));
    powerOn();
    auto first = request(heartRateRequest(c.firstNames));
    advance(10);
    ASSERT_EQ(first->connectionStatus(), c.inReach ? VL_SENSOR_CONNECTION_STATUS_CONNECTED
                                                   : VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    first->disconnect();
    auto second = request(heartRateRequest(kStrapA));
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->isEnding());
    if (!c.inReach)
        world->addPeripheral(strap(kStrapA));
    advance(10);
    EXPECT_FALSE(first->isValid());
    EXPECT_EQ(second->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_TRUE(world->hasLink(kStrapA));
    second->disconnect();
    advance(2);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ReconnectScenario,
    ::testing::Values(ReconnectCase{"connected by name", true, kStrapA},
                      ReconnectCase{"connected by a request for any strap", true, std::nullopt},
                      ReconnectCase{"still searching by name", false, kStrapA}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The ANT side tells the connector of a connected sensor after the channel's status; a reset on
// another thread may end the link in between, or before the news reaches the main queue. A live
// link reaches the application as the connection it holds; one ended by the time its news is told
// does not (cut from its parent by the end, it is not even a connection the application knows).
// A transport that serves its connection and does nothing when told to let go.
class NoRadio : public VLSensorConnectionDelegatePrivate {
  public:
    void connectionDisconnectSensor() override {}
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return nullptr; }
    float connectionSignalEfficiency() override { return 0.0f; }
};

TEST_F(ConnectorScenario, ASensorWhoseLinkEndedIsNotToldConnected) {
    auto radio = std::make_shared<NoRadio>();
    auto child = VLSensorConnection::createConnectionWithParams(
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANTPLUS, 1, radio});
    ASSERT_TRUE(child);
    auto parent =
        VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_HEARTRATE, {child});
    child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    connector->antControllerConnectedDevice(child);
    runtime.runUntilIdle();
    EXPECT_EQ(app->connected, (std::vector<std::shared_ptr<VLSensorConnection>>{parent}));
    // Up again, and ended before the main queue runs; then reported after its end.
    connector->antControllerConnectedDevice(child);
    child->invalidate();
    connector->antControllerConnectedDevice(child);
    runtime.runUntilIdle();
    EXPECT_EQ(app->connected, (std::vector<std::shared_ptr<VLSensorConnection>>{parent}));
}

// A sensor asked on both radios: the ANT child wins, and the Bluetooth LE child, let go of, has
// its link come up before the let-go reaches its radio. The application holds one connection,
// told connected once; the winner's reconnection is told again.
TEST_F(ConnectorScenario, ALoserWhoseLinkCameUpAfterTheOtherRadioWonIsNotToldConnected) {
    powerOn();
    auto antRadio = std::make_shared<NoRadio>();
    auto btleRadio = std::make_shared<NoRadio>();
    auto ant = VLSensorConnection::createConnectionWithParams(
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANTPLUS, 1, antRadio});
    auto btle = VLSensorConnection::createConnectionWithParams(
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 0, btleRadio});
    ASSERT_TRUE(ant && btle);
    auto parent =
        VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_HEARTRATE, {ant, btle});
    ant->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    connector->antControllerConnectedDevice(ant);
    ASSERT_EQ(parent->innermostConnection(), ant);

    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    connector->btleControllerConnectedDevice(*connector->btleController(), btle);
    runtime.runUntilIdle();
    ASSERT_EQ(app->connected.size(), 1u);
    EXPECT_EQ(app->connected[0], parent);

    ant->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    ant->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    connector->antControllerConnectedDevice(ant);
    runtime.runUntilIdle();
    ASSERT_EQ(app->connected.size(), 2u);
    EXPECT_EQ(app->connected[1], parent);

    btle->invalidate();
    ant->invalidate();
    runtime.runUntilIdle();
}

TEST_F(ConnectorScenario, DeviceInformationAndBatteryFillTheCommonData) {
    world->addPeripheral(strap(kStrapA));
    world->addPeripheral(strap(kStrapB, {.battery = false}));
    powerOn();
    auto withBattery = request(heartRateRequest(kStrapA));
    auto without = request(heartRateRequest(kStrapB));
    advance(10);
    ASSERT_EQ(withBattery->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(without->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);

    auto common = withBattery->getBTLECommonData();
    ASSERT_TRUE(common);
    EXPECT_EQ(common->deviceName(), "PULSR 1A2B");
    EXPECT_EQ(common->manufacturerName(), "Acme");
    EXPECT_EQ(common->firmwareRevision(), "1.2.3");  // the trailing NUL is gone
    EXPECT_EQ(common->serialNumber(), "SN7");
    EXPECT_EQ(common->systemId(), 0x8877665544332211ULL);
    EXPECT_EQ(common->batteryLevel(), 0x55);
    // Power state 0b10'01'11'01: present 1, discharging 3, charging 1, critical 2.
    std::array<int32_t, 4> state{1, 3, 1, 2};
    EXPECT_EQ(common->batteryPowerState(), state);

    auto plain = without->getBTLECommonData();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->batteryLevel(), 255);
    EXPECT_EQ(plain->batteryPowerState(), (std::array<int32_t, 4>{}));
}

TEST_F(ConnectorScenario, BatteryIsReadAgainEvery300Seconds) {
    world->addPeripheral(strap(kStrapA));
    powerOn();
    auto connection = request(heartRateRequest(kStrapA));
    advance(10);
    ASSERT_EQ(connection->getBTLECommonData()->batteryLevel(), 0x55);
    world->setValue(kStrapA, uuid("2A19"), {0x20});
    advance(200);
    EXPECT_EQ(connection->getBTLECommonData()->batteryLevel(), 0x55);
    advance(100);
    EXPECT_EQ(connection->getBTLECommonData()->batteryLevel(), 0x20);
}

}  // namespace

// The remembered devices, written as a console writes them: on every status change of a
// connection. They follow the connections that came up: a connection being ended is no device
// connected, so disconnecting one (and forgetting it with it) leaves the list as it was.
TEST_F(ConnectorScenario, TheRememberedDevicesAreTheConnectionsThatCameUp) {
    struct RememberingApp : VLSensorConnectionDelegate {
        std::shared_ptr<VLConnectorSettings> settings;
        void connectionStateChanged(const std::shared_ptr<VLSensorConnection>& c,
                                    VLSensorConnectionStatus) override {
            if (c->isValid())
                settings->saveConnectionInfo(*c);
        }
    };
    auto remembering = std::make_shared<RememberingApp>();
    remembering->settings = connector->settings();
    auto remembered = [&] {
        std::vector<std::string> ids;
        for (const auto& d : connector->settings()->rememberedDevices(VL_SENSORTYPE_HEARTRATE))
            ids.push_back(d.deviceUUIDString);
        return ids;
    };
    world->addPeripheral(strap(kStrapA));
    world->addPeripheral(strap(kStrapB));
    powerOn();
    auto a = request(heartRateRequest(kStrapA));
    a->setDelegate(remembering);
    advance(10);
    auto b = request(heartRateRequest(kStrapB));
    b->setDelegate(remembering);
    advance(10);
    ASSERT_EQ(remembered(), (std::vector<std::string>{kStrapB, kStrapA}));

    // A's link drops and comes back: A came up last.
    world->dropLink(kStrapA);
    advance(10);
    ASSERT_EQ(a->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(remembered(), (std::vector<std::string>{kStrapA, kStrapB}));

    // B is disconnected: it did not come up again.
    b->disconnect();
    advance(5);
    EXPECT_EQ(remembered(), (std::vector<std::string>{kStrapA, kStrapB}));

    // A is forgotten and disconnected at once: it stays forgotten.
    auto forget = std::make_shared<VLDeviceParams>();
    forget->setNetworkType(VL_NETWORKTYPE_BTLE);
    forget->setDeviceUUIDString(std::string(kStrapA));
    EXPECT_TRUE(removeDeviceParams(*connector->settings(), *forget, VL_SENSORTYPE_HEARTRATE));
    a->disconnect();
    advance(5);
    EXPECT_EQ(remembered(), (std::vector<std::string>{kStrapB}));
}
