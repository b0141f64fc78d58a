// The console's main loop on the real clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/runtime/DispatchQueue.h"
#include "sensorweave/ConsoleProgram.h"

using namespace std::chrono_literals;

// Main-queue work is served when it falls due, not after a pause: five hops 10 ms apart, as a
// connect's callbacks follow one another, end long before a bound that a loop pausing one second
// after every turn would pass (it would take four seconds).
TEST(ConsoleMainLoop, ServesMainQueueWorkWhenItFallsDue) {
    const auto main = platform::DispatchQueue::main();
    std::atomic<bool> stopped{false};
    int hops = 0;
    bool timedOut = false;
    platform::Cancellable next;
    std::function<void()> hop = [&] {
        if (++hops == 5)
            stopped = true;
        else
            next = main->asyncAfter(10ms, hop);
    };
    main->async(hop);
    const platform::Cancellable bound = main->asyncAfter(2500ms, [&] {
        timedOut = true;
        stopped = true;
    });

    sensorweave::ConsoleProgram::runMainLoop(stopped);
    bound.cancel();
    next.cancel();
    EXPECT_EQ(hops, 5);
    EXPECT_FALSE(timedOut);
}
