#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "AdvanceUntil.h"
#include "ant_lib/system/DSIDeliveryGate.h"
#include "ant_lib/system/DSIString.h"
#include "ant_lib/system/DSIThread.h"
#include "ant_lib/system/DSITimer.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "ant_lib/system/TSQueue.h"

namespace {

struct MutexAndCondition {
    DSI_MUTEX mutex{};
    DSI_CONDITION_VAR cond{};
    MutexAndCondition() {
        EXPECT_EQ(DSIThread_MutexInit(&mutex), DSI_THREAD_ENONE);
        EXPECT_EQ(DSIThread_CondInit(&cond), DSI_THREAD_ENONE);
    }
    ~MutexAndCondition() {
        DSIThread_CondDestroy(&cond);
        DSIThread_MutexDestroy(&mutex);
    }
};

// The library's mutexes are plain: held once, by one thread, which no lock attempt gets past.
TEST(DSIThreadTest, MutexIsPlainAndTryLockSeesEveryHolder) {
    MutexAndCondition m;
    ASSERT_EQ(DSIThread_MutexLock(&m.mutex), DSI_THREAD_ENONE);
    EXPECT_EQ(DSIThread_MutexTryLock(&m.mutex), DSI_THREAD_EBUSY);
    std::thread other([&] { EXPECT_EQ(DSIThread_MutexTryLock(&m.mutex), DSI_THREAD_EBUSY); });
    other.join();
    EXPECT_EQ(DSIThread_MutexUnlock(&m.mutex), DSI_THREAD_ENONE);
    std::thread after([&] {
        EXPECT_EQ(DSIThread_MutexTryLock(&m.mutex), DSI_THREAD_ENONE);
        EXPECT_EQ(DSIThread_MutexUnlock(&m.mutex), DSI_THREAD_ENONE);
    });
    after.join();
}

// In the test builds a thread that takes a mutex it holds already, or gives back one it does not
// hold, stops the program with a word, instead of hanging for ever (or going on unlocked).
TEST(DSIThreadDeathTest, MisusedMutexStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MutexAndCondition m;
            DSIThread_MutexLock(&m.mutex);
            DSIThread_MutexLock(&m.mutex);
        },
        "locked a mutex it already holds|double lock");  // ThreadSanitizer may speak first
    EXPECT_DEATH(
        {
            MutexAndCondition m;
            DSIThread_MutexUnlock(&m.mutex);
        },
        "unlocked a mutex it does not hold|unlock of an unlocked mutex");
}

TEST(DSIThreadTest, TimedWaitOfZeroTimesOutAndUnlimitedWaitsForTheSignal) {
    MutexAndCondition m;
    DSIThread_MutexLock(&m.mutex);
    EXPECT_EQ(DSIThread_CondTimedWait(&m.cond, &m.mutex, 0), DSI_THREAD_ETIMEOUT);
    DSIThread_MutexUnlock(&m.mutex);

    bool ready = false;
    std::thread signaller([&] {
        DSIThread_MutexLock(&m.mutex);
        ready = true;
        DSIThread_CondSignal(&m.cond);
        DSIThread_MutexUnlock(&m.mutex);
    });
    DSIThread_MutexLock(&m.mutex);
    while (!ready) {
        EXPECT_EQ(DSIThread_CondTimedWait(&m.cond, &m.mutex, DSI_THREAD_INFINITE),
                  DSI_THREAD_ENONE);
    }
    DSIThread_MutexUnlock(&m.mutex);
    signaller.join();
}

TEST(DSIThreadTest, TimedWaitEndsWhenTheManualClockPassesTheDeadline) {
    ManualDSIClock clock;
    MutexAndCondition m;
    auto waiter = std::async(std::launch::async, [&] {
        // Nobody signals: whatever wakes the waiter early is spurious, and it waits again for
        // the rest of its time until the deadline reports the time-out.
        DSIThread_MutexLock(&m.mutex);
        const uint32_t start = DSIThread_GetSystemTime();
        uint8_t result = DSI_THREAD_ENONE;
        while (result == DSI_THREAD_ENONE) {
            const uint32_t spent = DSIThread_GetSystemTime() - start;
            if (spent >= 5000) {
                result = DSI_THREAD_ETIMEOUT;
                break;
            }
            result = DSIThread_CondTimedWait(&m.cond, &m.mutex, 5000 - spent);
        }
        DSIThread_MutexUnlock(&m.mutex);
        return std::make_pair(result, DSIThread_GetSystemTime() - start);
    });
    ASSERT_TRUE(advanceUntilReady(clock, waiter, 100));
    const auto [result, waited] = waiter.get();
    EXPECT_EQ(result, DSI_THREAD_ETIMEOUT);
    EXPECT_GE(waited, 5000u);
}

// A clock whose waits sleep long in real time still ends a wait as soon as it moves past the
// wait's deadline, by an advance or by another thread's library sleep.
TEST(DSIThreadTest, AMovePastTheDeadlineWakesAWaitThatWouldSleepLong) {
    const struct {
        const char* name;
        void (*move)(ManualDSIClock&, uint32_t);
    } moves[] = {
        {"advance", [](ManualDSIClock& clock, uint32_t ms) { clock.advance(ms); }},
        {"another thread's sleep", [](ManualDSIClock&, uint32_t ms) { DSIThread_Sleep(ms); }},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name);
        ManualDSIClock clock(1000, std::chrono::hours(1));
        MutexAndCondition m;
        auto waiter = std::async(std::launch::async, [&] {
            DSIThread_MutexLock(&m.mutex);
            const uint8_t result = DSIThread_CondTimedWait(&m.cond, &m.mutex, 500);
            DSIThread_MutexUnlock(&m.mutex);
            return result;
        });
        ASSERT_TRUE(clock.waitForWaiters(1));
        // The waiter holds the lock until its real wait lets it go: taking it here means the
        // moves come once the waiter sleeps, as a signal under the lock would.
        DSIThread_MutexLock(&m.mutex);
        move.move(clock, 499);
        move.move(clock, 1);
        DSIThread_MutexUnlock(&m.mutex);
        const bool woken =
            waiter.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(woken) << "the wait sleeps on past its deadline";
        if (!woken) {
            DSIThread_MutexLock(&m.mutex);
            DSIThread_CondBroadcast(&m.cond);
            DSIThread_MutexUnlock(&m.mutex);
        }
        EXPECT_EQ(waiter.get(), DSI_THREAD_ENONE);
    }
}

// How long a thread takes to end is the machine's: the wait for it is not cut short by time
// other threads move on on a manual clock (a sleep there moves the time on at once), or a
// thread about to end would be ended by force.
TEST(DSIThreadTest, AWaitForAThreadsEndIsInRealTimeOnAManualClock) {
    ManualDSIClock clock;
    MutexAndCondition m;
    int looks = 0;
    bool returned = false;
    // Wakes the waiter until it has returned; each wake is one look at whether the thread ended.
    auto waker = std::async(std::launch::async, [&] {
        for (;;) {
            DSIThread_MutexLock(&m.mutex);
            const bool over = returned;
            DSIThread_CondSignal(&m.cond);
            DSIThread_MutexUnlock(&m.mutex);
            if (over)
                return;
            std::this_thread::yield();
        }
    });
    DSIThread_MutexLock(&m.mutex);
    const bool ended = DSIThread_WaitForThreadEnd(&m.cond, &m.mutex, 9000, [&] {
        ++looks;
        if (looks == 2)
            clock.advance(60000);  // another thread's sleeps, while the thread has not yet run
        return looks == 3;         // it has now
    });
    returned = true;
    DSIThread_MutexUnlock(&m.mutex);
    waker.get();
    EXPECT_TRUE(ended);
    EXPECT_EQ(looks, 3);
}

TEST(DSIThreadTest, ThreadsCompareAndRelease) {
    const DSI_THREAD_ID self = DSIThread_GetCurrentThreadIDNum();
    EXPECT_EQ(DSIThread_CompareThreads(self, DSIThread_GetCurrentThreadIDNum()), 1);
    std::atomic<DSI_THREAD_ID> seen{0};
    DSI_THREAD_ID thread = DSIThread_CreateThread(
        [](void* out) -> DSI_THREAD_RETURN {
            static_cast<std::atomic<DSI_THREAD_ID>*>(out)->store(DSIThread_GetCurrentThreadIDNum());
            return nullptr;
        },
        &seen);
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(DSIThread_JoinThread(thread), DSI_THREAD_ENONE);
    EXPECT_EQ(DSIThread_CompareThreads(thread, seen.load()), 1);
    EXPECT_EQ(DSIThread_CompareThreads(self, seen.load()), 0);
    EXPECT_EQ(DSIThread_ReleaseThreadID(0), DSI_THREAD_ENOTHREAD);
    EXPECT_EQ(DSIThread_DestroyThread(0), DSI_THREAD_ENOTHREAD);
}

TEST(DSIThreadTest, ForcedEndStopsAThreadThatDoesNotReturn) {
    // The last resort for a thread that ignores its stop request: here one that sleeps for
    // a day on the real clock.
    DSI_THREAD_ID sleeper = DSIThread_CreateThread(
        [](void*) -> DSI_THREAD_RETURN {
            DSIThread_Sleep(24 * 3600 * 1000);
            return nullptr;
        },
        nullptr);
    ASSERT_NE(sleeper, 0u);
    EXPECT_EQ(DSIThread_DestroyThread(sleeper), DSI_THREAD_ENONE);
    EXPECT_EQ(DSIThread_JoinThread(sleeper), DSI_THREAD_ENONE);
}

TEST(DSIThreadTest, AThreadEndedByForceLeavesNoLockHeld) {
    // A worker that holds its lock while it waits for a wake-up that never comes, as a stuck
    // engine's worker does.
    struct Shared {
        DSI_MUTEX mutex{};
        DSI_CONDITION_VAR never{};
        std::atomic<bool> waiting{false};
    } shared;
    ASSERT_EQ(DSIThread_MutexInit(&shared.mutex), DSI_THREAD_ENONE);
    ASSERT_EQ(DSIThread_CondInit(&shared.never), DSI_THREAD_ENONE);
    DSI_THREAD_ID worker = DSIThread_CreateThread(
        [](void* raw) -> DSI_THREAD_RETURN {
            auto* s = static_cast<Shared*>(raw);
            DSIThread_MutexLock(&s->mutex);
            s->waiting = true;
            for (;;)
                DSIThread_CondTimedWait(&s->never, &s->mutex, DSI_THREAD_INFINITE);
        },
        &shared);
    ASSERT_NE(worker, 0u);
    // The worker is inside its wait once it no longer holds the lock against us.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool inWait = false;
    while (!inWait && std::chrono::steady_clock::now() < limit) {
        inWait = shared.waiting && DSIThread_MutexTryLock(&shared.mutex) == DSI_THREAD_ENONE;
        if (inWait)
            DSIThread_MutexUnlock(&shared.mutex);
        else
            std::this_thread::yield();
    }
    ASSERT_TRUE(inWait);
    EXPECT_EQ(DSIThread_DestroyThread(worker), DSI_THREAD_ENONE);
    EXPECT_EQ(DSIThread_JoinThread(worker), DSI_THREAD_ENONE);
    // Its wait had taken the lock back when it was ended; it gave it back on its way out.
    EXPECT_EQ(DSIThread_MutexTryLock(&shared.mutex), DSI_THREAD_ENONE);
    DSIThread_MutexUnlock(&shared.mutex);
    DSIThread_CondDestroy(&shared.never);
    DSIThread_MutexDestroy(&shared.mutex);
}

TEST(DSIThreadTest, LocksStillWorkWhileAThreadEnds) {
    // An object that locks in its destructor and goes after the thread's own bookkeeping of its
    // locks, as a library object with static storage does when the program ends.
    struct LocksOnItsWayOut {
        DSI_MUTEX* mutex = nullptr;
        ~LocksOnItsWayOut() {
            if (mutex == nullptr)
                return;
            EXPECT_EQ(DSIThread_MutexLock(mutex), DSI_THREAD_ENONE);
            EXPECT_EQ(DSIThread_MutexUnlock(mutex), DSI_THREAD_ENONE);
        }
    };
    MutexAndCondition m;
    std::thread ending([&] {
        thread_local LocksOnItsWayOut last;  // made before the first lock: destroyed after
        last.mutex = &m.mutex;
        DSIThread_MutexLock(&m.mutex);
        DSIThread_MutexUnlock(&m.mutex);
    });
    ending.join();
    EXPECT_EQ(DSIThread_MutexTryLock(&m.mutex), DSI_THREAD_ENONE);
    DSIThread_MutexUnlock(&m.mutex);
}

TEST(DSIThreadTest, SystemTimeWrapsAndDifferencesStillWork) {
    ManualDSIClock clock(0xFFFFFF00u);
    const uint32_t start = DSIThread_GetSystemTime();
    clock.advance(0x200);
    EXPECT_LT(DSIThread_GetSystemTime(), start);
    EXPECT_EQ(DSIThread_GetSystemTime() - start, 0x200u);
    DSIThread_Sleep(100);  // a sleep on the manual clock moves it
    EXPECT_EQ(DSIThread_GetSystemTime() - start, 0x264u);
}

TEST(DSIThreadTest, WorkingDirectoryEndsWithASlashAndMustFit) {
    char buffer[4096];
    ASSERT_EQ(DSIThread_GetWorkingDirectory(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[std::strlen(buffer) - 1], '/');
    EXPECT_EQ(DSIThread_GetWorkingDirectory(nullptr, 100), 0);
    char tiny[2];
    EXPECT_EQ(DSIThread_GetWorkingDirectory(tiny, sizeof tiny), 0);
}

struct TimerProbe {
    std::mutex mutex;
    std::condition_variable called;
    int calls = 0;
    uint32_t lastCallMs = 0;

    // Waits (bounded, real time) until the callback ran `count` times.
    bool waitForCalls(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return called.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= count; });
    }
    int callCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

DSI_THREAD_RETURN timerCallback(void* raw) {
    auto* probe = static_cast<TimerProbe*>(raw);
    std::lock_guard<std::mutex> lock(probe->mutex);
    probe->lastCallMs = DSIThread_GetSystemTime();
    ++probe->calls;
    probe->called.notify_all();
    return nullptr;
}

// A receiver runs with no lock held. A change from another thread waits for the delivery under
// way (so that the receiver it replaces is not called after it), a change from inside the
// delivery (a receiver replacing itself) goes through at once.
TEST(DSIDeliveryGateTest, AChangeWaitsForAnotherThreadsDeliveryButNotForItsOwn) {
    DSIDeliveryGate gate;
    std::promise<void> inside, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread deliverer([&] {
        const DSIDeliveryGate::Delivery delivery(gate);
        { const DSIDeliveryGate::Change own(gate); }
        inside.set_value();
        released.wait_for(std::chrono::seconds(10));
    });
    ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::atomic<bool> changed{false};
    auto change = std::async(std::launch::async, [&] {
        const DSIDeliveryGate::Change other(gate);
        changed = true;
    });
    EXPECT_EQ(change.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(changed);
    release.set_value();
    EXPECT_EQ(change.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(changed);
    deliverer.join();
}

// A receiver that delivers again from inside its own call (a callback that calls another
// through the same gate) goes on at once; another thread's change still waits until the outer
// delivery has ended.
TEST(DSIDeliveryGateTest, ADeliveryFromInsideADeliveryNestsInIt) {
    DSIDeliveryGate gate;
    std::promise<void> inside, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread deliverer([&] {
        const DSIDeliveryGate::Delivery outer(gate);
        { const DSIDeliveryGate::Delivery nested(gate); }
        inside.set_value();
        released.wait_for(std::chrono::seconds(10));
    });
    const bool nested =
        inside.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!nested)
        deliverer.detach();  // stuck in its own gate for good
    ASSERT_TRUE(nested);
    auto change =
        std::async(std::launch::async, [&] { const DSIDeliveryGate::Change other(gate); });
    EXPECT_EQ(change.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(change.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    deliverer.join();
}

TEST(DSITimerTest, OneShotCallsOnceOneIntervalAfterConstruction) {
    ManualDSIClock clock;
    TimerProbe probe;
    const uint32_t start = DSIThread_GetSystemTime();
    {
        DSITimer timer(&timerCallback, &probe, 250, 0);
        EXPECT_TRUE(timer.NoError());
        clock.advance(249);
        clock.advance(1);
        ASSERT_TRUE(probe.waitForCalls(1));
        EXPECT_EQ(probe.lastCallMs - start, 250u);
        clock.advance(5000);
    }
    EXPECT_EQ(probe.callCount(), 1);
}

TEST(DSITimerTest, RecurringTimerCatchesUpWithoutSleeping) {
    ManualDSIClock clock;
    TimerProbe probe;
    DSITimer timer(&timerCallback, &probe, 100, 1);
    // Ten intervals pass at once: the timer owes ten calls and makes them without waiting.
    clock.advance(1000);
    ASSERT_TRUE(probe.waitForCalls(10));
    EXPECT_EQ(clock.elapsed(), 1000u);
    EXPECT_TRUE(timer.NoError());
    clock.advance(100);
    ASSERT_TRUE(probe.waitForCalls(11));
}

TEST(DSITimerTest, DestructorStopsAWaitingTimerAtOnce) {
    ManualDSIClock clock;
    TimerProbe probe;
    { DSITimer timer(&timerCallback, &probe, 60000, 1); }
    EXPECT_EQ(probe.callCount(), 0);
    EXPECT_EQ(clock.elapsed(), 0u);
}

// A callback that keeps its thread busy (no wait the thread could be ended at) until released.
struct SlowCallback {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
};

DSI_THREAD_RETURN slowCallback(void* raw) {
    auto* slow = static_cast<SlowCallback*>(raw);
    ++slow->calls;
    slow->inside = true;
    while (!slow->release)
        std::this_thread::yield();
    return nullptr;
}

bool waitUntil(const std::atomic<bool>& flag) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    return flag;
}

TEST(DSITimerTest, DestructorWaitsForACallbackUnderWayHoweverLongItTakes) {
    // The callback uses what its owner frees once the timer is gone: the timer may not be
    // freed under it, nor call it again afterwards, whatever time passes meanwhile.
    ManualDSIClock clock;
    SlowCallback slow;
    auto timer = std::make_unique<DSITimer>(&slowCallback, &slow, 100, 1);
    clock.advance(100);
    ASSERT_TRUE(waitUntil(slow.inside));
    // Intervals missed before the destructor begins are caught up once the callback returns, as
    // a running timer does: the clock moves on only once the destroying thread is under way.
    std::atomic<bool> destroying{false};
    auto destroyed = std::async(std::launch::async, [&] {
        destroying = true;
        timer.reset();
    });
    ASSERT_TRUE(waitUntil(destroying));
    // Ten seconds pass while the destructor waits (it may look at the clock every millisecond).
    for (int i = 0; i < 100; ++i) {
        clock.advance(100);
        if (destroyed.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready)
            break;
    }
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    slow.release = true;
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(slow.calls, 1);
}

TEST(DSITimerTest, ACallbackMayDestroyItsOwnTimer) {
    ManualDSIClock clock;
    struct Owner {
        std::unique_ptr<DSITimer> timer;
        std::atomic<bool> destroyed{false};
    } owner;
    owner.timer = std::make_unique<DSITimer>(
        [](void* raw) -> DSI_THREAD_RETURN {
            auto* o = static_cast<Owner*>(raw);
            o->timer.reset();
            o->destroyed = true;
            return nullptr;
        },
        &owner, 100, 1);
    clock.advance(100);
    ASSERT_TRUE(waitUntil(owner.destroyed));
    EXPECT_EQ(owner.timer, nullptr);
}

TEST(TSQueueTest, PopArrayTakesWhatIsThereWithoutWaiting) {
    ManualDSIClock clock;
    TSQueue<char> queue;
    const char bytes[] = {'a', 'b', 'c'};
    queue.PushArray(bytes, 3);
    char out[255];
    EXPECT_EQ(queue.PopArray(out, 255, 1000), 3u);
    EXPECT_EQ(std::memcmp(out, bytes, 3), 0);
    EXPECT_EQ(clock.elapsed(), 0u);
    queue.Push('x');
    queue.Push('y');
    EXPECT_EQ(queue.PopArray(out, 1, 0), 1u);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(queue.PopArray(out, 5, 0), 1u);
    EXPECT_EQ(out[0], 'y');
    EXPECT_EQ(queue.PopArray(out, 5, 0), 0u);
}

TEST(TSQueueTest, EmptyPopWaitsForAPushOrTheTimeOut) {
    ManualDSIClock clock;
    TSQueue<char> queue;
    auto pop = std::async(std::launch::async, [&] {
        char out[4];
        return queue.PopArray(out, 4, 1000);
    });
    ASSERT_TRUE(advanceUntilReady(clock, pop, 50));
    EXPECT_EQ(pop.get(), 0u);

    auto popped = std::async(std::launch::async, [&] {
        char out[4];
        return queue.PopArray(out, 4, DSI_THREAD_INFINITE);
    });
    queue.Push('z');
    EXPECT_EQ(popped.get(), 1u);
}

TEST(DSIStringTest, SnprintfTruncatesAndReportsTheCappedLength) {
    char buffer[16];
    EXPECT_EQ(SNPRINTF(buffer, 0, "%s", "x"), -1);
    std::memset(buffer, 'q', sizeof buffer);
    EXPECT_EQ(SNPRINTF(buffer, 1, "%s", "hello"), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(SNPRINTF(buffer, 5, "%s", "0123456789"), 4);
    EXPECT_STREQ(buffer, "0123");
    EXPECT_EQ(SNPRINTF(buffer, sizeof buffer, "%d-%s", 7, "ab"), 4);
    EXPECT_STREQ(buffer, "7-ab");
}

TEST(DSIStringTest, StrncpyAndStrncatCopyOnlyWhatFits) {
    char buffer[6] = "old";
    EXPECT_EQ(STRNCPY(buffer, "12345", sizeof buffer), 1);  // size - 1 characters
    EXPECT_STREQ(buffer, "12345");
    EXPECT_EQ(STRNCPY(buffer, "123456", sizeof buffer), 0);  // size characters
    EXPECT_STREQ(buffer, "12345");
    EXPECT_EQ(STRNCPY(buffer, "", 0), 0);

    char text[8] = "abc";
    EXPECT_EQ(STRNCAT(text, "defg", sizeof text), 1);
    EXPECT_STREQ(text, "abcdefg");
    EXPECT_EQ(STRNCAT(text, "h", sizeof text), 0);
    EXPECT_STREQ(text, "abcdefg");
    EXPECT_EQ(STRNCAT(text, "", 0), 0);
}

TEST(DSIStringTest, BigEndianConversions) {
    uint8_t msb = 0, lsb = 0;
    Convert_USHORT_To_Bytes(0x1F86, &msb, &lsb);
    EXPECT_EQ(msb, 0x1F);
    EXPECT_EQ(lsb, 0x86);
    Convert_USHORT_To_Bytes(0x1234, nullptr, &lsb);
    EXPECT_EQ(lsb, 0x34);
    EXPECT_EQ(Convert_Bytes_To_USHORT(0x1F, 0x86), 0x1F86);
    uint8_t b[4] = {};
    Convert_ULONG_To_Bytes(0xA1B2C3D4u, &b[0], &b[1], nullptr, &b[3]);
    EXPECT_EQ(b[0], 0xA1);
    EXPECT_EQ(b[1], 0xB2);
    EXPECT_EQ(b[2], 0x00);
    EXPECT_EQ(b[3], 0xD4);
    EXPECT_EQ(Convert_Bytes_To_ULONG(0xA1, 0xB2, 0xC3, 0xD4), 0xA1B2C3D4u);
}

}  // namespace
