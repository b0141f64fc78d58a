#include <gtest/gtest.h>

#include "CscWorld.h"
#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/sensordata/VLGenericDevice.h"
#include "VLConnector/sensors/speedcadence/VLBTLEBikeSpeedCadenceService.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedCadenceConnection.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedConnection.h"

using namespace csc_test;

namespace {

// A device object that answers a fixed snapshot, with or without a Bluetooth LE service.
struct FakeDevice : VLGenericDevice {
    std::shared_ptr<VLSensorData> data;
    std::shared_ptr<VLSensorData> getData() override { return data; }
    std::shared_ptr<VLSensorData> getRawData() override { return data; }
};

struct FakeBTLEDevice : FakeDevice, VLBTLEDeviceLink {
    std::shared_ptr<VLBTLEServiceProcessor> service;
    std::shared_ptr<VLSensorData> getData() override {
        return service ? service->getDataUsingLock() : data;
    }
    std::shared_ptr<VLBTLEServiceProcessor> serviceProcessorForServiceNumber(
        uint16_t number) override {
        return number == 0x1816 ? service : nullptr;
    }
    std::shared_ptr<VLSerialTransferTransportDelegate> transportForAntBridge() override {
        return nullptr;
    }
    void fillCommonData(VLBTLECommonData&) override {}
};

struct FakeTransport : VLSensorConnectionDelegatePrivate {
    std::shared_ptr<VLGenericDevice> device;
    int disconnects = 0;
    void connectionDisconnectSensor() override { ++disconnects; }
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return device; }
    float connectionSignalEfficiency() override { return -61; }
};

template <class T>
std::shared_ptr<T> childOver(VLSensorType type, VLNetworkType network,
                             const std::shared_ptr<FakeTransport>& transport) {
    VLBikeSpeedCadenceConnection::registerProfile();
    VLConnectionCreationRecord record;
    record.sensorType = type;
    record.networkType = network;
    record.transport = transport;
    return std::dynamic_pointer_cast<T>(VLSensorConnection::createConnectionWithParams(record));
}

// A speed and cadence service on a simulated sensor that answers, and a connection made over
// the device that carries it.
struct ConnectionOverTheService {
    CscWorld w{answeringSensor({0x2A5B, 0x2A55, kVendor})};
    Settings settings;
    std::shared_ptr<VLBTLEBikeSpeedCadenceService> service =
        std::make_shared<VLBTLEBikeSpeedCadenceService>();
    std::shared_ptr<FakeBTLEDevice> device = std::make_shared<FakeBTLEDevice>();
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<VLBikeSpeedCadenceConnection> child;

    // Whether the service started and the connection was made.
    bool start() {
        w.router->service = service;
        if (!service->startUpdatingForService(w.service, w.peripheral))
            return false;
        device->service = service;
        transport->device = device;
        child = childOver<VLBikeSpeedCadenceConnection>(VL_SENSORTYPE_BIKE_SPEED_CADENCE,
                                                        VL_NETWORKTYPE_BTLE, transport);
        return child != nullptr;
    }
};

struct AppDelegate : VLBikeSpeedCadenceDelegate {
    std::vector<std::pair<std::string, std::shared_ptr<VLSensorConnection>>> calls;
    void cscConnectionDidReceiveOdometerHistory(
        const std::shared_ptr<VLSensorConnection>& c,
        const std::shared_ptr<VLOdometerHistory>&) override {
        calls.emplace_back("history", c);
    }
    void cscConnectionDidResetOdometer(const std::shared_ptr<VLSensorConnection>& c,
                                       bool) override {
        calls.emplace_back("reset", c);
    }
    void cscConnectionDidReceiveGearRatio(const std::shared_ptr<VLSensorConnection>& c, bool,
                                          uint16_t, uint16_t) override {
        calls.emplace_back("gear", c);
    }
    void cscConnectionDidReceiveSetGearRatioResponse(const std::shared_ptr<VLSensorConnection>& c,
                                                     bool) override {
        calls.emplace_back("set gear", c);
    }
};

}  // namespace

TEST(SpeedCadenceConnections, TypedGettersAnswerOnlyTheirKind) {
    platform::ManualRuntime runtime;
    struct Case {
        const char* name;
        std::shared_ptr<VLSensorData> data;
        bool speedCadence, csc, raw, speed, cadence;
    };
    const Case cases[] = {
        {"Bluetooth LE snapshot", std::make_shared<VLBTLEBikeSpeedCadenceData>(), true, true, false,
         false, false},
        {"ANT+ snapshot", std::make_shared<VLBikeSpeedCadenceData>(), true, false, false, false,
         false},
        {"raw snapshot", std::make_shared<VLBikeSpeedCadenceRawData>(), false, false, true, false,
         false},
        {"speed snapshot", std::make_shared<VLBikeSpeedData>(), false, false, false, true, false},
        {"cadence snapshot", std::make_shared<VLBikeCadenceData>(), false, false, false, false,
         true},
        {"none", nullptr, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        auto transport = std::make_shared<FakeTransport>();
        auto device = std::make_shared<FakeDevice>();
        device->data = c.data;
        transport->device = device;
        auto both = childOver<VLBikeSpeedCadenceConnection>(VL_SENSORTYPE_BIKE_SPEED_CADENCE,
                                                            VL_NETWORKTYPE_ANTPLUS, transport);
        auto speed = childOver<VLBikeSpeedConnection>(VL_SENSORTYPE_BIKE_SPEED,
                                                      VL_NETWORKTYPE_ANTPLUS, transport);
        auto cadence = childOver<VLBikeCadenceConnection>(VL_SENSORTYPE_BIKE_CADENCE,
                                                          VL_NETWORKTYPE_ANTPLUS, transport);
        ASSERT_TRUE(both && speed && cadence) << c.name;
        EXPECT_EQ(both->sensorType(), VL_SENSORTYPE_BIKE_SPEED_CADENCE);
        EXPECT_EQ(speed->sensorType(), VL_SENSORTYPE_BIKE_SPEED);
        EXPECT_EQ(cadence->sensorType(), VL_SENSORTYPE_BIKE_CADENCE);
        EXPECT_EQ(!!both->getBikeSpeedCadenceData(), c.speedCadence) << c.name;
        EXPECT_EQ(!!both->getCSCData(), c.csc) << c.name;
        EXPECT_EQ(!!both->getBikeSpeedCadenceRawData(), c.raw) << c.name;
        EXPECT_EQ(!!speed->getBikeSpeedData(), c.speed) << c.name;
        EXPECT_FALSE(speed->getBikeSpeedRawData()) << c.name;
        EXPECT_EQ(!!cadence->getBikeCadenceData(), c.cadence) << c.name;
        EXPECT_FALSE(cadence->getBikeCadenceRawData()) << c.name;
        // No Bluetooth LE service behind an ANT+ sensor: every command answers NO.
        EXPECT_FALSE(both->cscService());
        EXPECT_FALSE(both->requestOdometerHistoryFrom(0, 51));
        EXPECT_FALSE(both->requestOdometerReset(1.0f));
        EXPECT_FALSE(both->sendRecordCommand(1, 4, std::nullopt));
        EXPECT_FALSE(both->setDeviceTime());
        EXPECT_FALSE(both->setDeviceGearRatioWithNumerator(3, 2));
        EXPECT_FALSE(both->getDeviceGearRatio());
    }
}

TEST(SpeedCadenceConnections, CommandsAndAnswersGoThroughTheService) {
    ConnectionOverTheService over;
    ASSERT_TRUE(over.start());
    auto& w = over.w;
    auto& service = over.service;
    auto& transport = over.transport;
    auto& child = over.child;
    auto parent = std::dynamic_pointer_cast<VLBikeSpeedCadenceConnection>(
        VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_BIKE_SPEED_CADENCE,
                                                          {child}));
    ASSERT_TRUE(parent);
    // Set on the parent before its child won: the answers still reach it.
    auto app = std::make_shared<AppDelegate>();
    parent->setCscDelegate(app);
    child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    w.runtime.advance(1s);
    ASSERT_EQ(parent->childConnection(), child);
    EXPECT_EQ(service->delegate(), child);
    EXPECT_EQ(parent->cscDelegate(), app);
    // The clock answer started a history fetch, whose answer came to the application.
    ASSERT_EQ(app->calls.size(), 1u);
    EXPECT_EQ(app->calls[0].first, "history");
    EXPECT_EQ(app->calls[0].second, parent);

    // Set on the parent once the child won: kept in the child.
    auto other = std::make_shared<AppDelegate>();
    parent->setCscDelegate(other);
    EXPECT_EQ(child->cscDelegate(), other);
    EXPECT_EQ(parent->cscDelegate(), other);

    w.world->clearWrites();
    EXPECT_TRUE(parent->requestOdometerReset(1.0f));  // the value reaches the service unchanged
    EXPECT_TRUE(parent->getDeviceGearRatio());
    EXPECT_TRUE(parent->setDeviceGearRatioWithNumerator(3, 2));
    EXPECT_FALSE(parent->sendRecordCommand(0x100, 0, std::nullopt));
    EXPECT_FALSE(parent->sendRecordCommand(1, -1, std::nullopt));
    EXPECT_EQ(w.writesTo(0x2A55), (std::vector<Bytes>{{0x01, 0xDD, 0x01, 0x00, 0x00}}));
    w.runtime.advance(1s);
    ASSERT_EQ(other->calls.size(), 3u);
    EXPECT_EQ(other->calls[0].first, "reset");
    EXPECT_EQ(other->calls[1].first, "gear");
    EXPECT_EQ(other->calls[2].first, "set gear");
    for (const auto& call : other->calls)
        EXPECT_EQ(call.second, parent);

    // Snapshots through the parent.
    w.runtime.advance(1s);
    w.characteristic(0x2A5B)->setValue(
        Bytes{0x03, 0xD9, 0x00, 0x00, 0x00, 0x77, 0x0C, 0x01, 0x00, 0x00, 0x98});
    service->peripheralDidUpdateValueForCharacteristic(w.peripheral, w.characteristic(0x2A5B),
                                                       nullptr);
    ASSERT_TRUE(parent->getCSCData());
    EXPECT_EQ(parent->getCSCData()->ulOdometerWheelRevolutions(), 217u);
    ASSERT_TRUE(parent->getBikeSpeedCadenceData());

    // Disconnecting lets go of the service.
    parent->disconnect();
    // Let go of on the main thread, once what the service's control points kept is told.
    w.runtime.runUntilIdle();
    EXPECT_FALSE(service->delegate());
    EXPECT_EQ(transport->disconnects, 1);
    // The link ends as the transport would end it, which lets the parent go of its child.
    child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    child->invalidate();
    w.runtime.runUntilIdle();
    service->prepareForDelete();
}

namespace {

// Asks both control points again when it hears the first request of the connection end.
struct AsksAgainOnAnEnd : AppDelegate {
    std::shared_ptr<VLBikeSpeedCadenceConnection> connection;
    std::optional<bool> gearAskedAgain, resetAskedAgain;
    void askAgain() {
        if (gearAskedAgain)
            return;
        gearAskedAgain = connection->setDeviceGearRatioWithNumerator(5, 3);
        resetAskedAgain = connection->requestOdometerReset(2.0f);
    }
    void cscConnectionDidResetOdometer(const std::shared_ptr<VLSensorConnection>& c,
                                       bool ok) override {
        AppDelegate::cscConnectionDidResetOdometer(c, ok);
        askAgain();
    }
    void cscConnectionDidReceiveGearRatio(const std::shared_ptr<VLSensorConnection>& c, bool ok,
                                          uint16_t n, uint16_t d) override {
        AppDelegate::cscConnectionDidReceiveGearRatio(c, ok, n, d);
        askAgain();
    }
};

}  // namespace

// An application that asks again while the connection's disconnect tells it what ended (on the
// main thread, inside the call) is told of every request it was answered YES for, once.
TEST(SpeedCadenceConnections, ARequestAskedAsTheDisconnectTellsItsEndsIsToldOnce) {
    ConnectionOverTheService over;
    ASSERT_TRUE(over.start());
    auto& w = over.w;
    auto& service = over.service;
    auto& child = over.child;
    child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    w.runtime.advance(1s);
    auto app = std::make_shared<AsksAgainOnAnEnd>();
    app->connection = child;
    child->setCscDelegate(app);
    app->calls.clear();

    // None answered yet when the application lets the connection go; the setting waits behind
    // the read, so the one asked again replaces it.
    ASSERT_TRUE(child->requestOdometerReset(1.0f));
    ASSERT_TRUE(child->getDeviceGearRatio());
    ASSERT_TRUE(child->setDeviceGearRatioWithNumerator(3, 2));
    // On the main thread, as an application's own code runs.
    platform::DispatchQueue::main()->async([&] { child->disconnect(); });
    w.runtime.runUntilIdle();

    ASSERT_TRUE(app->gearAskedAgain.has_value()) << "the first end was told";
    int gearEnds = 0, resetEnds = 0;
    for (const auto& call : app->calls) {
        gearEnds += call.first == "set gear";
        resetEnds += call.first == "reset";
    }
    EXPECT_EQ(gearEnds, *app->gearAskedAgain ? 2 : 1) << "each gear ratio told YES is told its end";
    EXPECT_EQ(resetEnds, *app->resetAskedAgain ? 2 : 1) << "each reset told YES is told its end";
    child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    child->invalidate();
    w.runtime.runUntilIdle();
    service->prepareForDelete();
}
