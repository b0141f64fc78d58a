#pragma once
// Runs a block once on the main thread when it is not touched within its interval. Start, touch
// and invalidate it from any thread.

#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/Timer.h"

class VLWatchdogTimer : public std::enable_shared_from_this<VLWatchdogTimer> {
  public:
    using Block = std::function<void()>;

    VLWatchdogTimer(Block timeoutBlock, double seconds);
    ~VLWatchdogTimer();

    // A new watchdog, already running.
    static std::shared_ptr<VLWatchdogTimer> watchdogTimerWithInterval(Block timeoutBlock,
                                                                      double seconds);

    // (Re)starts the full interval.
    void startWatchdogTimer();
    void touch() { startWatchdogTimer(); }
    void invalidate();
    // Runs the block; the watchdog does not restart itself.
    void watchdogDidFire();

    double timeInterval() const;
    void setTimeInterval(double seconds);
    Block timeoutBlock() const;
    void setTimeoutBlock(Block block);
    bool isRunning() const;

  private:
    mutable std::mutex mutex_;
    double timeInterval_;
    Block timeoutBlock_;
    // Platform timers may be started and invalidated from any thread.
    std::shared_ptr<platform::Timer> watchdogTimer_;
};
