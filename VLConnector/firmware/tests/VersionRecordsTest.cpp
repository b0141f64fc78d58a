// Firmware version records and the normal form of version strings.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VLConnector/firmware/VLVBFirmwareVersionDescriptor.h"

TEST(FormatVersionString, NormalForm) {
    struct {
        std::optional<std::string> in;
        const char* out;
    } cases[] = {
        {std::nullopt, "n/a"},  {"1.2", "n/a"},       {"1.2.3.4.5", "n/a"},
        {"01.002.3", "1.2.3"},  {"1.2.3.b", "1.2.3"}, {"1.2.3.a", "1.2.3"},
        {"2.0.1.4", "2.0.1.4"}, {"0.0.0", "n/a"},     {"0.0.0.b", "n/a"},
        {"0.0.0.0", "0.0.0.0"}, {"1.x.3", "1.0.3"},   {"", "n/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VLVBFirmwareVersionDescriptor::formatVersionString(c.in), c.out)
            << c.in.value_or("(none)");
}

TEST(FirmwareVersionDescriptor, FromReplyEntry) {
    struct {
        const char* vendor;
        const char* version;
        const char* expected;
    } cases[] = {{"4", "4.1.2.3", "1.2.3"}, {"5", "4.1.2.3", "4.1.2.3"}, {"4", "4.1.2", "4.1.2"}};
    for (const auto& c : cases) {
        auto d = VLVBFirmwareVersionDescriptor::firmwareVersionDesctiptorWithDictionary(
            {{"firmware_vendor", c.vendor}, {"firmware_version", c.version}});
        EXPECT_EQ(d.firmwareVersion, c.expected);
        EXPECT_FALSE(d.currentVersion);
        EXPECT_FALSE(d.betaVersion);
    }
    auto d = VLVBFirmwareVersionDescriptor::firmwareVersionDesctiptorWithDictionary(
        {{"firmware_name", "Echo"},
         {"firmware_current_version", true},
         {"firmware_beta_version", 1},
         {"firmware_current_overide_bundles", {"com.example.app", 7}},
         {"firmware_version", 12}});  // not a text: absent
    EXPECT_EQ(d.firmwareName, "Echo");
    EXPECT_TRUE(d.currentVersion);
    EXPECT_TRUE(d.betaVersion);
    EXPECT_EQ(d.currentOverideBundles, std::vector<std::string>{"com.example.app"});
    EXPECT_EQ(d.firmwareVersion, "n/a");
    // Not an object at all: an empty descriptor.
    EXPECT_FALSE(VLVBFirmwareVersionDescriptor::firmwareVersionDesctiptorWithDictionary(
                     nlohmann::json::array())
                     .firmwareName);
}

TEST(FirmwareVersionDescriptor, UtilityLink) {
    VLVBFirmwareVersionDescriptor browser;
    browser.utilityAppITunesBrowserURL = "https://example.invalid/utility";
    EXPECT_EQ(browser.utilityURL(), "https://example.invalid/utility");
    EXPECT_FALSE(browser.isVorlaUtilityURL());
    VLVBFirmwareVersionDescriptor custom;
    custom.utilityAppCustomURLScheme = "utility://";
    EXPECT_EQ(custom.utilityURL(), VLVBFirmwareVersionDescriptor::kFixedUtilityAppURL);
    EXPECT_FALSE(custom.isVorlaUtilityURL());
    VLVBFirmwareVersionDescriptor none;
    EXPECT_EQ(none.utilityURL(), VLVBFirmwareVersionDescriptor::kFixedUtilityAppURL);
    EXPECT_TRUE(none.isVorlaUtilityURL());
}

TEST(FirmwareInfo, VersionStringLeavesOutTheVendor) {
    auto info = VLVBFirmwareInfo::initWithFormat('a');
    info.ucVendor = 9;
    info.ucMajor = 3;
    info.ucMinor = 12;
    info.ucBuild = 7;
    EXPECT_EQ(info.versionString(), "3.12.7.a");
}
