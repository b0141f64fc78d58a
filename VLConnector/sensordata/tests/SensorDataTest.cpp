#include <gtest/gtest.h>

#include "SnapshotFixture.h"
#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLGenericDevice.h"
#include "VLConnector/sensordata/VLSensorData.h"

using SensorData = SnapshotTest;

TEST_F(SensorData, StaleStrictlyAfterTheSettingsTimeout) {
    VLSensorData fresh;
    EXPECT_DOUBLE_EQ(fresh.lastDataTime(), now());
    struct Case {
        double age;
        double timeout;
        bool stale;
    };
    const Case cases[] = {
        {6, 5, true}, {5, 5, false}, {4.9, 5, false}, {2.5, 2, true}, {0, 0, false}};
    for (const auto& c : cases) {
        settings->setStaleDataTimeout(c.timeout);
        VLSensorData data(now() - c.age);
        EXPECT_EQ(data.isDataStale(), c.stale) << "age " << c.age << " timeout " << c.timeout;
    }
    settings->setStaleDataTimeout(5);
    runtime.advanceSeconds(5);
    EXPECT_FALSE(fresh.isDataStale());
    runtime.advanceSeconds(0.5);
    EXPECT_TRUE(fresh.isDataStale());
}

TEST_F(SensorData, CommonDataValues) {
    VLCommonData common;
    EXPECT_FLOAT_EQ(common.batteryVoltage(), -1.0f);
    EXPECT_EQ(common.batteryStatus(), 0);
    common.setSerialNumberUpper(0x0001);
    common.setSerialNumberLower(0x0002);
    EXPECT_EQ(common.serialNumber(), 65538u);
    common.setSerialNumberUpper(0xFFFF);
    common.setSerialNumberLower(0xFFFF);
    EXPECT_EQ(common.serialNumber(), 0xFFFFFFFFu);

    const std::pair<int32_t, const char*> names[] = {
        {0, "Not Availible"}, {1, "New"},      {2, "Good"},        {3, "OK"},
        {4, "Low"},           {5, "Critical"}, {7, "Unknown (7)"}, {-1, "Unknown (-1)"}};
    for (const auto& [status, name] : names)
        EXPECT_EQ(VLCommonData::stringFromBatteryStatus(status), name);
}

TEST_F(SensorData, CommonDataDescription) {
    VLCommonData common;
    common.setOperatingTime(100);
    common.setManufacturerId(13);
    common.setModelNumber(7);
    common.setHardwareVersion(2);
    common.setSoftwareVersion(3);
    common.setSerialNumberLower(2);
    common.setSerialNumberUpper(1);
    common.setBatteryVoltage(3.125f);
    common.setBatteryStatus(2);
    const std::string text = common.debugDescription();
    EXPECT_EQ(text.rfind("<VLCommonData: 0x", 0), 0u) << text;
    const std::string body =
        " {\t opertatingTime : 200 sec\t manufacturerId : 13\t modelNumber : 7\t hardwareVersion : "
        "2\t softwareVersion : 3\t serialNumber : 65538\t batteryVoltage : 3.12\t batteryStatus : "
        "Good}";
    ASSERT_GE(text.size(), body.size());
    EXPECT_EQ(text.substr(text.size() - body.size()), body);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(BTLECommonData, StartsWithoutValues) {
    VLBTLECommonData data;
    EXPECT_FALSE(data.deviceName());
    EXPECT_EQ(data.appearance(), 255);
    EXPECT_FALSE(data.firmwareRevision());
    EXPECT_EQ(data.systemId(), UINT64_MAX);
    EXPECT_EQ(data.batteryLevel(), 255);
    EXPECT_EQ(data.batteryPowerState(), (std::array<int32_t, 4>{0, 0, 0, 0}));
}

TEST(GenericDevice, BaseHasNoData) {
    VLGenericDevice device;
    EXPECT_EQ(device.sensorSubType(), 0);
    EXPECT_EQ(device.sensorType(), 0);
    EXPECT_FALSE(device.hasData());
    EXPECT_EQ(device.getData(), nullptr);
    EXPECT_EQ(device.getRawData(), nullptr);
}
