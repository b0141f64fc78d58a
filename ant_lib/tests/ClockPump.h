#pragma once
// Moves the ANT library's manual clock on in steps of 25 ms for tests whose threads talk to
// each other in real time (engines, message threads, simulated chips). A step is taken once
// every other thread of the process is asleep, so that each has reacted to what the step
// before brought, and at the latest after 100 ms of real time, so that time always moves.

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "ant_lib/system/ManualDSIClock.h"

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

    // Whether no other thread is running or waiting to run.
    static bool othersAsleep(long self) {
        DIR* tasks = opendir("/proc/self/task");
        if (tasks == nullptr)
            return true;
        bool asleep = true;
        while (dirent* entry = readdir(tasks)) {
            const long tid = std::strtol(entry->d_name, nullptr, 10);
            if (tid <= 0 || tid == self)
                continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
            FILE* stat = std::fopen(path, "r");
            if (stat == nullptr)
                continue;
            char line[512] = {};
            const size_t n = std::fread(line, 1, sizeof line - 1, stat);
            std::fclose(stat);
            // "tid (name) S ...": the state follows the last closing parenthesis.
            const char* close = std::strrchr(line, ')');
            if (n > 0 && close != nullptr && close[1] == ' ' && close[2] == 'R') {
                asleep = false;
                break;
            }
        }
        closedir(tasks);
        return asleep;
    }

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
            if (now - last >= kLongest || othersAsleep(self)) {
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
