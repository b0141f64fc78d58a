#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "VLConnector/btle/VLCentralManagerShims.h"
#include "VLConnector/btle/VLHardwareControllerBTLE.h"
#include "VLConnector/btle/tests/LogCapture.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::CentralState;
using platform::ble::Uuid;

namespace {

constexpr const char* kStrap = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";
constexpr const char* kCadence = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C02";

sim::ble::PeripheralSpec sensor(const char* id, const char* name, const char* service,
                                const char* measurement) {
    using namespace platform::ble;
    sim::ble::PeripheralSpec p;
    p.identifier = id;
    p.name = name;
    p.advertisement.localName = name;
    p.advertisement.serviceUuids = {*Uuid::fromString(service)};
    p.services = {
        {*Uuid::fromString(service),
         {{*Uuid::fromString(measurement),
           kPropertyNotify | kPropertyRead,
           {0x00, 0x48},
           sim::ble::NotifyScript{1s, {{0x00, 0x48}}, {}}},
          {*Uuid::fromString("2A55"), kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}}};
    return p;
}

// The connector's side: records the state reports.
struct ConnectorStub : VLHardwareControllerBTLEDelegate {
    std::vector<std::string> events;
    void hardwareControllerDidConnect(VLHardwareControllerBTLE&) override {
        events.push_back("connected");
    }
    void hardwareControllerDidDisonnect(VLHardwareControllerBTLE&) override {
        events.push_back("disconnected");
    }
    void hardwareControllerDidReset(VLHardwareControllerBTLE&, bool onMainQueue) override {
        events.push_back(onMainQueue ? "reset main" : "reset queue");
    }
    void hardwareControllerHardwareNotSupported(VLHardwareControllerBTLE&) override {
        events.push_back("not supported");
    }
};

// The Bluetooth LE controller's side: connects what it is given and exercises the peripheral,
// noting every event and whether it ran on the expected queue.
struct TransportStub : VLBTLECentralEventHandler, platform::ble::PeripheralDelegate {
    std::vector<std::string> events;
    std::shared_ptr<platform::DispatchQueue> expected;
    bool onExpectedQueue = true;
    bool everOnMain = false;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::weak_ptr<VLHardwareControllerBTLE> hardware;
    std::weak_ptr<TransportStub> self;

    void note(const std::string& e) {
        if (expected && !expected->isCurrent())
            onExpectedQueue = false;
        if (platform::DispatchQueue::main()->isCurrent())
            everOnMain = true;
        events.push_back(e);
    }
    std::shared_ptr<platform::ble::CentralManager> central() {
        return hardware.lock()->centralManager();
    }
    void processDiscoveredPeripheral(const PeripheralPtr& p,
                                     const platform::ble::AdvertisementData& ad, int) override {
        note("discovered " + ad.localName.value_or("?"));
    }
    void processRetrievedPeripherals(const std::vector<PeripheralPtr>& list) override {
        std::string line = "retrieved";
        for (const auto& p : list)
            line += " " + p->identifier();
        note(line);
    }
    void processConnectedPeripherals(const std::vector<PeripheralPtr>& list) override {
        note("retrieved connected " + std::to_string(list.size()));
    }
    void processConnectedPeripheral(const PeripheralPtr& p) override {
        note("connected");
        peripheral = p;
        p->setDelegate(self);
        p->discoverServices(std::nullopt);
    }
    void processDisconnectedPeripheral(const PeripheralPtr&) override { note("disconnected"); }
    void perpareForDelete() override { events.push_back("torn down"); }

    void peripheralDidDiscoverServices(const PeripheralPtr& p,
                                       const platform::ble::Error*) override {
        note("services");
        for (const auto& s : p->services())
            p->discoverCharacteristics(std::nullopt, s);
    }
    void peripheralDidDiscoverCharacteristics(const PeripheralPtr& p,
                                              const std::shared_ptr<platform::ble::Service>& s,
                                              const platform::ble::Error*) override {
        note("characteristics");
        auto measurement = s->characteristics().at(0);
        auto controlPoint = s->characteristics().at(1);
        p->readValue(measurement);
        p->setNotifyValue(true, measurement);
        p->writeValue({0x01}, controlPoint, platform::ble::WriteType::WithResponse);
    }
    void peripheralDidUpdateValueForCharacteristic(
        const PeripheralPtr&, const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error*) override {
        note("value " + c->uuid().toString());
    }
    void peripheralDidUpdateNotificationState(
        const PeripheralPtr&, const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error*) override {
        note("notifying " + c->uuid().toString());
    }
    void peripheralDidWriteValueForCharacteristic(
        const PeripheralPtr&, const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error*) override {
        note("wrote " + c->uuid().toString());
    }
};

struct CentralController : ::testing::Test {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create(CentralState::PoweredOn);
    std::shared_ptr<ConnectorStub> connector = std::make_shared<ConnectorStub>();
    std::shared_ptr<TransportStub> transport = std::make_shared<TransportStub>();
    std::shared_ptr<VLHardwareControllerBTLE> hardware;

    void SetUp() override {
        world->addPeripheral(sensor(kStrap, "PULSR 1A2B", "180D", "2A37"));
        world->addPeripheral(sensor(kCadence, "SPDCAD", "1816", "2A5B"));
        platform::ble::setDefaultBackend(world);
    }
    void TearDown() override { platform::ble::setDefaultBackend(nullptr); }

    void start(bool bonding) {
        hardware = VLHardwareControllerBTLE::initWithDelegate(connector, bonding);
        transport->self = transport;
        transport->hardware = hardware;
        transport->expected = hardware->centralManager()->queue();
        hardware->setBtleController(transport);
    }
};

}  // namespace

TEST_F(CentralController, StateReportsReachTheConnector) {
    start(false);
    EXPECT_FALSE(hardware->isOnMainQueue());
    EXPECT_EQ(hardware->centralManager()->queue()->label(), "com.kestivo.vlconnector.btle");
    EXPECT_EQ(VL_queueForHelpers(hardware->centralManager()), hardware->centralManager()->queue());
    EXPECT_TRUE(connector->events.empty());  // reported later, on the queue
    runtime.runUntilIdle();
    EXPECT_TRUE(hardware->isConnected());
    EXPECT_TRUE(VLHardwareControllerBTLE::deviceHasBT40());
    EXPECT_TRUE(VLHardwareControllerBTLE::deviceHasBT40_OSX_Blocking());

    LogCapture log;
    for (auto state :
         {CentralState::Unauthorized, CentralState::Unsupported, CentralState::PoweredOff,
          CentralState::Resetting, CentralState::Unknown, CentralState::PoweredOn}) {
        world->setState(state);
        runtime.runUntilIdle();
    }
    EXPECT_EQ(connector->events,
              (std::vector<std::string>{"connected", "not supported", "not supported",
                                        "disconnected", "reset queue", "connected"}));
    EXPECT_TRUE(log.contains("*** CBCentralManagerStateResetting ***"));

    hardware->prepareForDelete();
    EXPECT_FALSE(hardware->centralManager());
    EXPECT_FALSE(hardware->btleController());
    EXPECT_EQ(transport->events, std::vector<std::string>{"torn down"});
    EXPECT_EQ(connector->events.back(), "disconnected");
    world->setState(CentralState::PoweredOff);
    runtime.runUntilIdle();
    EXPECT_EQ(connector->events.size(), 7u);  // nothing after the tear-down
}

TEST_F(CentralController, EventsArriveInOrderOnTheSerialQueueNeverOnTheMainThread) {
    start(false);
    runtime.runUntilIdle();
    auto central = hardware->centralManager();
    central->scanForPeripherals(std::vector<Uuid>{*Uuid::fromString("180D")});
    runtime.advance(500ms);
    central->stopScan();
    auto strap = central->retrievePeripherals({kStrap}).at(0);
    central->connectPeripheral(strap);
    runtime.advance(200ms);
    runtime.advance(1s);  // the first notification at the subscription, one a second later
    central->cancelPeripheralConnection(strap);
    runtime.advance(1s);
    EXPECT_EQ(transport->events,
              (std::vector<std::string>{"discovered PULSR 1A2B", "connected", "services",
                                        "characteristics", "value 2A37", "notifying 2A37",
                                        "value 2A37", "wrote 2A55", "value 2A37",
                                        "disconnected"}));
    EXPECT_TRUE(transport->onExpectedQueue);
    EXPECT_FALSE(transport->everOnMain);
}

TEST_F(CentralController, BondingModeRunsEventsOnTheMainThread) {
    start(true);
    EXPECT_TRUE(hardware->isOnMainQueue());
    EXPECT_TRUE(hardware->centralManager()->queue()->isMain());
    // No helper queue: retrievals run on the main queue too.
    EXPECT_TRUE(VL_queueForHelpers(hardware->centralManager())->isMain());
    runtime.runUntilIdle();
    hardware->centralManager()->scanForPeripherals(std::nullopt);
    runtime.advance(500ms);
    VL_retrieveConnectedPeripherals(hardware->centralManager());
    runtime.runUntilIdle();
    EXPECT_EQ(transport->events,
              (std::vector<std::string>{"discovered PULSR 1A2B", "discovered SPDCAD",
                                        "retrieved connected 0"}));
    EXPECT_TRUE(transport->onExpectedQueue);
    EXPECT_TRUE(transport->everOnMain);
    EXPECT_EQ(connector->events, std::vector<std::string>{"connected"});
}

TEST_F(CentralController, RetrievalSkipsAMalformedIdentifierAndLogsIt) {
    start(false);
    runtime.runUntilIdle();
    LogCapture log;
    VL_retrievePeripherals(hardware->centralManager(),
                           {"0c3c1a52-7e21-4b0e-9d4a-2f6b8e0a1c02", "not-a-uuid"});
    EXPECT_TRUE(transport->events.empty());  // the answer comes on the helper queue
    runtime.runUntilIdle();
    EXPECT_EQ(transport->events, std::vector<std::string>{"retrieved " + std::string(kCadence)});
    EXPECT_TRUE(log.contains("Failed to create NSUUID when retrieving peripherals. not-a-uuid"));
    EXPECT_TRUE(transport->onExpectedQueue);

    // Connected peripherals offering a supported service are retrieved as well.
    auto central = hardware->centralManager();
    central->connectPeripheral(central->retrievePeripherals({kStrap}).at(0));
    runtime.advance(500ms);
    transport->events.clear();
    VL_retrieveConnectedPeripherals(central);
    runtime.runUntilIdle();
    EXPECT_EQ(transport->events, std::vector<std::string>{"retrieved connected 1"});

    // The identifier is stable.
    auto p = central->retrievePeripherals({kStrap}).at(0);
    EXPECT_EQ(VL_identifier(p), VL_identifier(central->retrievePeripherals({kStrap}).at(0)));
    EXPECT_EQ(VL_identifier(p), std::string(kStrap));
    EXPECT_FALSE(VL_isConnected(nullptr));
    EXPECT_FALSE(VL_identifier(nullptr));
}

namespace {

// Real threads: records where the state report and the discovery reports ran.
struct ThreadRecorder : VLHardwareControllerBTLEDelegate, VLBTLECentralEventHandler {
    std::mutex m;
    std::condition_variable cv;
    bool connected = false;
    int discovered = 0;
    bool onMain = false;
    std::thread::id testThread = std::this_thread::get_id();
    bool onTestThread = false;

    void where() {
        if (platform::DispatchQueue::main()->isCurrent())
            onMain = true;
        if (std::this_thread::get_id() == testThread)
            onTestThread = true;
    }
    void hardwareControllerDidConnect(VLHardwareControllerBTLE&) override {
        std::lock_guard<std::mutex> lock(m);
        where();
        connected = true;
        cv.notify_all();
    }
    void processDiscoveredPeripheral(const PeripheralPtr&, const platform::ble::AdvertisementData&,
                                     int) override {
        std::lock_guard<std::mutex> lock(m);
        where();
        ++discovered;
        cv.notify_all();
    }
};

}  // namespace

TEST(CentralControllerRealTime, EventsRunOnTheSerialQueueThread) {
    auto world = sim::ble::World::create();
    world->setLatency(1ms);
    world->setAdvertisingInterval(5ms);
    world->addPeripheral(sensor(kStrap, "PULSR 1A2B", "180D", "2A37"));
    platform::ble::setDefaultBackend(world);
    auto recorder = std::make_shared<ThreadRecorder>();
    auto hardware = VLHardwareControllerBTLE::initWithDelegate(recorder, false);
    hardware->setBtleController(recorder);
    {
        std::unique_lock<std::mutex> lock(recorder->m);
        ASSERT_TRUE(recorder->cv.wait_for(lock, 5s, [&] { return recorder->connected; }));
    }
    hardware->centralManager()->scanForPeripherals(std::nullopt);
    {
        std::unique_lock<std::mutex> lock(recorder->m);
        ASSERT_TRUE(recorder->cv.wait_for(lock, 5s, [&] { return recorder->discovered > 0; }));
        EXPECT_FALSE(recorder->onMain);
        EXPECT_FALSE(recorder->onTestThread);
    }
    hardware->prepareForDelete();
    platform::ble::setDefaultBackend(nullptr);
}
