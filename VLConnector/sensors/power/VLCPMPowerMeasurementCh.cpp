#include "VLConnector/sensors/power/VLCPMPowerMeasurementCh.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "VLConnector/core/VLAPIDebugLog.h"

namespace {

// Deltas at these rates (revolutions per second) or above are glitches, not riding.
constexpr float kMaxWheelRate = 50.0f;
constexpr float kMaxCrankRate = 10.0f;
// A meter silent longer than this (more than one notification lost in a row) may have started
// its torque count again from 0, or turned it whole more than once: the torque summed across
// the silence is not known.
constexpr double kTorqueSilenceSeconds = VLEventInterval::kSilenceSeconds;
// The most torque a rider sums in a second (1/32 N m): 2500 W turn 400 N m a second whatever
// the cadence. A larger delta is a count started again from 0, not one that wrapped.
constexpr double kMostTorquePerSecond = 400 * 32;

uint16_t u16(std::span<const uint8_t> b, size_t i) {
    return static_cast<uint16_t>(b[i] | b[i + 1] << 8);
}

uint32_t u32(std::span<const uint8_t> b, size_t i) {
    return uint32_t{u16(b, i)} | uint32_t{u16(b, i + 2)} << 16;
}

}  // namespace

VLCPMPowerMeasurementCh::VLCPMPowerMeasurementCh() : VLCPMPowerMeasurementCh(false) {}

VLCPMPowerMeasurementCh::VLCPMPowerMeasurementCh(bool legacy)
    : legacy_(legacy), crankInterval_(legacy ? 2048.0 : 1024.0) {
    setCharacteristicType(0x2A63);
    makeTimestamps();
}

void VLCPMPowerMeasurementCh::makeTimestamps() {
    timestampSpeed_ = VLTimestamp();
    timestampSpeed_.setRolloverTime(32);
    timestampSpeed_.setUnitFactor(2048.0);
    timestampCadence_ = VLTimestamp();
    timestampCadence_.setRolloverTime(legacy_ ? 32 : 64);
    timestampCadence_.setUnitFactor(legacy_ ? 2048.0 : 1024.0);
}

void VLCPMPowerMeasurementCh::reinitializeWithCharacteristic(
    std::shared_ptr<platform::ble::Characteristic> characteristic,
    std::shared_ptr<platform::ble::Peripheral> peripheral, int32_t updateType) {
    VLCharacteristicDecoder::reinitializeWithCharacteristic(std::move(characteristic),
                                                            std::move(peripheral), updateType);
    decoderReinitialized_ = true;
}

VLCPMPowerMeasurementCh::Flags VLCPMPowerMeasurementCh::readFlags(uint8_t f0, uint8_t f1) {
    Flags present;
    if (legacy_) {
        hasLeftPedalPower_ = f0 & 0x01;
        hasAccumTorque_ = f0 & 0x02;
        hasSpeedData_ = f0 & 0x04;
        hasCadenceData_ = f0 & 0x08;
        present.balance = hasLeftPedalPower_;
    } else {
        hasPedalPowerBalance_ = f0 & 0x01;
        hasLeftPedalPower_ = f0 & 0x02;
        hasAccumTorque_ = f0 & 0x04;
        hasTorqueFromCrank_ = f0 & 0x08;
        hasSpeedData_ = f0 & 0x10;
        hasCadenceData_ = f0 & 0x20;
        hasExtremeForceMagnitudes_ = f0 & 0x40;
        hasExtremeTorqueMagnitudes_ = f0 & 0x80;
        hasExtremeAngles_ = f1 & 0x01;
        hasTopDeadSpotAngle_ = f1 & 0x02;
        hasBottomDeadSpotAngle_ = f1 & 0x04;
        hasAccumulatedEnergy_ = f1 & 0x08;
        hasOffsetCompensation_ = f1 & 0x10;
        present.balance = hasPedalPowerBalance_;
    }
    present.torque = hasAccumTorque_;
    present.wheel = hasSpeedData_;
    present.crank = hasCadenceData_;
    return present;
}

bool VLCPMPowerMeasurementCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.empty())
        return false;
    // Flags and power, then what the flags announce; a value without all of it is refused whole,
    // so that no sum takes half a measurement.
    if (v.size() < 4) {
        VL_DEBUG_LOG("%s measurement too short: %zu bytes", description().c_str(), v.size());
        return false;
    }
    const bool legacyLayout = legacy_;
    const uint8_t f0 = v[0];
    const bool balance = f0 & 0x01;  // both layouts
    const bool torque = legacyLayout ? (f0 & 0x02) : (f0 & 0x04);
    const bool wheel = legacyLayout ? (f0 & 0x04) : (f0 & 0x10);
    const bool crank = legacyLayout ? (f0 & 0x08) : (f0 & 0x20);
    size_t needed = 4 + (balance ? 1 : 0) + (torque ? 2 : 0) + (wheel ? 6 : 0) + (crank ? 4 : 0);
    if (v.size() < needed) {
        VL_DEBUG_LOG("%s measurement of %zu bytes, its flags 0x%02X announce %zu",
                     description().c_str(), v.size(), f0, needed);
        return false;
    }

    Flags present = readFlags(v[0], v[1]);
    ssInstPower_ = static_cast<int16_t>(u16(v, 2));
    size_t at = 4;
    if (present.balance)
        ucPedalPowerBalance_ = v[at++];
    uint16_t rawTorque = 0;
    if (present.torque) {
        rawTorque = u16(v, at);
        at += 2;
    }
    prevPage_ = page_;
    if (present.wheel) {
        page_.ulCumSpeedRevCount = u32(v, at);
        page_.usCumSpeedRevCount = static_cast<uint16_t>(page_.ulCumSpeedRevCount);
        page_.usLastTime1024 = u16(v, at + 4);
        at += 6;
    }
    if (present.crank) {
        page_.usCumCadenceRevCount = u16(v, at);
        page_.usLastCadence1024 = u16(v, at + 2);
    }
    updateCalculatedValues(rawTorque);
    setHasData(true);
    return true;
}

bool VLCPMPowerMeasurementCh::isInRide() const {
    auto p = peripheral();
    auto name = p ? p->name() : std::nullopt;
    if (!name)
        return false;
    std::string lower;
    for (char c : *name)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower.find("inride") != std::string::npos;
}

void VLCPMPowerMeasurementCh::updateCalculatedValues(uint16_t rawTorque) {
    const double now = valueTime();
    const double valueBefore = previousValueAt_;
    previousValueAt_ = now;
    // Every value that carries a side tells its event interval when it arrived, a repeat of the
    // last event time too: across a gap longer than the time's span (32 s of 1/2048 s) that is
    // what pins the interval; when nothing does, the side has no rate until its next two events.
    // The first new event after the meter is first heard has no rate either (the event before
    // it may be of any age), though the torque summed since the value before is sound unless a
    // whole span may have passed since it.
    // A new count with the last event's time is an event a whole span after it, unless the
    // count was set anew.
    std::optional<uint32_t> wheelTicks, crankTicks;
    bool wheelGap = false, crankGap = false;
    const bool wheelCounted = wheelInterval_.counts(
        page_.usLastTime1024,
        page_.ulCumSpeedRevCount - prevPage_.ulCumSpeedRevCount, now,
        kMaxWheelRate);
    const bool crankCounted = crankInterval_.counts(
        page_.usLastCadence1024,
        static_cast<uint16_t>(page_.usCumCadenceRevCount - prevPage_.usCumCadenceRevCount), now,
        kMaxCrankRate);
    if (hasSpeedData_) {
        wheelGap = wheelInterval_.lastEventDated() || wheelInterval_.spanMayPass(now);
        wheelTicks = wheelInterval_.take(page_.usLastTime1024, now, wheelCounted);
    }
    if (hasCadenceData_) {
        crankGap = crankInterval_.lastEventDated() || crankInterval_.spanMayPass(now);
        crankTicks = crankInterval_.take(page_.usLastCadence1024, now, crankCounted);
    }
    if (!dataInitialized_) {
        uint32_t keptPower = calc_.accumPower;
        calc_ = VLCPMCalculatedData();
        calc_.accumPower = keptPower;
        dataInitialized_ = true;
        decoderReinitialized_ = false;
        return;
    }
    bool glitch = false;

    if (hasSpeedData_ && (page_.usLastTime1024 != prevPage_.usLastTime1024 || wheelCounted)) {
        const bool newEvent =
            timestampSpeed_.updateTimestampWithPeriod(page_.usLastTime1024, now) || wheelCounted;
        if (newEvent)
            lastDataTime_ = now;
        const uint32_t dRev = page_.ulCumSpeedRevCount - prevPage_.ulCumSpeedRevCount;
        const uint32_t dt = wheelTicks.value_or(0);
        double rate = dRev / (dt / 2048.0);
        if (dt == 0) {
            // Not known: nothing counts, the speed goes stale, and the torque summed over a
            // long gap may have turned whole.
            glitch = glitch || wheelGap;
        } else if (static_cast<float>(rate) < kMaxWheelRate) {
            calc_.accumWheelRevolutions += dRev;
            calc_.accumWheelEventTime += dt;
            calc_.accumPower += static_cast<uint32_t>(static_cast<int64_t>(ssInstPower_) * dRev);
            calc_.instantWheelRPM = static_cast<uint16_t>(uint64_t{dRev} * 122880u / dt);
            // Only an accepted rate makes the speed fresh; a refused one leaves it to go stale.
            if (newEvent)
                lastWheelDataTime_ = now;
        } else {
            glitch = true;
        }
    }

    if (hasCadenceData_ &&
        (page_.usLastCadence1024 != prevPage_.usLastCadence1024 || crankCounted)) {
        const bool newEvent =
            timestampCadence_.updateTimestampWithPeriod(page_.usLastCadence1024, now) ||
            crankCounted;
        if (newEvent)
            lastDataTime_ = now;
        uint16_t dRev =
            static_cast<uint16_t>(page_.usCumCadenceRevCount - prevPage_.usCumCadenceRevCount);
        const uint32_t dt = crankTicks.value_or(0);
        const double ticksPerSecond = legacy_ ? 2048.0 : 1024.0;
        double rate = dRev / (dt / ticksPerSecond);
        if (dt == 0) {
            // Not known: nothing counts, the cadence goes stale, and the torque summed over a
            // long gap may have turned whole.
            glitch = glitch || crankGap;
        } else if (static_cast<float>(rate) < kMaxCrankRate) {
            calc_.accumCrankRevolutions += dRev;
            calc_.accumCrankEventTime += dt;
            calc_.accumPower += static_cast<uint32_t>(static_cast<int64_t>(ssInstPower_) * dRev);
            const uint64_t perMinute = legacy_ ? 122880u : 61440u;
            // Up to 600 rpm pass the rate check: the 8-bit cadence holds at 255, never wraps.
            auto cadence = static_cast<uint8_t>(
                std::min<uint64_t>(uint64_t{dRev} * perMinute / dt, UINT8_MAX));
            if (isInRide()) {
                cadence = static_cast<uint8_t>(
                    static_cast<int64_t>(std::trunc(cadence * 0.8652 + 5.2617 + 0.5)) & 0xFF);
            }
            calc_.instantCadence = cadence;
            if (newEvent)
                lastCadenceDataTime_ = now;
        } else {
            glitch = true;
        }
    }

    if (hasAccumTorque_) {
        const double gap = now - valueBefore;
        const uint16_t delta = static_cast<uint16_t>(rawTorque - usPreviousAccumTorque_);
        const bool acrossSilence = gap > kTorqueSilenceSeconds;
        const bool startedAgain =
            delta > (gap + VLEventInterval::kSlackSeconds) * kMostTorquePerSecond;
        if (glitch || decoderReinitialized_ || acrossSilence || startedAgain) {
            VL_DEBUG_LOG(" CPM Power ch:  DEVICE PROBABLY HARD RESET!");
        } else {
            ulAccumTorque_ += delta;
        }
        usPreviousAccumTorque_ = rawTorque;
    }

    if (!legacy_) {
        ++ulAccumPowerEventCount_;
        ulAccumPower_ += static_cast<uint32_t>(static_cast<int64_t>(ssInstPower_));
        // Without revolutions every measurement is new data (its torque sum tells no event):
        // a meter summing torque alone would otherwise never have its power shown.
        if (!hasSpeedData_ && !hasCadenceData_)
            lastDataTime_ = now;
    }
    dataInitialized_ = true;
    decoderReinitialized_ = false;
}

void VLCPMPowerMeasurementCh::reset() {
    VLCharacteristicDecoder::reset();
    hasPedalPowerBalance_ = hasTorqueFromCrank_ = hasExtremeForceMagnitudes_ = false;
    hasExtremeTorqueMagnitudes_ = hasExtremeAngles_ = hasTopDeadSpotAngle_ = false;
    hasBottomDeadSpotAngle_ = hasAccumulatedEnergy_ = hasOffsetCompensation_ = false;
    hasSpeedData_ = hasCadenceData_ = hasLeftPedalPower_ = hasAccumTorque_ = false;
    ssInstPower_ = 0;
    ucPedalPowerBalance_ = 0;
    ulAccumTorque_ = 0;
    usPreviousAccumTorque_ = 0;
    ulAccumPowerEventCount_ = 0;
    ulAccumPower_ = 0;
    dataInitialized_ = false;
    page_ = VLCPMRevolutionData();
    prevPage_ = VLCPMRevolutionData();
    // The accumulated power of the calculated record grows for the decoder's whole life.
    uint32_t keptPower = calc_.accumPower;
    calc_ = VLCPMCalculatedData();
    calc_.accumPower = keptPower;
    makeTimestamps();
    wheelInterval_.forget();
    crankInterval_.forget();
    // No measurement is held any more: a snapshot before the next is stale, as the other
    // sensors' are, never the power of 0 dated as the last measurement's.
    lastDataTime_ = 0;
    lastWheelDataTime_ = 0;
    lastCadenceDataTime_ = 0;
}

VLCPMFeatureCh::VLCPMFeatureCh() {
    setCharacteristicType(0x2A65);
}

bool VLCPMFeatureCh::decodeCharacteristicData() {
    if (!isCharacteristicDataAvailable())
        return false;
    setHasData(true);
    return true;
}
