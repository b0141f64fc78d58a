#include <gtest/gtest.h>

#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/settings/VLUUIDString.h"

namespace {

std::shared_ptr<VLDeviceParams> ant(uint16_t number, VLNetworkType network = VL_NETWORKTYPE_ANTPLUS,
                                    uint8_t transType = 0) {
    auto d = std::make_shared<VLDeviceParams>();
    d->setDeviceNumber(number);
    d->setNetworkType(network);
    d->setTransmissionType(transType);
    return d;
}

std::shared_ptr<VLDeviceParams> ble(std::optional<std::string> uuid) {
    auto d = std::make_shared<VLDeviceParams>();
    d->setNetworkType(VL_NETWORKTYPE_BTLE);
    d->setDeviceUUIDString(std::move(uuid));
    return d;
}

const std::string kUUID = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

}  // namespace

TEST(ConnectionParams, FreshRequestIsAWildcardOnAnyNetwork) {
    VLConnectionParams p;
    EXPECT_TRUE(p.isWildcard());
    EXPECT_EQ(p.networkType(), VL_NETWORKTYPE_ANY);
    EXPECT_EQ(p.sensorType(), VL_SENSORTYPE_NONE);
    EXPECT_EQ(p.sensorSubType(), VL_SENSOR_SUBTYPE_NONE);
    EXPECT_EQ(p.searchTimeout(), 0);
    EXPECT_FALSE(p.isConnectionConditional());
    EXPECT_EQ(p.currentDeviceIndex(), -1);
    EXPECT_FALSE(p.devices().has_value());
    EXPECT_EQ(p.firstDevice(), nullptr);
    EXPECT_FALSE(p.hasAnotherDevice());
}

TEST(ConnectionParams, NetworkTypeAndWildcardRules) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<VLDeviceParams>> slots;  // slot 1 first; null = empty
        VLNetworkType specified;
        bool wildcard;
        VLNetworkType network;
    };
    const Case cases[] = {
        {"ANT device number 0 is a wildcard",
         {ant(0)},
         VL_NETWORKTYPE_BTLE,
         true,
         VL_NETWORKTYPE_BTLE},
        {"wildcard keeps a network of 0", {}, VL_NETWORKTYPE_UNSPECIFIED, true, 0},
        {"BTLE device without UUID is a wildcard", {ble(std::nullopt)}, 7, true, 7},
        {"BTLE device with empty UUID is a wildcard", {ble("")}, 1, true, 1},
        {"valid ANT device", {ant(12)}, VL_NETWORKTYPE_BTLE, false, VL_NETWORKTYPE_ANTPLUS},
        {"BTLE and ANT give 3", {ble(kUUID), ant(12)}, 7, false, 3},
        {"invalid slots still count in the mask", {ant(12), ble("")}, 7, false, 3},
        {"Suunto device",
         {nullptr, ant(5, VL_NETWORKTYPE_SUUNTO)},
         7,
         false,
         VL_NETWORKTYPE_SUUNTO},
        {"devices on network 0 report any", {ant(5, 0)}, 2, false, VL_NETWORKTYPE_ANY},
    };
    for (const auto& c : cases) {
        VLConnectionParams p;
        p.setNetworkType(c.specified);
        for (size_t i = 0; i < c.slots.size(); ++i)
            p.setDevice(int(i) + 1, c.slots[i]);
        EXPECT_EQ(p.isWildcard(), c.wildcard) << c.name;
        EXPECT_EQ(p.networkType(), c.network) << c.name;
    }
}

TEST(ConnectionParams, SplitPerNetwork) {
    struct Case {
        const char* name;
        VLSensorType type;
        VLSensorSubType subType;
        std::vector<std::shared_ptr<VLDeviceParams>> slots;
        VLNetworkType network;
        bool expectRequest;
        bool expectWildcard;
        size_t expectDevices;
    };
    const Case cases[] = {
        {"mixed request on BTLE keeps the BTLE device",
         VL_SENSORTYPE_HEARTRATE,
         0,
         {ble(kUUID), ant(12)},
         VL_NETWORKTYPE_BTLE,
         true,
         false,
         1},
        {"mixed request on ANT keeps the ANT device",
         VL_SENSORTYPE_HEARTRATE,
         0,
         {ble(kUUID), ant(12)},
         VL_NETWORKTYPE_ANTPLUS,
         true,
         false,
         1},
        {"mixed request on Suunto is none",
         VL_SENSORTYPE_HEARTRATE,
         0,
         {ble(kUUID), ant(12)},
         VL_NETWORKTYPE_SUUNTO,
         false,
         false,
         0},
        {"BTLE-only request on ANT is none",
         VL_SENSORTYPE_HEARTRATE,
         0,
         {ble(kUUID)},
         VL_NETWORKTYPE_ANTPLUS,
         false,
         false,
         0},
        {"wildcard on a supported network",
         VL_SENSORTYPE_HEARTRATE,
         0,
         {},
         VL_NETWORKTYPE_BTLE,
         true,
         true,
         0},
        {"no subtype is supported on Suunto",
         VL_SENSORTYPE_HEARTRATE,
         0,
         {},
         VL_NETWORKTYPE_SUUNTO,
         false,
         false,
         0},
        {"speed alone is not on BTLE",
         VL_SENSORTYPE_BIKE_SPEED,
         0,
         {},
         VL_NETWORKTYPE_BTLE,
         false,
         false,
         0},
        {"speed and cadence is on BTLE",
         VL_SENSORTYPE_BIKE_SPEED_CADENCE,
         0,
         {},
         VL_NETWORKTYPE_BTLE,
         true,
         true,
         0},
        {"heart-rate subtype PULSR is not on ANT",
         VL_SENSORTYPE_HEARTRATE,
         VL_SENSOR_SUBTYPE_PULSR,
         {},
         VL_NETWORKTYPE_ANTPLUS,
         false,
         false,
         0},
        {"power subtype Casio is not on BTLE",
         VL_SENSORTYPE_BIKE_POWER,
         VL_SENSOR_SUBTYPE_CASIO,
         {},
         VL_NETWORKTYPE_BTLE,
         false,
         false,
         0},
        {"power subtype VELDR SNAP is on ANT",
         VL_SENSORTYPE_BIKE_POWER,
         VL_SENSOR_SUBTYPE_VELDR_SNAP,
         {},
         VL_NETWORKTYPE_ANTPLUS,
         true,
         true,
         0},
        {"subtypes of other types are not looked at",
         VL_SENSORTYPE_FOOTPOD,
         99,
         {},
         VL_NETWORKTYPE_ANTPLUS,
         true,
         true,
         0},
        {"network 3 is not one network", VL_SENSORTYPE_HEARTRATE, 0, {}, 3, false, false, 0},
    };
    for (const auto& c : cases) {
        VLConnectionParams p;
        p.setSensorType(c.type);
        p.setSensorSubType(c.subType);
        for (size_t i = 0; i < c.slots.size(); ++i)
            p.setDevice(int(i) + 1, c.slots[i]);
        auto sub = p.subParamsForNetworkType(c.network);
        ASSERT_EQ(sub != nullptr, c.expectRequest) << c.name;
        if (!sub)
            continue;
        EXPECT_EQ(sub->isWildcard(), c.expectWildcard) << c.name;
        EXPECT_EQ(sub->deviceCount(), c.expectDevices) << c.name;
        EXPECT_EQ(sub->networkType(), c.network) << c.name;
        EXPECT_EQ(sub->sensorType(), c.type) << c.name;
        EXPECT_EQ(sub->currentDeviceIndex(), -1) << c.name;
    }
}

TEST(ConnectionParams, SplitCopiesTheRequestAndSharesTheDevices) {
    VLConnectionParams p;
    p.setSensorType(VL_SENSORTYPE_HEARTRATE);
    p.setSensorSubType(VL_SENSOR_SUBTYPE_PULSR_X);
    p.setSearchTimeout(30);
    p.setConditionalData(std::vector<uint8_t>{1, 2, 3, 4});
    p.setConditionalComparisonType(3);
    auto a = ant(1), b = ble(kUUID), c = ant(2, VL_NETWORKTYPE_BTLE);  // c: BTLE without UUID
    auto d = ble("11111111-2222-3333-4444-555555555555");
    p.setDevice1(a);
    p.setDevice2(b);
    p.setDevice3(c);
    p.setDevice4(d);
    auto sub = p.subParamsForNetworkType(VL_NETWORKTYPE_BTLE);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->device1(), b);  // the same object, moved up to slot 1
    EXPECT_EQ(sub->device2(), d);
    EXPECT_EQ(sub->device3(), nullptr);
    EXPECT_EQ(sub->searchTimeout(), 30);
    EXPECT_EQ(sub->sensorSubType(), VL_SENSOR_SUBTYPE_PULSR_X);
    EXPECT_TRUE(sub->isConnectionConditional());
    EXPECT_EQ(*sub->conditionalData(), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(sub->conditionalComparisonType(), 3);

    VLConnectionParams footpod;
    footpod.setSensorType(VL_SENSORTYPE_FOOTPOD);
    footpod.setSensorSubType(VL_SENSOR_SUBTYPE_VELDR);
    EXPECT_EQ(footpod.subParamsForNetworkType(VL_NETWORKTYPE_ANTPLUS)->sensorSubType(), 0);
}

TEST(ConnectionParams, IterationSkipsEmptyAndInvalidSlots) {
    VLConnectionParams p;
    auto first = ant(10), third = ant(30);
    p.setDevice1(first);
    p.setDevice2(ant(0));
    p.setDevice3(third);
    ASSERT_TRUE(p.devices().has_value());
    EXPECT_EQ(p.devices()->size(), 2u);
    EXPECT_EQ(p.deviceCount(), 2);
    EXPECT_EQ(p.firstDevice(), first);
    EXPECT_EQ(p.currentDeviceIndex(), 0);
    EXPECT_TRUE(p.hasAnotherDevice());
    EXPECT_EQ(p.nextDevice(), third);
    EXPECT_EQ(p.currentDeviceIndex(), 1);
    EXPECT_FALSE(p.hasAnotherDevice());
    EXPECT_EQ(p.nextDevice(), nullptr);
    EXPECT_EQ(p.currentDeviceIndex(), 1);
    EXPECT_EQ(p.firstDevice(), first);  // only firstDevice rewinds
    EXPECT_TRUE(p.hasNetworkType(VL_NETWORKTYPE_ANTPLUS));
    EXPECT_FALSE(p.hasNetworkType(VL_NETWORKTYPE_BTLE));
}

TEST(ConnectionParams, DeviceLookups) {
    VLConnectionParams p;
    p.setDevice1(ant(0));
    p.setDevice2(ble("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"));
    p.setDevice3(ant(77, VL_NETWORKTYPE_SUUNTO));
    EXPECT_FALSE(p.hasDeviceNumber(0));
    EXPECT_TRUE(p.hasDeviceNumber(77));  // network and validity are not looked at
    EXPECT_FALSE(p.hasDeviceNumber(78));
    EXPECT_TRUE(p.hasDeviceUUID(kUUID));
    EXPECT_TRUE(p.hasDeviceUUID("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"));
    EXPECT_FALSE(p.hasDeviceUUID(std::nullopt));
    EXPECT_FALSE(p.hasDeviceUUID(""));
    EXPECT_FALSE(p.hasDeviceUUID("11111111-2222-3333-4444-555555555555"));
}

TEST(DeviceParams, IdentityValidityAndEquality) {
    VLDeviceParams fresh;
    EXPECT_EQ(fresh.networkType(), VL_NETWORKTYPE_ANTPLUS);
    EXPECT_EQ(fresh.deviceNumber(), 0);
    EXPECT_EQ(fresh.transmissionType(), 0);
    EXPECT_FALSE(fresh.deviceUUIDString().has_value());
    EXPECT_FALSE(fresh.isValid());
    EXPECT_EQ(fresh.deviceIDString(), "0");

    auto withTrans = ant(4711, VL_NETWORKTYPE_ANTPLUS, 0);
    EXPECT_TRUE(withTrans->isValid());
    EXPECT_EQ(withTrans->deviceIDString(), "4711");
    EXPECT_EQ(ant(65535)->deviceIDString(), "65535");
    EXPECT_EQ(ble(kUUID)->deviceIDString(), kUUID);

    EXPECT_TRUE(VLDeviceParamsEqual(ant(5), ant(5)));
    EXPECT_EQ(ant(5)->hash(), ant(5)->hash());
    EXPECT_FALSE(VLDeviceParamsEqual(ant(5), ant(5, VL_NETWORKTYPE_SUUNTO)));
    EXPECT_FALSE(VLDeviceParamsEqual(ant(5, 1, 1), ant(5, 1, 2)));
    EXPECT_FALSE(VLDeviceParamsEqual(ble(kUUID), ble("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")));
    EXPECT_TRUE(VLDeviceParamsEqual(ble(kUUID), ble(kUUID)));
    EXPECT_FALSE(VLDeviceParamsEqual(ble(std::nullopt), ble(std::nullopt)));
    auto same = ble(std::nullopt);
    EXPECT_TRUE(VLDeviceParamsEqual(same, same));
    EXPECT_FALSE(VLDeviceParamsEqual(same, nullptr));
}

TEST(UUIDString, CaseAndDashes) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"ABCD-EF", "ABCD-EF", true},
        {"abcd-ef", "ABCD-EF", true},
        {"ABCDEF", "abcd-ef", true},
        {"ABCD-EF", "ABCDEF", true},
        {"ABCDEF", "ABCDEG", false},
        {"ABCDEF", "ABCDE", false},
        {"ABCDE", "ABCDEF", false},
        {"", "", false},
        {"", "-", false},
        {"-", "-", true},
        {"AB", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VLIsUUIDStringEqualToUUIDString(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}
