#include <gtest/gtest.h>

#include "explorer/Stage.h"

namespace {

TEST(Coverage, Placeholder) {
    EXPECT_FALSE(explorer::allTables().events.empty());
}

}  // namespace
