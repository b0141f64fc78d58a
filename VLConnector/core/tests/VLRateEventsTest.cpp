// Totals counted from a rate and the time between readings.

#include <gtest/gtest.h>

#include "VLConnector/core/VLRateEvents.h"

// The stretch from one reading to the next counts only between two readings whose rates count,
// no further apart than the longest gap.
TEST(RateEvents, TheTimeBetweenReadingsCountsOnlyOnAnUnbrokenLinkAtARate) {
    struct Reading {
        const char* name;
        double at;
        bool rateCounts;
        double counted;
    };
    const Reading readings[] = {
        {"the first reading starts a stretch", 100.0, true, 0.0},
        {"a quarter second later", 100.25, true, 0.25},
        {"the longest gap", 102.25, true, 2.0},
        {"a pause: its own stretch does not count", 102.5, false, 0.0},
        {"after a pause nothing counts", 102.75, true, 0.0},
        {"the rate counts again", 103.0, true, 0.25},
        {"a silence longer than the longest gap", 703.0, true, 0.0},
        {"then on as before", 703.5, true, 0.5},
        {"the clock set back", 603.0, true, 0.0},
        {"and on from there", 604.0, true, 1.0},
    };
    VLRateSpan span(2.0);
    for (const auto& r : readings)
        EXPECT_DOUBLE_EQ(span.take(r.at, r.rateCounts), r.counted) << r.name;
    span.restart();
    EXPECT_DOUBLE_EQ(span.take(604.5, true), 0.0) << "after a restart";
}

TEST(RateEvents, WholeEventsMoveTheBaseAndTimeThatDoesNotCountIsNeverCountedLater) {
    struct Step {
        const char* name;
        double now;
        uint32_t perMinute;
        uint32_t events;
        double baseAfter;
    };
    const Step steps[] = {
        {"the first reading only starts", 100.0, 120, 0, 100.0},
        {"120 a minute over 1.2 s: two, the rest carries on", 101.2, 120, 2, 101.0},
        {"less than one event", 101.4, 120, 0, 101.0},
        {"the highest rate counts, after 0.8 of an event left at 120", 102.4, 229, 4, 102.2384},
        {"above the highest: not known", 103.0, 230, 0, 103.0},
        {"known again: its stretch follows a reading that did not count", 104.0, 60, 0, 104.0},
        {"60 a minute for 2 s", 106.0, 60, 2, 106.0},
        {"a pause at 0", 107.0, 0, 0, 107.0},
        {"ten minutes of silence after the pause", 707.0, 60, 0, 707.0},
        {"60 a minute again", 709.0, 60, 2, 709.0},
        {"ten minutes of silence at a rate", 1309.0, 60, 0, 1309.0},
        {"the clock set back", 1000.0, 60, 0, 1000.0},
    };
    VLRateSpan span(5.0);
    double base = 0;
    for (const auto& s : steps) {
        EXPECT_EQ(VLCountRateEvents(s.now, base, span, s.perMinute, 229), s.events) << s.name;
        EXPECT_NEAR(base, s.baseAfter, 1e-3) << s.name;
    }
}

// The part of an event one rate left over goes on as that part of an event at the next rate,
// whichever way the rate moves.
TEST(RateEvents, ThePartOfAnEventLeftOverCarriesAsAnEventNotAsTime) {
    struct Case {
        const char* name;
        uint32_t before, after;  // a minute
        uint32_t events;         // counted at the reading with the new rate
    };
    // 6.5 s at `before` from the first reading, then one reading 1.5 s later at `after`.
    const Case cases[] = {
        {"slow to fast: half an event at 5 a minute, then 1.5 s at 200", 5, 200, 5},
        {"fast to slow: 6.5 s at 60 leave half an event, 1.5 s at 24 add 0.6", 60, 24, 1},
        {"the same rate: time and events agree", 60, 60, 2},
    };
    for (const auto& c : cases) {
        VLRateSpan span(10.0);
        double base = 0;
        VLCountRateEvents(100.0, base, span, c.before, 229);
        VLCountRateEvents(106.5, base, span, c.before, 229);
        EXPECT_EQ(VLCountRateEvents(108.0, base, span, c.after, 229), c.events) << c.name;
    }
}

// A sensor whose pages repeat its last reading until its next event rides on through the
// repeats: the stretch between two readings counts as long as the pages keep coming, unless a
// repeat says it rests or so many come in a row that it has stopped.
TEST(RateEvents, PagesThatRepeatTheLastReadingKeepTheStretchUntilTheSensorStops) {
    struct Page {
        const char* name;
        double at;
        bool newReading;
        bool rateCounts;
        double counted;  // for a new reading
    };
    const Page pages[] = {
        {"the first reading starts a stretch", 100.0, true, true, 0.0},
        {"a repeat", 101.0, false, true, 0.0},
        {"another, two seconds on", 103.0, false, true, 0.0},
        {"the next reading, four seconds after the last", 104.0, true, true, 4.0},
        {"a repeat after a silence longer than the longest gap", 106.5, false, true, 0.0},
        {"after the silence nothing counts", 107.0, true, true, 0.0},
        {"a repeat that rests", 107.5, false, false, 0.0},
        {"after the rest nothing counts", 108.0, true, true, 0.0},
        {"the third repeat in a row: stopped", 108.5, false, true, 0.0},
        {"still the same", 109.0, false, true, 0.0},
        {"and again", 109.5, false, true, 0.0},
        {"after the stop nothing counts", 110.0, true, true, 0.0},
        {"two repeats are not yet a stop", 110.5, false, true, 0.0},
        {"the second", 111.0, false, true, 0.0},
        {"so the time since the last reading counts", 111.5, true, true, 1.5},
        {"a repeat with the clock set back", 111.0, false, true, 0.0},
        {"nothing counts across it", 112.0, true, true, 0.0},
    };
    VLRateSpan span(2.0, 3);
    for (const auto& p : pages) {
        if (p.newReading)
            EXPECT_DOUBLE_EQ(span.take(p.at, p.rateCounts), p.counted) << p.name << " " << p.at;
        else
            span.repeat(p.at, p.rateCounts);
    }
}
