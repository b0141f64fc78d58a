#pragma once
// A motion heart-rate strap: the Heart Rate service with the strap's motion characteristic
// (0xE010) and control point (0xE011), and the raw motion sensor service (0xEE04) that streams
// accelerometer samples while it is switched on. The wearer either holds still or exercises in
// two-second repetitions; the strap reports moving and held time for repetition counting and
// answers the commands a calibration sends (activity type, calibration parts, the raw stream).
// It holds recorded sessions (one at first), which it lists, sends as session files and dumps as
// its whole storage, each in data parts after the command's answer, and erases on command. It
// answers its other commands (newest session, current session, closing it, vibration, keep-alive,
// abort) with success.
//
//   auto strap = std::make_shared<sim::ble::SimMotionStrap>();
//   world->addPeripheral(sim::ble::motionStrap("…identifier…", strap));
//   strap->setExercising(true);

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/ble/World.h"

namespace sim::ble {

class SimMotionStrap {
  public:
    // How the strap answers its control point, drawn per strap: which groups of commands it
    // refuses, each with a result code of its own (2 not supported, 3 invalid parameter,
    // 4 failed, 5 busy, or one the control point does not define: 0, 9). 0: carried out.
    struct Personality {
        uint8_t activityType = 0;  // get and set the activity type
        uint8_t calibration = 0;   // read, write and reset a calibration profile
        uint8_t sessions = 0;      // the session in progress, close, erase, the newest
        uint8_t transfers = 0;     // the session list, a session's file, the storage dump
        uint8_t signals = 0;       // vibration and keep-alive
        // Its success answers carry no more than the request and result, without the activity
        // type or session start they could name (as the profile allows a strap to answer).
        bool shortAnswers = false;
        // It keeps calibrations only for the activities it knows (up to 7, elliptical): a
        // command naming another activity is refused as an invalid parameter (3).
        bool knowsOnlyItsActivities = false;
        // How long it takes to answer its control point.
        Duration answerDelay{};
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };

    SimMotionStrap() = default;
    explicit SimMotionStrap(const Personality& personality)
        : personality_(personality), answerDelay_(personality.answerDelay) {}

    // Samples per second of the raw stream, and per notification.
    static constexpr uint8_t kSampleRate = 100;
    static constexpr int kSamplesPerNotification = 4;
    // One repetition every two seconds.
    static constexpr int kSamplesPerRepetition = 200;

    // The session the strap holds at first, as the session file it sends (a summary, then its
    // heart rate entries), and the start of that session (Unix seconds).
    static Bytes storedSessionFile();
    static constexpr uint32_t kStoredSessionStart = 1767225600;
    // The file of a session recorded at `start` (the same entries as the first one).
    static Bytes sessionFile(uint32_t start);

    // The notifications that answer a write to the strap's control point or to the raw
    // sensor control point.
    std::vector<Reply> answerControlPoint(const Bytes& written);
    std::vector<Reply> answerRawControlPoint(const Bytes& written);

    // The next value of the motion characteristic (one a second): the moving or held time
    // grows by the second that passed.
    Bytes nextMotionValue();
    // The next accelerometer notification, or nothing while the stream is off.
    Bytes nextAccelerometerValue();

    // How long the strap takes to answer its control point (at first, its personality's).
    void setAnswerDelay(Duration delay);
    void setExercising(bool exercising);
    bool isExercising() const;
    int64_t activityType() const;
    bool isStreaming() const;
    // Repetitions made while the stream was on (one half done counts as one).
    int repetitionsStreamed() const;
    // The calibration parts written (each: activity type, part number, part bytes), in order.
    std::vector<Bytes> calibrationPartsWritten() const;
    // The activity types whose calibration it reset to its defaults, in order.
    std::vector<uint8_t> calibrationResets() const;
    // The activity types of the resets it answered with anything but a whole success (refused,
    // or the success cut short), in order.
    std::vector<uint8_t> calibrationResetsUnconfirmed() const;
    // Records one more session (its start, Unix seconds), after those it holds.
    void addStoredSession(uint32_t start);
    // The starts of the sessions it holds, oldest first; an erase empties it.
    std::vector<uint32_t> storedSessions() const;

  private:
    // The answers to a command the strap carries out (or does not know), with the mutex held;
    // `answer` is the success answer's start.
    std::vector<Reply> answerCommandLocked(const Bytes& written, Bytes answer);
    // Holds for a data part until the strap is told to abort.
    std::function<bool()> untilAborted() const;

    // The result with which its personality refuses `opcode`; 0: none.
    uint8_t refusalOf(uint8_t opcode) const;

    const Personality personality_{};
    mutable std::mutex mutex_;
    std::shared_ptr<std::atomic<uint64_t>> aborts_ = std::make_shared<std::atomic<uint64_t>>(0);
    bool exercising_ = false;
    bool streaming_ = false;
    Duration answerDelay_{};
    uint8_t activityType_ = 6;
    uint16_t movingTime1024_ = 0;
    uint16_t heldTime1024_ = 0;
    uint64_t exerciseSamples_ = 0;  // samples streamed while exercising
    std::vector<Bytes> calibrationParts_;
    std::vector<uint8_t> resets_;
    std::vector<uint8_t> resetsUnconfirmed_;
    std::vector<uint32_t> sessions_{kStoredSessionStart};
};

// The strap's peripheral, driven by `strap`.
PeripheralSpec motionStrap(const std::string& identifier, std::shared_ptr<SimMotionStrap> strap);

}  // namespace sim::ble
