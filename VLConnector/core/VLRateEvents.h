#pragma once
// Totals that a sensor reports only as a rate (heart beats, crank revolutions and strides per
// minute, torque from power) are counted from the time between its readings. One rule says which
// time counts: the stretch from one reading to the next counts, at the later reading's rate, only
// when both readings carry a rate that counts (known and above 0) and lie no further apart than
// the longest gap of an unbroken link. A pause, a rate the sensor does not know and a silence (a
// sensor that stopped sending, a link lost or a channel gone back to search) add nothing, neither
// then nor later at the next rate: a total is what was measured.

#include <cstdint>
#include <optional>

class VLRateSpan {
  public:
    // `longestGap`: the most seconds two readings may lie apart on one unbroken link.
    explicit VLRateSpan(double longestGap) : longestGap_(longestGap) {}

    // Takes a reading at `now` (seconds) whose rate counts or not, and answers the seconds since
    // the previous reading that count at this reading's rate: none for the first reading, after a
    // reading whose rate did not count, for a reading whose own rate does not, across a gap longer
    // than the longest, or when the clock went back.
    double take(double now, bool rateCounts);
    // Forgets the previous reading: the next one only starts a stretch.
    void restart() {
        previous_.reset();
        carriedPeriod_ = 0;
    }

    // The period (seconds) of the events whose unfinished part the last count carried over; 0
    // when nothing was carried.
    double carriedPeriod() const { return carriedPeriod_; }
    void setCarriedPeriod(double period) { carriedPeriod_ = period; }

  private:
    double longestGap_;
    std::optional<double> previous_;  // the previous reading, when its rate counted
    double carriedPeriod_ = 0;
};

// Counts the whole events of `perMinute` since `base` (seconds) up to `now` over what `span` lets
// count, and moves `base` over them, so that the part of an event left over counts with the next
// reading, as that part of an event: a faster rate does not turn it into more events. A rate
// outside 1..`highest` (a pause at 0, or a value the sensor sends for "not known") counts
// nothing. Whenever the stretch since the previous reading does not count, `base` moves to `now`:
// that time is never counted later.
uint32_t VLCountRateEvents(double now, double& base, VLRateSpan& span, uint32_t perMinute,
                           uint32_t highest);
