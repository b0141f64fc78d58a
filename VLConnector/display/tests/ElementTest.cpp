#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TestSupport.h"
#include "VLConnector/display/VLDisplayElementBitmap.h"
#include "VLConnector/display/VLDisplayElementGroup.h"
#include "VLConnector/display/VLDisplayElementRect.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/VLDisplayPage.h"

namespace {
std::shared_ptr<VLDisplayElementString> stringElement(const char* text) {
    auto element = std::dynamic_pointer_cast<VLDisplayElementString>(
        VLDisplayElement::instanceFromDictionary(json(text)));
    EXPECT_TRUE(element) << text;
    return element;
}
}  // namespace

TEST(DisplayElement, FactoryPicksTheKindByType) {
    // A kind the display does not draw is kept, and recorded as a problem: a kind of the
    // application's own and a misspelt one alike.
    struct Case {
        const char* json;
        uint8_t recordType;
        std::optional<std::string> type;
        const char* error;  // empty: none
    };
    const Case cases[] = {
        {R"({"type": "string", "key": "a"})", VLDisplayRecordString, "string", ""},
        {R"({"type": "rect", "key": "a"})", VLDisplayRecordRect, "rect", ""},
        {R"({"type": "bitmap", "key": "a"})", VLDisplayRecordBitmap, "bitmap", ""},
        {R"({"type": "group", "key": "a"})", VLDisplayRecordOther, "group", ""},
        {R"({"type": "meter", "key": "m1"})", VLDisplayRecordOther, "meter",
         "Invalid value (meter) for key ('type') in elemment ('m1') configuration "},
        {R"({"type": "String", "key": "a"})", VLDisplayRecordOther, "String",  // exact compare
         "Invalid value (String) for key ('type') in elemment ('a') configuration "},
        {R"({"key": "x"})", VLDisplayRecordOther, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto element = VLDisplayElement::instanceFromDictionary(json(c.json));
        EXPECT_EQ(VLDisplayElement::typeForElement(*element), c.recordType) << c.json;
        EXPECT_EQ(element->type(), c.type) << c.json;
        if (*c.error == 0) {
            EXPECT_TRUE(element->errors().empty()) << c.json;
        } else {
            ASSERT_EQ(element->errors().size(), 1u) << c.json;
            EXPECT_EQ(element->errors()[0].code, -4);
            EXPECT_EQ(element->errors()[0].text, c.error);
        }
    }
    auto plain = VLDisplayElement::instanceFromDictionary(json(R"({"key": "x"})"));
    EXPECT_FALSE(plain->dictionaryRepresentation().contains("type"));
    auto custom = VLDisplayElement::displayElementWithCustomType("meter");
    EXPECT_EQ(custom->type(), "meter");
    EXPECT_EQ(hex(*custom->binaryRepresentationForVersion(3)), "FF FF 00 00 00 00 00");
}

TEST(DisplayElement, StringKeysParseNamesWithoutRegardToCase) {
    auto element = stringElement(
        R"({"type": "string", "key": "speed", "font": "system24", "color": "white", "align": "vcenter",
            "location": "SECONDARY", "value": "12", "bold": true, "constant": false, "maxLength": 7})");
    EXPECT_EQ(element->font(), 20);
    EXPECT_EQ(element->color(), VLDisplayColorWhite);
    EXPECT_EQ(element->align(), VLDisplayAlignVCenter);
    EXPECT_EQ(element->location(), 2);
    EXPECT_EQ(element->value(), "12");
    EXPECT_TRUE(element->bold());
    EXPECT_EQ(element->maxLength(), 7);
    EXPECT_TRUE(element->errors().empty());
}

TEST(DisplayElement, InvalidValuesRecordErrorFour) {
    struct Case {
        const char* entry;
        const char* text;  // empty: no error
    };
    const Case cases[] = {
        {R"("font": 8)", "Invalid value (8) for key ('font') in elemment ('speed') configuration "},
        // A name the vocabulary does not hold reads as its first entry, with an error.
        {R"("font": "Arial")",
         "Invalid value (Arial) for key ('font') in elemment ('speed') configuration "},
        {R"("color": "purple")",
         "Invalid value (purple) for key ('color') in elemment ('speed') configuration "},
        {R"("color": 7)",
         "Invalid value (7) for key ('color') in elemment ('speed') configuration "},
        {R"("align": 9)",
         "Invalid value (9) for key ('align') in elemment ('speed') configuration "},
        {R"("alignment": "middle")",
         "Invalid value (middle) for key ('alignment') in elemment ('speed') configuration "},
        {R"("location": "Fourth")",
         "Invalid value (Fourth) for key ('location') in elemment ('speed') configuration "},
        {R"("font": "SYSTEM24")", ""},
        {R"("align": "vright")", ""},
        {R"("align": 5)", ""},
        {R"("maxLength": "long")",
         "Invalid value (long) for key ('maxLength') in elemment ('speed') configuration "},
        {R"("hidden": "yes")",
         "Invalid value (yes) for key ('hidden') in elemment ('speed') configuration "},
        {R"("frame": 5)",
         "Invalid value (5) for key ('frame') in elemment ('speed') configuration "},
    };
    for (const auto& c : cases) {
        std::string text = std::string(R"({"type": "string", "key": "speed", )") + c.entry + "}";
        auto element = stringElement(text.c_str());
        if (*c.text == 0) {
            EXPECT_TRUE(element->errors().empty()) << c.entry;
            continue;
        }
        ASSERT_EQ(element->errors().size(), 1u) << c.entry;
        const auto& error = element->errors()[0];
        EXPECT_EQ(error.domain, "com.kestivo.displayConfiguration");
        EXPECT_EQ(error.code, -4);
        EXPECT_EQ(error.text, c.text);
        EXPECT_EQ(error.userInfo["element.key"], "speed");
        EXPECT_EQ(error.userInfo["NSLocalizedDescription"], c.text);
    }
    // An unnamed font number stays in the element; an unreadable colour stays 255; an unknown
    // font name, alignment or location reads as the first of its kind, as the display is sent.
    EXPECT_EQ(stringElement(R"({"type": "string", "font": 8})")->font(), 8);
    auto unknownNames = stringElement(
        R"({"type": "string", "font": "System99", "align": "middle", "location": "Fourth"})");
    EXPECT_EQ(unknownNames->font(), 0);
    EXPECT_EQ(unknownNames->align(), 0);
    EXPECT_EQ(unknownNames->location(), 0);
    EXPECT_EQ(stringElement(R"({"type": "string", "color": "purple"})")->color(), 255);
    // Without a key the element is named "(null)" and "element.key" is left out.
    auto keyless = stringElement(R"({"type": "string", "color": "x"})");
    EXPECT_EQ(keyless->errors()[0].text,
              "Invalid value (x) for key ('color') in elemment ('(null)') configuration ");
    EXPECT_FALSE(keyless->errors()[0].userInfo.contains("element.key"));
}

TEST(DisplayElement, UnknownKeysRecordErrorFive) {
    auto element = stringElement(R"({"type": "string", "key": "speed", "foo": 1, "page": 2})");
    ASSERT_EQ(element->errors().size(), 2u);
    EXPECT_EQ(element->errors()[0].code, -5);
    EXPECT_EQ(element->errors()[0].text, "Unknown key ('foo') in element ('speed') configuration ");
    EXPECT_EQ(element->errors()[0].userInfo["value"], 1);
    EXPECT_EQ(element->errors()[1].text,
              "Unknown key ('page') in element ('speed') configuration ");
    EXPECT_FALSE(element->dictionaryRepresentation().contains("foo"));

    // An image has no alignment: "alignment" is reported under "align" and not kept.
    auto bitmap = VLDisplayElement::instanceFromDictionary(
        json(R"({"type": "bitmap", "key": "logo", "alignment": "Left"})"));
    ASSERT_EQ(bitmap->errors().size(), 1u);
    EXPECT_EQ(bitmap->errors()[0].text, "Unknown key ('align') in element ('logo') configuration ");
    // A string takes "alignment" as its alignment.
    EXPECT_EQ(stringElement(R"({"type": "string", "alignment": "Right"})")->align(), 2);
}

TEST(DisplayElement, ColourParserAndNamer) {
    struct Case {
        VLJson value;
        int32_t color;
    };
    const Case cases[] = {
        {0, 0},
        {4, 4},
        {5, 255},
        {-1, 255},
        {"WHITE", 3},
        {"lightgrey", 2},
        {"Darkgrey", 1},
        {"black", 0},
        {"none", 4},
        {"", 4},
        {"grey", 255},
        {true, 255},
        {VLJson::array(), 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLDisplayElement::colorForValue(c.value), c.color) << c.value.dump();
    }
    EXPECT_EQ(VLDisplayElement::valueForColor(2), "LightGrey");
    EXPECT_EQ(VLDisplayElement::valueForColor(255), "");
    EXPECT_EQ(VLDisplayElement::valueForAlign(3), "VLeft");
    EXPECT_EQ(VLDisplayElement::valueForAlign(6), "");
    EXPECT_EQ(VLDisplayElement::valueForFont(20), "System24");
    EXPECT_EQ(VLDisplayElement::valueForFont(8), "8");
}

TEST(DisplayElement, UnreadableColourIsWrittenEmptyAndReadBackAsNone) {
    auto rect = VLDisplayElement::instanceFromDictionary(
        json(R"({"type": "rect", "key": "box", "color": "purple"})"));
    ASSERT_EQ(rect->errors().size(), 1u);
    auto written = rect->dictionaryRepresentation();
    EXPECT_EQ(written["color"], "");
    EXPECT_EQ(written["fillColor"], "None");
    auto again = std::dynamic_pointer_cast<VLDisplayElementRect>(
        VLDisplayElement::instanceFromDictionary(written));
    EXPECT_EQ(again->color(), VLDisplayColorNone);
    EXPECT_TRUE(again->errors().empty());
}

TEST(DisplayElement, FrameParsing) {
    auto rect = VLDisplayElement::rectForValue(json("[1, 2, 30, 40]"));
    EXPECT_EQ(rect, (VLDisplayRect{1, 2, 30, 40}));
    EXPECT_TRUE(VLDisplayElement::rectForValue(json("[1, 2, 3]")).isNull());
    EXPECT_TRUE(VLDisplayElement::rectForValue(json("[1, 2, 3, 4, 5]")).isNull());
    // Values are kept as single-precision floats.
    EXPECT_EQ(VLDisplayElement::rectForValue(json("[1.1, 0, 0, 0]")).x, double(1.1f));
    // Beyond the float range becomes infinite, not undefined.
    EXPECT_TRUE(std::isinf(VLDisplayElement::rectForValue(json("[1e300, 0, 0, 0]")).x));
}

TEST(DisplayElement, FrameBytesNeverConvertOutOfRange) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        uint8_t byte;
    };
    const Case cases[] = {
        {64, 64}, {20.9, 20}, {-1, 0xFF}, {-1.5, 0xFF}, {256, 0},  {300.7, 44},
        {inf, 0}, {-inf, 0},  {NAN, 0},   {3e9, 0},     {-3e9, 0}, {2147483647.0, 0xFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLDisplayElement::frameByte(c.value), c.byte) << c.value;
    }
    // The null rectangle is written as zeros in the record and as a frame of zeros in JSON.
    VLDisplayElementRect rect;
    rect.setFrame(VLDisplayRect::null());
    EXPECT_EQ(hex(*rect.binaryRepresentationForVersion(3)), "03 FF 00 00 00 00 00 00 04");
    EXPECT_EQ(rect.dictionaryRepresentation()["frame"].dump(), "[0.0,0.0,0.0,0.0]");
}

TEST(DisplayElement, WrittenFormsOfEachKind) {
    auto string = stringElement(
        R"({"type": "string", "key": "speed", "frame": [0, 0, 64, 20], "font": "System24",
            "color": 3, "userDictionary": {"b": 1, "a": 2}, "comment": "c"})");
    EXPECT_EQ(string->dictionaryRepresentation().dump(),
              R"({"type":"string","key":"speed","comment":"c","userDictionary":{"b":1,"a":2},)"
              R"("frame":[0.0,0.0,64.0,20.0],"hidden":false,"font":"System24","align":"Left",)"
              R"("color":"White","value":"","bold":false,"constant":false,"maxLength":18,)"
              R"("location":"Custom"})");
    auto bitmap = VLDisplayElement::instanceFromDictionary(json(
        R"({"type": "bitmap", "key": "logo", "imageBase64": "AQID", "transparentColor": "x"})"));
    auto written = bitmap->dictionaryRepresentation();
    EXPECT_EQ(written["value"], "AQID");
    EXPECT_EQ(written["transparentColor"], 255);  // a number, not a name
    auto group = VLDisplayElement::instanceFromDictionary(
        json(R"({"type": "group", "key": "hr", "groupId": 7, "elements": []})"));
    EXPECT_EQ(group->dictionaryRepresentation().dump(),
              R"({"type":"group","key":"hr","frame":[0.0,0.0,0.0,0.0],"hidden":false,)"
              R"("elements":[],"groupId":"7"})");
    auto noList = VLDisplayElement::instanceFromDictionary(json(R"({"type": "group"})"));
    EXPECT_FALSE(noList->dictionaryRepresentation().contains("elements"));
}

TEST(DisplayElement, GroupChildrenAndTheirPage) {
    auto page = VLDisplayPage::instanceFromDictionary(json(R"({"key": "main", "elements": [
        {"type": "group", "key": "hr", "elements": [{"type": "rect", "key": "a"}, 5,
                                                    {"type": "string", "key": "b"}]}]})"));
    auto group = std::dynamic_pointer_cast<VLDisplayElementGroup>(page->elements()[0]);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->elements().size(), 2u);  // the 5 is skipped
    EXPECT_EQ(group->elements()[0]->group(), group);
    EXPECT_EQ(group->elements()[0]->page(), page);
    EXPECT_EQ(group->page(), page);

    auto notArray = VLDisplayElement::instanceFromDictionary(
        json(R"({"type": "group", "key": "g", "elements": "x"})"));
    ASSERT_EQ(notArray->errors().size(), 1u);
    EXPECT_EQ(notArray->errors()[0].text,
              "Unknown key ('elements') in element ('g') configuration ");
}

TEST(DisplayElement, GroupInsideGroupIsRefusedWhenReading) {
    auto group =
        std::dynamic_pointer_cast<VLDisplayElementGroup>(VLDisplayElement::instanceFromDictionary(
            json(R"({"type": "group", "key": "outer", "elements": [
            {"type": "group", "key": "inner", "elements": [{"type": "rect"}]},
            {"type": "rect", "key": "r"}]})")));
    ASSERT_EQ(group->elements().size(), 1u);
    EXPECT_EQ(group->elements()[0]->key(), "r");
    ASSERT_EQ(group->errors().size(), 1u);
    EXPECT_EQ(group->errors()[0].code, -4);
    EXPECT_EQ(group->errors()[0].text,
              "Invalid value (group) for key ('elements') in elemment ('outer') configuration ");
}

TEST(DisplayElement, UpdateRecords) {
    auto element = stringElement(R"({"type": "string", "key": "speed", "maxLength": 4,
                                     "frame": [1, 2, 30, 40], "hidden": true})");
    element->setBinaryKey(7);
    struct Case {
        std::string value;
        int64_t maxLength;
        const char* bytes;
    };
    const Case cases[] = {
        {"12345", 4, "07 00 04 31 32 33 34"},
        {"", 4, "07 00 00"},
        {"abcdefghijklmnopqrstuvwxyz", 18, "07 00 0E 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E"},
        {"7", 4, "07 0A 07"},
        {"12.5", 4, "07 0B 0C 05"},
        // A cut falls before a character it would split: "é" is two bytes.
        {"abé", 3, "07 00 02 61 62"},
        {"abcdef", -5, "07 00 00"},
        {"abcdef", 1000, "07 00 06 61 62 63 64 65 66"},
    };
    for (const auto& c : cases) {
        element->setValue(c.value);
        element->setMaxLength(c.maxLength);
        EXPECT_EQ(hex(element->updateDataForProperty(0)), c.bytes) << c.value;
    }
    EXPECT_EQ(hex(element->updateDataForProperty(9)), "07 09 01");
    EXPECT_EQ(hex(element->updateDataForProperty(1)), "07 01 01 02 1E 28");
    EXPECT_EQ(hex(element->updateDataForProperty(4)), "07");

    VLDisplayElementRect rect;
    rect.setBinaryKey(3);
    EXPECT_EQ(hex(rect.updateDataForProperty(0)), "03");
}

TEST(DisplayElement, BitmapImage) {
    VLDisplayElementBitmap bitmap;
    bitmap.setFrame({0, 0, 4, 2});
    bitmap.setImageBase64("AQID");
    EXPECT_EQ(bitmap.imageData(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(bitmap.bitsPerPixel(), 3);
    EXPECT_EQ(hex(*bitmap.binaryRepresentationForVersion(3)),
              "06 FF 00 00 00 04 02 04 03 00 01 02 03");
    // Text that does not decode gives no image bytes; an empty text is sent hidden.
    bitmap.setImageBase64("AQI");
    EXPECT_EQ(hex(*bitmap.binaryRepresentationForVersion(3)), "06 FF 00 00 00 04 02 04 00 00");
    bitmap.setImageBase64("");
    EXPECT_EQ(hex(*bitmap.binaryRepresentationForVersion(3)), "06 FF 01 00 00 04 02 04 00 00");
    EXPECT_FALSE(bitmap.hidden());
    const std::pair<uint8_t, int32_t> pixels[] = {{0, 0}, {1, 3}, {2, 2}, {3, 1}, {4, 0}};
    for (const auto& [pixel, color] : pixels) {
        EXPECT_EQ(VLDisplayElementBitmap::colorForByte(pixel), color);
    }
}
