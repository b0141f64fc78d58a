#pragma once
// Reads a peripheral's RSSI at a fixed rate on the main run loop and ticks its delegate. Start
// and stop it from any thread: calls off the main thread are re-posted to it, in order. Create
// it with std::make_shared (the re-posted calls hold it weakly).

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
    void startOnMain(std::weak_ptr<VLRSSITimerDelegate> delegate);
    void stopOnMain();

    mutable std::mutex mutex_;
    std::weak_ptr<VLRSSITimerDelegate> delegate_;
    std::shared_ptr<platform::Timer> rssiTimer_;
    std::shared_ptr<platform::ble::Peripheral> peripheral_;
    double timerInterval_ = 1.0;
};
