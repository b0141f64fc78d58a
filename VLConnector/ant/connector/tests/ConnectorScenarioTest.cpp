// An ANT+ heart-rate connection through the hardware connector: the adapter on the simulated
// chip reports the radio, the connector takes the ANT side to ready, and a request on ANT+
// reaches the strap, pairs and delivers data to the application.

#include <gtest/gtest.h>

#include "VLConnector/ant/connector/VLAntConnectorLink.h"
#include "VLConnector/ant/profiles/VLHeartrateSensor.h"
#include "VLConnector/ant/radio/tests/AntTestSupport.h"

namespace {

// The connector's parts have no slot for the USB adapter yet; the adapter takes the place of the
// bridge's transport, which the connector switches to when the bridge is enabled.
class AdapterAsBridge : public VLNullAntBridgeController {
  public:
    int32_t bridgeState() const override { return 3; }
    bool enableBridge(bool enable) override {
        VLNullAntBridgeController::enableBridge(enable);
        return enable;
    }
    std::shared_ptr<VLHardwareControllerPrivate> hardwareController() override { return adapter; }
    std::shared_ptr<VLHardwareControllerPrivate> adapter;
};

class RecordingApplication : public VLHardwareConnectorDelegate {
  public:
    void hardwareConnectorConnectedSensor(VLHardwareConnector&,
                                          const std::shared_ptr<VLSensorConnection>& c) override {
        connected.push_back(c);
    }
    void hardwareConnectorDisconnectedSensor(
        VLHardwareConnector&, const std::shared_ptr<VLSensorConnection>& c) override {
        disconnected.push_back(c);
    }
    void hardwareConnectorStateChanged(VLHardwareConnector&, int32_t s) override {
        states.push_back(s);
    }
    void hardwareConnectorHasData() override { ++dataTicks; }
    std::vector<std::shared_ptr<VLSensorConnection>> connected, disconnected;
    std::vector<int32_t> states;
    int dataTicks = 0;
};

TEST(AntConnectorScenario, HeartRateStrapOverAntPlus) {
    RadioStack stack(8);  // chip, port and clocks; its own controller stays unused
    auto link = std::make_shared<VLAntConnectorLink>();
    auto ant = VLAntControllerImpl::initWithDelegate(link.get());
    auto bridge = std::make_shared<AdapterAsBridge>();
    VLHardwareConnector::Parts parts;
    parts.settings = VLConnectorSettings::inMemory();
    parts.antController = ant;
    parts.antBridgeController = bridge;
    auto connector = VLHardwareConnector::create(parts);
    link->setConnector(connector);
    auto app = std::make_shared<RecordingApplication>();
    connector->setDelegate(app);

    auto adapter = VLHardwareController::initWithDelegate(connector.get(), ant);
    simant::SimAntPort* port = stack.port.get();
    adapter->setLibOpener([port](VLANTLibResponseDelegate* d, uint8_t, uint32_t) {
        return VLANTLib::initWithResponseDelegate(d, port);
    });
    bridge->adapter = adapter;
    connector->enableAntBridge(true);
    ASSERT_EQ(connector->currentAntHardwareController(), adapter);

    ASSERT_TRUE(adapter->openUSBSession(57600, 0));
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    EXPECT_EQ(connector->currentState() & 0x03, 0x03);
    EXPECT_EQ(connector->availableChannelCount(), 8);
    EXPECT_EQ(stack.chip->networkKey(1), VLAntNetworkKey1);

    VLError error;
    auto connection =
        connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error);
    ASSERT_TRUE(connection) << error.text;
    ASSERT_TRUE(stack.pumpUntil([&] { return !app->connected.empty(); }));
    EXPECT_EQ(app->connected[0], connection);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(connection->deviceNumber(), 1234);

    ASSERT_TRUE(stack.pumpUntil([&] {
        auto data = std::dynamic_pointer_cast<VLHeartrateData>(connection->getData());
        return data && data->accumBeatCount() >= 3;
    }));
    EXPECT_GT(app->dataTicks, 0);  // the sample tick polls the ANT side once it has data
    auto data = std::dynamic_pointer_cast<VLHeartrateData>(connection->getData());
    EXPECT_GE(data->computedHeartrate(), 0x3C);

    connection->disconnect();
    ASSERT_TRUE(stack.pumpUntil([&] { return !app->disconnected.empty(); }));
    // The application is told of the connection it holds, once.
    EXPECT_EQ(app->disconnected, (std::vector<std::shared_ptr<VLSensorConnection>>{connection}));
    EXPECT_EQ(connector->availableChannelCount(), 8);

    adapter->closeSession();
    stack.runtime.runUntilIdle();
    EXPECT_FALSE(connector->isMeltraConnected());
}

}  // namespace
