#include "VLConnector/ant/radio/link/VLResponseQueue.h"

#include <algorithm>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/sensordata/VLSensorData.h"

namespace {
constexpr uint8_t kAcknowledgedDataId = 0x4F;
constexpr uint8_t kTransferSent = 0x05;
constexpr uint8_t kTransferFailed = 0x06;
}  // namespace

VLResponseObject::VLResponseObject(const uint8_t* message, uint8_t responseCode,
                                   uint8_t responseMessageId, uint8_t messageId)
    : responseCode_(responseCode), responseMessageId_(responseMessageId), messageId_(messageId) {
    if (message)
        std::copy_n(message, 8, antMessage_.begin());
}

bool VLResponseObject::processEvent(uint8_t, const VLAntMessageBuffer& buffer) {
    if (messageId_ != kAcknowledgedDataId)
        return false;
    const uint8_t code = buffer[4];
    if (code == kTransferSent)
        return true;
    if (code == kTransferFailed || code == VL_ANT_EVENT_NO_ACK_RESULT) {
        if (resends_ < kMaxResends) {
            ++resends_;
            resendAcknowledgedData();
        } else {
            gaveUp_ = true;
        }
    }
    return false;
}

bool VLResponseObject::resendAcknowledgedData() {
    sentTime_ = VLSensorData::now();
    if (!antLib_)
        return false;
    return antLib_->SendAcknowledgedDataAsync(channelNumber_, antMessage_.data(), 0.5);
}

void VLResponseQueue::addResponseMessage(const uint8_t* message, uint8_t responseCode,
                                         uint8_t responseMessageId, uint8_t messageId) {
    addResponseObject(
        std::make_shared<VLResponseObject>(message, responseCode, responseMessageId, messageId));
}

void VLResponseQueue::addResponseObject(std::shared_ptr<VLResponseObject> object) {
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    object->setAntLib(antLib_);
    object->setChannelNumber(channelNumber_);
    responseObjects_.push_back(std::move(object));
}

bool VLResponseQueue::processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return false;
    std::vector<std::shared_ptr<VLResponseObject>> objects;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        objects = responseObjects_;
    }
    bool answer = false;
    std::vector<std::shared_ptr<VLResponseObject>> done;
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        if ((*it)->responseMessageId() != (*buffer)[3])
            continue;
        answer = (*it)->processEvent(eventCode, *buffer);
        if (answer || (*it)->gaveUp())
            done.push_back(*it);
    }
    if (!done.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& d : done)
            std::erase(responseObjects_, d);
    }
    return answer;
}

bool VLResponseQueue::isEmpty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return responseObjects_.empty();
}

size_t VLResponseQueue::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return responseObjects_.size();
}

std::shared_ptr<VLANTLib> VLResponseQueue::antLib() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return antLib_;
}

void VLResponseQueue::setAntLib(std::shared_ptr<VLANTLib> lib) {
    std::lock_guard<std::mutex> lock(mutex_);
    antLib_ = std::move(lib);
}

uint8_t VLResponseQueue::channelNumber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channelNumber_;
}

void VLResponseQueue::setChannelNumber(uint8_t channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    channelNumber_ = channel;
}
