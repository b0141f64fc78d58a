#include "VLConnector/ant/profiles/VLBikePowerSensor.h"

#include "VLConnector/ant/profiles/VLBikePowerRequests.h"

#include <algorithm>
#include <cmath>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/core/VLUnpackBytes.h"
#include "platform/runtime/NotificationCenter.h"

namespace {

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// A cadence that counts toward crank revolutions: 0 is a pause, 0xFF is "not known".
bool knownCadence(uint8_t cadence) {
    return cadence != 0 && cadence != 0xFF;
}

// Whether every rolling counter of a page counted: none tells that the meter started its
// counters again, or that they cannot tell what it counted.
bool allCounted(std::initializer_list<std::optional<uint32_t>> counts) {
    return std::all_of(counts.begin(), counts.end(),
                       [](const std::optional<uint32_t>& c) { return c.has_value(); });
}

// Torque effectiveness and pedal smoothness in percent from half-percents: 0 to 100 %, anything
// else (0xFF "not available" and the codes above 200) is none (-1).
constexpr uint8_t kMostHalfPercents = 200;

float effectiveness(uint8_t value) {
    return value <= kMostHalfPercents ? value * 0.5f : -1.0f;
}

}  // namespace

VLTimestamp VLBikePowerSensor::freshTimestamp(double unitFactor) {
    return VLTimestamp(32, unitFactor);
}

VLBikePowerSensor::VLBikePowerSensor() : requests_(std::make_shared<Requests>(this)) {
    setType(VL_SENSORTYPE_BIKE_POWER);
    setMessagePeriod(kChannelPeriod);
    powerSensorType_ = 0;
    stPage1Data_ = CalibrationRecord{};
    usCTFOffset_ = 100;
    bAutoCalibrate_ = true;
    reset();
}

VLBikePowerSensor::~VLBikePowerSensor() {
    requests_->connectionEnded();
}

void VLBikePowerSensor::connectionEnded() {
    requests_->connectionEnded();
}

void VLBikePowerSensor::endRequests() {
    requests_->connectionEnded();
}

void VLBikePowerSensor::reset() {
    Locked lock(*this);
    resetBase();
    stPage16Data_ = {};
    stPage17Data_ = {};
    stPage18Data_ = {};
    stPage19Data_ = {};
    stPage32Data_ = {};
    ucLocalSpeedFactor_ = 1;
    stCalculatedStdPowerData_ = {};
    stCalculatedStdWheelTorqueData_ = {};
    stCalculatedStdCrankTorqueData_ = {};
    stCalculatedStdCTFData_ = {};
    bPOFirstPageCheck_ = bWTFirstPageCheck_ = bCTFirstPageCheck_ = bCTFFirstPageCheck_ = true;
    ucPOEventCountPrev_ = 0;
    usPOAccumulatedPowerPrev_ = 0;
    ulPOEventCountDiff_ = ulPOAccumulatedPowerDiff_ = 0;
    ucPOZeroSpeedCheck_ = 0;
    ucWTEventCountPrev_ = 0;
    ulWTEventCountDiff_ = ulWTAccumulatedWheelPeriodDiff_ = ulWTAccumulatedWheelTorqueDiff_ =
        ulWTWheelTicksDiff_ = 0;
    ucWTZeroSpeedCheck_ = 0;
    ucCTEventCountPrev_ = 0;
    ulCTEventCountDiff_ = 0;
    usCTAccumulatedCrankPeriodPrev_ = usCTAccumulatedCrankTorquePrev_ = 0;
    ulCTAccumulatedCrankPeriodDiff_ = ulCTAccumulatedCrankTorqueDiff_ = 0;
    ucCTZeroSpeedCheck_ = 0;
    ucCTFEventCountPrev_ = 0;
    ulCTFEventCountDiff_ = ulCTFTimestampDiff_ = ulCTFTorqueTickStampDiff_ = 0;
    usCTFTimestampPrev_ = usCTFTorqueTickStampPrev_ = 0;
    ucCTFZeroSpeedCheck_ = 0;
    if (powerSensorType_ == 0 || powerSensorType_ == 1) {
        powerSensorType_ = 0;
        ucPowerOnlyMessageCount_ = 0;
    }
    timestamp_ = freshTimestamp(2048);
    for (auto* counter : {&powerOnlyEvents_, &powerOnlyPower_, &crankTorqueEvents_,
                          &crankTorqueTicks_, &crankTorquePeriod_, &crankTorqueTorque_,
                          &wheelTorqueEvents_, &wheelTorqueTicks_, &wheelTorquePeriod_,
                          &wheelTorqueTorque_, &ctfEvents_, &ctfTime_, &ctfTorqueTicks_})
        counter->forget();
    crankTorqueInterval_.forget();
    crankTorquePace_.perSecond = wheelTorquePace_.perSecond = ctfPace_.perSecond = 0;
    wheelTorqueInterval_.forget();
    ctfInterval_.forget();
    usWTAccumTime_ = 0;
    ucPrevEventCount_ = 0;
    stPrevAccumWT_ = stPrevAccumCT_ = {};
    stAccumWheel_ = stAccumCrank_ = {};
    stAccumCTF_ = {};
    lastCalibrationTime_ = firstCalibrationTime_ = 0;
}

// ---- dispatch ----

bool VLBikePowerSensor::processMessage(const VLAntMessageBuffer* buffer) {
    Locked lock(*this);
    if (buffer)
        hearMessage(VLSensorData::now());
    const bool result = buffer && takeCommonPage(*buffer);
    // The maker its manufacturer page names is the meter's own, not data: a reset keeps it.
    if (result && payload(*buffer)[0] == 0x50)
        makerHeard_ = page80().usManId;
    if (buffer && !result) {
        markData();
        const uint8_t* p = payload(*buffer);
        switch (p[0]) {
            case 0x01:
                decodeCalibration(p);
                break;
            case 0x10:
                decodePowerOnly(p);
                requests_->dataPageHeard();
                break;
            case 0x11:
                decodeWheelTorque(p);
                requests_->dataPageHeard();
                break;
            case 0x12:
                decodeCrankTorque(p);
                requests_->dataPageHeard();
                break;
            case 0x13:
                stPage19Data_ = {p[1], p[2], p[3], p[4], p[5]};
                break;
            case 0x20:
                decodeCTF(p);
                requests_->dataPageHeard();
                break;
            case 0xF0:
                decodeTrainerAnswer(p);
                break;
            default:
                break;
        }
    }
    uint8_t mainCount;
    switch (powerSensorType_) {
        case 4:
            mainCount = stPage32Data_.ucCTFEventCount;
            break;
        case 3:
            mainCount = stPage17Data_.ucWTEventCount;
            break;
        case 2:
            mainCount = stPage18Data_.ucCTEventCount;
            break;
        default:
            mainCount = stPage16Data_.ucPOEventCount;
            break;
    }
    if (mainCount != ucPrevEventCount_) {
        setLastDataTime(VLSensorData::now());
        ucPrevEventCount_ = mainCount;
    }
    return result;
}

bool VLBikePowerSensor::processEvent(uint8_t eventCode, const VLAntMessageBuffer*) {
    // A calibration request's sends tell their own ends (see Requests): the transfer events of
    // one on its way are its, and nobody else's.
    const bool transferEvent =
        eventCode == 0x05 || eventCode == 0x06 || eventCode == VL_ANT_EVENT_NO_ACK_RESULT;
    return transferEvent && requests_->isWaitingForCalibrationAck();
}

// ---- pages ----

std::optional<uint32_t> VLBikePowerSensor::takeEvents(VLRollingCounter& events, uint8_t count,
                                                      bool firstPage, double now,
                                                      double mostPerSecond) {
    const bool startedAgain = !firstPage && events.cannotFollow(count, now, link(), mostPerSecond);
    const auto counted = events.take(count, now, link(), mostPerSecond);
    if (startedAgain)
        requests_->deviceStartedAgain();
    return counted;
}

bool VLBikePowerSensor::missedSince(EventPace& pace) const {
    const bool missed = link().run() != pace.run;
    pace.run = link().run();
    return missed;
}

bool VLBikePowerSensor::fasterThanRidden(const EventPace& pace, uint32_t events, uint32_t ticks,
                                         double ticksPerSecond,
                                         std::initializer_list<uint8_t> cadences,
                                         double mostPerSecond) {
    double ridden = pace.perSecond;
    for (uint8_t cadence : cadences)
        if (knownCadence(cadence))
            ridden = std::max(ridden, cadence / 60.0);
    if (events == 0 || ticks == 0)
        return false;
    const double perSecond = events * ticksPerSecond / ticks;
    // With no pace known yet (a meter heard for less than two of its events), only a pace no
    // crank or wheel keeps tells a restart.
    if (ridden <= 0)
        return perSecond > mostPerSecond;
    return perSecond > kMostPaceLeapAcrossMissed * ridden + kMostEventsPerSecondLeapAcrossMissed;
}

void VLBikePowerSensor::decodePowerOnly(const uint8_t* p) {
    if (powerSensorType_ == 0) {
        if (ucPowerOnlyMessageCount_ < 5)
            ++ucPowerOnlyMessageCount_;
        else
            powerSensorType_ = 1;
    }
    const double now = VLSensorData::now();
    const uint16_t instantBefore = stPage16Data_.usPOInstantPower;
    stPage16Data_ = {p[1], p[2], p[3], le16(p + 4), le16(p + 6)};
    // Crank revolutions of a power-only sensor, estimated from its cadence and the time between
    // pages that counts (a cadence of 0 or 0xFF, "not known", counts nothing, nor does a silence),
    // from its first page on: the sixth only tells that it is one. A page that repeats the event
    // count is no new reading: a meter that updates once per crank revolution repeats its page
    // until the next, and a meter that stopped sends its last page, cadence and all, again and
    // again until it counts as stopped.
    const uint8_t cadence = stPage16Data_.ucPOInstantCadence;
    const bool cadenceCounts = powerSensorType_ <= 1 && knownCadence(cadence);
    const uint16_t accumulated = stPage16Data_.usPOAccumulatedPower;
    // Each page kind's own event count tells a restart, as each kind counts apart.
    auto events =
        takeEvents(powerOnlyEvents_, p[1], bPOFirstPageCheck_, now, kMostPowerUpdatesPerSecond);
    // An event count that fell across a missed message is a rollover or a meter power cycled
    // while the channel kept its track (from 0 again, just as many events as a rollover would
    // have counted meanwhile). Its accumulated power tells them apart: a rollover's average over
    // the events unheard is the meter's power then, which does not leap far above what it
    // measured on both sides of the gap and come back; a restarted meter's rise read as a
    // rollover is most of a whole turn of 65536.
    const bool fellAcrossMissed =
        !bPOFirstPageCheck_ && p[1] < ucPOEventCountPrev_ && link().run() != powerOnlyRun_;
    powerOnlyRun_ = link().run();
    if (events && *events > 0 && fellAcrossMissed) {
        const uint32_t rise = static_cast<uint16_t>(accumulated - usPOAccumulatedPowerPrev_);
        const uint32_t measured = std::max(instantBefore, stPage16Data_.usPOInstantPower);
        if (rise / *events > kMostLeapAcrossMissed * measured + kMostWattsLeapAcrossMissed) {
            requests_->deviceStartedAgain();
            events.reset();
        }
    }
    std::optional<uint32_t> watts;
    if (events) {
        // Its accumulated power, from 0 again as well, shows a restart its event count may
        // not: a count started again just before it would have rolled over follows the one
        // before as a rise across a few lost pages.
        const double mostWatts = *events * kMostWattsPerUpdate;
        if (*events > 0 && powerOnlyPower_.cannotRiseWithin(accumulated, mostWatts))
            requests_->deviceStartedAgain();
        watts = powerOnlyPower_.takeAtMost(accumulated, now, link(), mostWatts);
    }
    else
        powerOnlyPower_.prime(accumulated, now, link());
    if (bPOFirstPageCheck_ || !events || !watts) {
        // The first page, or the meter started its counters again (after a silence, or by more
        // than it can count in the time), or they cannot tell what it counted: nothing of it is
        // added and no rate is taken across it. The power shown is the meter's own for its
        // latest event, never an average from before it started again.
        if (bPOFirstPageCheck_)
            firstPowerOnlyTimestamp_ = now;
        else
            lastPowerOnlyTimestamp_ = now;
        stCalculatedStdPowerData_.ulAvgStandardPower = stPage16Data_.usPOInstantPower;
        bPOFirstPageCheck_ = false;
        ulPOEventCountDiff_ = ulPOAccumulatedPowerDiff_ = 0;
        ucPOZeroSpeedCheck_ = 0;
        ucPOEventCountPrev_ = p[1];
        usPOAccumulatedPowerPrev_ = accumulated;
        powerOnlyCrankSpan_.restart();
        powerOnlyCrankSpan_.take(now, cadenceCounts);
        return;
    }
    ulPOEventCountDiff_ = *events;
    ulPOAccumulatedPowerDiff_ = *watts;
    stCalculatedStdPowerData_.fpPOAccumPower += static_cast<float>(ulPOAccumulatedPowerDiff_);
    stCalculatedStdPowerData_.ulAccumEvents += ulPOEventCountDiff_;
    if (ulPOEventCountDiff_ != 0) {
        ucPOZeroSpeedCheck_ = 0;
        stCalculatedStdPowerData_.ulAvgStandardPower =
            ulPOAccumulatedPowerDiff_ / ulPOEventCountDiff_;
    } else if (++ucPOZeroSpeedCheck_ >= kZeroSpeedLimit) {
        // A meter whose events stopped (one that updates once a crank revolution, no longer
        // pedalled) sends its last page again and again, power and all: after as many repeats
        // as stop a wheel it is stopped, and has no power.
        stCalculatedStdPowerData_.ulAvgStandardPower = 0;
    }
    // A meter that updates once per revolution has its next event one revolution at the cadence
    // it shows after its last, on the first page after that: below 20 rpm that is further than
    // twelve repeated pages, and the cadence it shows is still the one it rides.
    const double pagePeriod = kChannelPeriod / 32768.0;
    double seconds = 0;
    if (ulPOEventCountDiff_ != 0) {
        // A rider who slows down below that makes the next event later than the last cadence
        // promised: the new event's own cadence tells whether its revolutions took that long
        // (a whole number of revolutions a minute, so within half of one).
        const double eventsWithin =
            cadenceCounts ? ulPOEventCountDiff_ * (60.0 / (cadence - 0.5)) + pagePeriod : 0.0;
        seconds = powerOnlyCrankSpan_.take(now, cadenceCounts, eventsWithin);
    } else {
        const double nextEventWithin = cadenceCounts ? 60.0 / cadence + pagePeriod : 0.0;
        powerOnlyCrankSpan_.repeat(now, cadenceCounts, nextEventWithin);
    }
    if (seconds > 0) {
        const float interval = 60.0f / static_cast<float>(cadence);
        stCalculatedStdPowerData_.fpCalculatedAccumCrankRevs +=
            static_cast<float>(seconds / interval);
    }
    lastPowerOnlyTimestamp_ = now;
    ucPOEventCountPrev_ = p[1];
    usPOAccumulatedPowerPrev_ = stPage16Data_.usPOAccumulatedPower;
}

void VLBikePowerSensor::decodeWheelTorque(const uint8_t* p) {
    powerSensorType_ = 3;
    stPage17Data_ = {p[1], p[2], p[3], le16(p + 4), le16(p + 6)};
    const uint16_t period = stPage17Data_.usWTAccumulatedWheelPeriod;
    const uint16_t torque = stPage17Data_.usWTAccumulatedTorque;
    auto& r = stCalculatedStdWheelTorqueData_;
    // Crank revolutions estimated from the page's cadence over the time since the last page with
    // a new event that counts: a cadence of 0 or 0xFF ("not known") counts nothing, nor does a
    // silence, and the wheel's own time (which runs on through a stop and any silence up to its
    // rollover) never carries a pause over to the next cadence. A page that repeats the event
    // count is no new reading: a slow wheel repeats its page until its next event, and a stopped
    // one sends its last page, cadence and all, again until it counts as stopped.
    const uint8_t cadence = stPage17Data_.ucWTInstantCadence;
    const double now = VLSensorData::now();
    // Every counter is read, so that each is primed by this page whatever the others tell.
    // The first new wheel event after the meter is first heard has no known period (the event
    // before it may be of any age): the wheel's values only prime, but the time ridden between
    // the pages counts toward the crank revolutions as ever.
    const bool wheelDated = wheelTorqueInterval_.lastEventDated();
    const auto wheelTicks = wheelTorqueInterval_.take(period, now, p[1] != ucWTEventCountPrev_);
    const bool firstWheelEvent = !wheelTicks && !wheelDated;
    const bool missed = missedSince(wheelTorquePace_);
    const auto events =
        takeEvents(wheelTorqueEvents_, p[1], bWTFirstPageCheck_, now, kMostWheelEventsPerSecond);
    bool counted =
        allCounted({events, wheelTorqueTicks_.take(p[2], now, link(), kMostWheelEventsPerSecond),
                    wheelTorquePeriod_.take(period, now, link(), 2048),
                    firstWheelEvent ? std::optional<uint32_t>(0) : wheelTicks,
                    wheelTorqueTorque_.takeAtMost(torque, now, link(), 65535)});
    if (counted && missed && !bWTFirstPageCheck_ && !firstWheelEvent &&
        (p[1] < ucWTEventCountPrev_ || period < stPrevAccumWT_.usAccumPeriod) &&
        fasterThanRidden(wheelTorquePace_, static_cast<uint8_t>(p[1] - ucWTEventCountPrev_),
                         *wheelTicks, 2048, {}, kMostWheelEventsPerSecond)) {
        requests_->deviceStartedAgain();
        counted = false;
    }
    if (bWTFirstPageCheck_ || !counted) {
        wheelTorquePace_.perSecond = 0;
        // The first page, or one of a meter that started again: it only primes, and what was
        // averaged before it is no longer the meter's.
        bWTFirstPageCheck_ = false;
        r.usWheelRPM = 0;
        r.ulWTAvgSpeed = r.ulWTDistance = r.ulWTAngularVelocity = r.ulWTAverageTorque =
            r.ulWTAveragePower = 0;
        ucWTEventCountPrev_ = p[1];
        stPrevAccumWT_ = {period, torque, p[2]};
        wheelTorqueCrankSpan_.restart();
        wheelTorqueCrankSpan_.take(now, knownCadence(cadence));
        return;
    }
    const uint32_t E = static_cast<uint8_t>(p[1] - ucWTEventCountPrev_);
    // Of the first wheel event's period only the least is known, the wrapped one: enough to tell
    // that a slow wheel's revolutions took at least that long.
    const uint32_t P =
        wheelTicks ? *wheelTicks : static_cast<uint16_t>(period - stPrevAccumWT_.usAccumPeriod);
    if (E != 0) {
        // A wheel slower than twelve pages a revolution (below about 2.5 km/h) looks stopped by
        // its next event; its own period tells whether its revolutions took that long. Its page
        // comes within one page period of the event, and the period is told in whole 1/2048 s.
        // Nor can a wheel take longer than the crank allows: with the crank turning, no gearing
        // turns the wheel once for more than kMostCrankTurnsPerWheelTurn crank revolutions. A
        // wheel that stood (its last page, cadence and all, repeated) while the meter's event
        // time ran on has a first period that covers the stand; that time was not ridden.
        double eventsWithin = (P + 1) / 2048.0 + kChannelPeriod / 32768.0;
        if (knownCadence(cadence))
            eventsWithin = std::min(eventsWithin, E * kMostCrankTurnsPerWheelTurn * 60.0 / cadence +
                                                      kChannelPeriod / 32768.0);
        const double seconds = wheelTorqueCrankSpan_.take(now, knownCadence(cadence), eventsWithin);
        if (seconds > 0)
            r.fpWTAccumCrankRevs += static_cast<float>(seconds * cadence / 60.0);
    } else {
        wheelTorqueCrankSpan_.repeat(now, knownCadence(cadence));
    }
    if (firstWheelEvent) {
        ucWTEventCountPrev_ = p[1];
        stPrevAccumWT_ = {period, torque, p[2]};
        return;
    }
    const uint32_t T = static_cast<uint8_t>(p[2] - stPrevAccumWT_.ucAccumTicks);
    const uint32_t Q = static_cast<uint16_t>(torque - stPrevAccumWT_.usAccumTorque);
    ulWTEventCountDiff_ = E;
    ulWTAccumulatedWheelPeriodDiff_ = P;
    ulWTWheelTicksDiff_ = T;
    ulWTAccumulatedWheelTorqueDiff_ = Q;
    if (E == 0) {
        if (++ucWTZeroSpeedCheck_ >= kZeroSpeedLimit) {
            ucWTZeroSpeedCheck_ = 0;
            r.ulWTAvgSpeed = r.ulWTDistance = r.ulWTAngularVelocity = r.ulWTAverageTorque =
                r.ulWTAveragePower = 0;
        }
        return;
    }
    const float elapsed =
        T != 0 ? static_cast<float>(T) * (static_cast<float>(P) / E) : static_cast<float>(E * 2048);
    usWTAccumTime_ = static_cast<uint16_t>(static_cast<uint32_t>(usWTAccumTime_ + elapsed));
    timestamp_.updateTimestampWithPeriod(usWTAccumTime_);
    ucWTZeroSpeedCheck_ = 0;
    stAccumWheel_.ulAccumPeriod += P;
    stAccumWheel_.ulAccumTorque += static_cast<uint16_t>(
        static_cast<uint32_t>(static_cast<float>(T) * (static_cast<float>(Q) / E)));
    stAccumWheel_.ulAccumTicks += T;
    if (P != 0) {
        wheelTorquePace_.perSecond = E * 2048.0 / P;
        // Saturated at the field's largest value rather than wrapped.
        const float rpm = static_cast<float>(E * 2048) / static_cast<float>(P) * 60.0f;
        r.usWheelRPM = rpm >= 65535.0f ? 0xFFFF : static_cast<uint16_t>(rpm);
        r.ulWTAvgSpeed = (E * 147456u) / (P * 10u);
        r.ulWTDistance = T * 2;
        r.ulWTAngularVelocity = (E * 12864u) / P;
        r.ulWTAverageTorque = Q / (E * 32u);
        r.ulWTAveragePower = ((Q / 2u) * 804u) / P;
    } else {
        r.usWheelRPM = 0;
        r.ulWTAvgSpeed = r.ulWTDistance = r.ulWTAngularVelocity = r.ulWTAverageTorque =
            r.ulWTAveragePower = 0;
    }
    ucWTEventCountPrev_ = p[1];
    stPrevAccumWT_ = {period, torque, p[2]};
}

void VLBikePowerSensor::decodeCrankTorque(const uint8_t* p) {
    powerSensorType_ = 2;
    const uint8_t cadenceBefore = stPage18Data_.ucCTInstantCadence;
    stPage18Data_ = {p[1], p[2], p[3], le16(p + 4), le16(p + 6)};
    const uint16_t period = stPage18Data_.usCTAccumulatedCrankPeriod;
    const uint16_t torque = stPage18Data_.usCTAccumulatedTorque;
    const double now = VLSensorData::now();
    const auto crankTicks = crankTorqueInterval_.take(period, now, p[1] != ucCTEventCountPrev_);
    const bool missed = missedSince(crankTorquePace_);
    const auto events =
        takeEvents(crankTorqueEvents_, p[1], bCTFirstPageCheck_, now, kMostCrankEventsPerSecond);
    bool counted =
        allCounted({events, crankTorqueTicks_.take(p[2], now, link(), kMostCrankEventsPerSecond),
                    crankTorquePeriod_.take(period, now, link(), 2048), crankTicks,
                    crankTorqueTorque_.takeAtMost(torque, now, link(), 65535)});
    if (counted && missed && !bCTFirstPageCheck_ &&
        (p[1] < ucCTEventCountPrev_ || period < usCTAccumulatedCrankPeriodPrev_) &&
        fasterThanRidden(crankTorquePace_, static_cast<uint8_t>(p[1] - ucCTEventCountPrev_),
                         *crankTicks, 2048, {cadenceBefore, p[3]}, kMostCrankEventsPerSecond)) {
        requests_->deviceStartedAgain();
        counted = false;
    }
    if (bCTFirstPageCheck_ || !counted) {
        crankTorquePace_.perSecond = 0;
        // The first page, or one of a meter that started again: it only primes, and what was
        // averaged before it is no longer the meter's.
        bCTFirstPageCheck_ = false;
        stCalculatedStdCrankTorqueData_ = {};
        ucCTEventCountPrev_ = p[1];
        usCTAccumulatedCrankPeriodPrev_ = period;
        usCTAccumulatedCrankTorquePrev_ = torque;
        stPrevAccumCT_ = {period, torque, p[2]};
        timestamp_.updateTimestamp(period);
        return;
    }
    const uint32_t E = static_cast<uint8_t>(p[1] - ucCTEventCountPrev_);
    const uint32_t P = *crankTicks;
    const uint32_t Q = static_cast<uint16_t>(torque - usCTAccumulatedCrankTorquePrev_);
    ulCTEventCountDiff_ = E;
    ulCTAccumulatedCrankPeriodDiff_ = P;
    ulCTAccumulatedCrankTorqueDiff_ = Q;
    auto& r = stCalculatedStdCrankTorqueData_;
    if (E == 0) {
        if (++ucCTZeroSpeedCheck_ == kZeroSpeedLimit)
            r = {};
        return;
    }
    timestamp_.updateTimestampWithPeriod(period);
    ucCTZeroSpeedCheck_ = 0;
    ucLocalSpeedFactor_ = 1;
    stAccumCrank_.ulAccumPeriod += P;
    stAccumCrank_.ulAccumTorque += static_cast<uint16_t>(torque - stPrevAccumCT_.usAccumTorque);
    stAccumCrank_.ulAccumTicks += static_cast<uint8_t>(p[2] - stPrevAccumCT_.ucAccumTicks);
    stPrevAccumCT_ = {period, torque, p[2]};
    if (P != 0) {
        crankTorquePace_.perSecond = E * 2048.0 / P;
        const uint32_t F = ucLocalSpeedFactor_;
        r.ulCTAverageCadence = ((E * 122880u) / P) * F;
        r.ulCTAngularVelocity = ((E * 12864u) / P) * F;
        r.ulCTAverageTorque = (Q / (E * 32u)) * F;
        r.ulCTAveragePower = (((Q / 2u) * 804u) / P) * F;
    } else {
        ucLocalSpeedFactor_ = 0;
        r = {};
    }
    ucCTEventCountPrev_ = p[1];
    // The next differences are always taken from the raw values kept here: after a page whose
    // period did not move (factor 0) a difference from zero would make a cadence and power spike.
    usCTAccumulatedCrankPeriodPrev_ = period;
    usCTAccumulatedCrankTorquePrev_ = torque;
}

void VLBikePowerSensor::decodeCTF(const uint8_t* p) {
    powerSensorType_ = 4;
    stPage32Data_ = {p[1], be16(p + 2), be16(p + 4), be16(p + 6)};
    auto keepPrevious = [&] {
        ucCTFEventCountPrev_ = p[1];
        usCTFTimestampPrev_ = stPage32Data_.usCTFTimestamp;
        usCTFTorqueTickStampPrev_ = stPage32Data_.usCTFTorqueTickStamp;
    };
    const double now = VLSensorData::now();
    const auto timeTicks =
        ctfInterval_.take(stPage32Data_.usCTFTimestamp, now, p[1] != ucCTFEventCountPrev_);
    auto torqueTicks =
        ctfTorqueTicks_.takeAtMost(stPage32Data_.usCTFTorqueTickStamp, now, link(), 65535);
    // The torque ticks run at the offset frequency and faster with the torque, between the two
    // events the time stamps tell: over a long one (a long stop) they may have come round, and
    // what they counted is not known.
    if (timeTicks &&
        !(*timeTicks / 2000.0 * fastestTorqueTicks(stPage32Data_.usCTFSlope) < 65536.0))
        torqueTicks.reset();
    const bool missed = missedSince(ctfPace_);
    const auto events =
        takeEvents(ctfEvents_, p[1], bCTFFirstPageCheck_, now, kMostCrankEventsPerSecond);
    bool counted =
        allCounted({events, ctfTime_.take(stPage32Data_.usCTFTimestamp, now, link(), 2000),
                    timeTicks, torqueTicks});
    if (counted && missed && !bCTFFirstPageCheck_ &&
        (p[1] < ucCTFEventCountPrev_ || stPage32Data_.usCTFTimestamp < usCTFTimestampPrev_) &&
        fasterThanRidden(ctfPace_, static_cast<uint8_t>(p[1] - ucCTFEventCountPrev_), *timeTicks,
                         2000, {}, kMostCrankEventsPerSecond)) {
        requests_->deviceStartedAgain();
        counted = false;
    }
    if (bCTFFirstPageCheck_ || !counted) {
        ctfPace_.perSecond = 0;
        // The first page, or one of a meter that started again: it only primes, and what was
        // averaged before it is no longer the meter's.
        stCalculatedStdCTFData_ = {};
        ulCTFEventCountDiff_ = ulCTFTimestampDiff_ = ulCTFTorqueTickStampDiff_ = 0;
        timestamp_ = freshTimestamp(2000);
        timestamp_.updateTimestamp(stPage32Data_.usCTFTimestamp);
        bCTFFirstPageCheck_ = false;
        keepPrevious();
        return;
    }
    const uint32_t E = static_cast<uint8_t>(p[1] - ucCTFEventCountPrev_);
    const uint32_t S = *timeTicks;
    const uint32_t K =
        static_cast<uint16_t>(stPage32Data_.usCTFTorqueTickStamp - usCTFTorqueTickStampPrev_);
    ulCTFEventCountDiff_ = E;
    ulCTFTimestampDiff_ = S;
    ulCTFTorqueTickStampDiff_ = K;
    timestamp_.updateTimestamp(stPage32Data_.usCTFTimestamp);
    auto& r = stCalculatedStdCTFData_;
    // A page whose events advanced while its time stamp did not (or a zero slope) cannot be
    // divided by: it counts as a page without a new event.
    if (E == 0 || S == 0 || stPage32Data_.usCTFSlope == 0) {
        if (++ucCTFZeroSpeedCheck_ == kZeroSpeedLimit)
            r = {};
        return;
    }
    ucCTFZeroSpeedCheck_ = 0;
    ctfPace_.perSecond = E * 2000.0 / S;
    const float cadence = static_cast<float>(E * 120000u) / static_cast<float>(S);
    // At or below the offset (a rider coasting) the crank carries no torque: never a negative
    // torque, power or a shrinking accumulated torque.
    const float torqueFrequency =
        std::max(0.0f, static_cast<float>(K * 2000u) / static_cast<float>(S) -
                           static_cast<float>(usCTFOffset_));
    const float torque = static_cast<float>(torqueFrequency * 10.0 / stPage32Data_.usCTFSlope);
    const float power = static_cast<float>(torque * cadence * M_PI / 30.0);
    // Toward zero, kept in 32 bits; values beyond what a page can produce read as 0.
    auto truncate = [](float v) {
        if (!std::isfinite(v) || std::fabs(v) >= 2147483648.0f)
            return uint32_t{0};
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    };
    r.ulCTFAverageCadence = truncate(cadence);
    r.ulCTFTorqueFrequency = truncate(torqueFrequency);
    r.ulCTFAverageTorque = truncate(torque);
    r.ulCTFAveragePower = truncate(power);
    keepPrevious();
    stAccumCTF_.fpAccumTorque += static_cast<float>(E) * torque;
    stAccumCTF_.ulAccumTicks += E;
}

double VLBikePowerSensor::fastestTorqueTicks(uint16_t slope) const {
    // The slope is in tenths of a hertz above the offset per Nm.
    return usCTFOffset_ + slope / 10.0 * kMostCrankTorque;
}

void VLBikePowerSensor::decodeCalibration(const uint8_t* p) {
    auto& c = stPage1Data_;
    c.ucCalibrationID = p[1];
    switch (p[1]) {
        case 0x10:
            powerSensorType_ = 4;
            if (p[2] == 0xAC) {
                c.r[0] = 0xAC;
                for (int i = 0; i < 5; ++i)
                    c.r[1 + i] = p[3 + i];
            } else if (p[2] == 0x01) {
                c.r[0] = 1;
                c.r[1] = p[3];
                c.r[2] = p[4];
                c.r[3] = p[5];
                const uint16_t offset = be16(p + 6);
                c.r[4] = static_cast<uint8_t>(offset & 0xFF);
                c.r[5] = static_cast<uint8_t>(offset >> 8);
                autoCalibrateOffset(offset);
            }
            break;
        case 0x12:
            c.r[0] = p[2] & 1;
            c.r[1] = (p[2] >> 1) & 1;
            c.r[4] = p[3];
            c.r[5] = p[4];
            c.r[6] = p[5];
            c.r[7] = p[6];
            break;
        case 0xAC:
        case 0xAF:
            c.r[0] = p[2];
            c.r[1] = c.r[2] = c.r[3] = 0xFF;
            c.r[4] = p[6];
            c.r[5] = p[7];
            break;
        default:
            break;
    }
    // The notice names its meter, and ends the request waiting for it.
    later([this, info = requests_->calibrationPageCame(deviceNumber())] {
        platform::NotificationCenter::defaultCenter().post(VLBikePowerCalibrationNotification,
                                                           this, info);
    });
}

void VLBikePowerSensor::autoCalibrateOffset(uint16_t offset) {
    if (!bAutoCalibrate_)
        return;
    const double now = VLSensorData::now();
    if (usCTFOffset_ == 100) {
        usCTFOffset_ = offset;
        firstCalibrationTime_ = lastCalibrationTime_ = now;
    } else if (now - lastCalibrationTime_ > 3.0) {
        firstCalibrationTime_ = lastCalibrationTime_ = now;
    } else {
        const float ratio = static_cast<float>(offset) / static_cast<float>(usCTFOffset_);
        if (now - firstCalibrationTime_ >= 5.0 && ratio >= 0.97f && ratio <= 1.07f)
            usCTFOffset_ = offset;
        lastCalibrationTime_ = now;
    }
}

// ---- calibration requests ----

bool VLBikePowerSensor::setCalibration(const std::array<uint8_t, 7>& calibration) {
    auto lib = antLib();
    if (!lib)
        return false;
    CalibrationPage page{0x01};
    {
        Locked lock(*this);
        calibrationData_ = calibration;
        for (int i = 0; i < 7; ++i)
            page[1 + i] = calibrationData_[i];
    }
    return requests_->startCalibration(lib, channelNumber(), deviceNumber(), page);
}

bool VLBikePowerSensor::setCalibrationOffset(uint16_t offset) {
    Locked lock(*this);
    usCTFOffset_ = offset;
    return true;
}

bool VLBikePowerSensor::autoCalibrate() const {
    Locked lock(*this);
    return bAutoCalibrate_;
}

void VLBikePowerSensor::setAutoCalibrate(bool enabled) {
    Locked lock(*this);
    bAutoCalibrate_ = enabled;
}

int32_t VLBikePowerSensor::powerSensorType() const {
    Locked lock(*this);
    return powerSensorType_;
}

uint16_t VLBikePowerSensor::ctfOffset() const {
    Locked lock(*this);
    return usCTFOffset_;
}

bool VLBikePowerSensor::isWaitingForCalibrationAck() const {
    return requests_->isWaitingForCalibrationAck();
}

// ---- snapshots ----

std::shared_ptr<VLSensorData> VLBikePowerSensor::getData() {
    Locked lock(*this);
    const double t = lastDataTime();
    auto data = std::make_shared<VLBikePowerData>(t, t, t);
    clearData();
    data->setSensorType(powerSensorType_);
    const double tsTime = timestamp_.dataTime();
    const bool tsOverflow = timestamp_.rolloverOverflow();
    const double sinceFirst = timestamp_.timeSinceFirst();
    switch (powerSensorType_) {
        case 1: {
            const bool supported = stPage16Data_.ucPOInstantCadence != 0xFF;
            data->setInstantCadence(stPage16Data_.ucPOInstantCadence);
            data->setInstantPower(
                static_cast<int16_t>(stCalculatedStdPowerData_.ulAvgStandardPower));
            data->setCadenceSupported(supported);
            data->setCrankRevolutionSupported(supported);
            if (supported) {
                data->setCrankRevolutions(stCalculatedStdPowerData_.fpCalculatedAccumCrankRevs);
                data->setCrankTimestamp(lastPowerOnlyTimestamp_);
                data->setCrankTimestampOverflow(false);
                data->setCrankTime(lastPowerOnlyTimestamp_ - firstPowerOnlyTimestamp_);
            }
            data->setAccumulatedTimestamp(lastPowerOnlyTimestamp_);
            data->setAccumulatedTimestampOverflow(false);
            data->setAccumulatedTime(lastPowerOnlyTimestamp_ - firstPowerOnlyTimestamp_);
            data->setAccumulatedEventCount(stCalculatedStdPowerData_.ulAccumEvents);
            data->setAccumulatedTorque(0);
            data->setAccumulatedPower(stCalculatedStdPowerData_.fpPOAccumPower);
            break;
        }
        case 2:
            // Its instantaneous cadence is optional (0xFF, "invalid"): its crank events tell it.
            data->setInstantCadence(stPage18Data_.ucCTInstantCadence != 0xFF
                                        ? stPage18Data_.ucCTInstantCadence
                                        : stCalculatedStdCrankTorqueData_.ulCTAverageCadence);
            data->setInstantPower(
                static_cast<int16_t>(stCalculatedStdCrankTorqueData_.ulCTAveragePower));
            data->setCadenceSupported(true);
            data->setCrankRevolutionSupported(true);
            data->setCrankRevolutions(stAccumCrank_.ulAccumTicks);
            data->setCrankTimestamp(tsTime);
            data->setCrankTimestampOverflow(tsOverflow);
            data->setCrankTime(sinceFirst);
            data->setAccumulatedTimestamp(tsTime);
            data->setAccumulatedTimestampOverflow(tsOverflow);
            data->setAccumulatedTime(sinceFirst);
            data->setAccumulatedEventCount(stAccumCrank_.ulAccumTicks);
            data->setAccumulatedTorque(stAccumCrank_.ulAccumTorque / 32.0);
            break;
        case 3: {
            // Crank data only from a sensor that knows its cadence: one that sends "not known"
            // claims none.
            const bool supported = stCalculatedStdWheelTorqueData_.fpWTAccumCrankRevs != 0 &&
                                   stPage17Data_.ucWTInstantCadence != 0xFF;
            data->setInstantCadence(stPage17Data_.ucWTInstantCadence);
            data->setInstantPower(
                static_cast<int16_t>(stCalculatedStdWheelTorqueData_.ulWTAveragePower));
            data->setInstantWheelRPM(stCalculatedStdWheelTorqueData_.usWheelRPM);
            data->setCadenceSupported(supported);
            data->setCrankRevolutionSupported(supported);
            if (supported) {
                data->setCrankRevolutions(stCalculatedStdWheelTorqueData_.fpWTAccumCrankRevs);
                data->setCrankTimestamp(tsTime);
                data->setCrankTimestampOverflow(tsOverflow);
            }
            data->setWheelRevolutionSupported(true);
            data->setWheelRevolutions(stAccumWheel_.ulAccumTicks);
            data->setWheelTimestamp(tsTime);
            data->setWheelTimestampOverflow(tsOverflow);
            data->setWheelTime(sinceFirst);
            data->setAccumulatedTimestamp(tsTime);
            data->setAccumulatedTimestampOverflow(tsOverflow);
            data->setAccumulatedTime(sinceFirst);
            data->setAccumulatedEventCount(stAccumWheel_.ulAccumTicks);
            data->setAccumulatedTorque(stAccumWheel_.ulAccumTorque / 32.0);
            break;
        }
        case 4:
            data->setInstantCadence(stPage16Data_.ucPOInstantCadence);
            data->setInstantPower(static_cast<int16_t>(stCalculatedStdCTFData_.ulCTFAveragePower));
            data->setCadenceSupported(false);
            data->setCrankRevolutionSupported(false);
            data->setAccumulatedTimestamp(tsTime);
            data->setAccumulatedTimestampOverflow(tsOverflow);
            data->setAccumulatedTime(sinceFirst);
            data->setAccumulatedEventCount(stAccumCTF_.ulAccumTicks);
            data->setAccumulatedTorque(stAccumCTF_.fpAccumTorque);
            break;
        default:
            data->setInstantCadence(0);
            data->setInstantPower(0);
            data->setCadenceSupported(false);
            data->setCrankRevolutionSupported(false);
            data->setCrankRevolutions(0);
            data->setCrankTimestamp(0);
            data->setCrankTimestampOverflow(false);
            data->setWheelRevolutionSupported(false);
            data->setWheelRevolutions(0);
            data->setWheelTimestamp(0);
            data->setWheelTimestampOverflow(false);
            data->setAccumulatedTorque(0);
            data->setAccumulatedPower(0);
            break;
    }
    if (powerSensorType_ >= 2 && powerSensorType_ <= 4) {
        const double power = data->accumulatedTorque() / data->accumulatedTime() * 2.0 * M_PI *
                             data->accumulatedEventCount();
        data->setAccumulatedPower(power);
    }
    if (!std::isfinite(data->accumulatedPower()))
        data->setAccumulatedPower(0);
    data->setLeftTorqueEffectiveness(effectiveness(stPage19Data_.ucLeftTorqueEffectiveness));
    data->setRightTorqueEffectiveness(effectiveness(stPage19Data_.ucRightTorqueEffectiveness));
    data->setLeftPedalSmoothness(effectiveness(stPage19Data_.ucLeftPedalSmoothness));
    // 0xFE in the right pedal's smoothness says the left field holds both pedals' together: the
    // right pedal has none of its own.
    data->setRightPedalSmoothness(effectiveness(stPage19Data_.ucRightPedalSmoothness));
    updateLegacyDataLocked(*data);
    return data;
}

void VLBikePowerSensor::updateLegacyDataLocked(VLBikePowerData& data) {
    const double tsTime = timestamp_.dataTime();
    const bool tsOverflow = timestamp_.rolloverOverflow();
    data.setTimestamp(powerSensorType_ == 1 ? lastPowerOnlyTimestamp_ : tsTime);
    data.setTimestampOverflow(tsOverflow);
    switch (powerSensorType_) {
        case 1:
            data.setFpAccumulatedTorque(0);
            data.setUlAccumulatedTicks(stCalculatedStdPowerData_.ulAccumEvents);
            data.setFpCalculatedCrankTicks(stCalculatedStdPowerData_.fpCalculatedAccumCrankRevs);
            data.setFpAccumulatedPower(stCalculatedStdPowerData_.fpPOAccumPower);
            data.setUcInstCadence(stPage16Data_.ucPOInstantCadence);
            data.setUlAveragePower(stCalculatedStdPowerData_.ulAvgStandardPower);
            data.setUcEventCount(stPage16Data_.ucPOEventCount);
            break;
        case 2:
            data.setFpAccumulatedTorque(stAccumCrank_.ulAccumTorque / 32.0f);
            data.setUlAccumulatedTicks(stAccumCrank_.ulAccumTicks);
            data.setFpCalculatedCrankTicks(0);
            data.setFpAccumulatedPower(0);
            data.setUcInstCadence(stPage18Data_.ucCTInstantCadence);
            data.setUlAveragePower(stCalculatedStdCrankTorqueData_.ulCTAveragePower);
            data.setUcEventCount(stPage18Data_.ucCTEventCount);
            break;
        case 3:
            data.setFpAccumulatedTorque(stAccumWheel_.ulAccumTorque / 32.0f);
            data.setUlAccumulatedTicks(stAccumWheel_.ulAccumTicks);
            data.setFpCalculatedCrankTicks(stCalculatedStdWheelTorqueData_.fpWTAccumCrankRevs);
            data.setFpAccumulatedPower(0);
            data.setUcInstCadence(stPage17Data_.ucWTInstantCadence);
            data.setUlAveragePower(stCalculatedStdWheelTorqueData_.ulWTAveragePower);
            data.setUcEventCount(stPage17Data_.ucWTEventCount);
            break;
        case 4:
            data.setFpAccumulatedTorque(stAccumCTF_.fpAccumTorque);
            data.setUlAccumulatedTicks(stAccumCTF_.ulAccumTicks);
            data.setFpCalculatedCrankTicks(0);
            data.setFpAccumulatedPower(0);
            // Held at 255 above, never wrapped to a slow cadence.
            data.setUcInstCadence(static_cast<uint8_t>(
                std::min<uint32_t>(stCalculatedStdCTFData_.ulCTFAverageCadence, UINT8_MAX)));
            data.setUlAveragePower(stCalculatedStdCTFData_.ulCTFAveragePower);
            data.setUcEventCount(stPage32Data_.ucCTFEventCount);
            break;
        default:
            data.setFpAccumulatedTorque(0);
            data.setUlAccumulatedTicks(0);
            data.setFpCalculatedCrankTicks(0);
            data.setFpAccumulatedPower(0);
            data.setUcInstCadence(stPage16Data_.ucPOInstantCadence);
            data.setUlAveragePower(stCalculatedStdPowerData_.ulAvgStandardPower);
            data.setUcEventCount(stPage16Data_.ucPOEventCount);
            break;
    }
    clearData();
}

std::shared_ptr<VLSensorData> VLBikePowerSensor::getRawData() {
    Locked lock(*this);
    const double t = lastDataTime();
    auto data = std::make_shared<VLBikePowerRawData>(t);
    data->setSensorType(powerSensorType_);
    configureCommonDataLocked(*data->commonData());
    uint8_t* cal = data->calibrationDataPtr();
    const auto& c = stPage1Data_;
    cal[0] = c.ucCalibrationID;
    if (c.ucCalibrationID == 0x10 || c.ucCalibrationID == 0xAC || c.ucCalibrationID == 0xAF) {
        for (int i = 0; i < 6; ++i)
            cal[1 + i] = c.r[i];
    } else if (c.ucCalibrationID == 0x12) {
        cal[1] = static_cast<uint8_t>(((c.r[1] & 1) << 1) | (c.r[0] & 1) | (c.r[2] << 2));
        cal[2] = c.r[4];
        cal[3] = c.r[5];
        cal[4] = c.r[6];
        cal[5] = c.r[7];
        cal[6] = c.r[8];
    }
    if (powerSensorType_ == 4) {
        auto r = std::make_shared<VLBikePowerCTFData>(t);
        r->setEventCount(stPage32Data_.ucCTFEventCount);
        r->setSlope(stPage32Data_.usCTFSlope);
        r->setTimestamp(stPage32Data_.usCTFTimestamp);
        r->setTorqueTickStamp(stPage32Data_.usCTFTorqueTickStamp);
        r->setAverageCadence(stCalculatedStdCTFData_.ulCTFAverageCadence);
        r->setTorqueFrequency(stCalculatedStdCTFData_.ulCTFTorqueFrequency);
        r->setAverageTorque(stCalculatedStdCTFData_.ulCTFAverageTorque);
        r->setAveragePower(stCalculatedStdCTFData_.ulCTFAveragePower);
        r->setAccumulatedTorque(stAccumCTF_.fpAccumTorque);
        r->setAccumulatedCrankTicks(stAccumCTF_.ulAccumTicks);
        r->setCalibrationOffset(usCTFOffset_);
        data->setCrankTorqueFreqData(r);
    } else if (powerSensorType_ == 3) {
        const auto& w = stCalculatedStdWheelTorqueData_;
        auto r = std::make_shared<VLBikePowerWheelTorqueData>(t);
        r->setEventCount(stPage17Data_.ucWTEventCount);
        r->setWheelTicks(stPage17Data_.ucWTWheelTicks);
        r->setInstantCadence(stPage17Data_.ucWTInstantCadence);
        r->setAccumulatedWheelPeriod(stAccumWheel_.ulAccumPeriod);
        r->setAccumulatedTorque(stAccumWheel_.ulAccumTorque / 32.0f);
        r->setAccumulatedWheelTicks(stAccumWheel_.ulAccumTicks);
        r->setAverageSpeed(w.ulWTAvgSpeed);
        r->setDistance(w.ulWTDistance);
        r->setAngularVelocity(w.ulWTAngularVelocity);
        r->setAverageTorque(w.ulWTAverageTorque);
        r->setAveragePower(w.ulWTAveragePower);
        r->setCalculatedCrankTicks(w.fpWTAccumCrankRevs);
        r->setWheelRPM(w.usWheelRPM);
        data->setWheelTorqueData(r);
    } else if (powerSensorType_ == 2) {
        const auto& k = stCalculatedStdCrankTorqueData_;
        auto r = std::make_shared<VLBikePowerCrankTorqueData>(t);
        r->setEventCount(stPage18Data_.ucCTEventCount);
        r->setCrankTicks(stPage18Data_.ucCTCrankTicks);
        r->setInstantCadence(stPage18Data_.ucCTInstantCadence);
        r->setAccumulatedCrankPeriod(stAccumCrank_.ulAccumPeriod);
        r->setAccumulatedTorque(stAccumCrank_.ulAccumTorque / 32.0f);
        r->setAccumulatedCrankTicks(stAccumCrank_.ulAccumTicks);
        r->setAverageCadence(k.ulCTAverageCadence);
        r->setAngularVelocity(k.ulCTAngularVelocity);
        r->setAverageTorque(k.ulCTAverageTorque);
        r->setAveragePower(k.ulCTAveragePower);
        data->setCrankTorqueData(r);
    }
    if (!bPOFirstPageCheck_) {
        auto r = std::make_shared<VLBikePowerPowerOnlyData>(t);
        r->setEventCount(stPage16Data_.ucPOEventCount);
        r->setInstantCadence(stPage16Data_.ucPOInstantCadence);
        r->setAccumulatedPower(stPage16Data_.usPOAccumulatedPower);
        r->setInstantPower(stPage16Data_.usPOInstantPower);
        r->setAveragePower(stCalculatedStdPowerData_.ulAvgStandardPower);
        const uint8_t pedal = stPage16Data_.ucPedalPower;
        // 0xFF says the meter does not measure it; a share above 100 % is none either.
        if (pedal == 0xFF || (pedal & 0x7F) > 100) {
            r->setPedalPowerSupported(false);
            r->setPedalDifferentiation(false);
            r->setPedalPowerContributionPercent(0);
        } else {
            r->setPedalPowerSupported(true);
            r->setPedalDifferentiation((pedal & 0x80) != 0);
            r->setPedalPowerContributionPercent((pedal & 0x7F) / 100.0f);
        }
        data->setPowerOnlyData(r);
    }
    return data;
}
