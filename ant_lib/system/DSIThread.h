#pragma once
// Threads, mutexes and bounded condition waits of the ANT radio library. Every wait and every
// reading of the time goes through the clock source (DSIClock.h), so that tests can put the
// library on a manual clock; the waits for a thread's end are in real time unless the clock
// moves only while every thread sleeps.
//
// The mutexes are plain: a thread never takes one it holds. Each object's locks guard only its
// own state; nothing is called under them (not the port, not a callback, not another object
// that takes a lock), so that no two locks are ever held in an order that could meet its
// reverse. The one nesting, in the framer (its receive ring, then its list of waiters), is
// always in that order, and the inner lock guards the list and calls nothing.

#include <pthread.h>

#include <cstdint>

#include "ant_lib/system/DSIClock.h"

using DSI_MUTEX = pthread_mutex_t;
using DSI_CONDITION_VAR = pthread_cond_t;
using DSI_THREAD_ID = pthread_t;  // 0 names no thread
using DSI_THREAD_RETURN = void*;
using DSI_THREAD_FUNC = DSI_THREAD_RETURN (*)(void*);

inline constexpr uint8_t DSI_THREAD_ENONE = 0;
inline constexpr uint8_t DSI_THREAD_ETIMEOUT = 1;
inline constexpr uint8_t DSI_THREAD_EBUSY = 2;
inline constexpr uint8_t DSI_THREAD_ENOTHREAD = 3;
inline constexpr uint8_t DSI_THREAD_EBADARG = 4;
inline constexpr uint8_t DSI_THREAD_EFAIL = 0xFF;

// A time-out of this value waits without limit.
inline constexpr uint32_t DSI_THREAD_INFINITE = 0xFFFFFFFF;

uint8_t DSIThread_MutexInit(DSI_MUTEX* mutex);
uint8_t DSIThread_MutexDestroy(DSI_MUTEX* mutex);
uint8_t DSIThread_MutexLock(DSI_MUTEX* mutex);
uint8_t DSIThread_MutexUnlock(DSI_MUTEX* mutex);
uint8_t DSIThread_MutexTryLock(DSI_MUTEX* mutex);

uint8_t DSIThread_CondInit(DSI_CONDITION_VAR* cond);
uint8_t DSIThread_CondDestroy(DSI_CONDITION_VAR* cond);
uint8_t DSIThread_CondSignal(DSI_CONDITION_VAR* cond);
uint8_t DSIThread_CondBroadcast(DSI_CONDITION_VAR* cond);
// The caller holds the mutex. 0 signalled (or woken), 1 time-out, 0xFF failure.
uint8_t DSIThread_CondTimedWait(DSI_CONDITION_VAR* cond, DSI_MUTEX* mutex, uint32_t milliseconds);
// The same on the given clock.
uint8_t DSIThread_CondTimedWaitOn(DSIClockSource& clock, DSI_CONDITION_VAR* cond, DSI_MUTEX* mutex,
                                  uint32_t milliseconds);

// Milliseconds, wrapping at 2^32; compare only by unsigned differences.
uint32_t DSIThread_GetSystemTime();

// Waits on the condition (mutex held) until `done()` or until the time-out (DSI_THREAD_INFINITE:
// none) has passed on the given clock, looping over spurious wake-ups; a failed wait ends it.
// Whether done.
template <typename Done>
bool DSIThread_CondWaitUntilOn(DSIClockSource& clock, DSI_CONDITION_VAR* cond, DSI_MUTEX* mutex,
                               uint32_t timeoutMs, Done done) {
    const uint32_t start = clock.systemTimeMs();
    while (!done()) {
        uint32_t wait = DSI_THREAD_INFINITE;
        if (timeoutMs != DSI_THREAD_INFINITE) {
            const uint32_t spent = clock.systemTimeMs() - start;
            if (spent >= timeoutMs)
                return false;
            wait = timeoutMs - spent;
        }
        if (DSIThread_CondTimedWaitOn(clock, cond, mutex, wait) == DSI_THREAD_EFAIL)
            return done();
    }
    return true;
}

// The same on the library clock.
template <typename Done>
bool DSIThread_CondWaitUntil(DSI_CONDITION_VAR* cond, DSI_MUTEX* mutex, uint32_t timeoutMs,
                             Done done) {
    return DSIThread_CondWaitUntilOn(DSIClock_Current(), cond, mutex, timeoutMs, done);
}

// Waits for a thread told to stop to say it ended, at most the time-out in real time unless the
// library clock moves only while every thread sleeps (DSIClock_ThreadEnds): how soon a thread
// gets a processor to see its stop is the machine's matter, not the protocol's. (On a test's
// manual clock, other threads' sleeps move the time on by seconds while a thread just started
// has not yet run, and a thread about to end would be ended by force.)
template <typename Done>
bool DSIThread_WaitForThreadEnd(DSI_CONDITION_VAR* cond, DSI_MUTEX* mutex, uint32_t timeoutMs,
                                Done ended) {
    return DSIThread_CondWaitUntilOn(DSIClock_ThreadEnds(), cond, mutex, timeoutMs, ended);
}

DSI_THREAD_ID DSIThread_CreateThread(DSI_THREAD_FUNC function, void* argument);
// Last resort for a thread that did not stop in time: cancels it. The thread ends at its next
// wait or read and gives back the library's mutexes it holds.
uint8_t DSIThread_DestroyThread(DSI_THREAD_ID thread);
uint8_t DSIThread_ReleaseThreadID(DSI_THREAD_ID thread);
// Waits until the thread has ended and frees it; for owners that must not free what the thread
// still uses.
uint8_t DSIThread_JoinThread(DSI_THREAD_ID thread);
// The end of an owner's bounded wait for its thread: joins a thread that `ended`, and ends one
// that did not in time by force.
void DSIThread_EndThread(DSI_THREAD_ID thread, bool ended);
DSI_THREAD_ID DSIThread_GetCurrentThreadIDNum();
uint8_t DSIThread_CompareThreads(DSI_THREAD_ID a, DSI_THREAD_ID b);
// Names the calling thread; Linux keeps at most 15 characters.
void DSIThread_SetThreadName(const char* name);

void DSIThread_Sleep(int32_t milliseconds);
uint8_t DSIThread_GetWorkingDirectory(char* buffer, uint16_t bufferSize);
