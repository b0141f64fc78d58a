#include <gtest/gtest.h>

#include <chrono>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/ant/profiles/VLDeviceInformationANT.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

using Info = VLDeviceInformationANT;

TEST(AntProductIdentification, RecordsBySubtypeAndUnknownTypes) {
    platform::ManualRuntime runtime;
    const uint8_t powerType = VLAntDevice::deviceTypeFromSensorType(VL_SENSORTYPE_BIKE_POWER);
    // The transmission types the device base recognises (both name the VELDR family).
    struct Case {
        uint8_t tx;
        const char *name, *manufacturer;
        std::optional<std::string> productKey;
    } cases[] = {
        {0xA5, "Vorla VELDR", "Kestivo", "VLProductKeyKestivoVELDR"},
        {0x55, "Vorla VELDR", "Kestivo", "VLProductKeyKestivoVELDR"},
        {0x01, "Bike Power", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto info = Info::deviceInformationForANTDeviceWithDeviceType(powerType, c.tx, 4321);
        EXPECT_EQ(info->name(), c.name);
        EXPECT_EQ(info->rawName(), std::optional<std::string>(c.name));
        EXPECT_EQ(info->manufacturer(), c.manufacturer);
        EXPECT_EQ(info->productKey(), c.productKey);
        EXPECT_EQ(info->deviceIdentifier(), std::optional<std::string>("4321"));
        EXPECT_EQ(info->networkType(), VL_NETWORKTYPE_ANTPLUS);
        EXPECT_EQ(info->signalStrength(), 1.0);
        EXPECT_EQ(info->supportedSensorTypes(),
                  std::optional<std::vector<VLSensorType>>(
                      std::vector<VLSensorType>{VL_SENSORTYPE_BIKE_POWER}));
        // A manufacturer set from the subtype is never renamed; an empty one is named.
        VLCommonData common;
        common.setManufacturerId(1);
        Info::updateWithANTCommonData(*info, &common);
        EXPECT_EQ(info->manufacturer(), *c.manufacturer ? c.manufacturer : "Garmin");
    }

    auto hr = Info::deviceInformationForANTDeviceWithSensorType(VL_SENSORTYPE_HEARTRATE, 1, 7);
    EXPECT_EQ(hr->manufacturer(), "");
    EXPECT_FALSE(hr->productKey().has_value());
    EXPECT_FALSE(hr->dummyDevice());

    auto unknown = Info::deviceInformationForANTDeviceWithDeviceType(250, 1, 7);
    EXPECT_EQ(unknown->name(), "%@ - DUMMY - UNKNOWN DEVICE TYPE");
    EXPECT_TRUE(unknown->dummyDevice());
    EXPECT_FALSE(unknown->supportedSensorTypes().has_value());
}

TEST(AntProductIdentification, ManufacturerFromCommonPage) {
    const auto& table = Info::antManufacturerIdLookup();
    EXPECT_EQ(table.size(), 78u);
    EXPECT_EQ(table.count(41) + table.count(74) + table.count(75), 0u);
    EXPECT_EQ(VL_ANT_MANUFACTURER_ID, 32);
    EXPECT_EQ(table.at(VL_ANT_MANUFACTURER_ID), "Kestivo");
    EXPECT_EQ(table.at(255), "Development");
    EXPECT_EQ(table.at(5759), "Actigraphcorp");

    struct Case {
        uint16_t id;
        const char* expected;
    } cases[] = {{1, "Garmin"}, {32, "Kestivo"}, {35, "The Hurt Box"}, {13, ""},
                 {0, ""},       {41, ""},        {51, "4iiii's"}};
    for (const auto& c : cases) {
        VLDeviceInformation info;
        VLCommonData common;
        common.setManufacturerId(c.id);
        Info::updateWithANTCommonData(info, &common);
        EXPECT_EQ(info.manufacturer(), c.expected) << c.id;
    }
}

TEST(AntProductIdentification, SignalStrengthFromUpdateIntervals) {
    platform::ManualRuntime runtime;
    VLDeviceInformation quiet;
    quiet.setSignalStrength(0.5);
    quiet.setLastUpdate(platform::Clock::wallNow());
    runtime.advance(std::chrono::seconds(1));
    Info::updateANTSignalStrengthFromUpdateDeltas(quiet);
    EXPECT_DOUBLE_EQ(quiet.signalStrength(), 0.2);
}

}  // namespace
