#include <gtest/gtest.h>

#include "VLConnector/btle/VLBTLEService.h"
#include "VLConnector/btle/tests/LogCapture.h"
#include "VLConnector/btle/tests/SimFixture.h"

using namespace btletest;

namespace {

sim::ble::PeripheralSpec powerMeter() {
    using namespace platform::ble;
    sim::ble::PeripheralSpec p;
    p.identifier = kPeripheralId;
    p.name = "POWER";
    p.services = {
        {*Uuid::fromString("1818"),
         {{*Uuid::fromString("2A63"), kPropertyNotify, {}, std::nullopt},
          {*Uuid::fromString("2A65"), kPropertyRead, {0x08, 0, 0, 0}, std::nullopt}}},
        {*Uuid::fromString("180F"),
         {{*Uuid::fromString("2A19"), kPropertyRead, {0x5A}, std::nullopt}}},
    };
    return p;
}

// Hands the peripheral's discovery events to the service bookkeeping, as the peripheral
// wrapper does.
struct Forwarder : platform::ble::PeripheralDelegate {
    std::vector<std::shared_ptr<VLBTLEService>> services;
    void peripheralDidDiscoverCharacteristics(const std::shared_ptr<platform::ble::Peripheral>& p,
                                              const std::shared_ptr<platform::ble::Service>& s,
                                              const platform::ble::Error* e) override {
        for (auto& service : services)
            service->peripheralDidDiscoverCharacteristicsForService(p, s, e);
    }
    void peripheralDidDiscoverDescriptors(const std::shared_ptr<platform::ble::Peripheral>& p,
                                          const std::shared_ptr<platform::ble::Characteristic>& c,
                                          const platform::ble::Error* e) override {
        for (auto& service : services) {
            if (c->service() == service->theService()) {
                service->peripheralDidDiscoverDescriptorsForCharacteristic(p, c, e);
            }
        }
    }
};

struct Discovery : SimFixture {
    std::shared_ptr<Forwarder> forwarder = std::make_shared<Forwarder>();
    Discovery() : SimFixture(powerMeter()) { peripheral->setDelegate(forwarder); }
    std::shared_ptr<platform::ble::Service> service(const char* uuid) {
        for (const auto& s : peripheral->services()) {
            if (s->uuid() == *Uuid::fromString(uuid))
                return s;
        }
        return nullptr;
    }
};

}  // namespace

TEST(ServiceDiscovery, CharacteristicsThenDescriptorsOfThePowerMeasurement) {
    Discovery f;
    auto power = std::make_shared<VLBTLEService>(f.service("1818"));
    auto battery = std::make_shared<VLBTLEService>(f.service("180F"));
    f.forwarder->services = {power, battery};
    EXPECT_EQ(power->uuidString(), "1818");
    EXPECT_FALSE(power->isCharacteristicDiscoveryComplete());

    f.runtime.advance(10ms);  // characteristics answered; the 2A63 descriptors are asked for
    EXPECT_TRUE(power->isCharacteristicDiscoveryComplete());
    EXPECT_FALSE(power->isCharacteristicDescriptorDiscoveryComplete());
    EXPECT_TRUE(battery->isCharacteristicDescriptorDiscoveryComplete());  // none needed
    f.runtime.advance(10ms);
    EXPECT_TRUE(power->isCharacteristicDescriptorDiscoveryComplete());
    auto wrappers = power->discoveredCharacteristicsArray();
    ASSERT_EQ(wrappers.size(), 2u);
    for (const auto& w : wrappers) {
        if (w->uuidString() == "2A63") {
            EXPECT_EQ(w->descriptorUUIDStrings(), std::set<std::string>{"2902"});
        } else {
            EXPECT_TRUE(w->descriptorUUIDStrings().empty());
        }
    }

    // Events for another service or characteristic are logged and dropped.
    LogCapture log;
    power->peripheralDidDiscoverCharacteristicsForService(f.peripheral, f.service("180F"), nullptr);
    EXPECT_TRUE(log.contains("  - INVOKED FROM WRONG SERVICE"));
    EXPECT_EQ(power->discoveredCharacteristicsArray().size(), 2u);
    wrappers[0]->peripheralDidDiscoverDescriptorsForCharacteristic(
        f.peripheral, wrappers[1]->theCharacteristic(), nullptr);
    EXPECT_TRUE(log.contains("  - INVOKED FOR WRONG CHARACTERISTIC"));
}

TEST(ServiceDiscovery, ARediscoveredServiceIsDiscoveredAgainWhenItsCharacteristicsAreUnknown) {
    Discovery f;
    auto power = std::make_shared<VLBTLEService>(f.service("1818"));
    f.forwarder->services = {power};
    f.runtime.advance(50ms);
    ASSERT_TRUE(power->isCharacteristicDescriptorDiscoveryComplete());

    // Reconnected: a new service object whose characteristics are not known yet.
    f.central->cancelPeripheralConnection(f.peripheral);
    f.central->connectPeripheral(f.peripheral);
    f.runtime.advance(100ms);
    f.peripheral->discoverServices(std::nullopt);
    f.runtime.advance(20ms);
    auto renewed = f.service("1818");
    ASSERT_NE(renewed, power->theService());
    power->updateService(renewed);
    EXPECT_EQ(power->theService(), renewed);
    EXPECT_FALSE(power->isCharacteristicDiscoveryComplete());
    f.runtime.advance(50ms);
    EXPECT_TRUE(power->isCharacteristicDescriptorDiscoveryComplete());
    EXPECT_EQ(power->discoveredCharacteristicsArray().at(0)->theCharacteristic()->service(),
              renewed);

    // The same object handed again with its characteristics known: nothing is rediscovered.
    power->updateService(renewed);
    EXPECT_TRUE(power->isCharacteristicDiscoveryComplete());
}

TEST(ServiceDiscovery, AServiceReplacedWhileItsDiscoveryIsPendingStillCompletes) {
    Discovery f;
    auto power = std::make_shared<VLBTLEService>(f.service("1818"));
    f.forwarder->services = {power};
    // The link drops before the answer; the reconnection brings a new service object.
    f.central->cancelPeripheralConnection(f.peripheral);
    f.central->connectPeripheral(f.peripheral);
    f.runtime.advance(100ms);
    f.peripheral->discoverServices(std::nullopt);
    f.runtime.advance(20ms);
    power->updateService(f.service("1818"));
    f.runtime.advance(50ms);
    EXPECT_TRUE(power->isCharacteristicDescriptorDiscoveryComplete());
}
