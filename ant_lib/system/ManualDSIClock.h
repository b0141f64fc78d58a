#pragma once
// Test clock for the ANT radio library: time moves only through advance() (or a library sleep,
// which moves it forward by the time slept). Timed waits still wake at once when signalled, and
// otherwise come back about every real millisecond as a spurious wake-up, so that every waiter
// loops on its own predicate and sees the manual time move.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ant_lib/system/DSIClock.h"

class ManualDSIClock : public DSIClockSource {
  public:
    // Installs itself for its lifetime; startMs lets a test begin close to the 32-bit wrap.
    explicit ManualDSIClock(uint32_t startMs = 1000);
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
    uint64_t start_;
    std::atomic<uint64_t> now_;
    std::atomic<int> waiters_{0};
    std::mutex waitersMutex_;
    std::condition_variable waitersChanged_;
};
