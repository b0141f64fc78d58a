#pragma once
// The main run loop: services the main queue's blocks and the timers scheduled on it.

#include <optional>

#include "platform/runtime/Clock.h"

namespace platform {

class RunLoop {
  public:
    static RunLoop& main();

    // One turn: runs timers as they fall due and returns after main-queue blocks have run, after
    // wakeUp(), or at `limit` (none: no limit). Returns true when something was handled.
    // On the manual clock the thread that moves the clock runs every queue: a turn (a program's
    // main loop on a thread of its own) runs nothing and returns once woken, after the run of the
    // clock under way, if any, has ended.
    bool runOnce(std::optional<MonoTime> limit = std::nullopt);
    // Makes a waiting runOnce() return (from any thread).
    void wakeUp();
    // Manual clock: whether a turn waits on another thread and has not been woken, waiting at
    // most `within` (real time) for one to begin.
    bool waits(Duration within = Duration::zero()) const;
};

}  // namespace platform
