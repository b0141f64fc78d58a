#pragma once
// Periodic or one-shot timer on a thread of its own. Deadlines advance from the start by whole
// intervals, so the period does not drift with the callback's running time.

#include <atomic>
#include <cstdint>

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
    static DSI_THREAD_RETURN TimerThreadStart(void* timer);
    void TimerThread();

    DSI_TIMER_CALLBACK callback_;
    void* parameter_;
    uint32_t intervalMs_;
    uint32_t startMs_ = 0;
    int8_t recurring_;
    std::atomic<bool> stop_{false};
    DSI_THREAD_ID thread_ = 0;
    DSI_MUTEX mutex_{};
    DSI_CONDITION_VAR wakeCondition_{};
    DSI_CONDITION_VAR endedCondition_{};
    bool synchronisationMade_ = false;
};
