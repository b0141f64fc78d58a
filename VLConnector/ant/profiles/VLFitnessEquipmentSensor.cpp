#include "VLConnector/ant/profiles/VLFitnessEquipmentSensor.h"

#include <cmath>

#include "VLConnector/core/VLRateEvents.h"
#include "VLConnector/core/VLUnpackBytes.h"
#include "platform/runtime/NotificationCenter.h"

namespace {

constexpr uint16_t kPowerNotKnown = 0xFFFF;
// The general page's speed (mm/s) runs to 65534; all bits set is no speed.
constexpr uint16_t kSpeedNotKnown = 0xFFFF;
// Rates above these are not known (heart rate 230 to 255, cadence 255); 0 is a pause.
constexpr uint32_t kHighestHeartrate = 229;
constexpr uint32_t kHighestCadence = 254;

// A rate, power or speed as the snapshot shows it: one the machine says it does not know
// ("invalid") is none (0), never a number.
uint8_t shownHeartrate(uint8_t rate) {
    return rate <= kHighestHeartrate ? rate : 0;
}
uint8_t shownCadence(uint8_t cadence) {
    return cadence <= kHighestCadence ? cadence : 0;
}
uint16_t shownPower(uint16_t power) {
    return power == kPowerNotKnown ? 0 : power;
}
float shownSpeed(uint16_t millimetresPerSecond) {
    return millimetresPerSecond == kSpeedNotKnown ? 0.0f : millimetresPerSecond / 1000.0f;
}

uint8_t diff8(uint8_t now, uint8_t before) {
    return static_cast<uint8_t>(now - before);
}

// How much more time than passed between two readings a rollover may take: the pages' delivery,
// which may bring two of them closer together than they were sent.
constexpr double kCounterSlackSeconds = 1.0;
// The most each counter can count in a second: a quarter second of elapsed time; a metre at the
// fastest speed the general page holds (65.534 m/s); a decimetre of climb or descent at twice a
// steep treadmill's at its top speed; a stride or a stroke at the highest cadence a page holds
// (254 a minute).
constexpr double kMostQuartersPerSecond = 4;
constexpr double kMostMetresPerSecond = 66;
constexpr double kMostDecimetresPerSecond = 60;
constexpr double kMostStridesPerSecond = 5;

// One step of a rolling 8-bit counter. It grows only between two valid readings (the field's
// capability bit set) and only by what a workout counts: while the field is invalid nothing is
// added, and the first valid reading after that primes the counter again (a flickering
// capability bit adds nothing); a reading while no workout runs adds nothing either, but is the
// base the next one counts from. The first reading of a workout that started since the last one
// (told on any page) is lower than that base only when the machine went back to 0 for it, never
// after a rollover: it counts from 0. So does a reading lower than the base after a silence
// (a machine out of reach or switched off meanwhile, whose ready state was not heard): its
// counters started again, whatever page tells first. And so does a reading lower than the base
// while the machine was heard steadily, when a rollover would count more than the machine can
// count at `mostPerSecond` in the time since the base (a new workout with its ready state
// unheard, told on this page before the general page tells it).
void counterStep(uint32_t& accum, bool valid, bool workout, uint8_t now, uint8_t before,
                 VLFitnessEquipmentSensor::CounterState& counter, const VLMessageLink& link,
                 double at, double mostPerSecond) {
    if (valid && workout) {
        const double most = std::ceil(mostPerSecond * (at - counter.at + kCounterSlackSeconds));
        const bool startedAgain = counter.workoutEnded ||
                                  (counter.linkMark != link.mark() && now < before) ||
                                  (now < before && diff8(now, before) > most);
        if (counter.wasValid)
            accum += startedAgain && now < before ? now : diff8(now, before);
        counter.workoutEnded = false;
    }
    counter.wasValid = valid;
    counter.linkMark = link.mark();
    counter.at = at;
}

// Equipment states (state byte bits 4-6) in which no workout runs: asleep and ready. A machine
// that ends a workout and starts another passes through ready, where its counters go back to 0.
bool inWorkout(uint8_t stateByte) {
    const int state = (stateByte >> 4) & 0x07;
    return state != 1 && state != 2;
}

// How much longer than the time between two general pages their elapsed times may say passed:
// the pages' delivery, which may bring two of them closer together than they were sent.
constexpr double kElapsedTimeSlackSeconds = 1.0;

// Whether the machine's elapsed time went back to 0 between two general pages: it fell, and a
// rollover cannot explain the fall, as a rollover counts only as much time as passed.
bool elapsedTimeRestarted(uint8_t now, uint8_t before, double secondsBetween) {
    return now < before && diff8(now, before) * 0.25 > secondsBetween + kElapsedTimeSlackSeconds;
}

}  // namespace

VLFitnessEquipmentSensor::VLFitnessEquipmentSensor() {
    setType(VL_SENSORTYPE_FITNESS_EQUIPMENT);
    setMessagePeriod(kChannelPeriod);
    equipmentState_ = lastEquipmentState_ = 255;
    reset();
}

void VLFitnessEquipmentSensor::reset() {
    Locked lock(*this);
    resetBase();
    stPage16Data_ = stPrevPage16Data_ = Page16{};
    stPage19Data_ = stPrevPage19Data_ = Page19{};
    stPage20Data_ = stPrevPage20Data_ = Page20{};
    stPage21Data_ = Page21{};
    stPage22Data_ = stPrevPage22Data_ = Page22{};
    stCalculatedData_ = Calculated{};
    bReceivedPage16_ = bReceivedPage19_ = bReceivedPage20_ = bReceivedPage22_ = false;
    counters_ = Counters{};
}

bool VLFitnessEquipmentSensor::processMessage(const VLAntMessageBuffer* buffer) {
    bool result;
    {
        Locked lock(*this);
        const double now = VLSensorData::now();
        if (buffer)
            hearMessage(now);
        result = buffer && takeCommonPage(*buffer);
        if (buffer && !result) {
            markData();
            const uint8_t* p = payload(*buffer);
            // Every page of the equipment's own is data: a machine that stops sending (switched
            // off, out of reach, a self-powered trainer whose rider stops) reads stale.
            setLastDataTime(now);
            const bool workout = inWorkout(p[7]);
            // A machine asleep or ready, told on any page, ends the workout of every counter.
            if (!workout)
                counters_.forEach([](CounterState& c) { c.workoutEnded = true; });
            switch (p[0] & 0x7F) {
                case 16: {
                    // A machine may start a new workout with no ready state heard (ready between
                    // two pages, or while out of reach): its elapsed time tells, and every
                    // counter starts from 0 as after a ready state.
                    if (bReceivedPage16_ && workout &&
                        elapsedTimeRestarted(p[2], stPage16Data_.ucElapsedTime,
                                             now - lastGeneralPageTime_))
                        counters_.forEach([](CounterState& c) { c.workoutEnded = true; });
                    lastGeneralPageTime_ = now;
                    stPrevPage16Data_ = stPage16Data_;
                    stPage16Data_.ucEquipmentType = p[1];
                    stPage16Data_.ucElapsedTime = p[2];
                    stPage16Data_.ucDistance = (p[7] & 0x04) ? p[3] : 0;
                    stPage16Data_.usSpeed = le16(p + 4);
                    stPage16Data_.ucHeartrate = p[6];
                    stPage16Data_.ucEquipmentState = p[7];
                    equipmentState_ = p[7];
                    // The first page of the kind finds no valid reading before it: it primes.
                    counterStep(stCalculatedData_.ulAccumDistance, p[7] & 0x04, workout,
                                stPage16Data_.ucDistance, stPrevPage16Data_.ucDistance,
                                counters_.distance, link(), now, kMostMetresPerSecond);
                    counterStep(stCalculatedData_.ulAccumTime, true, workout,
                                stPage16Data_.ucElapsedTime, stPrevPage16Data_.ucElapsedTime,
                                counters_.elapsedTime, link(), now, kMostQuartersPerSecond);
                    if (!bReceivedPage16_) {
                        // The first page after a reset only starts the beat count.
                        stPage16Data_.ucLapNumber = 1;
                        bReceivedPage16_ = true;
                        heartrateSpan_.restart();
                    }
                    stCalculatedData_.ulAccumHeartrateBeatCount +=
                        VLCountRateEvents(now, lastHeartrateTime_, heartrateSpan_,
                                          stPage16Data_.ucHeartrate, kHighestHeartrate);
                    break;
                }
                case 19:
                    stPrevPage19Data_ = stPage19Data_;
                    stPage19Data_.ucCadence = p[4];
                    stPage19Data_.ucNegVertDist = (p[7] & 0x02) ? p[5] : 0;
                    stPage19Data_.ucPosVertDist = (p[7] & 0x01) ? p[6] : 0;
                    stPage19Data_.ucEquipmentState = p[7];
                    equipmentState_ = p[7];
                    counterStep(stCalculatedData_.ulAccumTreadmillNegVertDist, p[7] & 0x02, workout,
                                stPage19Data_.ucNegVertDist, stPrevPage19Data_.ucNegVertDist,
                                counters_.treadmillNegVertDist, link(), now,
                                kMostDecimetresPerSecond);
                    counterStep(stCalculatedData_.ulAccumTreadmillPosVertDist, p[7] & 0x01, workout,
                                stPage19Data_.ucPosVertDist, stPrevPage19Data_.ucPosVertDist,
                                counters_.treadmillPosVertDist, link(), now,
                                kMostDecimetresPerSecond);
                    bReceivedPage19_ = true;
                    break;
                case 20:
                    stPrevPage20Data_ = stPage20Data_;
                    stPage20Data_.ucPosVertDist = (p[7] & 0x02) ? p[2] : 0;
                    stPage20Data_.ucStrides = (p[7] & 0x01) ? p[3] : 0;
                    stPage20Data_.ucCadence = p[4];
                    stPage20Data_.usInstPower = le16(p + 5);
                    stPage20Data_.ucEquipmentState = p[7];
                    equipmentState_ = p[7];
                    counterStep(stCalculatedData_.ulAccumEllipticalPosVertDist, p[7] & 0x02,
                                workout, stPage20Data_.ucPosVertDist,
                                stPrevPage20Data_.ucPosVertDist, counters_.ellipticalPosVertDist,
                                link(), now, kMostDecimetresPerSecond);
                    counterStep(stCalculatedData_.ulAccumEllipticalStrides, p[7] & 0x01, workout,
                                stPage20Data_.ucStrides, stPrevPage20Data_.ucStrides,
                                counters_.ellipticalStrides, link(), now,
                                kMostStridesPerSecond);
                    bReceivedPage20_ = true;
                    break;
                case 21:
                    stPage21Data_.ucCadence = p[4];
                    stPage21Data_.usInstPower = le16(p + 5);
                    stPage21Data_.ucEquipmentState = p[7];
                    equipmentState_ = p[7];
                    // A value the bike does not know (power 0xFFFF, cadence 0xFF), a pause at 0
                    // and a silence add nothing for the time since the last page, then or later.
                    {
                        const uint16_t power = stPage21Data_.usInstPower;
                        const auto elapsed = static_cast<float>(
                            bikePowerSpan_.take(now, power != 0 && power != kPowerNotKnown));
                        stCalculatedData_.fpAccumTorqueEstimated +=
                            static_cast<float>(elapsed * (power / (2.0 * M_PI)));
                    }
                    lastBikeDataTime_ = now;
                    stCalculatedData_.ulAccumBikeCrankRevolutions +=
                        VLCountRateEvents(now, lastBikeCadenceDataTime_, bikeCadenceSpan_,
                                          stPage21Data_.ucCadence, kHighestCadence);
                    break;
                case 22:
                    stPrevPage22Data_ = stPage22Data_;
                    stPage22Data_.ucStrokeCount = (p[7] & 0x01) ? p[3] : 0;
                    stPage22Data_.ucCadence = p[4];
                    stPage22Data_.usInstPower = le16(p + 5);
                    stPage22Data_.ucEquipmentState = p[7];
                    equipmentState_ = p[7];
                    counterStep(stCalculatedData_.ulAccumRowerStroke, p[7] & 0x01, workout,
                                stPage22Data_.ucStrokeCount, stPrevPage22Data_.ucStrokeCount,
                                counters_.rowerStrokes, link(), now, kMostStridesPerSecond);
                    bReceivedPage22_ = true;
                    break;
                default:
                    break;
            }
        }
    }
    checkEquipmentState();
    return result;
}

void VLFitnessEquipmentSensor::checkEquipmentState() {
    bool changed = false;
    {
        Locked lock(*this);
        if (lastEquipmentState_ == 255) {
            lastEquipmentState_ = equipmentState_;
            return;
        }
        if ((equipmentState_ & 0x70) != (lastEquipmentState_ & 0x70)) {
            stPage16Data_.ucEquipmentState = static_cast<uint8_t>(equipmentState_);
            changed = true;
        }
        if ((equipmentState_ & 0x80) != (lastEquipmentState_ & 0x80)) {
            ++stPage16Data_.ucLapNumber;
            // The lap's start, in the units of the accumulated time.
            stCalculatedData_.ulLastLapToggledTime = stCalculatedData_.ulAccumTime;
            changed = true;
        }
        lastEquipmentState_ = equipmentState_;
    }
    if (changed)
        platform::NotificationCenter::defaultCenter().post(VLHighPrioritySensorDataNotification);
}

std::shared_ptr<VLSensorData> VLFitnessEquipmentSensor::getData() {
    Locked lock(*this);
    // The raw fields are the pages' own (the debug ones below); the values are what the machine
    // measured, none where it says it does not know.
    auto data = std::make_shared<VLFitnessEquipmentData>(lastDataTime());
    data->setEquipmentType(stPage16Data_.ucEquipmentType & 0x1F);
    data->setEquipmentState((stPage16Data_.ucEquipmentState >> 4) & 0x07);
    data->setAccumTime(stCalculatedData_.ulAccumTime * 0.25f);
    data->setAccumDistance(stCalculatedData_.ulAccumDistance);
    data->setInstSpeed(shownSpeed(stPage16Data_.usSpeed));
    data->setHeartrate(shownHeartrate(stPage16Data_.ucHeartrate));
    data->setHeartrateAccumBeatCount(stCalculatedData_.ulAccumHeartrateBeatCount);
    data->setHeartrateTimestamp(lastHeartrateTime_);
    data->setLapNumber(stPage16Data_.ucLapNumber);
    data->setLastLapAccumTime(stCalculatedData_.ulLastLapToggledTime * 0.25f);
    data->setTreadmillCadence(shownCadence(stPage19Data_.ucCadence));
    data->setTreadmillAccumNegVertDist(stCalculatedData_.ulAccumTreadmillNegVertDist / 10.0f);
    data->setTreadmillAccumPosVertDist(stCalculatedData_.ulAccumTreadmillPosVertDist / 10.0f);
    data->setEllipticalAccumPosVertDist(stCalculatedData_.ulAccumEllipticalPosVertDist / 10.0f);
    data->setEllipticalAccumStrides(stCalculatedData_.ulAccumEllipticalStrides);
    data->setEllipticalCadence(shownCadence(stPage20Data_.ucCadence));
    data->setEllipticalInstPower(shownPower(stPage20Data_.usInstPower));
    data->setBikeCadence(shownCadence(stPage21Data_.ucCadence));
    data->setBikeCadenceTimestamp(lastBikeCadenceDataTime_);
    data->setBikeAccumCrankRevolutions(stCalculatedData_.ulAccumBikeCrankRevolutions);
    data->setBikeInstPower(shownPower(stPage21Data_.usInstPower));
    data->setBikeAccumTorque(stCalculatedData_.fpAccumTorqueEstimated);
    data->setBikeTimestamp(lastBikeDataTime_);
    data->setRowerAccumStrokes(stCalculatedData_.ulAccumRowerStroke);
    data->setRowerCadence(shownCadence(stPage22Data_.ucCadence));
    data->setRowerInstPower(shownPower(stPage22Data_.usInstPower));
    data->setDebugRawElapsedTime(stPage16Data_.ucElapsedTime);
    data->setDebugRawSpeed(stPage16Data_.usSpeed);
    data->setDebugRawElapsedDistance(stPage16Data_.ucDistance);
    clearData();
    return data;
}

std::shared_ptr<VLSensorData> VLFitnessEquipmentSensor::getRawData() {
    Locked lock(*this);
    auto data = std::make_shared<VLFitnessEquipmentRawData>(lastDataTime());
    configureCommonDataLocked(*data->commonData());
    data->setHeartrateSource(stPage16Data_.ucEquipmentState & 0x03);
    return data;
}
