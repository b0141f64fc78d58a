// Fixed seeds, each area's own: their scripts are run and checked, so that a change that
// breaks a rule one of them reaches fails here. Each area draws only from its own rows and the
// world events it names, so that rows another area adds leave its scripts as they are. Seeds
// are picked with `explore --held COUNT --only REGEX` (the first seeds whose scripts hold),
// with a later one taken where the first leave out a row or event of the area, or do not reach
// what the area is for (an ANT-FS seed whose download is answered); kept to a few seconds of
// processor time.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "explorer/tests/SeedAreas.h"

namespace {

using namespace explorer;

// One case per area: each is bounded by its own seeds (the ANT areas, whose radio runs in
// lockstep with the clock, take the most), runs beside the others, and fails on its own.
class Seeds : public ::testing::TestWithParam<SeedArea> {};

TEST_P(Seeds, HoldTheirRules) {
    expectSeedsHold({GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Areas, Seeds, ::testing::ValuesIn(seedAreas()),
                         [](const ::testing::TestParamInfo<SeedArea>& info) {
                             return testName(info.param.name);
                         });

// The events each set of seeds' scripts hold, by the name of what they are gathered under.
template <class Key>
std::map<std::string, std::set<std::string>> eventsHeld(const Tables& tables,
                                                        const std::vector<SeedArea>& areas,
                                                        Key key) {
    std::map<std::string, std::set<std::string>> held;
    for (const auto& area : areas) {
        GeneratorOptions options;
        options.only = area.only;
        for (uint64_t seed : area.seeds)
            for (const auto& step : generateScript(tables, seed, options).steps)
                if (tables.event(step.name))
                    held[key(area)].insert(step.name);
    }
    return held;
}

// Every event names the areas it acts in, and some fixed seed of each of them holds it: a new
// event is tried in CI from its first day. The second-thread seeds, run under
// ThreadSanitizer, hold every event that asks from a second thread.
TEST(SeedsOfEveryArea, HoldEveryEventOfTheirAreas) {
    const auto tables = allTables();
    auto held = eventsHeld(tables, seedAreas(), [](const SeedArea& a) { return a.world; });
    auto threads = eventsHeld(tables, threadSeedAreas(), [](const SeedArea&) { return ""; })[""];
    for (const auto& event : tables.events) {
        EXPECT_FALSE(event.areas.empty()) << event.name << " names no area it acts in";
        if (event.name.rfind("thread.", 0) == 0) {
            EXPECT_TRUE(threads.count(event.name))
                << event.name << ": no second-thread seed holds it";
            continue;
        }
        for (const auto& area : event.areas)
            EXPECT_TRUE(held[area].count(event.name))
                << event.name << ": no fixed seed of the " << area << " area holds it";
    }
}

}  // namespace
