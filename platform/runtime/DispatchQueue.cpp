#include "platform/runtime/DispatchQueue.h"

#include <stdexcept>

namespace platform {

namespace {
thread_local const DispatchQueue* currentQueue = nullptr;

struct CurrentQueueScope {
    const DispatchQueue* previous;
    explicit CurrentQueueScope(const DispatchQueue* q) : previous(currentQueue) {
        currentQueue = q;
    }
    ~CurrentQueueScope() { currentQueue = previous; }
};

bool manualMode() {
    return scheduler::mode() == scheduler::Mode::Manual;
}
}  // namespace

DispatchQueue::DispatchQueue(std::string label, bool isMain, bool apart)
    : label_(std::move(label)), isMain_(isMain), apart_(apart) {
    if (!apart_)
        scheduler::registerQueue(core_.get());
}

DispatchQueue::~DispatchQueue() {
    if (!apart_)
        scheduler::unregisterQueue(core_.get());
    core_->stop();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }
    core_->clear();
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static std::shared_ptr<DispatchQueue> q(new DispatchQueue("com.kestivo.main-thread", true));
    return q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static std::shared_ptr<DispatchQueue> q(
        new DispatchQueue("com.kestivo.global.user-interactive", false));
    return q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), false));
}

std::shared_ptr<DispatchQueue> DispatchQueue::createForBlockingWork(std::string label) {
    const bool apart = manualMode() && scheduler::blockingWorkApart();
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), false, apart));
}

void DispatchQueue::async(std::function<void()> work) {
    schedule(Clock::now(), std::move(work), false);
}

Cancellable DispatchQueue::asyncAfter(Duration delay, std::function<void()> work) {
    return schedule(Clock::now() + delay, std::move(work), false);
}

Cancellable DispatchQueue::schedule(MonoTime due, std::function<void()> work, bool isTimer) {
    if (apart_) {
        // Its worker waits on the real clock, which the manual one is far from: it takes its
        // work in the order given, and has none for later.
        if (isTimer || due > Clock::now())
            throw std::logic_error("a queue apart from the manual clock takes no delayed work");
        due = MonoTime{};
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    WorkItem item;
    item.due = due;
    item.sequence = scheduler::nextSequence();
    item.cancelled = flag;
    item.isTimer = isTimer;
    item.work = [this, work = std::move(work)] {
        CurrentQueueScope scope(this);
        work();
    };
    if (!isMain_ && (apart_ || !manualMode()))
        ensureWorker();
    core_->push(std::move(item));
    return Cancellable(flag);
}

void DispatchQueue::sync(const std::function<void()>& work) {
    if ((manualMode() && !apart_) || isCurrent()) {
        CurrentQueueScope scope(this);
        work();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        work();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    if (isMain_)
        wakeUp();
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

bool DispatchQueue::isCurrent() const {
    return currentQueue == this;
}

void DispatchQueue::ensureWorker() {
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (worker_.joinable())
        return;
    worker_ = std::thread([core = core_] { workerLoop(core); });
}

void DispatchQueue::workerLoop(const std::shared_ptr<WorkQueueCore>& core) {
    for (;;) {
        WorkItem item;
        auto result = core->waitPop(MonoTime::max(), item);
        if (result == WorkQueueCore::WaitResult::Stopped)
            return;
        if (result != WorkQueueCore::WaitResult::Item)
            continue;
        if (!(item.cancelled && item.cancelled->load()))
            item.work();
    }
}

bool DispatchQueue::drainMain(MonoTime limit) {
    bool handledBlock = false;
    for (;;) {
        WorkItem item;
        // Once a block has run, only what is already due is drained before returning.
        auto result = core_->waitPop(handledBlock ? Clock::now() : limit, item);
        if (result == WorkQueueCore::WaitResult::Item) {
            if (!(item.cancelled && item.cancelled->load())) {
                item.work();
                if (!item.isTimer)
                    handledBlock = true;
            }
            continue;
        }
        if (result == WorkQueueCore::WaitResult::Woken)
            return true;
        return handledBlock;
    }
}

void DispatchQueue::wakeUp() {
    core_->wake();
}

}  // namespace platform
