#include "VLConnector/ant/VLAntResponseTimer.h"

#include "platform/runtime/DispatchQueue.h"

std::shared_ptr<VLAntResponseTimer> VLAntResponseTimer::initWithResponseDelegate(
    VLAntResponseTimerDelegate* delegate) {
    return std::shared_ptr<VLAntResponseTimer>(new VLAntResponseTimer(delegate));
}

VLAntResponseTimer::VLAntResponseTimer(VLAntResponseTimerDelegate* delegate)
    : delegate_(delegate), timer_(std::make_unique<VLTimer>(this, 0.5, false)) {}

VLAntResponseTimer::~VLAntResponseTimer() {
    timer_->cancel();
}

void VLAntResponseTimer::invalidate() {
    delegate_.store(nullptr);
    auto main = platform::DispatchQueue::main();
    if (main->isCurrent()) {
        timer_->cancel();
        waiting_ = false;
        return;
    }
    std::weak_ptr<VLAntResponseTimer> weak = weak_from_this();
    main->async([weak] {
        if (auto self = weak.lock())
            self->timer_->cancel();
    });
    waiting_ = false;
}

void VLAntResponseTimer::setTimerInterval(double seconds) {
    timer_->setTimerInterval(seconds);
}

void VLAntResponseTimer::waitForResponse(uint8_t channel, uint8_t responseId, uint8_t messageId) {
    auto main = platform::DispatchQueue::main();
    if (main->isCurrent()) {
        armOnMain(channel, responseId, messageId);
        return;
    }
    std::weak_ptr<VLAntResponseTimer> weak = weak_from_this();
    main->async([weak, channel, responseId, messageId] {
        if (auto self = weak.lock())
            self->armOnMain(channel, responseId, messageId);
    });
}

void VLAntResponseTimer::armOnMain(uint8_t channel, uint8_t responseId, uint8_t messageId) {
    messageId_ = messageId;
    responseId_ = responseId;
    channel_ = channel;
    waiting_ = true;
    timer_->reset();
}

void VLAntResponseTimer::clearWait() {
    auto main = platform::DispatchQueue::main();
    if (main->isCurrent()) {
        clearOnMain();
        return;
    }
    // The answer is in: no made-up failure may follow, even before the main thread runs.
    waiting_ = false;
    std::weak_ptr<VLAntResponseTimer> weak = weak_from_this();
    main->async([weak] {
        if (auto self = weak.lock())
            self->clearOnMain();
    });
}

void VLAntResponseTimer::clearOnMain() {
    timer_->cancel();
    messageId_ = 0;
    responseId_ = 0;
    channel_ = 0;
    waiting_ = false;
}

void VLAntResponseTimer::timerDidExpire(VLTimer&) {
    if (!waiting_)
        return;
    if (auto* delegate = delegate_.load())
        delegate->antResponseTimerDidTimeout(*this, channel_);
}
