// ANT+ sensors through the connector when its ANT side is reset or loses its adapter: every road
// that ends a sensor's connection tells the application "disconnected", once, for a connection
// that was connected, still searching, or already closing; and once the side is ready again a
// sensor connects again. Without automatic resets a lost adapter ends nothing: the connections
// wait, interrupted, and go on when the adapter is back.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VLConnector/ant/antfs/VLAntFSDevice.h"
#include "VLConnector/ant/antfs/VLAntFSManagers.h"
#include "VLConnector/ant/connector/tests/ConnectorOnTheStick.h"
#include "VLConnector/ant/profiles/VLHeartrateSensor.h"

namespace {

// The roads that end the ANT+ sensors' connections.
enum class Road {
    ResetAsked,           // the application resets the connections
    AdapterPulled,        // the adapter goes, with automatic resets on
    RadioDoesNotRestart,  // a reset whose restart of the radio fails (the adapter does not answer)
    AntFSLinkLent         // the radio is reset to lend an ANT-FS link, given back afterwards
};

std::string nameOf(Road road) {
    switch (road) {
        case Road::ResetAsked:
            return "ResetAsked";
        case Road::AdapterPulled:
            return "AdapterPulled";
        case Road::RadioDoesNotRestart:
            return "RadioDoesNotRestart";
        case Road::AntFSLinkLent:
            return "AntFSLinkLent";
    }
    return "Unknown";
}

struct SensorsOnTheStick : ConnectorOnTheStick {
    // A heart-rate strap asked for by device number.
    std::shared_ptr<VLSensorConnection> ask(uint16_t deviceNumber,
                                            VLSensorType type = VL_SENSORTYPE_HEARTRATE) {
        VLError error;
        auto c =
            connector->requestSensorConnection(antPlusRequest(type, {deviceNumber}), 0, &error);
        EXPECT_TRUE(c) << error.text;
        return c;
    }
    bool connects(const std::shared_ptr<VLSensorConnection>& c) {
        return c && stack.pumpUntil([&] {
            return c->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
        });
    }
};

// An application that borrows an ANT-FS device.
struct Borrower : VLAntFSDeviceDelegate {
    void antFSDeviceInstanceCreated(const std::shared_ptr<VLAntFSDevice>& d, bool) override {
        device = d;
        ++answers;
    }
    std::shared_ptr<VLAntFSDevice> device;
    int answers = 0;
};

struct EveryRoadThatEndsTheSensors : SensorsOnTheStick, ::testing::WithParamInterface<Road> {
    Borrower borrower;

    void takeRoad() {
        switch (GetParam()) {
            case Road::ResetAsked:
                connector->resetConnections();
                break;
            case Road::AdapterPulled:
                connector->currentAntHardwareController()->closeSession();
                break;
            case Road::RadioDoesNotRestart:
                stack.port->setFailWrites(true);
                connector->resetConnections();
                break;
            case Road::AntFSLinkLent:
                ASSERT_TRUE(connector->requestAntFSDevice(VL_ANTFS_DEVICE_FIT_GENERIC, &borrower));
                break;
        }
    }
    // What brings the side back after the road.
    void bringBack() {
        switch (GetParam()) {
            case Road::ResetAsked:
                break;
            case Road::AdapterPulled:
                ASSERT_TRUE(connector->openUSBSession(57600));
                break;
            case Road::RadioDoesNotRestart:
                // The adapter answers again; the application resets once more.
                stack.port->setFailWrites(false);
                connector->resetConnections();
                break;
            case Road::AntFSLinkLent:
                ASSERT_TRUE(stack.pumpUntil([&] { return borrower.answers == 1; }));
                ASSERT_TRUE(borrower.device);
                EXPECT_TRUE(connector->releaseAntFSDevice(borrower.device));
                break;
        }
    }
};

TEST_P(EveryRoadThatEndsTheSensors, TellsTheApplicationOnceAndTheSensorConnectsAgain) {
    openAndWaitReady();
    auto strap = ask(1234);
    ASSERT_TRUE(connects(strap));
    auto meter = ask(2345, VL_SENSORTYPE_BIKE_POWER);
    ASSERT_TRUE(connects(meter));
    auto searching = ask(999);  // nothing of that number is in reach
    stack.pumpFor(500);
    ASSERT_EQ(searching->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    meter->disconnect();  // its close is under way when the road is taken
    ASSERT_EQ(meter->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    ASSERT_TRUE(app->disconnected.empty());

    ASSERT_NO_FATAL_FAILURE(takeRoad());
    ASSERT_TRUE(stack.pumpUntil([&] { return app->disconnected.size() >= 3; }, 5000))
        << app->disconnected.size() << " of 3 told";
    for (const auto& c : {strap, meter, searching}) {
        EXPECT_EQ(app->toldDisconnected(c), 1);
        EXPECT_EQ(c->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    }
    // As every other road tells it, on the main queue, whichever thread ran the reset.
    EXPECT_EQ(app->disconnectedOffTheMainQueue, 0);
    stack.pumpFor(1000);
    ASSERT_FALSE(app->states.empty());
    EXPECT_EQ(app->states.back(), connector->currentState())  // the last state told is true
        << ::testing::PrintToString(app->states);

    ASSERT_NO_FATAL_FAILURE(bringBack());
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }))
        << connector->currentState();
    stack.pumpFor(2000);
    EXPECT_EQ(app->disconnected.size(), 3u);  // nothing told twice, nothing more
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
    EXPECT_EQ(app->states.back(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);

    auto again = ask(1234);
    EXPECT_TRUE(connects(again));
    EXPECT_EQ(connector->availableChannelCount(), 7);
}

// The application acts from inside the callback: it resets the connections once more, or asks
// for the sensor again at once. Each connection is still told once, the side comes back, and
// every channel is either free or serving a connection the application holds.
TEST_P(EveryRoadThatEndsTheSensors, TheApplicationMayResetOrAskAgainFromInsideTheCallback) {
    openAndWaitReady();
    for (bool resetAgain : {true, false}) {
        SCOPED_TRACE(resetAgain ? "reset again" : "ask again");
        app->disconnected.clear();
        borrower = Borrower{};
        auto strap = ask(1234);
        ASSERT_TRUE(connects(strap));
        auto meter = ask(2345, VL_SENSORTYPE_BIKE_POWER);
        ASSERT_TRUE(connects(meter));
        std::vector<std::shared_ptr<VLSensorConnection>> askedAgain;
        bool resetDone = false;
        app->onDisconnected = [&](const std::shared_ptr<VLSensorConnection>& c) {
            if (resetAgain && !resetDone) {
                resetDone = true;
                connector->resetConnections();
            } else if (!resetAgain) {
                VLError error;
                auto params = antPlusRequest(c->sensorType(), {c->deviceNumber()});
                if (auto again = connector->requestSensorConnection(params, 0, &error))
                    askedAgain.push_back(again);
            }
        };
        ASSERT_NO_FATAL_FAILURE(takeRoad());
        ASSERT_TRUE(stack.pumpUntil([&] { return app->disconnected.size() >= 2; }, 5000));
        ASSERT_NO_FATAL_FAILURE(bringBack());
        ASSERT_TRUE(stack.pumpUntil([&] {
            return connector->isMeltraConnected() &&
                   !(connector->currentState() & VL_STATE_RESETTING);
        })) << connector->currentState();
        stack.pumpFor(3000);
        app->onDisconnected = nullptr;
        EXPECT_EQ(app->toldDisconnected(strap), 1);
        EXPECT_EQ(app->toldDisconnected(meter), 1);
        EXPECT_EQ(app->states.back(), connector->currentState());
        EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
        // What was asked for again, when the side took it, connects or was told ended.
        int held = 0;
        for (const auto& again : askedAgain) {
            if (app->toldDisconnected(again) == 0) {
                EXPECT_TRUE(connects(again));
                ++held;
            }
        }
        EXPECT_EQ(connector->availableChannelCount(), 8 - held);
        for (const auto& again : askedAgain)
            again->disconnect();
        stack.pumpFor(1000);
        EXPECT_EQ(connector->availableChannelCount(), 8);
    }
}

// The application resets again and again right after the road, before anything has come back.
TEST_P(EveryRoadThatEndsTheSensors, ResetsRepeatedRightAfterTellEachOnceAndComeBack) {
    openAndWaitReady();
    auto strap = ask(1234);
    ASSERT_TRUE(connects(strap));
    auto searching = ask(999);
    ASSERT_NO_FATAL_FAILURE(takeRoad());
    for (int again = 0; again < 3; ++again) {
        connector->resetConnections();
        stack.pumpFor(again * 30);
    }
    ASSERT_TRUE(stack.pumpUntil([&] { return app->disconnected.size() >= 2; }, 5000));
    ASSERT_NO_FATAL_FAILURE(bringBack());
    ASSERT_TRUE(stack.pumpUntil([&] {
        return connector->currentState() == (VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
    })) << connector->currentState();
    stack.pumpFor(3000);
    EXPECT_EQ(app->toldDisconnected(strap), 1);
    EXPECT_EQ(app->toldDisconnected(searching), 1);
    EXPECT_EQ(app->disconnected.size(), 2u);
    EXPECT_EQ(app->states.back(), connector->currentState());
    EXPECT_EQ(connector->availableChannelCount(), 8);
    auto again = ask(1234);
    EXPECT_TRUE(connects(again));
}

// A connection ended by the road still names the sensor it served, as it is told ended and
// after: what its requests end with afterwards (a trainer command unanswered) names it too.
TEST_P(EveryRoadThatEndsTheSensors, AnEndedConnectionStillNamesItsSensor) {
    openAndWaitReady();
    auto strap = ask(1234);
    ASSERT_TRUE(connects(strap));
    auto meter = ask(2345, VL_SENSORTYPE_BIKE_POWER);
    ASSERT_TRUE(connects(meter));
    std::map<std::shared_ptr<VLSensorConnection>, uint16_t> namedWhenTold;
    app->onDisconnected = [&](const std::shared_ptr<VLSensorConnection>& c) {
        namedWhenTold[c] = c->deviceNumber();
    };
    ASSERT_NO_FATAL_FAILURE(takeRoad());
    ASSERT_TRUE(stack.pumpUntil([&] { return app->disconnected.size() >= 2; }, 5000));
    app->onDisconnected = nullptr;
    for (const auto& [c, number] : {std::pair{strap, uint16_t{1234}}, std::pair{meter, uint16_t{2345}}}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(namedWhenTold[c], number);
        EXPECT_EQ(c->deviceNumber(), number);
        EXPECT_EQ(c->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    }
    ASSERT_NO_FATAL_FAILURE(bringBack());
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, EveryRoadThatEndsTheSensors,
                         ::testing::Values(Road::ResetAsked, Road::AdapterPulled,
                                           Road::RadioDoesNotRestart, Road::AntFSLinkLent),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return nameOf(info.param);
                         });

// A reset while a sensor is being connected, at each step of its way: the radio channel still
// being set up, searching, and paired but not yet told connected. The application hears of the
// connection once, as disconnected, never as connected afterwards.
TEST_F(SensorsOnTheStick, AResetDuringAConnectTellsItDisconnectedOnce) {
    openAndWaitReady();
    for (uint32_t afterMs : {0u, 20u, 200u}) {
        SCOPED_TRACE("reset " + std::to_string(afterMs) + " ms after the request");
        app->connected.clear();
        app->disconnected.clear();
        auto strap = ask(1234);
        stack.pumpFor(afterMs);
        const bool wasConnected =
            strap->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
        connector->resetConnections();
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        stack.pumpFor(2000);
        EXPECT_EQ(app->toldDisconnected(strap), 1);
        EXPECT_EQ(app->connected.size(), wasConnected ? 1u : 0u);
        EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
        EXPECT_EQ(connector->availableChannelCount(), 8);
    }
    auto strap = ask(1234);
    EXPECT_TRUE(connects(strap));
}

// A stick that stops answering without its session being closed (pulled before the host heard
// of it, or wedged): a sensor connected before, or asked for after, is let go of by the
// application. Each close ends all the same, bounded, and is told disconnected once.
TEST_F(SensorsOnTheStick, ADisconnectOnAStickThatStoppedAnsweringEnds) {
    openAndWaitReady();
    auto strap = ask(1234);
    ASSERT_TRUE(connects(strap));
    stack.port->unplug();
    auto asked = ask(2345, VL_SENSORTYPE_BIKE_POWER);
    ASSERT_TRUE(asked);
    stack.pumpFor(1000);
    strap->disconnect();
    asked->disconnect();
    ASSERT_TRUE(stack.pumpUntil(
        [&] { return app->toldDisconnected(strap) > 0 && app->toldDisconnected(asked) > 0; },
        30000))
        << strap->connectionStatus() << " " << asked->connectionStatus();
    stack.pumpFor(2000);
    for (const auto& c : {strap, asked}) {
        EXPECT_EQ(app->toldDisconnected(c), 1);
        EXPECT_EQ(c->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    }
    EXPECT_EQ(app->connected.size(), 1u);  // the strap's, before the stick went
}

// Without automatic resets the adapter's loss ends no connection: the connections are
// interrupted, nothing is told disconnected, and when the adapter is back they go on by
// themselves. An adapter that does not come back leaves them waiting, interrupted.
TEST_F(SensorsOnTheStick, AnAdapterLostWithoutAutomaticResetsEndsNothing) {
    openAndWaitReady();
    connector->setAutoReset(false);
    auto strap = ask(1234);
    ASSERT_TRUE(connects(strap));
    app->states.clear();

    connector->currentAntHardwareController()->closeSession();
    stack.pumpFor(3000);
    EXPECT_EQ(app->states, (std::vector<int32_t>{0}));
    EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    EXPECT_TRUE(app->disconnected.empty());

    ASSERT_TRUE(connector->openUSBSession(57600));
    ASSERT_TRUE(connects(strap));
    EXPECT_TRUE(app->disconnected.empty());
    EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
}

// Without automatic resets, a stick pulled while a strap is connected and another request
// searches. The pages the stick sent just before are still on the receive queue when the pull
// is handled: they belong to the session that ended, reach no channel and bring nothing back.
// The strap stays interrupted for as long as the stick is away, and goes on once it is back.
TEST_F(SensorsOnTheStick, PagesLeftOnTheReceiveQueueByAPulledStickBringNothingBack) {
    openAndWaitReady();
    connector->setAutoReset(false);
    auto strap = ask(1234);
    ASSERT_TRUE(connects(strap));
    auto searching = ask(999);
    stack.pumpFor(500);
    ASSERT_EQ(searching->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    auto beats = [&] {
        auto data = std::dynamic_pointer_cast<VLHeartrateData>(strap->getData());
        return data ? data->accumBeatCount() : 0u;
    };

    for (int pull = 0; pull < 2; ++pull) {
        SCOPED_TRACE(pull);
        stack.radioOnlyFor(1000);  // the strap's next pages wait on the receive queue
        const auto beatsBefore = beats();
        connector->currentAntHardwareController()->closeSession();
        stack.pumpFor(3000);
        EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
        EXPECT_EQ(beats(), beatsBefore);  // no page of the ended session reached the strap
        EXPECT_EQ(searching->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
        EXPECT_TRUE(app->disconnected.empty());

        ASSERT_TRUE(connector->openUSBSession(57600));
        ASSERT_TRUE(connects(strap));
        ASSERT_TRUE(stack.pumpUntil([&] { return beats() > beatsBefore; }));
    }
    EXPECT_TRUE(app->disconnected.empty());
}

// The application resets the connections as soon as its strap's connection says connected:
// a reset between the strap's pairing, on the radio's thread, and the main queue. The
// application hears on the main queue that the connection ended, and no "connected" for it: the
// link had ended by the time that news got there, and it is never left on "connected" for the
// ended connection.
class ResetOnConnected : public VLSensorConnectionDelegate {
  public:
    explicit ResetOnConnected(std::shared_ptr<VLHardwareConnector> connector)
        : connector_(std::move(connector)) {}
    void connectionStateChanged(const std::shared_ptr<VLSensorConnection>&,
                                VLSensorConnectionStatus status) override {
        if (status == VL_SENSOR_CONNECTION_STATUS_CONNECTED && !done_) {
            done_ = true;
            connector_->resetConnections();
        }
    }

  private:
    std::shared_ptr<VLHardwareConnector> connector_;
    bool done_ = false;
};

TEST_F(SensorsOnTheStick, ConnectedAndDisconnectedReachTheApplicationOnTheMainQueueInOrder) {
    openAndWaitReady();
    auto resetter = std::make_shared<ResetOnConnected>(connector);
    auto strap = ask(1234);
    strap->setDelegate(resetter);
    ASSERT_TRUE(stack.pumpUntil([&] { return app->toldDisconnected(strap) > 0; }));
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    stack.pumpFor(1000);
    using Told = std::vector<std::pair<std::string, std::shared_ptr<VLSensorConnection>>>;
    EXPECT_EQ(app->told, (Told{{"disconnected", strap}}));
    EXPECT_EQ(app->connectedOffTheMainQueue, 0);
    EXPECT_EQ(app->disconnectedOffTheMainQueue, 0);
    EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);

    // Asked again, the strap is told connected once, on the main queue.
    auto again = ask(1234);
    ASSERT_TRUE(connects(again));
    stack.pumpFor(500);
    EXPECT_EQ(app->told.back(), (Told::value_type{"connected", again}));
    EXPECT_EQ(app->connectedOffTheMainQueue, 0);
}

// Without automatic resets, a stick that comes back with fewer channels than it had: the
// connections on the channels it no longer has end, each told once, and the sensor on one of
// them connects again on a channel the stick has; those on the channels it still has go on.
TEST_F(SensorsOnTheStick, AStickBackWithFewerChannelsEndsTheConnectionsOnTheMissingOnes) {
    openAndWaitReady();
    connector->setAutoReset(false);
    // Channels 0 to 2 search for sensors out of reach, 3 serves the meter, 4 the strap, and 5
    // searches too.
    std::vector<std::shared_ptr<VLSensorConnection>> searching;
    for (uint16_t absent : {991, 992, 993})
        searching.push_back(ask(absent));
    auto meter = ask(2345, VL_SENSORTYPE_BIKE_POWER);
    ASSERT_TRUE(connects(meter));
    auto strap = ask(1234);
    ASSERT_TRUE(connects(strap));
    auto beyond = ask(994);
    stack.pumpFor(500);
    connector->currentAntHardwareController()->closeSession();
    stack.pumpFor(1000);
    ASSERT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    ASSERT_TRUE(app->disconnected.empty());

    // The same sensors, in reach of a stick with four channels.
    auto smaller = std::make_shared<simant::SimAntChip>(4);
    for (const auto& s : worldSensors())
        smaller->addSensor(s);
    otherStick = std::make_unique<simant::SimAntPort>(smaller);
    pluggedStick = otherStick.get();
    ASSERT_TRUE(connector->openUSBSession(57600));
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    ASSERT_TRUE(stack.pumpUntil([&] { return app->disconnected.size() >= 2; }))
        << app->disconnected.size() << " of 2 told";
    stack.pumpFor(2000);
    EXPECT_EQ(app->toldDisconnected(strap), 1);
    EXPECT_EQ(app->toldDisconnected(beyond), 1);
    EXPECT_EQ(app->disconnected.size(), 2u);
    EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_EQ(beyond->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_TRUE(connects(meter));
    for (const auto& c : searching)
        EXPECT_EQ(c->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    EXPECT_EQ(connector->availableChannelCount(), 0);

    // A channel given back serves the strap again; nothing is told twice.
    searching[0]->disconnect();
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->availableChannelCount() == 1; }));
    auto again = ask(1234);
    EXPECT_TRUE(connects(again));
    stack.pumpFor(1000);
    EXPECT_EQ(app->toldDisconnected(strap), 1);
    EXPECT_EQ(app->toldDisconnected(beyond), 1);
    EXPECT_EQ(app->disconnected.size(), 3u);  // and the search given up
}

// Without automatic resets, a stick that comes back with more channels than it had (four, then
// eight): the pool follows it. The connections on the four go on, and the new channels serve
// more sensors. While every channel is taken, a request is refused with an error the
// application can show.
TEST_F(SensorsOnTheStick, AStickBackWithMoreChannelsServesMoreSensors) {
    auto smaller = std::make_shared<simant::SimAntChip>(4);
    for (const auto& s : worldSensors())
        smaller->addSensor(s);
    otherStick = std::make_unique<simant::SimAntPort>(smaller);
    pluggedStick = otherStick.get();
    openAndWaitReady();
    connector->setAutoReset(false);
    auto strap = ask(1234);
    ASSERT_TRUE(connects(strap));
    for (uint16_t absent : {991, 992, 993})
        ask(absent);
    EXPECT_EQ(connector->availableChannelCount(), 0);
    VLError error;
    EXPECT_FALSE(connector->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_BIKE_POWER, {2345}), 0, &error));
    EXPECT_EQ(error.domain, VLConnectorErrorDomain);
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.text, "All ANT channels are in use.");

    // The same sensors, in reach of a stick with eight channels.
    connector->currentAntHardwareController()->closeSession();
    stack.pumpFor(1000);
    ASSERT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    pluggedStick = stack.port.get();
    ASSERT_TRUE(connector->openUSBSession(57600));
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    stack.pumpFor(500);
    EXPECT_EQ(connector->availableChannelCount(), 4);
    auto meter = ask(2345, VL_SENSORTYPE_BIKE_POWER);
    EXPECT_TRUE(connects(meter));
    EXPECT_TRUE(connects(strap));
    for (uint16_t absent : {994, 995, 996})
        ask(absent);
    EXPECT_EQ(connector->availableChannelCount(), 0);
    stack.pumpFor(1000);
    EXPECT_TRUE(app->disconnected.empty());
}

// The eight-channel stick does not answer the capabilities asked of it within their wait: it is
// silent across a reset (for a moment, or for almost all the wait), or for the first second
// after it is put in, and speaks again before its network keys are set. Across a reset it is
// the same stick, whose channels are what it reported before; a stick put in is asked once more
// when it speaks. Either way the application gets all eight channels, with or without automatic
// resets.
TEST_F(SensorsOnTheStick, AStickSilentForAWhileKeepsItsEightChannels) {
    struct Case {
        const char* name;
        bool putIn;  // else: reset
        uint32_t silentMs;
    };
    openAndWaitReady();
    ASSERT_EQ(connector->availableChannelCount(), 8);
    for (const Case& c :
         {Case{"a reset, silent 1 s", false, 1000}, Case{"a reset, silent 3.9 s", false, 3900},
          Case{"put in, silent 1 s", true, 1000}}) {
        for (bool autoReset : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (autoReset ? ", automatic resets" : ", no automatic resets"));
            connector->setAutoReset(autoReset);
            stack.chip->setSilent(true);
            if (c.putIn) {
                connector->currentAntHardwareController()->closeSession();
                stack.pumpFor(200);
                ASSERT_TRUE(connector->openUSBSession(57600));
            } else {
                connector->resetConnections();
            }
            stack.pumpFor(c.silentMs);
            stack.chip->setSilent(false);
            ASSERT_TRUE(stack.pumpUntil([&] {
                return connector->isMeltraConnected() &&
                       !(connector->currentState() & VL_STATE_RESETTING);
            }));
            stack.pumpFor(500);
            ASSERT_TRUE(connector->meltraInfo());
            EXPECT_EQ(connector->meltraInfo()->maxAntConnections(), 8);
            EXPECT_TRUE(connector->meltraInfo()->supportsAntFSClient());
            EXPECT_EQ(connector->availableChannelCount(), 8);
            // And the stick's channels deliver: the strap connects and its beats come in.
            auto strap = ask(1234);
            EXPECT_TRUE(connects(strap));
            auto beats = [&] {
                auto data =
                    strap ? std::dynamic_pointer_cast<VLHeartrateData>(strap->getData()) : nullptr;
                return data ? data->accumBeatCount() : 0u;
            };
            EXPECT_TRUE(stack.pumpUntil([&] { return beats() >= 2; }, 5000)) << "no beats";
            if (strap)
                strap->disconnect();
            stack.pumpFor(500);
        }
    }
}

}  // namespace
