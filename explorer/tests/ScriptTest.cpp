#include <gtest/gtest.h>

#include <algorithm>

#include "explorer/Generator.h"
#include "explorer/Script.h"
#include "explorer/Shrinker.h"
#include "explorer/Stage.h"

namespace {

using namespace explorer;

TEST(ScriptText, PrintsAndParsesBack) {
    Script script{42, {{"time.pass", 7}, {"link.drop.short", 18446744073709551615ull}}};
    const auto text = printScript(script, "two lines\nof comment");
    EXPECT_EQ(text,
              "seed 42\n# two lines\n# of comment\ntime.pass 7\nlink.drop.short "
              "18446744073709551615\n");
    std::string error;
    auto back = parseScript(text, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, script);
}

TEST(ScriptText, RefusesMalformedLinesSayingWhere) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 0: no \"seed N\" line"},
        {"time.pass 3\n", "line 1: a script starts with \"seed N\""},
        {"seed x\n", "line 1: \"x\" is not a number from 0 to 2^64-1"},
        {"seed 1\ntime.pass\n", "line 2: expected \"name number\", got \"time.pass\""},
        {"seed 1\n\n# c\ntime.pass -1\n", "line 4: \"-1\" is not a number from 0 to 2^64-1"},
        {"seed 1\ntime.pass 18446744073709551616\n",
         "line 2: \"18446744073709551616\" is not a number from 0 to 2^64-1"},
        {"seed 1\nti;me 4\n", "line 2: \"ti;me\" is not a step name"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseScript(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(ScriptText, ToleratesBlankLinesCommentsAndSpaces) {
    auto script = parseScript("# found by a campaign\n\nseed 9\n  a.b   5  \r\n#x\n");
    ASSERT_TRUE(script);
    EXPECT_EQ(*script, (Script{9, {{"a.b", 5}}}));
}

TEST(Shrinker, KeepsOnlyTheStepsTheBreachNeeds) {
    // A breach that needs "b 2" followed later by "d 4".
    Script script{1, {{"a", 1}, {"b", 2}, {"c", 3}, {"a", 5}, {"d", 4}, {"e", 6}, {"f", 7}}};
    auto breaches = [](const Script& s) {
        bool sawB = false;
        for (const auto& step : s.steps) {
            if (step == Step{"b", 2})
                sawB = true;
            if (sawB && step == Step{"d", 4})
                return true;
        }
        return false;
    };
    size_t runs = 0;
    auto shrunk = shrinkScript(script, [&](const Script& s) {
        ++runs;
        return breaches(s);
    });
    EXPECT_EQ(shrunk, (Script{1, {{"b", 2}, {"d", 4}}}));
    EXPECT_LT(runs, 40u);
}

TEST(Shrinker, StopsAtItsBudget) {
    Script script{1, {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}};
    size_t runs = 0;
    shrinkScript(script, [&](const Script&) { return ++runs, false; }, 3);
    EXPECT_EQ(runs, 3u);
}

TEST(Generator, SameSeedSameScriptEveryNameInTheTables) {
    const auto tables = allTables();
    for (uint64_t seed : {1ull, 2ull, 77ull, 123456789ull}) {
        const auto a = generateScript(tables, seed);
        EXPECT_EQ(a, generateScript(tables, seed));
        EXPECT_EQ(a.seed, seed);
        EXPECT_GE(a.steps.size(), 6u);
        EXPECT_LE(a.steps.size(), 40u);
        for (const auto& step : a.steps)
            EXPECT_TRUE(tables.row(step.name) || tables.event(step.name)) << step.name;
    }
}

TEST(Generator, OnlyTakesTheNamesAsked) {
    const auto tables = allTables();
    GeneratorOptions options;
    options.only = "^time\\.";
    for (const auto& step : generateScript(tables, 5, options).steps)
        EXPECT_EQ(step.name.rfind("time.", 0), 0u) << step.name;
}

// A campaign of one area draws only the world events that act on that area's devices: a link
// drop or a radio turned off does nothing to an ANT+ sensor, a stick pulled nothing to a
// Bluetooth LE one, and drawing them would leave the script with fewer steps that do anything.
TEST(Generator, DrawsOnlyEventsActingOnTheDevicesAsked) {
    const auto tables = allTables();
    const std::string everyWorldEvent = "|^(time|link|radio|device|app|thread|world)\\.";
    const struct {
        std::string only;
        std::string area;
    } cases[] = {
        {"^ant\\.", area::kAnt},
        {"^antfs\\.", area::kAntFS},
        {"^display\\.", area::kDisplay},
        {"^(heartRate|trainer)\\.", area::kBle},
    };
    for (const auto& c : cases) {
        GeneratorOptions options;
        options.only = c.only + everyWorldEvent;
        size_t events = 0;
        for (uint64_t seed = 1; seed <= 40; ++seed)
            for (const auto& step : generateScript(tables, seed, options).steps) {
                const Event* event = tables.event(step.name);
                if (!event)
                    continue;
                ++events;
                EXPECT_NE(std::find(event->areas.begin(), event->areas.end(), c.area),
                          event->areas.end())
                    << c.only << " seed " << seed << ": " << step.name << " acts on no " << c.area
                    << " device";
            }
        EXPECT_GT(events, 0u) << c.only;
    }
}

// An application works a device through its set-up before it asks of it: a run of one family
// asks its set-up rows in their order, waits, then asks of what they set up.
TEST(Generator, WorksADeviceThroughItsSetUpBeforeAskingOfIt) {
    Tables tables;
    auto row = [&](const std::string& surface, Row::Place place) {
        tables.rows.push_back({surface, [](Session&, uint64_t) {}, {}, place});
    };
    row("meter.open", Row::Place::SetUp);
    row("meter.close", Row::Place::End);
    row("meter.link", Row::Place::SetUp);
    for (const char* ask : {"meter.read", "meter.write", "meter.erase", "meter.list"})
        row(ask, Row::Place::Ask);
    for (const char* other : {"pump.start", "pump.stop", "pump.speed", "pump.level"})
        row(other, Row::Place::Ask);
    for (const char* event : {"time.pass", "link.drop", "device.refuses", "radio.off"})
        tables.events.push_back({event, [](Session&, uint64_t) {}});

    // The set-up in order, each step soon after the one before, then one of the asks.
    auto worksThrough = [](const Script& script) {
        const std::vector<std::string> chain = {"meter.open", "meter.link"};
        size_t at = 0, since = 0;
        for (const auto& step : script.steps) {
            if (at == chain.size() && step.name.rfind("meter.", 0) == 0 &&
                step.name != "meter.close" && step.name != "meter.open" && step.name != "meter.link")
                return true;
            if (at < chain.size() && step.name == chain[at]) {
                ++at;
                since = 0;
            } else if (++since > 3) {
                at = step.name == chain[0] ? 1 : 0;
                since = 0;
            }
        }
        return false;
    };
    size_t worked = 0;
    const uint64_t scripts = 200;
    for (uint64_t seed = 1; seed <= scripts; ++seed)
        worked += worksThrough(generateScript(tables, seed)) ? 1 : 0;
    // Most scripts that work the meter at all (about half of them, the others the pump).
    EXPECT_GT(worked, scripts / 4);
}

}  // namespace
