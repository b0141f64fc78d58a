#pragma once
// The flywheel trainer's configuration sequence: four steps written to the trainer one after
// the other (moment of inertia, drive circumference, spindown parameters, drag parameters),
// each sent once the previous one was accepted. A step waits at most kStepTimeout for its
// answer; a refused, wrong or missing answer restarts the sequence, which gives up after
// kAttempts. Once the trainer has accepted a flywheel, asking again for the same one writes only
// the spindown parameters. A set-up asked while one runs waits its turn and runs after it: the
// trainer ends with the newest, and each set-up is reported once.
//
// Answers arrive on the Bluetooth queue, time-outs and skipped steps run on the main thread.
// The sequence never holds its lock while it asks the trainer for anything.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/runtime/Scheduler.h"

class VLBraskFlywheelSequence : public std::enable_shared_from_this<VLBraskFlywheelSequence> {
  public:
    static constexpr double kStepTimeout = 10.0;
    static constexpr unsigned kAttempts = 3;

    // What the sequence asks of the trainer it configures.
    class Trainer {
      public:
        virtual ~Trainer() = default;
        virtual bool braskSetMomentOfInertia(float moment) = 0;
        virtual bool braskSetDriveCircumference(float circumference, uint8_t driveRatio) = 0;
        virtual bool braskSetSpindownParams(uint16_t first, uint16_t startPeriod,
                                            uint16_t endPeriod, uint16_t debounceThreshold) = 0;
        virtual bool braskSetDragParams(float drag, float offsetYIntercept) = 0;
        // The sequence starts over or gives up: its commands still waiting for their answers
        // (or their turn) are not to be written (again).
        virtual void braskSequenceEndsItsCommands() = 0;
        // The outcome, once per sequence.
        virtual void braskSequenceDidFinish(bool proFlywheel, bool spindownEnabled,
                                            bool success) = 0;
    };

    explicit VLBraskFlywheelSequence(std::weak_ptr<Trainer> trainer);
    ~VLBraskFlywheelSequence();

    // Starts a sequence, or, while one runs, queues it to start when the ones before it have
    // ended; false once the sequence has ended for good (end()).
    bool start(bool proFlywheel, bool spindownEnabled);
    // The trainer is gone: the running set-up and every waiting one end as not done, each
    // reported; a late answer changes nothing, and a set-up asked from then on (even as an end
    // is heard) is refused.
    void end();
    // An answer of the trainer to one of the sequence's commands: `response` holds the answer's
    // VLVorlaCPMResponse bits.
    void processResponse(uint64_t response, bool success);

    int32_t state() const;
    int32_t initialState() const;
    unsigned retryCount() const;
    bool flywheelSet() const;
    bool proFlywheel() const;
    bool spindownEnabled() const;

  private:
    struct Choice {
        bool proFlywheel;
        bool spindownEnabled;
    };
    // Starts a set-up (mutex_ held); the caller then runs the first step.
    void beginLocked(Choice choice);
    // The running set-up has been reported: the next waiting one, if any, starts.
    void startNextWaiting();
    void nextState();
    void failed();
    void didTimeout(uint64_t generation);
    void startTimeout();
    void stopTimeout();
    std::shared_ptr<Trainer> trainer() const { return trainer_.lock(); }

    const std::weak_ptr<Trainer> trainer_;
    mutable std::mutex mutex_;
    unsigned retryCount_ = 0;
    int32_t initialState_ = 0;
    int32_t state_ = 0;
    bool flywheelSet_ = false;
    bool proFlywheel_ = false;
    bool spindownEnabled_ = false;
    bool lastResponseSuccess_ = false;
    uint64_t timeoutGeneration_ = 0;
    platform::Cancellable timeout_;
    std::deque<Choice> waiting_;
    bool ended_ = false;  // end() was called: no set-up starts any more
};
