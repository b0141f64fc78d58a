#pragma once
// Turns a sensor's rolling event time (16-bit ticks) into a continuous time in seconds. Long
// gaps between updates start a new synchronisation with the wall clock, because the device's
// counter may have wrapped any number of times meanwhile.

#include <cstdint>

class VLTimestamp {
  public:
    VLTimestamp() = default;
    // No time yet, for a device whose counter counts `ticksPerSecond` and wraps after
    // `rolloverSeconds`.
    VLTimestamp(uint16_t rolloverSeconds, double ticksPerSecond)
        : rolloverTime_(rolloverSeconds), unitFactor_(ticksPerSecond) {}

    // Each update reports whether the event time changed (a new event). `now` is the arrival
    // time of the data, in seconds since 2001-01-01 (a decoder reads the clock once per value
    // and hands it down); without it the clock is read.
    bool updateTimestamp(uint16_t eventTime, double now);
    bool updateTimestamp(uint16_t eventTime);
    // Also resynchronises when the device was silent longer than the interval it reports + 3 s.
    bool updateTimestampWithPeriod(uint16_t eventTime, double now);
    bool updateTimestampWithPeriod(uint16_t eventTime);
    // Whole units and a fraction (the ANT footpod's time field).
    bool updateTimestamp(uint8_t wholeUnits, uint8_t fraction, double now);
    bool updateTimestamp(uint8_t wholeUnits, uint8_t fraction);
    // Resynchronises with the event time taken as the offset since the base time.
    bool updateTimestampAndOffsetOnRollover(uint16_t eventTime, double now);
    bool updateTimestampAndOffsetOnRollover(uint16_t eventTime);

    double firstTime() const { return firstTime_; }
    double baseTime() const { return baseTime_; }
    double dataTime() const { return dataTime_; }
    void setDataTime(double t) { dataTime_ = t; }
    double lastTime() const { return lastTime_; }
    uint16_t rolloverTime() const { return rolloverTime_; }
    void setRolloverTime(uint16_t seconds) { rolloverTime_ = seconds; }
    uint16_t maxValue() const { return maxValue_; }
    void setMaxValue(uint16_t v) { maxValue_ = v; }
    double unitFactor() const { return unitFactor_; }
    void setUnitFactor(double ticksPerSecond) { unitFactor_ = ticksPerSecond; }
    bool rolloverOverflow() const { return rolloverOverflow_; }
    void setRolloverOverflow(bool v) { rolloverOverflow_ = v; }
    uint16_t usPreviousSensorTime() const { return usPreviousSensorTime_; }
    uint32_t ulAccumOffset() const { return ulAccumOffset_; }
    double timeSinceFirst() const { return dataTime_ - firstTime_; }

  private:
    void synchronise(double now);
    void advance(uint32_t ticks);
    uint16_t delta(uint16_t eventTime) const;
    bool finish(uint16_t eventTime, double now);

    double firstTime_ = 0;
    double baseTime_ = 0;
    double dataTime_ = 0;
    double lastTime_ = 0;
    uint16_t rolloverTime_ = 64;
    uint16_t maxValue_ = 0xFFFF;
    double unitFactor_ = 1024.0;
    bool rolloverOverflow_ = true;
    uint16_t usPreviousSensorTime_ = 0;
    uint32_t ulAccumOffset_ = 0;
};
