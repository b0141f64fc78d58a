#include <gtest/gtest.h>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "explorer/Generator.h"
#include "explorer/Runner.h"

namespace {

using namespace explorer;

// A fixed set of seeds, each script run and checked: a change that breaks a rule some seed
// reaches fails here. Kept to a few seconds of processor time.
TEST(Seeds, HoldTheirRules) {
    VLSilentDebugLogger silent;
    VLDebugLogger::setDelegate(&silent);
    const auto tables = allTables();
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        const auto script = generateScript(tables, seed);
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
