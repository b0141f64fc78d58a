#include "ant_lib/system/DSITimer.h"

// What the timer and its thread share; whichever lets go last frees it.
struct DSITimer::State {
    DSI_TIMER_CALLBACK callback;
    void* parameter;
    uint32_t intervalMs;
    uint32_t startMs = 0;
    int8_t recurring;
    DSI_MUTEX mutex{};
    DSI_CONDITION_VAR wake{};
    bool made = false;
    bool stop = false;     // under mutex
    bool running = false;  // under mutex: the thread has not ended its loop

    State(DSI_TIMER_CALLBACK callback, void* parameter, uint32_t intervalMs, int8_t recurring)
        : callback(callback), parameter(parameter), intervalMs(intervalMs), recurring(recurring) {
        if (DSIThread_MutexInit(&mutex) != DSI_THREAD_ENONE)
            return;
        if (DSIThread_CondInit(&wake) != DSI_THREAD_ENONE) {
            DSIThread_MutexDestroy(&mutex);
            return;
        }
        made = true;
    }
    ~State() {
        if (!made)
            return;
        DSIThread_CondDestroy(&wake);
        DSIThread_MutexDestroy(&mutex);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

DSITimer::DSITimer(DSI_TIMER_CALLBACK callback, void* parameter, uint32_t intervalMs,
                   int8_t recurring)
    : state_(std::make_shared<State>(callback, parameter, intervalMs, recurring)) {
    if (!state_->made || callback == nullptr)
        return;
    // Deadlines count from construction, not from whenever the thread gets to run.
    state_->startMs = DSIThread_GetSystemTime();
    state_->running = true;
    auto* shared = new std::shared_ptr<State>(state_);
    thread_ = DSIThread_CreateThread(&DSITimer::TimerThreadStart, shared);
    if (thread_ == 0) {
        delete shared;
        state_->running = false;
    }
}

DSITimer::~DSITimer() {
    if (thread_ == 0)
        return;
    DSIThread_MutexLock(&state_->mutex);
    state_->stop = true;
    DSIThread_CondSignal(&state_->wake);
    DSIThread_MutexUnlock(&state_->mutex);
    if (DSIThread_CompareThreads(thread_, DSIThread_GetCurrentThreadIDNum())) {
        // Destroyed by its own callback: the thread ends on its own once the callback returns.
        DSIThread_ReleaseThreadID(thread_);
    } else {
        // Bounded by the callback under way, if any: a waiting thread wakes at once.
        DSIThread_JoinThread(thread_);
    }
}

bool DSITimer::NoError() {
    if (!state_->made)
        return false;
    DSIThread_MutexLock(&state_->mutex);
    const bool running = state_->running && !state_->stop;
    DSIThread_MutexUnlock(&state_->mutex);
    return running;
}

DSI_THREAD_RETURN DSITimer::TimerThreadStart(void* raw) {
    // The thread's own share of the state, held until it ends.
    const std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(raw));
    delete static_cast<std::shared_ptr<State>*>(raw);
    TimerThread(*state);
    return nullptr;
}

void DSITimer::TimerThread(State& state) {
    uint32_t deadline = state.startMs;
    DSIThread_MutexLock(&state.mutex);
    while (!state.stop) {
        deadline += state.intervalMs;
        // A deadline already due (difference 0 or "negative") is not waited for: catch up.
        uint32_t remaining = deadline - DSIThread_GetSystemTime();
        while (!state.stop && remaining != 0 && remaining <= 0x7FFFFFFE) {
            if (DSIThread_CondTimedWait(&state.wake, &state.mutex, remaining) == DSI_THREAD_EFAIL) {
                state.stop = true;
                break;
            }
            remaining = deadline - DSIThread_GetSystemTime();
        }
        if (state.stop)
            break;
        DSIThread_MutexUnlock(&state.mutex);
        state.callback(state.parameter);
        DSIThread_MutexLock(&state.mutex);
        if (state.recurring == 0)
            state.stop = true;
    }
    state.running = false;
    DSIThread_MutexUnlock(&state.mutex);
}
