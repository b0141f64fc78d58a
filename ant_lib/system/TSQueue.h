#pragma once
// Thread-safe queue of elements (the library uses it for bytes) with a bounded, blocking pop.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>

#include "ant_lib/system/DSIThread.h"

template <typename T, typename Container = std::deque<T>>
class TSQueue {
  public:
    TSQueue() {
        if (DSIThread_CondInit(&condition_) != DSI_THREAD_ENONE) {
            throw std::runtime_error("TSQueue: cannot create its condition");
        }
        if (DSIThread_MutexInit(&mutex_) != DSI_THREAD_ENONE) {
            DSIThread_CondDestroy(&condition_);
            throw std::runtime_error("TSQueue: cannot create its mutex");
        }
    }
    ~TSQueue() {
        DSIThread_MutexDestroy(&mutex_);
        DSIThread_CondDestroy(&condition_);
    }
    TSQueue(const TSQueue&) = delete;
    TSQueue& operator=(const TSQueue&) = delete;

    void Push(const T& element) {
        DSIThread_MutexLock(&mutex_);
        container_.push_back(element);
        DSIThread_CondSignal(&condition_);
        DSIThread_MutexUnlock(&mutex_);
    }

    void PushArray(const T* elements, uint32_t count) {
        DSIThread_MutexLock(&mutex_);
        container_.insert(container_.end(), elements, elements + count);
        DSIThread_CondSignal(&condition_);
        DSIThread_MutexUnlock(&mutex_);
    }

    // Takes up to maxCount elements, waiting up to timeoutMs while the queue is empty (and no
    // WakeReader() is pending).
    uint32_t PopArray(T* destination, uint32_t maxCount, uint32_t timeoutMs) {
        DSIThread_MutexLock(&mutex_);
        DSIThread_CondWaitUntil(&condition_, &mutex_, timeoutMs,
                                [&] { return !container_.empty() || woken_; });
        woken_ = false;
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(maxCount, container_.size()));
        std::copy_n(container_.begin(), count, destination);
        container_.erase(container_.begin(), container_.begin() + count);
        DSIThread_MutexUnlock(&mutex_);
        return count;
    }

    // Ends the PopArray waiting now, or else the next one, at once with what is there (perhaps
    // nothing): a reader told to stop need not wait out its time-out.
    void WakeReader() {
        DSIThread_MutexLock(&mutex_);
        woken_ = true;
        DSIThread_CondSignal(&condition_);
        DSIThread_MutexUnlock(&mutex_);
    }

  private:
    DSI_CONDITION_VAR condition_{};
    DSI_MUTEX mutex_{};
    Container container_;
    bool woken_ = false;  // under mutex_
};
