#include "VLConnector/sensors/speedcadence/VLCSCMeasurementCh.h"
#include "VLConnector/core/VLUnpackBytes.h"

#include <algorithm>

namespace {

constexpr uint8_t kWheelDataPresent = 0x01;
constexpr uint8_t kCrankDataPresent = 0x02;
// rpm = revolutions * 60 / (ticks / 1024)
constexpr uint32_t kTicksPerMinute = 61440;

}  // namespace

VLCSCMeasurementCh::VLCSCMeasurementCh() {
    setCharacteristicType(kCharacteristicNumber);
}

bool VLCSCMeasurementCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.empty())
        return false;
    const bool wheel = v[0] & kWheelDataPresent;
    const bool crank = v[0] & kCrankDataPresent;
    const size_t needed = 1 + (wheel ? 6 : 0) + (crank ? 4 : 0);
    if (v.size() < needed)
        return false;

    hasSpeedData_ = wheel;
    hasCadenceData_ = crank;
    previous_ = current_;
    const uint32_t wheelRevsBefore = ulTotalWheelRevs_;
    size_t at = 1;
    if (wheel) {
        ulTotalWheelRevs_ = le32(v, 1);
        current_.usCumSpeedRevCount = static_cast<uint16_t>(ulTotalWheelRevs_ & 0xFFFF);
        current_.usLastTime1024 = le16(v, 5);
        at = 7;
    }
    if (crank) {
        current_.usCumCadenceRevCount = le16(v, at);
        current_.usLastCadence1024 = le16(v, at + 2);
    }

    if (!dataInitialized_) {
        uint32_t power = calculated_.accumPower;
        calculated_ = CalculatedData{};
        calculated_.accumPower = power;
    }
    const double now = valueTime();
    // Every packet of a side tells the event interval when it arrived, a repeat of the last
    // event time too: across a gap longer than the time's span that is what pins the interval.
    // A new count with the last event's time is an event a whole span after it, unless the
    // count was set anew (an odometer written while the wheel stands, maybe several times).
    if (wheel) {
        const bool counted = wheelInterval_.counts(current_.usLastTime1024,
                                                   ulTotalWheelRevs_ - wheelRevsBefore, now,
                                                   kMaxWheelRevsPerSecond);
        const auto ticks = wheelInterval_.take(current_.usLastTime1024, now, counted);
        if (!wheelSeen_)
            wheelSeen_ = true;
        else if (current_.usLastTime1024 != previous_.usLastTime1024 || counted)
            wheelSample(now, ticks);
    }
    if (crank) {
        const bool counted = crankInterval_.counts(
            current_.usLastCadence1024,
            static_cast<uint16_t>(current_.usCumCadenceRevCount - previous_.usCumCadenceRevCount),
            now, kMaxCrankRevsPerSecond);
        const auto ticks = crankInterval_.take(current_.usLastCadence1024, now, counted);
        if (!crankSeen_)
            crankSeen_ = true;
        else if (current_.usLastCadence1024 != previous_.usLastCadence1024 || counted)
            crankSample(now, ticks);
    }
    dataInitialized_ = true;
    setHasData(true);
    return true;
}

// Only a rate that is accepted makes the value fresh: one that is refused (implausible, or a
// jump not yet confirmed, such as the first rate of a fresh decoder against nothing) leaves the
// value as old as the last accepted one, so it shows stale rather than a rate never measured. So
// does an interval the event times cannot tell (a gap longer than their span that the packets
// in between do not pin): no rate until the next pair of events.
void VLCSCMeasurementCh::wheelSample(double now, std::optional<uint32_t> ticks) {
    const bool newEvent = timestampSpeed_.updateTimestamp(current_.usLastTime1024, now) ||
                          current_.usCumSpeedRevCount != previous_.usCumSpeedRevCount;
    if (!ticks || *ticks == 0)
        return;
    const uint16_t dr =
        static_cast<uint16_t>(current_.usCumSpeedRevCount - previous_.usCumSpeedRevCount);
    const uint32_t dt = *ticks;
    if (dr / (dt / 1024.0) >= kMaxWheelRevsPerSecond)
        return;
    // Below 50 revolutions per second the rpm stays under 3000: 16 bits hold it.
    instantWheelRPM_ = static_cast<uint16_t>(dr * kTicksPerMinute / dt);
    if (instantWheelRPM_ < lastRawWheelRPM_ + kWheelJumpLimit) {
        calculated_.accumWheelRevolutions += dr;
        calculated_.accumSpeedTime += static_cast<float>(dt);
        calculated_.instantWheelRPM = instantWheelRPM_;
        lastAccumWheelRevolutions_ = calculated_.accumWheelRevolutions;
        lastAccumSpeedTime_ = calculated_.accumSpeedTime;
        lastWheelRPM_ = instantWheelRPM_;
        if (newEvent) {
            lastDataTime_ = now;
            lastWheelDataTime_ = now;
        }
    }
    lastRawWheelRPM_ = instantWheelRPM_;
}

void VLCSCMeasurementCh::crankSample(double now, std::optional<uint32_t> ticks) {
    const bool newEvent = timestampCadence_.updateTimestamp(current_.usLastCadence1024, now) ||
                          current_.usCumCadenceRevCount != previous_.usCumCadenceRevCount;
    if (!ticks || *ticks == 0)
        return;
    const uint16_t dr =
        static_cast<uint16_t>(current_.usCumCadenceRevCount - previous_.usCumCadenceRevCount);
    const uint32_t dt = *ticks;
    if (dr / (dt / 1024.0) >= kMaxCrankRevsPerSecond)
        return;
    // Up to 600 rpm pass the rate check; the 8-bit field saturates rather than wrapping.
    instantCrankRPM_ =
        static_cast<uint8_t>(std::min<uint32_t>(dr * kTicksPerMinute / dt, UINT8_MAX));
    if (instantCrankRPM_ < lastRawCrankRPM_ + kCrankJumpLimit) {
        calculated_.accumCrankRevolutions += dr;
        calculated_.accumCadenceTime += static_cast<float>(dt);
        calculated_.instantCrankRPM = instantCrankRPM_;
        lastAccumCrankRevolutions_ = calculated_.accumCrankRevolutions;
        lastAccumCadenceTime_ = calculated_.accumCadenceTime;
        lastCrankRPM_ = instantCrankRPM_;
        if (newEvent) {
            lastDataTime_ = now;
            lastCadenceDataTime_ = now;
        }
    }
    lastRawCrankRPM_ = instantCrankRPM_;
}

void VLCSCMeasurementCh::forgetWheelPairing() {
    wheelSeen_ = false;
    wheelInterval_.forget();
}

void VLCSCMeasurementCh::reset() {
    VLCharacteristicDecoder::reset();
    dataInitialized_ = false;
    wheelSeen_ = false;
    crankSeen_ = false;
    hasSpeedData_ = false;
    hasCadenceData_ = false;
    current_ = RawRecord{};
    previous_ = RawRecord{};
    calculated_ = CalculatedData{};
    ulTotalWheelRevs_ = 0;
    // The plausibility memory stays: after an odometer reset the rider is still moving.
    timestampSpeed_ = VLTimestamp{};
    timestampCadence_ = VLTimestamp{};
    wheelInterval_.forget();
    crankInterval_.forget();
    lastWheelDataTime_ = 0;
    lastCadenceDataTime_ = 0;
}
