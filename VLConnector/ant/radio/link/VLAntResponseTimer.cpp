#include "VLConnector/ant/radio/link/VLAntResponseTimer.h"

#include <functional>

#include "platform/runtime/DispatchQueue.h"

namespace {

// Requested messages that belong to one channel carry its number first (channel ID, channel
// status); the radio's own (capabilities, version, serial number) do not.
bool namesItsChannel(uint8_t messageId) {
    return messageId == 0x51 || messageId == 0x52;
}

}  // namespace

std::shared_ptr<VLAntResponseTimer> VLAntResponseTimer::initWithResponseDelegate(
    VLAntResponseTimerDelegate* delegate) {
    return std::shared_ptr<VLAntResponseTimer>(new VLAntResponseTimer(delegate));
}

VLAntResponseTimer::VLAntResponseTimer(VLAntResponseTimerDelegate* delegate)
    : delegate_(delegate), timer_(std::make_unique<VLTimer>(this, 0.5, false)) {}

VLAntResponseTimer::~VLAntResponseTimer() {
    timer_->cancel();
}

void VLAntResponseTimer::onMain(std::function<void(VLAntResponseTimer&)> work) {
    auto main = platform::DispatchQueue::main();
    if (main->isCurrent()) {
        work(*this);
        return;
    }
    std::weak_ptr<VLAntResponseTimer> weak = weak_from_this();
    main->async([weak, work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

void VLAntResponseTimer::invalidate() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate_ = nullptr;
        waiting_ = false;
        ++generation_;
    }
    onMain([](VLAntResponseTimer& self) { self.timer_->cancel(); });
}

void VLAntResponseTimer::setTimerInterval(double seconds) {
    onMain([seconds](VLAntResponseTimer& self) { self.timer_->setTimerInterval(seconds); });
}

void VLAntResponseTimer::waitForResponse(uint8_t channel, uint8_t responseId, uint8_t messageId) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messageId_ = messageId;
        responseId_ = responseId;
        channel_ = channel;
        waiting_ = true;
        generation = ++generation_;
    }
    onMain([generation](VLAntResponseTimer& self) {
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            if (self.generation_ != generation || !self.waiting_)
                return;
        }
        self.timerGeneration_ = generation;
        self.timer_->reset();
    });
}

void VLAntResponseTimer::clearLocked() {
    messageId_ = 0;
    responseId_ = 0;
    channel_ = 0;
    waiting_ = false;
    const uint64_t generation = generation_;
    // The timer is cancelled on the main thread unless a newer wait took over meanwhile.
    std::weak_ptr<VLAntResponseTimer> weak = weak_from_this();
    auto cancel = [generation](VLAntResponseTimer& self) {
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            if (self.generation_ != generation)
                return;
        }
        self.timer_->cancel();
    };
    platform::DispatchQueue::main()->async([weak, cancel] {
        if (auto self = weak.lock())
            cancel(*self);
    });
}

void VLAntResponseTimer::clearWait() {
    std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
}

void VLAntResponseTimer::clearExpiredWait() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_ && generation_ == expiredGeneration_)
        clearLocked();
}

bool VLAntResponseTimer::clearWaitIfAnswered(uint8_t messageCode, uint8_t firstByte,
                                             uint8_t secondByte) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!waiting_)
        return false;
    // A late answer for another channel must not take the wait of this one: its own failure
    // report would never come.
    bool answered;
    if (messageCode == kResponseEvent)
        answered = firstByte == channel_ && secondByte == messageId_;
    else
        answered =
            messageCode == responseId_ && (!namesItsChannel(messageCode) || firstByte == channel_);
    if (answered)
        clearLocked();
    return answered;
}

bool VLAntResponseTimer::isWaitingForResponse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}
uint8_t VLAntResponseTimer::ucChannel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_;
}
uint8_t VLAntResponseTimer::ucMessageID() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messageId_;
}
uint8_t VLAntResponseTimer::ucResponseID() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return responseId_;
}
void VLAntResponseTimer::setUcResponseID(uint8_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    responseId_ = id;
}

void VLAntResponseTimer::timerDidExpire(VLTimer&) {
    VLAntResponseTimerDelegate* delegate;
    uint8_t channel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A wait armed after this timer started gets its own full interval: its restart is
        // already on its way to the main thread.
        if (!waiting_ || generation_ != timerGeneration_)
            return;
        delegate = delegate_;
        channel = channel_;
        expiredGeneration_ = generation_;
        expiredMessageId_ = messageId_;
    }
    if (delegate)
        delegate->antResponseTimerDidTimeout(*this, channel);
}
