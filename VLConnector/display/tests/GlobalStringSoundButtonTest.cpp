#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VLConnector/display/VLDisplayButton.h"
#include "VLConnector/display/VLDisplayGlobalString.h"
#include "VLConnector/display/VLDisplaySound.h"

TEST(DisplayGlobalString, UnknownKeysAreKeptAndWrittenBack) {
    auto string = VLDisplayGlobalString::instanceFromDictionary(
        json(R"({"key": "title", "value": "Ride", "color": 3})"));
    EXPECT_EQ(string->undefinedKeys()["color"], 3);
    EXPECT_EQ(string->dictionaryRepresentation().dump(),
              R"({"key":"title","value":"Ride","constant":false,"maxLength":18,"color":3})");

    auto twice = VLDisplayGlobalString::instanceFromDictionary(
        json(R"({"key": "t", "a": 1, "b": 2, "a": 5})"));
    EXPECT_EQ(twice->undefinedKeys().size(), 2u);
    EXPECT_EQ(twice->undefinedKeys()["a"], 5);
    // A value the field cannot hold is kept too, rather than lost.
    auto odd = VLDisplayGlobalString::instanceFromDictionary(json(R"({"value": 12})"));
    EXPECT_EQ(odd->value(), std::nullopt);
    EXPECT_EQ(odd->dictionaryRepresentation()["value"], 12);
}

TEST(DisplayGlobalString, RecordAndUpdate) {
    VLDisplayGlobalString string;
    string.setKey("title");
    string.setValue("Hi");
    string.setSource(2);
    string.setBinaryKey(1);
    EXPECT_EQ(hex(string.binaryRepresentationForVersion(3)), "09 06 00 02 01 12 02 48 69");
    EXPECT_EQ(hex(string.binaryRepresentationForVersion(1)), "09 06 00 02 01 12 02 48 69");
    string.setConstant(true);
    EXPECT_EQ(hex(string.binaryRepresentationForVersion(3)), "09 06 00 02 01 00 02 48 69");

    string.setValue("abcdefghijklmnopqrstuvwxyz");
    auto update = string.updateData();
    EXPECT_EQ(update.size(), 22u);
    EXPECT_EQ(hex({update.begin(), update.begin() + 5}), "02 01 00 12 61");
    string.setValue("42");
    EXPECT_EQ(hex(string.updateData()), "02 01 0A 2A");
    string.setMaxLength(-3);
    string.setValue("abc");
    EXPECT_EQ(hex(string.updateData()), "02 01 00 00");
}

TEST(DisplayGlobalString, PrettyDescription) {
    VLDisplayGlobalString string;
    string.setValue("Hé");
    string.setSource(2);
    string.setBinaryKey(1);
    string.setMaxLength(40);
    EXPECT_EQ(string.prettyBinaryDescriptionForVersionOld(3),
              "GlobalString (0x09) len=7 source=0x02 key=0x01 maxLength=40 strLen=3 "
              "(('H' U+0048) ('é' U+00E9) )");
    EXPECT_EQ(string.prettyBinaryDescriptionForVersion(3),
              "GlobalString (0x09) len=7 source=0x02 key=0x01 maxLength=18 strLen=3 "
              "(('H' U+0048) ('é' U+00E9) )");
    string.setValue(std::string("A\xC3", 2));
    string.setConstant(true);
    EXPECT_EQ(string.prettyBinaryDescriptionForVersionOld(3),
              "GlobalString (0x09) len=6 source=0x02 key=0x01 constant strLen=2 "
              "(('A' U+0041) )The string is not well-formed");
}

TEST(DisplaySound, ToneStrings) {
    struct Case {
        const char* value;
        std::optional<std::vector<VLDisplayTone>> tones;  // none: tonesOld gives nil
    };
    const Case cases[] = {
        {"C4 200, P 100, A4 400", std::vector<VLDisplayTone>{{261, 200}, {0, 100}, {440, 400}}},
        {"A4 500", std::vector<VLDisplayTone>{{440, 500}}},
        {"A4 500 C5", std::nullopt},
        {"A4 500,", std::vector<VLDisplayTone>{{440, 500}, {0, 100}}},
        {"880 250, beep 50", std::vector<VLDisplayTone>{{880, 250}, {1, 50}}},
        {"c#4 100, x 100", std::vector<VLDisplayTone>{{277, 100}, {0, 100}}},
        {"C4, D4 300", std::vector<VLDisplayTone>{{261, 100}, {293, 300}}},
        {"A4  300, B4 20", std::vector<VLDisplayTone>{{440, 100}, {493, 20}}},
        {" vibrate 1/s, P 5 \n", std::vector<VLDisplayTone>{{2, 10}, {0, 5}}},
        {"C4 200 P 100", std::vector<VLDisplayTone>{{261, 200}, {0, 100}}},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        VLDisplaySound sound;
        sound.setValue(c.value);
        EXPECT_EQ(sound.tones(), c.tones.value_or(std::vector<VLDisplayTone>{})) << c.value;
        if (std::string(c.value).find(',') == std::string::npos) {
            EXPECT_EQ(sound.tonesOld(), c.tones) << c.value;
        }
    }
}

TEST(DisplaySound, RecordAndDescriptions) {
    auto sound =
        VLDisplaySound::instanceFromDictionary(json(R"({"key": "go", "value": "A4 100", "x": 1})"));
    sound->setSource(2);
    sound->setBinaryKey(1);
    EXPECT_EQ(hex(sound->binaryRepresentationForVersion(3)), "08 08 00 02 01 01 00 B8 01 64 00");
    EXPECT_EQ(sound->dictionaryRepresentation().dump(), R"({"key":"go","value":"A4 100","x":1})");
    EXPECT_EQ(sound->prettyBinaryDescriptionForVersion(3),
              "Sound (0x08) len=8 source=0x02 key=0x01 count=1 (440 Hz for 100ms) ");
    EXPECT_EQ(sound->prettyBinaryDescriptionForVersionOld(3),
              "Sound (0x08) len=8 source=0x02 key=0x01 count=1 (440 Hz for 100ms) ");
    // An odd older tone string gives no tones.
    sound->setValue("A4 100 B4");
    EXPECT_EQ(hex(sound->binaryRepresentationForVersion(3)), "08 04 00 02 01 00 00");
}

TEST(DisplayButton, KeepsEveryEntryOnItsOwn) {
    auto button = VLDisplayButton::instanceFromDictionary(json(
        R"({"key": "buttonFrontTouched", "action": "systemActionYes", "sound": "beep", "extra": [1]})"));
    EXPECT_EQ(
        button->dictionaryRepresentation().dump(),
        R"({"key":"buttonFrontTouched","action":"systemActionYes","sound":"beep","extra":[1]})");
    EXPECT_TRUE(button->description().ends_with(
        "\n - keybuttonFrontTouched \n - action=systemActionYes \n - sound=beep"));
}
