// The explorer's runs keep preferences of their own: what the library saves there (a scale's
// last sync, for one) neither reaches the user's folders nor carries over into the next run.

#include <gtest/gtest.h>

#include <filesystem>

#include "VLConnector/sensors/weightscale/VLWeightScaleConnection.h"
#include "explorer/Runner.h"
#include "platform/plist/UserDefaults.h"
#include "platform/testing/ScratchFolder.h"

namespace {

using namespace explorer;

TEST(Preferences, EachRunHasItsOwnAndTheUsersAreLeftAlone) {
    platform::testing::ScratchHome home("explorer-preferences");
    // The program's store as it is at start-up, in this home.
    platform::UserDefaults::setStandardDomain("sensorweave");
    const auto tables = allTables();

    // Histories asked of the scale: each one answered is its last sync.
    Script syncs{1, {}};
    for (uint64_t arg = 0; arg < 12; ++arg) {
        syncs.steps.push_back({"scale.requestHistory", arg});
        syncs.steps.push_back({"time.pass", 3});
    }
    ASSERT_TRUE(runScript(tables, syncs).ok());
    EXPECT_TRUE(platform::UserDefaults::standard().object(kVLBTLEScaleLastSyncTimeKey).isNumber())
        << "the script is to sync the scale";
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));

    // The next run starts without the last one's sync.
    ASSERT_TRUE(runScript(tables, Script{2, {{"time.pass", 1}}}).ok());
    EXPECT_TRUE(platform::UserDefaults::standard().object(kVLBTLEScaleLastSyncTimeKey).isNull());
}

}  // namespace
