#include "platform/runtime/Clock.h"

#include <thread>

#include "platform/runtime/Scheduler.h"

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
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    long rest = static_cast<long>(ms % 1000);
    if (rest < 0) {
        rest += 1000;
        --secs;
    }
    std::tm out{};
    localtime_r(&secs, &out);
    if (milliseconds)
        *milliseconds = static_cast<int>(rest);
    return out;
}

void Clock::sleepFor(Duration d) {
    if (scheduler::mode() == scheduler::Mode::Manual) {
        scheduler::advance(d);
        return;
    }
    std::this_thread::sleep_for(d);
}

}  // namespace platform
