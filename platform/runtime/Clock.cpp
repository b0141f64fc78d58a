#include "platform/runtime/Clock.h"

#include <thread>

#include "platform/runtime/Scheduler.h"
#include "platform/runtime/TimeZone.h"

namespace platform {

MonoTime Clock::now() {
    if (scheduler::mode() == scheduler::Mode::Manual)
        return scheduler::manualNow();
    return std::chrono::steady_clock::now();
}

WallTime Clock::wallNow() {
    if (scheduler::mode() == scheduler::Mode::Manual)
        return scheduler::manualWallNow();
    return std::chrono::system_clock::now();
}

double Clock::referenceDateNow() {
    auto sinceEpoch = std::chrono::duration<double>(wallNow().time_since_epoch()).count();
    return sinceEpoch - kReferenceDateOffset;
}

std::tm Clock::localTime(WallTime t, int* milliseconds) {
    return TimeZone::current()->localTime(t, milliseconds);
}

void Clock::sleepFor(Duration d) {
    if (scheduler::mode() == scheduler::Mode::Manual) {
        scheduler::advance(d);
        return;
    }
    std::this_thread::sleep_for(d);
}

}  // namespace platform
