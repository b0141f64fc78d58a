#pragma once
// Base of the two ANT-FS links: an ANT channel (always number 0) that the channel pool never
// treats as free, with the link's serial thread and response thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "VLConnector/ant/radio/VLAntChannel.h"

class VLAntFSChannel : public VLAntChannel {
  public:
    static constexpr uint32_t kResponseWaitMs = 999;

    VLAntFSChannel(VLAntChannelDelegate* delegate, uint8_t channelNumber);
    ~VLAntFSChannel() override;

    bool isAntFSChannel() const override { return true; }
    bool holdsLentChannel() const override { return !bClosed_; }
    virtual void close() {}
    bool isClosed() const { return bClosed_; }
    // The radio is about to be reset under the link: closes it and tells its owner, on the main
    // thread, that the connection was lost. Once; a link closed before is left alone.
    void closeLost();
    // Taken back so: its owner is kept, to be told, and it never starts again (channel 0 is
    // another channel's by then).
    bool isLost() const { return lost_; }

  protected:
    // Posts "connection lost" to the link's owner (looked up when the news is delivered).
    virtual void postConnectionLost() {}
    // Held by close(): a release and a reset may close the same link from two workers.
    std::mutex closeMutex_;
    // Starts "Serial_Thread" (which only waits for its stop) and "Response_Thread", which calls
    // `waitAndHandle` until stopped; the handler waits at most about a second per turn.
    void startThreads(std::function<void()> waitAndHandle);
    // Stops both threads (never from the response thread itself).
    void stopThreads();

    std::atomic<bool> bSerialThreadEnabled_{false}, bSerialThreadRunning_{false};
    std::atomic<bool> bAntFSThreadEnabled_{false}, bAntFSThreadRunning_{false};
    std::atomic<bool> bClosed_{false};
    std::atomic<bool> lost_{false};

  private:
    std::thread serialThread_, antFSThread_;
    std::mutex serialMutex_;
    std::condition_variable serialWake_;
};
