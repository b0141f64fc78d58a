#pragma once
// A lock that can be waited for with a time-out, built on a plain mutex and a condition
// variable. It does what std::timed_mutex does, but every wait goes through calls that the
// thread sanitizer understands (GCC 12's does not see libstdc++'s timed try_lock_for). Under the
// thread sanitizer it is also announced as a mutex of its own, so that the data it guards is
// checked like data under any other lock and it takes part in the lock-order checks. Usable
// with std::unique_lock and std::lock_guard.

#include <chrono>
#include <condition_variable>
#include <mutex>

// GCC says it builds for the thread sanitizer with a macro, clang with a feature.
#if defined(__SANITIZE_THREAD__)
#define SW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SW_THREAD_SANITIZER 1
#endif
#endif

#if defined(SW_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

class TimedMutex {
  public:
    TimedMutex() { announce(Event::Create); }
    ~TimedMutex() { announce(Event::Destroy); }
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    void lock() {
        announce(Event::PreLock);
        {
            std::unique_lock<std::mutex> guard(mutex_);
            released_.wait(guard, [this] { return !held_; });
            held_ = true;
        }
        announce(Event::Locked);
    }

    bool try_lock() {
        announce(Event::PreTryLock);
        bool taken = false;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!held_)
                taken = held_ = true;
        }
        announce(taken ? Event::TryLocked : Event::TryFailed);
        return taken;
    }

    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
        return try_lock_until(std::chrono::steady_clock::now() + timeout);
    }

    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        announce(Event::PreTryLock);
        bool taken = false;
        {
            std::unique_lock<std::mutex> guard(mutex_);
            if (released_.wait_until(guard, deadline, [this] { return !held_; }))
                taken = held_ = true;
        }
        announce(taken ? Event::TryLocked : Event::TryFailed);
        return taken;
    }

    void unlock() {
        announce(Event::PreUnlock);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            held_ = false;
        }
        released_.notify_one();
        announce(Event::Unlocked);
    }

  private:
    enum class Event {
        Create,
        Destroy,
        PreLock,
        Locked,
        PreTryLock,
        TryLocked,
        TryFailed,
        PreUnlock,
        Unlocked
    };

    // The thread sanitizer sees this object as the mutex and ignores the inner mutex and
    // condition variable while they implement it.
    void announce(Event event) {
#if defined(SW_THREAD_SANITIZER)
        switch (event) {
            case Event::Create:
                __tsan_mutex_create(&identity_, __tsan_mutex_not_static);
                break;
            case Event::Destroy:
                __tsan_mutex_destroy(&identity_, __tsan_mutex_not_static);
                break;
            case Event::PreLock:
                __tsan_mutex_pre_lock(&identity_, 0);
                break;
            case Event::Locked:
                __tsan_mutex_post_lock(&identity_, 0, 0);
                break;
            case Event::PreTryLock:
                __tsan_mutex_pre_lock(&identity_, __tsan_mutex_try_lock);
                break;
            case Event::TryLocked:
                __tsan_mutex_post_lock(&identity_, __tsan_mutex_try_lock, 0);
                break;
            case Event::TryFailed:
                __tsan_mutex_post_lock(&identity_,
                                       __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
                break;
            case Event::PreUnlock:
                __tsan_mutex_pre_unlock(&identity_, 0);
                break;
            case Event::Unlocked:
                __tsan_mutex_post_unlock(&identity_, 0);
                break;
        }
#else
        (void)event;
#endif
    }

    // The mutex as the sanitizer knows it: an address of its own, apart from the inner mutex's.
    [[maybe_unused]] char identity_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

}  // namespace platform
