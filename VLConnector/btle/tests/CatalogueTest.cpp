#include <gtest/gtest.h>

#include "VLConnector/btle/VLBTLEService.h"
#include "VLConnector/btle/VLUUIDServices.h"

namespace {

VLUUID uuid(const std::string& s) {
    return *VLUUID::fromString(s);
}

std::set<std::string> services(std::initializer_list<uint16_t> numbers) {
    std::set<std::string> out;
    for (auto n : numbers)
        out.insert(VLUUIDServices::stringFromServiceEnum(n));
    return out;
}

}  // namespace

TEST(Catalogue, UuidFormsOnTheFiveBases) {
    struct Case {
        std::string text;
        uint16_t shortNumber;
        VLBaseUUIDType base;
        std::string theString;
    };
    const Case cases[] = {
        {"180D", 0x180D, VLBaseUUIDTypeBluetooth, "180D"},
        {"C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356", 0xE005, VLBaseUUIDTypeVorla,
         "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356"},
        // The system's base written in lower case is still recognised.
        {"c3b5ee02-61f2-4d8e-a4c7-2e9b07d1f356", 0xEE02, VLBaseUUIDTypeVorla,
         "C3B5EE02-61F2-4D8E-A4C7-2E9B07D1F356"},
        {"6C721826-5BF1-4F64-9170-381C08EC57EE", 0x1826, VLBaseUUIDTypeMIO,
         "6C721826-5BF1-4F64-9170-381C08EC57EE"},
        {"00001530-1212-efde-1523-785feabcd123", 0x1530, VLBaseUUIDTypeNordic,
         "00001530-1212-EFDE-1523-785FEABCD123"},
        {"26EB000D-B012-49A8-B1F8-394FB2032B0F", 0x000D, VLBaseUUIDTypeCasio,
         "26EB000D-B012-49A8-B1F8-394FB2032B0F"},
        {"12345678-1234-1234-1234-123456789ABC", 0x5678, VLBaseUUIDTypeBluetooth,
         "12345678-1234-1234-1234-123456789ABC"},
        {"0000FFF0", 0, VLBaseUUIDTypeBluetooth, "0000FFF0"},  // 4-byte UUID
    };
    for (const auto& c : cases) {
        auto u = uuid(c.text);
        EXPECT_EQ(VLUUIDServices::shortUUID(u), c.shortNumber) << c.text;
        EXPECT_EQ(VLUUIDServices::baseUUIDType(u), c.base) << c.text;
        EXPECT_EQ(VLUUIDServices::theString(u), c.theString) << c.text;
    }
}

TEST(Catalogue, NumbersBecomeStringsOnTheirBase) {
    EXPECT_EQ(VLUUIDServices::stringFromServiceEnum(0x180D), "180D");
    EXPECT_EQ(VLUUIDServices::stringFromServiceEnum(0xEE02),
              "C3B5EE02-61F2-4D8E-A4C7-2E9B07D1F356");
    EXPECT_EQ(VLUUIDServices::stringFromServiceEnum(0x1530),
              "00001530-1212-EFDE-1523-785FEABCD123");
    EXPECT_EQ(VLUUIDServices::stringFromServiceEnum(0x1900), "1900");
    EXPECT_EQ(VLUUIDServices::stringFromMIOServiceEnum(0x1826),
              "6C721826-5BF1-4F64-9170-381C08EC57EE");
    EXPECT_EQ(VLUUIDServices::stringFromMIOServiceEnum(0x180D), "180D");
    EXPECT_EQ(VLUUIDServices::stringFromCasioServiceEnum(0x0018),
              "26EB0018-B012-49A8-B1F8-394FB2032B0F");
    EXPECT_EQ(VLUUIDServices::stringFromCasioServiceEnum(0x0005), "0005");  // logged as an error
    EXPECT_EQ(VLUUIDServices::stringFromCharacteristicEnum(0xE005),
              "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356");
    EXPECT_EQ(VLUUIDServices::stringFromCharacteristicEnum(0x2B00),
              "C3B52B00-61F2-4D8E-A4C7-2E9B07D1F356");
    EXPECT_EQ(VLUUIDServices::stringFromCharacteristicEnum(0x1531),
              "00001531-1212-EFDE-1523-785FEABCD123");
    EXPECT_EQ(VLUUIDServices::stringFromCharacteristicEnum(0xE00F), "E00F");
    EXPECT_EQ(VLUUIDServices::stringFromCharacteristicEnum(0x2A37), "2A37");
    EXPECT_EQ(VLUUIDServices::stringFromCharacteristicEnum(0x000E), "000E");  // Casio: named only
    EXPECT_EQ(VLUUIDServices::trimmedString(uuid("0000FFF0")), "FFF0");

    const auto& all = VLUUIDServices::allSupportedServiceUUIDs();
    ASSERT_EQ(all.size(), 27u);
    EXPECT_EQ(all.front().toString(), "1800");
    EXPECT_EQ(all[21].toString(), "6C721826-5BF1-4F64-9170-381C08EC57EE");
    EXPECT_EQ(all.back().toString(), "26EB000D-B012-49A8-B1F8-394FB2032B0F");
}

TEST(Catalogue, UuidStringComparisonIgnoresCaseAndDashesOnBothSides) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", true},
        {"0c3c1a52-7e21-4b0e-9d4a-2f6b8e0a1c01", "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", true},
        {"0C3C1A527E214B0E9D4A2F6B8E0A1C01", "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", true},
        {"0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", "0c3c1a527e214b0e9d4a2f6b8e0a1c01", true},
        {"0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01", "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C02", false},
        {"", "", false},
        {"180D", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLUUIDServices::isUUIDString(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    }
    auto bytes = VLUUIDServices::cfuuidFromUUIDString("0c3c1a52-7e21-4b0e-9d4a-2f6b8e0a1c01");
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[0], 0x0C);
    EXPECT_EQ((*bytes)[15], 0x01);
    EXPECT_FALSE(VLUUIDServices::cfuuidFromUUIDString("0C3C1A52-7E21"));
    EXPECT_FALSE(VLUUIDServices::cfuuidFromUUIDString("ZC3C1A527E214B0E9D4A2F6B8E0A1C01"));
}

TEST(Catalogue, SensorTypeServiceSetsAndTheMatchRule) {
    struct Case {
        VLSensorType type;
        std::set<std::string> offered;
        bool matches;
    };
    const std::string mio = VLUUIDServices::stringFromMIOServiceEnum(0x1826);
    const Case cases[] = {
        {VL_SENSORTYPE_HEARTRATE, services({0x180D}), true},
        {VL_SENSORTYPE_HEARTRATE, {mio}, true},
        {VL_SENSORTYPE_HEARTRATE, services({0x1816}), false},
        {VL_SENSORTYPE_BIKE_POWER, services({0x1900}), true},
        {VL_SENSORTYPE_BIKE_POWER, services({0x180A}), false},
        {VL_SENSORTYPE_BIKE_SPEED_CADENCE, services({0x1816, 0x180F}), true},
        {VL_SENSORTYPE_BIKE_SPEED_CADENCE, {}, false},
        {VL_SENSORTYPE_PROXIMITY, services({0x1803}), true},
        {VL_SENSORTYPE_PROXIMITY, services({0x1803, 0x1802, 0x1804}), true},
        {VL_SENSORTYPE_PROXIMITY, services({0x1803, 0x1802}), false},
        {VL_SENSORTYPE_DISPLAY, services({0x1802}), true},
        {VL_SENSORTYPE_VORLA_RAW_SENSOR, services({0xEE04}), true},
        {VL_SENSORTYPE_GEO_CACHE, {}, true},  // four empty sets match anything
    };
    for (const auto& c : cases) {
        auto info = VLBTLEService::serviceUUIDInfoForSensorType(c.type);
        EXPECT_EQ(info.doServiceUUIDStringsMatch(c.offered), c.matches) << std::hex << c.type;
    }
    auto hr = VLBTLEService::serviceUUIDInfoForSensorType(VL_SENSORTYPE_HEARTRATE);
    EXPECT_TRUE(hr.doServiceUUIDsMatch({uuid("180D"), uuid("180F")}));

    auto all = VLBTLEService::allServiceUUIDInfoForSensorType(VL_SENSORTYPE_HEARTRATE);
    EXPECT_EQ(all.optionalSet(), services({0x180A, 0x180F, 0xEE01, 0xEE04}));
    EXPECT_EQ(all.serviceUUIDStrings().size(), 6u);
    auto display = VLBTLEService::allServiceUUIDInfoForSensorType(VL_SENSORTYPE_DISPLAY);
    EXPECT_EQ(display.allOrNothingSet().size(), 5u);

    VLBTLEServiceUUIDInfo info;
    EXPECT_FALSE(info.addUUIDToRequiredSet(""));
    EXPECT_TRUE(info.addUUIDToRequiredSet("180D"));

    EXPECT_EQ(VLBTLEService::sensorTypesFromServiceUUIDs({"180D", "1816"}), 0x28);
    EXPECT_EQ(VLBTLEService::sensorTypesFromServiceUUIDs(
                  {"1900", mio, VLUUIDServices::stringFromServiceEnum(0xEE02)}),
              VL_SENSORTYPE_DISPLAY);
}

TEST(Catalogue, NamesForTheLog) {
    EXPECT_EQ(VLBTLEService::stringFromServiceUUID(uuid("180D")), "Heart Rate Service (180D)");
    EXPECT_EQ(VLBTLEService::stringFromServiceUUID(uuid("1900")), "n/a (1900)");
    EXPECT_EQ(
        VLBTLEService::stringFromServiceUUID(uuid(VLUUIDServices::stringFromServiceEnum(0xEE01))),
        "Vorla Firmware Update Service (EE01)");
    EXPECT_EQ(VLBTLECharacteristic::stringFromCharacteristicUUID(
                  VLUUIDServices::uuidFromCharacteristicEnum(0xE005)),
              "Vorla CPM Control Point Characteristic (E005)");
    EXPECT_EQ(VLBTLECharacteristic::stringFromCharacteristicUUID(uuid("2A99")), "n/a (2A99)");
    EXPECT_EQ(VLBTLECharacteristic::stringFromDescriptorUUID(uuid("2902")),
              "Client Characteristic Configuration (2902)");
}
