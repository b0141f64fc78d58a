#pragma once
// A script's wall bound. A script runs on the manual clock, so its real time is only what its
// steps cost: one that has not ended within its bound hangs (a deadlock, a wait for what never
// comes), and the thread running it cannot be got back. The watchdog, armed while a script
// runs, then takes every thread's stack, hands them to its owner and ends the process with
// kHangExit.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "explorer/Script.h"

namespace explorer {

// The real time a script may take beyond what its steps are expected to cost (a processor
// shared with other campaigns, a sanitizer's work).
inline constexpr std::chrono::seconds kScriptBoundSlack{30};
// A script's own bound: the slack and a second a step (steps that move time on threads of the
// radio, or ask through a console process, take real time).
std::chrono::steady_clock::duration scriptBound(const Script& script,
                                                std::chrono::seconds slack = kScriptBoundSlack);

// Every thread's stack of process `pid` (gdb attached to it, for at most kStacksSeconds); what
// went wrong when there are none.
inline constexpr int kStacksSeconds = 90;
std::string threadStacks(pid_t pid);

class Watchdog {
  public:
    static constexpr int kHangExit = 3;
    // Called on the watchdog's thread when a bound passes, with the stacks when `withStacks`
    // (taking them costs seconds); the process then ends with kHangExit.
    using OnHang = std::function<void(const std::string& stacks)>;
    explicit Watchdog(OnHang onHang, bool withStacks = true);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(std::chrono::steady_clock::duration bound);
    void disarm();

  private:
    void watch();

    OnHang onHang_;
    bool withStacks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    bool stopping_ = false;
    std::thread thread_;
};

// Arms a watchdog for as long as it lives.
class Armed {
  public:
    Armed(Watchdog& watchdog, std::chrono::steady_clock::duration bound) : watchdog_(watchdog) {
        watchdog_.arm(bound);
    }
    ~Armed() { watchdog_.disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

  private:
    Watchdog& watchdog_;
};

}  // namespace explorer
