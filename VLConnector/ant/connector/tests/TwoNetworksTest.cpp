// A heart-rate strap asked for on ANT+ and on Bluetooth LE at once: the connector makes one
// connection per network under the one the application holds. The network whose strap answers
// first wins and the other network's connection is let go; that is no end of the application's
// connection, and nothing tells the application so, nor does a reset that ends one network's
// search while the other searches on. When the application's connection does end, it is told
// once, with the connection it holds, on either network.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VLConnector/ant/connector/tests/ConnectorOnTheStick.h"
#include "VLConnector/connector/tests/ConnectorFixture.h"

namespace {

constexpr uint16_t kStrapInReach = 1234, kNoStrap = 999;
constexpr const char* kNoSuchStrap = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1CFF";

struct TwoNetworks : ConnectorOnTheStick {
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();

    void SetUp() override {
        platform::ble::setDefaultBackend(world);
        world->addPeripheral(connectortest::strap(connectortest::kStrapA));
        ConnectorOnTheStick::SetUp();
        openAndWaitReady();
        ASSERT_TRUE(connector->enableBTLE(true));
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isBTLEEnabled(); }));
    }
    void TearDown() override {
        connector->enableBTLE(false);
        stack.runtime.runUntilIdle();
        ConnectorOnTheStick::TearDown();
        platform::ble::setDefaultBackend(nullptr);
    }

    // The strap as the ANT+ device and the Bluetooth LE device given.
    std::shared_ptr<VLSensorConnection> askOnBothNetworks(uint16_t antDevice,
                                                          const std::string& btleStrap) {
        auto params = antPlusRequest(VL_SENSORTYPE_HEARTRATE, {antDevice});
        params->setNetworkType(
            static_cast<VLNetworkType>(VL_NETWORKTYPE_ANTPLUS | VL_NETWORKTYPE_BTLE));
        auto strap = std::make_shared<VLDeviceParams>();
        strap->setNetworkType(VL_NETWORKTYPE_BTLE);
        strap->setDeviceUUIDString(btleStrap);
        params->setDevice(2, strap);
        VLError error;
        auto c = connector->requestSensorConnection(params, 0, &error);
        EXPECT_TRUE(c) << error.text;
        EXPECT_EQ(c ? c->subConnections().size() : 0u, 2u);
        return c;
    }
    void expectToldOnceWhenItEnds(const std::shared_ptr<VLSensorConnection>& strap) {
        strap->disconnect();
        ASSERT_TRUE(stack.pumpUntil([&] { return !app->disconnected.empty(); }));
        stack.pumpFor(1000);
        EXPECT_EQ(app->disconnected, (std::vector<std::shared_ptr<VLSensorConnection>>{strap}));
        EXPECT_EQ(app->disconnectedOffTheMainQueue, 0);
    }
};

TEST_F(TwoNetworks, TheNetworkLetGoIsNoEndOfTheConnection) {
    struct Case {
        const char* winner;
        uint16_t antDevice;
        const char* btleStrap;
        VLNetworkType network;
        uint8_t channelsFree;
    };
    for (const Case& c :
         {Case{"ANT+", kStrapInReach, kNoSuchStrap, VL_NETWORKTYPE_ANTPLUS, 7},
          Case{"Bluetooth LE", kNoStrap, connectortest::kStrapA, VL_NETWORKTYPE_BTLE, 8}}) {
        SCOPED_TRACE(c.winner);
        app->disconnected.clear();
        auto strap = askOnBothNetworks(c.antDevice, c.btleStrap);
        ASSERT_TRUE(strap);
        ASSERT_TRUE(stack.pumpUntil(
            [&] { return strap->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED; }));
        EXPECT_EQ(strap->networkType(), c.network);
        // The other network's connection is let go (its channel given back, or its search ended).
        ASSERT_TRUE(
            stack.pumpUntil([&] { return connector->availableChannelCount() == c.channelsFree; }));
        stack.pumpFor(2000);
        EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        EXPECT_TRUE(app->disconnected.empty()) << app->disconnected.size() << " told";
        ASSERT_NO_FATAL_FAILURE(expectToldOnceWhenItEnds(strap));
    }
}

TEST_F(TwoNetworks, AResetEndingOneNetworksSearchIsNoEndWhileTheOtherSearches) {
    auto strap = askOnBothNetworks(kNoStrap, kNoSuchStrap);
    ASSERT_TRUE(strap);
    stack.pumpFor(500);
    connector->resetConnections();
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    stack.pumpFor(1000);
    EXPECT_TRUE(app->disconnected.empty()) << app->disconnected.size() << " told";
    EXPECT_EQ(strap->subConnections().size(), 1u);
    EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    ASSERT_NO_FATAL_FAILURE(expectToldOnceWhenItEnds(strap));
}

}  // namespace
