// The world's ANT-FS host stops when it is let go, whatever its thread waits for on the ANT
// library's clock: the clock moves only when the explorer moves it, and at the end of a script
// nothing may be left to.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "ant_lib/system/ManualDSIClock.h"
#include "explorer/rows/WatchHost.h"
#include "sim/ant/SimAntAir.h"

namespace {

TEST(WatchHost, StopsWithoutTheLibraryClockMoving) {
    ManualDSIClock clock;
    auto air = std::make_shared<simant::SimAntAir>();
    auto host = std::make_unique<explorer::WatchHost>(air, 125);
    ASSERT_TRUE(host->start());
    // Searching, then between searches: every wait of its thread is on the manual clock.
    for (int i = 0; i < 100; ++i)
        clock.advance(50);
    auto stopped = std::async(std::launch::async, [&] { host.reset(); });
    const bool inTime = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the host's thread waited for the library clock to move";
    // Let a host that waits go, so that the test ends.
    while (stopped.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        clock.advance(50);
}

}  // namespace
