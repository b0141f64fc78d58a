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
    bool runOnce(std::optional<MonoTime> limit = std::nullopt);
    // Makes a waiting runOnce() return (from any thread).
    void wakeUp();
};

}  // namespace platform
