#include "sim/ant/SimAntWake.h"

#include <stdexcept>

namespace simant {

SimAntWake::SimAntWake() {
    if (DSIThread_MutexInit(&mutex_) != DSI_THREAD_ENONE)
        throw std::runtime_error("SimAntWake: cannot create its mutex");
    if (DSIThread_CondInit(&bumped_) != DSI_THREAD_ENONE) {
        DSIThread_MutexDestroy(&mutex_);
        throw std::runtime_error("SimAntWake: cannot create its condition");
    }
}

SimAntWake::~SimAntWake() {
    DSIThread_CondDestroy(&bumped_);
    DSIThread_MutexDestroy(&mutex_);
}

uint64_t SimAntWake::generation() {
    DSIThread_MutexLock(&mutex_);
    const uint64_t generation = generation_;
    DSIThread_MutexUnlock(&mutex_);
    return generation;
}

void SimAntWake::bump() {
    DSIThread_MutexLock(&mutex_);
    ++generation_;
    DSIThread_CondBroadcast(&bumped_);
    DSIThread_MutexUnlock(&mutex_);
}

void SimAntWake::sleepUntil(uint64_t seen, std::optional<uint32_t> dueMs) {
    DSIThread_MutexLock(&mutex_);
    while (generation_ == seen) {
        uint32_t wait = DSI_THREAD_INFINITE;
        if (dueMs) {
            // Due now or in the past ("negative" as a wrapping difference): no wait.
            const uint32_t remaining = *dueMs - DSIThread_GetSystemTime();
            if (remaining == 0 || remaining > 0x7FFFFFFF)
                break;
            wait = remaining;
        }
        // Woken, timed out or spuriously back: the loop looks at the time and the bumps again.
        if (DSIThread_CondTimedWait(&bumped_, &mutex_, wait) == DSI_THREAD_EFAIL)
            break;
    }
    DSIThread_MutexUnlock(&mutex_);
}

}  // namespace simant
