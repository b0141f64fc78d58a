#include <gtest/gtest.h>

#include <string>

#include "platform/text/SafeField.h"

using platform::text::safeField;

namespace {

struct Case {
    const char* what;
    std::string in;
    std::string out;
};

TEST(SafeField, KeepsTextInItsField) {
    const Case cases[] = {
        {"plain text unchanged", "PULSR 1A2B - 2.0", "PULSR 1A2B - 2.0"},
        {"UTF-8 unchanged", "Zürich \xE2\x82\xAC \xF0\x9F\x9A\xB2",
         "Zürich \xE2\x82\xAC \xF0\x9F\x9A\xB2"},
        {"field separator", "a|b", "a\\x7Cb"},
        {"escape character itself", "a\\x7C", "a\\x5Cx7C"},
        {"line ends", "one\r\ntwo\n", "one\\x0D\\x0Atwo\\x0A"},
        {"NUL and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
        {"C1 control and line separator",
         "a\xC2\x85"
         "b\xE2\x80\xA8",
         "a\\u0085b\\u2028"},
        {"stray continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
        {"overlong form of /", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"character cut short at the end", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"Latin-1 byte", "caf\xE9!", "caf\xEF\xBF\xBD!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeField(c.in), c.out) << c.what;
}

TEST(SafeField, LengthIsBounded) {
    EXPECT_EQ(safeField(std::string(10, 'x'), 10), std::string(10, 'x'));  // fits exactly
    EXPECT_EQ(safeField(std::string(11, 'x'), 10), "xxxxxxx...");
    // Never cut inside an escape or a character.
    EXPECT_EQ(safeField("abcdef|g", 10), "abcdef...");
    EXPECT_EQ(safeField("abcde\xE2\x82\xAC\xE2\x82\xAC", 10), "abcde...");

    // A word of 10 MB comes out at the default bound.
    const std::string huge(10 * 1024 * 1024, 'w');
    const std::string out = safeField(huge);
    EXPECT_EQ(out.size(), platform::text::kMaxFieldBytes);
    EXPECT_EQ(out.substr(out.size() - 3), "...");
}

}  // namespace
