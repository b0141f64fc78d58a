#include <gtest/gtest.h>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "explorer/Generator.h"
#include "explorer/Runner.h"

namespace {

using namespace explorer;

// Seeds whose scripts ask from a second thread, run under ThreadSanitizer in CI.
TEST(ThreadSeeds, HoldTheirRules) {
    VLSilentDebugLogger silent;
    VLDebugLogger::setDelegate(&silent);
    const auto tables = allTables();
    GeneratorOptions options;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        const auto script = generateScript(tables, seed, options);
        const auto result = runScript(tables, script);
        EXPECT_TRUE(result.error.empty()) << result.error;
        for (const auto& b : result.breaches)
            ADD_FAILURE() << "seed " << seed << ": " << b.rule << " " << b.subject << ": "
                          << b.detail << "\n"
                          << printScript(script);
    }
    VLDebugLogger::setDelegate(nullptr);
}

}  // namespace
