#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"

using namespace platform;
using namespace std::chrono_literals;

TEST(ManualRuntime, QueuesRunInDueOrderAcrossQueues) {
    ManualRuntime rt;
    auto ble = DispatchQueue::create("ble");
    std::vector<std::string> order;
    DispatchQueue::main()->asyncAfter(2s, [&] { order.push_back("main 2s"); });
    ble->asyncAfter(1s, [&] { order.push_back("ble 1s"); });
    ble->async([&] { order.push_back("ble now"); });
    DispatchQueue::main()->async([&] {
        order.push_back("main now");
        DispatchQueue::main()->async([&] { order.push_back("posted by main now"); });
    });
    rt.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"ble now", "main now", "posted by main now"}));
    rt.advance(1500ms);
    EXPECT_EQ(order.back(), "ble 1s");
    rt.advance(500ms);
    EXPECT_EQ(order.back(), "main 2s");
}

TEST(ManualRuntime, CancelledWorkDoesNotRun) {
    ManualRuntime rt;
    bool ran = false;
    auto handle = DispatchQueue::main()->asyncAfter(1s, [&] { ran = true; });
    handle.cancel();
    rt.advance(2s);
    EXPECT_FALSE(ran);
}

TEST(ManualRuntime, DroppingCancelledWorkFreesItAndKeepsTheRestInOrder) {
    ManualRuntime rt;
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    std::vector<std::string> order;
    auto cancelled = DispatchQueue::main()->asyncAfter(5s, [owned] {});
    owned.reset();
    DispatchQueue::main()->asyncAfter(2s, [&] { order.push_back("2s"); });
    DispatchQueue::main()->asyncAfter(1s, [&] { order.push_back("1s"); });
    cancelled.cancel();
    ASSERT_FALSE(watch.expired());  // a cancelled item waits for its due time
    scheduler::dropCancelled();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(scheduler::pendingWork().cancelled, 0u);
    rt.advance(3s);
    EXPECT_EQ(order, (std::vector<std::string>{"1s", "2s"}));
}

// Work cancelled long before its due time, over and over: the queue frees it as it grows
// instead of holding it all until then.
TEST(ManualRuntime, CancelledItemsFarAheadDoNotPileUp) {
    ManualRuntime rt;
    auto ble = DispatchQueue::create("ble");
    const PendingWork before = scheduler::pendingWork();
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    ble->asyncAfter(1h, [owned] {}).cancel();
    owned.reset();
    int ran = 0;
    ble->asyncAfter(2h, [&] { ++ran; });
    for (int i = 0; i < 10000; ++i) {
        ble->asyncAfter(1h, [] {}).cancel();
        EXPECT_LE(scheduler::pendingWork().cancelled, 200u) << i;
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(scheduler::pendingWork().blocks, before.blocks + 1);
    rt.advance(2h);
    EXPECT_EQ(ran, 1);
}

TEST(ManualRuntime, ClockMovesToEachItemsDueTime) {
    ManualRuntime rt;
    MonoTime start = Clock::now();
    Duration seen{};
    DispatchQueue::main()->asyncAfter(3s, [&] { seen = Clock::now() - start; });
    rt.advance(10s);
    EXPECT_EQ(seen, 3s);
    EXPECT_EQ(Clock::now() - start, 10s);
}

TEST(ManualRuntime, PendingWorkCountsBlocksTimersAndCancelledItems) {
    ManualRuntime rt;
    auto ble = DispatchQueue::create("ble");
    PendingWork before = scheduler::pendingWork();
    ble->async([] {});
    auto later = DispatchQueue::main()->asyncAfter(1s, [] {});
    auto timer = Timer::scheduled(5s, true, [] {});
    PendingWork now = scheduler::pendingWork();
    EXPECT_EQ(now.blocks, before.blocks + 2);
    EXPECT_EQ(now.timers, before.timers + 1);
    later.cancel();
    EXPECT_EQ(scheduler::pendingWork().cancelled, before.cancelled + 1);
    // A repeating timer keeps one firing pending however often it fired.
    rt.advance(60s);
    now = scheduler::pendingWork();
    EXPECT_EQ(now.blocks, before.blocks);
    EXPECT_EQ(now.timers, before.timers + 1);
    EXPECT_EQ(now.cancelled, before.cancelled);
    timer->invalidate();
}

// Work dropped from one queue may take the last reference to another queue with it, while the
// other queues are still being cleared.
TEST(ManualRuntime, ClearingCopesWithQueuesThatGoAwayMeanwhile) {
    bool ranLater = false;
    {
        ManualRuntime rt;
        std::weak_ptr<DispatchQueue> watch;
        for (int i = 0; i < 3; ++i) {
            auto owned = DispatchQueue::create("owned");
            owned->asyncAfter(1s, [&ranLater] { ranLater = true; });
            watch = owned;
            DispatchQueue::main()->asyncAfter(1s, [owned] {});
        }
        scheduler::clearAll();
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(scheduler::pendingWork().blocks, 0u);
        rt.advance(2s);
    }
    EXPECT_FALSE(ranLater);
}

// A wake that comes before the loop's turn begins ends that turn at once, and the turn is no
// longer said to wait once it has returned.
TEST(ManualRuntime, AWakeBeforeTheTurnEndsItAndItWaitsNoMore) {
    ManualRuntime rt;
    RunLoop::main().wakeUp();
    std::thread program([] { RunLoop::main().runOnce(); });
    program.join();
    EXPECT_FALSE(RunLoop::main().waits());
}

// A wake that no turn took is not left to the next clock: a loop started there waits.
TEST(ManualRuntime, AWakeNoTurnTookIsNotLeftToTheNextClock) {
    {
        ManualRuntime rt;
        RunLoop::main().wakeUp();
    }
    ManualRuntime rt;
    std::atomic<bool> turned{false};
    std::thread program([&] {
        RunLoop::main().runOnce();
        turned = true;
    });
    EXPECT_TRUE(RunLoop::main().waits(10s));
    EXPECT_FALSE(turned);
    RunLoop::main().wakeUp();
    program.join();
    EXPECT_TRUE(turned);
}

// A program's main loop started on a thread of its own, on the manual clock: the thread that
// moves the clock runs every queue, and the loop's thread goes on only once the run of the clock
// that woke it has ended, so that what it does after its loop never meets queue work.
TEST(ManualRuntime, AMainLoopOnAThreadOfItsOwnLeavesTheQueuesToTheClock) {
    ManualRuntime rt;
    std::atomic<bool> stopped{false};
    std::atomic<bool> loopEnded{false};
    std::thread::id ranOn;
    DispatchQueue::main()->async([&] { ranOn = std::this_thread::get_id(); });
    std::thread program([&] {
        while (!stopped)
            RunLoop::main().runOnce();
        loopEnded = true;
    });
    if (!RunLoop::main().waits(10s)) {
        stopped = true;
        RunLoop::main().wakeUp();
        program.join();
        FAIL() << "the loop's turn never waited";
    }
    rt.runUntilIdle();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(RunLoop::main().waits());

    bool endedBeforeTheRunDid = true;
    DispatchQueue::main()->async([&] {
        stopped = true;
        RunLoop::main().wakeUp();
        EXPECT_FALSE(RunLoop::main().waits());
    });
    DispatchQueue::main()->async([&] { endedBeforeTheRunDid = loopEnded; });
    rt.runUntilIdle();
    program.join();
    EXPECT_FALSE(endedBeforeTheRunDid);
    EXPECT_TRUE(loopEnded);
}

// Work that blocks on something the manual clock does not move (a radio's own clock) may run on
// a thread of its own on the manual clock too, as it does on the real one: the clock's thread goes
// on while it waits, and a sync on its queue waits for it. Left at the default, such a queue runs
// on the clock's thread as every other does.
TEST(ManualRuntime, BlockingWorkApartRunsOnAThreadOfItsOwn) {
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart);
        ManualRuntime rt;
        scheduler::setBlockingWorkApart(apart);
        auto radio = DispatchQueue::createForBlockingWork("radio");
        scheduler::setBlockingWorkApart(false);  // taken when the queue is made
        std::mutex m;
        std::condition_variable changed;
        bool letGo = false, ran = false;
        std::thread::id ranOn;
        radio->async([&] {
            std::unique_lock<std::mutex> lock(m);
            ranOn = std::this_thread::get_id();
            // Bounded: run on the clock's thread, nothing lets it go.
            changed.wait_for(lock, 200ms, [&] { return letGo; });
            ran = true;
        });
        rt.runUntilIdle();
        {
            std::lock_guard<std::mutex> lock(m);
            EXPECT_EQ(ran, !apart) << "the clock's thread waited for the blocking work";
            letGo = true;
        }
        changed.notify_all();
        radio->sync([] {});
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(ran);
        EXPECT_EQ(ranOn != std::this_thread::get_id(), apart);
    }
}

TEST(Timer, RepeatingTimerKeepsPhaseThroughAThousandFirings) {
    ManualRuntime rt;
    MonoTime start = Clock::now();
    std::vector<Duration> firings;
    auto timer = Timer::scheduled(5s, true, [&] { firings.push_back(Clock::now() - start); });
    rt.advance(5000s);
    ASSERT_EQ(firings.size(), 1000u);
    EXPECT_EQ(firings.front(), 5s);
    EXPECT_EQ(firings.back(), 5000s);
    timer->invalidate();
    rt.advance(50s);
    EXPECT_EQ(firings.size(), 1000u);
}

TEST(Timer, OneShotFiresOnceAndBecomesInvalid) {
    ManualRuntime rt;
    int fired = 0;
    auto timer = Timer::scheduled(1s, false, [&] { ++fired; });
    EXPECT_TRUE(timer->isValid());
    rt.advance(10s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST(Timer, InvalidateFromInsideHandlerStopsRepeats) {
    ManualRuntime rt;
    int fired = 0;
    std::shared_ptr<Timer> timer;
    timer = Timer::scheduled(1s, true, [&] {
        if (++fired == 3)
            timer->invalidate();
    });
    rt.advance(10s);
    EXPECT_EQ(fired, 3);
}

TEST(NotificationCenter, DeliversByNameAndSenderUntilRemoved) {
    ManualRuntime rt;
    auto& center = NotificationCenter::defaultCenter();
    int sender = 0, other = 0;
    std::vector<std::string> seen;
    {
        auto byName = center.addObserver("changed", nullptr, [&](const Notification& n) {
            seen.push_back("any:" + std::any_cast<std::string>(n.userInfo.at("what")));
        });
        auto bySender = center.addObserver(
            "changed", &sender, [&](const Notification&) { seen.push_back("sender"); },
            DispatchQueue::main());
        center.post("changed", &other, {{"what", std::string("a")}});
        center.post("changed", &sender, {{"what", std::string("b")}});
        center.post("unrelated", &sender);
        EXPECT_EQ(seen, (std::vector<std::string>{"any:a", "any:b"}));
        rt.runUntilIdle();
        EXPECT_EQ(seen.back(), "sender");
    }
    center.post("changed", &sender, {{"what", std::string("c")}});
    rt.runUntilIdle();
    EXPECT_EQ(seen.size(), 3u);
}

TEST(RealRuntime, WorkerQueueAndMainRunLoop) {
    auto worker = DispatchQueue::create("worker");
    bool ranOnMain = false;
    worker->async([&] {
        EXPECT_TRUE(worker->isCurrent());
        DispatchQueue::main()->async([&] { ranOnMain = DispatchQueue::main()->isCurrent(); });
    });
    auto limit = Clock::now() + 10s;
    while (!ranOnMain && Clock::now() < limit)
        RunLoop::main().runOnce(limit);
    EXPECT_TRUE(ranOnMain);
    int value = 0;
    worker->sync([&] { value = 42; });
    EXPECT_EQ(value, 42);
}

TEST(RealRuntime, AQueueReleasedInsideItsOwnWorkEndsCleanly) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    {
        auto queue = DispatchQueue::create("short-lived");
        auto holder = std::make_shared<std::shared_ptr<DispatchQueue>>(queue);
        queue->async([holder, &m, &cv, &done] {
            holder->reset();  // the last reference now lives only in this work item
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
}

TEST(Timer, AnInvalidatedTimerIsFreedAtOnce) {
    ManualRuntime rt;
    std::weak_ptr<Timer> weak;
    {
        auto timer = Timer::scheduled(1h, true, [] {});
        weak = timer;
        timer->invalidate();
    }
    EXPECT_TRUE(weak.expired());
    {
        // A running timer lives on without its creator's reference, until it ends.
        int fired = 0;
        weak = Timer::scheduled(1s, false, [&] { ++fired; });
        EXPECT_FALSE(weak.expired());
        rt.advance(1s);
        EXPECT_EQ(fired, 1);
        EXPECT_TRUE(weak.expired());
    }
}
