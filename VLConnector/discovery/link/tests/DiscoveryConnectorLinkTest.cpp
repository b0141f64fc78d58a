#include <gtest/gtest.h>

#include <chrono>

#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/discovery/link/VLDiscoveryConnectorLink.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

namespace {

using namespace std::chrono_literals;
using platform::ble::Uuid;

constexpr const char* kStrap = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";
constexpr const char* kCadence = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C02";

struct App : VLHardwareConnectorDelegate {
    struct Report {
        std::vector<std::shared_ptr<VLConnectionParams>> devices;
        bool completed;
    };
    std::vector<Report> reports;
    void hardwareConnectorDidDiscoverDevices(
        VLHardwareConnector&, const std::vector<std::shared_ptr<VLConnectionParams>>& devices,
        bool searchCompleted) override {
        EXPECT_TRUE(platform::DispatchQueue::main()->isCurrent());
        reports.push_back({devices, searchCompleted});
    }
};

sim::ble::PeripheralSpec advertiser(const char* id, const char* name, const char* service) {
    sim::ble::PeripheralSpec spec;
    spec.identifier = id;
    spec.name = name;
    spec.advertisement.localName = name;
    spec.advertisement.serviceUuids = {*Uuid::fromString(service)};
    return spec;
}

// Bluetooth LE powered off when the application asks for a discovery, and on 2 s later: the
// discovery runs all the same, finds the strap once the radio is on, and ends after its time
// with its report.
TEST(DiscoveryConnectorLink, ADiscoveryAskedWhileBluetoothIsOffRunsOnceItIsOn) {
    platform::ManualRuntime runtime;
    auto world = sim::ble::World::create(platform::ble::CentralState::PoweredOff);
    world->addPeripheral(advertiser(kStrap, "PULSR 1A2B", "180D"));
    platform::ble::setDefaultBackend(world);

    std::shared_ptr<VLHardwareConnector> connector;
    VLHardwareConnector::Parts parts;
    parts.settings = VLConnectorSettings::inMemory();
    parts.makeDiscovery =
        VLDiscoveryConnectorLink::makeDiscoveryPart({}, [&] { return connector; });
    connector = VLHardwareConnector::create(parts);
    auto app = std::make_shared<App>();
    connector->setDelegate(app);
    ASSERT_TRUE(connector->enableBTLE(true));
    runtime.runUntilIdle();
    ASSERT_FALSE(connector->isBTLEEnabled());

    ASSERT_TRUE(connector->discoverDevicesOfType(VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 5));
    runtime.advanceSeconds(2);
    EXPECT_TRUE(app->reports.empty());
    world->setState(platform::ble::CentralState::PoweredOn);
    runtime.advanceSeconds(1);
    ASSERT_EQ(app->reports.size(), 1u);
    EXPECT_FALSE(app->reports[0].completed);
    runtime.advanceSeconds(1.9);
    EXPECT_EQ(app->reports.size(), 1u);
    runtime.advanceSeconds(0.2);
    ASSERT_EQ(app->reports.size(), 2u);
    EXPECT_TRUE(app->reports[1].completed);
    ASSERT_EQ(app->reports[1].devices.size(), 1u);
    EXPECT_EQ(app->reports[1].devices[0]->device1()->deviceUUIDString(), kStrap);
    runtime.advanceSeconds(10);
    EXPECT_EQ(app->reports.size(), 2u);

    connector->enableBTLE(false);
    runtime.runUntilIdle();
    connector.reset();
    platform::ble::setDefaultBackend(nullptr);
}

TEST(DiscoveryConnectorLink, ConnectorDiscoversBluetoothDevices) {
    platform::ManualRuntime runtime;
    auto world = sim::ble::World::create();
    world->addPeripheral(advertiser(kStrap, "PULSR 1A2B", "180D"));
    world->addPeripheral(advertiser(kCadence, "Cadence", "1816"));
    platform::ble::setDefaultBackend(world);

    std::shared_ptr<VLHardwareConnector> connector;
    VLHardwareConnector::Parts parts;
    parts.settings = VLConnectorSettings::inMemory();
    parts.makeDiscovery =
        VLDiscoveryConnectorLink::makeDiscoveryPart({}, [&] { return connector; });
    connector = VLHardwareConnector::create(parts);
    auto app = std::make_shared<App>();
    connector->setDelegate(app);
    ASSERT_TRUE(connector->enableBTLE(true));
    runtime.runUntilIdle();

    ASSERT_TRUE(connector->discoverDevicesOfType(VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 2));
    runtime.advanceSeconds(1);
    // Found while the search runs: the strap only, as a request naming it.
    ASSERT_EQ(app->reports.size(), 1u);
    EXPECT_FALSE(app->reports[0].completed);
    ASSERT_EQ(app->reports[0].devices.size(), 1u);
    const auto& request = app->reports[0].devices[0];
    EXPECT_EQ(request->sensorType(), VL_SENSORTYPE_HEARTRATE);
    ASSERT_TRUE(request->device1());
    EXPECT_EQ(request->device1()->deviceUUIDString(), kStrap);

    // The search ends after at least 5 s with every device found.
    runtime.advanceSeconds(3);
    EXPECT_EQ(app->reports.size(), 1u);
    runtime.advanceSeconds(1.5);
    ASSERT_EQ(app->reports.size(), 2u);
    EXPECT_TRUE(app->reports[1].completed);
    ASSERT_EQ(app->reports[1].devices.size(), 1u);
    EXPECT_EQ(app->reports[1].devices[0]->device1()->deviceUUIDString(), kStrap);

    runtime.advanceSeconds(10);
    EXPECT_EQ(app->reports.size(), 2u);
    connector->enableBTLE(false);
    runtime.runUntilIdle();
    connector.reset();
    platform::ble::setDefaultBackend(nullptr);
}

}  // namespace
