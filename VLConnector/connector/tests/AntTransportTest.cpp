// The connector's state bits on the ANT side and the switch between the USB adapter and the ANT
// bridge, with stand-ins for the ANT controllers.

#include <gtest/gtest.h>

#include "VLConnector/connector/VLHardwareConnector.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

class FakeAntController : public VLNullAntController {
  public:
    void setNetworkKeys() override { ++networkKeys; }
    void reset() override { ++resets; }
    int networkKeys = 0;
    int resets = 0;
};

class FakeBridge : public VLNullAntBridgeController {
  public:
    int32_t bridgeState() const override { return state; }
    bool enableBridge(bool enable) override {
        VLNullAntBridgeController::enableBridge(enable);
        return enable && state >= 3;
    }
    std::shared_ptr<VLHardwareControllerPrivate> hardwareController() override { return transport; }
    int32_t state = 3;
    std::shared_ptr<VLHardwareControllerPrivate> transport =
        std::make_shared<VLHardwareControllerPrivate>(nullptr, nullptr);
};

class StateRecorder : public VLHardwareConnectorDelegate {
  public:
    void hardwareConnectorStateChanged(VLHardwareConnector&, int32_t state) override {
        states.push_back(state);
    }
    std::vector<int32_t> states;
};

struct AntSide : ::testing::Test {
    platform::ManualRuntime runtime;
    std::shared_ptr<FakeAntController> ant = std::make_shared<FakeAntController>();
    std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
    std::shared_ptr<StateRecorder> app = std::make_shared<StateRecorder>();
    std::shared_ptr<VLHardwareConnector> connector;

    void SetUp() override {
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        parts.antController = ant;
        parts.antBridgeController = bridge;
        connector = VLHardwareConnector::create(parts);
        connector->setDelegate(app);
    }
};

TEST_F(AntSide, AdapterCapabilitiesAndNetworkKeysMakeANTReady) {
    auto adapter = connector->currentAntHardwareController();
    connector->hardwareController(adapter.get(), std::make_shared<VLMeltraInfo>());
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER);
    runtime.runUntilIdle();
    EXPECT_TRUE(app->states.empty());  // setting 0x01 is not reported

    connector->antControllerReceivedMeltraInfo(std::make_shared<VLMeltraInfo>());
    EXPECT_EQ(ant->resets, 1);
    EXPECT_EQ(ant->networkKeys, 1);
    connector->antControllerDidSetNetworkKeys();
    runtime.runUntilIdle();
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
    EXPECT_EQ(app->states, (std::vector<int32_t>{3}));
    EXPECT_TRUE(connector->isMeltraConnected());
    EXPECT_TRUE(connector->isSampleTimerRunning());

    // A connection reset marks resetting and reports; the adapter answers no, so it clears, and
    // the application is told that no reset is under way.
    connector->resetConnections();
    runtime.runUntilIdle();
    EXPECT_EQ(app->states, (std::vector<int32_t>{3, VL_STATE_ANT_USB_ADAPTER | VL_STATE_RESETTING,
                                                 VL_STATE_ANT_USB_ADAPTER}));
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER);

    // The adapter goes: the state keeps only the Bluetooth LE bits.
    connector->setAutoReset(false);
    connector->hardwareControllerDeviceDisconnected(adapter.get());
    runtime.runUntilIdle();
    EXPECT_EQ(connector->currentState(), 0);
    EXPECT_EQ(app->states.back(), 0);
}

TEST_F(AntSide, TheBridgeTakesOverAndHandsBack) {
    auto adapter = connector->currentAntHardwareController();
    EXPECT_TRUE(connector->enableAntBridge(true));
    EXPECT_EQ(connector->currentAntHardwareController(), bridge->transport);
    EXPECT_EQ(bridge->transport->antController(), ant);

    connector->antBridgeDidDisconnect();  // no other transport: back to the adapter
    EXPECT_EQ(connector->currentAntHardwareController(), adapter);
    EXPECT_EQ(bridge->transport->antController(), nullptr);

    // Losing the adapter while the bridge is usable switches with force.
    EXPECT_TRUE(connector->didSwitchToBridgeOnAdapterLoss(adapter.get()));
    EXPECT_EQ(connector->currentAntHardwareController(), bridge->transport);
    connector->hardwareControllerDidConnectMeltra(adapter.get());
    EXPECT_EQ(connector->currentAntHardwareController(), adapter);
    EXPECT_FALSE(bridge->isBridgeEnabled());
}

TEST_F(AntSide, AnAttachedAdapterIsNotLeftWithoutForce) {
    auto adapter = connector->currentAntHardwareController();
    connector->hardwareController(adapter.get(), nullptr);  // 0x01 set
    connector->enableAntBridge(true);
    EXPECT_EQ(connector->currentAntHardwareController(), adapter);
    EXPECT_FALSE(connector->antBridgeDidConnect());
    EXPECT_EQ(connector->currentAntHardwareController(), adapter);
}

}  // namespace
