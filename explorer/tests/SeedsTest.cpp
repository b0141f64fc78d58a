// Fixed seeds, each area's own: their scripts are run and checked, so that a change that
// breaks a rule one of them reaches fails here. Each area draws only from its own rows and the
// world events it names, so that rows another area adds leave its scripts as they are. Seeds
// are picked with `explore --held COUNT --only REGEX` (the first seeds whose scripts hold);
// kept to a few seconds of processor time.

#include <gtest/gtest.h>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "explorer/Generator.h"
#include "explorer/Runner.h"
#include "explorer/tests/SeedAreas.h"

namespace {

using namespace explorer;

TEST(Seeds, HoldTheirRules) {
    VLSilentDebugLogger silent;
    VLDebugLogger::setDelegate(&silent);
    const auto tables = allTables();
    for (const auto& area : seedAreas()) {
        GeneratorOptions options;
        options.only = area.only;
        for (uint64_t seed : area.seeds) {
            const auto script = generateScript(tables, seed, options);
            const auto result = runScript(tables, script);
            EXPECT_TRUE(result.error.empty()) << area.name << " seed " << seed << ": " << result.error;
            for (const auto& b : result.breaches)
                ADD_FAILURE() << area.name << " seed " << seed << ": " << b.rule << " "
                              << b.subject << ": " << b.detail << "\n"
                              << printScript(script);
        }
    }
    VLDebugLogger::setDelegate(nullptr);
}

}  // namespace
