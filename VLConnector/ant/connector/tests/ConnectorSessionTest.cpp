// The connector over the simulated ANT stick through its own USB adapter controller: a session
// opened through the connector brings the stick's capabilities and the ANT side to ready, an
// ANT-FS link is lent through it, and closing a link resets the ANT side.

#include <gtest/gtest.h>

#include "VLConnector/ant/antfs/VLAntFSDevice.h"
#include "VLConnector/ant/antfs/VLAntFSHostChannel.h"
#include "VLConnector/ant/antfs/VLAntFSManagers.h"
#include "VLConnector/ant/connector/VLAntConnectorLink.h"
#include "VLConnector/ant/radio/tests/AntTestSupport.h"
#include "VLConnector/firmware/VLVBFirmwareVersionDescriptor.h"

namespace {

class StateRecorder : public VLHardwareConnectorDelegate {
  public:
    void hardwareConnectorStateChanged(VLHardwareConnector&, int32_t s) override {
        states.push_back(s);
    }
    std::vector<int32_t> states;
};

class AntFSApplication : public VLAntFSDeviceDelegate {
  public:
    void antFSDeviceInstanceCreated(const std::shared_ptr<VLAntFSDevice>& d, bool ok) override {
        device = d;
        success = ok;
        ++calls;
    }
    std::shared_ptr<VLAntFSDevice> device;
    bool success = false;
    int calls = 0;
};

struct ConnectorOnTheStick : ::testing::Test {
    RadioStack stack{8};  // chip, port and clocks; its own controllers stay unused
    std::shared_ptr<VLAntConnectorLink> link = std::make_shared<VLAntConnectorLink>();
    std::shared_ptr<VLAntControllerImpl> ant = VLAntControllerImpl::initWithDelegate(link.get());
    std::shared_ptr<StateRecorder> app = std::make_shared<StateRecorder>();
    std::shared_ptr<VLHardwareConnector> connector;
    int openedStick = -1;

    void SetUp() override {
        connector = VLHardwareConnector::create(parts());
        link->setConnector(connector);
        connector->setDelegate(app);
    }

    VLHardwareConnector::Parts parts() {
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        parts.antController = ant;
        simant::SimAntPort* port = stack.port.get();
        parts.makeUSBHardwareController = [this, port](VLHardwareControllerDelegate* delegate,
                                                       std::shared_ptr<VLAntController> a) {
            auto usb = VLHardwareController::initWithDelegate(delegate, std::move(a));
            usb->setLibOpener([this, port](VLANTLibResponseDelegate* d, uint8_t stick, uint32_t) {
                openedStick = stick;
                return VLANTLib::initWithResponseDelegate(d, port);
            });
            return std::static_pointer_cast<VLHardwareControllerPrivate>(usb);
        };
        return parts;
    }

    void TearDown() override {
        connector->currentAntHardwareController()->closeSession();
        stack.runtime.runUntilIdle();
    }

    void openAndWaitReady() {
        ASSERT_TRUE(connector->openUSBSession(57600));
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        stack.runtime.runUntilIdle();
    }
};

TEST_F(ConnectorOnTheStick, AnOpenedSessionBringsTheCapabilitiesAndTheAntSideToReady) {
    EXPECT_EQ(connector->currentState(), 0);
    EXPECT_EQ(connector->meltraInfo(), nullptr);
    openAndWaitReady();
    EXPECT_EQ(openedStick, 0);  // the short form opens the first stick
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
    EXPECT_EQ(app->states, (std::vector<int32_t>{0x03}));  // setting 0x01 alone is not reported
    ASSERT_NE(connector->meltraInfo(), nullptr);
    EXPECT_EQ(connector->meltraInfo()->maxAntConnections(), 8);
    EXPECT_EQ(connector->availableChannelCount(), 8);
    EXPECT_TRUE(connector->isSampleTimerRunning());
    EXPECT_EQ(stack.chip->networkKey(1), VLAntNetworkKey1);

    EXPECT_FALSE(connector->openUSBSession(57600, 2));  // one session at a time
}

TEST_F(ConnectorOnTheStick, TheLongFormNamesTheStick) {
    EXPECT_TRUE(connector->openUSBSession(57600, 3));
    EXPECT_EQ(openedStick, 3);
}

TEST_F(ConnectorOnTheStick, AnAntFSDeviceIsLentThroughTheConnector) {
    openAndWaitReady();
    AntFSApplication fs;
    EXPECT_FALSE(connector->requestAntFSDevice(11, &fs));  // no such kind
    ASSERT_TRUE(connector->requestAntFSDevice(3, &fs));
    EXPECT_EQ(connector->fsDelegate(), &fs);
    ASSERT_TRUE(stack.pumpUntil([&] { return fs.calls == 1; }));
    ASSERT_TRUE(fs.success);
    EXPECT_EQ(connector->fsDelegate(), nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<VLAntFSHostChannel>(fs.device->antFSChannel()));
    EXPECT_TRUE(ant->isAntFSChannelPresent());
    // The connections were reset before the link took channel 0.
    EXPECT_EQ(app->states.back(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_RESETTING);

    auto lent = fs.device->antFSChannel();
    EXPECT_TRUE(connector->releaseAntFSDevice(fs.device));
    stack.runtime.runUntilIdle();
    EXPECT_TRUE(lent->isClosed());
    EXPECT_EQ(fs.device->antFSChannel(), nullptr);
}

TEST_F(ConnectorOnTheStick, ClosingAnAntFSLinkResetsTheAntSide) {
    openAndWaitReady();
    const int resetsBefore = stack.chip->resetCount();
    auto lent = std::dynamic_pointer_cast<VLAntFSChannel>(
        ant->swapInAntFSChannel([](VLAntChannelDelegate* d, uint8_t channel) {
            return VLAntFSHostChannel::initWithDelegate(d, channel);
        }));
    ASSERT_TRUE(lent);
    app->states.clear();

    connector->closeAntFSChannelAndReset(lent);
    EXPECT_FALSE(lent->isClosed());  // on a worker, not on the caller's thread
    ASSERT_TRUE(stack.pumpUntil([&] { return app->states.size() >= 2; }));
    EXPECT_TRUE(lent->isClosed());
    // Marked resetting (ANT not ready), then the connection reset, both reported.
    EXPECT_EQ(app->states, (std::vector<int32_t>{0x05, 0x05}));
    EXPECT_FALSE(connector->isMeltraConnected());
    EXPECT_EQ(connector->meltraInfo(), nullptr);
    EXPECT_FALSE(ant->isAntFSChannelPresent());  // the channel pool is rebuilt
    ASSERT_TRUE(stack.pumpUntil([&] { return stack.chip->resetCount() > resetsBefore; }));
}

// Each test runs in a process of its own, so this one may make the process's connector.
TEST_F(ConnectorOnTheStick, ADeviceGivenUpWithItsLinkHandsItToTheSharedConnector) {
    VLHardwareConnector::setSharedParts(parts());
    connector = VLHardwareConnector::sharedConnector();
    link->setConnector(connector);
    connector->setDelegate(app);
    openAndWaitReady();
    auto lent = std::dynamic_pointer_cast<VLAntFSChannel>(
        ant->swapInAntFSChannel([](VLAntChannelDelegate* d, uint8_t channel) {
            return VLAntFSHostChannel::initWithDelegate(d, channel);
        }));
    ASSERT_TRUE(lent);
    auto device = VLCreateAntFSDevice(3);
    ASSERT_TRUE(device);
    device->setAntFSChannel(lent);
    app->states.clear();

    device.reset();
    ASSERT_TRUE(stack.pumpUntil([&] { return app->states.size() >= 2; }));
    EXPECT_TRUE(lent->isClosed());
    EXPECT_EQ(app->states, (std::vector<int32_t>{0x05, 0x05}));
}

TEST(ConnectorUtilityApp, TheAddressWithoutSchemesIsTheFixedOne) {
    EXPECT_EQ(VLHardwareConnector::getVorlaFinessUtilityAppUrl(),
              VLVBFirmwareVersionDescriptor::kFixedUtilityAppURL);
}

}  // namespace
