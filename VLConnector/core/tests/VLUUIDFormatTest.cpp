// Identifiers in the 8-4-4-4-12 form: known bytes, and new random ones.

#include <gtest/gtest.h>

#include <regex>

#include "VLConnector/core/VLUUIDFormat.h"

TEST(VLUUIDFormat, BytesInTextOrderUpperCase) {
    EXPECT_EQ(VLUUIDString({0x1B, 0x4E, 0x28, 0xBA, 0x2F, 0xA1, 0x4D, 0x2E, 0x88, 0x3F, 0x00, 0x16,
                            0xD3, 0xCC, 0xA4, 0x27}),
              "1B4E28BA-2FA1-4D2E-883F-0016D3CCA427");
    EXPECT_EQ(VLUUIDString({}), "00000000-0000-0000-0000-000000000000");
}

TEST(VLUUIDFormat, NewOnesAreVersionFourAndDiffer) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string first = VLNewUUIDString(), second = VLNewUUIDString();
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_TRUE(std::regex_match(second, form)) << second;
    EXPECT_NE(first, second);
}
