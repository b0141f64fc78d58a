#include "platform/ble/CentralManager.h"

#include "platform/ble/Backend.h"

namespace platform::ble {

CentralManager::CentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                               std::shared_ptr<DispatchQueue> queue)
    : queue_(queue ? std::move(queue) : DispatchQueue::main()), delegate_(std::move(delegate)) {}

std::shared_ptr<CentralManager> CentralManager::create(
    std::weak_ptr<CentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue,
    std::shared_ptr<Backend> backend) {
    if (!backend)
        backend = defaultBackend();
    if (!queue)
        queue = DispatchQueue::main();
    return backend->createCentral(std::move(delegate), std::move(queue));
}

CentralState CentralManager::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::shared_ptr<CentralManagerDelegate> CentralManager::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void CentralManager::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

void CentralManager::updateState(CentralState state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stateKnown_) {
            state_ = state;
            stateKnown_ = true;
        }
    }
    // Each report carries its own state: were the state set here, a radio that goes off and
    // comes back before the queue runs would be reported on twice, and the delegate would never
    // learn that its links and scans ended.
    auto weakSelf = weak_from_this();
    queue_->async([weakSelf, state] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->state_ = state;
        }
        if (auto d = self->delegate())
            d->centralManagerDidUpdateState(self);
    });
}

void CentralManager::deliver(std::function<void(CentralManagerDelegate&)> event, Duration delay) {
    auto weakSelf = weak_from_this();
    queue_->asyncAfter(delay, [weakSelf, event = std::move(event)] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (auto d = self->delegate())
            event(*d);
    });
}

}  // namespace platform::ble
