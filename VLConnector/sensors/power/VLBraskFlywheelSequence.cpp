#include "VLConnector/sensors/power/VLBraskFlywheelSequence.h"

#include <chrono>
#include <vector>

#include "VLConnector/sensors/power/VLVorlaCPMControlPointCh.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

// The values written for a pro and a standard flywheel.
constexpr float kMomentOfInertia = 4.0f;
constexpr float kDriveCircumference = 2.032f;
constexpr uint8_t kDriveRatio = 12;
constexpr uint16_t kSpindownFirstEnabled = 602;
constexpr uint16_t kSpindownFirstDisabled = 100;
constexpr uint16_t kStartPeriod = 655;
constexpr uint16_t kEndPeriod = 950;
constexpr uint16_t kDebouncePro = 2440;
constexpr uint16_t kDebounceStandard = 8430;
constexpr float kDragPro = -0.201f;
constexpr float kInterceptPro = 104.97f;
constexpr float kDragStandard = -1.398f;
constexpr float kInterceptStandard = 236.2f;

// Steps 2 to 5 write a command; 1 is the start, 6 the end.
constexpr int32_t kFirstStep = 1;
constexpr int32_t kDone = 6;

uint64_t answerOfStep(int32_t state) {
    switch (state) {
        case 2:
            return VLVorlaCPMResponseBraskMomentOfInertia;
        case 3:
            return VLVorlaCPMResponseBraskDriveCircumference;
        case 4:
            return VLVorlaCPMResponseBraskSpindownParams;
        case 5:
            return VLVorlaCPMResponseBraskDragParams;
        default:
            return 0;
    }
}

}  // namespace

VLBraskFlywheelSequence::VLBraskFlywheelSequence(std::weak_ptr<Trainer> trainer)
    : trainer_(std::move(trainer)) {}

VLBraskFlywheelSequence::~VLBraskFlywheelSequence() {
    timeout_.cancel();
}

int32_t VLBraskFlywheelSequence::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}
int32_t VLBraskFlywheelSequence::initialState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialState_;
}
unsigned VLBraskFlywheelSequence::retryCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return retryCount_;
}
bool VLBraskFlywheelSequence::flywheelSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flywheelSet_;
}
bool VLBraskFlywheelSequence::proFlywheel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return proFlywheel_;
}
bool VLBraskFlywheelSequence::spindownEnabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spindownEnabled_;
}

bool VLBraskFlywheelSequence::start(bool proFlywheel, bool spindownEnabled) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The trainer is gone: no step would be written, nor the set-up ever end.
        if (ended_)
            return false;
        // One runs: this one goes after it (and after those already waiting), so the trainer
        // ends with the newest choice and no set-up goes unanswered.
        if (state_ != 0 && state_ != kDone) {
            waiting_.push_back({proFlywheel, spindownEnabled});
            return true;
        }
        beginLocked({proFlywheel, spindownEnabled});
    }
    startTimeout();
    nextState();
    return true;
}

void VLBraskFlywheelSequence::beginLocked(Choice choice) {
    state_ = kFirstStep;
    initialState_ = kFirstStep;
    retryCount_ = 0;
    if (choice.proFlywheel != proFlywheel_)
        flywheelSet_ = false;
    proFlywheel_ = choice.proFlywheel;
    spindownEnabled_ = choice.spindownEnabled;
}

void VLBraskFlywheelSequence::startNextWaiting() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_ || waiting_.empty() || (state_ != 0 && state_ != kDone))
            return;
        beginLocked(waiting_.front());
        waiting_.pop_front();
    }
    startTimeout();
    nextState();
}

void VLBraskFlywheelSequence::end() {
    std::vector<Choice> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != 0 && state_ != kDone)
            ended.push_back({proFlywheel_, spindownEnabled_});
        // Before any end is told: an application that asks again on hearing one is refused.
        ended_ = true;
        state_ = 0;
        initialState_ = 0;
        ended.insert(ended.end(), waiting_.begin(), waiting_.end());
        waiting_.clear();
    }
    stopTimeout();
    auto trainer = this->trainer();
    if (!trainer)
        return;
    // The step under way is written no more.
    if (!ended.empty())
        trainer->braskSequenceEndsItsCommands();
    for (const auto& choice : ended)
        trainer->braskSequenceDidFinish(choice.proFlywheel, choice.spindownEnabled, false);
}

void VLBraskFlywheelSequence::nextState() {
    stopTimeout();
    int32_t state;
    bool flywheelSet, pro, spindown, lastSuccess;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == 0 || state_ >= kDone)
            return;
        state = ++state_;
        flywheelSet = flywheelSet_;
        pro = proFlywheel_;
        spindown = spindownEnabled_;
        lastSuccess = lastResponseSuccess_;
        if (state == kDone) {
            flywheelSet_ = true;
            initialState_ = 0;
            state_ = 0;
        }
    }
    auto trainer = this->trainer();
    if (!trainer)
        return;
    if (state == kDone) {
        trainer->braskSequenceDidFinish(pro, spindown, lastSuccess);
        startNextWaiting();
        return;
    }
    if (flywheelSet && state != 4) {
        // Accepted before for this flywheel: skip the step on a later turn of the main queue.
        std::weak_ptr<VLBraskFlywheelSequence> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock())
                self->nextState();
        });
        return;
    }
    switch (state) {
        case 2:
            trainer->braskSetMomentOfInertia(kMomentOfInertia);
            break;
        case 3:
            trainer->braskSetDriveCircumference(kDriveCircumference, kDriveRatio);
            break;
        case 4:
            trainer->braskSetSpindownParams(
                spindown ? kSpindownFirstEnabled : kSpindownFirstDisabled, kStartPeriod, kEndPeriod,
                pro ? kDebouncePro : kDebounceStandard);
            break;
        case 5:
            trainer->braskSetDragParams(pro ? kDragPro : kDragStandard,
                                        pro ? kInterceptPro : kInterceptStandard);
            break;
        default:
            return;
    }
    startTimeout();
}

void VLBraskFlywheelSequence::processResponse(uint64_t response, bool success) {
    uint64_t expected = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // No sequence runs: a late or repeated answer changes nothing.
        if (state_ == 0)
            return;
        expected = answerOfStep(state_);
        lastResponseSuccess_ = success;
    }
    if ((response & expected) && success)
        nextState();
    else
        failed();
}

void VLBraskFlywheelSequence::failed() {
    bool report = false;
    bool pro, spindown;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ended meanwhile (the trainer let go, or the service ended): end() told its outcome.
        if (state_ == 0)
            return;
        ++retryCount_;
        pro = proFlywheel_;
        spindown = spindownEnabled_;
        if (retryCount_ < kAttempts) {
            state_ = initialState_;
        } else {
            state_ = 0;
            initialState_ = 0;
            report = true;
        }
    }
    if (!report) {
        // Starting over: the step left unanswered does not go before the first one again.
        if (auto trainer = this->trainer())
            trainer->braskSequenceEndsItsCommands();
        nextState();
        return;
    }
    stopTimeout();
    if (auto trainer = this->trainer()) {
        trainer->braskSequenceEndsItsCommands();
        trainer->braskSequenceDidFinish(pro, spindown, false);
    }
    startNextWaiting();
}

void VLBraskFlywheelSequence::startTimeout() {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timeout_.cancel();
        generation = ++timeoutGeneration_;
    }
    std::weak_ptr<VLBraskFlywheelSequence> weak = weak_from_this();
    platform::Cancellable timeout = platform::DispatchQueue::main()->asyncAfter(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(kStepTimeout)),
        [weak, generation] {
            if (auto self = weak.lock())
                self->didTimeout(generation);
        });
    std::lock_guard<std::mutex> lock(mutex_);
    // A newer wait or a stop came first: this one is void already.
    if (generation == timeoutGeneration_)
        timeout_ = std::move(timeout);
    else
        timeout.cancel();
}

void VLBraskFlywheelSequence::stopTimeout() {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout_.cancel();
    ++timeoutGeneration_;
}

void VLBraskFlywheelSequence::didTimeout(uint64_t generation) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A time-out overtaken by an answer or a newer step is void.
        if (generation != timeoutGeneration_)
            return;
        if (state_ < kFirstStep || state_ >= kDone)
            return;
    }
    failed();
}
