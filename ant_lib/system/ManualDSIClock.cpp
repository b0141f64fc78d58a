#include "ant_lib/system/ManualDSIClock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "ant_lib/system/DSIThread.h"

namespace {

}  // namespace

ManualDSIClock::ManualDSIClock(uint32_t startMs, std::chrono::microseconds realPoll)
    : start_(startMs),
      realPollNs_(std::max<long>(1000, static_cast<long>(realPoll.count()) * 1000)),
      now_(startMs) {
    DSIClock_Install(this);
}

ManualDSIClock::~ManualDSIClock() {
    DSIClock_Install(nullptr);
}

uint32_t ManualDSIClock::systemTimeMs() {
    return static_cast<uint32_t>(now_.load());
}

uint8_t ManualDSIClock::timedWait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                  uint32_t milliseconds) {
    Waiter self{cond, now_.load() + milliseconds};
    {
        std::lock_guard<std::mutex> lock(waitersMutex_);
        ++waiters_;
        waiting_.push_back(&self);
    }
    waitersChanged_.notify_all();

    // One short real wait, then back to the caller as a wake-up: a signal that races with the
    // end of that short wait may be taken by it, so only the caller's own predicate can tell.
    // The caller then looks at the manual time again and waits once more if it must. A move
    // of the clock past the deadline wakes the wait (a move between the look just below and
    // the wait itself is seen when the real wait ends).
    int result = ETIMEDOUT;
    if (now_.load() < self.deadline) {
        timespec real{};
        clock_gettime(CLOCK_MONOTONIC, &real);
        real.tv_sec += realPollNs_ / 1000000000L;
        real.tv_nsec += realPollNs_ % 1000000000L;
        if (real.tv_nsec >= 1000000000L) {
            real.tv_nsec -= 1000000000L;
            ++real.tv_sec;
        }
        result = pthread_cond_timedwait(cond, mutex, &real);
    }
    uint8_t outcome = DSI_THREAD_ENONE;
    if (result != 0 && result != ETIMEDOUT)
        outcome = DSI_THREAD_EFAIL;
    if (result == ETIMEDOUT && now_.load() >= self.deadline)
        outcome = DSI_THREAD_ETIMEOUT;

    {
        std::lock_guard<std::mutex> lock(waitersMutex_);
        --waiters_;
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &self));
    }
    waitersChanged_.notify_all();
    return outcome;
}

void ManualDSIClock::wakeDue() {
    // The conditions are alive: each waiter takes itself off the list before it returns.
    std::lock_guard<std::mutex> lock(waitersMutex_);
    const uint64_t now = now_.load();
    for (const Waiter* w : waiting_)
        if (w->deadline <= now)
            pthread_cond_broadcast(w->cond);
}

void ManualDSIClock::sleep(uint32_t milliseconds) {
    now_ += milliseconds;
    wakeDue();
}

void ManualDSIClock::advance(uint32_t milliseconds) {
    now_ += milliseconds;
    wakeDue();
}

bool ManualDSIClock::waitForWaiters(int count, std::chrono::milliseconds realLimit) {
    std::unique_lock<std::mutex> lock(waitersMutex_);
    return waitersChanged_.wait_for(lock, realLimit, [&] { return waiters_.load() >= count; });
}
