#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/antkey/AntNetworkKey.h"

using platform::antkey::NetworkKey;
using platform::antkey::networkKeyFrom;

namespace {

const NetworkKey kFallback = {0x3C, 0x7E, 0x19, 0xD4, 0xA2, 0x58, 0xE6, 0x0B};
const NetworkKey kGiven = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

TEST(AntNetworkKey, TakenFromSixteenHexDigits) {
    struct Case {
        const char* value;
        NetworkKey key;
    } cases[] = {
        {nullptr, kFallback},             // unset
        {"", kFallback},                  // set to nothing
        {"0123456789ABCDEF", kGiven},     // upper case
        {"0123456789abcdef", kGiven},     // lower case
        {" 0123456789abcdef\n", kGiven},  // as a file's line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        std::string error;
        EXPECT_EQ(networkKeyFrom(c.value, kFallback, error), std::optional<NetworkKey>(c.key));
        EXPECT_EQ(error, "");
    }
}

TEST(AntNetworkKey, AnythingElseIsRefusedWithoutRepeatingTheValue) {
    const std::string start =
        "ANT_NETWORK_KEY: expected 16 hexadecimal digits (the 8 bytes of "
        "the ANT+ network key), found ";
    struct Case {
        const char* value;
        std::string error;
    } cases[] = {
        {"0123456789ABCDE", start + "15 characters"},
        {"0123456789ABCDEF0", start + "17 characters"},
        {"   ", start + "0 characters"},
        {"0x23456789ABCDEF", start + "a character that is not one at position 2"},
        {"0123456789ABCDEG", start + "a character that is not one at position 16"},
        {"01 23 45 67 89 AB CD EF", start + "23 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string error;
        EXPECT_EQ(networkKeyFrom(c.value, kFallback, error), std::nullopt);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
