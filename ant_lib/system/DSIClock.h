#pragma once
// The clock under every time-out of the ANT radio library. The process uses the real clock;
// a test installs a manual one (ManualDSIClock.h) so that waits of seconds pass at once.

#include <pthread.h>

#include <cstdint>

class DSIClockSource {
  public:
    virtual ~DSIClockSource() = default;
    virtual uint32_t systemTimeMs() = 0;
    // Waits on the condition (mutex held) up to the time-out: 0 woken, 1 time-out, 0xFF failure.
    // Never called with 0 or with the unlimited time-out.
    virtual uint8_t timedWait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                              uint32_t milliseconds) = 0;
    virtual void sleep(uint32_t milliseconds) = 0;
    // Whether a wait for a thread's end may be timed on this clock (DSIThread_WaitForThreadEnd):
    // only where time moves on while every thread sleeps and never while one of them runs, so
    // that a thread told to stop has had all the processor it needs before its owner's wait can
    // run out.
    virtual bool timesThreadEnds() const { return false; }
};

// The real clock: monotonic, so that wall-clock steps do not stretch or cut waits.
DSIClockSource& DSIClock_Real();
// The clock in force; a null source puts the real one back. Install before any library thread
// starts and remove after the last one ended.
void DSIClock_Install(DSIClockSource* source);
DSIClockSource& DSIClock_Current();
// The clock of the waits for a thread's end: the one in force where it times them, else the
// real one.
DSIClockSource& DSIClock_ThreadEnds();
