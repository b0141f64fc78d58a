#pragma once
// Test clock for the ANT radio library: time moves only through advance() (or a library sleep,
// which moves it forward by the time slept). Timed waits still wake at once when signalled; a
// wait whose time the clock passes is woken by the move itself; and otherwise a wait comes back
// after a short real time (a millisecond unless the clock is made with another) as a spurious
// wake-up, so that every waiter loops on its own predicate and sees the manual time move.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ant_lib/system/DSIClock.h"

class ManualDSIClock : public DSIClockSource {
  public:
    // Installs itself for its lifetime; startMs lets a test begin close to the 32-bit wrap.
    // realPoll: how long a timed wait sleeps in real time, at most, before it comes back to its
    // caller unwoken (a caller that changes its predicate without a signal is seen that late).
    explicit ManualDSIClock(uint32_t startMs = 1000,
                            std::chrono::microseconds realPoll = std::chrono::milliseconds(1));
    ~ManualDSIClock() override;
    ManualDSIClock(const ManualDSIClock&) = delete;
    ManualDSIClock& operator=(const ManualDSIClock&) = delete;

    uint32_t systemTimeMs() override;
    uint8_t timedWait(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t milliseconds) override;
    void sleep(uint32_t milliseconds) override;

    void advance(uint32_t milliseconds);
    // Milliseconds moved since construction (does not wrap).
    uint64_t elapsed() const { return now_.load() - start_; }
    // Number of threads inside a timed wait right now.
    int waiters() const { return waiters_.load(); }
    // Blocks (at most `realLimit` of real time) until at least `count` threads are in a timed
    // wait; whether they are.
    bool waitForWaiters(int count, std::chrono::milliseconds realLimit = std::chrono::seconds(10));

  private:
    // A thread inside a timed wait: the condition it waits on and the manual time it waits for.
    struct Waiter {
        pthread_cond_t* cond;
        uint64_t deadline;
    };
    // Wakes every waiter whose time has come.
    void wakeDue();

    uint64_t start_;
    long realPollNs_;
    std::atomic<uint64_t> now_;
    std::atomic<int> waiters_{0};
    std::mutex waitersMutex_;
    std::vector<Waiter*> waiting_;  // under waitersMutex_; each alive while its thread waits
    std::condition_variable waitersChanged_;
};
