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
        state_ = state;
    }
    auto weakSelf = weak_from_this();
    deliver([weakSelf](CentralManagerDelegate& d) {
        if (auto self = weakSelf.lock())
            d.centralManagerDidUpdateState(self);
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
