#pragma once
// Base of the two ANT-FS links: an ANT channel (always number 0) that the channel pool never
// treats as free, with the link's engine on the library face, its serial thread and response
// thread, and the gate through which it tells its owner.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "VLConnector/ant/radio/VLAntChannel.h"
#include "ant_lib/system/DSIDeliveryGate.h"

class DSIANTMessageProcessor;

class VLAntFSChannel : public VLAntChannel {
  public:
    static constexpr uint32_t kResponseWaitMs = 999;

    VLAntFSChannel(VLAntChannelDelegate* delegate, uint8_t channelNumber);
    ~VLAntFSChannel() override;

    bool isAntFSChannel() const override { return true; }
    bool holdsLentChannel() const override { return !bClosed_; }
    // Detaches the engine and stops both threads (never from the response thread, which it waits
    // for); the link stays closed until it is started again.
    virtual void close();
    bool isClosed() const { return bClosed_; }
    // Its owner gave the device back: from now on the link asks the device nothing, neither for
    // its owner nor by itself (a step that follows one under way). A request under way ends as
    // it would.
    virtual void askNothingMore() {}
    // Whether the engine is attached and the threads started (and the link not closed since).
    bool isStarted() const;
    // Whether a thread of the link still runs.
    bool threadsRunning() const { return bSerialThreadRunning_ || bAntFSThreadRunning_; }
    // The radio is about to be reset under the link: closes it and tells its owner, on the main
    // thread, that the connection was lost. Once; a link closed before is left alone.
    void closeLost();
    // Taken back so: its owner is kept, to be told, and it never starts again (channel 0 is
    // another channel's by then).
    bool isLost() const { return lost_; }

  protected:
    // Attaches `engine` to channel 0 through the library face and starts the threads, the
    // response thread calling `waitAndHandle` until stopped (it waits at most about a second per
    // turn, and says false once the engine is closed: the library closed it under the link,
    // which then ends as lost); then gives the engine the moment it needs to be ready
    // (`engineIdle`, at most 2 s).
    // A start, a close and an undone start are each one step under the close lock, so no start
    // raises its threads over threads being ended, and none follows a reset that took the link
    // back. False, starting nothing, when the link was taken back, has no library face, or the
    // face refuses the engine (another one is attached, this one too); false as well when a
    // close took the link back while it waited for its engine.
    bool startEngine(DSIANTMessageProcessor* engine, std::function<bool()> waitAndHandle,
                     const std::function<bool()>& engineIdle);
    // Undoes a start: `detachIfIdle`, asked under the close lock of a started link, detaches the
    // engine (detachEngine) when nothing forbids it and says whether it did; then the threads
    // stop, and the link, still lent, may be started again. Whether the start was undone.
    bool stopEngine(const std::function<bool()>& detachIfIdle);
    // Detaches the engine from the library face; only from inside stopEngine's `detachIfIdle`.
    void detachEngine();
    // Posts "connection lost" to the link's owner (looked up when the news is delivered).
    virtual void postConnectionLost() {}
    // The owner is told through this gate: a change of owner waits for news under way on
    // another thread, so that once it returns the owner it replaced is told nothing more.
    DSIDeliveryGate ownerGate_;

    std::atomic<bool> bSerialThreadEnabled_{false}, bSerialThreadRunning_{false};
    std::atomic<bool> bAntFSThreadEnabled_{false}, bAntFSThreadRunning_{false};
    std::atomic<bool> bClosed_{false};
    std::atomic<bool> lost_{false};

  private:
    void stopThreads();
    // On the main thread: the engine of start `generation` was closed by the library, not by
    // the link. Unless the link was stopped or started again since, it ends as lost: its threads
    // stop and its owner is told once. Nothing is detached (the library did that, and may hold
    // another link's engine by now).
    void engineClosedUnderLink(uint64_t generation);

    // Held by every start, close and undone start: a release and a reset may close the same link
    // from two workers while the application starts it.
    mutable std::mutex closeMutex_;
    bool started_ = false;          // under closeMutex_
    uint64_t startGeneration_ = 0;  // under closeMutex_: counts the starts
    std::thread serialThread_, antFSThread_;
    std::mutex serialMutex_;
    std::condition_variable serialWake_;
};
