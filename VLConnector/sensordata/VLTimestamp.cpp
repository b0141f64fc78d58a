#include "VLConnector/sensordata/VLTimestamp.h"

#include "platform/runtime/Clock.h"

void VLTimestamp::synchronise(double now) {
    baseTime_ = now;
    dataTime_ = now;
    ulAccumOffset_ = 0;
    usPreviousSensorTime_ = 0;
    rolloverOverflow_ = true;
    if (firstTime_ == 0)
        firstTime_ = now;
}

void VLTimestamp::advance(uint32_t ticks) {
    ulAccumOffset_ += ticks;
    dataTime_ = ulAccumOffset_ / unitFactor_ + baseTime_;
    rolloverOverflow_ = false;
}

uint16_t VLTimestamp::delta(uint16_t eventTime) const {
    return static_cast<uint16_t>(static_cast<uint16_t>(eventTime - usPreviousSensorTime_) &
                                 maxValue_);
}

bool VLTimestamp::finish(uint16_t eventTime, double now) {
    const bool changed = eventTime != usPreviousSensorTime_;
    lastTime_ = now;
    usPreviousSensorTime_ = eventTime;
    return changed;
}

bool VLTimestamp::updateTimestamp(uint16_t eventTime) {
    return updateTimestamp(eventTime, platform::Clock::referenceDateNow());
}

bool VLTimestamp::updateTimestamp(uint16_t eventTime, double now) {
    const uint16_t d = delta(eventTime);
    if (now - lastTime_ < rolloverTime_)
        advance(d);
    else
        synchronise(now);
    return finish(eventTime, now);
}

bool VLTimestamp::updateTimestampWithPeriod(uint16_t eventTime) {
    return updateTimestampWithPeriod(eventTime, platform::Clock::referenceDateNow());
}

bool VLTimestamp::updateTimestampWithPeriod(uint16_t eventTime, double now) {
    const uint16_t d = delta(eventTime);
    const double silence = now - lastTime_;
    if (silence > rolloverTime_ || silence > d / unitFactor_ + 3.0)
        synchronise(now);
    else
        advance(d);
    return finish(eventTime, now);
}

bool VLTimestamp::updateTimestamp(uint8_t wholeUnits, uint8_t fraction) {
    return updateTimestamp(wholeUnits, fraction, platform::Clock::referenceDateNow());
}

bool VLTimestamp::updateTimestamp(uint8_t wholeUnits, uint8_t fraction, double now) {
    // Whole ticks per unit; a factor that is not a sensible count gives 0.
    const uint32_t unit =
        unitFactor_ >= 0 && unitFactor_ < 65536 ? static_cast<uint32_t>(unitFactor_) : 0;
    const uint32_t eventTime = wholeUnits * unit + fraction;
    const uint16_t low = static_cast<uint16_t>(eventTime);
    // The field wraps after 256 whole units: 255 units plus one more unit of fractions.
    const uint32_t d = low < usPreviousSensorTime_
                           ? eventTime + unit * 255 + 200 - usPreviousSensorTime_
                           : eventTime - usPreviousSensorTime_;
    if (now - dataTime_ < rolloverTime_)
        advance(static_cast<uint16_t>(d));
    else
        synchronise(now);
    const bool changed = low != usPreviousSensorTime_;
    usPreviousSensorTime_ = low;
    return changed;
}

bool VLTimestamp::updateTimestampAndOffsetOnRollover(uint16_t eventTime) {
    return updateTimestampAndOffsetOnRollover(eventTime, platform::Clock::referenceDateNow());
}

bool VLTimestamp::updateTimestampAndOffsetOnRollover(uint16_t eventTime, double now) {
    const uint16_t d = delta(eventTime);
    if (now - lastTime_ < rolloverTime_) {
        advance(d);
    } else {
        ulAccumOffset_ = eventTime;
        baseTime_ = now - eventTime / unitFactor_;
        dataTime_ = baseTime_;
        usPreviousSensorTime_ = 0;
        rolloverOverflow_ = true;
        if (firstTime_ == 0)
            firstTime_ = baseTime_;
    }
    return finish(eventTime, now);
}
