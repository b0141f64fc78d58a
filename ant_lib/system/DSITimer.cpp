#include "ant_lib/system/DSITimer.h"

DSITimer::DSITimer(DSI_TIMER_CALLBACK callback, void* parameter, uint32_t intervalMs,
                   int8_t recurring)
    : callback_(callback), parameter_(parameter), intervalMs_(intervalMs), recurring_(recurring) {
    if (DSIThread_MutexInit(&mutex_) != DSI_THREAD_ENONE) {
        callback_ = nullptr;
        return;
    }
    if (DSIThread_CondInit(&wakeCondition_) != DSI_THREAD_ENONE) {
        DSIThread_MutexDestroy(&mutex_);
        callback_ = nullptr;
        return;
    }
    if (DSIThread_CondInit(&endedCondition_) != DSI_THREAD_ENONE) {
        DSIThread_CondDestroy(&wakeCondition_);
        DSIThread_MutexDestroy(&mutex_);
        callback_ = nullptr;
        return;
    }
    synchronisationMade_ = true;
    if (callback_ == nullptr)
        return;
    // Deadlines count from construction, not from whenever the thread gets to run.
    startMs_ = DSIThread_GetSystemTime();
    thread_ = DSIThread_CreateThread(&DSITimer::TimerThreadStart, this);
    if (thread_ == 0)
        callback_ = nullptr;
}

DSITimer::~DSITimer() {
    if (!synchronisationMade_)
        return;
    if (thread_ != 0) {
        DSIThread_MutexLock(&mutex_);
        stop_ = true;
        DSIThread_CondSignal(&wakeCondition_);
        bool ended = callback_ == nullptr;
        if (!ended) {
            // Bounded: 3000 ms on the library clock.
            ended = DSIThread_CondWaitUntil(&endedCondition_, &mutex_, 3000,
                                            [&] { return callback_ == nullptr; });
        }
        DSIThread_MutexUnlock(&mutex_);
        DSIThread_EndThread(thread_, ended);
        thread_ = 0;
    }
    DSIThread_CondDestroy(&endedCondition_);
    DSIThread_CondDestroy(&wakeCondition_);
    DSIThread_MutexDestroy(&mutex_);
}

bool DSITimer::NoError() {
    DSIThread_MutexLock(&mutex_);
    const bool running = callback_ != nullptr && !stop_;
    DSIThread_MutexUnlock(&mutex_);
    return running;
}

DSI_THREAD_RETURN DSITimer::TimerThreadStart(void* timer) {
    static_cast<DSITimer*>(timer)->TimerThread();
    return nullptr;
}

void DSITimer::TimerThread() {
    uint32_t deadline = startMs_;
    while (!stop_) {
        deadline += intervalMs_;
        DSIThread_MutexLock(&mutex_);
        // A deadline already due (difference 0 or "negative") is not waited for: catch up.
        uint32_t remaining = deadline - DSIThread_GetSystemTime();
        while (!stop_ && remaining != 0 && remaining <= 0x7FFFFFFE) {
            if (DSIThread_CondTimedWait(&wakeCondition_, &mutex_, remaining) == DSI_THREAD_EFAIL) {
                stop_ = true;
                break;
            }
            remaining = deadline - DSIThread_GetSystemTime();
        }
        const bool stopping = stop_;
        DSIThread_MutexUnlock(&mutex_);
        if (stopping)
            break;

        callback_(parameter_);

        if (recurring_ == 0) {
            stop_ = true;
            break;
        }
    }
    DSIThread_MutexLock(&mutex_);
    callback_ = nullptr;
    DSIThread_CondSignal(&endedCondition_);
    DSIThread_MutexUnlock(&mutex_);
}
