#include "platform/runtime/Scheduler.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace platform {

namespace {

bool later(const WorkItem& a, const WorkItem& b) {
    if (a.due != b.due)
        return a.due > b.due;
    return a.sequence > b.sequence;
}

struct ManualState {
    std::mutex mutex;
    std::vector<WorkQueueCore*> queues;
    MonoTime now{std::chrono::hours(24 * 365)};
    // 2025-01-01 00:00:00 UTC: a fixed wall date keeps manual-mode tests repeatable.
    static constexpr WallTime kWallAtStart{std::chrono::seconds(1735689600)};
    WallTime wallAtStart = kWallAtStart;
    MonoTime monoAtStart{std::chrono::hours(24 * 365)};
    // A main run loop turning on a thread of its own (see RunLoop::runOnce): whether it waits,
    // whether it was woken, and how many runs of the clock are under way.
    std::condition_variable turnChanged;
    bool turnWaits = false;
    bool turnWoken = false;
    int runs = 0;
};

ManualState& manual() {
    // Never destroyed: detached queue workers may still unregister their queue during exit.
    static ManualState& state = *new ManualState;
    return state;
}

std::atomic<scheduler::Mode> currentMode{scheduler::Mode::Real};
std::atomic<uint64_t> sequenceCounter{0};

// Finds the queue holding the earliest item due by `limit`.
WorkQueueCore* earliestQueue(MonoTime limit) {
    std::lock_guard<std::mutex> lock(manual().mutex);
    WorkQueueCore* best = nullptr;
    MonoTime bestDue{};
    uint64_t bestSequence = 0;
    for (WorkQueueCore* q : manual().queues) {
        MonoTime due;
        uint64_t sequence;
        if (!q->earliestDue(due, sequence) || due > limit)
            continue;
        if (!best || due < bestDue || (due == bestDue && sequence < bestSequence)) {
            best = q;
            bestDue = due;
            bestSequence = sequence;
        }
    }
    return best;
}

void runManualUntil(MonoTime limit) {
    for (;;) {
        WorkQueueCore* q = earliestQueue(limit);
        if (!q)
            break;
        WorkItem item;
        if (!q->popDue(limit, item))
            continue;
        {
            std::lock_guard<std::mutex> lock(manual().mutex);
            if (item.due > manual().now)
                manual().now = item.due;
        }
        if (!(item.cancelled && item.cancelled->load()))
            item.work();
    }
}

}  // namespace

void WorkQueueCore::push(WorkItem item) {
    std::vector<WorkItem> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (heap_.size() >= purgeAt_) {
            auto kept = std::stable_partition(heap_.begin(), heap_.end(), [](const WorkItem& w) {
                return !(w.cancelled && w.cancelled->load());
            });
            dropped.assign(std::make_move_iterator(kept), std::make_move_iterator(heap_.end()));
            heap_.erase(kept, heap_.end());
            std::make_heap(heap_.begin(), heap_.end(), later);
            purgeAt_ = std::max(kFirstPurgeAt, 2 * heap_.size());
        }
        heap_.push_back(std::move(item));
        std::push_heap(heap_.begin(), heap_.end(), later);
    }
    wakeup_.notify_all();
    // `dropped` is destroyed outside the lock, as in clear().
}

bool WorkQueueCore::earliestDue(MonoTime& due, uint64_t& sequence) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (heap_.empty())
        return false;
    due = heap_.front().due;
    sequence = heap_.front().sequence;
    return true;
}

bool WorkQueueCore::popDue(MonoTime limit, WorkItem& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (heap_.empty() || heap_.front().due > limit)
        return false;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    out = std::move(heap_.back());
    heap_.pop_back();
    return true;
}

void WorkQueueCore::clear() {
    std::vector<WorkItem> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(heap_);
    }
    // `dropped` is destroyed outside the lock: its work may own objects whose destructors
    // schedule more work.
}

void WorkQueueCore::dropCancelled() {
    std::vector<WorkItem> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto cancelled = [](const WorkItem& item) {
            return item.cancelled && item.cancelled->load();
        };
        auto kept = std::stable_partition(heap_.begin(), heap_.end(),
                                          [&](const WorkItem& item) { return !cancelled(item); });
        std::move(kept, heap_.end(), std::back_inserter(dropped));
        heap_.erase(kept, heap_.end());
        std::make_heap(heap_.begin(), heap_.end(), later);
    }
    // Destroyed outside the lock, as in clear().
}

bool WorkQueueCore::holdsCancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(heap_.begin(), heap_.end(), [](const WorkItem& item) {
        return item.cancelled && item.cancelled->load();
    });
}

void WorkQueueCore::tally(PendingWork& work) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const WorkItem& item : heap_) {
        if (item.cancelled && item.cancelled->load())
            ++work.cancelled;
        else if (item.isTimer)
            ++work.timers;
        else
            ++work.blocks;
    }
}

WorkQueueCore::WaitResult WorkQueueCore::waitPop(MonoTime limit, WorkItem& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopped_)
            return WaitResult::Stopped;
        if (woken_) {
            woken_ = false;
            return WaitResult::Woken;
        }
        MonoTime now = std::chrono::steady_clock::now();
        if (!heap_.empty() && heap_.front().due <= now) {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            out = std::move(heap_.back());
            heap_.pop_back();
            return WaitResult::Item;
        }
        if (now >= limit)
            return WaitResult::TimedOut;
        // Bounded waits keep the arithmetic far from the clock's limits.
        MonoTime until = std::min(limit, now + std::chrono::hours(1));
        if (!heap_.empty() && heap_.front().due < until)
            until = heap_.front().due;
        wakeup_.wait_until(lock, until);
    }
}

void WorkQueueCore::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    wakeup_.notify_all();
}

void WorkQueueCore::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    wakeup_.notify_all();
}

namespace scheduler {

Mode mode() {
    return currentMode.load();
}

void setMode(Mode m) {
    if (m == Mode::Manual) {
        std::lock_guard<std::mutex> lock(manual().mutex);
        manual().now = manual().monoAtStart;
        manual().wallAtStart = ManualState::kWallAtStart;
        // A wake no turn took belongs to the clock before this one.
        manual().turnWoken = false;
        manual().turnWaits = false;
    }
    currentMode.store(m);
}

namespace {
std::atomic<bool> blockingApart{false};
}  // namespace

void setBlockingWorkApart(bool apart) {
    blockingApart = apart;
}

bool blockingWorkApart() {
    return blockingApart;
}

void setManualWallClockBy(Duration d) {
    std::lock_guard<std::mutex> lock(manual().mutex);
    manual().wallAtStart += std::chrono::duration_cast<WallTime::duration>(d);
}

void advance(Duration d) {
    if (mode() != Mode::Manual)
        throw std::logic_error("advance() needs the manual clock");
    MonoTime target;
    {
        std::lock_guard<std::mutex> lock(manual().mutex);
        target = manual().now + d;
        ++manual().runs;
    }
    runManualUntil(target);
    {
        std::lock_guard<std::mutex> lock(manual().mutex);
        if (manual().now < target)
            manual().now = target;
        --manual().runs;
    }
    manual().turnChanged.notify_all();
}

void runUntilIdle() {
    advance(Duration::zero());
}

MonoTime manualNow() {
    std::lock_guard<std::mutex> lock(manual().mutex);
    return manual().now;
}

void awaitManualTurnWake() {
    std::unique_lock<std::mutex> lock(manual().mutex);
    manual().turnWaits = true;
    manual().turnChanged.notify_all();
    manual().turnChanged.wait(lock, [] { return manual().turnWoken && manual().runs == 0; });
    // Woken (maybe before it began): the turn ends and waits no more.
    manual().turnWoken = false;
    manual().turnWaits = false;
}

void wakeManualTurn() {
    {
        std::lock_guard<std::mutex> lock(manual().mutex);
        manual().turnWoken = true;
        manual().turnWaits = false;
    }
    manual().turnChanged.notify_all();
}

bool manualTurnWaits(Duration within) {
    std::unique_lock<std::mutex> lock(manual().mutex);
    return manual().turnChanged.wait_for(lock, within, [] { return manual().turnWaits; });
}

WallTime manualWallNow() {
    std::lock_guard<std::mutex> lock(manual().mutex);
    return manual().wallAtStart +
           std::chrono::duration_cast<WallTime::duration>(manual().now - manual().monoAtStart);
}

namespace {

// Applies `action` to each queue that `holds` work of some kind, one at a time, until none does.
// What a queue drops may hold the last reference to another queue, which then goes away in the
// middle: a queue is taken from the registry only while it is still there.
template <typename Holds, typename Action>
void untilNoQueueHolds(Holds holds, Action action) {
    for (;;) {
        WorkQueueCore* next = nullptr;
        {
            std::lock_guard<std::mutex> lock(manual().mutex);
            for (WorkQueueCore* q : manual().queues) {
                if (holds(*q)) {
                    next = q;
                    break;
                }
            }
        }
        if (!next)
            return;
        action(*next);
    }
}

}  // namespace

void clearAll() {
    untilNoQueueHolds(
        [](WorkQueueCore& q) {
            MonoTime due;
            uint64_t sequence;
            return q.earliestDue(due, sequence);
        },
        [](WorkQueueCore& q) { q.clear(); });
}

void dropCancelled() {
    untilNoQueueHolds([](WorkQueueCore& q) { return q.holdsCancelled(); },
                      [](WorkQueueCore& q) { q.dropCancelled(); });
}

PendingWork pendingWork() {
    std::lock_guard<std::mutex> lock(manual().mutex);
    PendingWork work;
    work.queues = manual().queues.size();
    for (WorkQueueCore* q : manual().queues)
        q->tally(work);
    return work;
}

uint64_t nextSequence() {
    return ++sequenceCounter;
}

void registerQueue(WorkQueueCore* q) {
    std::lock_guard<std::mutex> lock(manual().mutex);
    manual().queues.push_back(q);
}

void unregisterQueue(WorkQueueCore* q) {
    std::lock_guard<std::mutex> lock(manual().mutex);
    auto& v = manual().queues;
    v.erase(std::remove(v.begin(), v.end(), q), v.end());
}

}  // namespace scheduler
}  // namespace platform
