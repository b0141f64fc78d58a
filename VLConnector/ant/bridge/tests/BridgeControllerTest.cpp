#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "FakeBridgeTransport.h"
#include "VLConnector/ant/bridge/VLAntBridgeControllerImpl.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/testing/ScratchEnvironment.h"

using namespace std::chrono_literals;

// The ANT side writes its debug log into the temporary directory: this process's own, removed
// at the end.
[[maybe_unused]] const auto* const kScratchTmp = ::testing::AddGlobalTestEnvironment(
    new platform::testing::ScratchFolderEnvironment("ant-tests", "TMPDIR"));

namespace {

// The connector's side: one event log for the bridge delegate and the hardware delegate.
struct Connector : VLAntBridgeControllerDelegate, VLHardwareControllerDelegate {
    std::vector<std::string> log;
    bool acceptBridge = true;
    std::function<void()> onHardwareDisconnect;

    bool antBridgeDidConnect(VLAntBridgeControllerImpl&) override {
        log.push_back("connect");
        return acceptBridge;
    }
    void antBridgeDidDisconnect(VLAntBridgeControllerImpl&) override {
        log.push_back("disconnect");
    }
    void antBridgeDidChangeState(VLAntBridgeControllerImpl&, uint8_t state,
                                 const std::string& uuid) override {
        log.push_back(std::to_string(state) + " " + uuid);
    }
    void hardwareController(VLHardwareControllerPrivate*, std::shared_ptr<VLMeltraInfo>) override {
        log.push_back("hw connected");
    }
    void hardwareControllerDeviceDisconnected(VLHardwareControllerPrivate*) override {
        log.push_back("hw disconnected");
        if (onHardwareDisconnect)
            onHardwareDisconnect();
    }
    bool hardwareControllerReset() override { return true; }
};

class BridgeControllerTest : public ::testing::Test {
  protected:
    BridgeControllerTest() {
        // An established connection opens a real session (adapter and library face): only a
        // session that opened makes the hardware controller report a connected device.
        controller = VLAntBridgeControllerImpl::initWithDelegate(&connector, &connector);
    }
    ~BridgeControllerTest() override { controller->setBridgeDelegate(nullptr); }

    std::shared_ptr<FakeBridgeTransport> add(const std::string& uuid) {
        auto t = std::make_shared<FakeBridgeTransport>();
        EXPECT_TRUE(controller->registerSerialDelegateForBridge(t, uuid));
        return t;
    }
    // The link reports itself up, then the device answers the version: ready at once.
    void makeReady(FakeBridgeTransport& t) {
        t.connected = true;
        t.delegate->serialTransportDidConnectTransport(t);
        EXPECT_EQ(state(t), 1);
        t.delegate->serialTransportDidReceiveBridgeVersion(t, 2);
        runtime.runUntilIdle();
    }
    int state(FakeBridgeTransport& t) { return controller->recordForTransport(t)->state(); }
    std::vector<std::string> takeLog() { return std::exchange(connector.log, {}); }

    platform::ManualRuntime runtime;
    Connector connector;
    std::shared_ptr<VLAntBridgeControllerImpl> controller;
};

TEST_F(BridgeControllerTest, WithoutWhitelistRecordsGetReadyButNothingBecomesActive) {
    EXPECT_EQ(controller->bridgeState(), 1);
    EXPECT_FALSE(controller->registerSerialDelegateForBridge(nullptr, "X"));
    auto a = add("A");
    auto b = add("B");
    runtime.runUntilIdle();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"2 A", "2 B"}));
    EXPECT_EQ(a->versionRequests, 0);
    runtime.advance(1600ms);
    EXPECT_EQ(a->versionRequests, 3);
    EXPECT_EQ(b->versionRequests, 3);

    makeReady(*a);
    makeReady(*b);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"3 A", "3 B"}));
    EXPECT_EQ(state(*a), 3);
    EXPECT_EQ(controller->bridgeState(), 2);
    EXPECT_FALSE(controller->checkAvailableTransports());
    EXPECT_FALSE(controller->enableBridge(true));
    runtime.advance(2s);
    EXPECT_EQ(a->versionRequests, 3);  // ready: the timer is stopped
    EXPECT_EQ(a->enables, 0);
}

TEST_F(BridgeControllerTest, VersionZeroKeepsAskingAndConnectionIsPolled) {
    auto a = add("A");
    a->delegate->serialTransportDidReceiveBridgeVersion(*a, 0);
    runtime.advance(1100ms);
    EXPECT_EQ(a->versionRequests, 2);
    EXPECT_EQ(state(*a), 1);

    a->delegate->serialTransportDidReceiveBridgeVersion(*a, 1);
    EXPECT_EQ(state(*a), 2);
    runtime.advance(1100ms);
    EXPECT_EQ(state(*a), 2);
    EXPECT_EQ(a->versionRequests, 2);
    a->connected = true;
    runtime.advance(500ms);
    EXPECT_EQ(state(*a), 3);
    EXPECT_TRUE(controller->recordForTransport(*a)->isReady());
}

TEST_F(BridgeControllerTest, FirstReadyWhitelistedTransportBecomesActiveAndIsEnabled) {
    controller->updateWhitelist({"A", "B"});
    auto a = add("A");
    auto b = add("B");
    runtime.runUntilIdle();
    takeLog();
    makeReady(*a);
    makeReady(*b);
    // The readiness notice comes before A's report; B is only reported.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect", "3 A", "3 B"}));
    EXPECT_EQ(controller->activeTransport(), a);
    EXPECT_EQ(controller->serialHardwareController()->serialTxDelegate(), a);
    EXPECT_EQ(a->enables, 1);
    EXPECT_EQ(b->enables, 0);
    EXPECT_EQ(controller->bridgeState(), 3);
    runtime.advance(1000ms);
    EXPECT_EQ(a->enables, 3);  // repeated every 0.5 s while enabling

    a->delegate->serialTransportDidEstablishSerialConnectionWithANTChannelStart(*a, 2);
    runtime.runUntilIdle();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"hw connected", "4 A"}));
    EXPECT_EQ(controller->bridgeState(), 4);
    EXPECT_TRUE(controller->serialHardwareController()->isDeviceConnected());
    runtime.advance(2s);
    EXPECT_EQ(a->enables, 3);
    EXPECT_TRUE(controller->enableBridge(true));
    EXPECT_EQ(a->enables, 3);  // already established: nothing sent

    // Another transport's establish report changes nothing at controller level.
    b->delegate->serialTransportDidEstablishSerialConnection(*b);
    runtime.runUntilIdle();
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(BridgeControllerTest, RefusedReadinessLeavesTheBridgeDisabled) {
    connector.acceptBridge = false;
    controller->updateWhitelist({"A"});
    auto a = add("A");
    makeReady(*a);
    EXPECT_EQ(controller->activeTransport(), a);
    EXPECT_EQ(a->enables, 0);
    EXPECT_FALSE(controller->isBridgeEnabled());
    EXPECT_EQ(controller->bridgeState(), 3);
}

TEST_F(BridgeControllerTest, WhitelistRemovalDisablesUntilTheDropThenReleases) {
    controller->updateWhitelist({"A"});
    auto a = add("A");
    makeReady(*a);
    a->delegate->serialTransportDidEstablishSerialConnection(*a);
    runtime.runUntilIdle();
    takeLog();

    controller->updateWhitelist({"B"});
    EXPECT_EQ(state(*a), 6);
    EXPECT_EQ(a->disables, 1);
    EXPECT_EQ(controller->activeTransport(), a);
    runtime.advance(1000ms);
    EXPECT_EQ(a->disables, 3);

    a->delegate->serialTransportDidDropSerialConnection(*a);
    runtime.runUntilIdle();
    EXPECT_EQ(state(*a), 3);
    EXPECT_EQ(controller->activeTransport(), nullptr);
    EXPECT_EQ(controller->serialHardwareController()->serialTxDelegate(), nullptr);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"hw disconnected", "3 A"}));
    runtime.advance(1000ms);
    EXPECT_EQ(a->disables, 3);

    // Whitelisted again: the ready record is picked up.
    controller->updateWhitelist({"A"});
    runtime.runUntilIdle();
    EXPECT_EQ(controller->activeTransport(), a);
    EXPECT_EQ(a->enables, 2);
}

TEST_F(BridgeControllerTest, DropOfAnEstablishedConnectionKeepsTheActiveTransport) {
    controller->updateWhitelist({"A"});
    auto a = add("A");
    makeReady(*a);
    a->delegate->serialTransportDidEstablishSerialConnection(*a);
    runtime.runUntilIdle();
    takeLog();
    a->delegate->serialTransportDidDropSerialConnection(*a);
    EXPECT_EQ(controller->activeTransport(), a);
    EXPECT_EQ(controller->serialHardwareController()->serialTxDelegate(), a);
    EXPECT_EQ(state(*a), 3);
    EXPECT_EQ(controller->bridgeState(), 3);
    a->delegate->serialTransportDidEstablishSerialConnection(*a);
    runtime.runUntilIdle();
    EXPECT_EQ(controller->bridgeState(), 4);
    EXPECT_EQ(takeLog(),
              (std::vector<std::string>{"hw disconnected", "hw connected", "3 A", "4 A"}));
}

TEST_F(BridgeControllerTest, UnregisteringTheActiveTransportReportsInOrder) {
    controller->updateWhitelist({"A"});
    auto a = add("A");
    makeReady(*a);
    a->delegate->serialTransportDidEstablishSerialConnection(*a);
    runtime.runUntilIdle();
    takeLog();

    // The connector may ask the bridge for its state while it hears of the loss.
    int stateSeen = 0;
    connector.onHardwareDisconnect = [&] { stateSeen = controller->bridgeState(); };
    auto delegate = a->delegate;
    delegate->serialTransportDidDisconnect(*a, true);
    EXPECT_EQ(stateSeen, 1);
    runtime.runUntilIdle();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"hw disconnected", "disconnect", "1 A"}));
    EXPECT_EQ(a->delegate, nullptr);
    EXPECT_EQ(controller->activeTransport(), nullptr);
    EXPECT_EQ(controller->bridgeState(), 1);
    EXPECT_FALSE(controller->isBridgeAvailable());
    EXPECT_FALSE(controller->unregisterSerialDelegateForBridge(*a));
    runtime.advance(2s);
    EXPECT_EQ(a->enables, 1);
}

// The bridge turned off, its serial connection dropped and its transport let go, and turned on
// again: with no transport in use it looks for one, as a whitelist update does, and the ready
// whitelisted transport becomes active and is enabled again.
TEST_F(BridgeControllerTest, EnablingWithNoActiveTransportTakesAReadyOne) {
    controller->updateWhitelist({"A"});
    auto a = add("A");
    makeReady(*a);
    a->delegate->serialTransportDidEstablishSerialConnection(*a);
    runtime.runUntilIdle();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(controller->enableBridge(false));
        a->delegate->serialTransportDidDropSerialConnection(*a);
        runtime.runUntilIdle();
        ASSERT_EQ(controller->activeTransport(), nullptr);
        takeLog();
        const int enables = a->enables;

        EXPECT_FALSE(controller->enableBridge(true));  // nothing is enabled yet
        runtime.runUntilIdle();
        EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect", "3 A"}));
        EXPECT_EQ(controller->activeTransport(), a);
        EXPECT_EQ(a->enables, enables + 1);
        a->delegate->serialTransportDidEstablishSerialConnection(*a);
        runtime.runUntilIdle();
        EXPECT_EQ(controller->bridgeState(), 4);
    }
}

// A link released from the bridge and offered again at once, whose serial connection the device
// turns on before the new record is ready (the second half of a reset asked just before): the
// record still learns the version and the link, and once ready the bridge enables it as any
// other. The early report once stopped the record where it stood, never ready, never enabled.
TEST_F(BridgeControllerTest, ALinkOfferedAgainAndEstablishedBeforeItIsReadyIsEnabledOnceReady) {
    struct Case {
        const char* name;
        bool versionKnown;  // the version answered before the report
    };
    for (const auto& c : {Case{"awaiting the version", false}, Case{"awaiting the link", true}}) {
        SCOPED_TRACE(c.name);
        controller->setBridgeDelegate(nullptr);
        controller = VLAntBridgeControllerImpl::initWithDelegate(&connector, &connector);
        controller->updateWhitelist({"A"});
        auto a = add("A");
        makeReady(*a);
        a->delegate->serialTransportDidEstablishSerialConnection(*a);
        runtime.runUntilIdle();

        ASSERT_TRUE(controller->unregisterSerialDelegateForBridge(*a));
        ASSERT_TRUE(controller->registerSerialDelegateForBridge(a, "A"));
        if (c.versionKnown)
            a->delegate->serialTransportDidReceiveBridgeVersion(*a, 2);
        a->delegate->serialTransportDidEstablishSerialConnection(*a);
        runtime.runUntilIdle();
        takeLog();
        const int enables = a->enables;
        runtime.advance(1100ms);
        if (!c.versionKnown)
            a->delegate->serialTransportDidReceiveBridgeVersion(*a, 2);
        runtime.advance(1100ms);
        EXPECT_EQ(controller->activeTransport(), a);
        EXPECT_GT(a->enables, enables);
        a->delegate->serialTransportDidEstablishSerialConnection(*a);
        runtime.runUntilIdle();
        EXPECT_EQ(controller->bridgeState(), 4);
        EXPECT_TRUE(controller->serialHardwareController()->isDeviceConnected());
        EXPECT_EQ(takeLog(), (std::vector<std::string>{"connect", "3 A", "hw connected", "4 A"}));
    }
}

// The display's ANT serial connection drops while a session is open. The bridge ends the
// session on the thread that hears the drop (the main thread), and nothing there waits on the
// ANT library: the session's library face is closed while the library's clock stands still (it
// once waited out a read of a whole second there).
struct BridgeControllerOnTheLibraryClock : BridgeControllerTest {
    ManualDSIClock dsi;
};

TEST_F(BridgeControllerOnTheLibraryClock, ADroppedSerialConnectionDoesNotWaitOnTheLibrary) {
    controller->updateWhitelist({"A"});
    auto a = add("A");
    makeReady(*a);
    a->delegate->serialTransportDidEstablishSerialConnection(*a);
    runtime.runUntilIdle();
    ASSERT_TRUE(controller->serialHardwareController()->hasSession());
    takeLog();

    auto delegate = a->delegate;
    auto drop = std::async(std::launch::async,
                           [&] { delegate->serialTransportDidDropSerialConnection(*a); });
    EXPECT_TRUE(drop.wait_for(10s) == std::future_status::ready) << "the drop waits on the library";
    // A drop that does wait gets the library's time, so that the test ends.
    while (drop.wait_for(1ms) != std::future_status::ready)
        dsi.advance(100);
    EXPECT_FALSE(controller->serialHardwareController()->hasSession());
    runtime.runUntilIdle();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"hw disconnected", "3 A"}));
}

}  // namespace
