#pragma once
// Virtual ANT+ devices with a life of their own: each computes its pages from what it has counted
// up to the moment a page goes out (on the ANT library clock), keeps the truth a checker needs
// (what it counted, when it last sent, whose values it shows) and meets the world's events
// (a new workout, another user stepping on the scale). SimAntChip::setInReach makes any of them
// quiet and brings it back.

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

#include "sim/ant/SimAntChip.h"

namespace simant {

// The time of the ANT library clock in milliseconds.
using MsClock = std::function<uint32_t()>;

// What every device below shares: its id on the air, its broadcasts and the last time it sent a
// page. It broadcasts once a period from when it was made, whoever hears it: every channel that
// hears it in one period hears that period's page.
class SimLiveDevice {
  public:
    SimLiveDevice(uint16_t deviceNumber, uint8_t deviceType, uint16_t period, MsClock clock);
    virtual ~SimLiveDevice() = default;
    SimLiveDevice(const SimLiveDevice&) = delete;
    SimLiveDevice& operator=(const SimLiveDevice&) = delete;

    uint16_t deviceNumber() const { return deviceNumber_; }
    uint8_t deviceType() const { return deviceType_; }
    // The sensor to put within reach of a chip, on the network of `key`; it stays tied to this
    // object, which must outlive the chip's use of it.
    SimSensor sensor(const std::array<uint8_t, 8>& key);
    // When the device last sent a page (library clock, ms); none before its first.
    std::optional<uint32_t> lastSentMs() const;
    // Switched off and on: its next page starts its counts from 0, as after a silence a device
    // that restarts by habit does.
    void startAgain();

  protected:
    // The page that goes out now (n-th since the channel that hears it opened); under mutex_.
    virtual Bytes pageNow(uint64_t n, uint32_t nowMs) = 0;
    // Whether it hears the host's broadcasts too (SimSensor::hearsBroadcasts).
    virtual bool hearsBroadcasts() const { return false; }
    // Whether it moves to other radio frequencies of its own (SimSensor::tunedTo), and the one
    // it is on now (under mutex_).
    virtual bool movesFrequency() const { return false; }
    virtual uint8_t frequencyNow(uint32_t /*nowMs*/) { return 57; }
    // Whether a transfer to it takes the air in the channel's next slot
    // (SimSensor::transfersInItsSlot).
    virtual bool transfersInItsSlot() const { return false; }
    // What the device sends next for host data that reached it (none by default); under mutex_.
    virtual std::vector<Bytes> answerNow(const Bytes& /*hostData*/, uint32_t /*nowMs*/) {
        return {};
    }
    uint32_t nowMs() const { return clock_(); }
    // Whether the page made now starts the counts again: `byHabit` (back from a silence, as its
    // personality does) or switched off and on since the last page. Under mutex_.
    bool startsAgainNow(bool byHabit) {
        const bool again = byHabit || startAgainAsked_;
        startAgainAsked_ = false;
        return again;
    }

    mutable std::mutex mutex_;

  private:
    // The page broadcast in the period at `slotMs`, made the first time a channel hears it.
    Bytes broadcastIn(uint32_t slotMs);

    uint16_t deviceNumber_;
    uint8_t deviceType_;
    uint16_t period_;
    MsClock clock_;
    uint32_t originMs_;                   // its first period starts here
    std::optional<uint32_t> lastSentMs_;  // under mutex_
    uint64_t broadcasts_ = 0;             // made so far; under mutex_
    bool startAgainAsked_ = false;        // under mutex_
    std::map<uint32_t, Bytes> recent_;    // the last periods' pages, by period; under mutex_
};

// A fitness machine in use (general page 16) under a rider whose speed rises and falls: elapsed
// time in 1/4 s, distance in metres and the speed in mm/s, counted from the start of its
// workout. A new workout starts both counts again from 0. A personality chooses whether it
// counts distance (its capability bit, the field 0 otherwise), whether it sends a heart rate
// (0xFF, "invalid", otherwise), whether it starts a new workout when it comes back after a
// silence, whether a common page (manufacturer's, product) takes the place of its main page now
// and then, and whether broadcasts are lost on the air. What each page carried is kept.
class SimFitnessMachine : public SimLiveDevice {
  public:
    static constexpr uint16_t kPeriod = 8192;
    static constexpr uint32_t kSpeedMmPerSecond = 5000;  // the plain machine's steady speed

    struct Personality {
        bool withDistance = true;
        bool withHeartRate = false;
        bool restarts = false;
        int backgroundEvery = 0;  // a common page in place of every n-th main page; 0: never
        int lostEvery = 0;        // every n-th broadcast lost; 0: none
        double speedSwing = 0;    // m/s either side of the mean
        double meanSpeed = kSpeedMmPerSecond / 1000.0;
        // Silent now and then (asleep, out of reach) while the rider goes on: for silenceFor
        // seconds after every silenceEvery seconds of sending; 0: never.
        int silenceEvery = 0;
        int silenceFor = 0;
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    struct Sent {
        uint32_t atMs = 0;
        uint16_t speed = 0;  // mm/s
        std::optional<int> heartRate;
    };

    SimFitnessMachine(uint16_t deviceNumber, MsClock clock, Personality personality);
    const Personality& personality() const { return personality_; }

    void startNewWorkout();
    struct Counted {
        uint64_t quarterSeconds = 0;
        uint64_t metres = 0;
    };
    // Everything counted up to now, over every workout since the device was made.
    Counted counted() const;
    // The main pages it sent, oldest first (the last thousand).
    std::vector<Sent> sent() const;

  protected:
    Bytes pageNow(uint64_t n, uint32_t nowMs) override;

  private:
    Counted countedLocked(uint32_t nowMs) const;
    // The workout's counts at `nowMs`: its time in ms and its distance in mm.
    uint64_t workoutMs(uint32_t nowMs) const;
    double workoutMillimetres(uint32_t nowMs) const;
    uint16_t speedAt(uint32_t nowMs) const;

    Personality personality_;
    uint32_t startMs_;
    uint32_t workoutStartMs_;
    Counted before_;  // the workouts that ended
    std::optional<uint32_t> previousMs_;
    uint64_t broadcasts_ = 0;
    std::deque<Sent> sent_;
};

// A calorimeter: burn rate, total calories and elapsed seconds (page 1), counted from its start;
// now and then its confidence, average burn rate and smart calories (page 2). A personality
// chooses how the wearer's burn rate goes (a steady 600 kcal an hour, or bouts of rest and
// effort), how often page 2 comes (never, or every few pages), whether it starts its counts
// again after a silence, and whether a common page takes a main page's place or broadcasts are
// lost. What each page carried is kept.
class SimCalorimeter : public SimLiveDevice {
  public:
    static constexpr uint16_t kPeriod = 8192;
    static constexpr uint16_t kBurnRate = 600;  // kcal per hour, the plain wearer's

    struct Personality {
        int boutSeconds = 0;   // the burn rate changes every so many seconds; 0: steady
        int pageTwoEvery = 0;  // page 2 in place of every n-th page 1; 0: never
        bool restarts = false;
        int backgroundEvery = 0;
        int lostEvery = 0;
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    struct Sent {
        uint32_t atMs = 0;
        uint8_t page = 0;
        uint16_t burnRate = 0, totalCalories = 0, elapsed = 0;     // page 1
        uint8_t confidence = 0;                                    // page 2
        uint16_t averageBurnRate = 0, smartCalories = 0;           // page 2
    };

    SimCalorimeter(uint16_t deviceNumber, MsClock clock, Personality personality);
    const Personality& personality() const { return personality_; }
    // The pages 1 and 2 it sent, oldest first (the last thousand).
    std::vector<Sent> sent() const;

  protected:
    Bytes pageNow(uint64_t n, uint32_t nowMs) override;

  private:
    // The burn rate (kcal an hour) `seconds` after its start.
    uint16_t burnRateAt(double seconds) const;

    Personality personality_;
    uint32_t startMs_;
    uint32_t countsFromMs_;
    double calories_ = 0;  // counted since countsFromMs_
    std::optional<uint32_t> previousMs_;
    uint64_t broadcasts_ = 0;
    std::deque<Sent> sent_;
};

// A weight scale that shows the values of the user standing on it (pages 1 to 4, in turn,
// starting with page 1 whenever a user steps on); every user has values of their own. A
// personality chooses which of its values it does not measure: those it sends as "invalid"
// (0xFFFF, 0xFF) or, for a value it is still working out, as "computing" (0xFFFE), and whether
// it takes a user profile (page 58) from the display: such a scale keeps every profile it hears
// and weighs the user it names, when it knows them.
class SimWeightScale : public SimLiveDevice {
  public:
    static constexpr uint16_t kPeriod = 8192;

    // Raw page fields, in the units of the pages.
    struct Values {
        uint16_t weight = 0;      // 1/100 kg
        uint16_t hydration = 0;   // 1/100 %
        uint16_t bodyFat = 0;     // 1/100 %
        uint16_t activeRate = 0;  // 1/4 kcal
        uint16_t basalRate = 0;   // 1/4 kcal
        uint16_t muscleMass = 0;  // 1/100 kg
        uint8_t boneMass = 0;     // 1/10 kg
    };
    // The fields in the order of Values; a bit each in Personality::unmeasured.
    enum Field { Weight, Hydration, BodyFat, ActiveRate, BasalRate, MuscleMass, BoneMass, kFields };
    struct Personality {
        unsigned unmeasured = 0;  // sent as invalid
        unsigned computing = 0;   // sent as "computing" (16-bit fields only)
        bool exchangesProfiles = false;
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
        bool measures(Field f) const { return !((unmeasured | computing) >> f & 1u); }
    };

    SimWeightScale(uint16_t deviceNumber, MsClock clock, Personality personality);
    const Personality& personality() const { return personality_; }

    // The next user steps on (users 1, 2, 3 in turn); the scale shows theirs from its next page.
    void nextUserStepsOn();
    uint16_t userOnTheScale() const;
    // The values of a user the scale knows; none for any other id.
    static std::optional<Values> valuesOf(uint16_t userId);
    // Every user profile page the display sent it, oldest first (none when it takes none).
    std::vector<Bytes> profilesHeard() const;

  protected:
    Bytes pageNow(uint64_t n, uint32_t nowMs) override;
    std::vector<Bytes> answerNow(const Bytes& hostData, uint32_t nowMs) override;
    bool hearsBroadcasts() const override { return personality_.exchangesProfiles; }

  private:
    Personality personality_;
    uint16_t user_ = 1;
    uint64_t sinceStepOn_ = 0;  // pages sent since the user stepped on
    std::vector<Bytes> profilesHeard_;
};

// A smart trainer of this system's maker on ANT: an ANT+ power meter (power-only pages at the
// power it holds) that takes the trainer commands (24-byte bursts of page 0x48) and answers
// each with page 0xF0 (the opcode, status 0, the command's sequence number and its values),
// and takes a calibration request (acknowledged page 0x01) and answers it with the calibration
// page (0xAC, its zero offset). Like a real meter it tells its maker on the manufacturer page
// (common page 80), soon after a receiver finds it and then twice every 65 pages. How it answers
// is its habit; whether a transfer reaches it at all is the chip's
// (SimAntChip::setTransferOutcome). Another head unit may drive it at the same time: its
// commands are carried out and answered on the same air.
// A power page a meter or trainer sent, with the truth behind it.
struct PowerPageSent {
    uint32_t atMs = 0;    // library clock
    uint8_t page = 0x10;  // power-only, wheel torque (0x11) or crank torque (0x12)
    uint64_t epoch = 0;   // counts of two restarts do not pair
    uint64_t events = 0;  // since the last restart, unwrapped
    // The event count byte as the page carried it: a restart whose first pages carry the count
    // its last pages did brings no new event a receiver can see.
    uint8_t eventCount = 0;
    uint64_t accumulated = 0;
    // A torque page's: its revolutions, the event time of its last event (1/2048 s) and its
    // accumulated torque (1/32 Nm), since the last restart, unwrapped.
    uint64_t revolutions = 0, period = 0, torque = 0;
    // A crank torque frequency page's: the event time of its last event (1/2000 s) and the
    // torque its crank carried over time (Nm s, none while it stands) since the last restart.
    uint64_t time2000 = 0;
    double torqueSeconds = 0;
    int power = 0;  // of its latest event (a torque page's: the revolution's average)
    std::optional<int> cadence;
    uint8_t pedalPower = 0xFF;  // as sent: 0xFF none, bit 7 the right pedal's, bits 0-6 its %
    bool repeated = false;      // the page before of its kind again, its event count stopped
};

class SimPowerTrainer : public SimLiveDevice {
  public:
    static constexpr uint16_t kPeriod = 8182;
    static constexpr uint16_t kStartPower = 150;
    static constexpr uint16_t kZeroOffset = 512;
    static constexpr uint16_t kManufacturer = 32;  // this system's maker
    static constexpr uint64_t kCommonPageEvery = 65;

    enum class Habit {
        Answers,
        NeverAnswers,
        AnswersTwice,          // every answer page sent twice in a row
        RepeatsAnOlderAnswer,  // the answer, then the one before it again
        // Its answers carry 0xFF, the number that says "none", in place of the command's.
        EchoesNoNumber,
        // Its answers carry numbers of its own (a count of the answers it sent).
        NumbersOfItsOwn,
        // Its last answer said again every few pages, long after (a host that started its
        // numbers again meets it as a stale answer).
        RepeatsItsLastAnswer,
    };
    // The number its answers carry in place of the command's (EchoesNoNumber).
    static constexpr uint8_t kNoNumber = 0xFF;
    // Its last answer is said again in place of every n-th power page (RepeatsItsLastAnswer).
    static constexpr uint64_t kRepeatEvery = 7;
    // Another head unit's command reaches it in place of every n-th power page.
    static constexpr uint64_t kOtherHeadUnitEvery = 11;
    enum class CalibrationHabit { Answers, ConfirmsButNeverAnswers };

    SimPowerTrainer(uint16_t deviceNumber, MsClock clock);

    void setHabit(Habit habit);
    void setCalibrationHabit(CalibrationHabit habit);
    // Whether another head unit drives it too (ERG and grade commands numbered from a count of
    // its own), every answer on the same air as this host's.
    void setAnotherHeadUnit(bool present);
    // Whether another head unit asks the same kind as this host in the same moment: its command
    // (ERG, level or grade, of another value) reaches the trainer just before each of this
    // host's of that kind, and is carried out and answered first.
    void setAnotherHeadUnitAlongside(bool present);
    // Whether the numbers start where this host's do: its own count (NumbersOfItsOwn) starts at
    // the number of the next command it hears from this host, and the other head unit alongside
    // numbers its command as this host's of the same moment (both count from the same start).
    void setNumbersInStepWithHost(bool inStep);
    // The most power it can hold (0: no limit). An ERG target above it is set to it, and the
    // answer names the target it took.
    void setErgLimit(uint16_t watts);
    // Power cycled with the link up: it is silent for a moment (it hears nothing then either),
    // and then starts again as it does at power-on: its page counts and its own count of
    // answers from 0, its last answer forgotten, its first page back a power page.
    void restart();
    // The pages of silence a restart takes.
    static constexpr int kRestartSilentPages = 4;
    // Whether it answers a command only `pages` pages after it heard it (kLatePages: commands
    // asked meanwhile wait on it together; kPastTimeOutPages: after the host has given the
    // command up).
    void setAnswersLate(bool late, int pages = kLatePages);
    // Whether the air loses the answer to every other command of this host's (its page never
    // arrives; another head unit's answers and the trainer's later repeats still go out).
    void setLosesAnswers(bool loses);
    static constexpr int kLatePages = 6;
    static constexpr int kPastTimeOutPages = 48;  // 12 s of pages, past a command's 10 s
    // Whether it runs the spindown it is asked (plain or brake-on) and sends its result once
    // done, kSpindownResultRepeats times in a row: the same result every time (the same
    // coast-down on the same day).
    void setSpindownResults(bool sends);
    // The pages a spindown takes: longer than the coast-down its result reports (four pages a
    // second).
    static constexpr int kSpindownPages = 14;
    static constexpr int kSpindownResultRepeats = 3;
    static constexpr std::array<uint8_t, 8> kSpindownResult{
        0xF0, 0x5A, 0xB8, 0x0B, 0x00, 0x7D, 0x20, 0x03};  // 3000 ms, 20 degrees, offset 800
    // The spindowns it ran to their result.
    int spindownsDone() const;

    struct Command {
        uint8_t opcode = 0;
        uint8_t sequence = 0;
        std::array<uint8_t, 4> values{};
        bool fromAnotherHeadUnit = false;
        uint8_t answeredWith = 0;  // the number its answer carried (once answered)
        std::array<uint8_t, 4> took{};  // the values it took and answered (once answered)
        bool lostOnAir = false;         // its answer page never reached the air
        uint32_t heardAtMs = 0;         // when it reached the trainer (its clock)
        uint32_t answerLateMs = 0;      // how long after that its answer goes out (held late)
    };
    // Every trainer command that reached it, oldest first (another head unit's too).
    std::vector<Command> commandsHeard() const;
    // Every command it answered (once each, whatever its habit), oldest first.
    std::vector<Command> commandsAnswered() const;
    int calibrationsHeard() const;
    int calibrationsAnswered() const;
    uint16_t power() const;
    // The event count of its last power page.
    uint8_t eventCount() const;
    // How many manufacturer pages it sent.
    int manufacturerPagesSent() const;
    // The cadence its rider keeps (every power page carries it).
    static constexpr int kCadence = 90;
    // Its last power pages, with what each carried.
    std::vector<PowerPageSent> sent() const;
    // Every watt of every event it counted, restarts aside.
    uint64_t countedPower() const;
    // Every crank revolution turned at its cadence over the time between its power pages.
    double countedCrank() const;

  protected:
    Bytes pageNow(uint64_t n, uint32_t nowMs) override;
    std::vector<Bytes> answerNow(const Bytes& hostData, uint32_t nowMs) override;

  private:
    Habit habit_ = Habit::Answers;
    CalibrationHabit calibrationHabit_ = CalibrationHabit::Answers;
    uint16_t power_ = kStartPower;
    uint8_t mode_ = 0;
    uint8_t events_ = 0;
    uint16_t accumulated_ = 0;
    std::vector<Command> heard_, answered_;
    // The answer page to `c` as its habit numbers it; `c` learns the number.
    Bytes answerTo(Command& c);

    std::optional<Bytes> lastAnswer_;
    bool anotherHeadUnit_ = false;
    uint16_t ergLimit_ = 0;
    bool alongside_ = false;
    uint8_t otherSequence_ = 0x80;  // the other head unit's next command number
    uint8_t ownNumber_ = 0x30;      // the next number of its own (NumbersOfItsOwn)
    bool inStep_ = false;           // the numbers start where this host's do
    bool countStartsAtNext_ = false;  // its count takes the next host command's number
    uint64_t powerPages_ = 0;
    bool answersLate_ = false;
    int latePages_ = kLatePages;
    bool losesAnswers_ = false;
    uint64_t ownAnswers_ = 0;  // this host's commands answered
    std::deque<std::pair<int, Bytes>> late_;  // answers held: pages left, page
    bool spindownResults_ = false;
    int spindownPagesLeft_ = 0;   // of the spindown running (0: none runs)
    int resultRepeatsLeft_ = 0;   // of the last spindown's result
    int spindownsDone_ = 0;
    int silentPages_ = 0;         // left of a restart's silence
    bool powerPageNext_ = false;  // its first page after a restart
    int calibrationsHeard_ = 0, calibrationsAnswered_ = 0;
    int manufacturerPagesSent_ = 0;
    // Its truth: the power pages sent and what they counted.
    std::optional<uint32_t> previousPowerPageMs_;
    uint64_t epoch_ = 0, eventsSinceStart_ = 0, accumulatedSinceStart_ = 0, counted_ = 0;
    double crank_ = 0;
    std::deque<PowerPageSent> sent_;
};

// A bicycle power meter on a rider whose power rises and falls. A power-only meter (page 0x10)
// counts one update event per page, the accumulated power growing by the power of each. A torque
// meter counts an event per revolution of the crank (page 0x12) or of the wheel (page 0x11): the
// revolution's time in 1/2048 s and its torque in 1/32 Nm, the power-only page interleaved or
// not. A personality chooses whether it sends the cadence (or 0xFF, "invalid"), whether its
// rider coasts now and then (no power, the cadence sent as invalid meanwhile on the power-only
// page; no crank revolutions), whether its event count stops meanwhile (its last page sent again
// unchanged; a wheel torque meter's rider stands still), whether it restarts its counters from 0
// when it comes back after a silence (out of reach, asleep: a gap of more than two seconds), and
// whether it is power cycled once, for a second, just short of every counter's turn. What each
// page carried is kept, with the truth.
class SimPowerMeter : public SimLiveDevice {
  public:
    static constexpr uint16_t kPeriod = 8182;

    struct Personality {
        bool withCadence = true;
        bool coasts = false;  // a few seconds in every stretch: no power, cadence invalid
        bool restarts = false;
        int meanWatts = 150;  // the rider's
        // Out of reach for `silenceFor` seconds after every `silenceEvery` of sending (0: never),
        // longer than a whole turn of its 8-bit event count.
        int silenceEvery = 0, silenceFor = 0;
        // Its torque effectiveness and pedal smoothness page (0x13) in place of every fifth
        // power page: none, each pedal's, or the smoothness of both pedals together (the right
        // pedal's field 0xFE); its torque effectiveness may be "not available" (0xFF).
        enum class PedalMetrics { None, EachPedal, CombinedSmoothness };
        PedalMetrics pedalMetrics = PedalMetrics::None;
        bool effectivenessKnown = true;
        // Its power page's pedal power: none (0xFF), the right pedal's share, or a share of a
        // pedal it does not name.
        enum class PedalPower { None, RightShare, UnnamedShare };
        PedalPower pedalPower = PedalPower::None;
        // A crank torque frequency meter's torque ticks run at its zero offset (Hz) and faster
        // by a tenth of its slope (1/10 Nm/Hz) a hertz for every Nm on the crank.
        enum class MainPage { PowerOnly, WheelTorque, CrankTorque, CrankTorqueFrequency };
        MainPage mainPage = MainPage::PowerOnly;
        // A torque meter's power-only page in place of every fifth torque page.
        bool interleavesPowerOnly = false;
        // While coasting its event count stops: its last page again and again, unchanged.
        bool stopsCounting = false;
        // Power cycled `cycleAfter` seconds after its first page, its counters then just short
        // of their turn: it sends what it counted up to then once more, is silent for a second,
        // and counts from 0 again.
        bool cyclesNearTheTurn = false;
        int cycleAfter = 8;
        uint16_t slope = 0, zeroOffset = 0;  // a crank torque frequency meter's
        // Its manufacturer, product and battery pages, one in place of its main page every
        // `kBackgroundEvery` pages.
        bool backgroundPages = false;
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
        bool torque() const { return mainPage != MainPage::PowerOnly; }
    };
    // A power cycle's silence.
    static constexpr uint32_t kCycleSilenceMs = 1000;
    static constexpr uint64_t kBackgroundEvery = 31;
    static constexpr uint16_t kManufacturer = 255;  // a maker still developing it
    // Its wheel's circumference (m).
    static constexpr double kWheelMetres = 2.096;
    using Sent = PowerPageSent;
    // A torque effectiveness and pedal smoothness page it sent: each value in percent as sent
    // (1/2 %), none where the page says it has none.
    struct PedalSent {
        uint32_t atMs = 0;
        std::optional<double> leftTorque, rightTorque, leftSmoothness, rightSmoothness;
    };
    std::vector<PedalSent> pedalSent() const;
    // When a crank torque frequency meter told its zero offset (library clock, ms): in answer to
    // a manual zero, and now and then while the crank stands.
    std::vector<uint32_t> offsetsTold() const;

    SimPowerMeter(uint16_t deviceNumber, MsClock clock, Personality personality);
    const Personality& personality() const { return personality_; }
    std::vector<Sent> sent() const;
    // Every watt of every event the meter counted, restarts aside.
    uint64_t countedPower() const;
    // Every crank revolution the rider turned, at the cadence each page sent over the time since
    // the page before it (nothing while coasting or with the cadence invalid), restarts aside;
    // a crank torque meter's: its crank events.
    double countedCrank() const;
    // A torque meter's: every torque (Nm) of its events, and every wheel revolution, restarts
    // aside.
    double countedTorque() const;
    uint64_t countedWheel() const;

  protected:
    Bytes pageNow(uint64_t n, uint32_t nowMs) override;
    std::vector<Bytes> answerNow(const Bytes& hostData, uint32_t nowMs) override;

  private:
    // The rider at `t` seconds after the meter's start.
    bool coastingAt(double t) const;
    int powerAt(double t) const;
    int cadenceAt(double t) const;
    double speedAt(double t) const;  // m/s
    // The revolutions a second of what the torque meter counts, and whether it turns at all.
    double turnsAt(double t) const;
    bool standsAt(double t) const;
    // A torque meter's counts, since its last start.
    struct TorqueCounts {
        uint64_t events = 0, revolutions = 0, period = 0, torque = 0;
        // A crank torque frequency meter's event time (1/2000 s), its torque ticks and the
        // torque over time (Nm s).
        uint64_t time2000 = 0;
        double ticks = 0, torqueSeconds = 0;
        double epochStart = 0;  // s after the meter's start
        double previousEvent = 0;  // when its last revolution ended
        double lastEvent = 0, nextEvent = 0;
        int lastPower = 0, lastCadence = 0;
    };
    // Its events up to `t` (s after its start); each counted into the truth when `count`.
    void advanceTorque(TorqueCounts& c, double t, bool count);
    void startTorque(double t);
    // The page pageNow sends, under mutex_.
    Bytes makePage(uint64_t n, uint32_t now);
    Bytes powerOnlyPage(uint32_t now, double t, bool oneEvent);
    Bytes torquePage(uint32_t now, double t);
    Bytes ctfPage(uint32_t now, double t);
    Bytes zeroOffsetPage(uint32_t now);
    Bytes backgroundPage(uint32_t now);
    // The offsets that put every counter just short of its turn at its power cycle.
    void planCycle(uint32_t now);
    // Notes the last page of its kind (power-only or torque) sent again, unchanged, at `now`.
    void noteRepeatOfLast(bool powerOnly, uint32_t now);

    Personality personality_;
    uint32_t startMs_;
    std::optional<uint32_t> previousMs_;
    uint64_t epoch_ = 0, events_ = 0, accumulated_ = 0, counted_ = 0;
    double crank_ = 0;
    std::deque<Sent> sent_;
    std::optional<Bytes> lastPowerOnly_, lastTorque_;
    TorqueCounts torque_;
    double countedTorque_ = 0;
    uint64_t countedWheel_ = 0, countedCrankEvents_ = 0;
    std::optional<uint32_t> previousTorqueMs_;
    // Its last page of any kind, and whether a silence came since its last power page.
    std::optional<uint32_t> lastPageMs_;
    bool backFromSilence_ = false;
    // The power cycle: when (library clock), whether done, and the first start's offsets.
    std::optional<uint32_t> cycleAtMs_, offUntilMs_;
    bool cycled_ = false;
    struct Offsets {
        uint64_t events = 0, accumulated = 0, tEvents = 0, revolutions = 0, period = 0, torque = 0;
        uint64_t time2000 = 0, ticks = 0;
    } offsets_;
    std::vector<uint32_t> offsetsTold_;
    uint64_t standingPages_ = 0, backgroundSent_ = 0;
    uint8_t pedalEvents_ = 0;
    std::deque<PedalSent> pedalSent_;
};

}  // namespace simant
