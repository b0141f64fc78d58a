// Seeds whose scripts ask from a second thread while the main one runs the queues: run under
// ThreadSanitizer in CI (a data race is a breach too).

#include <gtest/gtest.h>

#include "explorer/tests/SeedAreas.h"

namespace {

TEST(ThreadSeeds, HoldTheirRules) {
    explorer::expectSeedsHold(explorer::threadSeedAreas());
}

}  // namespace
