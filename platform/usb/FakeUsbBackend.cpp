#include "platform/usb/FakeUsbBackend.h"

#include <algorithm>
#include <cstring>

namespace platform::usb {

void FakeUsbDevice::pushIn(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    in_.push_back(bytes);
    changed_.notify_all();
}

void FakeUsbDevice::expireReads() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++expireGeneration_;
    changed_.notify_all();
}

void FakeUsbDevice::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    changed_.notify_all();
}

void FakeUsbDevice::stallIn(bool forGood) {
    std::lock_guard<std::mutex> lock(mutex_);
    inHalted_ = true;
    stallForGood_ = forGood;
    changed_.notify_all();
}

void FakeUsbDevice::sendEmptyPackets(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    emptyPackets_ = on;
    changed_.notify_all();
}

int FakeUsbDevice::emptyPacketsSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return emptyPacketsSent_;
}

int FakeUsbDevice::haltsCleared() {
    std::lock_guard<std::mutex> lock(mutex_);
    return haltsCleared_;
}

bool FakeUsbDevice::waitForHaltsCleared(int count, std::chrono::milliseconds realLimit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, realLimit, [&] { return haltsCleared_ >= count; });
}

std::vector<FakeControlRequest> FakeUsbDevice::controlLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    return controlLog_;
}

std::vector<std::vector<uint8_t>> FakeUsbDevice::outLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outLog_;
}

int FakeUsbDevice::readsWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readsWaiting_;
}

int FakeUsbDevice::readsCompleted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readsCompleted_;
}

bool FakeUsbDevice::isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

int FakeUsbDevice::opens() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

class FakeUsbConnection : public UsbConnection {
  public:
    explicit FakeUsbConnection(std::shared_ptr<FakeUsbDevice> device)
        : device_(std::move(device)) {}
    ~FakeUsbConnection() override { close(); }

    int claimInterface(uint8_t number) override {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        if (device_->gone_)
            return USB_ERROR_NO_DEVICE;
        return number < device_->interfaces.size() ? USB_SUCCESS : USB_ERROR_NOT_FOUND;
    }
    int releaseInterface(uint8_t number) override {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        return number < device_->interfaces.size() ? USB_SUCCESS : USB_ERROR_NOT_FOUND;
    }
    int interfaceEndpoints(uint8_t number, std::vector<uint8_t>& endpoints) override {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        if (number >= device_->interfaces.size())
            return USB_ERROR_NOT_FOUND;
        endpoints = device_->interfaces[number];
        return USB_SUCCESS;
    }
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint16_t length, uint32_t, uint32_t& actual) override {
        FakeControlRequest record{requestType, request, value, index, {}, length};
        const bool toDevice = (requestType & 0x80) == 0;
        if (toDevice && length > 0)
            record.data.assign(data, data + length);
        std::function<int(const FakeControlRequest&, std::vector<uint8_t>&)> rule;
        {
            std::lock_guard<std::mutex> lock(device_->mutex_);
            if (device_->gone_ || device_->closed_)
                return USB_ERROR_NO_DEVICE;
            device_->controlLog_.push_back(record);
            rule = device_->controlRule;
        }
        std::vector<uint8_t> reply;
        int result = USB_SUCCESS;
        if (rule) {
            result = rule(record, reply);
        } else if (toDevice) {
            actual = length;
            return USB_SUCCESS;
        }
        if (result != USB_SUCCESS)
            return result;
        if (toDevice) {
            actual = length;
        } else {
            actual = static_cast<uint32_t>(std::min<size_t>(reply.size(), length));
            if (actual > 0)
                std::memcpy(data, reply.data(), actual);
        }
        return USB_SUCCESS;
    }
    int bulkTransfer(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t,
                     uint32_t& actual) override {
        return transfer(endpoint, data, length, actual);
    }
    int interruptTransfer(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t,
                          uint32_t& actual) override {
        return transfer(endpoint, data, length, actual);
    }
    int clearHalt(uint8_t endpoint) override {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        if (device_->gone_ || device_->closed_)
            return USB_ERROR_NO_DEVICE;
        if (endpoint & 0x80) {
            ++device_->haltsCleared_;
            device_->inHalted_ = device_->stallForGood_;
            device_->changed_.notify_all();
        }
        return USB_SUCCESS;
    }
    void cancelTransfers() override {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        ++device_->cancelGeneration_;
        device_->changed_.notify_all();
    }
    void close() override {
        std::unique_lock<std::mutex> lock(device_->mutex_);
        if (!device_->open_ || closedHere_)
            return;
        closedHere_ = true;
        device_->closed_ = true;
        device_->changed_.notify_all();
        // Like libusb, give the device back only once every waiting transfer has left.
        device_->changed_.wait(lock, [&] { return device_->readsWaiting_ == 0; });
        device_->open_ = false;
    }

  private:
    int transfer(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& actual) {
        actual = 0;
        std::unique_lock<std::mutex> lock(device_->mutex_);
        if (device_->gone_ || device_->closed_)
            return USB_ERROR_NO_DEVICE;
        if ((endpoint & 0x80) == 0) {
            actual = std::min(length, device_->outLimit);
            device_->outLog_.emplace_back(data, data + actual);
            return USB_SUCCESS;
        }
        if (device_->inHalted_)
            return USB_ERROR_PIPE;  // a stalled pipe fails at once
        if (device_->emptyPackets_) {
            ++device_->emptyPacketsSent_;
            return USB_SUCCESS;
        }
        const uint64_t expire = device_->expireGeneration_;
        const uint64_t cancel = device_->cancelGeneration_;
        ++device_->readsWaiting_;
        device_->changed_.notify_all();
        device_->changed_.wait(lock, [&] {
            return !device_->in_.empty() || device_->gone_ || device_->closed_ ||
                   device_->inHalted_ || device_->emptyPackets_ ||
                   device_->expireGeneration_ != expire || device_->cancelGeneration_ != cancel;
        });
        --device_->readsWaiting_;
        int result = USB_SUCCESS;
        if (device_->gone_ || device_->closed_) {
            result = USB_ERROR_NO_DEVICE;
        } else if (!device_->in_.empty()) {
            std::vector<uint8_t>& front = device_->in_.front();
            actual = static_cast<uint32_t>(std::min<size_t>(front.size(), length));
            std::memcpy(data, front.data(), actual);
            front.erase(front.begin(), front.begin() + actual);
            if (front.empty())
                device_->in_.pop_front();
            ++device_->readsCompleted_;
        } else if (device_->inHalted_) {
            result = USB_ERROR_PIPE;
        } else if (device_->emptyPackets_) {
            ++device_->emptyPacketsSent_;
        } else {
            result = USB_ERROR_TIMEOUT;  // expired or cancelled
        }
        device_->changed_.notify_all();
        return result;
    }

    std::shared_ptr<FakeUsbDevice> device_;
    bool closedHere_ = false;
};

FakeUsbBackend::FakeUsbBackend() {
    UsbBackend::install(this);
}

FakeUsbBackend::~FakeUsbBackend() {
    UsbBackend::install(nullptr);
}

std::shared_ptr<FakeUsbDevice> FakeUsbBackend::addDevice(UsbDeviceInfo info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (info.key == 0)
        info.key = devices_.size() + 1;
    auto device = std::make_shared<FakeUsbDevice>(std::move(info));
    devices_.push_back(device);
    return device;
}

int FakeUsbBackend::listDevices(std::vector<UsbDeviceInfo>& devices) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices.clear();
    if (listResult != USB_SUCCESS)
        return listResult;
    for (const auto& device : devices_) {
        std::lock_guard<std::mutex> deviceLock(device->mutex_);
        if (!device->gone_)
            devices.push_back(device->info_);
    }
    return USB_SUCCESS;
}

int FakeUsbBackend::open(const UsbDeviceInfo& info, std::unique_ptr<UsbConnection>& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& device : devices_) {
        if (device->info_.key != info.key)
            continue;
        std::lock_guard<std::mutex> deviceLock(device->mutex_);
        if (device->gone_)
            return USB_ERROR_NO_DEVICE;
        if (device->openResult != USB_SUCCESS)
            return device->openResult;
        if (device->open_)
            return USB_ERROR_ACCESS;
        device->open_ = true;
        device->closed_ = false;
        ++device->opens_;
        connection = std::make_unique<FakeUsbConnection>(device);
        return USB_SUCCESS;
    }
    return USB_ERROR_NO_DEVICE;
}

}  // namespace platform::usb
