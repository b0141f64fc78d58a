// Enabling and switching Bluetooth LE, discovery time-outs and the wrappers' keep-alive.

#include "VLConnector/connector/tests/ConnectorFixture.h"

using namespace connectortest;

namespace {

TEST_F(ConnectorScenario, BondingModeSwitchPassesThroughOffForHalfASecond) {
    powerOn();
    EXPECT_FALSE(connector->enableBTLE(true));  // already enabled in the same mode
    auto before = connector->hardwareControllerBTLE();
    EXPECT_FALSE(before->isOnMainQueue());

    EXPECT_TRUE(connector->enableBTLE(true, true));
    runtime.runUntilIdle();
    EXPECT_EQ(app->states.back(), 0);
    EXPECT_FALSE(connector->hardwareControllerBTLE());
    advance(0.4);
    EXPECT_FALSE(connector->hardwareControllerBTLE());
    advance(0.2);
    auto after = connector->hardwareControllerBTLE();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->isOnMainQueue());
    EXPECT_EQ(app->states.back(), VL_STATE_BTLE_ON | VL_STATE_BTLE_BONDING);
}

TEST_F(ConnectorScenario, DiscoveryTimeOutIsClampedTo5To60Seconds) {
    powerOn();
    ASSERT_TRUE(connector->discoverDevicesOfType(VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 2));
    advance(4.9);
    EXPECT_EQ(app->searchesCompleted, 0);
    advance(0.2);
    EXPECT_EQ(app->searchesCompleted, 1);

    ASSERT_TRUE(
        connector->discoverDevicesOfType(VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 100));
    advance(59.9);
    EXPECT_EQ(app->searchesCompleted, 1);
    advance(0.2);
    EXPECT_EQ(app->searchesCompleted, 2);

    // ANT is not ready: the discovery runs all the same, for its time, and ends with its report.
    EXPECT_TRUE(
        connector->discoverDevicesOfType(VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANTPLUS, 5));
    advance(4.9);
    EXPECT_EQ(app->searchesCompleted, 2);
    advance(0.2);
    EXPECT_EQ(app->searchesCompleted, 3);

    // A network that is neither Bluetooth LE nor ANT+ has no discovery: refused, nothing runs.
    for (VLNetworkType network : {VL_NETWORKTYPE_UNSPECIFIED, VL_NETWORKTYPE_SUUNTO,
                                  VL_NETWORKTYPE_ANTPLUS | VL_NETWORKTYPE_BTLE})
        EXPECT_FALSE(connector->discoverDevicesOfType(VL_SENSORTYPE_HEARTRATE, network, 5));
    advance(10);
    EXPECT_EQ(app->searchesCompleted, 3);
}

TEST_F(ConnectorScenario, ClosingARequestReleasesItsDeviceUnlessAnotherPendingRequestNamesIt) {
    world->addPeripheral(strap(kStrapA));
    powerOn();
    // A second request that stays pending keeps the pool from being cancelled as a whole.
    auto cadence = std::make_shared<VLConnectionParams>();
    cadence->setSensorType(VL_SENSORTYPE_BIKE_SPEED_CADENCE);
    cadence->setNetworkType(VL_NETWORKTYPE_BTLE);
    auto waiting = request(cadence);
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill);
        auto connection = request(heartRateRequest(kStrapA));
        advance(10);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        ASSERT_TRUE(world->hasLink(kStrapA));
        connection->disconnect(kill);
        advance(0.1);
        EXPECT_FALSE(world->hasLink(kStrapA));
        EXPECT_EQ(app->disconnected.size(), kill ? 2u : 1u);
    }
    waiting->disconnect();
}

TEST_F(ConnectorScenario, AWrapperWithoutRequestsDisconnectsAfterItsKeepAlive) {
    world->addPeripheral(strap(kStrapA, {.rssi = -90}));  // too far for the request below
    powerOn();
    auto connection = request(heartRateRequest(), 2);
    advance(3);
    ASSERT_TRUE(world->hasLink(kStrapA));  // connected for discovery
    connection->disconnect();
    advance(0.2);
    // The last request closed: every wrapper that serves none is cancelled.
    EXPECT_FALSE(world->hasLink(kStrapA));
}

}  // namespace

namespace {

TEST_F(ConnectorScenario, UnsupportedOrUnauthorizedRadioTearsBluetoothDown) {
    for (auto state :
         {platform::ble::CentralState::Unsupported, platform::ble::CentralState::Unauthorized}) {
        world->setState(state);
        ASSERT_TRUE(connector->enableBTLE(true));
        runtime.runUntilIdle();
        EXPECT_FALSE(connector->hardwareControllerBTLE());
        EXPECT_FALSE(connector->isBTLEEnabled());
        EXPECT_TRUE(app->states.empty());
    }
}

}  // namespace

namespace {

// The process's connector can be ended and built again (a process that starts the library
// afresh, such as one test after another): the old one goes quiet, the next use makes a new one.
TEST_F(ConnectorScenario, AResetSharedConnectorEndsSilentlyAndTheNextUseBuildsANewOne) {
    VLHardwareConnector::Parts parts;
    parts.settings = VLConnectorSettings::inMemory();
    VLHardwareConnector::setSharedParts(parts);
    VLHardwareConnector::resetSharedConnector();  // whatever came before in this process
    world->addPeripheral(strap(kStrapA));

    auto shared = VLHardwareConnector::sharedConnector();
    EXPECT_EQ(VLHardwareConnector::sharedConnector(), shared);
    EXPECT_EQ(VLConnectorSettings::shared(), parts.settings);
    shared->setDelegate(app);
    ASSERT_TRUE(shared->enableBTLE(true));
    runtime.runUntilIdle();
    shared->setSampleRate(1.0);
    auto connection = shared->requestSensorConnection(heartRateRequest(kStrapA));
    ASSERT_TRUE(connection);
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    const auto heardStates = app->states.size();
    const auto heardTicks = app->ticks;

    VLHardwareConnector::resetSharedConnector();
    advance(10);
    EXPECT_FALSE(shared->isBTLEEnabled());
    EXPECT_FALSE(shared->isSampleTimerRunning());
    EXPECT_FALSE(world->hasLink(kStrapA));
    EXPECT_EQ(app->states.size(), heardStates);  // its delegate hears nothing of it
    EXPECT_EQ(app->ticks, heardTicks);
    EXPECT_NE(VLConnectorSettings::shared(), parts.settings);

    auto next = VLHardwareConnector::sharedConnector();
    EXPECT_NE(next, shared);
    EXPECT_FALSE(next->isBTLEEnabled());
    VLHardwareConnector::resetSharedConnector();
    VLHardwareConnector::setSharedParts({});
}

}  // namespace
