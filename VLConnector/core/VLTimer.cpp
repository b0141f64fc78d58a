#include "VLConnector/core/VLTimer.h"

#include "platform/runtime/DispatchQueue.h"

VLTimer::VLTimer(VLTimerDelegate* delegate, double interval, bool repeats)
    : delegate_(delegate), interval_(interval), repeats_(repeats) {}

VLTimer::VLTimer(Block block, double interval, bool repeats)
    : block_(std::move(block)), interval_(interval), repeats_(repeats) {}

VLTimer::~VLTimer() {
    *alive_ = false;
    delegate_ = nullptr;
    stopPlatformTimer();
}

std::unique_ptr<VLTimer> VLTimer::timerWithDelegate(VLTimerDelegate* delegate, double interval,
                                                    bool repeats) {
    return std::make_unique<VLTimer>(delegate, interval, repeats);
}

std::unique_ptr<VLTimer> VLTimer::timerWithBlock(Block block, double interval, bool repeats) {
    return std::make_unique<VLTimer>(std::move(block), interval, repeats);
}

bool VLTimer::canStart() const {
    return (delegate_ || block_) && interval_ != 0;
}

bool VLTimer::start() {
    if (!canStart() || timer_)
        return false;
    startPlatformTimer();
    return true;
}

bool VLTimer::reset() {
    stopPlatformTimer();
    if (!canStart())
        return false;
    startPlatformTimer();
    return true;
}

bool VLTimer::performHandlerThenStart() {
    if (!canStart() || timer_)
        return false;
    auto alive = alive_;
    callHandlers();
    if (!*alive)
        return true;
    startPlatformTimer();
    return true;
}

bool VLTimer::cancel() {
    bool wasRunning = timer_ != nullptr;
    stopPlatformTimer();
    return wasRunning;
}

void VLTimer::startPlatformTimer() {
    auto alive = alive_;
    timer_ = platform::Timer::scheduled(
        platform::seconds(interval_), repeats_,
        [this, alive] {
            if (*alive)
                handleTimer();
        },
        platform::DispatchQueue::main());
}

void VLTimer::stopPlatformTimer() {
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

void VLTimer::handleTimer() {
    // A one-shot timer is idle before its handler runs, so the handler may start it again.
    if (!repeats_)
        timer_.reset();
    callHandlers();
}

void VLTimer::callHandlers() {
    auto alive = alive_;
    Block block = block_;
    if (delegate_)
        delegate_->timerDidExpire(*this);
    if (*alive && block)
        block();
}
