#pragma once
// The 0.5 s wait for the answer to one asynchronous ANT command. Waits are armed and cleared
// on the main thread only (calls from other threads move there); the library's message thread
// only reads whether a wait is armed and for what.

#include <atomic>
#include <cstdint>
#include <memory>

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
    // The delegate is not owned and must outlive the timer's use.
    static std::shared_ptr<VLAntResponseTimer> initWithResponseDelegate(
        VLAntResponseTimerDelegate* delegate);
    ~VLAntResponseTimer() override;

    void waitForResponse(uint8_t channel, uint8_t responseId, uint8_t messageId);
    void clearWait();
    // Stops for good (owner going away).
    void invalidate();

    bool isWaitingForResponse() const { return waiting_.load(); }
    uint8_t ucChannel() const { return channel_.load(); }
    uint8_t ucMessageID() const { return messageId_.load(); }
    uint8_t ucResponseID() const { return responseId_.load(); }
    void setUcResponseID(uint8_t id) { responseId_.store(id); }
    void setTimerInterval(double seconds);

    void timerDidExpire(VLTimer& timer) override;

  private:
    explicit VLAntResponseTimer(VLAntResponseTimerDelegate* delegate);
    void armOnMain(uint8_t channel, uint8_t responseId, uint8_t messageId);
    void clearOnMain();

    std::atomic<VLAntResponseTimerDelegate*> delegate_;
    std::unique_ptr<VLTimer> timer_;
    std::atomic<uint8_t> channel_{255};
    std::atomic<uint8_t> messageId_{0};
    std::atomic<uint8_t> responseId_{0};
    std::atomic<bool> waiting_{false};
};
