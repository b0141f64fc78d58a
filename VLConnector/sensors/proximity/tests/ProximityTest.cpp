// The proximity processor behind Immediate Alert, Link Loss and TX Power on a simulated tag, the
// proximity connection, and a scenario through the hardware connector.

#include <gtest/gtest.h>

#include <functional>

#include "VLConnector/sensors/proximity/VLBTLEProximityService.h"
#include "VLConnector/sensors/proximity/VLProximityConnection.h"
#include "VLConnector/sensors/running/tests/SimDevice.h"
#include "platform/ble/Types.h"

using namespace sim_device;
using namespace platform::ble;

namespace {

sim::ble::PeripheralSpec tag(int rssi, bool withTxPower = true) {
    // The simulated radio keeps one value per characteristic number: both alert levels read 1.
    std::vector<sim::ble::VirtualService> services{
        service(0x1802, {characteristic(0x2A06, kPropertyWriteWithoutResponse, {0x01})}),
        service(0x1803, {characteristic(0x2A06, kPropertyRead | kPropertyWrite, {0x01})})};
    if (withTxPower)
        services.push_back(service(0x1804, {characteristic(0x2A07, kPropertyRead, {0x04})}));
    auto spec = deviceSpec(services, "KEYFOB");
    spec.rssi = rssi;
    return spec;
}

struct Alerts : VLProximityDelegate {
    struct Alert {
        std::shared_ptr<VLSensorConnection> from;
        int32_t level, mode, loss;
    };
    std::vector<Alert> alerts;
    void proximityConnectionProximityAlert(const std::shared_ptr<VLSensorConnection>& c,
                                           int32_t level, int32_t mode, int32_t loss) override {
        alerts.push_back({c, level, mode, loss});
    }
};

struct Fixture : SimDevice {
    std::shared_ptr<VLBTLEProximityService> service = std::make_shared<VLBTLEProximityService>();
    std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>();
    explicit Fixture(int rssi = -60, bool withTxPower = true) : SimDevice(tag(rssi, withTxPower)) {
        service->setDelegate(alerts);
        start(service);
        peripheral->readRSSI();
        runtime.advance(50ms);
        world->clearWrites();
    }
};

}  // namespace

TEST(ProximityDecoders, AlertLevelAndSignedTxPower) {
    platform::ManualRuntime runtime;
    auto c = std::make_shared<Characteristic>(Uuid::from16(0x2A07), 0, std::weak_ptr<Service>());
    auto tx = VLCharacteristicDecoder::make<VLTxPowerLevelCh>();
    tx->setCharacteristic(c);
    c->setValue(Bytes{0xFC});
    ASSERT_TRUE(tx->decodeCharacteristicDataUsingLock());
    EXPECT_EQ(tx->scTxPowerLevel(), -4);
    c->setValue(Bytes{});
    EXPECT_FALSE(tx->decodeCharacteristicDataUsingLock());

    auto alert = VLCharacteristicDecoder::make<VLAlertLevelCh>();
    alert->setCharacteristic(c);
    c->setValue(Bytes{0x02});
    ASSERT_TRUE(alert->decodeCharacteristicDataUsingLock());
    EXPECT_EQ(alert->eAlertLevel(), 2);
}

TEST(ProximityService, LimitsFromThresholds) {
    const std::pair<int32_t, int32_t> cases[] = {{1, 35}, {4, 50}, {10, 80},
                                                 {0, 0},  {11, 0}, {-1, 0}};
    for (auto [threshold, limit] : cases)
        EXPECT_EQ(VLBTLEProximityService::maxDecibelLossForThreshold(threshold), limit)
            << threshold;
}

TEST(ProximityService, ReadsTheTagAndWritesAlertLevels) {
    Fixture f;
    auto data = std::dynamic_pointer_cast<VLProximityData>(f.service->getDataUsingLock());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->alertLevel(), 1);
    EXPECT_EQ(data->txPowerLevel(), 4);

    EXPECT_TRUE(f.service->sendImmediateAlert(0x102));
    f.world->setValue(kDeviceId, characteristicUuid(0x2A06), {0x02});  // what the tag will hold
    EXPECT_TRUE(f.service->setAlertLevel(2));
    auto writes = f.world->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].value, Bytes{0x02});
    EXPECT_EQ(writes[0].type, WriteType::WithoutResponse);  // the immediate alert
    EXPECT_EQ(writes[1].type, WriteType::WithResponse);     // the link-loss level
    f.runtime.advance(100ms);                               // written, then read back
    data = std::dynamic_pointer_cast<VLProximityData>(f.service->getDataUsingLock());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->alertLevel(), 2);
}

TEST(ProximityService, AlertsOnceWhenThePathLossRisesAboveTheLimit) {
    Fixture f;  // TX 4 dBm, RSSI -60: path loss 64
    EXPECT_TRUE(f.service->isInRange());
    ASSERT_TRUE(f.service->setProximityMode(VLBTLEProximityService::ModeAlertWhenFarther));
    ASSERT_TRUE(f.service->setProximityAlertThreshold(4, 2));  // limit 50
    EXPECT_FALSE(f.service->isInRange());
    f.runtime.advanceSeconds(5);
    ASSERT_EQ(f.alerts->alerts.size(), 1u);
    EXPECT_EQ(f.alerts->alerts[0].from, nullptr);
    EXPECT_EQ(f.alerts->alerts[0].level, 2);
    EXPECT_EQ(f.alerts->alerts[0].mode, 0);
    EXPECT_EQ(f.alerts->alerts[0].loss, 64);
    EXPECT_EQ(f.service->proximityThreshold(), 0);
    EXPECT_FALSE(f.service->rssiTimer()->isRunning());
    EXPECT_TRUE(f.service->isInRange());  // no longer monitoring
}

TEST(ProximityService, NearerModeAndOtherModesStayQuiet) {
    for (int32_t mode : {1, 2}) {
        Fixture f;
        ASSERT_TRUE(f.service->setProximityMode(mode));
        ASSERT_TRUE(f.service->setProximityAlertThreshold(4, 1));
        f.runtime.advanceSeconds(10);
        EXPECT_TRUE(f.alerts->alerts.empty()) << mode;
        EXPECT_EQ(f.service->proximityThreshold(), 4) << mode;
    }
    // Nearer: a threshold whose limit lies above the path loss alerts.
    Fixture f;
    ASSERT_TRUE(f.service->setProximityMode(VLBTLEProximityService::ModeAlertWhenNearer));
    ASSERT_TRUE(f.service->setProximityAlertThreshold(10, 1));  // limit 80
    f.runtime.advanceSeconds(3);
    ASSERT_EQ(f.alerts->alerts.size(), 1u);
    EXPECT_EQ(f.alerts->alerts[0].mode, 1);
}

TEST(ProximityService, WithoutTxPowerThePathLossIsMinusTheRssi) {
    Fixture f(-45, false);
    ASSERT_TRUE(f.service->setProximityAlertThreshold(2, 1));  // limit 40, loss 45
    f.runtime.advanceSeconds(3);
    ASSERT_EQ(f.alerts->alerts.size(), 1u);
    EXPECT_EQ(f.alerts->alerts[0].loss, 45);
}

TEST(ProximityService, TxPowerIsReadAgainEverySixthTick) {
    Fixture f;
    ASSERT_TRUE(f.service->setProximityMode(2));  // monitor without ever alerting
    ASSERT_TRUE(f.service->setProximityAlertThreshold(1, 1));
    f.world->setValue(kDeviceId, characteristicUuid(0x2A07), {0x08});
    f.runtime.advanceSeconds(5.5);
    auto data = std::dynamic_pointer_cast<VLProximityData>(f.service->getDataUsingLock());
    EXPECT_EQ(data->txPowerLevel(), 4);
    f.runtime.advanceSeconds(1);
    data = std::dynamic_pointer_cast<VLProximityData>(f.service->getDataUsingLock());
    EXPECT_EQ(data->txPowerLevel(), 8);
}

TEST(ProximityService, RefusesThresholdsItCannotMonitor) {
    platform::ManualRuntime runtime;
    auto unbound = std::make_shared<VLBTLEProximityService>();
    EXPECT_FALSE(unbound->setProximityAlertThreshold(4, 1));  // no peripheral
    EXPECT_FALSE(unbound->isInRange());
    EXPECT_FALSE(unbound->sendImmediateAlert(1));

    Fixture f;
    EXPECT_FALSE(f.service->setProximityAlertThreshold(11, 1));
    EXPECT_FALSE(f.service->setProximityAlertThreshold(-1, 1));
    EXPECT_EQ(f.service->proximityThreshold(), 0);
    ASSERT_TRUE(f.service->setProximityAlertThreshold(3, 1));
    f.runtime.runUntilIdle();  // the timer starts on the main queue
    EXPECT_TRUE(f.service->rssiTimer()->isRunning());
    ASSERT_TRUE(f.service->setProximityAlertThreshold(0, 1));
    f.runtime.runUntilIdle();
    EXPECT_FALSE(f.service->rssiTimer()->isRunning());
    // Out of range once the link is gone.
    f.world->dropLink(kDeviceId);
    f.runtime.advance(100ms);
    EXPECT_FALSE(f.service->isInRange());
}

// The application sets a new threshold while the alert of the one before is on its way (the
// Bluetooth queue's reading has ended the old one, its timer stop not yet run): the new one is
// watched, and alerts in its turn.
TEST(ProximityService, ANewThresholdSetAsTheOldOneAlertsIsWatched) {
    Fixture f;  // path loss 64
    ASSERT_TRUE(f.service->setProximityAlertThreshold(4, 2));
    f.runtime.runUntilIdle();
    platform::DispatchQueue::main()->async(
        [&f] { EXPECT_TRUE(f.service->setProximityAlertThreshold(6, 1)); });
    f.service->peripheralDidUpdateRSSI(f.peripheral, nullptr);  // the reading that alerts
    f.runtime.runUntilIdle();
    ASSERT_EQ(f.alerts->alerts.size(), 1u);
    EXPECT_EQ(f.alerts->alerts[0].level, 2);
    EXPECT_EQ(f.service->proximityThreshold(), 6);
    EXPECT_TRUE(f.service->rssiTimer()->isRunning());
    f.runtime.advanceSeconds(3);
    ASSERT_EQ(f.alerts->alerts.size(), 2u);
    EXPECT_EQ(f.alerts->alerts[1].level, 1);
    EXPECT_FALSE(f.service->rssiTimer()->isRunning());
}

// The tag's commands at every moment of its link: an alert level the link cannot take now is
// refused (nothing is written, now or later); a watch set meanwhile holds across the drop and
// the radio's power cycle and alerts once the readings come back.
TEST(ProximityScenario, CommandsAcrossADropAndARadioPowerCycle) {
    VLProximityConnection::registerProfile();
    auto world = sim::ble::World::create();
    world->addPeripheral(tag(-60));
    Scenario s(world);
    auto connection = s.connect<VLProximityConnection>(VL_SENSORTYPE_PROXIMITY);
    ASSERT_TRUE(connection);
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto alerts = std::make_shared<Alerts>();
    connection->setProximityDelegate(alerts);
    ASSERT_TRUE(connection->setProximityMode(0));

    struct Moment {
        const char* name;
        std::function<void()> enter;  // what happens to the link
        bool writable;
    };
    const Moment moments[] = {
        {"link up", [] {}, true},
        {"link dropped", [&] { world->dropLink(kDeviceId); }, false},
        {"radio off", [&] { world->setState(CentralState::PoweredOff); }, false},
        {"radio off and on at once",
         [&] {
             world->setState(CentralState::PoweredOff);
             world->setState(CentralState::PoweredOn);
         },
         false},
    };
    for (const Moment& m : moments) {
        m.enter();
        s.runtime.advance(10ms);
        world->clearWrites();
        const size_t alertsBefore = alerts->alerts.size();
        EXPECT_EQ(connection->sendImmediateAlert(2), m.writable) << m.name;
        EXPECT_EQ(connection->setAlertLevel(1), m.writable) << m.name;
        s.runtime.advance(100ms);
        EXPECT_EQ(world->writes().size(), m.writable ? 2u : 0u) << m.name;
        EXPECT_TRUE(connection->setProximityAlertThreshold(6, 2)) << m.name;

        world->setState(CentralState::PoweredOn);  // the link comes back by itself
        s.runtime.advanceSeconds(10);
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED) << m.name;
        EXPECT_EQ(alerts->alerts.size(), alertsBefore + 1) << m.name;
        s.runtime.advanceSeconds(5);
        EXPECT_EQ(world->writes().size(), m.writable ? 2u : 0u) << m.name;  // none later
    }
}

TEST(ProximityScenario, ATagWalkingAwayAlertsTheApplication) {
    VLProximityConnection::registerProfile();
    auto world = sim::ble::World::create();
    world->addPeripheral(tag(-60));
    Scenario s(world);
    auto connection = s.connect<VLProximityConnection>(VL_SENSORTYPE_PROXIMITY);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->isInRange());  // no service before connecting
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto data = connection->getProximityData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->txPowerLevel(), 4);
    EXPECT_TRUE(connection->isInRange());

    auto alerts = std::make_shared<Alerts>();
    connection->setProximityDelegate(alerts);
    ASSERT_TRUE(connection->setProximityMode(0));
    ASSERT_TRUE(connection->setProximityAlertThreshold(6, 2));  // limit 60, loss 64
    s.runtime.advanceSeconds(3);
    ASSERT_EQ(alerts->alerts.size(), 1u);
    EXPECT_EQ(alerts->alerts[0].from, connection);
    EXPECT_EQ(alerts->alerts[0].loss, 64);

    // Disconnecting stops a running watch before letting go of the service.
    ASSERT_TRUE(connection->setProximityAlertThreshold(10, 2));
    auto service = connection->proximityService();
    ASSERT_TRUE(service);
    connection->disconnect();
    EXPECT_EQ(service->proximityThreshold(), 0);
    EXPECT_FALSE(service->delegate());
    // While it ends, a watch would never run: it is refused, and nothing is watched.
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    EXPECT_FALSE(connection->setProximityAlertThreshold(6, 2));
    EXPECT_EQ(service->proximityThreshold(), 0);
    EXPECT_TRUE(connection->setProximityAlertThreshold(0, 0));  // nothing to stop
    s.runtime.advanceSeconds(1);
}
