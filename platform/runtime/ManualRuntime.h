#pragma once
// Test fixture: puts the process on the manual clock for its lifetime. Every queue then runs on
// the test's thread, and time moves only through advance().

#include "platform/runtime/Scheduler.h"

namespace platform {

class ManualRuntime {
  public:
    ManualRuntime() {
        scheduler::setMode(scheduler::Mode::Manual);
        scheduler::clearAll();
    }
    ~ManualRuntime() {
        scheduler::clearAll();
        scheduler::setMode(scheduler::Mode::Real);
    }
    ManualRuntime(const ManualRuntime&) = delete;
    ManualRuntime& operator=(const ManualRuntime&) = delete;

    void advance(Duration d) { scheduler::advance(d); }
    void advanceSeconds(double s) { scheduler::advance(seconds(s)); }
    void runUntilIdle() { scheduler::runUntilIdle(); }
    MonoTime now() const { return scheduler::manualNow(); }
};

}  // namespace platform
