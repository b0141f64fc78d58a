#include "VLConnector/btle/VLWatchdogTimer.h"

VLWatchdogTimer::VLWatchdogTimer(Block timeoutBlock, double seconds)
    : timeInterval_(seconds), timeoutBlock_(std::move(timeoutBlock)) {}

VLWatchdogTimer::~VLWatchdogTimer() {
    invalidate();
    timeoutBlock_ = nullptr;
}

std::shared_ptr<VLWatchdogTimer> VLWatchdogTimer::watchdogTimerWithInterval(Block timeoutBlock,
                                                                            double seconds) {
    auto watchdog = std::make_shared<VLWatchdogTimer>(std::move(timeoutBlock), seconds);
    watchdog->startWatchdogTimer();
    return watchdog;
}

void VLWatchdogTimer::startWatchdogTimer() {
    std::weak_ptr<VLWatchdogTimer> weakSelf = weak_from_this();
    std::lock_guard<std::mutex> lock(mutex_);
    if (watchdogTimer_)
        watchdogTimer_->invalidate();
    watchdogTimer_ = platform::Timer::scheduled(
        platform::seconds(timeInterval_), false,
        [weakSelf] {
            if (auto self = weakSelf.lock())
                self->watchdogDidFire();
        },
        platform::DispatchQueue::main());
}

void VLWatchdogTimer::invalidate() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watchdogTimer_)
        watchdogTimer_->invalidate();
    watchdogTimer_.reset();
}

void VLWatchdogTimer::watchdogDidFire() {
    Block block;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        block = timeoutBlock_;
    }
    if (block)
        block();
}

double VLWatchdogTimer::timeInterval() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeInterval_;
}

void VLWatchdogTimer::setTimeInterval(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeInterval_ = seconds;
}

VLWatchdogTimer::Block VLWatchdogTimer::timeoutBlock() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeoutBlock_;
}

void VLWatchdogTimer::setTimeoutBlock(Block block) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeoutBlock_ = std::move(block);
}

bool VLWatchdogTimer::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return watchdogTimer_ && watchdogTimer_->isValid();
}
