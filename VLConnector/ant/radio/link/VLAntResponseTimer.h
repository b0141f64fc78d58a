#pragma once
// The 0.5 s wait for the answer to one asynchronous ANT command. A wait is armed at once on
// the calling thread, before the command goes out, so that an answer that comes back before the
// send returns (or before the main thread runs) still finds it; the timer itself runs on the
// main thread. A new wait replaces the previous one, and nothing done for an older wait (its
// clear, its timer) touches a newer one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "VLConnector/core/VLTimer.h"

class VLAntResponseTimer;

class VLAntResponseTimerDelegate {
  public:
    virtual ~VLAntResponseTimerDelegate() = default;
    virtual void antResponseTimerDidTimeout(VLAntResponseTimer& timer, uint8_t channel) = 0;
};

class VLAntResponseTimer : public VLTimerDelegate,
                           public std::enable_shared_from_this<VLAntResponseTimer> {
  public:
    static constexpr uint8_t kResponseEvent = 0x40;

    // The delegate is not owned and must outlive the timer's use.
    static std::shared_ptr<VLAntResponseTimer> initWithResponseDelegate(
        VLAntResponseTimerDelegate* delegate);
    ~VLAntResponseTimer() override;

    void waitForResponse(uint8_t channel, uint8_t responseId, uint8_t messageId);
    void clearWait();
    // While the delegate handles a time-out: the wait that expired, and a clear of that wait
    // only (a wait armed meanwhile, e.g. by the delegate's reaction, stays).
    uint8_t expiredMessageID() const { return expiredMessageId_; }
    void clearExpiredWait();
    // Clears the wait when the message (its id and its first data bytes) answers it: a
    // response (0x40) for the awaited channel and message, or the awaited message itself (a
    // channel's own message for the awaited channel). Whether it did.
    bool clearWaitIfAnswered(uint8_t messageCode, uint8_t firstByte, uint8_t secondByte);
    // Stops for good (owner going away).
    void invalidate();

    bool isWaitingForResponse() const;
    uint8_t ucChannel() const;
    uint8_t ucMessageID() const;
    uint8_t ucResponseID() const;
    void setUcResponseID(uint8_t id);
    void setTimerInterval(double seconds);

    void timerDidExpire(VLTimer& timer) override;

  private:
    explicit VLAntResponseTimer(VLAntResponseTimerDelegate* delegate);
    // Runs `work` on the main thread (now when already there).
    void onMain(std::function<void(VLAntResponseTimer&)> work);
    void clearLocked();

    mutable std::mutex mutex_;
    VLAntResponseTimerDelegate* delegate_;
    std::unique_ptr<VLTimer> timer_;  // main thread only
    uint8_t channel_ = 255;
    uint8_t messageId_ = 0;
    uint8_t responseId_ = 0;
    bool waiting_ = false;
    uint64_t generation_ = 0;  // counts waits, so that a late clear leaves a newer wait alone
    // Main thread only: the wait whose time the running timer measures, and the expiring one.
    uint64_t timerGeneration_ = 0;
    uint64_t expiredGeneration_ = 0;
    uint8_t expiredMessageId_ = 0;
};
