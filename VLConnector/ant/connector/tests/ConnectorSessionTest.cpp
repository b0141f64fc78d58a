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
    bool madeTheSharedConnector = false;  // then it goes at the end, with its parts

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
        if (madeTheSharedConnector) {
            // Its parts point into this fixture.
            VLHardwareConnector::resetSharedConnector();
            VLHardwareConnector::setSharedParts({});
            stack.runtime.runUntilIdle();
        }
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
    ASSERT_TRUE(stack.pumpUntil([&] { return app->states.size() >= 3; }));
    EXPECT_TRUE(lent->isClosed());
    // Marked resetting (ANT not ready), then the connection reset, then ready again once the
    // restarted radio has its keys: all reported.
    EXPECT_EQ(app->states, (std::vector<int32_t>{0x05, 0x05, 0x03}));
    EXPECT_FALSE(ant->isAntFSChannelPresent());  // the channel pool is rebuilt
    EXPECT_GT(stack.chip->resetCount(), resetsBefore);
}

// The ways the connector resets its connections, each of which restarts the radio.
enum class ResetRoad { AntFSLinkClosed, AntFSDeviceReleased, DiscoveryCancelled };

class NoScanListener : public VLAntScanChannelDelegate {
  public:
    void antScanChannelDidDiscoverDevice(VLAntScanChannel&, const VLAntDeviceInfo&) override {}
};

struct TheAntSideComesBack : ConnectorOnTheStick, ::testing::WithParamInterface<ResetRoad> {
    AntFSApplication fs;
    NoScanListener scan;

    // Takes the road and answers the state reports it makes before the radio is back.
    std::vector<int32_t> takeRoad() {
        switch (GetParam()) {
            case ResetRoad::AntFSLinkClosed: {
                auto lent = std::dynamic_pointer_cast<VLAntFSChannel>(
                    ant->swapInAntFSChannel([](VLAntChannelDelegate* d, uint8_t channel) {
                        return VLAntFSHostChannel::initWithDelegate(d, channel);
                    }));
                app->states.clear();
                connector->closeAntFSChannelAndReset(lent);
                return {0x05, 0x05};  // marked resetting, then the connection reset
            }
            case ResetRoad::AntFSDeviceReleased: {
                fs = AntFSApplication();
                EXPECT_TRUE(connector->requestAntFSDevice(3, &fs));
                EXPECT_TRUE(stack.pumpUntil([&] { return fs.calls == 1; }));
                // The link holds the radio: the ANT side stays down until it is given back.
                stack.pumpFor(5000);
                EXPECT_FALSE(connector->isMeltraConnected());
                EXPECT_TRUE(ant->isAntFSChannelPresent());
                app->states.clear();
                EXPECT_TRUE(connector->releaseAntFSDevice(fs.device));
                return {0x05, 0x05};
            }
            case ResetRoad::DiscoveryCancelled:
                ant->discoverDevicesWithScanChannelDelegate(&scan);
                EXPECT_TRUE(ant->isDiscovering());
                app->states.clear();
                ant->cancelDiscovery();
                return {0x05};
        }
        return {};
    }
};

TEST_P(TheAntSideComesBack, ReadyAgainAfterTheRadioRestarts) {
    openAndWaitReady();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int resetsBefore = stack.chip->resetCount();
        std::vector<int32_t> expected = takeRoad();
        ASSERT_TRUE(stack.pumpUntil([&] {
            return stack.chip->resetCount() > resetsBefore && connector->isMeltraConnected();
        }));
        stack.pumpFor(1000);
        // Capabilities and both keys again, "resetting" cleared, the new state told once.
        expected.push_back(VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
        EXPECT_EQ(app->states, expected);
        EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
        EXPECT_EQ(stack.chip->networkKey(1), VLAntNetworkKey1);
        EXPECT_EQ(stack.chip->networkKey(2), VLAntNetworkKey2);
        ASSERT_NE(connector->meltraInfo(), nullptr);
        EXPECT_EQ(connector->meltraInfo()->maxAntConnections(), 8);
        EXPECT_FALSE(ant->isAntFSChannelPresent());

        // A sensor can be connected again.
        VLError error;
        auto connection =
            connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error);
        ASSERT_TRUE(connection) << error.text;
        ASSERT_TRUE(stack.pumpUntil([&] {
            return connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
        }));
        EXPECT_EQ(connection->deviceNumber(), 1234);
        connection->disconnect();
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->availableChannelCount() == 8; }));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, TheAntSideComesBack,
                         ::testing::Values(ResetRoad::AntFSLinkClosed,
                                           ResetRoad::AntFSDeviceReleased,
                                           ResetRoad::DiscoveryCancelled),
                         [](const ::testing::TestParamInfo<ResetRoad>& info) -> std::string {
                             switch (info.param) {
                                 case ResetRoad::AntFSLinkClosed:
                                     return "AntFSLinkClosed";
                                 case ResetRoad::AntFSDeviceReleased:
                                     return "AntFSDeviceReleased";
                                 case ResetRoad::DiscoveryCancelled:
                                     return "DiscoveryCancelled";
                             }
                             return "Unknown";
                         });

TEST_F(ConnectorOnTheStick, ADeviceGivenUpWithItsLinkHandsItToTheSharedConnector) {
    VLHardwareConnector::setSharedParts(parts());
    madeTheSharedConnector = true;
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
    ASSERT_TRUE(stack.pumpUntil([&] { return app->states.size() >= 3; }));
    EXPECT_TRUE(lent->isClosed());
    EXPECT_EQ(app->states, (std::vector<int32_t>{0x05, 0x05, 0x03}));
}

TEST(ConnectorUtilityApp, TheAddressWithoutSchemesIsTheFixedOne) {
    EXPECT_EQ(VLHardwareConnector::getVorlaFinessUtilityAppUrl(),
              VLVBFirmwareVersionDescriptor::kFixedUtilityAppURL);
}

}  // namespace
