#include <gtest/gtest.h>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/display/VLDisplayEchoCharacters.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/VLDisplayTextAdaptation.h"
#include "VLConnector/display/VLDisplayUTF8Decoder.h"

TEST(DisplayTextAdaptation, EachDisplayReceivesTheLettersItHas) {
    VLDisplayElementString plain, smallLetters;
    smallLetters.setFont(5);
    struct Case {
        int32_t subtype;
        const VLDisplayElement* element;
        std::string text;
        std::string received;
    };
    const Case cases[] = {
        // Accents fold to the base letter, ligatures to their letters; anything else outside
        // 0x21..0x7F is one space, the space itself, a tab or a broken sequence included.
        {VL_SENSOR_SUBTYPE_GLANX, &plain,
         "Gr\xC3\xB6\xC3\x9F"
         "e 5\xC2\xB0"
         "C",
         "Grosse 5 C"},
        {VL_SENSOR_SUBTYPE_GLANX, nullptr,
         "\xC5\x92uvre \xC3\x86sir \xC3\x98rsted \xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "OEuvre AEsir Orsted Lodz"},
        {VL_SENSOR_SUBTYPE_GLANX, &plain, "a\tb\xC3 \xE2\x82\xAC~\x7F", "a b   ~\x7F"},
        {VL_SENSOR_SUBTYPE_GLANX, &plain, "12.5", "12.5"},
        // Any letter whose canonical decomposition starts with a Latin letter folds to it,
        // however many marks it carries: Romanian, Vietnamese, pinyin, Latin Extended
        // Additional.
        {VL_SENSOR_SUBTYPE_GLANX, &plain, "Bra\u0219ov \u021Aara", "Brasov Tara"},
        {VL_SENSOR_SUBTYPE_GLANX, &plain, "Vi\u1EC7t \u0110\u00E0 N\u1EB5ng \u01A1\u01B0",
         "Viet Da Nang ou"},
        {VL_SENSOR_SUBTYPE_GLANX, nullptr, "L\u01DA L\u01D8 \u01CE\u1E3F", "Lu Lu am"},
        {VL_SENSOR_SUBTYPE_TIMEX, &plain, "L\u01DA", "LU"},
        {VL_SENSOR_SUBTYPE_TIMEX, &smallLetters, "Bra\u0219ov", "Brasov"},
        // Letters without one keep our own letters; a sign whose decomposition starts with
        // another sign is no letter ("≠" is not "="), nor is a letter of another script.
        {VL_SENSOR_SUBTYPE_GLANX, nullptr, "\u00D0\u00FEr \u0127 \u0131 \u0142 \u014B \u017F",
         "Dthr h i l n s"},
        // A letter written on one of those letters folds as that letter does: "Ǽ" is "Æ" with
        // an accent, "Ǿ" "Ø" with one, also when the accent is written on its own.
        {VL_SENSOR_SUBTYPE_GLANX, nullptr,
         "\u01FC\u01FD \u01E2\u01E3 \u01FE\u01FF \u00D8\u0301 \u1E9B", "AEae AEae Oo O s"},
        {VL_SENSOR_SUBTYPE_TIMEX, &plain, "Tr\u01FFndelag \u01FDble", "TRONDELAG AEBLE"},
        {VL_SENSOR_SUBTYPE_GLANX, nullptr, "1\u22602 \u0439 \u03AC \uAC00",
         "1 2" + std::string(6, ' ')},
        // Timex: upper case too, but for font 5, which has small letters.
        {VL_SENSOR_SUBTYPE_TIMEX, &plain,
         "Stra\xC3\x9F"
         "e \xC3\xA9t\xC3\xA9",
         "STRASSE ETE"},
        {VL_SENSOR_SUBTYPE_TIMEX, &smallLetters,
         "Stra\xC3\x9F"
         "e \xC3\xA9t\xC3\xA9",
         "Strasse ete"},
        {VL_SENSOR_SUBTYPE_TIMEX, nullptr,
         "\xE1\xBA\x9E"
         "x",
         "SSX"},
        // The Echo watches take every text as it is, but for a letter their fonts cannot
        // draw: it folds to the nearest letter they have, the letter with as many of its marks
        // as they draw, those written first kept first (Vietnamese "ệ", "ẵ" and "ớ" as "ê", "ă"
        // and "ơ", their tone marks dropped; "Ǽ" as "Æ", "ᾶ" as "α"), else to the letters GLANX
        // takes; a character without a letter to fold to stays as it is.
        {VL_SENSOR_SUBTYPE_ECHO, &plain, "Vi\u1EC7t Nam \u0110\u00E0 N\u1EB5ng",
         "Vi\u00EAt Nam \u0110\u00E0 N\u0103ng"},
        {VL_SENSOR_SUBTYPE_ECHO_FIT, nullptr, "Ph\u01B0\u1EDBc \u1EE3 \u1EAD \u1EF1 \u1EDF",
         "Ph\u01B0\u01A1c \u01A1 \u00E2 \u01B0 \u01A1"},
        {VL_SENSOR_SUBTYPE_ECHO_FIT, nullptr, "\u01FC \u1FB6 \u1E9E \u0457 \u4E2D",
         "\u00C6 \u03B1 SS \u00EF \u4E2D"},
        // The Cyrillic letters the fonts lack, of the alphabets that add to the Russian one,
        // upper and lower case: Ukrainian, Serbian and Macedonian, Belarusian, Kazakh.
        {VL_SENSOR_SUBTYPE_ECHO, &plain, "\u041A\u0438\u0457\u0432", "\u041A\u0438\u00EF\u0432"},
        {VL_SENSOR_SUBTYPE_ECHO, nullptr, "\u0456\u0406 \u0457\u0407 \u0454\u0404 \u0491\u0490",
         "iI \u00EF\u00CF \u0435\u0415 \u0433\u0413"},
        {VL_SENSOR_SUBTYPE_ECHO_FIT, nullptr,
         "\u0452\u0402 \u0458\u0408 \u0459\u0409 \u045A\u040A \u045B\u040B \u045F\u040F",
         "\u0111\u0110 jJ ljLj njNj \u0107\u0106 d\u017ED\u017E"},
        {VL_SENSOR_SUBTYPE_ECHO, &plain, "\u0453\u0403 \u045C\u040C \u0455\u0405 \u045E\u040E",
         "\u0433\u0413 \u043A\u041A sS \u0443\u0423"},
        {VL_SENSOR_SUBTYPE_ECHO_FIT, &plain,
         "\u04D9\u04D8 \u0493\u0492 \u049B\u049A \u04A3\u04A2 \u04E9\u04E8 "
         "\u04B1\u04B0 \u04AF\u04AE \u04BB\u04BA",
         "\u044D\u042D \u0433\u0413 \u043A\u041A \u043D\u041D \u043E\u041E "
         "\u0443\u0423 \u0443\u0423 hH"},
        // Tatar, Bashkir, Chuvash, Tajik, Uzbek and Azerbaijani: a letter with a descender or
        // a hook as the Russian letter it is made from.
        {VL_SENSOR_SUBTYPE_ECHO, &plain,
         "\u0497\u0496 \u04A1\u04A0 \u0499\u0498 \u04AB\u04AA \u04B7\u04B6 \u04B3\u04B2 "
         "\u04B9\u04B8 \u049D\u049C",
         "\u0436\u0416 \u043A\u041A \u0437\u0417 \u0441\u0421 \u0447\u0427 \u0445\u0425 "
         "\u0447\u0427 \u043A\u041A"},
        {VL_SENSOR_SUBTYPE_ECHO_FIT, nullptr, "\u04D1\u04D7 \u04E3\u04EF \u04F3",
         "\u0430\u0435 \u0438\u0443 \u0443"},
        // The schwa of Azerbaijani's Latin alphabet is an "e" on every model.
        {VL_SENSOR_SUBTYPE_ECHO, &plain, "G\u0259nc\u0259 \u018Fli", "Gence Eli"},
        {VL_SENSOR_SUBTYPE_GLANX, &plain, "G\u0259nc\u0259 \u018Fli", "Gence Eli"},
        {VL_SENSOR_SUBTYPE_TIMEX, &plain, "G\u0259nc\u0259", "GENCE"},
        {VL_SENSOR_SUBTYPE_ECHO, &plain, "\u0219\u021B \u01A1\u01B0 \u00FC\u0151",
         "\u0219\u021B \u01A1\u01B0 \u00FC\u0151"},
        {VL_SENSOR_SUBTYPE_ECHO, &plain,
         "Gr\xC3\xB6\xC3\x9F"
         "e\t",
         "Gr\xC3\xB6\xC3\x9F"
         "e\t"},
        {VL_SENSOR_SUBTYPE_ECHO_FIT, nullptr, "\xE2\x82\xAC", "\xE2\x82\xAC"},
        // Combining accents compose with their letter before anything else, on every model; a
        // mark with no letter to compose with adds nothing, not a blank inside the word.
        {VL_SENSOR_SUBTYPE_GLANX, &plain,
         "U\xCC\x88"
         "ber Cafe\xCC\x81",
         "Uber Cafe"},
        {VL_SENSOR_SUBTYPE_TIMEX, &plain,
         "U\xCC\x88"
         "ber Cafe\xCC\x81",
         "UBER CAFE"},
        {VL_SENSOR_SUBTYPE_ECHO, &plain,
         "U\xCC\x88"
         "ber Cafe\xCC\x81",
         "\xC3\x9C"
         "ber Caf\xC3\xA9"},
        {VL_SENSOR_SUBTYPE_ECHO_FIT, nullptr,
         "q\xCC\x81"
         "a \xCC\x88x",
         "qa x"},
        {VL_SENSOR_SUBTYPE_GLANX, nullptr,
         "q\xCC\x81"
         "a",
         "qa"},
        // Bytes that are not UTF-8 never reach a display: each bad sequence (a stray byte, a cut
        // sequence, an encoded surrogate, an overlong form, a run of continuation bytes) is one
        // space, on every model.
        {VL_SENSOR_SUBTYPE_ECHO, &plain,
         "A\xFF"
         "B",
         "A B"},
        {VL_SENSOR_SUBTYPE_ECHO, &plain, "A\xE2\x82", "A "},
        {VL_SENSOR_SUBTYPE_ECHO, &plain,
         "A\xE2\x82"
         "B",
         "A B"},
        {VL_SENSOR_SUBTYPE_ECHO, &plain,
         "A\xED\xA0\x80"
         "B",
         "A B"},
        {VL_SENSOR_SUBTYPE_ECHO, &plain,
         "A\xC0\xAF"
         "B",
         "A B"},
        {VL_SENSOR_SUBTYPE_ECHO_FIT, nullptr,
         "A\x80\x80\x80"
         "B\xF4\x90\x80\x80",
         "A B "},
        {VL_SENSOR_SUBTYPE_GLANX, &plain,
         "A\xED\xA0\x80"
         "B\xFF",
         "A B "},
        {VL_SENSOR_SUBTYPE_TIMEX, &plain,
         "a\xC3"
         "b",
         "A B"},
        {VL_SENSOR_SUBTYPE_GLANX, &plain, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VLDisplayAdaptedText(c.text, c.subtype, c.element), c.received) << c.text;
}

TEST(DisplayTextAdaptation, EveryFoldedLetterIsOneTheEchoFontsDraw) {
    // The letters of the Turkic and Tajik alphabets beyond the Russian one, and the schwa of
    // Azerbaijani's Latin one: each becomes a letter the watch draws, never a blank.
    const std::string letters =
        "\u0497\u0496\u04A1\u04A0\u0499\u0498\u04AB\u04AA\u04B7\u04B6\u04B3\u04B2\u04B9"
        "\u04B8\u049D\u049C\u0493\u0492\u049B\u049A\u04A3\u04A2\u04E9\u04E8\u04AF\u04AE"
        "\u04B1\u04B0\u04BB\u04BA\u04D9\u04D8\u04D1\u04D0\u04D7\u04D6\u04E3\u04E2\u04EF"
        "\u04EE\u04F3\u04F2\u045E\u040E\u0259\u018F";
    for (int32_t model : {VL_SENSOR_SUBTYPE_ECHO, VL_SENSOR_SUBTYPE_ECHO_FIT}) {
        auto received = VLDisplayAdaptedText(letters, model, nullptr);
        for (uint32_t c : VLDisplayCharactersOfUTF8(received))
            EXPECT_TRUE(echoEntryForCharacter(c) && c != ' ') << std::hex << c;
    }
}
