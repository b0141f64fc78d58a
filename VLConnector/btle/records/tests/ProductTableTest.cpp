#include <gtest/gtest.h>

#include "VLConnector/btle/records/VLProductTable.h"

namespace {

TEST(ProductTable, HasFiftyFiveRowsWithTheFixedOnesInPlace) {
    const auto& rows = VLProductTable::deviceInformations();
    ASSERT_EQ(rows.size(), 55u);

    struct Fixed {
        size_t row;  // 1-based, as the table is numbered
        const char* regex;
        std::optional<std::string> name;
        const char* manufacturer;
        const char* productKey;
        std::optional<VLSensorSubType> subtype;
    };
    const Fixed fixed[] = {
        {1, R"(\AVorla HRM.*)", "NevaHR", "Kestivo", "VLProductKeyKestivoNevaHR", std::nullopt},
        {8, R"(^PULSR( [0-9A-F]{4,5})?$)", "PULSR", "Kestivo", "VLProductKeyKestivoPULSR", 4},
        {9, R"(^PULSR RUN( [0-9A-F]{4,5})?$)", "PULSR RUN", "Kestivo",
         "VLProductKeyKestivoPULSRRun", 9},
        {10, R"(^PULSR X( [0-9A-F]{4,5})?$)", "PULSR X", "Kestivo", "VLProductKeyKestivoPULSRX", 7},
        {11, R"(\AVorla VELDR\z)", "VELDR", "Kestivo", "VLProductKeyKestivoVELDR", 1},
        {13, R"(\AVELDR( [0-9A-F]{4,5})?$)", "VELDR", "Kestivo", "VLProductKeyKestivoVELDR", 1},
        {14, R"(^VELDR (?i)Snap( [0-9A-F]{4,5})?$)", "VELDR SNAP", "Kestivo",
         "VLProductKeyKestivoVELDRSnap", 12},
        {15, R"(\AGLANX\z)", "GLANX", "Kestivo", "VLProductKeyKestivoGLANX", 5},
        {16, R"(\AGLANX\+\z)", "GLANX+", "Kestivo", "VLProductKeyKestivoGLANXPlus", 5},
        {17, R"(\ACASIO STB-1000 \z)", "STB-1000", "Casio", "VLProductKeyKestivoCasioSTB1000", 8},
        {19, R"(\AEcho\z)", "Echo", "Magellan", "VLProductKeyMagellanEcho", 6},
        {20, R"(\ABoise\z)", "Echo Fit", "Magellan", "VLProductKeyMagellanEchoFit", 11},
        {21, "stages_power_meter", "Stages Power", "Stages Cycling", "VLProductKeyStagesPower", 2},
        {22, R"(\AStages( [0-9 ]{1,5})?$)", std::nullopt, "Stages Cycling",
         "VLProductKeyStagesPower", 2},
        {23, R"(\AInRide by Vorla\z)", "InRide by Vorla", "Kinetic", "VLProductKeyKineticInRide",
         3},
        {24, R"(\ATIMEX [0-9A-F]{4}\z)", std::nullopt, "Timex", "VLProductKeyTimexM054", 10},
        {30, R"(\APolar H7 [0-9A-Z]{8}\z)", std::nullopt, "Polar", "VLProductKeyPolarH7",
         std::nullopt},
        {49, R"(\AViiiiva[0-9A-F]{4}\z)", std::nullopt, "4iiii Innovations",
         "VLProductKey4iiiiViiiiva", std::nullopt},
    };
    for (const auto& f : fixed) {
        SCOPED_TRACE(f.row);
        const auto& row = rows.at(f.row - 1);
        EXPECT_EQ(row.regex, f.regex);
        EXPECT_EQ(row.name, f.name);
        EXPECT_EQ(row.manufacturer, f.manufacturer);
        EXPECT_EQ(row.productKey, f.productKey);
        EXPECT_EQ(row.sensorSubtype, f.subtype);
    }

    int withSubtype = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const size_t number = i + 1;
        const bool inSubtypeRows = (number >= 8 && number <= 17) || (number >= 19 && number <= 25);
        EXPECT_EQ(rows[i].sensorSubtype.has_value(), inSubtypeRows) << "row " << number;
        withSubtype += rows[i].sensorSubtype.has_value();
        EXPECT_EQ(rows[i].manufacturer == "Kestivo", number <= 18 && number != 17)
            << "row " << number;
        ASSERT_TRUE(rows[i].productKey);
        EXPECT_EQ(rows[i].productKey->rfind("VLProductKey", 0), 0u);
    }
    EXPECT_EQ(withSubtype, 17);
    EXPECT_EQ(rows[34].regex, rows[35].regex);
    EXPECT_EQ(rows[34].productKey, rows[35].productKey);
    EXPECT_EQ(rows[34].manufacturer, "Beets BLU");
}

TEST(ProductTable, LooksUpAdvertisedNames) {
    struct Case {
        std::optional<std::string> advertised;
        std::string regex;
        std::string name;
        std::string manufacturer;
        std::optional<std::string> productKey;
        VLSensorSubType subtype;
    };
    const Case cases[] = {
        {"PULSR 1A2B", R"(^PULSR( [0-9A-F]{4,5})?$)", "PULSR", "Kestivo",
         "VLProductKeyKestivoPULSR", 4},
        // The search ignores case.
        {"pulsr 1a2b", R"(^PULSR( [0-9A-F]{4,5})?$)", "PULSR", "Kestivo",
         "VLProductKeyKestivoPULSR", 4},
        {"PULSR RUN", R"(^PULSR RUN( [0-9A-F]{4,5})?$)", "PULSR RUN", "Kestivo",
         "VLProductKeyKestivoPULSRRun", 9},
        {"PULSR X 0F0F0", R"(^PULSR X( [0-9A-F]{4,5})?$)", "PULSR X", "Kestivo",
         "VLProductKeyKestivoPULSRX", 7},
        // Only a hexadecimal suffix for plain VELDR; SNAP goes to its own row.
        {"VELDR SNAP 1A2B", R"(^VELDR (?i)Snap( [0-9A-F]{4,5})?$)", "VELDR SNAP", "Kestivo",
         "VLProductKeyKestivoVELDRSnap", 12},
        {"VELDR 00A1", R"(\AVELDR( [0-9A-F]{4,5})?$)", "VELDR", "Kestivo",
         "VLProductKeyKestivoVELDR", 1},
        // A row without a name keeps the advertised one.
        {"Stages 123", R"(\AStages( [0-9 ]{1,5})?$)", "Stages 123", "Stages Cycling",
         "VLProductKeyStagesPower", 2},
        // Unanchored patterns are found anywhere in the name.
        {"my stages_power_meter 7", "stages_power_meter", "Stages Power", "Stages Cycling",
         "VLProductKeyStagesPower", 2},
        {"CASIO STB-1000 ", R"(\ACASIO STB-1000 \z)", "STB-1000", "Casio",
         "VLProductKeyKestivoCasioSTB1000", 8},
        // \z allows no trailing newline, unlike $.
        {"GLANX\n", "", "GLANX\n", "", std::nullopt, 0},
        {"Polar H7 1A2B3C4D", R"(\APolar H7 [0-9A-Z]{8}\z)", "Polar H7 1A2B3C4D", "Polar",
         "VLProductKeyPolarH7", 0},
        {"Vorla HRM 12", R"(\AVorla HRM.*)", "NevaHR", "Kestivo", "VLProductKeyKestivoNevaHR", 0},
        {"Nobody's strap", "", "Nobody's strap", "", std::nullopt, 0},
        {"", "", "", "", std::nullopt, 0},
        {std::nullopt, "", "", "", std::nullopt, 0},
        // Bytes that are not UTF-8 match nothing and break nothing.
        {std::string("PULSR \xff\xfe"), "", std::string("PULSR \xff\xfe"), "", std::nullopt, 0},
    };
    // Twice: answers are remembered by name, and a crowd of other names in between (more than
    // are remembered) changes none of them.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.advertised.value_or("(none)"));
            auto found = VLProductTable::deviceInformationForPeripheralNamed(c.advertised);
            EXPECT_EQ(found.regex, c.regex);
            EXPECT_EQ(found.name, c.name);
            EXPECT_EQ(found.manufacturer, c.manufacturer);
            EXPECT_EQ(found.productKey, c.productKey);
            EXPECT_EQ(VLProductTable::sensorSubTypeForPeripheralNamed(c.advertised), c.subtype);
        }
        for (int i = 0; i < 1000; ++i)
            EXPECT_EQ(
                VLProductTable::sensorSubTypeForPeripheralNamed("Passer-by " + std::to_string(i)),
                0);
    }
}

}  // namespace
