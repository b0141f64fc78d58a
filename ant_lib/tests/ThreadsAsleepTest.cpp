#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ant_lib/tests/ThreadsAsleep.h"

namespace {

// Two threads that hand a turn to each other without end: one of them always runs or waits to
// run, so at no moment are both asleep, although each sleeps most of the time.
class HandOver {
  public:
    HandOver() : first_([this] { play(0); }), second_([this] { play(1); }) {}
    ~HandOver() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        turned_.notify_all();
        first_.join();
        second_.join();
    }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Both stop handing over and sleep until the end.
    void rest() {
        std::lock_guard<std::mutex> lock(mutex_);
        resting_ = true;
    }

  private:
    void play(int self) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            turned_.wait(lock, [&] { return quit_ || (!resting_ && turn_ == self); });
            if (quit_)
                return;
            turn_ = 1 - self;
            turned_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable turned_;
    int turn_ = 0;          // under mutex_
    bool resting_ = false;  // under mutex_
    bool quit_ = false;     // under mutex_
    std::thread first_;
    std::thread second_;  // last: they run on the members above
};

TEST(ThreadsAsleepTest, ThreadsHandingATurnOverAreNeverAllAsleepButAreOnceTheyRest) {
    // A look that reads one thread asleep, then the other after it woke the first and fell
    // asleep, would call them both asleep: the clock of a test would move while one runs.
    const long self = syscall(SYS_gettid);
    ThreadStates states;
    HandOver handOver;
    int wronglyAsleep = 0;
    for (int look = 0; look < 20000; ++look)
        wronglyAsleep += states.othersAsleep(self) ? 1 : 0;
    EXPECT_EQ(wronglyAsleep, 0);

    handOver.rest();
    bool asleep = false;
    for (int look = 0; look < 100000 && !asleep; ++look) {
        asleep = states.othersAsleep(self);
        if (!asleep)
            std::this_thread::yield();
    }
    EXPECT_TRUE(asleep);
}

}  // namespace
