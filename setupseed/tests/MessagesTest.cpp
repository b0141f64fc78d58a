#include <gtest/gtest.h>

#include "setupseed/LocalizedStrings.h"

TEST(Smoke, Builds) {
    EXPECT_EQ(setupseed::LocalizedStrings::messageInRecord(3, 3), "Annuler");
}
