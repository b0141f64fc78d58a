#include "platform/ble/Peripheral.h"

namespace platform::ble {

std::optional<std::string> Peripheral::name() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
}

PeripheralState Peripheral::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::optional<MonoTime> Peripheral::connectionLostAt() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == PeripheralState::Connected)
        return std::nullopt;
    return connectionLostAt_;
}

std::optional<int> Peripheral::rssi() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rssi_;
}

std::vector<std::shared_ptr<Service>> Peripheral::services() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return services_;
}

std::shared_ptr<PeripheralDelegate> Peripheral::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void Peripheral::setDelegate(std::weak_ptr<PeripheralDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

void Peripheral::setName(std::optional<std::string> name) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = std::move(name);
}

void Peripheral::setState(PeripheralState state) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == PeripheralState::Connected && state != PeripheralState::Connected)
        connectionLostAt_ = Clock::now();
    state_ = state;
}

void Peripheral::setRssi(std::optional<int> rssi) {
    std::lock_guard<std::mutex> lock(mutex_);
    rssi_ = rssi;
}

void Peripheral::setServices(std::vector<std::shared_ptr<Service>> services) {
    std::lock_guard<std::mutex> lock(mutex_);
    services_ = std::move(services);
}

}  // namespace platform::ble
