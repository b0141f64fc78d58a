#pragma once
// Small helpers for the library's rule that application callbacks run on the main thread.

#include <functional>

#include "platform/runtime/DispatchQueue.h"

// True while the calling thread runs the main queue's work.
inline bool VLIsMainThread() {
    return platform::DispatchQueue::main()->isCurrent();
}

// Runs `work` now when on the main thread, else queues it there without waiting.
inline void VLRunOnMainThread(std::function<void()> work) {
    if (VLIsMainThread())
        work();
    else
        platform::DispatchQueue::main()->async(std::move(work));
}

// Runs `work` on the main thread and waits for it.
inline void VLRunOnMainThreadAndWait(const std::function<void()>& work) {
    if (VLIsMainThread())
        work();
    else
        platform::DispatchQueue::main()->sync(work);
}
