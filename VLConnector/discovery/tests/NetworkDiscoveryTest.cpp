#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>

#include "VLConnector/discovery/VLDiscoveryManager.h"
#include "VLConnector/discovery/tests/DiscoveryTestSupport.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

using namespace std::chrono_literals;
using discoverytest::record;
using discoverytest::Recorder;
using Types = std::optional<std::vector<VLSensorType>>;

// A scanner fed by the test.
struct FakeScanner : VLNetworkDiscovery {
    std::vector<VLSensorType> startedWith;
    VLNetworkType startedOn = 0;
    int cancelled = 0;
    std::vector<std::string>* order = nullptr;
    std::string label;
    // What happens elsewhere as this scanner is being started (once).
    std::function<void()> asStarting;

    void discoverSensorTypes(const std::vector<VLSensorType>& types,
                             VLNetworkType network) override {
        if (auto moment = std::exchange(asStarting, nullptr))
            moment();
        VLNetworkDiscovery::discoverSensorTypes(types, network);
        startedWith = types;
        startedOn = network;
        if (order)
            order->push_back(label);
    }
    void cancelDiscovery() override {
        ++cancelled;
        VLNetworkDiscovery::cancelDiscovery();
    }
};

class NetworkDiscovery : public ::testing::Test {
  protected:
    platform::ManualRuntime runtime;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(NetworkDiscovery, MatchesOptions) {
    struct Case {
        const char* label;
        Types wanted;
        Types offered;
        bool dummy;
        bool matches;
    };
    const Case cases[] = {
        {"no filter, offers a type", std::nullopt, Types{{0x20}}, false, true},
        {"no filter, offers nothing", std::nullopt, std::nullopt, false, false},
        {"no filter, empty list", std::nullopt, Types{std::vector<VLSensorType>{}}, false, false},
        {"dummy never matches", std::nullopt, Types{{0x20}}, true, false},
        {"filter met", Types{{0x20, 0x1}}, Types{{0x8, 0x1}}, false, true},
        {"filter missed", Types{{0x20}}, Types{{0x8}}, false, false},
        {"filter, offers nothing", Types{{0x20}}, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        FakeScanner scanner;
        scanner.setSensorTypes(c.wanted);
        auto info = record("A", c.offered);
        info->setDummyDevice(c.dummy);
        EXPECT_EQ(scanner.doesDiscoveredDeviceMatchOptions(*info), c.matches) << c.label;
    }
}

TEST_F(NetworkDiscovery, TableReportsOnlyMatchingRecords) {
    auto scanner = std::make_shared<FakeScanner>();
    scanner->setDelegate(recorder);
    scanner->setSensorTypes(Types{{VL_SENSORTYPE_HEARTRATE}});
    scanner->discoverSensorTypes({VL_SENSORTYPE_HEARTRATE}, VL_NETWORKTYPE_BTLE);

    auto strap = record("STRAP", Types{{0x20}});
    auto cadence = record("CADENCE", Types{{0x8}});
    auto dummy = record("DUMMY", std::nullopt);
    dummy->setDummyDevice(true);
    auto anonymous = std::make_shared<VLDeviceInformation>();
    for (const auto& r : {strap, cadence, dummy, anonymous})
        scanner->addDiscoveredDevice(r);
    scanner->addDiscoveredDevice(nullptr);

    // Stored, but only the heart-rate strap is reported; a record without UUID is not stored.
    EXPECT_EQ(scanner->discoveredDevices().size(), 3u);
    ASSERT_EQ(recorder->found.size(), 1u);
    EXPECT_EQ(recorder->found[0].device, strap);
    EXPECT_EQ(recorder->found[0].source, scanner.get());

    // A record under the same UUID replaces the earlier one.
    auto strapAgain = record("STRAP", Types{{0x20}});
    scanner->addDiscoveredDevice(strapAgain);
    EXPECT_EQ(scanner->discoveredDevice("STRAP"), strapAgain);

    scanner->removeAllDiscoveredDevices();
    EXPECT_TRUE(scanner->discoveredDevices().empty());
    ASSERT_EQ(recorder->lost.size(), 1u);
    EXPECT_EQ(recorder->lost[0].device, strapAgain);

    // A new run starts with an empty table.
    scanner->addDiscoveredDevice(cadence);
    scanner->discoverSensorTypes({}, VL_NETWORKTYPE_BTLE);
    EXPECT_TRUE(scanner->discoveredDevices().empty());
}

TEST_F(NetworkDiscovery, SilentDeviceIsLostAtTheNextTick) {
    auto scanner = std::make_shared<FakeScanner>();
    scanner->setDelegate(recorder);
    scanner->discoverSensorTypes({}, VL_NETWORKTYPE_ANTPLUS);
    auto strap = record("STRAP", Types{{0x20}}, VL_NETWORKTYPE_ANTPLUS);
    scanner->addDiscoveredDevice(strap);
    // Heard every second for a while, then silent.
    for (int i = 0; i < 4; ++i) {
        strap->setLastUpdate(platform::Clock::wallNow());
        runtime.advance(1s);
    }
    ASSERT_TRUE(recorder->lost.empty());
    runtime.advance(3s);  // silent 4 s
    EXPECT_TRUE(recorder->lost.empty());
    runtime.advance(2s);  // silent 6 s: more than five of its one-second intervals
    ASSERT_EQ(recorder->lost.size(), 1u);
    EXPECT_EQ(recorder->lost[0].device, strap);
    EXPECT_TRUE(scanner->discoveredDevices().empty());

    scanner->cancelDiscovery();
    EXPECT_FALSE(scanner->isStatusCheckTimerRunning());
}

class DiscoveryManagerTest : public NetworkDiscovery {
  protected:
    std::vector<std::string> order;
    std::shared_ptr<FakeScanner> btle, ant;
    std::shared_ptr<VLDiscoveryManager> manager = VLDiscoveryManager::create(
        {[this] { return btle = make("btle"); }, [this] { return ant = make("ant"); }});

    // What happens elsewhere as the next scanner is made, or as it starts (each once).
    std::function<void()> asMaking;
    std::function<void()> asStarting;
    std::vector<std::shared_ptr<FakeScanner>> made;

    std::shared_ptr<FakeScanner> make(const char* label) {
        if (auto moment = std::exchange(asMaking, nullptr))
            moment();
        auto s = std::make_shared<FakeScanner>();
        s->asStarting = std::exchange(asStarting, nullptr);
        made.push_back(s);
        s->order = &order;
        s->label = label;
        return s;
    }
};

TEST_F(DiscoveryManagerTest, StartsTheScannersOfTheNetworkMask) {
    manager->cancelDiscovery();  // nothing to cancel yet
    manager->setDelegate(recorder);
    manager->discoverSensorTypes({0x20, 0x1}, VL_NETWORKTYPE_ANY);
    EXPECT_EQ(order, (std::vector<std::string>{"btle", "ant"}));
    EXPECT_EQ(btle->startedOn, VL_NETWORKTYPE_BTLE);
    EXPECT_EQ(ant->startedOn, VL_NETWORKTYPE_ANTPLUS);
    EXPECT_EQ(btle->startedWith, (std::vector<VLSensorType>{0x20, 0x1}));
    EXPECT_EQ(manager->btleDiscoveryManager(), btle);
    EXPECT_EQ(manager->antDiscoveryManager(), ant);

    // A new run stops the scanners of the earlier one.
    auto oldBtle = btle;
    manager->discoverSensorTypes({0x20}, VL_NETWORKTYPE_ANTPLUS);
    EXPECT_EQ(oldBtle->cancelled, 1);
    EXPECT_EQ(oldBtle->delegate(), nullptr);
    EXPECT_EQ(manager->btleDiscoveryManager(), nullptr);

    manager->cancelDiscovery();
    EXPECT_EQ(ant->delegate(), nullptr);
    EXPECT_GE(ant->cancelled, 1);
    EXPECT_FALSE(ant->isStatusCheckTimerRunning());
}

TEST_F(DiscoveryManagerTest, MergesReportsAndPassesThemOnOnTheMainQueue) {
    manager->setDelegate(recorder);
    manager->discoverSensorTypes({}, VL_NETWORKTYPE_BTLE | VL_NETWORKTYPE_ANTPLUS);
    auto strap = record("STRAP", Types{{0x20, 0x1}});
    auto antStrap = record("4711", Types{{0x20}}, VL_NETWORKTYPE_ANTPLUS);

    // The same record reported three times is listed three times; one loss removes it all.
    for (int i = 0; i < 3; ++i)
        manager->discoveryManagerDidDiscoverDevice(*btle, strap);
    manager->discoveryManagerDidDiscoverDevice(*ant, antStrap);
    EXPECT_EQ(manager->discoveredDevices().size(), 4u);
    EXPECT_TRUE(recorder->found.empty());  // delivered later, on the main queue
    runtime.runUntilIdle();
    ASSERT_EQ(recorder->found.size(), 4u);
    EXPECT_EQ(recorder->found[0].source, manager.get());

    // One request per supported type, each device once, on the network asked for.
    auto params = manager->discoveredConnectionParamOnNetwork(VL_NETWORKTYPE_BTLE);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0]->sensorType(), 0x20);
    EXPECT_EQ(params[1]->sensorType(), 0x1);
    EXPECT_EQ(manager->discoveredConnectionParamOnNetwork(VL_NETWORKTYPE_ANTPLUS).size(), 1u);

    manager->discoveryManagerDidLooseDevice(*btle, strap);
    EXPECT_EQ(manager->discoveredDevices().size(), 1u);
    runtime.runUntilIdle();
    ASSERT_EQ(recorder->lost.size(), 1u);
    EXPECT_EQ(recorder->lost[0].device, strap);

    // A delegate cleared before the main queue runs hears nothing.
    manager->discoveryManagerDidDiscoverDevice(*btle, strap);
    manager->setDelegate({});
    runtime.runUntilIdle();
    EXPECT_EQ(recorder->found.size(), 4u);
}

// A run's reports reach the delegate only while the run goes on: not once it is cancelled or
// replaced by a new run, also when they were already on their way to the main queue, and a
// scanner of a run that has ended lists nothing.
TEST_F(DiscoveryManagerTest, OnlyTheRunUnderWayIsReported) {
    manager->setDelegate(recorder);
    auto strap = record("STRAP", Types{{0x20}});
    struct Moment {
        const char* name;
        std::function<void()> end;  // what ends the run
        size_t listed;              // the list afterwards: a cancelled run's stays readable
    };
    const Moment moments[] = {
        {"cancelled", [&] { manager->cancelDiscovery(); }, 1},
        {"asked again", [&] { manager->discoverSensorTypes({}, VL_NETWORKTYPE_BTLE); }, 0},
    };
    for (const Moment& m : moments) {
        manager->discoverSensorTypes({}, VL_NETWORKTYPE_BTLE);
        auto scanner = btle;
        recorder->found.clear();
        recorder->lost.clear();
        // A first result and a loss on their way to the main queue as the run ends.
        manager->discoveryManagerDidDiscoverDevice(*scanner, strap);
        manager->discoveryManagerDidLooseDevice(*scanner, strap);
        manager->discoveryManagerDidDiscoverDevice(*scanner, strap);
        m.end();
        runtime.runUntilIdle();
        EXPECT_TRUE(recorder->found.empty()) << m.name;
        EXPECT_TRUE(recorder->lost.empty()) << m.name;
        EXPECT_EQ(manager->discoveredDevices().size(), m.listed) << m.name;

        // The scanner of the run that ended reports on (a report already under way).
        manager->discoveryManagerDidDiscoverDevice(*scanner, strap);
        runtime.runUntilIdle();
        EXPECT_TRUE(recorder->found.empty()) << m.name;
        EXPECT_EQ(manager->discoveredDevices().size(), m.listed) << m.name;
    }
    // The run under way is reported.
    ASSERT_TRUE(btle);
    manager->discoveryManagerDidDiscoverDevice(*btle, strap);
    runtime.runUntilIdle();
    ASSERT_EQ(recorder->found.size(), 1u);
    EXPECT_EQ(manager->discoveredDevices().size(), 1u);
    manager->cancelDiscovery();
}

// A run cancelled or asked anew (from another thread) while the run asked before it is making
// or starting its scanner: the call that ends last decides, and no scanner but the one of the
// run under way, if any, is left scanning.
TEST_F(DiscoveryManagerTest, ARunEndedWhileItsScannerStartsLeavesNoOtherScanning) {
    manager->setDelegate(recorder);
    auto strap = record("STRAP", Types{{0x20}});
    struct Moment {
        const char* name;
        std::function<void()>* when;  // the moment of the first run's set-up
        bool askedAnew;               // else cancelled
        bool runGoesOn;
    };
    const Moment moments[] = {
        {"asked anew while its scanner is made", &asMaking, true, true},
        {"asked anew while its scanner starts", &asStarting, true, true},
        {"cancelled while its scanner starts", &asStarting, false, false},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        made.clear();
        recorder->found.clear();
        *m.when = [&] {
            if (m.askedAnew)
                manager->discoverSensorTypes({}, VL_NETWORKTYPE_BTLE);
            else
                manager->cancelDiscovery();
        };
        manager->discoverSensorTypes({}, VL_NETWORKTYPE_BTLE);
        ASSERT_EQ(made.size(), m.askedAnew ? 2u : 1u);
        std::vector<std::shared_ptr<FakeScanner>> scanning;
        for (const auto& scanner : made)
            if (scanner->isStatusCheckTimerRunning())
                scanning.push_back(scanner);
        if (!m.runGoesOn) {
            EXPECT_TRUE(scanning.empty());
            continue;
        }
        EXPECT_EQ(scanning.size(), 1u);
        if (scanning.empty())
            continue;
        EXPECT_EQ(manager->btleDiscoveryManager(), scanning.back());
        for (const auto& scanner : made)
            scanner->addDiscoveredDevice(strap);
        runtime.runUntilIdle();
        EXPECT_EQ(recorder->found.size(), 1u);  // the run under way's only
        manager->cancelDiscovery();
        for (const auto& scanner : made)
            scanner->cancelDiscovery();
    }
}

TEST_F(DiscoveryManagerTest, ScannerReportsReachTheManagersList) {
    manager->setDelegate(recorder);
    manager->discoverSensorTypes({}, VL_NETWORKTYPE_ANTPLUS);
    auto antStrap = record("4711", Types{{0x20}}, VL_NETWORKTYPE_ANTPLUS);
    ant->addDiscoveredDevice(antStrap);
    ant->removeDiscoveredDevice(antStrap);
    ant->addDiscoveredDevice(antStrap);
    runtime.runUntilIdle();
    EXPECT_EQ(recorder->found.size(), 2u);
    EXPECT_EQ(recorder->lost.size(), 1u);
    EXPECT_EQ(manager->discoveredDevices().size(), 1u);
}

}  // namespace
