// Seeds whose scripts ask from a second thread while the main one runs the queues: run under
// ThreadSanitizer in CI (a data race is a breach too).

#include <gtest/gtest.h>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "explorer/Generator.h"
#include "explorer/Runner.h"
#include "explorer/tests/SeedAreas.h"

namespace {

using namespace explorer;

TEST(ThreadSeeds, HoldTheirRules) {
    VLSilentDebugLogger silent;
    VLDebugLogger::setDelegate(&silent);
    const auto tables = allTables();
    for (const auto& area : threadSeedAreas()) {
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
