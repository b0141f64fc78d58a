#include <gtest/gtest.h>

#include <chrono>

#include "VLConnector/discovery/VLBTLEDiscovery.h"
#include "VLConnector/discovery/VLDiscoveryManager.h"
#include "VLConnector/discovery/tests/DiscoveryTestSupport.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

namespace {

using namespace std::chrono_literals;
using discoverytest::Recorder;
using platform::ble::AdvertisementData;
using platform::ble::CentralState;
using platform::ble::Uuid;

constexpr const char* kStrap = "11111111-2222-4333-8444-000000000001";
constexpr const char* kCadence = "11111111-2222-4333-8444-000000000002";
constexpr const char* kGadget = "11111111-2222-4333-8444-000000000003";

struct NoEvents : platform::ble::CentralManagerDelegate {
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
};

sim::ble::PeripheralSpec advertiser(const char* id, std::optional<std::string> name,
                                    std::vector<const char*> services, int rssi = -50) {
    sim::ble::PeripheralSpec spec;
    spec.identifier = id;
    spec.name = name;
    spec.rssi = rssi;
    spec.advertisement.localName = name;
    for (const char* s : services)
        spec.advertisement.serviceUuids.push_back(*Uuid::fromString(s));
    return spec;
}

class BTLEDiscovery : public ::testing::Test {
  protected:
    void SetUp() override { world->setAdvertisingInterval(100ms); }

    // A scanner started on the world for `types`, its central manager powered on and scanning.
    std::shared_ptr<VLBTLEDiscovery> start(std::vector<VLSensorType> types = {}) {
        auto scanner = VLBTLEDiscovery::create(world);
        scanner->setDelegate(recorder);
        scanner->discoverSensorTypes(types, VL_NETWORKTYPE_BTLE);
        runtime.runUntilIdle();
        return scanner;
    }

    size_t foundCount(const std::string& id) const {
        size_t n = 0;
        for (const auto& r : recorder->found)
            n += r.device->deviceIdentifier() == id;
        return n;
    }
    size_t lostCount(const std::string& id) const {
        size_t n = 0;
        for (const auto& r : recorder->lost)
            n += r.device->deviceIdentifier() == id;
        return n;
    }

    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(BTLEDiscovery, ScansOnItsOwnQueueAndReportsMatchingDevicesOnce) {
    world->addPeripheral(advertiser(kStrap, "PULSR 1A2B", {"180D"}));
    world->addPeripheral(advertiser(kCadence, "Cadence", {"1816"}));
    world->addPeripheral(advertiser(kGadget, "Gadget", {"FFF0"}));
    auto scanner = start({VL_SENSORTYPE_HEARTRATE});
    ASSERT_TRUE(scanner->centralManager());
    EXPECT_EQ(scanner->centralManagerQueue()->label(), "com.kestivo.vlconnector.btle.discovery");
    EXPECT_TRUE(scanner->isDiscovering());
    EXPECT_TRUE(scanner->centralManager()->isScanning());
    EXPECT_EQ(scanner->sensorTypes(), (std::optional<std::vector<VLSensorType>>{{0x20}}));

    runtime.advance(3s);  // about thirty advertisements of each
    // Every device is in the table; only the heart-rate strap is reported, and only once while
    // its advertisement stays the same.
    EXPECT_EQ(scanner->discoveredDevices().size(), 3u);
    EXPECT_EQ(recorder->found.size(), 1u);
    EXPECT_EQ(foundCount(kStrap), 1u);
    auto strap = scanner->discoveredDevice(kStrap);
    ASSERT_TRUE(strap);
    EXPECT_EQ(strap->name(), "PULSR");
    EXPECT_DOUBLE_EQ(strap->signalStrength(), 0.7);  // -50 dBm
    EXPECT_TRUE(scanner->discoveredDevice(kGadget)->supportedSensorTypes() == std::nullopt);
    EXPECT_EQ(scanner->lastKnownAdvDataForDiscoveredDevices().count(kStrap), 1u);
}

TEST_F(BTLEDiscovery, UpdatesARecordAtMostOncePerSecond) {
    world->setAdvertisingInterval(500ms);
    world->addPeripheral(advertiser(kStrap, "Strap", {"180D"}, -50));
    auto scanner = start();
    runtime.advance(20ms);  // first advertisement
    auto strap = scanner->discoveredDevice(kStrap);
    ASSERT_TRUE(strap);
    EXPECT_DOUBLE_EQ(strap->signalStrength(), 0.7);

    world->addPeripheral(advertiser(kStrap, "Strap", {"180D"}, -80));
    runtime.advance(500ms);  // heard again 0.5 s later: unchanged
    EXPECT_DOUBLE_EQ(strap->signalStrength(), 0.7);
    runtime.advance(1s);  // more than a second after the first: followed
    EXPECT_DOUBLE_EQ(strap->signalStrength(), 0.1);
    EXPECT_EQ(scanner->discoveredDevice(kStrap), strap);
    EXPECT_EQ(recorder->found.size(), 1u);
}

TEST_F(BTLEDiscovery, ChangedNameIsLostAndFoundAsANewRecord) {
    world->addPeripheral(advertiser(kStrap, "Strap", {"180D"}));
    auto scanner = start();
    runtime.advance(200ms);
    auto before = scanner->discoveredDevice(kStrap);
    ASSERT_TRUE(before);

    world->addPeripheral(advertiser(kStrap, "PULSR X 0001", {"180D"}));
    runtime.advance(200ms);
    auto after = scanner->discoveredDevice(kStrap);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->name(), "PULSR X");
    ASSERT_EQ(recorder->lost.size(), 1u);
    EXPECT_EQ(recorder->lost[0].device, before);
    EXPECT_EQ(foundCount(kStrap), 2u);
    EXPECT_EQ(scanner->lastKnownAdvDataForDiscoveredDevices().at(kStrap).localName, "PULSR X 0001");

    // Other services change it too.
    world->addPeripheral(advertiser(kStrap, "PULSR X 0001", {"180D", "1816"}));
    runtime.advance(200ms);
    EXPECT_EQ(lostCount(kStrap), 2u);
    EXPECT_EQ(foundCount(kStrap), 3u);
}

TEST_F(BTLEDiscovery, SilentDeviceIsReportedLost) {
    // Advertises a heart-rate service but offers no GATT service, so once another application
    // holds its link it goes silent for good.
    world->addPeripheral(advertiser(kStrap, "Strap", {"180D"}));
    auto scanner = start();
    runtime.advance(3500ms);
    ASSERT_EQ(foundCount(kStrap), 1u);

    auto events = std::make_shared<NoEvents>();
    auto other = world->createCentral(events, nullptr);
    other->connectPeripheral(other->retrievePeripherals({kStrap}).at(0));
    runtime.advance(100ms);
    runtime.advance(4s);
    EXPECT_EQ(lostCount(kStrap), 0u);
    runtime.advance(3s);
    EXPECT_EQ(lostCount(kStrap), 1u);
    EXPECT_FALSE(scanner->discoveredDevice(kStrap));
    EXPECT_EQ(scanner->lastKnownAdvDataForDiscoveredDevices().count(kStrap), 0u);
}

TEST_F(BTLEDiscovery, PowerOffClearsThePowerOnScansAgain) {
    world->addPeripheral(advertiser(kStrap, "Strap", {"180D"}));
    world->addPeripheral(advertiser(kCadence, "Cadence", {"1816"}));
    auto scanner = start();
    runtime.advance(500ms);
    ASSERT_EQ(recorder->found.size(), 2u);

    world->setState(CentralState::PoweredOff);
    runtime.advance(100ms);
    EXPECT_TRUE(scanner->discoveredDevices().empty());
    EXPECT_EQ(recorder->lost.size(), 2u);

    world->setState(CentralState::PoweredOn);
    runtime.advance(500ms);
    EXPECT_EQ(recorder->found.size(), 4u);
    EXPECT_EQ(scanner->discoveredDevices().size(), 2u);
}

TEST_F(BTLEDiscovery, ListsPeripheralsConnectedByAnotherApplication) {
    // Two peripherals that offer a heart-rate service but are linked to someone else.
    auto offering = [](const char* id, const char* name) {
        sim::ble::PeripheralSpec spec;
        spec.identifier = id;
        spec.name = name;
        spec.rssi = -45;
        spec.services = {{*Uuid::fromString("180D"), {}}};
        return spec;
    };
    world->addPeripheral(offering(kStrap, "Linked strap"));
    auto events = std::make_shared<NoEvents>();
    auto other = world->createCentral(events, nullptr);
    other->connectPeripheral(other->retrievePeripherals({kStrap}).at(0));
    runtime.advance(100ms);

    auto scanner = start();
    runtime.advance(500ms);
    // New to the scanner: connected, its services discovered, then listed.
    ASSERT_EQ(scanner->connectedPeripherals().size(), 1u);
    auto strap = scanner->discoveredDevice(kStrap);
    ASSERT_TRUE(strap);
    EXPECT_EQ(strap->name(), "Linked strap");
    EXPECT_EQ(strap->supportedSensorTypes(), (std::optional<std::vector<VLSensorType>>{{0x20}}));
    EXPECT_EQ(foundCount(kStrap), 1u);

    // The status tick reads its RSSI, so its strength follows (-45 dBm: range 3).
    runtime.advance(2s);
    EXPECT_DOUBLE_EQ(strap->signalStrength(), 0.8);

    // One linked after the scan started is listed within the 5 s retrieval period.
    world->addPeripheral(offering(kCadence, "Later strap"));
    other->connectPeripheral(other->retrievePeripherals({kCadence}).at(0));
    runtime.advance(5s);
    EXPECT_TRUE(scanner->discoveredDevice(kCadence));

    // Cancelling lets go of the peripherals it connected.
    scanner->cancelDiscovery();
    runtime.advance(100ms);
    EXPECT_TRUE(scanner->connectedPeripherals().empty() ||
                !scanner->connectedPeripherals()[0]->isConnected());
    EXPECT_FALSE(scanner->isDiscovering());
    EXPECT_FALSE(scanner->centralManager()->isScanning());
    runtime.advance(5s);  // the retry timer stops
}

TEST_F(BTLEDiscovery, CancelWhileOffStopsOnlyTheStatusTick) {
    world->addPeripheral(advertiser(kStrap, "Strap", {"180D"}));
    auto scanner = start();
    auto retryTimer = scanner->connectedDeviceRetryTimer();
    ASSERT_TRUE(retryTimer);
    world->setState(CentralState::PoweredOff);
    runtime.advance(100ms);

    scanner->cancelDiscovery();
    EXPECT_TRUE(scanner->isDiscovering());
    EXPECT_FALSE(scanner->isStatusCheckTimerRunning());
    EXPECT_FALSE(scanner->connectedDeviceRetryTimer());
    EXPECT_TRUE(retryTimer->isValid());
    runtime.advance(5s);
    EXPECT_FALSE(retryTimer->isValid());
}

TEST_F(BTLEDiscovery, ARunStartedAgainOnTheSameScannerScansAgain) {
    world->addPeripheral(advertiser(kStrap, "Strap", {"180D"}));
    auto scanner = start();
    runtime.advance(200ms);
    scanner->cancelDiscovery();
    runtime.advance(6s);
    ASSERT_FALSE(scanner->isDiscovering());

    scanner->discoverSensorTypes({}, VL_NETWORKTYPE_BTLE);
    runtime.advance(200ms);
    EXPECT_TRUE(scanner->isDiscovering());
    EXPECT_TRUE(scanner->discoveredDevice(kStrap));
    EXPECT_EQ(foundCount(kStrap), 2u);
    scanner->cancelDiscovery();
    runtime.advance(6s);
}

// Cancelled while what the radio's last report set off is on its way to the main thread: the
// scan start or the clearing at a power-off does nothing once it gets there, and the cancelled
// run neither scans nor reports.
TEST_F(BTLEDiscovery, ACancelledRunNeitherScansNorReports) {
    world->addPeripheral(advertiser(kStrap, "Strap", {"180D"}));
    struct Moment {
        const char* name;
        bool runningBefore;  // the run found the strap before the radio's report
        std::vector<CentralState> radio;
    };
    const Moment moments[] = {
        {"its first power-on report", false, {}},
        {"a power-off report", true, {CentralState::PoweredOff}},
        {"a power-on report after an off",
         true,
         {CentralState::PoweredOff, CentralState::PoweredOn}},
    };
    for (const Moment& m : moments) {
        world->setState(CentralState::PoweredOn);
        recorder->found.clear();
        recorder->lost.clear();
        auto scanner = VLBTLEDiscovery::create(world);
        scanner->setDelegate(recorder);
        scanner->discoverSensorTypes({}, VL_NETWORKTYPE_BTLE);
        if (m.runningBefore) {
            runtime.advance(200ms);
            ASSERT_EQ(recorder->found.size(), 1u) << m.name;
            for (size_t i = 0; i + 1 < m.radio.size(); ++i) {
                world->setState(m.radio[i]);
                runtime.advance(100ms);
            }
            recorder->found.clear();
            recorder->lost.clear();
            world->setState(m.radio.back());
        }
        // The application cancels on the main thread while the radio's report is handled.
        platform::DispatchQueue::main()->async([scanner] { scanner->cancelDiscovery(); });
        runtime.advance(2s);
        EXPECT_FALSE(scanner->centralManager()->isScanning()) << m.name;
        // (A run cancelled while the radio is off keeps its flag as it was.)
        if (m.radio.empty() || m.radio.back() == CentralState::PoweredOn) {
            EXPECT_FALSE(scanner->isDiscovering()) << m.name;
        }
        EXPECT_TRUE(recorder->found.empty()) << m.name;
        EXPECT_TRUE(recorder->lost.empty()) << m.name;
        runtime.advance(6s);  // the retry timer ends
    }
}

TEST_F(BTLEDiscovery, UnsupportedRadioDropsTheCentralManager) {
    world->setState(CentralState::Unsupported);
    auto scanner = start();
    EXPECT_FALSE(scanner->centralManager());
    EXPECT_FALSE(scanner->isDiscovering());
    scanner->cancelDiscovery();
}

TEST_F(BTLEDiscovery, ThroughTheManagerToItsDelegateOnTheMainQueue) {
    world->addPeripheral(advertiser(kStrap, "Strap", {"180D"}));
    world->addPeripheral(advertiser(kCadence, "Cadence", {"1816"}));
    auto manager = VLDiscoveryManager::create({[this] { return VLBTLEDiscovery::create(world); }});
    manager->setDelegate(recorder);
    manager->discoverSensorTypes({VL_SENSORTYPE_BIKE_SPEED_CADENCE}, VL_NETWORKTYPE_BTLE);
    runtime.advance(2s);
    ASSERT_EQ(recorder->found.size(), 1u);
    EXPECT_EQ(recorder->found[0].source, manager.get());
    EXPECT_EQ(recorder->found[0].device->deviceIdentifier(), kCadence);
    auto params = manager->discoveredConnectionParamOnNetwork(VL_NETWORKTYPE_BTLE);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]->sensorType(), VL_SENSORTYPE_BIKE_SPEED_CADENCE);
    manager->cancelDiscovery();
    runtime.advance(6s);
}

// ---- a peripheral that advertises without an identifier ----

struct AnonymousPeripheral : platform::ble::Peripheral {
    AnonymousPeripheral() : Peripheral("") {}
    void discoverServices(const std::optional<std::vector<Uuid>>&) override {}
    void discoverCharacteristics(const std::optional<std::vector<Uuid>>&,
                                 const std::shared_ptr<platform::ble::Service>&) override {}
    void discoverDescriptors(const std::shared_ptr<platform::ble::Characteristic>&) override {}
    void readValue(const std::shared_ptr<platform::ble::Characteristic>&) override {}
    void writeValue(const platform::ble::Bytes&,
                    const std::shared_ptr<platform::ble::Characteristic>&,
                    platform::ble::WriteType) override {}
    void setNotifyValue(bool, const std::shared_ptr<platform::ble::Characteristic>&) override {}
    void readRSSI() override {}
};

struct CountingCentral : platform::ble::CentralManager {
    CountingCentral() : CentralManager({}, nullptr) {}
    int connects = 0, cancels = 0;
    void scanForPeripherals(const std::optional<std::vector<Uuid>>&,
                            platform::ble::ScanOptions) override {}
    void stopScan() override {}
    bool isScanning() const override { return false; }
    void connectPeripheral(const std::shared_ptr<platform::ble::Peripheral>&,
                           platform::ble::ConnectOptions) override {
        ++connects;
    }
    void cancelPeripheralConnection(const std::shared_ptr<platform::ble::Peripheral>&) override {
        ++cancels;
    }
    std::vector<std::shared_ptr<platform::ble::Peripheral>> retrieveConnectedPeripherals(
        const std::vector<Uuid>&) override {
        return {};
    }
    std::vector<std::shared_ptr<platform::ble::Peripheral>> retrievePeripherals(
        const std::vector<std::string>&) override {
        return {};
    }
};

TEST_F(BTLEDiscovery, PeripheralWithoutIdentifierIsConnectedOnceAndLetGo) {
    auto scanner = start();
    auto central = std::make_shared<CountingCentral>();
    auto anonymous = std::make_shared<AnonymousPeripheral>();
    AdvertisementData ad;
    ad.localName = "Strap";
    ad.serviceUuids = {*Uuid::fromString("180D")};
    for (int i = 0; i < 3; ++i)
        scanner->centralManagerDidDiscoverPeripheral(central, anonymous, ad, -50);
    EXPECT_EQ(central->connects, 1);
    EXPECT_EQ(scanner->missingUUIDPeripherals().size(), 1u);
    EXPECT_TRUE(scanner->discoveredDevices().empty());

    scanner->centralManagerDidConnectPeripheral(central, anonymous);
    runtime.advance(400ms);
    EXPECT_EQ(central->cancels, 0);
    runtime.advance(100ms);
    EXPECT_EQ(central->cancels, 1);
    scanner->centralManagerDidDisconnectPeripheral(central, anonymous, nullptr);
    EXPECT_TRUE(scanner->missingUUIDPeripherals().empty());
}

}  // namespace
