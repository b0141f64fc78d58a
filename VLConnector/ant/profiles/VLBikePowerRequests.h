#pragma once
// What a power decoder asked of its device and waits for: the trainer commands sent and not
// answered yet, and the calibration request. Each is kept, timed and ended once: by its answer,
// its time-out, its failure on the air or its connection's end, and the end is told to whoever
// asked. It lives apart from the decoder (shared with the timers and the radio's command queue,
// which may outlast the decoder) and has its own lock, taken after the decoder's.

#include <any>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/ant/radio/link/VLANTLib.h"

namespace platform {
class Timer;
}

class VLBikePowerSensor::Requests : public std::enable_shared_from_this<Requests> {
  public:
    // How long a trainer command sent waits for its answer; it then ends unanswered.
    static constexpr double kAnswerWindow = VLBikePowerSensor::kAnswerWindow;
    // Commands kept at most: beyond, the oldest of the application's ends unanswered.
    static constexpr size_t kMaxSentCommands = 32;
    // Answers (their pages) remembered as told, to know an older one repeated.
    static constexpr size_t kToldAnswersKept = 16;
    // How long an answer of a command's number with another value than it asked (the target the
    // trainer took) is held before it is told: an answer of the command's own value heard
    // meanwhile is its answer, and the one held another head unit's of the same number.
    static constexpr double kAnotherValueHold = 1.0;
    // Commands that reached the trainer and ended unanswered, remembered to know their late
    // answers.
    static constexpr size_t kEndedUnansweredKept = 8;
    // Answers to no command waiting kept from one page of data to the next.
    static constexpr size_t kAnswersSinceDataKept = 8;
    // The answer number that says "none": a trainer that keeps no count of the commands it
    // received says it in place of their numbers.
    static constexpr uint8_t kNoNumber = 0xFF;

    explicit Requests(const void* owner);

    void setDelegate(std::shared_ptr<VLBikeTrainerDelegate> delegate);
    std::shared_ptr<VLBikeTrainerDelegate> delegate() const;

    // ---- trainer commands ----
    struct Asker {
        bool byLibrary = false;
        bool cancelled = false;
    };
    struct Command {
        uint8_t opcode = 0;
        uint8_t sequence = 0;
        std::array<uint8_t, 4> values{};  // the first four value bytes, as an answer echoes them
        Asker asker;
    };
    // A command about to go out: kept (before its burst, so no answer can come before its asker
    // is known) with its time-out running. Returns the ticket its burst starts with.
    uint64_t commandSent(const Command& command);
    // An attempt of the burst of the command with `ticket` is about to go to the stick: whether
    // it still goes. One whose end was told before (answered, its connection ended, its time ran
    // out) goes out no more; told before its first attempt, it was told not delivered. From its
    // first attempt on the trainer may get it.
    bool commandStarting(uint64_t ticket);
    // Its burst was tried: confirmed on the air; never reached the trainer (or the radio went
    // first), and ends so; or its end was never told (the stick gone as it went out), and it
    // waits for an answer as one the trainer may have.
    void commandTransferEnded(uint8_t opcode, uint8_t sequence, VLANTLib::TransferFate fate);
    // Forgets a command that never went out (the radio refused it at once): nothing is told.
    void commandWithdrawn(uint8_t opcode, uint8_t sequence);

    // Whose answer page (payload bytes 0-7) this is. Asked: a command waiting for it, taken off
    // the list (`asker` says whose): the command of its opcode, sequence number and values; or,
    // where nothing else can be meant, a command that has reached the trainer and that the
    // answer names otherwise (see takeAnswer). Unasked: a page the trainer sends of its own
    // accord (a spindown's result). Told: an answer heard before repeated, or an answer to no
    // command waiting (its end was told, it was an earlier connection's, or another head
    // unit's): nobody hears it.
    enum class Match { Asked, Unasked, Told };
    Match takeAnswer(const uint8_t* page, Asker& asker);
    // The spindown commands of the library (or of the application) still waiting are given up:
    // the application's end at once, told as unanswered; their late answers are told to nobody.
    // Whether any was waiting.
    bool cancelSpindown(bool library);

    // The device's counts show it started again with the connection up (power cycled): the
    // commands it had received are lost with it and end unanswered at once, and what its answers
    // had shown (how it numbers them, the answers it said) is of its life before: its answers
    // are read as those of a trainer just connected. Other head units heard stay heard, unless
    // only answers heard since the trainer's last page of data told of them (the restarted
    // trainer's first pages back): those answers are read again as the new life's.
    void deviceStartedAgain();
    // A page of the trainer's data (one that shows a restart by its counts) was taken: the
    // answers heard before it are of the life it shows.
    void dataPageHeard();

    // Hands an answer to the delegate on the main thread (at once when already on it and
    // `direct`).
    void deliver(const TrainerAnswer& answer, bool direct);
    static void deliverTo(std::shared_ptr<VLBikeTrainerDelegate> delegate,
                          const TrainerAnswer& answer, bool direct);

    // ---- calibration ----
    // Sends of one calibration request at most, the first included.
    static constexpr int kCalibrationAttempts = 5;
    // How long one send may take before it counts as failed (the command queue normally tells
    // within the radio's 500 ms).
    static constexpr double kCalibrationAttemptWait = 3.0;
    // How long the meter has to answer a request it confirmed.
    static constexpr double kCalibrationAnswerWindow = 10.0;

    // Starts a request (an open one ends replaced); false without a radio.
    bool startCalibration(const std::shared_ptr<VLANTLib>& lib, uint8_t channel,
                          uint16_t deviceNumber, const std::array<uint8_t, 8>& page);
    // A calibration page of meter `deviceNumber` came: the open request (if any) ends answered.
    // The user information of the page's notice.
    std::map<std::string, std::any> calibrationPageCame(uint16_t deviceNumber);
    bool isWaitingForCalibrationAck() const;
    bool calibrationOpen() const;

    // The connection ended (or the decoder goes): everything still waiting ends with it.
    void connectionEnded();

  private:
    // An answer page as remembered: opcode, status, number and values (payload bytes 1-7).
    using AnswerKey = std::array<uint8_t, 7>;
    // An answer page's payload bytes 0-7.
    using AnswerPage = std::array<uint8_t, 8>;
    struct Sent {
        Command command;
        // The trainer has it or may have it: its burst was confirmed on the air, or went out
        // whole with its end never told.
        bool delivered = false;
        std::shared_ptr<platform::Timer> timer;
        // An answer of its number with another value, told at its end unless its own comes.
        std::optional<AnswerKey> anotherValue;
        uint64_t ticket = 0;
        // Its burst went to the stick: the trainer may get it, whatever the burst's end. One
        // that ends before this never goes out, and ends not delivered.
        bool started = false;
    };
    struct Calibration {
        uint64_t id = 0;
        std::array<uint8_t, 8> page{};
        // Sends asked (the current one's number), and sends that went to the stick (the others
        // were withdrawn unsent: the request ended, or was sent again, first).
        int attempts = 0;
        int sends = 0;
        // A send went to the stick and has not told its end yet.
        bool sendUnderWay = false;
        bool confirmed = false;
        // A send went out whole and its end was never told: the meter may have it, and the
        // request cannot end as never delivered.
        bool mayHaveBeenHeard = false;
        std::weak_ptr<VLANTLib> lib;
        uint8_t channel = 0;
        uint16_t deviceNumber = 0;
        std::shared_ptr<platform::Timer> timer;
    };
    using Told = std::function<void()>;

    // With the lock held: `sent` ends unanswered after `seconds`.
    void armTimeOutLocked(Sent& sent, double seconds);
    // With the lock held: the command ends unanswered with `status` (or with the answer of
    // another value it holds); what tells it is added to `told`, to run once the lock is let go.
    void endCommandLocked(std::deque<Sent>::iterator it, uint8_t status, std::vector<Told>& told);
    // With the lock held: the command ends unanswered with `status` before its time (its
    // connection's end, a restart of the trainer, too many waiting): an answer of another value
    // it holds is not told, as its own answer might have come behind it.
    void endCommandCutShortLocked(std::deque<Sent>::iterator it, uint8_t status,
                                  std::vector<Told>& told);
    // With the lock held: what tells `command`'s asker that it ended unanswered with `status`.
    void tellEndLocked(const Command& command, uint8_t status, std::vector<Told>& told);
    // With the lock held: what tells `command`'s asker the trainer's `answer` (a refusal: with
    // the value it asked).
    void tellAnswerLocked(const Command& command, const AnswerKey& answer, std::vector<Told>& told);
    void commandTimedOut(uint8_t opcode, uint8_t sequence);
    // With the lock held: whether answer page `p` is the late answer of a command that reached
    // the trainer and ended unanswered (forgotten then: it has one answer).
    bool lateAnswerLocked(const uint8_t* p);
    void rememberToldLocked(const AnswerKey& answer);
    Match takeAnswerLocked(const uint8_t* page, Asker& asker);
    // With the lock held: answer page `p`, told to nobody, is kept until the next page of data.
    void keepUntilDataLocked(const uint8_t* p);
    // With the lock held: answer page `p` shows a trainer that echoed this sensor's numbers
    // counting its answers from 0 again (power cycled unseen): what its answers showed before is
    // forgotten, as deviceStartedAgain() forgets it.
    void trainerCountsAfreshLocked(const uint8_t* p);
    // With the lock held: a spindown start reached the trainer (its burst confirmed, or its
    // answer heard): the spindown results heard are forgotten, as its result is a new one.
    void forgetSpindownResultsLocked();

    void sendCalibrationLocked();
    // Whether attempt `attempt` of request `id` goes to the stick now (it is still the one due).
    bool calibrationSendStarting(uint64_t id, int attempt);
    void calibrationSendDone(uint64_t id, int attempt, VLANTLib::TransferFate fate);
    void calibrationTimedOut(uint64_t id, int attempt);
    void armCalibrationTimerLocked(double seconds, int attempt);
    // With the lock held: the open request ends with `outcome`; its notice joins `told`.
    void endCalibrationLocked(int32_t outcome, std::vector<Told>& told);
    std::map<std::string, std::any> calibrationInfoLocked(int32_t outcome) const;
    // With the lock held: the outcome of the open request when no send of it was confirmed.
    int32_t notDeliveredOutcomeLocked() const;

    // With the lock held: the command waiting that answer page `p` ends where it does not
    // carry the command's own number and values (none when nothing else can be meant);
    // `anotherValue` says it carries the command's number with another value. `countsOn`: its
    // number is the one after the trainer's last answer's.
    std::deque<Sent>::iterator answeredOtherwiseLocked(const uint8_t* p, bool countsOn,
                                                       bool& anotherValue);

    // How the trainer numbers its answers, as far as its answers to this sensor have shown.
    enum class Numbering {
        Unknown,
        Echoes,      // an answer carried the number of the command it named
        OwnNumbers,  // an answer of another number named the command waiting (none else heard)
    };

    const void* owner_;
    mutable std::mutex mutex_;
    std::shared_ptr<VLBikeTrainerDelegate> delegate_;
    std::deque<Sent> sent_;  // oldest first
    uint64_t tickets_ = 0;
    // Answers heard (their own ones and others'), to know one said again, also after a reset of
    // the decoder: a stale answer said again is never taken for a new command's.
    std::deque<AnswerKey> toldAnswers_;
    Numbering numbering_ = Numbering::Unknown;
    // Commands that reached the trainer and ended unanswered, oldest first.
    std::deque<Command> endedUnanswered_;
    // The number of the trainer's last answer to a command (one that says "none" aside).
    std::optional<uint8_t> lastNumber_;
    // This sensor's commands that reached the trainer since its last answer carrying one of
    // their numbers (at most 255).
    uint8_t deliveredSinceEcho_ = 0;
    // An answer to a command of no waiting command of this sensor was heard: another head unit
    // drives the trainer (or a command's answer came after its end). From then on an answer
    // that does not carry a command's own number and values may be that unit's: it ends none.
    bool othersHeard_ = false;
    // The answers told to nobody since the trainer's last page of data, and whether another
    // head unit had been heard before them.
    std::deque<AnswerPage> answersSinceData_;
    bool othersHeardAtData_ = false;
    std::optional<Calibration> calibration_;
    uint64_t calibrations_ = 0;
};
