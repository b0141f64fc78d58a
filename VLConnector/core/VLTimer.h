#pragma once
// The library's restartable timer: one-shot or repeating, on the main run loop, calling a
// delegate or a callback. Start and stop it from one thread at a time; it fires on the main
// thread.

#include <functional>
#include <memory>

#include "platform/runtime/Timer.h"

class VLTimer;

class VLTimerDelegate {
  public:
    virtual ~VLTimerDelegate() = default;
    virtual void timerDidExpire(VLTimer& timer) = 0;
};

class VLTimer {
  public:
    using Block = std::function<void()>;

    // Configure only; start() starts. The delegate is not owned: its owner keeps it alive while
    // the timer may fire (or clears it with setDelegate(nullptr)).
    VLTimer(VLTimerDelegate* delegate, double interval, bool repeats);
    VLTimer(Block block, double interval, bool repeats);
    ~VLTimer();
    VLTimer(const VLTimer&) = delete;
    VLTimer& operator=(const VLTimer&) = delete;

    static std::unique_ptr<VLTimer> timerWithDelegate(VLTimerDelegate* delegate, double interval,
                                                      bool repeats);
    static std::unique_ptr<VLTimer> timerWithBlock(Block block, double interval, bool repeats);

    // False without a delegate or block, with a zero interval, or while running.
    bool start();
    // Stops, then starts anew with the full interval (false on an invalid configuration).
    bool reset();
    // The checks of start(); then calls the handler at once and starts the timer.
    bool performHandlerThenStart();
    // Stops; true when the timer was running.
    bool cancel();

    bool isRunning() const { return timer_ != nullptr; }
    double timerInterval() const { return interval_; }
    void setTimerInterval(double interval) { interval_ = interval; }
    bool doesRepeat() const { return repeats_; }
    VLTimerDelegate* delegate() const { return delegate_; }
    void setDelegate(VLTimerDelegate* delegate) { delegate_ = delegate; }

  private:
    bool canStart() const;
    void startPlatformTimer();
    void stopPlatformTimer();
    void handleTimer();
    void callHandlers();

    VLTimerDelegate* delegate_ = nullptr;
    Block block_;
    std::shared_ptr<platform::Timer> timer_;
    double interval_ = 0;
    bool repeats_ = false;
    // Lets a firing notice that a handler destroyed the timer.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
