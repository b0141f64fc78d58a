#pragma once
// Totals that a sensor reports only as a rate (heart beats, crank revolutions and strides per
// minute, torque from power) are counted from the time between its readings. One rule says which
// time counts: the stretch from one reading to the next counts, at the later reading's rate, only
// when both readings carry a rate that counts (known and above 0) and the link was unbroken
// between them: no two pages further apart than the longest gap of an unbroken link. A sensor
// whose pages repeat its last reading until its next event (a power meter that updates once per
// crank revolution) rides on through those repeats, unless one of them says it rests or so many
// come in a row that it has stopped, longer than its own rate says the next reading may take
// (a rate a sensor shows is a rate it is counted at). What looked like a stop was ridden after
// all when the next reading's own rate says its events took that long: a rider who slows down
// makes the next event later than the last rate promised. A pause, a rate the sensor does not
// know, a stop and a silence (a sensor that stopped sending, a link lost or a channel gone back
// to search) add nothing, neither then nor later at the next rate: a total is what was
// measured.

#include <cstdint>
#include <optional>

class VLRateSpan {
  public:
    // `longestGap`: the most seconds two pages may lie apart on one unbroken link.
    // `mostRepeats`: how many pages in a row may repeat the last reading before the sensor counts
    // as stopped (its pages then say nothing has moved for as long as it takes to call it so).
    explicit VLRateSpan(double longestGap, unsigned mostRepeats = 0)
        : longestGap_(longestGap), mostRepeats_(mostRepeats) {}

    // Takes a reading at `now` (seconds) whose rate counts or not, and answers the seconds since
    // the previous reading that count at this reading's rate: none for the first reading, after a
    // reading whose rate did not count, for a reading whose own rate does not, after a page that
    // broke the stretch (a silence or a pause), or when the clock went back. After repeats that
    // looked like a stop the stretch counts only when it is no longer than `readingWithin`
    // seconds, the most this reading's own rate says its events took.
    double take(double now, bool rateCounts, double readingWithin = 0);
    // Takes a page at `now` that repeats the last reading (its event count did not move): no new
    // reading, but it shows the link unbroken up to `now`. One whose rate does not count (a rest)
    // and one after a silence break the stretch; the last of `mostRepeats` in a row looks like a
    // stop once more than `nextReadingWithin` seconds have passed since the previous reading, the
    // most its rate says the next reading may take (a slow rate's events come further apart than
    // `mostRepeats` pages): only the next reading's own rate can tell it was none.
    void repeat(double now, bool rateCounts, double nextReadingWithin = 0);
    // Forgets the previous reading: the next one only starts a stretch.
    void restart() {
        previous_.reset();
        lastPage_.reset();
        repeats_ = 0;
        stopped_ = false;
        carriedPeriod_ = 0;
    }

    // The period (seconds) of the events whose unfinished part the last count carried over; 0
    // when nothing was carried.
    double carriedPeriod() const { return carriedPeriod_; }
    void setCarriedPeriod(double period) { carriedPeriod_ = period; }

  private:
    // Whether a page at `now` comes on the link the previous page came on.
    bool linked(double now) const;

    double longestGap_;
    unsigned mostRepeats_;
    std::optional<double> previous_;  // the previous reading, while its stretch is unbroken
    std::optional<double> lastPage_;  // the last page, reading or repeat
    unsigned repeats_ = 0;            // repeats since the previous reading
    bool stopped_ = false;            // the repeats since then looked like a stop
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
