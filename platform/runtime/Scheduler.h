#pragma once
// The one scheduler behind every queue, timer and delayed block of the process.
//
// Real mode: each serial queue but the main one has a worker thread; the main queue is drained
// by the main run loop. Manual mode (tests): nothing runs on its own; every queue runs on the
// thread that advances time, in order of due time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/Clock.h"

namespace platform {

// A handle on scheduled work; cancelling keeps it from running if it has not started yet.
class Cancellable {
  public:
    Cancellable() = default;
    explicit Cancellable(std::shared_ptr<std::atomic<bool>> flag) : cancelled_(std::move(flag)) {}
    void cancel() const {
        if (cancelled_)
            cancelled_->store(true);
    }
    bool isCancelled() const { return cancelled_ && cancelled_->load(); }
    explicit operator bool() const { return cancelled_ != nullptr; }

  private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Work waiting on one queue, ordered by due time and then by order of submission.
struct WorkItem {
    MonoTime due;
    uint64_t sequence = 0;
    std::function<void()> work;
    std::shared_ptr<std::atomic<bool>> cancelled;
    bool isTimer = false;  // timers do not end a run-loop turn; dispatched blocks do
};

class WorkQueueCore;

// What waits in the queues at one moment; soak tests check that none of it piles up.
struct PendingWork {
    size_t queues = 0;     // queues that exist
    size_t blocks = 0;     // dispatched blocks not run yet
    size_t timers = 0;     // timer firings not due yet
    size_t cancelled = 0;  // cancelled items of either kind, dropped when they fall due
};

namespace scheduler {

enum class Mode { Real, Manual };

Mode mode();
// Switches the process between real and manual time. Only for tests and program start-up:
// call it while no work is pending.
void setMode(Mode mode);

// Manual mode: runs every item due by now + d across all queues, in due order, moving the
// manual clock to each item's due time; then sets the clock to now + d.
void advance(Duration d);
// Manual mode: runs every item that is due now, including what those items post for now.
void runUntilIdle();
// Manual mode: the current manual time.
MonoTime manualNow();
WallTime manualWallNow();
// Manual mode: sets the wall clock forward (or back, with a negative `d`) as a user or a time
// service would, leaving the monotonic clock where it is. Setting the manual mode again puts
// the wall clock back at its fixed start.
void setManualWallClockBy(Duration d);
// Manual mode: a main run loop turning on a thread other than the one that moves the clock (a
// program started on a thread of its own) runs no work: the clock's thread runs every queue.
// The turn waits until it is woken, and is let go only once no run of the clock is under way, so
// that what its thread does after its loop never meets queue work.
void awaitManualTurnWake();
// Wakes that turn (a wake that comes before it waits is kept for it).
void wakeManualTurn();
// Whether a turn waits and has not been woken; waits at most `within` (real time) for one.
bool manualTurnWaits(Duration within = Duration::zero());
// Whether queues made for blocking work from now on run on threads of their own on the manual
// clock (DispatchQueue::createForBlockingWork); off by default.
void setBlockingWorkApart(bool apart);
bool blockingWorkApart();
// Manual mode: drops every pending item of every queue.
void clearAll();
// Manual mode: frees the cancelled items now instead of when they fall due (a fuzz target's
// input then frees what it allocated).
void dropCancelled();

// Either mode: the pending work of every queue.
PendingWork pendingWork();

uint64_t nextSequence();
void registerQueue(WorkQueueCore* q);
void unregisterQueue(WorkQueueCore* q);

}  // namespace scheduler

// The pending items of one queue (shared by the real worker and the manual scheduler).
class WorkQueueCore {
  public:
    void push(WorkItem item);
    // The earliest pending item's due time; false when none is pending.
    bool earliestDue(MonoTime& due, uint64_t& sequence);
    // Removes and returns the earliest item when it is due by `limit`.
    bool popDue(MonoTime limit, WorkItem& out);
    void clear();
    void dropCancelled();
    bool holdsCancelled();
    // Adds this queue's pending items to the tally.
    void tally(PendingWork& work);

    // Real mode: waits until the earliest item is due and pops it, or returns early when
    // `limit` passes, when stop() was called, or when wake() was called (once per call).
    enum class WaitResult { Item, TimedOut, Woken, Stopped };
    WaitResult waitPop(MonoTime limit, WorkItem& out);
    void wake();
    void stop();

  private:
    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::vector<WorkItem> heap_;
    // When the heap grows to this size, its cancelled items are dropped before their due time:
    // work cancelled far ahead of its due time, again and again, then holds at most about as
    // much memory as the work still to run.
    size_t purgeAt_ = kFirstPurgeAt;
    static constexpr size_t kFirstPurgeAt = 64;
    bool woken_ = false;
    bool stopped_ = false;
};

}  // namespace platform
