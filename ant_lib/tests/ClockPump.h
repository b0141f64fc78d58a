#pragma once
// Moves the ANT library's manual clock on in steps of 25 ms for tests whose threads talk to
// each other in real time (engines, message threads, simulated chips). A step is taken once
// every other thread of the process is asleep, so that each has reacted to what the step
// before brought, and at the latest once the other threads have run for 100 ms of processor
// time since, so that time moves also past a thread that keeps busy. Time a thread spends
// waiting for a processor of a loaded machine does not count: a starved engine must not find
// its waits run out before it could look (a test's owner that answers "late" answering after
// the host gave up, a chip's answer to a command coming after the command's time-out).

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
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
    static constexpr uint64_t kLongestNs = 100'000'000;

    // Processor time of the process's other threads, in nanoseconds.
    static uint64_t othersRanNs() {
        timespec process{}, own{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
        const auto ns = [](const timespec& t) {
            return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
        };
        return ns(process) - ns(own);
    }

    void run() {
        const long self = syscall(SYS_gettid);
        uint64_t last = othersRanNs();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, kLook, [&] { return stop_; });
            if (stop_)
                break;
            lock.unlock();
            const uint64_t ran = othersRanNs();
            if (ran - last >= kLongestNs || otherThreadsAsleep(self)) {
                clock_.advance(kStepMs);
                last = ran;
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
