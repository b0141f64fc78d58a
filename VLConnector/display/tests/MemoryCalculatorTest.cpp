#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"
#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/VLDisplayMemoryCalculator.h"
#include "platform/testing/ScratchFolder.h"

namespace {

using Calculator = VLDisplayMemoryCalculator;

// One live string, one rectangle and one bitmap.
std::shared_ptr<VLDisplayConfiguration> mixedPage(int64_t maxLength) {
    VLJson page = json(R"({"key": "p", "elements": [
        {"type": "string", "key": "speed"}, {"type": "rect"}, {"type": "bitmap"}]})");
    page["elements"][0]["maxLength"] = maxLength;
    return VLDisplayConfiguration::instanceFromDictionary(VLJson{{"pages", VLJson::array({page})}});
}

std::shared_ptr<VLDisplayConfiguration> config(const char* text) {
    return VLDisplayConfiguration::instanceFromDictionary(json(text));
}

}  // namespace

TEST(DisplayMemoryCalculator, RamOfPagesAndConfigurations) {
    auto type1 = Calculator::displayMemoryCalculatorForType(1);
    auto type2 = Calculator::displayMemoryCalculatorForType(2);
    auto type3 = Calculator::displayMemoryCalculatorForType(3);
    auto type4 = Calculator::displayMemoryCalculatorForType(4);

    auto mixed = mixedPage(18);
    EXPECT_EQ(type1->ramSizeForDisplayPage(*mixed->pages()[0]), 110u);
    EXPECT_EQ(type1->ramSizeforDisplayConfiguration(*mixed), 128u);
    EXPECT_DOUBLE_EQ(type1->ramUsageForDisplayConfiguration(*mixed), 0.064);
    EXPECT_EQ(type2->ramSizeForDisplayPage(*mixed->pages()[0]), 66u);
    EXPECT_EQ(type2->ramSizeforDisplayConfiguration(*mixed), 78u);
    EXPECT_EQ(type3->ramSizeforDisplayConfiguration(*mixed), 90u);
    EXPECT_EQ(type4->ramSizeforDisplayConfiguration(*mixed), 0u);
    EXPECT_EQ(type4->ramSizeForDisplayPage(*mixed->pages()[0]), 0u);
    EXPECT_EQ(type4->ramUsageForDisplayConfiguration(*mixed), 0.0);

    const std::pair<int64_t, uint64_t> lengths[] = {{7, 56}, {40, 66}, {0, 48}, {-5, 48}, {17, 66}};
    for (const auto& [maxLength, bytes] : lengths) {
        auto page = mixedPage(maxLength);
        EXPECT_EQ(type2->ramSizeForDisplayPage(*page->pages()[0]), bytes) << maxLength;
    }

    auto empty = config("{}");
    EXPECT_EQ(type1->ramSizeforDisplayConfiguration(*empty), 18u);
    EXPECT_EQ(type2->ramSizeforDisplayConfiguration(*empty), 12u);
    EXPECT_EQ(type3->ramSizeforDisplayConfiguration(*empty), 24u);

    auto group = config(R"({"pages": [{"elements": [{"type": "group", "elements": [
        {"type": "rect"}, {"type": "rect"}, {"type": "rect"}]}]}]})");
    EXPECT_EQ(type1->ramSizeForDisplayPage(*group->pages()[0]), 66u);
    EXPECT_EQ(type2->ramSizeForDisplayPage(*group->pages()[0]), 44u);

    // Keyless and constant strings cost the smaller amount.
    auto fixed = config(R"({"pages": [{"elements": [{"type": "string", "key": ""},
        {"type": "string", "key": "c", "constant": true}]}]})");
    EXPECT_EQ(type1->ramSizeForDisplayPage(*fixed->pages()[0]), 14u * 2 + 12 + 18 * 2);
    EXPECT_EQ(type2->ramSizeForDisplayPage(*fixed->pages()[0]), 12u * 2 + 8);
}

TEST(DisplayMemoryCalculator, FlashMeasuresTheImage) {
    // 14 pages of one 255-byte text and one page of 13 rectangles: a 3937-byte version-1 image.
    VLJson pages = VLJson::array();
    for (int i = 0; i < 14; ++i) {
        pages.push_back(VLJson{
            {"elements",
             VLJson::array({VLJson{{"type", "string"}, {"value", std::string(255, 'x')}}})}});
    }
    VLJson rects = VLJson::array();
    for (int i = 0; i < 13; ++i)
        rects.push_back(VLJson{{"type", "rect"}});
    pages.push_back(VLJson{{"elements", rects}});
    auto large = VLDisplayConfiguration::instanceFromDictionary(VLJson{{"pages", pages}});
    ASSERT_EQ(large->binaryImageSizeForVersion(1), 3937u);

    auto type1 = Calculator::displayMemoryCalculatorForType(1);
    auto type4 = Calculator::displayMemoryCalculatorForType(4);
    EXPECT_EQ(type1->flashSizeforDisplayConfiguration(*large), 4001u);
    EXPECT_DOUBLE_EQ(type1->flashUsageForDisplayConfiguration(*large), 0.20005);
    EXPECT_DOUBLE_EQ(type4->flashUsageForDisplayConfiguration(*large), 1.00025);
    EXPECT_EQ(type1->flashSizeForDisplayPage(*large->pages()[14]), 4u + 13 * 9);

    // Version 3 for types 2 and 3: the worked page record is 6 bytes plus its element.
    auto example = mixedPage(18);
    auto type2 = Calculator::displayMemoryCalculatorForType(2);
    EXPECT_EQ(type2->flashSizeForDisplayPage(*example->pages()[0]), 6u + 13 + 9 + 10);
    EXPECT_EQ(type2->flashSizeforDisplayConfiguration(*example),
              example->binaryImageSizeForVersion(3) + 64u);

    // The base class knows no capacity.
    VLDisplayMemoryCalculator base;
    EXPECT_EQ(base.flashUsageForDisplayConfiguration(*large), 0.0);
}

TEST(DisplayMemoryCalculator, TypesAndSubtypes) {
    EXPECT_EQ(Calculator::displayMemoryCalculatorForType(0), nullptr);
    EXPECT_EQ(Calculator::displayMemoryCalculatorForType(5), nullptr);
    const std::pair<int32_t, int32_t> latest[] = {{4, 1}, {5, 2},  {6, 1},  {7, 1},  {8, 1},
                                                  {9, 1}, {10, 4}, {11, 1}, {12, 1}, {-3, 1}};
    for (const auto& [subtype, type] : latest) {
        EXPECT_EQ(Calculator::latestCalculatorTypeForSensorSubType(subtype), type) << subtype;
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<VLDisplayMemoryCalculatorTimexRunX50>(
        Calculator::displayMemoryCalculatorForType(0, 10)));
    auto glanx = Calculator::displayMemoryCalculatorForType(0, 5);
    EXPECT_TRUE(std::dynamic_pointer_cast<VLDisplayMemoryCalculatorGLANXv2>(glanx));
    EXPECT_FALSE(std::dynamic_pointer_cast<VLDisplayMemoryCalculatorGLANXv3>(glanx));
    EXPECT_TRUE(std::dynamic_pointer_cast<VLDisplayMemoryCalculatorGLANXv1>(
        Calculator::displayMemoryCalculatorForSensorSubType(6)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VLDisplayMemoryCalculatorGLANXv3>(
        Calculator::displayMemoryCalculatorForType(3, 10)));
}

TEST(DisplayMemoryCalculator, DeviceRecordSurvivesARestart) {
    platform::testing::ScratchHome home("vlcalc");
    {
        platform::UserDefaults defaults("test.displayCalculator");
        EXPECT_TRUE(Calculator::calculatorTypeForUUIDLookup(defaults).empty());
        Calculator::setDisplayMemoryCalcuatorType(3, std::string("UUID-1"), defaults);
        Calculator::setDisplayMemoryCalcuatorType(1, std::nullopt, defaults);
        Calculator::setDisplayMemoryCalcuatorType(7, std::string("UUID-7"), defaults);
        EXPECT_EQ(Calculator::calculatorTypeForUUIDLookup(defaults).size(), 2u);
    }
    {
        platform::UserDefaults restarted("test.displayCalculator");
        EXPECT_TRUE(std::dynamic_pointer_cast<VLDisplayMemoryCalculatorGLANXv3>(
            Calculator::displayMemoryCalculatorForDeviceWithUUID(std::string("UUID-1"),
                                                                 restarted)));
        EXPECT_EQ(
            Calculator::displayMemoryCalculatorForDeviceWithUUID(std::string("other"), restarted),
            nullptr);
        EXPECT_EQ(Calculator::displayMemoryCalculatorForDeviceWithUUID(std::nullopt, restarted),
                  nullptr);
        EXPECT_EQ(
            Calculator::displayMemoryCalculatorForDeviceWithUUID(std::string("UUID-7"), restarted),
            nullptr);
        // A value that is not a number, or an entry that is not a dictionary, gives nothing.
        Calculator::saveCalculatorTypeForUUIDLookup({{"UUID-1", platform::PlistValue("3")}},
                                                    restarted);
        EXPECT_EQ(
            Calculator::displayMemoryCalculatorForDeviceWithUUID(std::string("UUID-1"), restarted),
            nullptr);
        restarted.setObject(VLDisplayCalculatorTypeLookupKey, platform::PlistValue("junk"));
        EXPECT_TRUE(Calculator::calculatorTypeForUUIDLookup(restarted).empty());
    }
}
