// Fixed seeds, each area's own: their scripts are run and checked, so that a change that
// breaks a rule one of them reaches fails here. Each area draws only from its own rows and the
// world events it names, so that rows another area adds leave its scripts as they are. Seeds
// are picked with `explore --held COUNT --only REGEX` (the first seeds whose scripts hold),
// with a later one taken where the first leave out a row or event of the area, or do not reach
// what the area is for (an ANT-FS seed whose download is answered); kept to a few seconds of
// processor time.

#include <gtest/gtest.h>

#include "explorer/tests/SeedAreas.h"

namespace {

TEST(Seeds, HoldTheirRules) {
    explorer::expectSeedsHold(explorer::seedAreas());
}

}  // namespace
