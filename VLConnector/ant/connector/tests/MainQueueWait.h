#pragma once
// For tests on real queues and the real clock, as in the program: the test's thread runs the
// main queue while it waits.

#include <chrono>

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

// Runs the main queue until `done` holds or 20 s have passed; whether it holds.
template <class Predicate>
bool runMainUntil(Predicate done) {
    using namespace std::chrono_literals;
    auto deadline = platform::Clock::now() + 20s;
    while (!done() && platform::Clock::now() < deadline)
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 10ms);
    return done();
}
