#pragma once
// A lock that can be waited for with a time-out, built on a plain mutex and a condition
// variable. It does what std::timed_mutex does, but every wait goes through calls that the
// thread sanitizer understands (GCC 12's does not see libstdc++'s timed try_lock_for), so the
// data it guards is checked like data under any other lock. Usable with std::unique_lock.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class TimedMutex {
  public:
    TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        released_.wait(guard, [this] { return !held_; });
        held_ = true;
    }

    bool try_lock() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (held_)
            return false;
        held_ = true;
        return true;
    }

    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
        return try_lock_until(std::chrono::steady_clock::now() + timeout);
    }

    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!released_.wait_until(guard, deadline, [this] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }

    void unlock() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            held_ = false;
        }
        released_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

}  // namespace platform
