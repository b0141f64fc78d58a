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

void VLRSSITimer::startRSSITimer(std::weak_ptr<VLRSSITimerDelegate> delegate) {
    auto main = platform::DispatchQueue::main();
    if (!main->isCurrent()) {
        std::weak_ptr<VLRSSITimer> weakSelf = weak_from_this();
        main->async([weakSelf, delegate] {
            if (auto self = weakSelf.lock())
                self->startOnMain(delegate);
        });
        return;
    }
    startOnMain(std::move(delegate));
}

void VLRSSITimer::startOnMain(std::weak_ptr<VLRSSITimerDelegate> delegate) {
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

void VLRSSITimer::stopRSSITimer() {
    auto main = platform::DispatchQueue::main();
    if (!main->isCurrent()) {
        std::weak_ptr<VLRSSITimer> weakSelf = weak_from_this();
        main->async([weakSelf] {
            if (auto self = weakSelf.lock())
                self->stopOnMain();
        });
        return;
    }
    stopOnMain();
}

void VLRSSITimer::stopOnMain() {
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
