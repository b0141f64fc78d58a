// The ANT controller, its channels and the USB hardware controller against the simulated chip
// (on the ANT library's manual clock), and the controller's own rules without a radio.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <set>

#include "AntTestSupport.h"
#include "VLConnector/ant/profiles/VLAntDeviceMaster.h"
#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/ant/profiles/VLHeartrateSensor.h"
#include "VLConnector/ant/radio/VLAntChannelAP2.h"
#include "platform/runtime/NotificationCenter.h"

namespace {

// Host messages for one channel, as [id, ...data] with the channel the first data byte.
std::vector<uint8_t> configIds(const simant::SimAntChip& chip, uint8_t channel) {
    static const std::set<uint8_t> config = {0x42, 0x51, 0x45, 0x44, 0x63,
                                             0x43, 0x59, 0x5A, 0x71, 0x4B};
    std::vector<uint8_t> ids;
    for (const auto& m : chip.hostMessages())
        if (m.size() > 1 && config.count(m[0]) && m[1] == channel)
            ids.push_back(m[0]);
    return ids;
}

// ---- the controller's rules, without a radio ----

struct Quiet : StandInConnector {};

TEST(AntController, CapabilitiesDecideChannelsAndChipType) {
    platform::ManualRuntime runtime;
    Quiet connector;
    auto controller = VLAntControllerImpl::initWithDelegate(&connector);
    connector.controller = controller;
    controller->requestCapabilities();
    VLAntMessageBuffer caps{};
    caps[1] = 0x54;
    caps[2] = 8;
    caps[6] = 0x10;
    controller->processResponse(&caps);
    ASSERT_TRUE(connector.info);
    EXPECT_EQ(connector.info->maxAntConnections(), 8);
    EXPECT_TRUE(connector.info->supportsAntFSClient());
    EXPECT_TRUE(connector.info->supportsProximitySearch());
    EXPECT_TRUE(connector.info->supportsFitnessEquipment());
    EXPECT_EQ(controller->antChipType(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<VLAntChannelAP2>(controller->channel(7)));
    EXPECT_EQ(controller->availableChannelCount(), 8);

    // Not requested any more: not evaluated again.
    caps[2] = 4;
    connector.info.reset();
    controller->processResponse(&caps);
    EXPECT_FALSE(connector.info);
    EXPECT_EQ(controller->maxAntChannels(), 8);
}

TEST(AntController, CapabilitiesTimeOutToFourChannels) {
    platform::ManualRuntime runtime;
    Quiet connector;
    auto controller = VLAntControllerImpl::initWithDelegate(&connector);
    connector.controller = controller;
    controller->requestCapabilities();
    runtime.advanceSeconds(3.9);
    EXPECT_FALSE(connector.info);
    runtime.advanceSeconds(0.2);
    ASSERT_TRUE(connector.info);
    EXPECT_EQ(connector.info->maxAntConnections(), 4);
    EXPECT_FALSE(connector.info->supportsAntFSClient());
    EXPECT_EQ(controller->antChipType(), 0);
}

TEST(AntController, TwoKeyAnswersMakeOneNotice) {
    platform::ManualRuntime runtime;
    Quiet connector;
    auto controller = VLAntControllerImpl::initWithDelegate(&connector);
    connector.controller = controller;
    controller->reset();
    controller->setNetworkKeys();  // no radio: only the count
    const auto key = responseBuffer(1, 0x46, 0);
    controller->processResponse(&key);
    EXPECT_EQ(connector.keysDone, 0);
    controller->processResponse(&key);
    EXPECT_EQ(connector.keysDone, 1);
    controller->processResponse(&key);  // a third goes to channel 1, which ignores it
    EXPECT_EQ(connector.keysDone, 1);
}

// The radio is started again (its link came back on another thread) while the answer to the
// capabilities of an earlier start is being handled: before that start's network keys go out,
// or after. The earlier start's keys do not make the side ready: the newer start's answer
// restarts the pool, and would end every connection asked for in between. The side is told
// ready once, after the newer start's keys.
TEST(AntController, AStartOvertakenByANewerOneIsNotToldReady) {
    enum class Asked { BeforeItsKeys, AfterItsKeys };
    struct Case {
        const char* name;
        Asked asked;
    };
    const Case cases[] = {{"asked again before the keys go out", Asked::BeforeItsKeys},
                          {"asked again after the keys went out", Asked::AfterItsKeys}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualRuntime runtime;
        struct StartedAgainMeanwhile : StandInConnector {
            Asked asked = Asked::BeforeItsKeys;
            int infos = 0;
            void antControllerReceivedMeltraInfo(VLAntControllerImpl& controller,
                                                 const std::shared_ptr<VLMeltraInfo>& i) override {
                const bool first = ++infos == 1;
                if (first && asked == Asked::BeforeItsKeys)
                    controller.requestCapabilities();
                StandInConnector::antControllerReceivedMeltraInfo(controller, i);
                if (first && asked == Asked::AfterItsKeys)
                    controller.requestCapabilities();
            }
        } connector;
        connector.asked = c.asked;
        auto controller = VLAntControllerImpl::initWithDelegate(&connector);
        connector.controller = controller;
        controller->requestCapabilities();
        VLAntMessageBuffer caps{};
        caps[1] = 0x54;
        caps[2] = 8;
        const auto key = responseBuffer(1, 0x46, 0);

        controller->processResponse(&caps);
        controller->processResponse(&key);
        controller->processResponse(&key);
        EXPECT_EQ(connector.keysDone, 0) << "told ready while a newer start is under way";

        controller->processResponse(&caps);
        EXPECT_EQ(connector.infos, 2);
        controller->processResponse(&key);
        controller->processResponse(&key);
        EXPECT_EQ(connector.keysDone, 1);
        EXPECT_TRUE(connector.ready);
        controller.reset();
    }
}

TEST(AntController, FirstUsableChannelLimitsThePool) {
    platform::ManualRuntime runtime;
    Quiet connector;
    auto controller = VLAntControllerImpl::initWithDelegate(&connector);
    controller->setFirstAvailableANTChannel(2);
    controller->reset();
    EXPECT_EQ(controller->availableChannelCount(), 2);
    EXPECT_FALSE(controller->channel(0));
    EXPECT_TRUE(controller->isInitialized());
    struct FsChannel : VLAntChannel {
        using VLAntChannel::VLAntChannel;
        bool isAntFSChannel() const override { return true; }
    };
    controller->swapInAntFSChannel(
        [](VLAntChannelDelegate* d, uint8_t n) { return std::make_shared<FsChannel>(d, n); });
    EXPECT_TRUE(controller->isAntFSChannelPresent());
    EXPECT_EQ(controller->availableChannelCount(), 2);
}

TEST(AntController, RequestErrors) {
    platform::ManualRuntime runtime;
    Quiet connector;
    auto controller = VLAntControllerImpl::initWithDelegate(&connector);
    controller->reset();
    // No radio up: a timed discovery is refused, and nothing runs or waits.
    EXPECT_FALSE(controller->discoverDevicesOfType(0, 0));
    EXPECT_FALSE(controller->isDiscovering());
    EXPECT_FALSE(controller->cancelDeviceDiscovery().has_value());
    connector.ready = true;
    VLError error;
    EXPECT_FALSE(controller->requestSensorConnection(nullptr, 0, &error));
    EXPECT_EQ(error.code, 5);
    EXPECT_EQ(error.text, "Invalid connection params.");
    EXPECT_TRUE(controller->discoverDevicesOfType(0, 0));
    EXPECT_FALSE(
        controller->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error));
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(error.text, "ANT+ device discovery is currently in progress.");
    EXPECT_TRUE(controller->cancelDeviceDiscovery().has_value());
    EXPECT_FALSE(controller->cancelDeviceDiscovery().has_value());
}

TEST(AntController, DiscoveryWhileChannelsAreBusyIsRetried) {
    platform::ManualRuntime runtime;
    Quiet connector;
    connector.ready = true;
    auto controller = VLAntControllerImpl::initWithDelegate(&connector);
    controller->reset();
    auto connection =
        controller->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, nullptr);
    ASSERT_TRUE(connection);
    struct NoReports : VLAntScanChannelDelegate {
        void antScanChannelDidDiscoverDevice(VLAntScanChannel&, const VLAntDeviceInfo&) override {}
    };
    auto delegate = std::make_shared<NoReports>();
    controller->discoverDevicesWithScanChannelDelegate(delegate);
    EXPECT_FALSE(controller->isDiscovering());
    EXPECT_EQ(connector.cancels, 1);
    runtime.advanceSeconds(5.0);  // still busy: refused again
    EXPECT_EQ(connector.cancels, 2);
    connector.ready = false;  // no radio: the close completes at once
    connection->disconnect();
    runtime.runUntilIdle();
    EXPECT_TRUE(controller->channel(0)->isAvailable());
    // Not while the radio is away: the scan waits for it.
    runtime.advanceSeconds(5.0);
    EXPECT_FALSE(controller->isDiscovering());
    EXPECT_EQ(connector.cancels, 2);
    connector.ready = true;
    runtime.advanceSeconds(5.0);
    EXPECT_TRUE(controller->isDiscovering());
    controller->cancelDiscovery();
    EXPECT_EQ(connector.cancels, 3);
}

TEST(AntChannel, ProfileTableAndSearchTicks) {
    VLAntChannel::ChannelConfig config;
    auto hr = antPlusRequest(VL_SENSORTYPE_HEARTRATE);
    hr->setNetworkType(VL_NETWORKTYPE_SUUNTO);
    ASSERT_TRUE(VLAntChannel::configureChannel(config, *hr));
    EXPECT_EQ(config.ucDeviceType, 4);
    EXPECT_EQ(config.usChannelPeriod, 6554);
    EXPECT_EQ(config.ucNetworkNumber, 2);
    EXPECT_EQ(config.ucChannelFrequency, 65);
    ASSERT_TRUE(VLAntChannel::configureChannel(
        config, *antPlusRequest(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE)));
    EXPECT_EQ(config.ucChannelType, 0x10);
    VLAntChannel::ChannelConfig untouched;
    EXPECT_FALSE(
        VLAntChannel::configureChannel(untouched, *antPlusRequest(VL_SENSORTYPE_PROXIMITY)));
    EXPECT_EQ(untouched.ucDeviceType, 0);
    // Seconds to ticks of 2.5 s. 255 ticks would mean "search for ever" to the radio, so a
    // longer search is sent as the largest finite value.
    const std::vector<std::pair<uint16_t, int>> ticks = {
        {30, 12}, {25, 10}, {10, 4}, {635, 254}, {637, 254}, {638, 254}, {1000, 254}, {65535, 254}};
    for (const auto& [seconds, expected] : ticks)
        EXPECT_EQ(VLAntChannel::searchTicksFromSeconds(seconds), expected) << seconds << " s";
}

// A heart rate request on a ready controller with no radio: the test hands its channel the
// radio's answers and events itself.
struct HeartRateChannelWithoutRadio {
    HeartRateChannelWithoutRadio() {
        connector.ready = true;
        controller->reset();
        connection = controller->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0,
                                                         nullptr);
        channel = controller->channel(0);
    }
    platform::ManualRuntime runtime;
    Quiet connector;
    std::shared_ptr<VLAntControllerImpl> controller =
        VLAntControllerImpl::initWithDelegate(&connector);
    std::shared_ptr<VLSensorConnection> connection;
    std::shared_ptr<VLAntChannel> channel;
};

TEST(AntChannel, SignalMeterAndWatchdog) {
    HeartRateChannelWithoutRadio radio;
    auto& runtime = radio.runtime;
    auto& connection = radio.connection;
    auto& channel = radio.channel;
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    for (int i = 0; i < 3; ++i) {
        const auto data = eventBuffer(0x9A);
        channel->processEvent(0x9A, &data);
    }
    const auto failed = eventBuffer(0x02);
    channel->processEvent(0x02, &failed);
    EXPECT_EQ(channel->signalMeter(), 0xFFFFFFFEu);
    EXPECT_FLOAT_EQ(channel->signalEfficiency(), 31.0f / 32.0f);
    runtime.advanceSeconds(1.0);  // a message came: the mark is only cleared
    EXPECT_EQ(channel->signalMeter(), 0xFFFFFFFEu);
    runtime.advanceSeconds(1.0);  // silent: aged by four
    EXPECT_EQ(channel->signalMeter(), 0xFFFFFFE0u);
    runtime.advanceSeconds(1.0);  // the status request marked it: no second ageing
    EXPECT_EQ(channel->signalMeter(), 0xFFFFFFE0u);
}

// Each data page heard while searching asks the radio for the channel ID, so a second answer
// can come after the first has paired and the user has already let the sensor go. That late
// answer must not pair the closing (or closed) channel again: the channel would stay out of
// the pool, tracking a sensor nobody holds.
TEST(AntChannel, AChannelIDAnswerThatComesLateLeavesTheCloseAlone) {
    HeartRateChannelWithoutRadio radio;
    auto& runtime = radio.runtime;
    auto& connector = radio.connector;
    auto& connection = radio.connection;
    auto& channel = radio.channel;
    ASSERT_TRUE(connection);
    const auto data = eventBuffer(0x9A);
    channel->processEvent(0x9A, &data);  // asks for the channel ID
    channel->processEvent(0x9A, &data);  // asks again before the answer
    VLAntMessageBuffer channelId{};
    channelId[1] = 0x51;
    channelId[3] = 1234 & 0xFF;
    channelId[4] = 1234 >> 8;
    channelId[5] = 120;  // heart rate
    channelId[6] = 1;
    EXPECT_TRUE(channel->processResponse(&channelId));
    runtime.runUntilIdle();
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(connector.connected.size(), 1u);

    connection->disconnect();
    runtime.runUntilIdle();
    EXPECT_EQ(channel->targetState(), VLAntChannel::kClose);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);

    // The second answer, while the channel closes and once more after it is free again: each
    // is dropped, the channel keeps its state and pairs nothing.
    auto lateAnswer = [&](int targetState) {
        EXPECT_FALSE(channel->processResponse(&channelId));
        runtime.runUntilIdle();
        EXPECT_EQ(channel->targetState(), targetState);
        EXPECT_FALSE(channel->connectedDevice());
        EXPECT_EQ(connector.connected.size(), 1u);
    };
    lateAnswer(VLAntChannel::kClose);
    const auto unassigned = responseBuffer(0, 0x41, 0);
    EXPECT_TRUE(channel->processResponse(&unassigned));
    runtime.runUntilIdle();
    EXPECT_TRUE(channel->isAvailable());
    EXPECT_EQ(connector.closed, (std::vector<std::shared_ptr<VLSensorConnection>>{connection}));
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    lateAnswer(VLAntChannel::kFree);
    EXPECT_TRUE(channel->isAvailable());
    EXPECT_EQ(radio.controller->availableChannelCount(), 4);
}

// ---- against the simulated chip ----

TEST(AntRadio, StartUpExchangeKeysAndPool) {
    RadioStack stack(4);
    ASSERT_TRUE(stack.openAndWaitReady());
    EXPECT_EQ(stack.connector.adapterReports, 1);
    EXPECT_EQ(stack.connector.keysDone, 1);
    EXPECT_EQ(stack.controller->maxAntChannels(), 4);
    EXPECT_EQ(stack.controller->antChipType(), 0);
    EXPECT_EQ(stack.chip->networkKey(1), VLAntNetworkKey1);
    EXPECT_EQ(stack.chip->networkKey(2), VLAntNetworkKey2);
    EXPECT_EQ(stack.chip->resetCount(), 1);
    EXPECT_EQ(stack.controller->availableChannelCount(), 4);
    // The radio offers its serial number, so the start-up exchange asks for it and the version
    // before it reports the adapter; then the connector asks for the capabilities once more.
    std::vector<uint8_t> requested;
    for (const auto& m : stack.chip->hostMessages(0x4D))
        requested.push_back(m[2]);
    EXPECT_EQ(requested, (std::vector<uint8_t>{0x54, 0x61, 0x3E, 0x54}));
    EXPECT_FALSE(stack.hardware->openUSBSession(57600, 0));  // already open
    stack.hardware->closeSession();
    EXPECT_EQ(stack.connector.disconnects, 1);
    EXPECT_FALSE(stack.controller->antLib());
}

TEST(AntRadio, TheProgramsAntPlusKeyIsTheOneSetOnNetworkOne) {
    const std::array<uint8_t, 8> given = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    VLAntControllerImpl::setAntPlusNetworkKey(given);
    RadioStack stack(4);
    const bool ready = stack.openAndWaitReady();
    VLAntControllerImpl::setAntPlusNetworkKey(VLAntNetworkKey1);
    ASSERT_TRUE(ready);
    EXPECT_EQ(stack.chip->networkKey(1), given);
    EXPECT_EQ(stack.chip->networkKey(2), VLAntNetworkKey2);
}

TEST(AntRadio, HeartRateStrapPairsDecodesAndCloses) {
    RadioStack stack(4);
    ASSERT_TRUE(stack.openAndWaitReady());
    auto connection = stack.controller->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, nullptr);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.connected.empty(); }));
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(connection->deviceNumber(), 1234);
    auto channel = stack.controller->channel(0);
    ASSERT_TRUE(stack.pumpUntil([&] { return stack.chip->channel(0).searchTimeout == 72; }));
    EXPECT_EQ(stack.chip->channel(0).period, 8070);
    EXPECT_EQ(stack.chip->channel(0).rfFrequency, 57);
    EXPECT_EQ(configIds(*stack.chip, 0),
              (std::vector<uint8_t>{0x42, 0x51, 0x45, 0x44, 0x43, 0x4B, 0x44}));

    auto device = std::dynamic_pointer_cast<VLHeartrateSensor>(connection->getDevice());
    ASSERT_TRUE(device);
    ASSERT_TRUE(stack.pumpUntil([&] { return device->accumBeatCount() >= 3; }));
    auto data = std::dynamic_pointer_cast<VLHeartrateData>(connection->getData());
    ASSERT_TRUE(data);
    EXPECT_GE(data->computedHeartrate(), 0x3C);
    EXPECT_GT(connection->signalEfficiency(), 0.5f);

    // The same device asked for again, with another listed too: the same connection.
    EXPECT_EQ(stack.controller->requestSensorConnection(
                  antPlusRequest(VL_SENSORTYPE_HEARTRATE, {1234, 9}), 0, nullptr),
              connection);

    // Once told to end, it is not handed out again: the same device asked for at once gets a
    // connection of its own.
    connection->disconnect();
    auto again = stack.controller->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_HEARTRATE, {1234}), 0, nullptr);
    EXPECT_NE(again, connection);
    ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.closed.empty(); }));
    EXPECT_EQ(stack.connector.closed[0], connection);
    EXPECT_TRUE(channel->isAvailable());
    EXPECT_EQ(stack.chip->channel(0).state, simant::ChannelState::Unassigned);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
}

// The pool rebuilt (a reset of the radio) ends the connections its channels served and tells
// the connector of each, as a close would; a controller that goes away ends them too, and tells
// nobody.
TEST(AntRadio, ARebuiltPoolTellsItsEndsAndAControllerGoingAwayTellsNobody) {
    RadioStack stack(4);
    ASSERT_TRUE(stack.openAndWaitReady());
    auto ask = [&] {
        auto c = stack.controller->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE),
                                                           0, nullptr);
        EXPECT_TRUE(c && stack.pumpUntil([&] {
            return c->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
        }));
        return c;
    };
    auto first = ask();
    stack.controller->reset();
    stack.runtime.runUntilIdle();
    EXPECT_EQ(stack.connector.closed, (std::vector<std::shared_ptr<VLSensorConnection>>{first}));
    EXPECT_EQ(first->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_FALSE(first->isValid());

    auto second = ask();
    stack.hardware->closeSession();
    stack.hardware.reset();
    stack.connector.controller.reset();
    stack.controller.reset();  // the last holder: the controller goes
    stack.runtime.runUntilIdle();
    EXPECT_EQ(stack.connector.closed.size(), 1u);
    EXPECT_EQ(second->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_FALSE(second->isValid());
}

TEST(AntRadio, TimedSearchForAnAbsentDeviceTimesOutAndCloses) {
    RadioStack stack(4);
    ASSERT_TRUE(stack.openAndWaitReady());
    auto connection = stack.controller->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_HEARTRATE, {9999}, 5), 0, nullptr);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.closed.empty(); }, 30000));
    EXPECT_TRUE(connection->didTimeout());
    EXPECT_TRUE(stack.connector.connected.empty());
    EXPECT_EQ(stack.controller->availableChannelCount(), 4);
}

// A search for a sensor that is not there lasts its time, on a stick of 4 channels (plain
// channels) and of 8 (advanced ones, which search at low priority only): a timed one ends after
// its time-out, an untimed one searches on without reopening the channel in a loop.
TEST(AntRadio, ASearchForAnAbsentSensorLastsItsTimeOnEveryStick) {
    for (uint8_t channels : {4, 8}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        RadioStack stack(channels);
        ASSERT_TRUE(stack.openAndWaitReady());
        auto timed = stack.controller->requestSensorConnection(
            antPlusRequest(VL_SENSORTYPE_HEARTRATE, {9999}, 30), 0, nullptr);
        auto untimed = stack.controller->requestSensorConnection(
            antPlusRequest(VL_SENSORTYPE_BIKE_POWER, {9999}), 0, nullptr);
        ASSERT_TRUE(timed && untimed);
        stack.pumpFor(29500);
        EXPECT_TRUE(stack.connector.closed.empty());
        EXPECT_FALSE(timed->didTimeout());
        ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.closed.empty(); }, 10000));
        EXPECT_EQ(stack.connector.closed[0], timed);
        EXPECT_TRUE(timed->didTimeout());

        stack.pumpFor(30000);  // a minute of radio time in all
        size_t opens = 0;
        for (const auto& m : stack.chip->hostMessages(0x4B))
            opens += m.size() > 1 && m[1] == 1;  // the untimed search's channel
        EXPECT_GE(opens, 1u);
        // Reopened when the radio ended a search, about every 30 s (a late answer on a loaded
        // machine may add a retry), not in a loop.
        EXPECT_LE(opens, 6u);
        EXPECT_FALSE(untimed->didTimeout());
        EXPECT_EQ(untimed->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
        EXPECT_EQ(stack.connector.closed.size(), 1u);
    }
}

TEST(AntRadio, UntimedTwoDeviceSearchCyclesThroughTheDevices) {
    RadioStack stack(4);
    ASSERT_TRUE(stack.openAndWaitReady());
    auto connection = stack.controller->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_HEARTRATE, {9998, 9999}), 0, nullptr);
    ASSERT_TRUE(connection);
    auto searched = [&] {
        std::vector<uint16_t> numbers;
        for (const auto& m : stack.chip->hostMessages(0x51))
            if (m.size() > 3 && m[1] == 0)
                numbers.push_back(static_cast<uint16_t>(m[2] | (m[3] << 8)));
        return numbers;
    };
    ASSERT_TRUE(stack.pumpUntil([&] { return searched().size() >= 3; }, 60000));
    const auto numbers = searched();
    EXPECT_EQ(std::vector<uint16_t>(numbers.begin(), numbers.begin() + 3),
              (std::vector<uint16_t>{9998, 9999, 9998}));
    for (const auto& m : stack.chip->hostMessages(0x44)) {
        if (m.size() > 2 && m[1] == 0) {
            EXPECT_EQ(m[2], 4);  // two devices: 10 s each
        }
    }
    EXPECT_FALSE(connection->didTimeout());
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
}

TEST(AntRadio, TransmitChannelConnectsOnOpenAndBroadcastsCommonPages) {
    // A stand-in for a transmitting profile's decoder: only the common pages.
    VLAntDevice::registerSensorClass(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE, [](VLNetworkType) {
        return std::make_shared<VLAntDeviceMaster>();
    });
    RadioStack stack(4);
    ASSERT_TRUE(stack.openAndWaitReady());
    auto connection = stack.controller->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE), 0, nullptr);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.connected.empty(); }));
    for (const auto& m : stack.chip->hostMessages(0x4D))
        EXPECT_NE(m[2], 0x51);  // connected without asking the radio for a channel ID
    EXPECT_EQ(stack.chip->channel(0).type, 0x10);
    ASSERT_TRUE(stack.pumpUntil(
        [&] {
            for (const auto& page : stack.chip->channel(0).transmitted)
                if (!page.empty() && page[0] == 80)
                    return true;
            return false;
        },
        40000));
    connection->disconnect();
    ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.closed.empty(); }));
}

TEST(AntRadio, CloseWhileNotReadyEndsWithoutTheRadio) {
    RadioStack stack(4);
    ASSERT_TRUE(stack.openAndWaitReady());
    auto connection = stack.controller->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, nullptr);
    ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.connected.empty(); }));
    stack.connector.ready = false;
    const size_t closes = stack.chip->hostMessages(0x4C).size();
    connection->disconnect();
    stack.runtime.runUntilIdle();
    ASSERT_EQ(stack.connector.closed.size(), 1u);
    EXPECT_EQ(stack.chip->hostMessages(0x4C).size(), closes);
}

TEST(AntRadio, AdvancedChannelUsesTheInclusionList) {
    RadioStack stack(8);
    ASSERT_TRUE(stack.openAndWaitReady());
    EXPECT_EQ(stack.controller->antChipType(), 1);
    auto connection = stack.controller->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_HEARTRATE, {1111, 1234, 2222}), 0, nullptr);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.connected.empty(); }));
    EXPECT_EQ(configIds(*stack.chip, 0),
              (std::vector<uint8_t>{0x42, 0x51, 0x45, 0x44, 0x63, 0x43, 0x59, 0x59, 0x59, 0x5A,
                                    0x71, 0x4B, 0x63}));  // then the paired search time-out
    for (const auto& m : stack.chip->hostMessages(0x51)) {
        if (m.size() > 3 && m[1] == 0) {
            EXPECT_EQ(m[2] | (m[3] << 8), 0);  // searched with a wildcard
        }
    }
    const auto lists = stack.chip->hostMessages(0x5A);
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists[0][2], 3);  // an inclusion list of three
    EXPECT_EQ(connection->deviceNumber(), 1234);

    auto single = stack.controller->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_BIKE_POWER, {2345}), 0, nullptr);
    ASSERT_TRUE(stack.pumpUntil([&] { return stack.connector.connected.size() == 2; }));
    const auto ids = configIds(*stack.chip, 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x59), 0);
    EXPECT_EQ(single->deviceNumber(), 2345);
}

TEST(AntRadio, ScanFindsEveryDeviceInRange) {
    RadioStack stack(8);
    ASSERT_TRUE(stack.openAndWaitReady());
    struct Seen : VLAntScanChannelDelegate {
        std::mutex mutex;
        std::map<uint16_t, VLSensorType> devices;
        int reports = 0;
        void antScanChannelDidDiscoverDevice(VLAntScanChannel&, const VLAntDeviceInfo& d) override {
            std::lock_guard<std::mutex> lock(mutex);
            devices[d.usDeviceId()] = d.sensorType();
            ++reports;
        }
    };
    auto seen = std::make_shared<Seen>();
    stack.controller->discoverDevicesWithScanChannelDelegate(seen);
    ASSERT_TRUE(stack.pumpUntil([&] {
        std::lock_guard<std::mutex> lock(seen->mutex);
        return seen->devices.size() == 4 && seen->reports > 8;
    }));
    std::map<uint16_t, VLSensorType> devices;
    {
        std::lock_guard<std::mutex> lock(seen->mutex);
        devices = seen->devices;
    }
    EXPECT_EQ(devices[1234], VL_SENSORTYPE_HEARTRATE);
    EXPECT_EQ(devices[2345], VL_SENSORTYPE_BIKE_POWER);
    EXPECT_EQ(devices[4567], VL_SENSORTYPE_FITNESS_EQUIPMENT);
    EXPECT_EQ(stack.controller->scanChannel()->discoveredDevices().size(), 4u);
    VLError error;
    EXPECT_FALSE(stack.controller->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE),
                                                           0, &error));
    EXPECT_EQ(error.code, 6);
    stack.controller->cancelDiscovery();
    EXPECT_EQ(stack.connector.cancels, 1);
    EXPECT_FALSE(stack.controller->isDiscovering());
}

// A radio that never answers its capabilities is asked once more when it speaks (its network
// keys answered), and then goes on with the defaults: no start over and over.
TEST(AntRadio, SilentCapabilityRequestStillConnects) {
    RadioStack stack(8);
    stack.chip->ignoreCommand(0x4D);
    ASSERT_TRUE(stack.hardware->openUSBSession(57600, 0));
    ASSERT_TRUE(stack.pumpUntil([&] { return stack.connector.ready; }));
    ASSERT_TRUE(stack.connector.info);
    EXPECT_EQ(stack.connector.info->maxAntConnections(), 4);
    EXPECT_EQ(stack.controller->maxAntChannels(), 4);
    const size_t asked = stack.chip->hostMessages(0x4D).size();
    const int keysDone = stack.connector.keysDone;
    stack.pumpFor(10000);
    EXPECT_EQ(stack.chip->hostMessages(0x4D).size(), asked);
    EXPECT_EQ(stack.connector.keysDone, keysDone);
    EXPECT_TRUE(stack.connector.ready);
}

TEST(AntRadio, TrainerCommandBurstOnThePowerChannel) {
    RadioStack stack(4);
    ASSERT_TRUE(stack.openAndWaitReady());
    auto connection = stack.controller->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_BIKE_POWER), 0, nullptr);
    ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.connected.empty(); }));
    auto power = std::dynamic_pointer_cast<VLBikePowerSensorLink>(connection->getDevice());
    ASSERT_TRUE(power);
    auto device = std::dynamic_pointer_cast<VLBikePowerSensor>(connection->getDevice());
    ASSERT_TRUE(device);
    auto manufacturerPage = [&](uint16_t maker) {
        VLAntMessageBuffer b{};
        b[1] = 0x9A;
        const uint8_t page[8] = {80,   0xFF, 0xFF, 1, static_cast<uint8_t>(maker),
                                 static_cast<uint8_t>(maker >> 8), 7, 0};
        for (int i = 0; i < 8; ++i)
            b[3 + i] = page[i];
        device->processMessage(&b);
    };
    // Until its manufacturer page has named this system's maker, the meter is no trainer of this
    // system: refused, no burst, no sequence number used.
    EXPECT_FALSE(power->trainerSetErgMode(250));
    EXPECT_FALSE(power->trainerSetGrade(0.5f));
    EXPECT_FALSE(power->trainerGetBrakeStrengthFactor());
    stack.pumpFor(2000);
    EXPECT_TRUE(stack.chip->hostMessages(0x50).empty());
    EXPECT_EQ(device->ucCommandSequenceTx(), 0);
    manufacturerPage(VL_ANT_MANUFACTURER_ID);
    EXPECT_TRUE(power->trainerSetErgMode(250));
    ASSERT_TRUE(stack.pumpUntil([&] { return stack.chip->hostMessages(0x50).size() >= 3; }));
    std::vector<uint8_t> carried;
    for (const auto& m : stack.chip->hostMessages(0x50))
        carried.insert(carried.end(), m.begin() + 2, m.end());
    ASSERT_GE(carried.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(carried.begin(), carried.begin() + 4),
              (std::vector<uint8_t>{0x48, 0x42, 0x00, 0x03}));
    EXPECT_EQ(carried[16], 0xFA);
    EXPECT_EQ(carried[17], 0x00);
    // A value that is not a number is no setting: refused, no burst, no sequence number used.
    EXPECT_FALSE(power->trainerSetGrade(NAN));
    EXPECT_FALSE(power->trainerSetResistanceMode(NAN));
    EXPECT_FALSE(power->trainerSetWindSpeed(-INFINITY));
    EXPECT_FALSE(power->trainerInitBrakeOnSpindown(NAN));
    EXPECT_TRUE(power->trainerSetGrade(0.5f));
    EXPECT_FALSE(power->trainerGetBrakeStrengthFactor());
    EXPECT_TRUE(power->trainerSetGrade(0));
    ASSERT_TRUE(stack.pumpUntil([&] { return stack.chip->hostMessages(0x50).size() >= 9; }));
    EXPECT_EQ(stack.chip->hostMessages(0x50)[6][4], 3);  // sequence 2 was used by the read

    // Its manufacturer page said again keeps its trainer commands; one that names another maker
    // (or a module maker, which names no trainer) takes them away, whatever its transmission type.
    manufacturerPage(VL_ANT_MANUFACTURER_ID);
    EXPECT_TRUE(power->trainerSetErgMode(200));
    ASSERT_TRUE(stack.pumpUntil([&] { return stack.chip->hostMessages(0x50).size() >= 12; }));
    const uint8_t sequence = device->ucCommandSequenceTx();
    for (const uint16_t maker : {uint16_t{VL_ANT_MANUFACTURER_ID + 1}, uint16_t{13}}) {
        manufacturerPage(maker);
        EXPECT_FALSE(power->trainerSetErgMode(200)) << maker;
        EXPECT_FALSE(power->trainerSetGrade(0.5f)) << maker;
        EXPECT_FALSE(power->trainerGetBrakeStrengthFactor()) << maker;
    }
    stack.pumpFor(2000);
    EXPECT_EQ(stack.chip->hostMessages(0x50).size(), 12u);
    EXPECT_EQ(device->ucCommandSequenceTx(), sequence);
}

// What a decoder tells the world (here a power meter's calibration notice) goes out once the
// channel has let go of its lock: another thread asking the channel meanwhile is not held up.
TEST(AntRadio, ADecodersNoticeLeavesWithTheChannelLockLetGo) {
    RadioStack stack(4);
    ASSERT_TRUE(stack.openAndWaitReady());
    auto connection = stack.controller->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_BIKE_POWER), 0, nullptr);
    ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.connected.empty(); }));
    auto channel = stack.controller->channel(0);
    std::vector<std::future<std::shared_ptr<VLAntDevice>>> asked;  // outlive the notice
    int notices = 0;
    bool channelFree = false;
    platform::NotificationObserver observer =
        platform::NotificationCenter::defaultCenter().addObserver(
            VLBikePowerCalibrationNotification, nullptr, [&](const platform::Notification&) {
                asked.push_back(std::async(std::launch::async,
                                           [channel] { return channel->connectedDevice(); }));
                channelFree =
                    asked.back().wait_for(std::chrono::seconds(2)) == std::future_status::ready;
                ++notices;
            });
    stack.chip->receiveBroadcast(0, {0x01, 0xAC, 0x00, 0xFF, 0xFF, 0xFF, 0x10, 0x00});
    ASSERT_TRUE(stack.pumpUntil([&] { return notices > 0; }));
    EXPECT_TRUE(channelFree);
    EXPECT_EQ(asked.front().get(), connection->getDevice());
}

struct ReEnteringChannel : VLAntChannel {
    using VLAntChannel::VLAntChannel;
    void enterTwice() {
        Entry outer(*this);
        Entry inner(*this);
    }
};

// The channel's lock is plain: taking it again on the thread that holds it is a fault that the
// test builds stop with a word, instead of a hang.
TEST(AntChannelDeathTest, TakingItsLockAgainIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ReEnteringChannel channel(nullptr, 0);
            channel.enterTwice();
        },
        "taken again by the thread that holds it");
}

}  // namespace
