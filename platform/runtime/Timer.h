#pragma once
// A platform timer on a queue's run loop (the main one by default): one-shot or repeating.
// Repeating timers keep their phase: firing n is due at start + n * interval.

#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/DispatchQueue.h"

namespace platform {

class Timer : public std::enable_shared_from_this<Timer> {
  public:
    // Creates and starts a timer. `fire` runs on `queue` (default: the main queue).
    static std::shared_ptr<Timer> scheduled(Duration interval, bool repeats,
                                            std::function<void()> fire,
                                            std::shared_ptr<DispatchQueue> queue = nullptr);
    ~Timer();

    // Stops the timer for good; safe from any thread and from inside its own handler.
    void invalidate();
    bool isValid() const;
    Duration interval() const { return interval_; }
    bool repeats() const { return repeats_; }

  private:
    Timer(Duration interval, bool repeats, std::function<void()> fire,
          std::shared_ptr<DispatchQueue> queue);
    void arm(MonoTime due);
    void onFire(MonoTime due);
    void releaseSelf();

    Duration interval_;
    bool repeats_;
    std::function<void()> fire_;
    std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    bool valid_ = true;
    Cancellable pending_;
    // While valid the timer keeps itself alive, as a run loop keeps its timers; the scheduled
    // work holds it only weakly, so an invalidated timer is freed at once.
    std::shared_ptr<Timer> selfRetain_;
};

}  // namespace platform
