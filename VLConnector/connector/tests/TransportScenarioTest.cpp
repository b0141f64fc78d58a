// The Bluetooth LE transport's rules seen through the connector: advertisement conditions, the
// per-request blacklist, the shared scan and the close.

#include <algorithm>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connector/tests/ConnectorFixture.h"

using namespace connectortest;

namespace {

struct ConditionCase {
    const char* name;
    int32_t comparison;
    std::optional<std::vector<uint8_t>> condition;
    std::optional<std::vector<uint8_t>> manufacturerData;
    bool binds;
};

class ConditionScenario : public ConnectorScenario,
                          public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(ConditionScenario, ManufacturerDataConditionBindsOrClosesWithError3) {
    const auto& c = GetParam();
    auto spec = strap(kStrapA);
    spec.advertisement.manufacturerData = c.manufacturerData;
    world->addPeripheral(spec);
    powerOn();
    auto params = heartRateRequest(kStrapA);
    params->setConditionalData(c.condition);
    params->setConditionalComparisonType(c.comparison);
    auto connection = request(params);
    advance(10);
    if (c.binds) {
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        EXPECT_EQ(connection->error(), 0);
    } else {
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
        EXPECT_EQ(connection->error(), 3);
        EXPECT_FALSE(connection->isValid());
        EXPECT_TRUE(connector->btleController()->peripheralConnectionCopy().empty());
    }
}

using Bytes = std::vector<uint8_t>;
INSTANTIATE_TEST_SUITE_P(
    Comparisons, ConditionScenario,
    ::testing::Values(
        ConditionCase{"EqualPasses", 3, Bytes{0, 0, 1, 2}, Bytes{0, 0, 1, 2, 0xFF}, true},
        ConditionCase{"EqualFails", 3, Bytes{0, 0, 1, 2}, Bytes{0, 0, 1, 3}, false},
        ConditionCase{"LessPasses", 1, Bytes{0, 0, 1, 3}, Bytes{0, 0, 1, 2}, true},
        ConditionCase{"GreaterOrEqualIsUnsigned", 4, Bytes{0x7F, 0, 0, 0}, Bytes{0x80, 0, 0, 0},
                      true},
        ConditionCase{"TypeZeroNeverPasses", 0, Bytes{0, 0, 1, 2}, Bytes{0, 0, 1, 2}, false},
        ConditionCase{"TypeSixNeverPasses", 6, Bytes{0, 0, 1, 2}, Bytes{0, 0, 1, 2}, false},
        ConditionCase{"ShortManufacturerDataFails", 2, Bytes{0xFF, 0xFF, 0xFF, 0xFF},
                      Bytes{0x00, 0x01}, false},
        ConditionCase{"NoManufacturerDataFails", 5, Bytes{0, 0, 0, 0}, std::nullopt, false},
        ConditionCase{"ShortConditionFails", 4, Bytes{0x00}, Bytes{0, 0, 1, 2}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectorScenario, ARejectingDeviceIsSkippedByThatRequestFor90Seconds) {
    world->addPeripheral(strap(kStrapA));
    powerOn();
    auto connection = request(heartRateRequest());
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto requests = connector->btleController()->peripheralConnectionCopy();
    ASSERT_EQ(requests.size(), 1u);
    auto peripheralRequest = *requests.begin();
    auto device = peripheralRequest->connectedDevice();
    ASSERT_TRUE(device);

    // The device refuses this application (its connection control point would say so).
    peripheralRequest->btleDeviceDidRejectConnection(*device, nullptr, {});
    advance(80);
    EXPECT_FALSE(peripheralRequest->peripheralWrapper());
    EXPECT_EQ(peripheralRequest->currentState(), VL_BTLE_PERIPHERAL_CONN_STATUS_DISCOVERY);

    // Another request is not affected by that blacklist.
    auto other = request(heartRateRequest());
    advance(5);
    EXPECT_EQ(other->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    other->disconnect();
    advance(10);  // past 90 s: the first request binds the strap again
    EXPECT_EQ(peripheralRequest->currentState(), VL_BTLE_PERIPHERAL_CONN_STATUS_CONNECTED);
    EXPECT_EQ(connection->deviceUUIDString(), kStrapA);
}

TEST_F(ConnectorScenario, OneScanServesTheUnionOfThePendingRequests) {
    world->addPeripheral(strap(kStrapA));
    powerOn();
    auto controller = connector->btleController();
    auto cadence = std::make_shared<VLConnectionParams>();
    cadence->setSensorType(VL_SENSORTYPE_BIKE_SPEED_CADENCE);
    cadence->setNetworkType(VL_NETWORKTYPE_BTLE);
    auto cadenceConnection = request(cadence);
    auto heart = request(heartRateRequest());
    runtime.runUntilIdle();
    auto uuids = controller->scanUUIDs();
    EXPECT_TRUE(uuids.count(VLUUIDServices::uuidFromServiceEnum(0x1816)));
    EXPECT_TRUE(uuids.count(VLUUIDServices::uuidFromServiceEnum(0x180D)));
    EXPECT_TRUE(controller->isScanEnabled());

    advance(10);  // the strap binds; the cadence request still scans, for its services only
    ASSERT_EQ(heart->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(controller->scanUUIDs(),
              std::set<VLUUID>{VLUUIDServices::uuidFromServiceEnum(0x1816)});
    EXPECT_TRUE(controller->isScanEnabled());

    cadenceConnection->disconnect();
    advance(1);
    EXPECT_FALSE(controller->isScanEnabled());
    EXPECT_TRUE(controller->scanUUIDs().empty());
}

TEST_F(ConnectorScenario, ClosingTwiceReportsOneDisconnect) {
    powerOn();
    auto connection = request(heartRateRequest(std::nullopt, 5));
    advance(4.99);
    connection->disconnect();  // lands together with the time-out
    advance(1);
    connection->disconnect();
    advance(1);
    EXPECT_EQ(app->disconnected.size(), 1u);
    EXPECT_FALSE(connection->isValid());
}

TEST_F(ConnectorScenario, AfterAWildcardBindsItsParametersNameTheBoundDevice) {
    world->addPeripheral(strap(kStrapA, {.rssi = -40}));
    world->addPeripheral(strap(kStrapB, {.rssi = -45}));
    powerOn();
    auto connection = request(heartRateRequest());
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    std::string bound = connection->deviceUUIDString();
    auto requests = connector->btleController()->peripheralConnectionCopy();
    ASSERT_EQ(requests.size(), 1u);
    auto params = (*requests.begin())->connectionParams();
    ASSERT_FALSE(params->isWildcard());
    EXPECT_EQ(params->device1()->deviceUUIDString(), bound);

    // A later search reset finds only that device again.
    (*requests.begin())->resetSearchMode();
    advance(10);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(connection->deviceUUIDString(), bound);
}

}  // namespace

namespace {

constexpr const char* kStrapC = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C03";

TEST_F(ConnectorScenario, AMultiDeviceRequestReleasesTheDevicesItDidNotBind) {
    for (const char* id : {kStrapA, kStrapB, kStrapC})
        world->addPeripheral(strap(id));
    powerOn();
    auto params = heartRateRequest(kStrapA);
    for (int slot : {2, 3}) {
        auto device = std::make_shared<VLDeviceParams>();
        device->setNetworkType(VL_NETWORKTYPE_BTLE);
        device->setDeviceUUIDString(slot == 2 ? kStrapB : kStrapC);
        params->setDevice(slot, device);
    }
    auto connection = request(params);
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    std::string bound = connection->deviceUUIDString();
    for (const char* id : {kStrapA, kStrapB, kStrapC})
        EXPECT_EQ(world->hasLink(id), bound == id) << id;
}

}  // namespace

namespace {

TEST_F(ConnectorScenario, AServiceDiscoveryThatNeverAnswersIsReportedAfter29Seconds) {
    world->addPeripheral(strap(kStrapA, {.linkDropsAt = {5s}}));
    std::vector<std::shared_ptr<platform::ble::Peripheral>> reported;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        "VLConnectorFailedToDiscoverServices", nullptr, [&](const platform::Notification& n) {
            auto it = n.userInfo.find("peripheral");
            ASSERT_NE(it, n.userInfo.end());
            reported.push_back(
                std::any_cast<std::shared_ptr<platform::ble::Peripheral>>(it->second));
        });
    powerOn();
    auto connection = request(heartRateRequest());
    advance(4);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    // After the drop at 5 s the link comes back, but its service discovery never answers.
    world->setLatency(60s);
    advance(29.9);
    EXPECT_TRUE(reported.empty());
    advance(0.3);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]->identifier(), kStrapA);
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    advance(10);
    EXPECT_EQ(reported.size(), 1u);
}

}  // namespace

namespace {

TEST_F(ConnectorScenario, PoolSearchesCompareWholeSensorTypeMasks) {
    auto spec = strap(kStrapA);
    spec.services.push_back({VLUUIDServices::uuidFromServiceEnum(0xEE02),
                             {{VLUUIDServices::uuidFromCharacteristicEnum(0xE00B),
                               platform::ble::kPropertyNotify,
                               {},
                               std::nullopt}}});
    world->addPeripheral(spec);
    powerOn();
    auto connection = request(heartRateRequest());
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto pool = connector->btleController()->peripheralPool();
    // The display and raw-sensor bits lie above the low byte: no truncation may lose them.
    EXPECT_EQ(pool->vlPeripheralsForSensorType(VL_SENSORTYPE_DISPLAY).size(), 1u);
    EXPECT_EQ(pool->vlPeripheralsForSensorType(VL_SENSORTYPE_HEARTRATE).size(), 1u);
    EXPECT_TRUE(pool->vlPeripheralsForSensorType(VL_SENSORTYPE_VORLA_RAW_SENSOR).empty());
    EXPECT_TRUE(pool->vlPeripheralsForSensorType(VL_SENSORTYPE_BIKE_POWER).empty());
}

}  // namespace
