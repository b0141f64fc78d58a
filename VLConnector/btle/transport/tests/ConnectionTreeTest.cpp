// The sensor connection tree: winner choice, invalidation, time-outs, errors and suppression,
// driven through fake transports on the manual clock (and a time-out on real threads).

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "VLConnector/connections/VLSensorConnection.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/NotificationCenter.h"

namespace {

class FakeTransport : public VLSensorConnectionDelegatePrivate {
  public:
    void connectionDisconnectSensor() override { ++disconnects; }
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return nullptr; }
    float connectionSignalEfficiency() override { return -42.0f; }
    int disconnects = 0;
};

class AppDelegate : public VLSensorConnectionDelegate {
  public:
    void connectionStateChanged(const std::shared_ptr<VLSensorConnection>&,
                                VLSensorConnectionStatus status) override {
        statuses.push_back(status);
    }
    void connectionDidTimeout(const std::shared_ptr<VLSensorConnection>&) override { ++timeouts; }
    std::vector<VLSensorConnectionStatus> statuses;
    int timeouts = 0;
};

struct ConnectionTree : ::testing::Test {
    platform::ManualRuntime runtime;
    std::shared_ptr<FakeTransport> antLink = std::make_shared<FakeTransport>();
    std::shared_ptr<FakeTransport> btleLink = std::make_shared<FakeTransport>();
    std::shared_ptr<AppDelegate> app = std::make_shared<AppDelegate>();
    std::shared_ptr<VLSensorConnection> ant, btle, parent;

    void SetUp() override {
        ant = VLSensorConnection::createConnectionWithParams(
            {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANTPLUS, 3, antLink});
        btle = VLSensorConnection::createConnectionWithParams(
            {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 3, btleLink});
        ASSERT_TRUE(ant && btle);
        ant->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTING);
        btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTING);
        parent =
            VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_HEARTRATE, {ant, btle});
        parent->setDelegate(app);
        runtime.runUntilIdle();
        app->statuses.clear();
    }
    void TearDown() override {
        ant->invalidate();
        btle->invalidate();
        runtime.runUntilIdle();
    }
};

TEST(ConnectionFactory, ClassesPerNetworkAndType) {
    auto link = std::make_shared<FakeTransport>();
    struct Case {
        VLSensorType type;
        VLNetworkType network;
        bool made;
    } cases[] = {
        {VL_SENSORTYPE_BIKE_SPEED, VL_NETWORKTYPE_ANTPLUS, true},
        {VL_SENSORTYPE_BIKE_SPEED, VL_NETWORKTYPE_BTLE, false},
        {VL_SENSORTYPE_DISPLAY, VL_NETWORKTYPE_BTLE, true},
        {VL_SENSORTYPE_DISPLAY, VL_NETWORKTYPE_ANTPLUS, false},
        {VL_SENSORTYPE_VORLA_RAW_SENSOR, VL_NETWORKTYPE_BTLE, true},
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_SUUNTO, true},
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANY, false},
        {VL_SENSORTYPE_HEARTRATE | VL_SENSORTYPE_FOOTPOD, VL_NETWORKTYPE_BTLE, false},
        {VL_SENSORTYPE_NONE, VL_NETWORKTYPE_BTLE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto made = VLSensorConnection::createConnectionWithParams({c.type, c.network, 5, link});
        ASSERT_EQ(made != nullptr, c.made);
        if (made) {
            EXPECT_EQ(made->networkType(), c.network);
            EXPECT_EQ(made->channel(), c.network == VL_NETWORKTYPE_BTLE ? 0 : 5);
        }
    }
}

TEST_F(ConnectionTree, FirstConnectedChildWinsAndTheOtherIsLetGo) {
    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    EXPECT_EQ(parent->childConnection(), btle);
    EXPECT_EQ(parent->networkType(), VL_NETWORKTYPE_BTLE);
    EXPECT_EQ(parent->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(app->statuses, (std::vector<VLSensorConnectionStatus>{2}));
    EXPECT_EQ(antLink->disconnects, 1);
    EXPECT_EQ(ant->delegate(), nullptr);
    EXPECT_FLOAT_EQ(parent->signalEfficiency(), -42.0f);

    // The loser's later changes never reach the parent.
    ant->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    EXPECT_EQ(parent->childConnection(), btle);
    EXPECT_EQ(app->statuses.size(), 1u);

    // Interrupted and back: both reported, same winner.
    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    EXPECT_EQ(app->statuses, (std::vector<VLSensorConnectionStatus>{2, 3, 2}));
    EXPECT_EQ(parent->childConnection(), btle);
    EXPECT_EQ(btle->outermostConnection(), parent);
}

TEST_F(ConnectionTree, BothChildrenTimingOutTimesTheParentOut) {
    ant->setDidTimeout(true);
    ant->invalidate();
    runtime.runUntilIdle();
    EXPECT_TRUE(parent->isValid());
    EXPECT_EQ(app->timeouts, 0);
    btle->setDidTimeout(true);
    btle->invalidate();
    runtime.runUntilIdle();
    EXPECT_FALSE(parent->isValid());
    EXPECT_TRUE(parent->didTimeout());
    EXPECT_EQ(parent->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_EQ(app->timeouts, 1);
    EXPECT_TRUE(app->statuses.empty());
}

TEST_F(ConnectionTree, AChildClosingWithAnErrorWhileConnectingCarriesTheError) {
    ant->setError(3);
    ant->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    runtime.runUntilIdle();
    EXPECT_EQ(parent->error(), 3);
    EXPECT_EQ(parent->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    EXPECT_EQ(app->statuses, (std::vector<VLSensorConnectionStatus>{4}));
}

TEST_F(ConnectionTree, DisconnectWithoutWinnerInvalidatesAtOnceAndReportsTheLastChild) {
    parent->disconnect();
    runtime.runUntilIdle();
    EXPECT_FALSE(parent->isValid());
    EXPECT_EQ(parent->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_TRUE(app->statuses.empty());
    EXPECT_EQ(antLink->disconnects, 1);
    EXPECT_EQ(btleLink->disconnects, 1);
    EXPECT_EQ(ant->delegate(), nullptr);
    EXPECT_EQ(ant->parentDelegate(), parent);  // kept until the child invalidates

    ant->invalidate();
    runtime.runUntilIdle();
    EXPECT_TRUE(app->statuses.empty());
    btle->invalidate();
    runtime.runUntilIdle();
    EXPECT_EQ(app->statuses, (std::vector<VLSensorConnectionStatus>{0}));
}

TEST_F(ConnectionTree, InvalidatingTheWinnerEndsTheParent) {
    ant->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    int notifications = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        VLSensorConnection::notificationCenterNameForConnectionStateChangedEvent(), parent.get(),
        [&](const platform::Notification&) { ++notifications; });
    ant->invalidate();
    runtime.runUntilIdle();
    EXPECT_FALSE(parent->isValid());
    EXPECT_EQ(parent->childConnection(), nullptr);
    EXPECT_TRUE(parent->subConnections().empty());
    EXPECT_EQ(parent->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_EQ(app->statuses.back(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(btle->parentDelegate(), nullptr);
}

// A transport reports from its own thread and may end the link right after: the statuses it
// reported before are still heard, in order, before the end.
TEST_F(ConnectionTree, StatusesReportedJustBeforeAnInvalidationAreHeardFirst) {
    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    app->statuses.clear();

    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    btle->invalidate();
    runtime.runUntilIdle();
    EXPECT_EQ(app->statuses, (std::vector<VLSensorConnectionStatus>{3, 4, 0}));
    EXPECT_EQ(parent->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_FALSE(parent->isValid());
    EXPECT_EQ(parent->childConnection(), nullptr);
    EXPECT_TRUE(parent->subConnections().empty());
    EXPECT_EQ(btle->delegate(), nullptr);
    EXPECT_EQ(btle->parentDelegate(), nullptr);

    // Nothing the ended child says afterwards reaches the parent.
    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    EXPECT_EQ(app->statuses.size(), 3u);
}

// Some transports report idle and invalidate the link right after, from their own thread or
// from the main thread: the application hears the end once.
TEST_F(ConnectionTree, AWinnerThatReportsIdleJustBeforeItEndsIsHeardEndingOnce) {
    for (bool onMain : {false, true}) {
        SCOPED_TRACE(onMain ? "on the main thread" : "from the transport's thread");
        if (onMain) {  // a tree of its own
            TearDown();
            SetUp();
        }
        int notifications = 0;
        auto observer = platform::NotificationCenter::defaultCenter().addObserver(
            VLSensorConnection::notificationCenterNameForConnectionStateChangedEvent(),
            parent.get(), [&](const platform::Notification&) { ++notifications; });
        btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        runtime.runUntilIdle();
        app->statuses.clear();
        notifications = 0;

        auto end = [child = btle] {
            child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_IDLE);
            child->invalidate();
        };
        if (onMain)
            platform::DispatchQueue::main()->async(end);
        else
            end();
        runtime.runUntilIdle();
        EXPECT_EQ(app->statuses, (std::vector<VLSensorConnectionStatus>{0}));
        EXPECT_EQ(notifications, 1);
        EXPECT_FALSE(parent->isValid());
        EXPECT_EQ(parent->childConnection(), nullptr);
        EXPECT_EQ(btle->delegate(), nullptr);
    }
}

// The transport ends the link on the main thread (its idle after the end is heard there at
// once) while a status it reported from its own thread just before is still on its way there:
// the application hears that status, then the end, each once.
TEST_F(ConnectionTree, AStatusOnItsWayWhenTheLinkEndsOnTheMainThreadIsHeardBeforeTheEnd) {
    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    app->statuses.clear();

    platform::DispatchQueue::main()->async([child = btle] {
        child->invalidate();
        child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_IDLE);
    });
    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    runtime.runUntilIdle();
    EXPECT_EQ(app->statuses, (std::vector<VLSensorConnectionStatus>{3, 0}));
    EXPECT_FALSE(parent->isValid());
    EXPECT_EQ(parent->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
}

// A child's link comes up and ends before the main thread hears of it: that "connected" is no
// news. The application never hears it, the child does not become the winner, and the other
// radio's child is not let go: it goes on and may still connect. A winner's reconnection that
// ends so is not heard either, while its other last statuses are, before the end.
TEST_F(ConnectionTree, AConnectedFromAChildAlreadyEndedIsNoNewsAndTheOtherRadioGoesOn) {
    int notifications = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        VLSensorConnection::notificationCenterNameForConnectionStateChangedEvent(), nullptr,
        [&](const platform::Notification&) { ++notifications; });
    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    btle->invalidate();
    runtime.runUntilIdle();
    EXPECT_TRUE(app->statuses.empty());
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(parent->childConnection(), nullptr);
    EXPECT_FALSE(parent->hadChildConnection());
    EXPECT_TRUE(parent->isValid());
    EXPECT_EQ(parent->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    EXPECT_EQ(parent->subConnections(), (std::vector<std::shared_ptr<VLSensorConnection>>{ant}));
    EXPECT_EQ(antLink->disconnects, 0);
    EXPECT_EQ(ant->delegate(), parent);

    ant->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    EXPECT_EQ(parent->childConnection(), ant);
    EXPECT_EQ(parent->networkType(), VL_NETWORKTYPE_ANTPLUS);
    EXPECT_EQ(app->statuses, (std::vector<VLSensorConnectionStatus>{2}));

    ant->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    ant->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ant->invalidate();
    runtime.runUntilIdle();
    EXPECT_EQ(app->statuses, (std::vector<VLSensorConnectionStatus>{2, 3, 0}));
    EXPECT_FALSE(parent->isValid());
}

TEST_F(ConnectionTree, AnErrorReportedJustBeforeTheChildEndsStillReachesTheParent) {
    ant->setError(3);
    ant->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    ant->invalidate();
    runtime.runUntilIdle();
    EXPECT_EQ(app->statuses, (std::vector<VLSensorConnectionStatus>{4}));
    EXPECT_EQ(parent->error(), 3);
    EXPECT_EQ(parent->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    EXPECT_TRUE(parent->isValid());  // the other child still searches
    EXPECT_EQ(parent->subConnections(), (std::vector<std::shared_ptr<VLSensorConnection>>{btle}));
    EXPECT_EQ(ant->delegate(), nullptr);
}

// Only a transport knows a signal: a parent without a winner, one whose winner is gone and a
// connection made without a transport answer "no signal" (-1), as a device without a link does,
// never 0 (0 dBm, the strongest signal there is).
TEST_F(ConnectionTree, WithoutATransportThereIsNoSignal) {
    EXPECT_FLOAT_EQ(parent->signalEfficiency(), VLDeviceInformationSource::kNoSignal);
    auto bare = VLSensorConnection::createConnectionWithParams(
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 0, {}});
    ASSERT_TRUE(bare);
    EXPECT_FLOAT_EQ(bare->signalEfficiency(), VLDeviceInformationSource::kNoSignal);
    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    EXPECT_FLOAT_EQ(parent->signalEfficiency(), -42.0f);
    btle->invalidate();
    runtime.runUntilIdle();
    EXPECT_FLOAT_EQ(parent->signalEfficiency(), VLDeviceInformationSource::kNoSignal);
}

TEST_F(ConnectionTree, DerivedGettersFollowTheStatusAndNetwork) {
    EXPECT_FALSE(parent->deviceIDString());  // connecting: none
    btle->setDeviceUUIDString("ABC");
    btle->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    EXPECT_EQ(parent->deviceIDString(), "ABC");
    EXPECT_TRUE(parent->hasValidParams());
    EXPECT_FALSE(parent->hasWildcardParams());
    EXPECT_TRUE(parent->isBTLEConnection());
    EXPECT_FALSE(ant->isANTConnection() && ant->hasValidParams());
    EXPECT_EQ(ant->serviceProcessorForSensorType(VL_SENSORTYPE_HEARTRATE), nullptr);
    EXPECT_EQ(parent->timeSinceLastMessage(), -1);
}

TEST_F(ConnectionTree, OneCheckConsumesEverySuppressionOfASelector) {
    auto first = btle->suppressNextDelegateCallbackForSelector("connection:stateChanged:");
    auto second = parent->suppressNextDelegateCallbackForSelector("connection:stateChanged:");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[1], second[1]);
    EXPECT_EQ(first[1].size(), 36u);
    EXPECT_TRUE(ant->checkShouldSuppressDelegateCallbackWithSelector("connection:stateChanged:"));
    EXPECT_FALSE(
        parent->checkShouldSuppressDelegateCallbackWithSelector("connection:stateChanged:"));
    parent->undoSuppressNextDelegateCallbackForSelectorWithHandle(first);  // consumed: nothing

    auto handle = parent->suppressNextDelegateCallbackForSelector("x");
    parent->undoSuppressNextDelegateCallbackForSelectorWithHandle(handle);
    EXPECT_FALSE(parent->checkShouldSuppressDelegateCallbackWithSelector("x"));
}

// Which connection of the application's ends when a transport's connection ends, asked before
// the transport invalidates it: the connection itself when it never had a parent; the parent
// when the child is its winner or the last child it waits on; none for a child let go, or one
// whose parent searches on through another.
TEST_F(ConnectionTree, TheApplicationsConnectionEndsWithTheWinnerOrTheLastChildOnly) {
    auto alone = VLSensorConnection::createConnectionWithParams(
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANTPLUS, 1, antLink});
    EXPECT_EQ(alone->connectionEndingWithThis(), alone);

    // Both children search: the parent goes on without either, not without both.
    EXPECT_EQ(ant->connectionEndingWithThis(), nullptr);
    ant->invalidate();
    runtime.runUntilIdle();
    EXPECT_EQ(ant->connectionEndingWithThis(), nullptr);  // done with by its parent
    EXPECT_EQ(btle->connectionEndingWithThis(), parent);

    // A winner ends its parent; the child let go ends nothing of the application's.
    auto antLeg = VLSensorConnection::createConnectionWithParams(
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANTPLUS, 2, antLink});
    auto btleLeg = VLSensorConnection::createConnectionWithParams(
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 2, btleLink});
    auto held = VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_HEARTRATE,
                                                                  {antLeg, btleLeg});
    btleLeg->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    EXPECT_EQ(btleLeg->connectionEndingWithThis(), held);
    EXPECT_EQ(antLeg->connectionEndingWithThis(), nullptr);
    antLeg->invalidate();
    btleLeg->invalidate();
    runtime.runUntilIdle();
}

// An ended connection stays ended: a status that its transport reports from another thread just
// after the end (a pairing the radio announced as a reset took the channel) changes nothing.
TEST_F(ConnectionTree, AStatusReportedAfterTheEndLeavesTheConnectionEnded) {
    auto alone = VLSensorConnection::createConnectionWithParams(
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANTPLUS, 1, antLink});
    auto heard = std::make_shared<AppDelegate>();
    alone->setDelegate(heard);
    alone->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    alone->invalidate();
    alone->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_IDLE);
    alone->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    EXPECT_EQ(alone->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    EXPECT_FALSE(alone->isConnected());
    EXPECT_EQ(heard->statuses, (std::vector<VLSensorConnectionStatus>{1, 0}));
}

// On real threads, as in the program: a transport ends the last child of a request on its own
// thread, and that child's search had timed out (an ANT channel let go under a search that timed
// out, while its radio's messages are handled there). The application hears the time-out on the
// main thread, once, and the transport's thread is not held until then: the main thread may be
// waiting for that very thread (ending the radio's session), and neither would go on.
TEST(ConnectionTreeOnRealThreads, ATimeOutEndedOnATransportsThreadDoesNotWaitForTheMainThread) {
    using namespace std::chrono_literals;
    auto main = platform::DispatchQueue::main();
    auto runMainUntil = [&](auto done) {
        const auto deadline = platform::Clock::now() + 20s;
        while (!done() && platform::Clock::now() < deadline)
            main->drainMain(platform::Clock::now() + 10ms);
        return done();
    };
    auto link = std::make_shared<FakeTransport>();
    auto child = VLSensorConnection::createConnectionWithParams(
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANTPLUS, 4, link});
    ASSERT_TRUE(child);
    child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    auto parent =
        VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_HEARTRATE, {child});
    auto app = std::make_shared<AppDelegate>();
    parent->setDelegate(app);
    ASSERT_TRUE(runMainUntil([&] { return app->statuses.size() == 1; }));

    child->setDidTimeout(true);
    auto ended = std::async(std::launch::async, [&] { child->invalidate(); });
    EXPECT_EQ(ended.wait_for(10s), std::future_status::ready)
        << "the transport's thread waits for the main thread";
    EXPECT_TRUE(runMainUntil([&] { return app->timeouts > 0; }));
    ended.wait();
    main->drainMain(platform::Clock::now() + 50ms);
    EXPECT_EQ(app->timeouts, 1);
    EXPECT_TRUE(parent->didTimeout());
    EXPECT_FALSE(parent->isValid());
}

}  // namespace
