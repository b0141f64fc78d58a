// The main of every test binary: Google Test's, with a scratch home for the whole run, so that
// nothing a test does (nor any program it starts) reaches the home folder of whoever runs the
// tests. A test that needs a home of its own makes a ScratchHome.

#include <gtest/gtest.h>

#include "platform/testing/ScratchEnvironment.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The child a death test starts keeps its parent's scratch home: it would not live to
    // remove one of its own.
    if (GTEST_FLAG_GET(internal_run_death_test).empty())
        ::testing::AddGlobalTestEnvironment(
            new platform::testing::ScratchHomeEnvironment("test-home"));
    return RUN_ALL_TESTS();
}
