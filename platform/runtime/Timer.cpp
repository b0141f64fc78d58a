#include "platform/runtime/Timer.h"

namespace platform {

std::shared_ptr<Timer> Timer::scheduled(Duration interval, bool repeats, std::function<void()> fire,
                                        std::shared_ptr<DispatchQueue> queue) {
    if (!queue)
        queue = DispatchQueue::main();
    std::shared_ptr<Timer> timer(new Timer(interval, repeats, std::move(fire), std::move(queue)));
    std::lock_guard<std::mutex> lock(timer->mutex_);
    timer->arm(Clock::now() + interval);
    return timer;
}

Timer::Timer(Duration interval, bool repeats, std::function<void()> fire,
             std::shared_ptr<DispatchQueue> queue)
    : interval_(interval), repeats_(repeats), fire_(std::move(fire)), queue_(std::move(queue)) {}

Timer::~Timer() {
    pending_.cancel();
}

// Caller holds mutex_. The pending work keeps the timer alive while it is scheduled, as a run
// loop keeps its timers; invalidate() lets it go.
void Timer::arm(MonoTime due) {
    auto self = shared_from_this();
    pending_ = queue_->schedule(
        due, [self, due] { self->onFire(due); }, true);
}

void Timer::onFire(MonoTime due) {
    std::function<void()> fire;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!valid_)
            return;
        if (repeats_ && interval_ > Duration::zero()) {
            // Keep the phase; skip firings that were missed while the queue was busy.
            MonoTime next = due + interval_;
            MonoTime now = Clock::now();
            if (next <= now)
                next += ((now - next) / interval_ + 1) * interval_;
            arm(next);
        } else {
            valid_ = false;
        }
        fire = fire_;
    }
    fire();
}

void Timer::invalidate() {
    std::lock_guard<std::mutex> lock(mutex_);
    valid_ = false;
    pending_.cancel();
}

bool Timer::isValid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return valid_;
}

}  // namespace platform
