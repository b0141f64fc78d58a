#include <gtest/gtest.h>

#include <chrono>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/ant/profiles/VLDeviceInformationANT.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

using Info = VLDeviceInformationANT;

// A power meter is named by its type and its own manufacturer page, whatever its transmission
// type: the high nibble of that is the top of its device number, no maker's or model's mark.
TEST(AntProductIdentification, RecordsByTypeAndTheMetersOwnManufacturerPage) {
    platform::ManualRuntime runtime;
    const uint8_t powerType = VLAntDevice::deviceTypeFromSensorType(VL_SENSORTYPE_BIKE_POWER);
    struct Case {
        uint8_t tx;
        uint16_t manufacturerId;  // on the meter's manufacturer page
        const char* manufacturer;
    } cases[] = {
        {0xA5, 1, "Garmin"}, {0x55, 1, "Garmin"},   {0x55, 35, "The Hurt Box"},
        {0xA5, 32, "Kestivo"}, {0x01, 1, "Garmin"}, {0x55, 13, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.tx} << " " << c.manufacturerId);
        auto info = Info::deviceInformationForANTDeviceWithDeviceType(powerType, c.tx, 4321);
        EXPECT_EQ(info->name(), "Bike Power");
        EXPECT_EQ(info->rawName(), std::optional<std::string>("Bike Power"));
        EXPECT_EQ(info->manufacturer(), "");
        EXPECT_FALSE(info->productKey().has_value());
        EXPECT_EQ(info->deviceIdentifier(), std::optional<std::string>("4321"));
        EXPECT_EQ(info->networkType(), VL_NETWORKTYPE_ANTPLUS);
        EXPECT_EQ(info->signalStrength(), 1.0);
        EXPECT_EQ(info->supportedSensorTypes(),
                  std::optional<std::vector<VLSensorType>>(
                      std::vector<VLSensorType>{VL_SENSORTYPE_BIKE_POWER}));
        VLCommonData common;
        common.setManufacturerId(c.manufacturerId);
        Info::updateWithANTCommonData(*info, &common);
        EXPECT_EQ(info->manufacturer(), c.manufacturer);
        // The system's own maker's meter is its trainer.
        const bool ours = c.manufacturerId == VL_ANT_MANUFACTURER_ID;
        EXPECT_EQ(info->name(), ours ? "Vorla VELDR" : "Bike Power");
        EXPECT_EQ(info->productKey(),
                  ours ? std::optional<std::string>("VLProductKeyKestivoVELDR") : std::nullopt);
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
