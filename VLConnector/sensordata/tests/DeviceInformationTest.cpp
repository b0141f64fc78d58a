#include <gtest/gtest.h>

#include "SnapshotFixture.h"
#include "VLConnector/sensordata/VLDeviceInformation.h"

namespace {

platform::WallTime wallAt(double secondsFromNow) {
    return platform::Clock::wallNow() + std::chrono::duration_cast<platform::WallTime::duration>(
                                            std::chrono::duration<double>(secondsFromNow));
}

struct FakeConnection : VLDeviceInformationSource {
    VLNetworkType network = VL_NETWORKTYPE_BTLE;
    VLSensorConnectionStatus status = VL_SENSOR_CONNECTION_STATUS_CONNECTED;
    float efficiency = -50;
    std::shared_ptr<VLGenericDevice> device;
    std::shared_ptr<VLBTLECommonData> btle = std::make_shared<VLBTLECommonData>();
    std::shared_ptr<VLCommonData> ant;

    bool isValid() const override { return true; }
    bool hasValidParams() const override { return true; }
    VLSensorType sensorType() const override { return VL_SENSORTYPE_HEARTRATE; }
    VLNetworkType networkType() const override { return network; }
    uint16_t deviceNumber() const override { return 4711; }
    uint8_t transmissionType() const override { return 1; }
    std::string deviceUUIDString() const override { return {}; }
    bool isBTLEConnection() const override { return network == VL_NETWORKTYPE_BTLE; }
    VLSensorConnectionStatus connectionStatus() const override { return status; }
    bool isConnected() const override { return status == 2 || status == 3; }
    float signalEfficiency() const override { return efficiency; }
    std::shared_ptr<VLGenericDevice> getDevice() const override { return device; }
    std::shared_ptr<VLBTLECommonData> getBTLECommonData() const override { return btle; }
    std::shared_ptr<VLCommonData> getANTCommonData() const override { return ant; }
};

class DeviceInformationTest : public SnapshotTest {
  protected:
    void TearDown() override {
        VLDeviceInformation::setNetworkSupport({});
        SnapshotTest::TearDown();
    }
};

}  // namespace

TEST_F(DeviceInformationTest, NewRecord) {
    VLDeviceInformation info;
    EXPECT_EQ(info.name(), "DUMMY DEVICE");
    EXPECT_EQ(info.manufacturer(), "");
    EXPECT_EQ(info.firmwareVersion(), "");
    EXPECT_EQ(info.batteryLevel(), -1.0);
    EXPECT_FALSE(info.isBatteryLevelSupported());
    EXPECT_FALSE(info.isStale());
    EXPECT_FALSE(info.supportedSensorTypes());
    EXPECT_EQ(info.networkType(), 0);
    EXPECT_TRUE(info.updateDeltas().empty());
}

TEST_F(DeviceInformationTest, FirstUpdateRecordsNoInterval) {
    VLDeviceInformation info;
    info.setLastUpdate(wallAt(0));
    EXPECT_TRUE(info.updateDeltas().empty()) << "the time since 2001 is no update interval";
    runtime.advanceSeconds(1.5);
    info.setLastUpdate(wallAt(0));
    ASSERT_EQ(info.updateDeltas().size(), 1u);
    EXPECT_DOUBLE_EQ(info.updateDeltas()[0], 1.5);
}

TEST_F(DeviceInformationTest, KeepsTheLastTenIntervals) {
    VLDeviceInformation info;
    for (int i = 0; i < 12; ++i) {  // eleven intervals
        info.setLastUpdate(wallAt(0));
        runtime.advanceSeconds(i + 1);
    }
    auto deltas = info.updateDeltas();
    ASSERT_EQ(deltas.size(), 10u);
    EXPECT_DOUBLE_EQ(deltas.front(), 2);  // the first interval (1 s) was dropped
    EXPECT_DOUBLE_EQ(deltas.back(), 11);
}

TEST_F(DeviceInformationTest, StaleAfterFiveOfItsIntervals) {
    struct Case {
        double interval;
        double silence;
        bool stale;
    };
    const Case cases[] = {
        {1, 6, true}, {1, 4, false}, {1, 5, false}, {0.05, 100, false}, {2, 0, false}};
    for (const auto& c : cases) {
        VLDeviceInformation info;
        info.setLastUpdate(wallAt(-c.interval));
        info.setLastUpdate(wallAt(0));
        runtime.advanceSeconds(c.silence);
        EXPECT_EQ(info.isStale(), c.stale) << "interval " << c.interval << " silence " << c.silence;
    }
}

TEST_F(DeviceInformationTest, RefreshFromABluetoothConnection) {
    int rssiSeen = 0;
    VLDeviceInformationNetworkSupport support;
    support.updateBTLESignalStrengthWithRSSI = [&](VLDeviceInformation& info, int rssi) {
        rssiSeen = rssi;
        info.setSignalStrength(0.1);
    };
    support.updateWithBTLECommonData = [](VLDeviceInformation& info, const VLBTLECommonData* d) {
        if (d && d->manufacturerName())
            info.setManufacturer(*d->manufacturerName());
    };
    VLDeviceInformation::setNetworkSupport(support);

    FakeConnection connection;
    connection.btle->setManufacturerName("Kestivo");
    connection.device = std::make_shared<VLGenericDevice>();
    connection.device->setLastMessageTime(1000.0);
    VLDeviceInformation info;
    info.updateWithSensorConnection(connection);
    EXPECT_EQ(rssiSeen, -50);
    EXPECT_DOUBLE_EQ(info.signalStrength(), 0.6) << "connected: never below 0.6";
    EXPECT_EQ(info.manufacturer(), "Kestivo");
    EXPECT_TRUE(info.connected());
    ASSERT_TRUE(info.lastUpdate());
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(info.lastUpdate()->time_since_epoch()).count(),
                     1000.0 + platform::kReferenceDateOffset);

    connection.status = VL_SENSOR_CONNECTION_STATUS_DISCONNECTING;
    info.updateWithSensorConnection(connection);
    EXPECT_EQ(info.signalStrength(), 0);
    EXPECT_FALSE(info.connected());
}

TEST_F(DeviceInformationTest, RefreshFromAnAntConnection) {
    FakeConnection connection;
    connection.network = VL_NETWORKTYPE_ANTPLUS;
    connection.efficiency = 0.75f;
    VLDeviceInformation info;
    info.updateWithSensorConnection(connection);  // no ANT support registered: values only
    EXPECT_FLOAT_EQ(info.signalStrength(), 0.75);
    EXPECT_TRUE(info.connected());

    connection.status = VL_SENSOR_CONNECTION_STATUS_IDLE;
    info.updateWithSensorConnection(connection);
    EXPECT_EQ(info.signalStrength(), 0);
}

TEST_F(DeviceInformationTest, DiscoveryRecordComesFromTheNetworkSide) {
    FakeConnection ant;
    ant.network = VL_NETWORKTYPE_ANTPLUS;
    EXPECT_EQ(VLDeviceInformation::discoveryDeviceInfoWithSensorConnection(ant), nullptr);

    VLDeviceInformationNetworkSupport support;
    support.antDeviceInformation = [](VLSensorType type, uint8_t trans, uint16_t number) {
        auto info = std::make_shared<VLDeviceInformation>();
        info->setDeviceIdentifier(std::to_string(number));
        info->setSupportedSensorTypes(std::vector<VLSensorType>{type});
        info->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
        return info;
    };
    VLDeviceInformation::setNetworkSupport(support);
    auto record = VLDeviceInformation::discoveryDeviceInfoWithSensorConnection(ant);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->deviceIdentifier(), "4711");
    EXPECT_TRUE(record->connected());

    FakeConnection suunto;
    suunto.network = VL_NETWORKTYPE_SUUNTO;
    EXPECT_EQ(VLDeviceInformation::discoveryDeviceInfoWithSensorConnection(suunto), nullptr);
}

TEST_F(DeviceInformationTest, Description) {
    VLDeviceInformation info;
    info.setName("PULSR");
    info.setNetworkType(VL_NETWORKTYPE_BTLE);
    info.setSignalStrength(0.7);
    info.setSupportedSensorTypes(std::vector<VLSensorType>{VL_SENSORTYPE_HEARTRATE});
    const std::string text = info.debugDescription();
    EXPECT_NE(text.find(": {\n\t UUID : (null)\n\t name : PULSR\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t signalStrength : 70%\n\t networkType : VL_NETWORKTYPE_BTLE (0x02)\n"
                        "\t batteryLevel : NOT SUPPORTED\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\t supportedSensorTypes : (\n\t\tVL_SENSORTYPE_HEARTRATE (0x0020))\n}"),
              std::string::npos)
        << text;
}
