#pragma once
// Moves the manual clock in steps until a result is ready; bounded in real time.

#include <chrono>
#include <future>

#include "ant_lib/system/ManualDSIClock.h"

template <typename T>
bool advanceUntilReady(ManualDSIClock& clock, std::future<T>& future, uint32_t stepMs,
                       int maxSteps = 20000) {
    for (int i = 0; i < maxSteps; ++i) {
        if (future.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready)
            return true;
        clock.advance(stepMs);
    }
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
