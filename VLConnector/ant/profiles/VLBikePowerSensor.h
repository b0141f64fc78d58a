#pragma once
// ANT+ bicycle power decoder (pages 0x01, 0x10-0x13, 0x20) and the smart-trainer commands of
// the system's trainers over ANT (24-byte bursts, answers on page 0xF0). It works out which kind
// of power sensor it talks to, keeps per-kind accumulators, and builds the power snapshots.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/core/VLRateEvents.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "VLConnector/sensordata/VLBikePowerRawData.h"
#include "VLConnector/sensordata/VLTimestamp.h"
#include "VLConnector/sensors/power/VLBikePowerSensorLink.h"

// Posted after every calibration page (its sender the decoder) and at the end of every
// calibration request. Its user information names the meter (VLBikePowerCalibrationDeviceNumberKey,
// uint16_t); a notice that ends a request adds how it ended (VLBikePowerCalibrationOutcomeKey,
// int32_t, a VLBikePowerCalibrationOutcome) and how many times it was sent
// (VLBikePowerCalibrationAttemptsKey, int).
inline constexpr const char* VLBikePowerCalibrationNotification = "VLBikePowerCalibration";
inline constexpr const char* VLBikePowerCalibrationDeviceNumberKey = "deviceNumber";
inline constexpr const char* VLBikePowerCalibrationOutcomeKey = "outcome";
inline constexpr const char* VLBikePowerCalibrationAttemptsKey = "attempts";
enum VLBikePowerCalibrationOutcome : int32_t {
    VLBikePowerCalibrationAnswered = 0,      // the meter's calibration page came
    VLBikePowerCalibrationNoAnswer = 1,      // confirmed on the air, never answered
    VLBikePowerCalibrationNotDelivered = 2,  // every send failed on the air
    VLBikePowerCalibrationEnded = 3,         // the connection ended first
    VLBikePowerCalibrationReplaced = 4,      // a newer request took its place
};

class VLBikePowerSensor : public VLAntDevice, public VLBikePowerSensorLink {
  public:
    // The period of the channel that carries the pages (1/32768 s): the channel is configured
    // with it, and it bounds the gaps that totals counted from a rate may span.
    static constexpr uint16_t kChannelPeriod = 8182;
    // Pages in a row with the same event count after which the wheel or crank counts as stopped.
    static constexpr int kZeroSpeedLimit = 12;

    // A decoded trainer answer on its way to the main thread.
    struct TrainerAnswer {
        uint8_t opcode = 0;
        int32_t eTrainerMode = 0;
        uint8_t ucStatus = 0;
        std::vector<double> setpoint;
        int32_t eReportedTrainerMode = 0;
        float spindownTime = 0, spindownTemp = 0;
        uint16_t spindownOffset = 0;
        bool brakeStrengthIsValid = true;
        int32_t feature = 0;  // the feature commands' feature and state
        bool featureEnabled = false;
        // It answers a command the library asked itself (a calibration's step on the
        // application's connection): told to the library only, never to the application.
        bool askedByLibrary = false;
    };

    // How long a command sent waits for its answer: it then ends unanswered (status
    // VLTrainerResponseStatusNoAnswer), and its answer coming later is told to nobody.
    static constexpr double kAnswerWindow = 10.0;

    VLBikePowerSensor();
    ~VLBikePowerSensor() override;
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    bool processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer) override;
    void reset() override;
    void connectionEnded() override;
    void endRequests() override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;

    // VLBikePowerSensorLink.
    void setBtDelegate(std::shared_ptr<VLBikeTrainerDelegate> delegate) override;
    std::shared_ptr<VLBikeTrainerDelegate> btDelegate() const;
    bool setCalibration(const std::array<uint8_t, 7>& calibration) override;
    bool setCalibrationOffset(uint16_t offset) override;
    bool autoCalibrate() const override;
    void setAutoCalibrate(bool enabled) override;

    bool trainerSetErgMode(uint16_t watts) override;
    bool trainerSetFtpMode(uint16_t ftp, uint16_t percent) override;
    bool trainerSetResistanceMode(float resistance) override;
    bool trainerSetStandardMode(int32_t level) override;
    bool trainerSetSimMode(float weight, float rollingResistance, float windResistance) override;
    bool trainerSetRollingResistance(float rollingResistance) override;
    bool trainerSetWindResistance(float windResistance) override;
    bool trainerSetGrade(float grade) override;
    bool trainerSetWindSpeed(float windSpeed) override;
    bool trainerSetWheelCircumference(float circumference) override;
    bool trainerReadMode() override;
    bool trainerInitSpindown() override;
    bool trainerTestOptical();
    bool trainerSetFeatureEnabledState(int32_t feature, bool enable) override;
    bool trainerReadFeatureEnabledState(int32_t feature) override;
    bool trainerInitBrakeOnSpindown(float brakeLevel) override;
    bool trainerSetBrakeStrengthFactor(float factor) override;
    bool trainerGetBrakeStrengthFactor() override;
    // Gives up the spindown commands the caller asked itself (the library's own within an
    // AskedByLibrary, else the application's) still waiting for their answers: an answer to one
    // of them is told to nobody. Whether any was waiting.
    bool cancelSpindownCommand() override;

    // The commands' 16-bit fields are those both radios share (VLTrainerFields): a command whose
    // value its field cannot carry is refused (NO, nothing sent, no sequence number used).

    // The 24 bytes of a command; values as in the opcode table.
    std::array<uint8_t, 24> buildCommand(uint8_t opcode, uint8_t sequence,
                                         const std::vector<uint8_t>& values) const;

    int32_t powerSensorType() const;
    uint16_t ctfOffset() const;
    bool isWaitingForCalibrationAck() const;

  private:
    class Requests;
    using CalibrationPage = std::array<uint8_t, 8>;

    // With the lock held: the snapshot's fields of the older record kinds.
    void updateLegacyDataLocked(VLBikePowerData& data);

    struct CalibrationRecord {
        uint8_t ucCalibrationID = 0;
        uint8_t r[9] = {0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    };
    struct AccumTorque {
        uint32_t ulAccumPeriod = 0, ulAccumTorque = 0, ulAccumTicks = 0;
    };
    struct PrevAccum {
        uint16_t usAccumPeriod = 0, usAccumTorque = 0;
        uint8_t ucAccumTicks = 0;
    };

    void decodePowerOnly(const uint8_t* p);
    void decodeWheelTorque(const uint8_t* p);
    void decodeCrankTorque(const uint8_t* p);
    void decodeCTF(const uint8_t* p);
    void decodeCalibration(const uint8_t* p);
    void autoCalibrateOffset(uint16_t offset);
    void decodeTrainerAnswer(const uint8_t* p);
    bool sendTrainerCommand(uint8_t opcode, const std::vector<uint8_t>& values);
    // With the lock held: whether the meter is this system's trainer (its manufacturer page was
    // heard and names this system's maker).
    bool mayBeOwnTrainer() const;
    // The maker the meter's last manufacturer page named (0 before one), kept across resets.
    uint16_t makerHeard_ = 0;
    static VLTimestamp freshTimestamp(double unitFactor);

    // The trainer commands and the calibration request waiting for the device (own lock).
    std::shared_ptr<Requests> requests_;
    std::array<uint8_t, 7> calibrationData_{};
    CalibrationRecord stPage1Data_;
    struct {
        uint8_t ucPOEventCount = 0, ucPedalPower = 0xFF, ucPOInstantCadence = 0;
        uint16_t usPOAccumulatedPower = 0, usPOInstantPower = 0;
    } stPage16Data_;
    struct {
        uint8_t ucWTEventCount = 0, ucWTWheelTicks = 0, ucWTInstantCadence = 0;
        uint16_t usWTAccumulatedWheelPeriod = 0, usWTAccumulatedTorque = 0;
    } stPage17Data_;
    struct {
        uint8_t ucCTEventCount = 0, ucCTCrankTicks = 0, ucCTInstantCadence = 0;
        uint16_t usCTAccumulatedCrankPeriod = 0, usCTAccumulatedTorque = 0;
    } stPage18Data_;
    struct {
        uint8_t ucEventCount = 0, ucLeftTorqueEffectiveness = 0xFF,
                ucRightTorqueEffectiveness = 0xFF, ucLeftPedalSmoothness = 0xFF,
                ucRightPedalSmoothness = 0xFF;
    } stPage19Data_;
    struct {
        uint8_t ucCTFEventCount = 0;
        uint16_t usCTFSlope = 0, usCTFTimestamp = 0, usCTFTorqueTickStamp = 0;
    } stPage32Data_;
    struct {
        uint32_t ulAvgStandardPower = 0;
        float fpPOAccumPower = 0, fpCalculatedAccumCrankRevs = 0;
        uint32_t ulAccumEvents = 0;
    } stCalculatedStdPowerData_;
    struct {
        uint32_t ulWTAvgSpeed = 0, ulWTDistance = 0, ulWTAngularVelocity = 0, ulWTAverageTorque = 0,
                 ulWTAveragePower = 0;
        uint16_t usWheelRPM = 0;
        float fpWTAccumCrankRevs = 0;
    } stCalculatedStdWheelTorqueData_;
    struct {
        uint32_t ulCTAverageCadence = 0, ulCTAngularVelocity = 0, ulCTAverageTorque = 0,
                 ulCTAveragePower = 0;
    } stCalculatedStdCrankTorqueData_;
    struct {
        uint32_t ulCTFAverageCadence = 0, ulCTFTorqueFrequency = 0, ulCTFAverageTorque = 0,
                 ulCTFAveragePower = 0;
    } stCalculatedStdCTFData_;
    bool bPOFirstPageCheck_ = true;
    uint8_t ucPOEventCountPrev_ = 0;
    uint16_t usPOAccumulatedPowerPrev_ = 0;
    uint32_t ulPOEventCountDiff_ = 0, ulPOAccumulatedPowerDiff_ = 0;
    uint8_t ucPOZeroSpeedCheck_ = 0;
    bool bWTFirstPageCheck_ = true;
    uint8_t ucWTEventCountPrev_ = 0;
    uint32_t ulWTEventCountDiff_ = 0, ulWTAccumulatedWheelPeriodDiff_ = 0,
             ulWTAccumulatedWheelTorqueDiff_ = 0, ulWTWheelTicksDiff_ = 0;
    uint8_t ucWTZeroSpeedCheck_ = 0;
    bool bCTFirstPageCheck_ = true;
    uint8_t ucCTEventCountPrev_ = 0;
    uint32_t ulCTEventCountDiff_ = 0;
    uint16_t usCTAccumulatedCrankPeriodPrev_ = 0;
    uint32_t ulCTAccumulatedCrankPeriodDiff_ = 0;
    uint16_t usCTAccumulatedCrankTorquePrev_ = 0;
    uint32_t ulCTAccumulatedCrankTorqueDiff_ = 0;
    uint8_t ucCTZeroSpeedCheck_ = 0;
    bool bCTFFirstPageCheck_ = true;
    uint8_t ucCTFEventCountPrev_ = 0;
    uint32_t ulCTFEventCountDiff_ = 0;
    uint16_t usCTFTimestampPrev_ = 0;
    uint32_t ulCTFTimestampDiff_ = 0;
    uint16_t usCTFTorqueTickStampPrev_ = 0;
    uint32_t ulCTFTorqueTickStampDiff_ = 0;
    uint8_t ucCTFZeroSpeedCheck_ = 0;
    uint16_t usCTFOffset_ = 100;
    uint8_t ucLocalSpeedFactor_ = 1;
    VLTimestamp timestamp_;
    uint16_t usWTAccumTime_ = 0;
    uint8_t ucPrevEventCount_ = 0;
    PrevAccum stPrevAccumWT_, stPrevAccumCT_;
    AccumTorque stAccumWheel_, stAccumCrank_;
    struct {
        uint32_t ulAccumPeriod = 0;
        float fpAccumTorque = 0;
        uint32_t ulAccumTicks = 0;
    } stAccumCTF_;
    int32_t powerSensorType_ = 0;
    uint8_t ucPowerOnlyMessageCount_ = 0;
    bool bAutoCalibrate_ = true;
    double lastCalibrationTime_ = 0, firstCalibrationTime_ = 0;
    double firstPowerOnlyTimestamp_ = 0, lastPowerOnlyTimestamp_ = 0;
    // Which time between pages counts toward the crank revolutions estimated from cadence (the
    // power-only and wheel torque pages carry a cadence, not a crank count). Their pages repeat
    // the last event until the next one: the time between events counts while pages keep coming,
    // and after as many repeats as stop the wheel or crank only as far as the next event's own
    // cadence or wheel period says its revolutions took.
    // The rolling counters of each page kind, read against the page before of that kind: a meter
    // that started its counters again (a fall after a silence, or more than it can count in the
    // time) has nothing of its fall counted; the page only primes them again.
    static constexpr double kMostPowerUpdatesPerSecond = 5;
    static constexpr double kMostWattsPerUpdate = 2500;
    // How far a power-only meter's average over events unheard (a few missed messages) may lie
    // above the more of the powers it measured on both sides of them: twice and 100 W more.
    static constexpr uint32_t kMostLeapAcrossMissed = 2;
    static constexpr uint32_t kMostWattsLeapAcrossMissed = 100;
    static constexpr double kMostCrankEventsPerSecond = 10;
    static constexpr double kMostWheelEventsPerSecond = 50;
    // The most crank revolutions a bicycle's lowest gear takes for one wheel revolution (the
    // lowest gears still turn the wheel about half a turn a crank revolution; three leaves room).
    static constexpr double kMostCrankTurnsPerWheelTurn = 3;
    // The most torque (Nm) a crank carries on average between two events, far beyond a rider's.
    static constexpr double kMostCrankTorque = 250;
    // The most torque ticks a second a torque frequency meter of `slope` counts.
    double fastestTorqueTicks(uint16_t slope) const;
    // The events a page's event count tells since the page before of its kind (as
    // VLRollingCounter::take). A count that cannot follow the one before (more than the device
    // counts meanwhile) is a device that started again with the connection up (power cycled): a
    // trainer's commands and answers are taken anew. A count a rollover explains is not, whatever
    // silence came before it (a few lost pages, or the wall clock moved on).
    std::optional<uint32_t> takeEvents(VLRollingCounter& events, uint8_t count, bool firstPage,
                                       double now, double mostPerSecond);
    VLRollingCounter powerOnlyEvents_{256}, powerOnlyPower_{65536};
    // The link's run of messages at the last power-only page (VLMessageLink::run).
    uint32_t powerOnlyRun_ = 0;
    // A torque page kind's own count of its events against its own event time: a page whose
    // event count or event time fell across a missed message is a rollover, or a meter power
    // cycled close to every turn at once while the channel kept its track (from 0 again, each
    // counter's fall within what a rollover would have counted meanwhile). The events a rollover
    // reading finds come as fast as the rider turned the crank or the wheel before the gap, or
    // as the cadence the pages on either side show; a restart read as one crams its events into
    // what was left of the event time's turn.
    struct EventPace {
        double perSecond = 0;  // the events a second of the last pages that counted; 0: not known
        uint32_t run = 0;      // the link's run of messages at the last page (VLMessageLink::run)
    };
    // Whether a message was missed since the page before of `pace`'s kind; notes this page's run.
    bool missedSince(EventPace& pace) const;
    // Whether `events` over `ticks` of an event time of `ticksPerSecond` come faster than twice
    // the pace (or the known `cadences`, in rpm) and half an event a second more; with neither
    // known, faster than `mostPerSecond`.
    static bool fasterThanRidden(const EventPace& pace, uint32_t events, uint32_t ticks,
                                 double ticksPerSecond, std::initializer_list<uint8_t> cadences,
                                 double mostPerSecond);
    static constexpr double kMostPaceLeapAcrossMissed = 2;
    static constexpr double kMostEventsPerSecondLeapAcrossMissed = 0.5;
    EventPace crankTorquePace_, wheelTorquePace_, ctfPace_;
    VLRollingCounter crankTorqueEvents_{256}, crankTorqueTicks_{256}, crankTorquePeriod_{65536},
        crankTorqueTorque_{65536};
    VLRollingCounter wheelTorqueEvents_{256}, wheelTorqueTicks_{256}, wheelTorquePeriod_{65536},
        wheelTorqueTorque_{65536};
    VLRollingCounter ctfEvents_{256}, ctfTime_{65536}, ctfTorqueTicks_{65536};
    // The accumulated periods are event times of 1/2048 s that come round every 32 s: the pages'
    // arrival tells the time between events across a longer stop, or that it is not known.
    VLEventInterval crankTorqueInterval_{2048};
    VLEventInterval wheelTorqueInterval_{2048};
    // The torque frequency time stamp likewise, in 1/2000 s.
    VLEventInterval ctfInterval_{2000};
    VLRateSpan powerOnlyCrankSpan_{longestTrackedGap(kChannelPeriod), kZeroSpeedLimit};
    VLRateSpan wheelTorqueCrankSpan_{longestTrackedGap(kChannelPeriod), kZeroSpeedLimit};
};
