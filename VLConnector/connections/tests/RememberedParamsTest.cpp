#include <gtest/gtest.h>

#include "VLConnector/connections/VLDeviceInformationParams.h"
#include "VLConnector/connections/VLSettingsConnectionParams.h"
#include "VLConnector/core/VLAPIUtilities.h"

namespace {

struct Connection : VLConnectionIdentity {
    VLSensorType type = VL_SENSORTYPE_HEARTRATE;
    VLNetworkType network = VL_NETWORKTYPE_ANTPLUS;
    uint16_t number = 0;
    std::string uuid;
    bool isValid() const override { return true; }
    bool hasValidParams() const override { return true; }
    bool isConnected() const override { return true; }
    VLSensorType sensorType() const override { return type; }
    VLNetworkType networkType() const override { return network; }
    uint16_t deviceNumber() const override { return number; }
    uint8_t transmissionType() const override { return 1; }
    std::string deviceUUIDString() const override { return uuid; }
};

Connection antConnection(uint16_t number) {
    Connection c;
    c.number = number;
    return c;
}

Connection bleConnection(std::string uuid) {
    Connection c;
    c.network = VL_NETWORKTYPE_BTLE;
    c.uuid = std::move(uuid);
    return c;
}

}  // namespace

TEST(RememberedParams, RequestsFromTheSettings) {
    auto settings = VLConnectorSettings::inMemory();
    EXPECT_TRUE(settings->saveConnectionInfo(antConnection(11)));
    EXPECT_TRUE(settings->saveConnectionInfo(bleConnection("AAAA-1111")));

    auto devices = deviceParamsForSensorType(*settings, VL_SENSORTYPE_HEARTRATE);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->networkType(), VL_NETWORKTYPE_BTLE);
    EXPECT_EQ(devices[0]->deviceUUIDString(), "AAAA-1111");
    EXPECT_EQ(devices[1]->deviceNumber(), 11);
    EXPECT_EQ(devices[1]->transmissionType(), 1);
    EXPECT_FALSE(devices[1]->deviceUUIDString());

    auto request = connectionParamsForSensorType(*settings, VL_SENSORTYPE_HEARTRATE);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->sensorType(), VL_SENSORTYPE_HEARTRATE);
    EXPECT_EQ(request->deviceCount(), 2);
    EXPECT_EQ(request->networkType(), 3);

    auto wildcard = connectionParamsForSensorType(*settings, VL_SENSORTYPE_FOOTPOD);
    ASSERT_TRUE(wildcard);
    EXPECT_TRUE(wildcard->isWildcard());
    EXPECT_EQ(connectionParamsForSensorType(*settings, VL_SENSORTYPE_NONE), nullptr);
    EXPECT_EQ(connectionParamsForSensorType(*settings, VL_SENSORTYPE_CALORIMETER), nullptr);
    EXPECT_TRUE(
        deviceParamsForSensorType(*settings, VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE).empty());

    auto multisport =
        connectionParamsForSensorType(*settings, VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE);
    ASSERT_TRUE(multisport);
    EXPECT_EQ(multisport->sensorType(), VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE);
    ASSERT_TRUE(multisport->device1());
    EXPECT_EQ(multisport->device1()->networkType(), VL_NETWORKTYPE_ANTPLUS);
    EXPECT_EQ(multisport->device1()->transmissionType(), 5);
    // The host's own device number, as the multisport connection's default request has it.
    EXPECT_NE(multisport->device1()->deviceNumber(), 0);
    EXPECT_EQ(multisport->device1()->deviceNumber(), VLAPIUtilities::deviceNumber());

    VLDeviceParams forget;
    forget.setNetworkType(VL_NETWORKTYPE_BTLE);
    forget.setDeviceUUIDString("BBBB-1111");
    EXPECT_FALSE(removeDeviceParams(*settings, forget, VL_SENSORTYPE_HEARTRATE));
    forget.setDeviceUUIDString("aaaa1111");  // any case, with or without dashes
    EXPECT_TRUE(removeDeviceParams(*settings, forget, VL_SENSORTYPE_HEARTRATE));
    EXPECT_EQ(deviceParamsForSensorType(*settings, VL_SENSORTYPE_HEARTRATE).size(), 1u);
}

TEST(DeviceInformationParams, RequestsForSupportedTypes) {
    struct Case {
        const char* name;
        VLNetworkType network;
        const char* identifier;
        VLSensorType type;
        bool made;
        uint16_t deviceNumber;
    };
    const Case cases[] = {
        {"ANT record 4711", VL_NETWORKTYPE_ANTPLUS, "4711", VL_SENSORTYPE_HEARTRATE, true, 4711},
        {"ANT number truncated to 16 bits", VL_NETWORKTYPE_ANTPLUS, "70000",
         VL_SENSORTYPE_HEARTRATE, true, 70000 & 0xFFFF},
        {"ANT identifier without digits", VL_NETWORKTYPE_ANTPLUS, "abc", VL_SENSORTYPE_HEARTRATE,
         true, 0},
        {"unsupported type", VL_NETWORKTYPE_ANTPLUS, "4711", VL_SENSORTYPE_BIKE_POWER, false, 0},
        {"Bluetooth LE record", VL_NETWORKTYPE_BTLE, "AAAA-1111", VL_SENSORTYPE_HEARTRATE, true, 0},
    };
    for (const auto& c : cases) {
        VLDeviceInformation info;
        info.setNetworkType(c.network);
        info.setDeviceIdentifier(std::string(c.identifier));
        info.setSupportedSensorTypes(
            std::vector<VLSensorType>{VL_SENSORTYPE_HEARTRATE, VL_SENSORTYPE_FOOTPOD});
        auto request = connectionParamsForSensorType(info, c.type);
        ASSERT_EQ(request != nullptr, c.made) << c.name;
        if (!request)
            continue;
        EXPECT_EQ(request->sensorType(), c.type) << c.name;
        auto device = request->device1();
        ASSERT_TRUE(device) << c.name;
        EXPECT_EQ(device->networkType(), c.network) << c.name;
        EXPECT_EQ(device->transmissionType(), 0) << c.name;
        if (c.network == VL_NETWORKTYPE_BTLE)
            EXPECT_EQ(device->deviceUUIDString(), std::string(c.identifier)) << c.name;
        else
            EXPECT_EQ(device->deviceNumber(), c.deviceNumber) << c.name;
    }

    VLDeviceInformation twoTypes;
    twoTypes.setNetworkType(VL_NETWORKTYPE_ANTPLUS);
    twoTypes.setDeviceIdentifier(std::string("12"));
    twoTypes.setSupportedSensorTypes(std::vector<VLSensorType>{0x10, 0x20});
    auto all = connecitonParamsForAllSupportSensorTypes(twoTypes);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0]->sensorType(), 0x10);
    EXPECT_EQ((*all)[1]->sensorType(), 0x20);
    EXPECT_FALSE(connecitonParamsForAllSupportSensorTypes(VLDeviceInformation()));
}
