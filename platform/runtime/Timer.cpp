#include "platform/runtime/Timer.h"

namespace platform {

std::shared_ptr<Timer> Timer::scheduled(Duration interval, bool repeats, std::function<void()> fire,
                                        std::shared_ptr<DispatchQueue> queue) {
    if (!queue)
        queue = DispatchQueue::main();
    std::shared_ptr<Timer> timer(new Timer(interval, repeats, std::move(fire), std::move(queue)));
    std::lock_guard<std::mutex> lock(timer->mutex_);
    timer->selfRetain_ = timer;
    timer->arm(Clock::now() + interval);
    return timer;
}

Timer::Timer(Duration interval, bool repeats, std::function<void()> fire,
             std::shared_ptr<DispatchQueue> queue)
    : interval_(interval), repeats_(repeats), fire_(std::move(fire)), queue_(std::move(queue)) {}

Timer::~Timer() {
    pending_.cancel();
}

// Caller holds mutex_. The scheduled work holds the timer only weakly (see selfRetain_).
void Timer::arm(MonoTime due) {
    std::weak_ptr<Timer> weak = weak_from_this();
    pending_ = queue_->schedule(
        due,
        [weak, due] {
            if (auto self = weak.lock())
                self->onFire(due);
        },
        true);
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
    // The caller's reference (from the weak lock) keeps the timer alive through its handler.
    if (!repeats_ || interval_ <= Duration::zero())
        releaseSelf();
    fire();
}

void Timer::releaseSelf() {
    std::shared_ptr<Timer> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released = std::move(selfRetain_);
    }
    // `released` goes out of scope here, outside the lock.
}

void Timer::invalidate() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        valid_ = false;
        pending_.cancel();
    }
    releaseSelf();
}

bool Timer::isValid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return valid_;
}

}  // namespace platform
