#pragma once
// Periodic or one-shot timer on a thread of its own. Deadlines advance from the start by whole
// intervals, so the period does not drift with the callback's running time.
//
// The destructor stops the timer and returns once its thread is done: a waiting thread wakes at
// once, a callback under way is let finish (it may use what its owner frees next), and after
// that the callback is never called again. A callback may destroy its own timer; its thread
// then ends when the callback returns, touching only what it shares with the timer.

#include <cstdint>
#include <memory>

#include "ant_lib/system/DSIThread.h"

using DSI_TIMER_CALLBACK = DSI_THREAD_RETURN (*)(void*);

class DSITimer {
  public:
    DSITimer(DSI_TIMER_CALLBACK callback, void* parameter, uint32_t intervalMs,
             int8_t recurring = 0);
    ~DSITimer();
    DSITimer(const DSITimer&) = delete;
    DSITimer& operator=(const DSITimer&) = delete;

    // True while the timer started and has not stopped.
    bool NoError();

  private:
    struct State;
    static DSI_THREAD_RETURN TimerThreadStart(void* state);
    static void TimerThread(State& state);

    std::shared_ptr<State> state_;
    DSI_THREAD_ID thread_ = 0;
};
