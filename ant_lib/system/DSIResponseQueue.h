#pragma once
// First-in first-out queue of response codes between a worker that adds them and an owner that
// waits for them, with its own lock and condition. Its lock is the innermost of whoever adds: it
// is held for nothing but the queue. While closed the queue hands out nothing and a wait ends
// at once, so that an owner still waiting when its object closes is let go.

#include <cstdint>
#include <deque>
#include <stdexcept>

#include "ant_lib/system/DSIThread.h"

template <typename T>
class DSIResponseQueue {
  public:
    DSIResponseQueue() {
        if (DSIThread_MutexInit(&mutex_) != DSI_THREAD_ENONE)
            throw std::runtime_error("DSIResponseQueue: cannot create its mutex");
        if (DSIThread_CondInit(&added_) != DSI_THREAD_ENONE) {
            DSIThread_MutexDestroy(&mutex_);
            throw std::runtime_error("DSIResponseQueue: cannot create its condition");
        }
    }
    ~DSIResponseQueue() {
        DSIThread_CondDestroy(&added_);
        DSIThread_MutexDestroy(&mutex_);
    }
    DSIResponseQueue(const DSIResponseQueue&) = delete;
    DSIResponseQueue& operator=(const DSIResponseQueue&) = delete;

    void AddResponse(T response) {
        DSIThread_MutexLock(&mutex_);
        queue_.push_back(response);
        DSIThread_CondSignal(&added_);
        DSIThread_MutexUnlock(&mutex_);
    }

    // The oldest response, waiting for one up to the time-out; 0 when none came or the queue
    // is closed.
    T WaitForResponse(uint32_t timeoutMs) {
        DSIThread_MutexLock(&mutex_);
        DSIThread_CondWaitUntil(&added_, &mutex_, timeoutMs,
                                [&] { return !queue_.empty() || closed_; });
        T response = static_cast<T>(0);
        if (!closed_ && !queue_.empty()) {
            response = queue_.front();
            queue_.pop_front();
        }
        DSIThread_MutexUnlock(&mutex_);
        return response;
    }

    // Whether the queue is closed: a wait ends at once, and nothing comes until it is opened
    // again. An owner that waits in a loop stops there instead of turning at full speed.
    bool IsClosed() {
        DSIThread_MutexLock(&mutex_);
        const bool closed = closed_;
        DSIThread_MutexUnlock(&mutex_);
        return closed;
    }

    // Empties the queue and opens it (again).
    void Open() { Reset(false); }
    // Empties the queue and lets a waiting owner go.
    void Close() { Reset(true); }

  private:
    void Reset(bool closed) {
        DSIThread_MutexLock(&mutex_);
        closed_ = closed;
        queue_.clear();
        DSIThread_CondBroadcast(&added_);
        DSIThread_MutexUnlock(&mutex_);
    }

    DSI_MUTEX mutex_{};
    DSI_CONDITION_VAR added_{};
    std::deque<T> queue_;  // under mutex_
    bool closed_ = false;  // under mutex_
};
