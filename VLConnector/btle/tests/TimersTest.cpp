#include <gtest/gtest.h>

#include <thread>

#include "VLConnector/btle/VLRSSITimer.h"
#include "VLConnector/btle/VLWatchdogTimer.h"
#include "VLConnector/btle/tests/SimFixture.h"
#include "platform/runtime/DispatchQueue.h"

using namespace btletest;

namespace {

struct TickCounter : VLRSSITimerDelegate {
    int ticks = 0;
    bool onMain = true;
    void rssiTimerTick() override {
        ++ticks;
        if (!platform::DispatchQueue::main()->isCurrent())
            onMain = false;
    }
};

}  // namespace

TEST(RSSITimer, TicksAtItsIntervalAndReadsOnlyWhileConnected) {
    SimFixture sim;
    auto timer = std::make_shared<VLRSSITimer>(sim.peripheral);
    EXPECT_DOUBLE_EQ(timer->timerInterval(), 1.0);
    auto counter = std::make_shared<TickCounter>();
    timer->startRSSITimer(counter);
    EXPECT_FALSE(timer->isRunning());  // re-posted to the main thread
    sim.runtime.advance(3050ms);
    EXPECT_EQ(counter->ticks, 3);
    EXPECT_TRUE(counter->onMain);
    EXPECT_EQ(sim.peripheral->rssi(), -60);  // read while connected

    timer->setTimerInterval(0.25);
    auto second = std::make_shared<TickCounter>();
    timer->startRSSITimer(second);  // one timer, the second delegate
    sim.runtime.advance(1010ms);
    EXPECT_EQ(counter->ticks, 3);
    EXPECT_EQ(second->ticks, 4);

    // Disconnected: it still ticks, without reading.
    sim.central->cancelPeripheralConnection(sim.peripheral);
    sim.runtime.advance(1s);
    EXPECT_EQ(second->ticks, 8);

    // A start followed at once by a stop, both from off the main thread, run in that order.
    timer->startRSSITimer(counter);
    timer->stopRSSITimer();
    sim.runtime.advance(2s);
    EXPECT_EQ(counter->ticks, 3);
    EXPECT_EQ(second->ticks, 8);
    EXPECT_FALSE(timer->isRunning());
}

// The last call made wins: a call made off the main thread, re-posted there, does nothing when
// it reaches the main thread after a later call made there.
TEST(RSSITimer, TheLastCallMadeWins) {
    SimFixture sim;
    auto timer = std::make_shared<VLRSSITimer>(sim.peripheral);
    auto counter = std::make_shared<TickCounter>();
    struct Case {
        const char* name;
        bool startLast;  // the main thread's call, made after the other thread's
    };
    for (const Case& c : {Case{"a stop made off the main thread, then a start on it", true},
                          Case{"a start made off the main thread, then a stop on it", false}}) {
        // The main thread's call runs after the other thread has made its call.
        platform::DispatchQueue::main()->async([&] {
            if (c.startLast)
                timer->startRSSITimer(counter);
            else
                timer->stopRSSITimer();
        });
        if (c.startLast)
            timer->stopRSSITimer();
        else
            timer->startRSSITimer(counter);
        sim.runtime.runUntilIdle();
        EXPECT_EQ(timer->isRunning(), c.startLast) << c.name;
    }
    timer->stopRSSITimer();
    sim.runtime.runUntilIdle();
}

// The same on real threads: the main thread, running its queue, lets another thread stop the
// timer and then starts it itself before that stop has reached it.
TEST(RSSITimerOnRealThreads, AStopFromAnotherThreadDoesNotUndoALaterStart) {
    auto timer = std::make_shared<VLRSSITimer>();
    timer->setTimerInterval(0.01);
    auto counter = std::make_shared<TickCounter>();
    auto main = platform::DispatchQueue::main();
    bool done = false;
    main->async([&] {
        std::thread other([&] { timer->stopRSSITimer(); });  // re-posted behind this block
        other.join();
        timer->startRSSITimer(counter);
        done = true;
    });
    const auto deadline = platform::Clock::now() + std::chrono::seconds(10);
    while (!done && platform::Clock::now() < deadline)
        main->drainMain(platform::Clock::now() + std::chrono::milliseconds(20));
    ASSERT_TRUE(done);
    main->drainMain(platform::Clock::now() + std::chrono::milliseconds(50));  // the late stop
    EXPECT_TRUE(timer->isRunning());
    timer->stopRSSITimer();
    main->drainMain(platform::Clock::now() + std::chrono::milliseconds(20));
    EXPECT_FALSE(timer->isRunning());
}

TEST(WatchdogTimer, FiresOnceAnIntervalAfterTheLastTouch) {
    platform::ManualRuntime runtime;
    std::vector<double> fired;
    auto start = platform::Clock::now();
    auto watchdog = VLWatchdogTimer::watchdogTimerWithInterval(
        [&] {
            fired.push_back(std::chrono::duration<double>(platform::Clock::now() - start).count());
            EXPECT_TRUE(platform::DispatchQueue::main()->isCurrent());
        },
        29.0);
    runtime.advance(20s);
    watchdog->touch();
    runtime.advance(28s);
    EXPECT_TRUE(fired.empty());
    runtime.advance(2s);
    EXPECT_EQ(fired, std::vector<double>{49.0});
    runtime.advance(100s);
    EXPECT_EQ(fired.size(), 1u);

    auto invalidated =
        VLWatchdogTimer::watchdogTimerWithInterval([&] { fired.push_back(-1); }, 29.0);
    invalidated->invalidate();
    EXPECT_FALSE(invalidated->isRunning());
    runtime.advance(60s);
    EXPECT_EQ(fired.size(), 1u);
}
