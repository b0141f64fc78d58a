#include "VLConnector/btle/VLRSSITimer.h"

#include "VLConnector/btle/VLCentralManagerShims.h"
#include "platform/runtime/DispatchQueue.h"

VLRSSITimer::VLRSSITimer(std::shared_ptr<platform::ble::Peripheral> peripheral)
    : peripheral_(std::move(peripheral)) {}

VLRSSITimer::~VLRSSITimer() {
    delegate_.reset();
    stopTimerInternal();
    peripheral_.reset();
}

uint64_t VLRSSITimer::nextCallOrder() {
    return ++lastCallOrder_;
}

void VLRSSITimer::startRSSITimer(std::weak_ptr<VLRSSITimerDelegate> delegate) {
    startRSSITimer(std::move(delegate), nextCallOrder());
}

void VLRSSITimer::stopRSSITimer() {
    stopRSSITimer(nextCallOrder());
}

void VLRSSITimer::startRSSITimer(std::weak_ptr<VLRSSITimerDelegate> delegate, uint64_t order) {
    auto main = platform::DispatchQueue::main();
    if (!main->isCurrent()) {
        std::weak_ptr<VLRSSITimer> weakSelf = weak_from_this();
        main->async([weakSelf, delegate, order] {
            if (auto self = weakSelf.lock())
                self->startOnMain(delegate, order);
        });
        return;
    }
    startOnMain(std::move(delegate), order);
}

void VLRSSITimer::stopRSSITimer(uint64_t order) {
    auto main = platform::DispatchQueue::main();
    if (!main->isCurrent()) {
        std::weak_ptr<VLRSSITimer> weakSelf = weak_from_this();
        main->async([weakSelf, order] {
            if (auto self = weakSelf.lock())
                self->stopOnMain(order);
        });
        return;
    }
    stopOnMain(order);
}

bool VLRSSITimer::takeEffect(uint64_t order) {
    // A call that reaches the main thread after a later one took effect is out of date.
    std::lock_guard<std::mutex> lock(mutex_);
    if (order < appliedOrder_)
        return false;
    appliedOrder_ = order;
    return true;
}

void VLRSSITimer::startOnMain(std::weak_ptr<VLRSSITimerDelegate> delegate, uint64_t order) {
    if (!takeEffect(order))
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
    if (rssiTimer_)
        rssiTimer_->invalidate();
    std::weak_ptr<VLRSSITimer> weakSelf = weak_from_this();
    rssiTimer_ = platform::Timer::scheduled(
        platform::seconds(timerInterval_), true,
        [weakSelf] {
            if (auto self = weakSelf.lock())
                self->onRSSITick();
        },
        platform::DispatchQueue::main());
}

void VLRSSITimer::stopOnMain(uint64_t order) {
    if (!takeEffect(order))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate_.reset();
    }
    stopTimerInternal();
}

void VLRSSITimer::stopTimerInternal() {
    std::shared_ptr<platform::Timer> timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer = std::move(rssiTimer_);
    }
    if (timer)
        timer->invalidate();
}

void VLRSSITimer::onRSSITick() {
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::shared_ptr<VLRSSITimerDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        peripheral = peripheral_;
        delegate = delegate_.lock();
    }
    // The delegate reads the value an earlier read refreshed; this one answers later.
    if (VL_isConnected(peripheral))
        peripheral->readRSSI();
    if (delegate)
        delegate->rssiTimerTick();
}

double VLRSSITimer::timerInterval() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timerInterval_;
}

void VLRSSITimer::setTimerInterval(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    timerInterval_ = seconds;
}

std::shared_ptr<platform::ble::Peripheral> VLRSSITimer::peripheral() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peripheral_;
}

void VLRSSITimer::setPeripheral(std::shared_ptr<platform::ble::Peripheral> peripheral) {
    std::lock_guard<std::mutex> lock(mutex_);
    peripheral_ = std::move(peripheral);
}

bool VLRSSITimer::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rssiTimer_ && rssiTimer_->isValid();
}
