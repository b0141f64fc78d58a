#include "sim/ant/SimAntPort.h"

#include <cstring>

#include "ant_lib/serial/ANTMessage.h"
#include "ant_lib/system/DSIThread.h"

namespace simant {

SimAntPort::SimAntPort(std::shared_ptr<SimAntChip> chip) : chip_(std::move(chip)) {
    chip_->setOutput([this](const Bytes& bytes) { push(bytes); });
    ticker_ = std::make_unique<SimAntTicker>(chip_);
}

SimAntPort::~SimAntPort() {
    ticker_.reset();
    Close();
    chip_->setOutput(nullptr);
}

bool SimAntPort::Init(uint32_t, uint8_t deviceNumber) {
    Close();
    deviceNumber_ = deviceNumber;
    return true;
}

uint32_t SimAntPort::GetDeviceSerialNumber() {
    return isOpen() ? 0x5EED0001 : 0;
}

bool SimAntPort::GetDeviceUSBInfo(uint8_t deviceIndex, uint8_t* productString,
                                  uint8_t* serialString, uint16_t bufferSize) {
    static const char kProduct[] = "ANT USBStick2 (simulated)";
    static const char kSerial[] = "1592590337";
    if (deviceIndex != 0 || productString == nullptr || serialString == nullptr ||
        bufferSize < sizeof kProduct) {
        return false;
    }
    std::memcpy(productString, kProduct, sizeof kProduct);
    std::memcpy(serialString, kSerial, sizeof kSerial);
    return true;
}

bool SimAntPort::GetDevicePID(uint16_t& pid) {
    if (!isOpen())
        return false;
    pid = pid_;
    return true;
}

bool SimAntPort::GetDeviceVID(uint16_t& vid) {
    if (!isOpen())
        return false;
    vid = vid_;
    return true;
}

bool SimAntPort::isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_ && !gone_;
}

bool SimAntPort::Open() {
    Close();
    if (callback_ == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gone_)
            return false;
        stop_ = false;
        open_ = true;
        pending_.clear();
        pendingError_ = 0;
    }
    receiver_ = std::thread([this] { receiveLoop(); });
    return true;
}

void SimAntPort::Close(int8_t) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        open_ = false;
    }
    wake_.notify_all();
    if (receiver_.joinable())
        receiver_.join();
}

bool SimAntPort::WriteBytes(const void* data, uint16_t size) {
    if (data == nullptr)
        return false;
    bool refuse;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse = failWrites_ || gone_ || !open_;
    }
    if (refuse) {
        if (callback_ != nullptr)
            callback_->Error(SERIAL_ERROR_WRITE_FAILED);
        return false;
    }
    chip_->receive(static_cast<const uint8_t*>(data), size);
    return true;
}

void SimAntPort::setIntake(std::function<bool(const Bytes& frame)> intake) {
    std::lock_guard<std::mutex> lock(mutex_);
    intake_ = std::move(intake);
}

void SimAntPort::push(const Bytes& bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_)
            return;  // a closed port hears nothing
        if (intake_ && intake_(bytes))
            return;
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    wake_.notify_all();
}

void SimAntPort::setFailWrites(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failWrites_ = fail;
}

void SimAntPort::unplug() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
        pendingError_ = SERIAL_ERROR_RX_FAULT;
    }
    wake_.notify_all();
}

void SimAntPort::failRead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingError_ = SERIAL_ERROR_READ_FAILED;
    }
    wake_.notify_all();
}

void SimAntPort::receiveLoop() {
    DSIThread_SetThreadName("ANTSimReceive");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !pending_.empty() || pendingError_ != 0; });
        if (stop_)
            return;
        if (!pending_.empty()) {
            Bytes bytes(pending_.begin(), pending_.end());
            pending_.clear();
            lock.unlock();
            for (uint8_t b : bytes)
                callback_->ProcessByte(b);
            lock.lock();
            continue;
        }
        // A failed read is reported once and ends the receive thread.
        const uint8_t error = pendingError_;
        pendingError_ = 0;
        lock.unlock();
        callback_->Error(error);
        return;
    }
}

}  // namespace simant
