#include "ant_lib/system/DSIThread.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ant_lib/system/DSIClock.h"

namespace {

// The library's mutexes the calling thread holds, innermost last. A thread ended by force gives
// back what it still holds on its way out, so that nobody waits for ever on a lock of a thread that
// is gone.
//
// Plain storage with nothing to destroy: objects that a thread (or, for the main thread, the
// program) destroys late in its end still lock and unlock the library's mutexes. The library
// nests only a few locks; any beyond the first kMost are not remembered.
struct HeldLocks {
    static constexpr size_t kMost = 16;
    DSI_MUTEX* mutexes[kMost];
    size_t count;
};
thread_local HeldLocks tHeld{};

void remember(DSI_MUTEX* mutex) {
    if (tHeld.count < HeldLocks::kMost)
        tHeld.mutexes[tHeld.count++] = mutex;
}

void forget(DSI_MUTEX* mutex) {
    for (size_t i = tHeld.count; i-- > 0;) {
        if (tHeld.mutexes[i] == mutex) {
            std::copy(tHeld.mutexes + i + 1, tHeld.mutexes + tHeld.count, tHeld.mutexes + i);
            --tHeld.count;
            return;
        }
    }
}

void releaseHeld() {
    while (tHeld.count > 0)
        pthread_mutex_unlock(tHeld.mutexes[--tHeld.count]);
}

// The library's mutexes are plain: taking one again while holding it is a fault in the lock
// order. The test and sanitizer builds check every lock, so that such a fault stops the program
// with a word instead of hanging it (or, for an unlock by a thread that does not hold the
// mutex, going on without the lock).
#ifdef DSI_CHECKED_MUTEXES
constexpr int kMutexType = PTHREAD_MUTEX_ERRORCHECK;
#else
constexpr int kMutexType = PTHREAD_MUTEX_NORMAL;
#endif

[[noreturn]] void lockMisuse(const char* what, const DSI_MUTEX* mutex) {
    std::fprintf(stderr, "ANT library: %s (mutex %p)\n", what, static_cast<const void*>(mutex));
    std::abort();
}

}  // namespace

uint8_t DSIThread_MutexInit(DSI_MUTEX* mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return DSI_THREAD_EFAIL;
    pthread_mutexattr_settype(&attributes, kMutexType);
    const int result = pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return result == 0 ? DSI_THREAD_ENONE : DSI_THREAD_EFAIL;
}

uint8_t DSIThread_MutexDestroy(DSI_MUTEX* mutex) {
    return pthread_mutex_destroy(mutex) == 0 ? DSI_THREAD_ENONE : DSI_THREAD_EFAIL;
}

uint8_t DSIThread_MutexLock(DSI_MUTEX* mutex) {
    const int result = pthread_mutex_lock(mutex);
    if (result == EDEADLK)
        lockMisuse("a thread locked a mutex it already holds", mutex);
    if (result != 0)
        return DSI_THREAD_EFAIL;
    remember(mutex);
    return DSI_THREAD_ENONE;
}

uint8_t DSIThread_MutexUnlock(DSI_MUTEX* mutex) {
    const int result = pthread_mutex_unlock(mutex);
    if (result == EPERM)
        lockMisuse("a thread unlocked a mutex it does not hold", mutex);
    if (result != 0)
        return DSI_THREAD_EFAIL;
    forget(mutex);
    return DSI_THREAD_ENONE;
}

uint8_t DSIThread_MutexTryLock(DSI_MUTEX* mutex) {
    const int result = pthread_mutex_trylock(mutex);
    if (result == 0) {
        remember(mutex);
        return DSI_THREAD_ENONE;
    }
    return result == EBUSY ? DSI_THREAD_EBUSY : DSI_THREAD_EFAIL;
}

uint8_t DSIThread_CondInit(DSI_CONDITION_VAR* cond) {
    // Deadlines are taken on the monotonic clock (see DSIClock_Real).
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0)
        return DSI_THREAD_EFAIL;
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const int result = pthread_cond_init(cond, &attributes);
    pthread_condattr_destroy(&attributes);
    return result == 0 ? DSI_THREAD_ENONE : DSI_THREAD_EFAIL;
}

uint8_t DSIThread_CondDestroy(DSI_CONDITION_VAR* cond) {
    return pthread_cond_destroy(cond) == 0 ? DSI_THREAD_ENONE : DSI_THREAD_EFAIL;
}

uint8_t DSIThread_CondSignal(DSI_CONDITION_VAR* cond) {
    return pthread_cond_signal(cond) == 0 ? DSI_THREAD_ENONE : DSI_THREAD_EFAIL;
}

uint8_t DSIThread_CondBroadcast(DSI_CONDITION_VAR* cond) {
    return pthread_cond_broadcast(cond) == 0 ? DSI_THREAD_ENONE : DSI_THREAD_EFAIL;
}

uint8_t DSIThread_CondTimedWait(DSI_CONDITION_VAR* cond, DSI_MUTEX* mutex, uint32_t milliseconds) {
    return DSIThread_CondTimedWaitOn(DSIClock_Current(), cond, mutex, milliseconds);
}

uint8_t DSIThread_CondTimedWaitOn(DSIClockSource& clock, DSI_CONDITION_VAR* cond, DSI_MUTEX* mutex,
                                  uint32_t milliseconds) {
    if (milliseconds == DSI_THREAD_INFINITE) {
        return pthread_cond_wait(cond, mutex) == 0 ? DSI_THREAD_ENONE : DSI_THREAD_EFAIL;
    }
    if (milliseconds == 0)
        return DSI_THREAD_ETIMEOUT;
    return clock.timedWait(cond, mutex, milliseconds);
}

namespace {

struct ThreadStart {
    DSI_THREAD_FUNC function;
    void* argument;
};

void* threadTrampoline(void* raw) {
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    try {
        return start.function(start.argument);
    } catch (...) {
        // Ended by force (DSIThread_DestroyThread unwinds the thread): give the locks back,
        // then go on ending.
        releaseHeld();
        throw;
    }
}

}  // namespace

DSI_THREAD_ID DSIThread_CreateThread(DSI_THREAD_FUNC function, void* argument) {
    if (function == nullptr)
        return 0;
    auto* start = new ThreadStart{function, argument};
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, threadTrampoline, start) != 0) {
        delete start;
        return 0;
    }
    return thread;
}

void DSIThread_EndThread(DSI_THREAD_ID thread, bool ended) {
    if (ended) {
        DSIThread_JoinThread(thread);
    } else {
        DSIThread_DestroyThread(thread);
        DSIThread_ReleaseThreadID(thread);
    }
}

uint8_t DSIThread_DestroyThread(DSI_THREAD_ID thread) {
    // Cancellation instead of a process-wide terminate-signal handler: the process keeps its
    // own meaning of SIGTERM, and the thread ends at its next wait or read, giving back the
    // library's locks it holds.
    if (thread == 0)
        return DSI_THREAD_ENOTHREAD;
    const int result = pthread_cancel(thread);
    if (result == 0)
        return DSI_THREAD_ENONE;
    return result == ESRCH ? DSI_THREAD_ENOTHREAD : DSI_THREAD_EFAIL;
}

uint8_t DSIThread_ReleaseThreadID(DSI_THREAD_ID thread) {
    if (thread == 0)
        return DSI_THREAD_ENOTHREAD;
    const int result = pthread_detach(thread);
    if (result == 0)
        return DSI_THREAD_ENONE;
    if (result == ESRCH)
        return DSI_THREAD_ENOTHREAD;
    return result == EINVAL ? DSI_THREAD_EBADARG : DSI_THREAD_EFAIL;
}

uint8_t DSIThread_JoinThread(DSI_THREAD_ID thread) {
    if (thread == 0)
        return DSI_THREAD_ENOTHREAD;
    const int result = pthread_join(thread, nullptr);
    if (result == 0)
        return DSI_THREAD_ENONE;
    if (result == ESRCH)
        return DSI_THREAD_ENOTHREAD;
    return result == EINVAL ? DSI_THREAD_EBADARG : DSI_THREAD_EFAIL;
}

DSI_THREAD_ID DSIThread_GetCurrentThreadIDNum() {
    return pthread_self();
}

uint8_t DSIThread_CompareThreads(DSI_THREAD_ID a, DSI_THREAD_ID b) {
    if (a == 0 || b == 0)
        return a == b ? 1 : 0;
    return pthread_equal(a, b) ? 1 : 0;
}

void DSIThread_SetThreadName(const char* name) {
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}

uint32_t DSIThread_GetSystemTime() {
    return DSIClock_Current().systemTimeMs();
}

void DSIThread_Sleep(int32_t milliseconds) {
    if (milliseconds <= 0)
        return;
    DSIClock_Current().sleep(static_cast<uint32_t>(milliseconds));
}

uint8_t DSIThread_GetWorkingDirectory(char* buffer, uint16_t bufferSize) {
    if (buffer == nullptr || bufferSize < 2)
        return 0;
    // Room for the directory, the "/" and the terminator.
    if (getcwd(buffer, bufferSize - 1) == nullptr)
        return 0;
    std::strcat(buffer, "/");
    return 1;
}
