#include <gtest/gtest.h>

#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/SimTrainer.h"
#include "sim/ble/World.h"
#include "sim/ble/tests/SimTestDelegate.h"

using namespace std::chrono_literals;
using namespace sim::ble;
using namespace platform::ble;
using simtest::Recorder;

namespace {

constexpr const char* kStrapId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";
constexpr const char* kCadenceId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C02";
constexpr const char* kControlPoint = "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356";

Uuid uuid(const char* s) {
    return *Uuid::fromString(s);
}

PeripheralSpec strap() {
    PeripheralSpec p;
    p.identifier = kStrapId;
    p.name = "PULSR 1A2B";
    p.rssi = -50;
    p.advertisement.localName = "PULSR 1A2B";
    p.advertisement.serviceUuids = {uuid("180D")};
    p.services = {
        {uuid("180D"),
         {{uuid("2A37"), kPropertyNotify, {}, NotifyScript{1s, {{0x00, 0x48}, {0x00, 0x4A}}, {}}},
          {uuid("2A38"), kPropertyRead, {0x01}, std::nullopt}}},
        {uuid("1818"),
         {{uuid(kControlPoint), kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}},
    };
    AnswerRule rule;
    rule.written = uuid(kControlPoint);
    rule.prefix = {0x42};
    rule.notify = uuid(kControlPoint);
    rule.value = {0x01, 0x42, 0x01};
    rule.after = 50ms;
    p.answers.push_back(rule);
    return p;
}

PeripheralSpec cadence() {
    PeripheralSpec p;
    p.identifier = kCadenceId;
    p.name = "SPDCAD";
    p.rssi = -70;
    p.advertisement.localName = "SPDCAD";
    p.advertisement.serviceUuids = {uuid("1816")};
    p.services = {{uuid("1816"), {{uuid("2A5C"), kPropertyRead, {0x03, 0x00}, std::nullopt}}}};
    return p;
}

struct SimRadio : ::testing::Test {
    platform::ManualRuntime runtime;
    std::shared_ptr<World> world = World::create();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::create("test.btle");
    std::shared_ptr<CentralManager> central;

    void SetUp() override {
        world->addPeripheral(strap());
        world->addPeripheral(cadence());
        recorder->queue = queue;
        central = world->createCentral(recorder, queue);
        runtime.runUntilIdle();
    }

    std::vector<std::string> take() {
        auto out = recorder->events;
        recorder->events.clear();
        return out;
    }

    // Scans for the strap, connects and discovers everything.
    std::shared_ptr<Peripheral> connectStrap() {
        auto found = central->retrievePeripherals({kStrapId});
        EXPECT_EQ(found.size(), 1u);
        auto p = found.at(0);
        p->setDelegate(recorder);
        central->connectPeripheral(p);
        runtime.advance(100ms);
        p->discoverServices(std::nullopt);
        runtime.advance(20ms);
        for (const auto& s : p->services())
            p->discoverCharacteristics(std::nullopt, s);
        runtime.advance(20ms);
        take();
        return p;
    }
};

}  // namespace

TEST_F(SimRadio, ScanFollowsTheFilterAndTheDuplicatesOption) {
    EXPECT_EQ(take(), std::vector<std::string>{"state 5"});

    central->scanForPeripherals(std::vector<Uuid>{uuid("180D")});
    EXPECT_TRUE(recorder->events.empty());  // never inside the call
    runtime.advance(1s);
    EXPECT_EQ(take(), std::vector<std::string>{"discover PULSR 1A2B -50"});

    central->scanForPeripherals(std::nullopt);
    runtime.advance(1s);
    auto all = take();
    EXPECT_EQ(all.size(), 2u);

    central->scanForPeripherals(std::vector<Uuid>{uuid("1816")}, ScanOptions{true});
    runtime.advance(1s);
    auto repeated = take();
    EXPECT_GE(repeated.size(), 10u);
    for (const auto& line : repeated)
        EXPECT_EQ(line, "discover SPDCAD -70");

    central->stopScan();
    runtime.advance(1s);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(recorder->allOnQueue);

    // One object per peripheral, whatever found it.
    EXPECT_EQ(recorder->discovered.front(), central->retrievePeripherals({kStrapId}).at(0));
}

TEST_F(SimRadio, ConnectDiscoverReadNotifyWriteDisconnectArriveInOrderOnTheQueue) {
    take();
    auto p = central->retrievePeripherals({"0c3c1a52-7e21-4b0e-9d4a-2f6b8e0a1c01"}).at(0);
    p->setDelegate(recorder);
    central->connectPeripheral(p);
    EXPECT_EQ(p->state(), PeripheralState::Connecting);
    runtime.advance(100ms);
    EXPECT_TRUE(p->isConnected());
    p->discoverServices(std::nullopt);
    runtime.advance(20ms);
    for (const auto& s : p->services())
        p->discoverCharacteristics(std::nullopt, s);
    runtime.advance(20ms);
    auto hr = simtest::findCharacteristic(p, "2A37");
    auto location = simtest::findCharacteristic(p, "2A38");
    auto cp = simtest::findCharacteristic(p, kControlPoint);
    ASSERT_TRUE(hr && location && cp);
    p->discoverDescriptors(hr);
    p->readValue(location);
    p->readValue(hr);  // not readable
    p->setNotifyValue(true, hr);
    p->setNotifyValue(true, cp);
    runtime.advance(20ms);
    p->writeValue({0x42, 0xFA, 0x00}, cp, WriteType::WithResponse);
    p->writeValue({0x41, 0x03}, cp, WriteType::WithResponse);  // no rule answers it
    runtime.advance(100ms);
    p->readRSSI();
    runtime.advance(20ms);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "connect PULSR 1A2B",
                          "services 180D 1818",
                          "characteristics 180D: 2A37 2A38",
                          "characteristics 1818: " + std::string(kControlPoint),
                          "descriptors 2A37: 2902",
                          "value 2A38 01",
                          "value 2A37 nil error 2",
                          "notifying 2A37 on",
                          "value 2A37 0048",  // the script's first value comes at once
                          "notifying " + std::string(kControlPoint) + " on",
                          "wrote " + std::string(kControlPoint),
                          "wrote " + std::string(kControlPoint),
                          "value " + std::string(kControlPoint) + " 014201",
                          "rssi -50",
                      }));

    // Then once a second, in a cycle.
    runtime.advance(2s);
    EXPECT_EQ(take(), (std::vector<std::string>{"value 2A37 004A", "value 2A37 0048"}));

    central->cancelPeripheralConnection(p);
    EXPECT_FALSE(p->isConnected());
    runtime.advance(3s);
    EXPECT_EQ(take(), std::vector<std::string>{"disconnect PULSR 1A2B"});
    EXPECT_TRUE(recorder->allOnQueue);

    auto writes = world->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].value, (Bytes{0x42, 0xFA, 0x00}));
    EXPECT_EQ(writes[0].identifier, kStrapId);
}

TEST_F(SimRadio, LinkDropsAtTheirTimesAndThePeripheralAdvertisesAgain) {
    auto spec = strap();
    spec.linkDropsAt = {5s, 8s};
    world->addPeripheral(spec);
    auto p = connectStrap();
    central->scanForPeripherals(std::vector<Uuid>{uuid("180D")});
    runtime.advance(4s);
    EXPECT_TRUE(take().empty());  // connected: not advertising
    runtime.advance(1s);
    EXPECT_EQ(take(), (std::vector<std::string>{"disconnect PULSR 1A2B error 101",
                                                "discover PULSR 1A2B -50"}));
    // Reconnecting after the first drop: the second comes 8 s after the first connection.
    central->stopScan();
    central->connectPeripheral(p);
    runtime.advance(2s);
    EXPECT_EQ(take(), std::vector<std::string>{"connect PULSR 1A2B"});
    runtime.advance(1s);
    EXPECT_EQ(take(), std::vector<std::string>{"disconnect PULSR 1A2B error 101"});
    central->connectPeripheral(p);
    runtime.advance(30s);
    EXPECT_EQ(take(), std::vector<std::string>{"connect PULSR 1A2B"});  // drops happen once
}

// A long list of drops: the link waits for the next one only, whatever the order they were
// given in, and a link that ends otherwise takes its drop timer with it.
TEST_F(SimRadio, ALinkWaitsForOneDropAtATimeAndItsEndCancelsIt) {
    constexpr int kDrops = 2000;
    auto spec = strap();
    for (int i = kDrops; i >= 1; --i)
        spec.linkDropsAt.push_back(std::chrono::seconds(5 * i));
    world->addPeripheral(spec);
    auto p = connectStrap();
    const auto linked = platform::scheduler::pendingWork();
    EXPECT_LE(linked.blocks, 1u);  // the next drop
    for (int round = 1; round <= 50; ++round) {
        // Each round takes 5 s: the drop comes 50 ms after this round began (the links come
        // up 50 ms after their connect call, and connectStrap() took 140 ms).
        runtime.advance(5s - 60ms);
        EXPECT_EQ(take(), std::vector<std::string>{"disconnect PULSR 1A2B error 101"})
            << "round " << round;
        central->connectPeripheral(p);
        runtime.advance(60ms);
        EXPECT_EQ(take(), std::vector<std::string>{"connect PULSR 1A2B"}) << "round " << round;
        const auto now = platform::scheduler::pendingWork();
        EXPECT_LE(now.blocks, linked.blocks) << "round " << round;
        EXPECT_EQ(now.cancelled, 0u) << "round " << round;
    }
    // Ended by the central: the drop timer is cancelled, and no drop comes on a link it
    // was not made for.
    central->cancelPeripheralConnection(p);
    runtime.advance(10ms);
    take();
    EXPECT_EQ(platform::scheduler::pendingWork().cancelled, 1u);
    EXPECT_EQ(platform::scheduler::pendingWork().blocks, 0u);
    runtime.advance(6s);
    EXPECT_TRUE(take().empty());
}

// A description given again while the link is up applies from then on: the link drops at the
// new list's times, not at the old one's.
TEST_F(SimRadio, ADescriptionGivenAgainWhileLinkedMovesTheLinksNextDrop) {
    auto spec = strap();
    spec.linkDropsAt = {5s};
    world->addPeripheral(spec);
    auto p = connectStrap();  // the link came up 90 ms before this returned
    runtime.advance(1s);
    spec.linkDropsAt = {3s, 9s};
    world->addPeripheral(spec);
    runtime.advance(2s);
    EXPECT_EQ(take(), std::vector<std::string>{"disconnect PULSR 1A2B error 101"});
    central->connectPeripheral(p);
    runtime.advance(100ms);
    EXPECT_EQ(take(), std::vector<std::string>{"connect PULSR 1A2B"});
    // Given again without drops: the one at 9 s no longer comes.
    spec.linkDropsAt.clear();
    world->addPeripheral(spec);
    runtime.advance(10s);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(platform::scheduler::pendingWork().blocks, 0u);
}

// Links ended by the central while the next drop is far away: the cancelled drop timers do
// not pile up in the queue until their due time.
TEST_F(SimRadio, ManyLinksEndedBeforeAFarDropLeaveNoPileOfCancelledTimers) {
    auto spec = strap();
    spec.linkDropsAt = {std::chrono::hours(10)};
    world->addPeripheral(spec);
    auto p = connectStrap();
    for (int round = 1; round <= 500; ++round) {
        central->cancelPeripheralConnection(p);
        runtime.advance(10ms);
        central->connectPeripheral(p);
        runtime.advance(60ms);
        ASSERT_EQ(take(), (std::vector<std::string>{"disconnect PULSR 1A2B",
                                                    "connect PULSR 1A2B"}))
            << "round " << round;
    }
    EXPECT_LT(platform::scheduler::pendingWork().cancelled, 100u);
}

TEST_F(SimRadio, ADropDuringAConnectKeepsItPendingUntilTheRadioTriesAgain) {
    take();
    auto p = central->retrievePeripherals({kStrapId}).at(0);
    p->setDelegate(recorder);
    central->connectPeripheral(p);
    runtime.advance(20ms);
    world->dropLink(kStrapId);
    // The attempt failed at the radio; the connect stays pending and nothing is reported.
    runtime.advance(500ms);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(p->state(), PeripheralState::Connecting);
    central->connectPeripheral(p);  // asking again changes nothing
    world->dropLink(kStrapId);      // a second drop postpones the next try
    runtime.advance(1049ms);
    EXPECT_TRUE(take().empty());
    runtime.advance(1ms);
    EXPECT_EQ(take(), std::vector<std::string>{"connect PULSR 1A2B"});
    EXPECT_TRUE(p->isConnected());
    EXPECT_TRUE(world->hasLink(kStrapId));

    // Cancelled while the radio waits to try again: no connection comes.
    central->cancelPeripheralConnection(p);
    runtime.advance(10ms);
    take();
    central->connectPeripheral(p);
    runtime.advance(10ms);
    world->dropLink(kStrapId);
    central->cancelPeripheralConnection(p);
    runtime.advance(5s);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(p->state(), PeripheralState::Disconnected);
    EXPECT_FALSE(world->hasLink(kStrapId));
}

TEST_F(SimRadio, AWriteTheLinkTakesWithItIsNeitherAnsweredNorActedOn) {
    auto p = connectStrap();
    auto cp = simtest::findCharacteristic(p, kControlPoint);
    p->setNotifyValue(true, cp);
    runtime.advance(20ms);
    take();
    int answered = 0;
    auto spec = strap();
    spec.answers[0].respond = [&answered](const Bytes&) {
        ++answered;
        return std::vector<Reply>{};
    };
    world->addPeripheral(spec);
    p->writeValue({0x42, 0xFA, 0x00}, cp, WriteType::WithResponse);
    runtime.advance(5ms);  // on its way
    world->dropLink(kStrapId);
    runtime.advance(1s);
    EXPECT_EQ(take(), std::vector<std::string>{"disconnect PULSR 1A2B error 101"});
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(world->writes().size(), 1u);  // sent, never received
}

TEST_F(SimRadio, PowerOffEndsLinksAndRetrievalSeesConnectedPeripherals) {
    take();
    auto p = connectStrap();
    auto connected = central->retrieveConnectedPeripherals({uuid("180D"), uuid("1816")});
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0], p);
    EXPECT_TRUE(central->retrieveConnectedPeripherals({uuid("1816")}).empty());

    world->setState(CentralState::PoweredOff);
    runtime.runUntilIdle();
    EXPECT_EQ(take(), std::vector<std::string>{"state 4"});
    EXPECT_FALSE(p->isConnected());
    EXPECT_TRUE(central->retrieveConnectedPeripherals({uuid("180D")}).empty());

    // No connection and no scan while the radio is off.
    central->connectPeripheral(p);
    central->scanForPeripherals(std::nullopt);
    runtime.advance(1s);
    EXPECT_TRUE(take().empty());
    world->setState(CentralState::PoweredOn);
    runtime.runUntilIdle();
    EXPECT_EQ(take(), std::vector<std::string>{"state 5"});
}

TEST_F(SimRadio, ARadioOffAndOnBeforeTheQueueRunsIsReportedAsBothChanges) {
    take();
    auto p = connectStrap();
    world->setState(CentralState::PoweredOff);
    world->setState(CentralState::PoweredOn);
    runtime.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<std::string>{"state 4", "state 5"}));
    EXPECT_EQ(central->state(), CentralState::PoweredOn);
    EXPECT_FALSE(p->isConnected());
}

// The report of a change comes later on the queue; what is asked meanwhile meets the radio as
// it is: nothing is done while it is off, and it works at once when it is back on.
TEST_F(SimRadio, WhatIsAskedBeforeTheQueueHearsOfAPowerChangeMeetsTheRadioAsItIs) {
    take();
    auto p = central->retrievePeripherals({kStrapId}).at(0);
    p->setDelegate(recorder);
    world->setState(CentralState::PoweredOff);
    central->connectPeripheral(p);
    central->scanForPeripherals(std::nullopt);
    EXPECT_EQ(p->state(), PeripheralState::Disconnected);
    EXPECT_FALSE(central->isScanning());
    runtime.advance(1s);
    EXPECT_EQ(take(), std::vector<std::string>{"state 4"});
    world->setState(CentralState::PoweredOn);
    runtime.advance(1s);
    EXPECT_EQ(take(), std::vector<std::string>{"state 5"});  // no scan nor link came back
    EXPECT_FALSE(world->hasLink(kStrapId));

    // Back on: a connect is made, also one asked before the report that it is on.
    central->connectPeripheral(p);
    runtime.advance(100ms);
    EXPECT_EQ(take(), std::vector<std::string>{"connect PULSR 1A2B"});
    world->setState(CentralState::PoweredOff);
    runtime.runUntilIdle();
    world->setState(CentralState::PoweredOn);
    central->connectPeripheral(p);
    central->scanForPeripherals(std::vector<Uuid>{uuid("1816")});
    runtime.advance(1s);
    EXPECT_EQ(take(), (std::vector<std::string>{"state 4", "state 5", "discover SPDCAD -70",
                                                "connect PULSR 1A2B"}));
}

TEST_F(SimRadio, EventsOfALinkThatEndedAreDropped) {
    auto p = connectStrap();
    auto hr = simtest::findCharacteristic(p, "2A37");
    p->setNotifyValue(true, hr);
    p->readRSSI();
    central->cancelPeripheralConnection(p);
    runtime.advance(5s);
    EXPECT_EQ(take(), std::vector<std::string>{"disconnect PULSR 1A2B"});
    // Operations without a link do nothing.
    p->discoverServices(std::nullopt);
    p->readRSSI();
    runtime.advance(1s);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(world->writes().empty());
}

TEST_F(SimRadio, ACentralThatGoesAwayReleasesItsLinks) {
    connectStrap();
    EXPECT_TRUE(world->hasLink(kStrapId));
    EXPECT_FALSE(world->isAdvertising(kStrapId));
    central.reset();
    EXPECT_FALSE(world->hasLink(kStrapId));

    auto other = std::make_shared<Recorder>();
    auto second = world->createCentral(other, queue);
    second->scanForPeripherals(std::vector<Uuid>{uuid("180D")});
    runtime.advance(500ms);
    EXPECT_EQ(other->events, (std::vector<std::string>{"state 5", "discover PULSR 1A2B -50"}));
}

TEST_F(SimRadio, TheWriteLogKeepsOnlyTheLatestWrites) {
    auto p = connectStrap();
    auto cp = simtest::findCharacteristic(p, kControlPoint);
    const std::size_t total = World::kWriteLogLimit + 5;
    for (std::size_t i = 0; i < total; ++i)
        p->writeValue({0x41, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}, cp,
                      WriteType::WithResponse);
    runtime.advance(20ms);
    auto writes = world->writes();
    ASSERT_EQ(writes.size(), World::kWriteLogLimit);
    EXPECT_EQ(writes.front().value, (Bytes{0x41, 5, 0}));
    const auto last = total - 1;
    EXPECT_EQ(writes.back().value,
              (Bytes{0x41, static_cast<uint8_t>(last), static_cast<uint8_t>(last >> 8)}));
}

TEST_F(SimRadio, ACharacteristicThatRefusesSubscriptionsAnswersWithAnError) {
    auto spec = strap();
    spec.services[1].characteristics[0].refusesSubscription = true;
    world->addPeripheral(spec);
    auto p = connectStrap();
    auto cp = simtest::findCharacteristic(p, kControlPoint);
    p->setNotifyValue(true, cp);
    p->setNotifyValue(true, simtest::findCharacteristic(p, "2A37"));
    runtime.advance(20ms);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "notifying " + std::string(kControlPoint) + " off error 3",
                          "notifying 2A37 on",
                          "value 2A37 0048",
                      }));
    EXPECT_FALSE(cp->isNotifying());
}

TEST_F(SimRadio, AValueGivenToACharacteristicHoldsUntilThePeripheralIsDescribedAgain) {
    world->setValue(kStrapId, uuid("2A38"), {0x05});
    world->setValue(kStrapId, uuid("2A39"), {0x07});  // not a characteristic of the strap
    EXPECT_EQ(world->value(kStrapId, uuid("2A38")), (Bytes{0x05}));
    EXPECT_EQ(world->value(kStrapId, uuid("2A39")), std::nullopt);
    EXPECT_EQ(world->peripheral(kStrapId)->services[0].characteristics[1].value, (Bytes{0x05}));
    EXPECT_EQ(world->peripherals()[0].services[0].characteristics[1].value, (Bytes{0x05}));

    auto p = connectStrap();
    p->readValue(simtest::findCharacteristic(p, "2A38"));
    runtime.advance(20ms);
    EXPECT_EQ(simtest::findCharacteristic(p, "2A38")->value(), (Bytes{0x05}));

    world->addPeripheral(strap());
    EXPECT_EQ(world->value(kStrapId, uuid("2A38")), (Bytes{0x01}));
    EXPECT_EQ(world->peripheral(kStrapId)->services[0].characteristics[1].value, (Bytes{0x01}));
}

TEST_F(SimRadio, ADevicesConductChangesHowItAnswersAWrite) {
    struct Case {
        const char* name;
        Conduct::Answers answers;
        std::vector<std::string> within100ms;
        std::vector<std::string> later;  // by 10 s
    } cases[] = {
        {"as ruled", Conduct::Answers::AsRuled,
         {"wrote " + std::string(kControlPoint), "value " + std::string(kControlPoint) + " 014201"},
         {}},
        {"late", Conduct::Answers::Late, {"wrote " + std::string(kControlPoint)},
         {"value " + std::string(kControlPoint) + " 014201"}},
        {"never", Conduct::Answers::Never, {"wrote " + std::string(kControlPoint)}, {}},
        {"twice", Conduct::Answers::Twice,
         {"wrote " + std::string(kControlPoint), "value " + std::string(kControlPoint) + " 014201"},
         {"value " + std::string(kControlPoint) + " 014201"}},
        {"refused", Conduct::Answers::Refused,
         {"wrote " + std::string(kControlPoint) + " error 6"}, {}},
        {"another value", Conduct::Answers::Altered,
         {"wrote " + std::string(kControlPoint), "value " + std::string(kControlPoint) + " 014200"},
         {}},
    };
    auto p = connectStrap();
    auto cp = simtest::findCharacteristic(p, kControlPoint);
    ASSERT_TRUE(cp);
    p->setNotifyValue(true, cp);
    runtime.advance(20ms);
    for (const auto& c : cases) {
        take();
        Conduct conduct;
        conduct.answers = c.answers;
        world->setConduct(kStrapId, conduct);
        p->writeValue({0x42, 0xFA, 0x00}, cp, WriteType::WithResponse);
        runtime.advance(60ms);
        auto events = take();
        std::erase_if(events, [](const std::string& e) { return e.find("2A37") != std::string::npos; });
        EXPECT_EQ(events, c.within100ms) << c.name;
        runtime.advance(10s);
        events = take();
        std::erase_if(events, [](const std::string& e) { return e.find("2A37") != std::string::npos; });
        EXPECT_EQ(events, c.later) << c.name;
    }
}

TEST_F(SimRadio, EachWriteADeviceRefusesIsRecordedWithItsOwnError) {
    auto p = connectStrap();
    auto cp = simtest::findCharacteristic(p, kControlPoint);
    ASSERT_TRUE(cp);
    runtime.advance(20ms);
    take();
    Conduct conduct;
    conduct.answers = Conduct::Answers::Refused;
    for (int code : {platform::ble::kErrorInvalidAttributeValueLength,
                     platform::ble::kErrorOperationFailed}) {
        conduct.refusedWith = code;
        world->setConduct(kStrapId, conduct);
        p->writeValue({0x42, 0xFA, 0x00}, cp, WriteType::WithResponse);
        runtime.advance(60ms);
    }
    world->setConduct(kStrapId, Conduct{});
    p->writeValue({0x42, 0xFA, 0x00}, cp, WriteType::WithResponse);
    runtime.advance(60ms);
    auto events = take();
    std::erase_if(events, [](const std::string& e) { return e.find("2A37") != std::string::npos; });
    EXPECT_EQ(events, (std::vector<std::string>{"wrote " + std::string(kControlPoint) + " error 13",
                                                "wrote " + std::string(kControlPoint) + " error 104",
                                                "wrote " + std::string(kControlPoint)}));
    EXPECT_EQ(world->refusalCodes(kStrapId), (std::vector<int>{13, 104}));
    EXPECT_EQ(world->refusedWrites(kStrapId), 2u);
    EXPECT_TRUE(world->refusalCodes("00000000-0000-0000-0000-000000000001").empty());
}

TEST_F(SimRadio, AQuietDeviceSendsNothingAndOneAwayNeitherAdvertisesNorConnectsUntilBack) {
    auto p = connectStrap();
    auto hr = simtest::findCharacteristic(p, "2A37");
    p->setNotifyValue(true, hr);
    runtime.advance(1500ms);
    const auto heard = world->lastDelivered(kStrapId, uuid("2A37"));
    ASSERT_TRUE(heard);
    EXPECT_LT(runtime.now() - *heard, 1s);

    Conduct quiet;
    quiet.quiet = true;
    world->setConduct(kStrapId, quiet);
    take();
    runtime.advance(3s);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(world->lastDelivered(kStrapId, uuid("2A37")), heard);

    Conduct away;
    away.away = true;
    world->setConduct(kStrapId, away);
    runtime.advance(20ms);
    EXPECT_EQ(take(), std::vector<std::string>{"disconnect PULSR 1A2B error 101"});
    EXPECT_FALSE(world->isAdvertising(kStrapId));
    central->connectPeripheral(p);
    runtime.advance(30s);
    EXPECT_FALSE(p->isConnected());
    world->setConduct(kStrapId, Conduct{});
    runtime.advance(2s);
    EXPECT_TRUE(p->isConnected());
}

TEST(SimTrainerBrake, AppliesAndAnswersNoMoreThanItsBrakeHolds) {
    SimTrainer trainer;
    const auto cp = uuid(kControlPoint);
    auto ergTarget = [&](uint16_t watts) {
        auto replies = trainer.answer(cp, {0x42, static_cast<uint8_t>(watts & 0xFF),
                                           static_cast<uint8_t>(watts >> 8)});
        const auto& v = replies.at(0).value;
        return static_cast<uint16_t>(v.at(4) | v.at(5) << 8);
    };
    EXPECT_EQ(ergTarget(400), 400);
    trainer.setMaximumTargetWatts(300);
    EXPECT_EQ(ergTarget(400), 300);
    EXPECT_EQ(ergTarget(250), 250);
    EXPECT_EQ(trainer.power(0) / 10, 24);  // about the 250 W applied
    trainer.setMaximumTargetWatts(std::nullopt);
    EXPECT_EQ(ergTarget(400), 400);
}
