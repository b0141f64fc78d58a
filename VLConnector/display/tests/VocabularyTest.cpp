#include <gtest/gtest.h>

#include <cstdlib>

#include "VLConnector/display/VLDisplayEnumLookupEngine.h"
#include "VLConnector/display/VLDisplaySystemKeys.h"

using E = VLDisplayEnumLookupEngine;
using K = VLDisplaySystemKeys;

TEST(Vocabulary, CaseInsensitiveLookups) {
    struct Case {
        int64_t (*lookup)(const std::string&);
        const char* name;
        int64_t expected;
    };
    const Case cases[] = {
        {E::integerValueForCaseInsensitiveDisplayFont, "system24", 20},
        {E::integerValueForCaseInsensitiveDisplayFont, "SYSTEM24", 20},
        {E::integerValueForCaseInsensitiveDisplayFont, "System24", 20},
        {E::integerValueForCaseInsensitiveDisplayFont, "system39", 28},
        {E::integerValueForCaseInsensitiveDisplayFont, "Arial", 0},
        {E::integerValueForCaseInsensitiveDisplayConfigurationType, "app", 0},
        {E::integerValueForCaseInsensitiveDisplayConfigurationType, "APPLICATION", 0},
        {E::integerValueForCaseInsensitiveDisplayConfigurationType, "device", 2},
        {E::integerValueForCaseInsensitiveDisplayConfigurationType, "FACTORY", 1},
        {E::integerValueForCaseInsensitiveDisplaySoundNote, "a4", 440},
        {E::integerValueForCaseInsensitiveDisplaySoundNote, "c#4", 277},
        {E::integerValueForCaseInsensitiveDisplaySoundNote, "bb0", 29},
        {E::integerValueForCaseInsensitiveDisplaySoundNote, "beepvibrate", 3},
        {E::integerValueForCaseInsensitiveDisplaySoundNote, "H4", 0},
        {E::integerValueForCaseInsensitiveDisplaySoundNote, "A0", 27},
        {E::integerValueForCaseInsensitiveDisplaySoundNote, "C4", 261},
        {E::integerValueForCaseInsensitiveDisplaySoundNote, "F#3", 185},
        {E::integerValueForCaseInsensitiveDisplayButtonFunction, "SYSTEMACTIONno", 4},
        {E::integerValueForCaseInsensitiveDisplayLegacyButtonFunction, "hardwarepageleft", 1},
        {E::integerValueForCaseInsensitiveDisplayElementLocation, "tertiary", 3},
        {K::integerValueForCaseInsensitiveDisplaySystemStringKey, "SYSTEMSTRINGAPPLICATIONNAME",
         242},
        {K::integerValueForCaseInsensitiveDisplaySystemStringKey, "systemStringMobileDeviceName",
         241},
        {K::integerValueForCaseInsensitiveDisplaySystemStringKey, "systemStringInitialInform", 51},
        {K::integerValueForCaseInsensitiveDisplaySystemStringKey, "systemStringSystemTime", 46},
        {K::integerValueForCaseInsensitiveDisplaySystemSoundKey, "systemsoundalertdefault", 5},
        {K::integerValueForCaseInsensitiveDisplaySystemSoundCasioKey,
         "systemSoundCasioBuzzerVibratrionPattern1", 7},
        {K::integerValueForCaseInsensitiveDisplaySystemSoundTimexKey, "SYSTEMSOUNDTIMEXBEEP", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.lookup(c.name), c.expected) << c.name;
}

TEST(Vocabulary, ExactCaseLookupAndNames) {
    EXPECT_EQ(E::integerValueForDisplayFont("System24"), 20);
    EXPECT_EQ(E::integerValueForDisplayFont("system24"), 0);
    EXPECT_EQ(E::integerValueForDisplayFont("SYSTEM24"), 0);
    EXPECT_EQ(E::stringValueForDisplayFont(28), "System39");
    EXPECT_EQ(E::stringValueForDisplayFont(8), std::nullopt);
    EXPECT_EQ(E::stringValueForDisplaySoundNote(440), "A4");
    EXPECT_EQ(E::stringValueForDisplaySoundNote(261), std::nullopt);  // the table holds 261.6
    EXPECT_EQ(E::stringValueForDisplaySoundNote(0), "P");
    EXPECT_EQ(E::stringValueForDisplayElementType(2), std::nullopt);
    EXPECT_EQ(E::stringValueForDisplayElementType(9), "GlobalString");
    EXPECT_EQ(E::stringValueForDisplayButtonGesture(5), "buttonFrontTouched");
    EXPECT_EQ(K::stringValueForDisplaySystemSoundCasioKey(6), std::nullopt);
    EXPECT_EQ(K::stringValueForDisplaySystemStringKey(52), std::nullopt);
}

TEST(Vocabulary, NoteFrequenciesRoundToFourDigits) {
    auto table = E::lookupForDisplaySoundNote();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 112u);
    const std::pair<const char*, double> notes[] = {
        {"C0", 16.35}, {"C#0", 17.32},    {"A0", 27.5},   {"G1", 49},     {"F#2", 92.5},
        {"F#3", 185},  {"C4", 261.6},     {"A4", 440},    {"B5", 987.8},  {"C6", 1047},
        {"D8", 4699},  {"B8", 7902},      {"Eb3", 155.6}, {"Bb0", 29.14}, {"G#8", 6645},
        {"Beep", 1},   {"BeepVibrate", 3}};
    for (const auto& [name, hertz] : notes) {
        ASSERT_TRUE(table->count(name)) << name;
        EXPECT_DOUBLE_EQ(table->at(name), hertz) << name;
    }
}

TEST(Vocabulary, EveryNameRoundTripsThroughItsNumber) {
    using Fn = VLEnumLookupEngine::TablePtr (*)();
    using Name = std::optional<std::string> (*)(int64_t);
    struct Vocabulary {
        Fn table;
        Name name;
        size_t size;
    };
    const Vocabulary vocabularies[] = {
        {E::lookupForDisplayConfigurationType, E::stringValueForDisplayConfigurationType, 4},
        {E::lookupForDisplayFont, E::stringValueForDisplayFont, 18},
        {E::lookupForDisplayLegacyButtonFunction, E::stringValueForDisplayLegacyButtonFunction, 5},
        {E::lookupForDisplayButtonFunction, E::stringValueForDisplayButtonFunction, 5},
        {E::lookupForDisplayButtonGesture, E::stringValueForDisplayButtonGesture, 6},
        {E::lookupForDisplayElementType, E::stringValueForDisplayElementType, 6},
        {E::lookupForDisplayElementLocation, E::stringValueForDisplayElementLocation, 4},
        {K::lookupForDisplaySystemStringKey, K::stringValueForDisplaySystemStringKey, 53},
        {K::lookupForDisplaySystemSoundKey, K::stringValueForDisplaySystemSoundKey, 5},
        {K::lookupForDisplaySystemSoundCasioKey, K::stringValueForDisplaySystemSoundCasioKey, 6},
        {K::lookupForDisplaySystemSoundTimexKey, K::stringValueForDisplaySystemSoundTimexKey, 3},
    };
    for (const auto& vocabulary : vocabularies) {
        auto table = vocabulary.table();
        ASSERT_TRUE(table);
        EXPECT_EQ(table->size(), vocabulary.size);
        for (const auto& [name, number] : *table) {
            auto back = vocabulary.name(int64_t(number));
            ASSERT_TRUE(back) << name;
            // Only the configuration type 0 has two names.
            if (name != "Application") {
                EXPECT_EQ(*back, name);
            }
        }
    }
    // Whole-number notes come back by name too; fractional ones are not found by integer.
    for (const auto& [name, number] : *E::lookupForDisplaySoundNote()) {
        if (number == double(int64_t(number))) {
            EXPECT_EQ(E::stringValueForDisplaySoundNote(int64_t(number)), name);
        }
    }
}

TEST(Vocabulary, DerivedTablesAreBuiltOnceAndKept) {
    auto inverted = E::invertedLookupForDisplayFont();
    EXPECT_EQ(inverted, E::invertedLookupForDisplayFont());
    auto lower = E::lowerCaseLookupForKeyDisplayFont();
    EXPECT_EQ(lower, E::lowerCaseLookupForKeyDisplayFont());
    EXPECT_EQ(lower->at("system94"), 27);
}

// Clearing is for good in a process (registration runs once), so it runs in a child process.
TEST(VocabularyDeathTest, ClearedVocabularyStaysEmpty) {
    EXPECT_EXIT(
        {
            E::integerValueForCaseInsensitiveDisplayFont("System24");
            VLEnumLookupEngine::clearLookupForKey("DisplayFont");
            bool empty = E::integerValueForCaseInsensitiveDisplayFont("System24") == 0 &&
                         E::integerValueForDisplayFont("System24") == 0 &&
                         !E::stringValueForDisplayFont(20);
            bool othersKept = E::integerValueForCaseInsensitiveDisplaySoundNote("A4") == 440;
            VLEnumLookupEngine::clearLookups();
            bool allEmpty = E::integerValueForCaseInsensitiveDisplaySoundNote("A4") == 0;
            std::exit(empty && othersKept && allEmpty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
