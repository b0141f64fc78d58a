#include "ant_lib/system/ManualDSIClock.h"

#include <time.h>

#include <cerrno>

#include "ant_lib/system/DSIThread.h"

namespace {

// A waiter on the manual clock looks at the time again this often (real time), so that an
// advance() from the test thread ends its wait without the test having to signal it.
constexpr long kPollNs = 1000000;

}  // namespace

ManualDSIClock::ManualDSIClock(uint32_t startMs) : start_(startMs), now_(startMs) {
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
    const uint64_t deadline = now_.load() + milliseconds;
    {
        std::lock_guard<std::mutex> lock(waitersMutex_);
        ++waiters_;
    }
    waitersChanged_.notify_all();

    // One short real wait, then back to the caller as a wake-up: a signal that races with the
    // end of that short wait may be taken by it, so only the caller's own predicate can tell.
    // The caller then looks at the manual time again and waits once more if it must.
    timespec real{};
    clock_gettime(CLOCK_MONOTONIC, &real);
    real.tv_nsec += kPollNs;
    if (real.tv_nsec >= 1000000000L) {
        real.tv_nsec -= 1000000000L;
        ++real.tv_sec;
    }
    const int result = pthread_cond_timedwait(cond, mutex, &real);
    uint8_t outcome = DSI_THREAD_ENONE;
    if (result != 0 && result != ETIMEDOUT)
        outcome = DSI_THREAD_EFAIL;
    if (result == ETIMEDOUT && now_.load() >= deadline)
        outcome = DSI_THREAD_ETIMEOUT;

    {
        std::lock_guard<std::mutex> lock(waitersMutex_);
        --waiters_;
    }
    waitersChanged_.notify_all();
    return outcome;
}

void ManualDSIClock::sleep(uint32_t milliseconds) {
    now_ += milliseconds;
}

void ManualDSIClock::advance(uint32_t milliseconds) {
    now_ += milliseconds;
}

bool ManualDSIClock::waitForWaiters(int count, std::chrono::milliseconds realLimit) {
    std::unique_lock<std::mutex> lock(waitersMutex_);
    return waitersChanged_.wait_for(lock, realLimit, [&] { return waiters_.load() >= count; });
}
