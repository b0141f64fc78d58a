#pragma once
// Moves the ANT library's manual clock on in steps of 25 ms for tests whose threads talk to
// each other in real time (engines, message threads, simulated chips). A step is taken once
// every other thread of the process is asleep, so that each has reacted to what the step
// before brought, and at the latest after 100 ms of real time, so that time always moves.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ant_lib/system/ManualDSIClock.h"
#include "ant_lib/tests/ThreadsAsleep.h"

class ClockPump {
  public:
    explicit ClockPump(ManualDSIClock& clock) : clock_(clock) {
        thread_ = std::thread([this] { run(); });
    }
    ~ClockPump() { stop(); }
    ClockPump(const ClockPump&) = delete;
    ClockPump& operator=(const ClockPump&) = delete;

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

  private:
    static constexpr uint32_t kStepMs = 25;
    static constexpr auto kLook = std::chrono::milliseconds(2);
    static constexpr auto kLongest = std::chrono::milliseconds(100);

    void run() {
        const long self = syscall(SYS_gettid);
        auto last = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, kLook, [&] { return stop_; });
            if (stop_)
                break;
            lock.unlock();
            const auto now = std::chrono::steady_clock::now();
            if (now - last >= kLongest || otherThreadsAsleep(self)) {
                clock_.advance(kStepMs);
                last = now;
            }
            lock.lock();
        }
    }

    ManualDSIClock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};
