#pragma once
// Reads a peripheral's RSSI at a fixed rate on the main run loop and ticks its delegate. Start
// and stop it from any thread: calls off the main thread are re-posted to it. The last call made
// wins, whichever thread made it: a call re-posted from another thread that reaches the main
// thread after a later call (one made on the main thread meanwhile) does nothing. Create it with
// std::make_shared (the re-posted calls hold it weakly).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/ble/Peripheral.h"
#include "platform/runtime/Timer.h"

class VLRSSITimerDelegate {
  public:
    virtual ~VLRSSITimerDelegate() = default;
    virtual void rssiTimerTick() = 0;
};

class VLRSSITimer : public std::enable_shared_from_this<VLRSSITimer> {
  public:
    VLRSSITimer() = default;
    explicit VLRSSITimer(std::shared_ptr<platform::ble::Peripheral> peripheral);
    ~VLRSSITimer();

    // The delegate is held weakly from start until stop.
    void startRSSITimer(std::weak_ptr<VLRSSITimerDelegate> delegate);
    void stopRSSITimer();
    // For an owner that decides to start or stop under a lock of its own: it takes the call's
    // place in the order there, and makes the call with it once it has let go.
    uint64_t nextCallOrder();
    void startRSSITimer(std::weak_ptr<VLRSSITimerDelegate> delegate, uint64_t order);
    void stopRSSITimer(uint64_t order);
    // One tick: reads the RSSI when the peripheral is connected, then ticks the delegate.
    void onRSSITick();
    void stopTimerInternal();

    double timerInterval() const;
    // Read when the timer starts.
    void setTimerInterval(double seconds);
    std::shared_ptr<platform::ble::Peripheral> peripheral() const;
    void setPeripheral(std::shared_ptr<platform::ble::Peripheral> peripheral);
    bool isRunning() const;

  private:
    // On the main thread: false when a call made after the one of `order` has taken effect.
    bool takeEffect(uint64_t order);
    void startOnMain(std::weak_ptr<VLRSSITimerDelegate> delegate, uint64_t order);
    void stopOnMain(uint64_t order);

    mutable std::mutex mutex_;
    std::weak_ptr<VLRSSITimerDelegate> delegate_;
    std::shared_ptr<platform::Timer> rssiTimer_;
    std::shared_ptr<platform::ble::Peripheral> peripheral_;
    double timerInterval_ = 1.0;
    std::atomic<uint64_t> lastCallOrder_{0};  // the order the latest call took
    uint64_t appliedOrder_ = 0;               // the latest call that took effect
};
