#pragma once
// Serial dispatch queues: the main queue (drained by the main run loop), a global worker queue
// and named private queues with a worker thread each.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/runtime/Scheduler.h"

namespace platform {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
  public:
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    static std::shared_ptr<DispatchQueue> main();
    // The worker queue for user-interactive work (the standard-input reader runs there).
    static std::shared_ptr<DispatchQueue> global();
    static std::shared_ptr<DispatchQueue> create(std::string label);
    // A queue whose work blocks on something the scheduler's clock does not move (a radio and its
    // own clock). On the real clock it is an ordinary queue. On the manual clock it runs on the
    // clock's thread as every queue does, unless scheduler::setBlockingWorkApart(true) held when
    // it was made: it then runs on a worker of its own, taking its work as it comes (no delayed
    // work), so that the clock's thread goes on while it waits, as a program's would.
    static std::shared_ptr<DispatchQueue> createForBlockingWork(std::string label);

    const std::string& label() const { return label_; }
    bool isMain() const { return isMain_; }

    void async(std::function<void()> work);
    Cancellable asyncAfter(Duration delay, std::function<void()> work);
    // Runs the work on the queue and waits for it. Called on the queue itself (or in manual
    // mode) it runs at once.
    void sync(const std::function<void()>& work);
    // True while the calling thread is running this queue's work.
    bool isCurrent() const;

    // For timers: schedules at an absolute time, flagged as timer work.
    Cancellable schedule(MonoTime due, std::function<void()> work, bool isTimer);

    // Main queue only: waits until an item is due (or `limit`, or wakeUp()) and runs what is
    // due. Returns true once a dispatched block (not a timer) ran or wakeUp() was called.
    bool drainMain(MonoTime limit);
    void wakeUp();

  private:
    DispatchQueue(std::string label, bool isMain, bool apart = false);
    void ensureWorker();
    static void workerLoop(const std::shared_ptr<WorkQueueCore>& core);

    std::string label_;
    bool isMain_;
    // On the manual clock, runs on a worker of its own instead of the clock's thread.
    bool apart_;
    // Shared with the worker thread, which may outlive the queue when the last reference goes
    // away inside the queue's own work.
    std::shared_ptr<WorkQueueCore> core_ = std::make_shared<WorkQueueCore>();
    std::mutex workerMutex_;
    std::thread worker_;
};

}  // namespace platform
