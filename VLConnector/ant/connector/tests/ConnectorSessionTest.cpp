// The connector over the simulated ANT stick through its own USB adapter controller: a session
// opened through the connector brings the stick's capabilities and the ANT side to ready, an
// ANT-FS link is lent through it, and closing a link resets the ANT side.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "VLConnector/ant/antfs/VLAntFSClientBase.h"
#include "VLConnector/ant/antfs/VLAntFSDevice.h"
#include "VLConnector/ant/antfs/VLAntFSHostChannel.h"
#include "VLConnector/ant/antfs/VLAntFSManagers.h"
#include "VLConnector/ant/connector/tests/ConnectorOnTheStick.h"
#include "VLConnector/firmware/VLVBFirmwareVersionDescriptor.h"
#include "ant_lib/antfs/ANTFSClientChannel.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"

namespace {

// An application that asks for a host-side ANT-FS device: its answers and what the device
// told it, in order, in a journal it may share with the state reports.
class FileApplication : public VLAntFileManagerDelegate {
  public:
    void antFSDeviceInstanceCreated(const std::shared_ptr<VLAntFSDevice>& d, bool ok) override {
        device = d;
        success = ok;
        ++answers;
        journal.push_back(ok ? "device" : "no device");
    }
    void antFileManagerReceivedResponse(VLAntFileManager&, VLAntFSResponse r) override {
        if (r == VL_ANTFS_RESPONSE_CONNECTION_LOST) {
            journal.push_back("connection lost");
            if (onLost)
                onLost();
        }
    }
    void antFileManagerReceivedDirectoryInfo(VLAntFileManager&,
                                             const std::shared_ptr<VLAntFSDirectory>&) override {
        journal.push_back("directory");
    }
    void antFileManagerDownloadProgress(VLAntFileManager&, uint32_t bytes) override {
        progress = bytes;
    }
    void antFileManagerDownloadFinished(VLAntFileManager&, bool ok,
                                        const std::optional<std::string>&) override {
        journal.push_back(ok ? "download done" : "download failed");
    }
    void antFileManagerUpdatePasskey(VLAntFileManager&, const uint8_t*, uint8_t) override {}

    int said(const std::string& what) const {
        return static_cast<int>(std::count(journal.begin(), journal.end(), what));
    }
    std::shared_ptr<VLAntFSDevice> device;
    bool success = false;
    int answers = 0;
    uint32_t progress = 0;
    std::vector<std::string> journal;
    std::function<void()> onLost;  // what the owner does on hearing that the link was lost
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
    std::shared_ptr<NoScanListener> scan = std::make_shared<NoScanListener>();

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
                ant->discoverDevicesWithScanChannelDelegate(scan);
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

// A message of the radio's start is lost, as when its link drops and comes back at that very
// moment: the network keys go unanswered, and on the next try the capabilities too (the start
// then goes on with the 4 channels assumed without them). The connector starts the radio again
// until it holds, and reports the ANT side ready once, with the capabilities the radio gives.
struct LostDuringTheStart {
    const char* name;
    bool capabilitiesLostToo;
};

void PrintTo(const LostDuringTheStart& lost, std::ostream* os) {
    *os << lost.name;
}

struct TheRadioStartIsTriedAgain : ConnectorOnTheStick,
                                   ::testing::WithParamInterface<LostDuringTheStart> {
    // A key sent waits, on the test's thread, for its answer until the radio's time is up:
    // while commands go unanswered, that time runs on from another thread whenever the test's
    // thread waits so (one waiter more than the library's own).
    void whileUnanswered(const std::function<void()>& body) {
        stack.radioOnlyFor(10);
        const int libraryWaiters = stack.dsi.waiters();
        std::atomic<bool> over{false};
        std::thread radioTime([&] {
            while (!over)
                if (stack.dsi.waitForWaiters(libraryWaiters + 1, std::chrono::milliseconds(10)))
                    stack.dsi.advance(10);
        });
        body();
        over = true;
        radioTime.join();
    }
};

TEST_P(TheRadioStartIsTriedAgain, UntilTheAntSideIsReady) {
    constexpr uint8_t kNetworkKey = 0x46, kRequest = 0x4D;
    const auto keysSent = [&] { return stack.chip->hostMessages(kNetworkKey).size(); };
    stack.chip->ignoreCommand(kNetworkKey);
    ASSERT_TRUE(connector->openUSBSession(57600));
    whileUnanswered([&] {
        ASSERT_TRUE(stack.pumpUntil([&] { return keysSent() >= 2; }));
        if (GetParam().capabilitiesLostToo) {
            stack.chip->ignoreCommand(kRequest);
            ASSERT_TRUE(stack.pumpUntil([&] { return keysSent() >= 4; }))
                << "the unconfirmed start is never tried again";
        }
    });
    EXPECT_FALSE(connector->isMeltraConnected());
    const size_t requestsBefore = stack.chip->hostMessages(kRequest).size();

    stack.chip->clearScript();  // the link holds from now on
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }))
        << "the unconfirmed start is never tried again";
    EXPECT_GT(stack.chip->hostMessages(kRequest).size(), requestsBefore);
    const size_t keysWhenReady = keysSent();
    stack.pumpFor(10000);  // a start that held is not tried again
    EXPECT_EQ(keysSent(), keysWhenReady);
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
    EXPECT_EQ(app->states, (std::vector<int32_t>{0x03}));
    ASSERT_NE(connector->meltraInfo(), nullptr);
    EXPECT_EQ(connector->meltraInfo()->maxAntConnections(), 8);
    EXPECT_EQ(stack.chip->networkKey(1), VLAntNetworkKey1);

    VLError error;
    auto strap =
        connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error);
    ASSERT_TRUE(strap) << error.text;
    EXPECT_TRUE(stack.pumpUntil(
        [&] { return strap->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED; }));
}

INSTANTIATE_TEST_SUITE_P(EveryLoss, TheRadioStartIsTriedAgain,
                         ::testing::Values(LostDuringTheStart{"NetworkKeys", false},
                                           LostDuringTheStart{"NetworkKeysThenCapabilities", true}),
                         [](const ::testing::TestParamInfo<LostDuringTheStart>& info) {
                             return info.param.name;
                         });

// Every road by which the connector resets its connections, taken while an ANT-FS link holds
// channel 0, and the adapter lost while the connector is told not to reset on its own.
enum class LentRoad { Reset, AdapterDropped, AdapterDroppedWithoutAutoReset, DiscoveryRefused };

struct AResetWithALinkLent : ConnectorOnTheStick, ::testing::WithParamInterface<LentRoad> {
    FileApplication fs;
    std::shared_ptr<NoScanListener> scan = std::make_shared<NoScanListener>();
    std::shared_ptr<VLAntFSChannel> lent;

    void takeRoad() {
        switch (GetParam()) {
            case LentRoad::Reset:
                connector->resetConnections();
                break;
            case LentRoad::AdapterDropped:
            case LentRoad::AdapterDroppedWithoutAutoReset:
                connector->setAutoReset(GetParam() == LentRoad::AdapterDropped);
                connector->currentAntHardwareController()->closeSession();
                // Told while the adapter is away, not only once it is back.
                ASSERT_TRUE(stack.pumpUntil([&] { return fs.said("connection lost") > 0; }));
                EXPECT_TRUE(lent->isClosed());
                ASSERT_TRUE(connector->openUSBSession(57600));  // and it is back
                break;
            case LentRoad::DiscoveryRefused:
                // Refused while the link holds a channel: the refusal resets the connections.
                ant->discoverDevicesWithScanChannelDelegate(scan);
                EXPECT_FALSE(ant->isDiscovering());
                ant->cancelDiscovery();  // no retry: the application gave up
                break;
        }
    }
};

TEST_P(AResetWithALinkLent, TheLinkIsClosedAndItsOwnerToldBeforeTheSideIsReady) {
    openAndWaitReady();
    ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &fs));
    ASSERT_TRUE(stack.pumpUntil([&] { return fs.answers == 1; }));
    ASSERT_TRUE(fs.success);
    lent = fs.device->antFSChannel();
    ASSERT_TRUE(lent);
    stack.pumpFor(2000);
    ASSERT_FALSE(connector->isMeltraConnected());  // the link holds the radio

    bool closedWhenReady = false;
    app->onState = [&](int32_t s) {
        fs.journal.push_back("state " + std::to_string(s));
        if (s & VL_STATE_ANT_READY)
            closedWhenReady = lent->isClosed();
    };
    ASSERT_NO_FATAL_FAILURE(takeRoad());
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    stack.pumpFor(1000);
    EXPECT_TRUE(lent->isClosed());
    EXPECT_TRUE(closedWhenReady);
    EXPECT_EQ(fs.said("connection lost"), 1) << ::testing::PrintToString(fs.journal);
    const auto lost = std::find(fs.journal.begin(), fs.journal.end(), "connection lost");
    const auto ready = std::find(fs.journal.begin(), fs.journal.end(), "state 3");
    EXPECT_LT(lost, ready) << ::testing::PrintToString(fs.journal);
    EXPECT_EQ(fs.journal.back(), "state 3") << ::testing::PrintToString(fs.journal);
    EXPECT_EQ(fs.answers, 1);
    EXPECT_FALSE(ant->isAntFSChannelPresent());
    // The link taken back never starts again: channel 0 is another's now.
    auto manager = std::dynamic_pointer_cast<VLAntFileManager>(fs.device);
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->connectToDevice(nullptr, 0));

    // The next sensor takes channel 0, which nothing else holds now.
    VLError error;
    auto connection =
        connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error);
    ASSERT_TRUE(connection) << error.text;
    auto first = ant->channel(0)->connectionInfo();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->outermostConnection(), connection);
    ASSERT_TRUE(stack.pumpUntil(
        [&] { return connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED; }));
    connection->disconnect();
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->availableChannelCount() == 8; }));

    // Given back afterwards: nothing more is said, and the side stays ready.
    app->onState = nullptr;
    EXPECT_TRUE(connector->releaseAntFSDevice(fs.device));
    ASSERT_TRUE(stack.pumpUntil([&] {
        return connector->currentState() == (VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY) &&
               app->states.back() == (VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
    }));
    EXPECT_EQ(fs.said("connection lost"), 1);
    EXPECT_EQ(fs.answers, 1);
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, AResetWithALinkLent,
                         ::testing::Values(LentRoad::Reset, LentRoad::AdapterDropped,
                                           LentRoad::AdapterDroppedWithoutAutoReset,
                                           LentRoad::DiscoveryRefused),
                         [](const ::testing::TestParamInfo<LentRoad>& info) -> std::string {
                             switch (info.param) {
                                 case LentRoad::Reset:
                                     return "Reset";
                                 case LentRoad::AdapterDropped:
                                     return "AdapterDropped";
                                 case LentRoad::AdapterDroppedWithoutAutoReset:
                                     return "AdapterDroppedWithoutAutoReset";
                                 case LentRoad::DiscoveryRefused:
                                     return "DiscoveryRefused";
                             }
                             return "Unknown";
                         });

// A link that holds channel 0 when the radio comes back by another way (its capabilities asked
// again, as after a reset that came while the link was being lent): the pool keeps the link, the
// side stays resetting, and no sensor is put beside it until the link is given back.
TEST_F(ConnectorOnTheStick, TheRadioBackWithALinkLentLeavesTheLinkItsChannel) {
    openAndWaitReady();
    auto lent = std::dynamic_pointer_cast<VLAntFSChannel>(
        ant->swapInAntFSChannel([](VLAntChannelDelegate* d, uint8_t channel) {
            return VLAntFSHostChannel::initWithDelegate(d, channel);
        }));
    ASSERT_TRUE(lent);
    ant->requestCapabilities();
    stack.pumpFor(3000);
    EXPECT_EQ(ant->channel(0), lent);
    EXPECT_FALSE(lent->isClosed());
    EXPECT_FALSE(connector->isMeltraConnected());
    EXPECT_EQ(app->states.back(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_RESETTING);
    VLError error;
    EXPECT_FALSE(
        connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error));
    EXPECT_EQ(error.code, 1);

    connector->closeAntFSChannelAndReset(lent);
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    EXPECT_TRUE(lent->isClosed());
    EXPECT_FALSE(ant->isAntFSChannelPresent());
}

// The adapter goes while a request's link is still being made: the link, dead with it, is not
// handed out (the requester is answered NO, once), whether or not the connector resets on its own,
// and the side is ready when the adapter is back.
TEST_F(ConnectorOnTheStick, ARequestWhoseAdapterGoesBeforeItsLinkIsHandedOutIsAnsweredNo) {
    for (const bool autoReset : {true, false}) {
        SCOPED_TRACE(autoReset ? "auto-reset" : "no auto-reset");
        openAndWaitReady();
        connector->setAutoReset(autoReset);
        FileApplication fs;
        ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &fs));
        connector->currentAntHardwareController()->closeSession();
        ASSERT_TRUE(stack.pumpUntil([&] { return fs.answers > 0; }));
        stack.pumpFor(2000);
        EXPECT_FALSE(fs.success);
        EXPECT_EQ(fs.answers, 1);
        EXPECT_EQ(fs.said("connection lost"), 0);
        EXPECT_FALSE(ant->isAntFSChannelPresent());

        ASSERT_TRUE(connector->openUSBSession(57600));
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        stack.pumpFor(1000);
        EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
        VLError error;
        auto connection =
            connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error);
        ASSERT_TRUE(connection) << error.text;
        ASSERT_TRUE(stack.pumpUntil([&] {
            return connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
        }));
        connection->disconnect();
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->availableChannelCount() == 8; }));
        connector->currentAntHardwareController()->closeSession();
        stack.pumpFor(1000);
    }
}

// The connector's stick and a watch that offers its files over ANT-FS, on one stretch of air:
// the application borrows a link through the connector, pairs with the watch and downloads.
struct ConnectorAndAWatch : ConnectorOnTheStick {
    ConnectorAndAWatch() : ConnectorOnTheStick(std::make_shared<simant::SimAntAir>()) {}

    simant::SimAntPort watchPort{air->addChip()};
    VLANTLibWrapper watchLib;
    ANTFSClientChannel watch;
    std::vector<uint8_t> file;

    void SetUp() override {
        ConnectorOnTheStick::SetUp();
        for (int i = 0; i < 4000; ++i)
            file.push_back(static_cast<uint8_t>(i * 7 + 3));
        ASSERT_TRUE(watchLib.ANT_Init(&watchPort));
        ASSERT_TRUE(watchLib.ANTFS_Init(&watch, 0));
        ASSERT_TRUE(stack.pumpUntil(
            [&] { return watch.WaitForResponse(0) == ANTFS_CLIENT_RESPONSE_INIT_PASS; }));
        ANTFS_CLIENT_PARAMS params;
        params.ulSerialNumber = 0x0BADCAFE;
        params.usBeaconDeviceType = 0x0101;
        params.usBeaconDeviceManufID = 0x00FF;
        params.ucBeaconFrequency = 50;
        params.ucLinkPeriod = 4;
        params.bPairingEnabled = true;
        params.bDataAvailable = true;
        params.ucAuthType = 3;
        params.ucBeaconTimeout = 255;
        ASSERT_TRUE(watch.ConfigureClientParameters(params));
        uint8_t key[8];
        std::fill(std::begin(key), std::end(key), 0x5E);  // the network the FIT managers use
        watch.SetNetworkKey(0, key);
        const std::string passkey = "pass";
        watch.SetPassKey(reinterpret_cast<const uint8_t*>(passkey.data()),
                         static_cast<uint8_t>(passkey.size()));
        ASSERT_EQ(watch.OpenBeacon(), 1);
        ASSERT_TRUE(stack.pumpUntil(
            [&] { return watch.WaitForResponse(0) == ANTFS_CLIENT_RESPONSE_BEACON_OPEN; }));
    }

    void TearDown() override {
        watch.Close();
        watchLib.ANT_Close();
        ConnectorOnTheStick::TearDown();
    }

    // The watch's owner: pairs with whoever asks and offers its file for every download.
    void serveWatch() {
        for (ANTFS_CLIENT_RESPONSE r = watch.WaitForResponse(0); r != ANTFS_CLIENT_RESPONSE_NONE;
             r = watch.WaitForResponse(0)) {
            if (r == ANTFS_CLIENT_RESPONSE_PAIRING_REQUEST)
                watch.SendPairingResponse(1);
            if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST) {
                ANTFS_REQUEST_PARAMS request;
                if (watch.GetRequestParameters(&request)) {
                    const ANTFS_DOWNLOAD_PARAMS params{request.usFileIndex, 0};
                    watch.SendDownloadResponse(0, &params, static_cast<uint32_t>(file.size()),
                                               file.data());
                }
            }
        }
    }

    void borrowLink(FileApplication& fs) {
        ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &fs));
        ASSERT_TRUE(stack.pumpUntil([&] { return fs.answers == 1; }));
        ASSERT_TRUE(fs.success);
    }

    // Has the borrowed link find the watch, which asks its owner whether to pair.
    void findTheWatch(FileApplication& fs) {
        auto manager = std::dynamic_pointer_cast<VLAntFileManager>(fs.device);
        ASSERT_TRUE(manager);
        ASSERT_TRUE(manager->connectToDevice(nullptr, 0));
        ASSERT_TRUE(stack.pumpUntil(
            [&] { return watch.GetStatus() == ANTFS_CLIENT_STATE_PAIRING_WAIT_FOR_RESPONSE; }));
    }

    // Pairs the borrowed link with the watch, which then waits in transport for requests.
    void pairWithTheWatch(FileApplication& fs) {
        ASSERT_NO_FATAL_FAILURE(findTheWatch(fs));
        ASSERT_TRUE(stack.pumpUntil([&] {
            serveWatch();
            return watch.GetStatus() == ANTFS_CLIENT_STATE_TRANSPORT &&
                   fs.device->antFSChannel() != nullptr;
        })) << ::testing::PrintToString(fs.journal);
    }

    // Pairs the borrowed link with the watch and starts the download of its file.
    void startDownload(FileApplication& fs) {
        ASSERT_NO_FATAL_FAILURE(pairWithTheWatch(fs));
        auto manager = std::dynamic_pointer_cast<VLAntFileManager>(fs.device);
        // Authenticated: the host may ask for files once it is in transport too.
        ASSERT_TRUE(stack.pumpUntil([&] {
            serveWatch();
            return manager->requestFile(5, static_cast<uint32_t>(file.size()));
        }));
    }
};

TEST_F(ConnectorAndAWatch, AFileIsDownloadedThroughALentLink) {
    openAndWaitReady();
    FileApplication fs;
    ASSERT_NO_FATAL_FAILURE(borrowLink(fs));
    ASSERT_NO_FATAL_FAILURE(startDownload(fs));
    ASSERT_TRUE(stack.pumpUntil([&] {
        serveWatch();
        return fs.said("download done") + fs.said("download failed") > 0;
    }));
    EXPECT_EQ(fs.said("download done"), 1) << ::testing::PrintToString(fs.journal);
    EXPECT_TRUE(connector->releaseAntFSDevice(fs.device));
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
}

// A FIT device's directory, whose download the owner was told had passed, is held back while its
// settings file is read; the stick pulled then still lets the directory reach the owner (without
// settings), once, before the news that the connection was lost.
TEST_F(ConnectorAndAWatch, ADirectoryHeldForItsSettingsReachesTheOwnerWhenTheStickIsPulled) {
    openAndWaitReady();
    FileApplication fs;
    ASSERT_NO_FATAL_FAILURE(borrowLink(fs));
    ASSERT_NO_FATAL_FAILURE(findTheWatch(fs));
    auto manager = std::dynamic_pointer_cast<VLAntFileManager>(fs.device);
    ASSERT_TRUE(stack.pumpUntil([&] {
        serveWatch();
        return manager->requestDirectoryInfo();
    }));
    // An activity file at index 5 and the settings file at index 6.
    std::vector<uint8_t> directory{1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& [index, subType, size] : {std::tuple<uint8_t, uint8_t, uint8_t>{5, 4, 200},
                                               std::tuple<uint8_t, uint8_t, uint8_t>{6, 2, 86}}) {
        const uint8_t entry[16] = {index, 0, 0x80, subType, 1, 0, 0, 0x80, size};
        directory.insert(directory.end(), entry, entry + 16);
    }
    bool settingsAsked = false;
    ASSERT_TRUE(stack.pumpUntil([&] {
        for (ANTFS_CLIENT_RESPONSE r = watch.WaitForResponse(0); r != ANTFS_CLIENT_RESPONSE_NONE;
             r = watch.WaitForResponse(0)) {
            ANTFS_REQUEST_PARAMS request;
            if (r != ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST ||
                !watch.GetRequestParameters(&request))
                continue;
            if (request.usFileIndex == 0) {
                const ANTFS_DOWNLOAD_PARAMS params{0, 0};
                watch.SendDownloadResponse(0, &params, static_cast<uint32_t>(directory.size()),
                                           directory.data());
            } else {
                settingsAsked = request.usFileIndex == 6;  // held: the watch does not answer
            }
        }
        return settingsAsked;
    })) << ::testing::PrintToString(fs.journal);
    EXPECT_EQ(fs.said("directory"), 0);

    connector->currentAntHardwareController()->closeSession();
    ASSERT_TRUE(stack.pumpUntil([&] { return fs.said("connection lost") > 0; }));
    stack.pumpFor(1000);
    EXPECT_EQ(fs.journal, (std::vector<std::string>{"device", "directory", "connection lost"}));
}

// The stick pulled and put back at once while a link is being made for a request, whether or
// not the connector resets on its own. The request is answered once; a link handed out that
// the pull's reset takes back is told lost, once. Either way the application downloads its file
// afterwards: through the link handed out, which works on the stick that is back, or through
// the link of a request made again once the side is ready.
struct AStickPulledAndBackWhileALinkIsMade : ConnectorAndAWatch,
                                             ::testing::WithParamInterface<bool> {};

TEST_P(AStickPulledAndBackWhileALinkIsMade, LeavesTheSideUsable) {
    openAndWaitReady();
    connector->setAutoReset(GetParam());
    FileApplication fs;
    ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &fs));
    connector->currentAntHardwareController()->closeSession();
    ASSERT_TRUE(connector->openUSBSession(57600));
    ASSERT_TRUE(stack.pumpUntil([&] { return fs.answers > 0; }));
    stack.pumpFor(2000);
    EXPECT_EQ(fs.answers, 1);
    EXPECT_LE(fs.said("connection lost"), fs.success ? 1 : 0);  // nothing lent, nothing lost
    const bool usable = fs.success && fs.said("connection lost") == 0;
    FileApplication again;
    FileApplication& user = usable ? fs : again;
    if (!usable) {
        if (fs.success) {
            EXPECT_TRUE(connector->releaseAntFSDevice(fs.device));
        }
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        ASSERT_NO_FATAL_FAILURE(borrowLink(again));
    }
    ASSERT_NO_FATAL_FAILURE(startDownload(user)) << ::testing::PrintToString(user.journal);
    ASSERT_TRUE(stack.pumpUntil([&] {
        serveWatch();
        return user.said("download done") + user.said("download failed") > 0;
    }));
    EXPECT_EQ(user.said("download done"), 1) << ::testing::PrintToString(user.journal);
    EXPECT_TRUE(connector->releaseAntFSDevice(user.device));
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    stack.pumpFor(1000);
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
}

INSTANTIATE_TEST_SUITE_P(AutoResetOnAndOff, AStickPulledAndBackWhileALinkIsMade, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithAutoReset" : "WithoutAutoReset");
                         });

// The stick pulled while a lent link waits for the watch's owner to pair, or downloads a file,
// whether or not the connector resets on its own: once, twice in a row, or put back at once,
// before the link it took has been closed. The owner is told once that the connection was lost
// (a download never says it went through), and once the stick is back the side is ready and a
// sensor can connect.
enum class Moment { Pairing, Download };
enum class Pull { Once, Twice, BackAtOnce };
void PrintTo(Moment m, std::ostream* out) {
    *out << (m == Moment::Pairing ? "while pairing" : "during a download");
}
void PrintTo(Pull p, std::ostream* out) {
    *out << (p == Pull::Once ? "pulled once" : p == Pull::Twice ? "pulled twice" : "back at once");
}

struct AStickPulledFromALentLink : ConnectorAndAWatch,
                                   ::testing::WithParamInterface<std::tuple<Moment, Pull, bool>> {};

TEST_P(AStickPulledFromALentLink, TellsTheOwnerOnceAndTheSideComesBack) {
    const auto [moment, pull, autoReset] = GetParam();
    openAndWaitReady();
    connector->setAutoReset(autoReset);
    FileApplication fs;
    ASSERT_NO_FATAL_FAILURE(borrowLink(fs));
    if (moment == Moment::Pairing) {
        ASSERT_NO_FATAL_FAILURE(findTheWatch(fs));
    } else {
        ASSERT_NO_FATAL_FAILURE(startDownload(fs));
        // The answer breaks off in the air after 100 packets, and nothing gets through after:
        // the download stays under way.
        auto packets = std::make_shared<std::atomic<int>>(0);
        air->setInFlight([packets](uint8_t id, uint8_t, simant::Bytes&) {
            return (id == 0x50 ? ++*packets : packets->load()) <= 100;
        });
        ASSERT_TRUE(stack.pumpUntil([&] {
            serveWatch();
            return fs.progress > 0;
        }));
    }
    auto lent = fs.device->antFSChannel();
    ASSERT_TRUE(lent);

    auto adapter = connector->currentAntHardwareController();
    adapter->closeSession();
    if (pull == Pull::Twice) {
        ASSERT_TRUE(stack.pumpUntil([&] { return fs.said("connection lost") > 0; }));
        ASSERT_TRUE(connector->openUSBSession(57600));
        adapter->closeSession();  // gone again before the side was ready
    }
    if (pull != Pull::BackAtOnce) {
        ASSERT_TRUE(stack.pumpUntil([&] { return fs.said("connection lost") > 0; }));
    }
    air->setInFlight(nullptr);
    ASSERT_TRUE(connector->openUSBSession(57600));
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }))
        << ::testing::PrintToString(fs.journal) << " state " << connector->currentState();
    stack.pumpFor(2000);
    EXPECT_TRUE(lent->isClosed());
    EXPECT_EQ(fs.said("connection lost"), 1) << ::testing::PrintToString(fs.journal);
    EXPECT_EQ(fs.said("download done"), 0) << ::testing::PrintToString(fs.journal);
    EXPECT_LE(fs.said("download failed"), 1) << ::testing::PrintToString(fs.journal);
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
    EXPECT_FALSE(ant->isAntFSChannelPresent());

    VLError error;
    auto connection =
        connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error);
    ASSERT_TRUE(connection) << error.text;
    ASSERT_TRUE(stack.pumpUntil(
        [&] { return connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED; }));
    connection->disconnect();
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->availableChannelCount() == 8; }));

    // Given back afterwards: nothing more is said, and the side stays ready.
    EXPECT_TRUE(connector->releaseAntFSDevice(fs.device));
    stack.pumpFor(2000);
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
    EXPECT_EQ(fs.said("connection lost"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMoment, AStickPulledFromALentLink,
    ::testing::Combine(::testing::Values(Moment::Pairing, Moment::Download),
                       ::testing::Values(Pull::Once, Pull::Twice, Pull::BackAtOnce),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Moment, Pull, bool>>& info) -> std::string {
        const Pull pull = std::get<1>(info.param);
        return std::string(std::get<0>(info.param) == Moment::Pairing ? "Pairing" : "Download") +
               (pull == Pull::Once    ? "Once"
                : pull == Pull::Twice ? "Twice"
                                      : "BackAtOnce") +
               (std::get<2>(info.param) ? "WithAutoReset" : "WithoutAutoReset");
    });

// A release that is taken while a request is still to be answered cancels it: the requester is
// answered NO, once, the link its worker made is given back, and the next request is served. The
// device released is one the application still holds after a reset took its link back (the ANT
// side is ready again, so a request is taken). A release that is refused (no device, or one given
// back before) changes nothing: the request is answered with its device, once.
TEST_F(ConnectorOnTheStick, ARequestCancelledByAReleaseIsAnsweredNoOnce) {
    openAndWaitReady();
    auto holdADeviceWhoseLinkWasTakenBack = [&](FileApplication& owner) {
        ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &owner));
        ASSERT_TRUE(stack.pumpUntil([&] { return owner.answers == 1; }));
        ASSERT_TRUE(owner.success);
        connector->resetConnections();
        ASSERT_TRUE(stack.pumpUntil(
            [&] { return owner.said("connection lost") == 1 && connector->isMeltraConnected(); }));
    };
    std::shared_ptr<VLAntFSDevice> givenBack;
    enum class When { BeforeItsWorker, WhileTheRadioResetsForIt };
    for (When when : {When::BeforeItsWorker, When::WhileTheRadioResetsForIt}) {
        SCOPED_TRACE(when == When::BeforeItsWorker ? "before its worker" : "during the reset");
        FileApplication held;
        ASSERT_NO_FATAL_FAILURE(holdADeviceWhoseLinkWasTakenBack(held));
        givenBack = held.device;
        FileApplication fs;
        ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &fs));
        if (when == When::BeforeItsWorker) {
            EXPECT_TRUE(connector->releaseAntFSDevice(held.device));
        } else {
            app->onState = [&](int32_t s) {
                if (s & VL_STATE_RESETTING) {
                    app->onState = nullptr;
                    EXPECT_TRUE(connector->releaseAntFSDevice(held.device));
                }
            };
        }
        EXPECT_EQ(connector->fsDelegate(), when == When::BeforeItsWorker ? nullptr : &fs);
        ASSERT_TRUE(stack.pumpUntil([&] { return fs.answers > 0; }));
        EXPECT_FALSE(fs.success);
        EXPECT_EQ(fs.device, nullptr);
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        stack.pumpFor(1000);
        EXPECT_EQ(fs.answers, 1);
        EXPECT_FALSE(ant->isAntFSChannelPresent());
        EXPECT_EQ(connector->fsDelegate(), nullptr);
    }

    // Refused releases leave the request to its answer; each device served is released.
    for (const bool withDevice : {false, true}) {
        SCOPED_TRACE(withDevice ? "a device given back before" : "no device");
        FileApplication fs;
        ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &fs));
        EXPECT_FALSE(connector->releaseAntFSDevice(withDevice ? givenBack : nullptr));
        EXPECT_EQ(connector->fsDelegate(), &fs);
        ASSERT_TRUE(stack.pumpUntil([&] { return fs.answers > 0; }));
        EXPECT_TRUE(fs.success);
        ASSERT_TRUE(fs.device);
        stack.pumpFor(1000);
        EXPECT_EQ(fs.answers, 1);
        EXPECT_TRUE(connector->releaseAntFSDevice(fs.device));
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        EXPECT_EQ(fs.answers, 1);
    }
}

// A link taken back by a reset is dead already: resets that come on top of it (twice in a row)
// tell its owner once, and the owner giving it back afterwards (often from inside the "connection
// lost" news itself) restarts nothing, so a sensor connected meanwhile stays connected.
TEST_F(ConnectorOnTheStick, ALinkTakenBackIsGivenBackWithoutAnotherReset) {
    openAndWaitReady();
    FileApplication fs;
    ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &fs));
    ASSERT_TRUE(stack.pumpUntil([&] { return fs.answers == 1; }));
    ASSERT_TRUE(fs.success);
    auto lent = fs.device->antFSChannel();
    ASSERT_TRUE(lent);
    stack.pumpFor(2000);

    connector->resetConnections();
    connector->resetConnections();
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    stack.pumpFor(2000);
    EXPECT_TRUE(lent->isClosed());
    EXPECT_EQ(fs.said("connection lost"), 1) << ::testing::PrintToString(fs.journal);
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);

    VLError error;
    auto connection =
        connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error);
    ASSERT_TRUE(connection) << error.text;
    ASSERT_TRUE(stack.pumpUntil(
        [&] { return connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED; }));
    const auto reported = app->states.size();
    EXPECT_TRUE(connector->releaseAntFSDevice(fs.device));
    stack.pumpFor(5000);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(app->states.size(), reported) << ::testing::PrintToString(app->states);
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
    EXPECT_EQ(fs.said("connection lost"), 1);
    EXPECT_EQ(fs.answers, 1);
    connection->disconnect();
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->availableChannelCount() == 8; }));
}

// A device object whose link has ended already (given back by a release, or taken back by a
// reset) is given back again, or given up, without another reset: a sensor connected meanwhile
// stays connected and nothing is reported; a second release gives nothing back (NO).
TEST_F(ConnectorOnTheStick, ADeviceWhoseLinkEndedIsGivenUpWithoutAnotherReset) {
    // The shared connector: a device object given up with its link hands the link to it.
    VLHardwareConnector::setSharedParts(parts());
    connector = VLHardwareConnector::sharedConnector();
    link->setConnector(connector);
    connector->setDelegate(app);
    openAndWaitReady();
    const struct {
        const char* moment;
        bool takenBack;  // by a reset, else given back by a release
        bool dropped;    // then given up, else released (again)
    } cases[] = {
        {"released twice", false, false},
        {"given up after a reset took its link back", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        FileApplication fs;
        ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &fs));
        ASSERT_TRUE(stack.pumpUntil([&] { return fs.answers == 1; }));
        ASSERT_TRUE(fs.success);
        auto lent = fs.device->antFSChannel();
        ASSERT_TRUE(lent);
        if (c.takenBack) {
            connector->resetConnections();
        } else {
            EXPECT_TRUE(connector->releaseAntFSDevice(fs.device));
        }
        ASSERT_TRUE(
            stack.pumpUntil([&] { return connector->isMeltraConnected() && lent->isClosed(); }));
        stack.pumpFor(1000);

        VLError error;
        auto strap =
            connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error);
        ASSERT_TRUE(strap) << error.text;
        ASSERT_TRUE(stack.pumpUntil(
            [&] { return strap->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED; }));
        const auto reported = app->states.size();
        if (c.dropped) {
            fs.device.reset();
        } else {
            EXPECT_FALSE(connector->releaseAntFSDevice(fs.device));
        }
        stack.pumpFor(3000);
        EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        EXPECT_EQ(app->toldDisconnected(strap), 0);
        EXPECT_EQ(app->states.size(), reported) << ::testing::PrintToString(app->states);
        EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
        strap->disconnect();
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->availableChannelCount() == 8; }));
    }
}

// The owner hearing that a reset took its link back gives the device back and asks for another
// from inside that news: the side is still resetting, so the request is refused at once (no
// answer owed) and nothing locks up; asked again once the side is ready, it is answered once with
// a link that the finished reset leaves alone.
TEST_F(ConnectorOnTheStick, AnOwnerAsksAgainFromInsideTheConnectionLostNews) {
    openAndWaitReady();
    FileApplication fs;
    FileApplication next;
    ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &fs));
    ASSERT_TRUE(stack.pumpUntil([&] { return fs.answers == 1; }));
    ASSERT_TRUE(fs.success);
    int heard = 0;
    fs.onLost = [&] {
        ++heard;
        EXPECT_TRUE(connector->releaseAntFSDevice(fs.device));
        EXPECT_FALSE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &next));
    };
    connector->resetConnections();
    ASSERT_TRUE(stack.pumpUntil([&] { return heard == 1 && connector->isMeltraConnected(); }));
    ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &next));
    ASSERT_TRUE(stack.pumpUntil([&] { return next.answers == 1; }));
    ASSERT_TRUE(next.success);
    auto link = next.device->antFSChannel();
    ASSERT_TRUE(link);
    stack.pumpFor(3000);
    EXPECT_FALSE(link->isClosed());
    EXPECT_EQ(next.said("connection lost"), 0) << ::testing::PrintToString(next.journal);
    EXPECT_EQ(fs.said("connection lost"), 1);
    EXPECT_EQ(fs.answers, 1);
    EXPECT_EQ(next.answers, 1);
    EXPECT_TRUE(connector->releaseAntFSDevice(next.device));
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
}

// An application of the client kind (the fitness-equipment watch): its answer, and how often it
// was told that the connection was lost.
class ClientKindApplication : public VLAntFSClientDelegate {
  public:
    void antFSDeviceInstanceCreated(const std::shared_ptr<VLAntFSDevice>& d, bool ok) override {
        device = d;
        success = ok;
        ++answers;
    }
    void antFSClientReceivedResponse(VLAntFSClientBase&, VLAntFSResponse r) override {
        if (r == VL_ANTFS_RESPONSE_CONNECTION_LOST)
            ++lost;
    }
    std::shared_ptr<VLAntFSDevice> device;
    bool success = false;
    int answers = 0, lost = 0;
};

// A reset takes a lent link back while the application starts it on another thread, round after
// round, for a link of each kind. Whichever comes first, once the reset is done nothing of the
// link runs (it is closed, its threads have ended, its engine has let go of the radio, so the next
// link starts), and its owner is told once that the connection was lost.
TEST_F(ConnectorOnTheStick, AResetWhileALinkStartsLeavesNothingOfTheLinkRunning) {
    openAndWaitReady();
    for (const int32_t kind : {VL_ANTFS_DEVICE_FE_WATCH, VL_ANTFS_DEVICE_FIT_GENERIC}) {
        const bool client = kind == VL_ANTFS_DEVICE_FE_WATCH;
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(std::string(client ? "client" : "host") + " link, round " +
                         std::to_string(round));
            ClientKindApplication clientApp;
            FileApplication hostApp;
            ASSERT_TRUE(connector->requestAntFSDevice(
                kind, client ? static_cast<VLAntFSDeviceDelegate*>(&clientApp) : &hostApp));
            ASSERT_TRUE(stack.pumpUntil([&] { return clientApp.answers + hostApp.answers == 1; }));
            auto device = client ? clientApp.device : hostApp.device;
            ASSERT_TRUE(device);
            auto lent = device->antFSChannel();
            ASSERT_TRUE(lent);

            std::atomic<bool> starting{false}, done{false};
            std::thread starter([&, device] {
                starting = true;
                if (auto watch = std::dynamic_pointer_cast<VLAntFSClientBase>(device))
                    watch->startAntFSClient();
                else if (auto manager = std::dynamic_pointer_cast<VLAntFileManager>(device))
                    manager->connectToDevice(nullptr, 0);
                done = true;
            });
            while (!starting)
                std::this_thread::yield();
            connector->resetConnections();
            const bool ended =
                stack.pumpUntil([&] { return done && connector->isMeltraConnected(); });
            stack.pumpUntil([&] { return done.load(); });
            starter.join();
            ASSERT_TRUE(ended);
            stack.pumpFor(1000);
            EXPECT_TRUE(lent->isClosed());
            EXPECT_FALSE(lent->threadsRunning());
            EXPECT_EQ(clientApp.lost + hostApp.said("connection lost"), 1);
            EXPECT_TRUE(connector->releaseAntFSDevice(device));
            ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        }
    }
}

// An application that gives its device back from a worker while the main thread tells it of the
// download's progress: on the first news a worker releases the device, and the news waits a while
// for the release to return. The release waits for the news under way instead, and nothing is
// told to the delegate once it has returned (the application may free it then).
class ReleasedFromAWorker : public FileApplication {
  public:
    std::atomic<bool> releaseReturned{false};
    int toldAfterRelease = 0;
    std::function<void()> onFirstProgress;

    void antFileManagerReceivedResponse(VLAntFileManager& m, VLAntFSResponse r) override {
        check();
        FileApplication::antFileManagerReceivedResponse(m, r);
    }
    void antFileManagerReceivedDirectoryInfo(VLAntFileManager& m,
                                             const std::shared_ptr<VLAntFSDirectory>& d) override {
        check();
        FileApplication::antFileManagerReceivedDirectoryInfo(m, d);
    }
    void antFileManagerDownloadProgress(VLAntFileManager& m, uint32_t bytes) override {
        check();
        FileApplication::antFileManagerDownloadProgress(m, bytes);
        if (auto first = std::exchange(onFirstProgress, nullptr))
            first();
        check();  // still being told when the release returned
    }
    void antFileManagerDownloadFinished(VLAntFileManager& m, bool ok,
                                        const std::optional<std::string>& p) override {
        check();
        FileApplication::antFileManagerDownloadFinished(m, ok, p);
    }

  private:
    void check() {
        if (releaseReturned)
            ++toldAfterRelease;
    }
};

TEST_F(ConnectorAndAWatch, ADeviceReleasedFromAWorkerTellsItsDelegateNothingOnceReleased) {
    openAndWaitReady();
    ReleasedFromAWorker fs;
    ASSERT_NO_FATAL_FAILURE(borrowLink(fs));
    ASSERT_NO_FATAL_FAILURE(startDownload(fs));
    auto device = fs.device;
    auto lent = device->antFSChannel();
    std::thread releaser;
    fs.onFirstProgress = [&] {
        releaser = std::thread([&] {
            EXPECT_TRUE(connector->releaseAntFSDevice(device));
            fs.releaseReturned = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!fs.releaseReturned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    ASSERT_TRUE(stack.pumpUntil([&] {
        serveWatch();
        return fs.releaseReturned.load();
    }));
    releaser.join();
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    stack.pumpFor(2000);
    EXPECT_EQ(fs.toldAfterRelease, 0) << ::testing::PrintToString(fs.journal);
    EXPECT_TRUE(lent->isClosed());
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
}

// Every request asked of a device given back is refused, before the worker that ends its link
// has run and after: nothing reaches the device, and nothing is told. The host kind is linked to
// the watch (in transport, where it would take every request); the client kind is not started.
TEST_F(ConnectorAndAWatch, ARequestToADeviceGivenBackIsRefused) {
    openAndWaitReady();
    FileApplication fs;
    ASSERT_NO_FATAL_FAILURE(borrowLink(fs));
    ASSERT_NO_FATAL_FAILURE(pairWithTheWatch(fs));
    auto manager = std::dynamic_pointer_cast<VLAntFileManager>(fs.device);
    stack.pumpFor(500);
    EXPECT_TRUE(connector->releaseAntFSDevice(manager));
    const auto journal = fs.journal;
    const std::string passkey = "pass";
    auto key = reinterpret_cast<const uint8_t*>(passkey.data());
    for (const bool linkEnded : {false, true}) {
        SCOPED_TRACE(linkEnded ? "after its link ended" : "before its link ended");
        EXPECT_FALSE(manager->requestDirectoryInfo());
        EXPECT_FALSE(manager->requestFile(5, 100));
        EXPECT_FALSE(manager->setDeviceTime());
        EXPECT_FALSE(manager->disconnectDevice());
        EXPECT_FALSE(manager->setDevicePasskey(key, 4));
        EXPECT_FALSE(manager->connectToDevice(key, 4));
        if (!linkEnded) {
            ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        }
    }
    bool asked = false;
    stack.pumpFor(2000);
    for (ANTFS_CLIENT_RESPONSE r = watch.WaitForResponse(0); r != ANTFS_CLIENT_RESPONSE_NONE;
         r = watch.WaitForResponse(0))
        asked = asked || r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST ||
                r == ANTFS_CLIENT_RESPONSE_UPLOAD_REQUEST;
    EXPECT_FALSE(asked);
    EXPECT_EQ(fs.journal, journal);

    ClientKindApplication client;
    ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FE_WATCH, &client));
    ASSERT_TRUE(stack.pumpUntil([&] { return client.answers == 1; }));
    auto fe = std::dynamic_pointer_cast<VLAntFSClientBase>(client.device);
    ASSERT_TRUE(fe);
    EXPECT_TRUE(connector->releaseAntFSDevice(fe));
    for (const bool linkEnded : {false, true}) {
        SCOPED_TRACE(linkEnded ? "after its link ended" : "before its link ended");
        EXPECT_FALSE(fe->startAntFSClient());
        EXPECT_FALSE(fe->openBeacon());
        EXPECT_FALSE(fe->closeBeacon());
        if (!linkEnded) {
            ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        }
    }
    EXPECT_EQ(client.lost, 0);
}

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
    ASSERT_TRUE(stack.pumpUntil([&] { return app->states.size() >= 3; }));
    EXPECT_TRUE(lent->isClosed());
    EXPECT_EQ(app->states, (std::vector<int32_t>{0x05, 0x05, 0x03}));
}

TEST(ConnectorUtilityApp, TheAddressWithoutSchemesIsTheFixedOne) {
    EXPECT_EQ(VLHardwareConnector::getVorlaFinessUtilityAppUrl(),
              VLVBFirmwareVersionDescriptor::kFixedUtilityAppURL);
}

}  // namespace
