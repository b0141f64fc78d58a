#pragma once
// Moves the manual clock in steps until a condition holds or a result is ready; bounded in real
// time. A step is taken once every other thread sleeps (at most 100 ms of real time later), so
// that each thread has reacted to the last step before time moves on: on a loaded machine a
// fixed real-time pause per step let the clock outrun a thread that had not been scheduled yet
// (a close that waited its full time and then ended the port's thread by force).

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "ant_lib/system/ManualDSIClock.h"
#include "ant_lib/tests/ThreadsAsleep.h"

template <typename Done>
bool advanceUntil(ManualDSIClock& clock, Done done, uint32_t stepMs, int maxSteps = 20000) {
    const long self = syscall(SYS_gettid);
    for (int i = 0; i < maxSteps; ++i) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (true) {
            if (done())
                return true;
            if (otherThreadsAsleep(self) || std::chrono::steady_clock::now() >= giveUp)
                break;
            std::this_thread::yield();
        }
        clock.advance(stepMs);
    }
    return done();
}

template <typename T>
bool advanceUntilReady(ManualDSIClock& clock, std::future<T>& future, uint32_t stepMs,
                       int maxSteps = 20000) {
    return advanceUntil(
        clock,
        [&] { return future.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready; },
        stepMs, maxSteps);
}
