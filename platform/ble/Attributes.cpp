#include "platform/ble/Attributes.h"

namespace platform::ble {

std::optional<Bytes> Characteristic::value() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
}

bool Characteristic::isNotifying() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifying_;
}

std::vector<std::shared_ptr<Descriptor>> Characteristic::descriptors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return descriptors_;
}

void Characteristic::setValue(std::optional<Bytes> value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
}

void Characteristic::setNotifying(bool notifying) {
    std::lock_guard<std::mutex> lock(mutex_);
    notifying_ = notifying;
}

void Characteristic::setDescriptors(std::vector<std::shared_ptr<Descriptor>> descriptors) {
    std::lock_guard<std::mutex> lock(mutex_);
    descriptors_ = std::move(descriptors);
}

std::vector<std::shared_ptr<Characteristic>> Service::characteristics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return characteristics_;
}

void Service::setCharacteristics(std::vector<std::shared_ptr<Characteristic>> characteristics) {
    std::lock_guard<std::mutex> lock(mutex_);
    characteristics_ = std::move(characteristics);
}

}  // namespace platform::ble
