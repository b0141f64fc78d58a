// Rolling counts and event times read against the arrival of the messages that carried them.

#include <gtest/gtest.h>

#include "VLConnector/core/VLRollingCount.h"

// An 8-bit count of at most 30 a second on a link of four messages a second: a fall after steady
// reception is a rollover, after a silence or a break a restart; a rise beyond what can be counted
// is a restart. A restart is sure only where no rise within the time explains the value: a fall
// after a short silence may be a rollover as well.
TEST(RollingCount, AFallIsARolloverOnlyAfterSteadyReception) {
    struct Step {
        const char* name;
        double at;
        uint32_t value;
        std::optional<uint32_t> counted;
        bool surelyStartedAgain = false;
        bool brokeBefore = false;
    };
    const Step steps[] = {
        {"the first value primes", 100.0, 250, std::nullopt},
        {"steady", 100.25, 252, 2u},
        {"a rollover after steady reception", 100.5, 3, 7u},
        {"one message missed is still steady", 101.0, 5, 2u},
        {"a fall after a silence is a restart", 106.0, 1, std::nullopt, true},
        {"counting goes on from the restart", 106.25, 2, 1u},
        {"a rise after a silence counts", 108.0, 6, 4u},
        {"a fall after a broken link is a restart", 108.25, 4, std::nullopt, true, true},
        {"a rise beyond the rate is a restart", 108.5, 200, std::nullopt, true},
        {"a silence long enough to turn it whole tells nothing", 208.5, 201, std::nullopt},
        {"and on", 208.75, 203, 2u},
        {"a fall after a silence a rollover explains", 211.0, 5, std::nullopt},
        {"and on again", 211.25, 6, 1u},
    };
    VLMessageLink link(0.25);
    VLRollingCounter count(256);
    for (const auto& s : steps) {
        if (s.brokeBefore)
            link.broke(s.at);
        link.heard(s.at);
        EXPECT_EQ(count.cannotFollow(s.value, s.at, link, 30.0), s.surelyStartedAgain) << s.name;
        EXPECT_EQ(count.take(s.value, s.at, link, 30.0), s.counted) << s.name;
    }
}

// A 16-bit accumulated count held to what the events counted allow: a rise beyond it is a sure
// restart, whatever the rollover; a bound of a whole turn or more tells nothing.
TEST(RollingCount, ARiseBeyondTheMostAllowedIsSure) {
    struct Case {
        const char* name;
        uint32_t before, value;
        double most;
        bool sure;
    };
    const Case cases[] = {
        {"a rise within", 1000, 3000, 2500, false},
        {"a rollover within", 65000, 1000, 2500, false},
        {"a rise beyond", 1000, 4000, 2500, true},
        {"from 0 again", 40000, 150, 7 * 2500, true},
        {"a whole turn allowed", 40000, 150, 65536, false},
    };
    for (const auto& c : cases) {
        VLMessageLink link(0.25);
        VLRollingCounter count(65536);
        EXPECT_FALSE(count.cannotRiseWithin(c.value, c.most)) << c.name << ": the first value";
        count.prime(c.before, 0.0, link);
        EXPECT_EQ(count.cannotRiseWithin(c.value, c.most), c.sure) << c.name;
    }
}

// 1/1024 s event times: a gap longer than one span is known only when the messages in between
// pin it (a wheel that stood still while its messages went on); else the rate is not known.
TEST(EventInterval, ArrivalsTellHowManySpansPassed) {
    struct Message {
        const char* name;
        double at;
        uint16_t eventTime;
        std::optional<uint32_t> ticks;
    };
    const Message moving[] = {
        {"the first message starts", 10.0, 1000, std::nullopt},
        {"its event may be of any age: the first new one tells nothing", 10.5, 1512, std::nullopt},
        {"a repeat", 10.75, 1512, 0u},
        {"on by one second", 11.0, 2536, 1024u},
        {"half a second on", 11.5, 3048, 512u},
    };
    VLEventInterval steady(1024);
    for (const auto& m : moving)
        EXPECT_EQ(steady.take(m.eventTime, m.at), m.ticks) << m.name;

    // A stop of 64.1 s with messages going on, then one turn: the repeats pin the gap.
    VLEventInterval stopped(1024);
    EXPECT_EQ(stopped.take(4488, -0.5), std::nullopt);
    EXPECT_EQ(stopped.take(5000, 0.0), std::nullopt);
    double at = 0.25;
    for (; at < 64.1; at += 0.25)
        EXPECT_EQ(stopped.take(5000, at), 0u);
    const uint16_t later = static_cast<uint16_t>(5000 + 65638);
    EXPECT_EQ(stopped.take(later, at), 65638u);

    // A stop of exactly one span: the next event's time equals the last one's, and only the
    // count tells it is new (it is the span, and the event after it is timed from it); without
    // the count it is a repeat.
    for (const bool counted : {true, false}) {
        VLEventInterval span(1024);
        span.take(4488, -0.5);
        span.take(5000, 0.0);
        for (at = 0.25; at < 64.0; at += 0.25)
            span.take(5000, at);
        EXPECT_EQ(span.take(5000, 64.0, counted), counted ? 65536u : 0u) << counted;
        EXPECT_EQ(span.take(5512, 64.5, true), counted ? 512u : 66048u) << counted;
    }

    // 70 s out of reach: 6 s or 70 s, the arrivals cannot tell.
    VLEventInterval unreached(1024);
    EXPECT_EQ(unreached.take(4488, -0.5), std::nullopt);
    EXPECT_EQ(unreached.take(5000, 0.0), std::nullopt);
    EXPECT_EQ(unreached.take(5512, 0.5), 512u);
    EXPECT_EQ(unreached.take(static_cast<uint16_t>(5512 + 70 * 1024), 70.5), std::nullopt);
    // The event the first message after the silence carries came at some moment of it: the
    // next one is 512 ticks after it or a span more. The next pair within one span is known again.
    EXPECT_EQ(unreached.take(static_cast<uint16_t>(5512 + 70 * 1024 + 512), 71.0), std::nullopt);
    EXPECT_EQ(unreached.take(static_cast<uint16_t>(5512 + 70 * 1024 + 1024), 71.5), 512u);

    // 1/2048 s times span 32 s: 32.05 s without a message.
    VLEventInterval power(2048);
    EXPECT_EQ(power.take(100, 0.0), std::nullopt);
    EXPECT_EQ(power.take(static_cast<uint16_t>(100 + 65638), 32.05), std::nullopt);

    // Messages handed over at one instant (no arrival time to judge by) keep the event times'.
    VLEventInterval instant(1024);
    EXPECT_EQ(instant.take(64000, 5.0), std::nullopt);
    EXPECT_EQ(instant.take(65000, 5.0), std::nullopt);
    EXPECT_EQ(instant.take(1000, 5.0), 1536u);
}

// Out of reach, a wheel turns once at some moment of the silence and then stands: the event the
// first message after it carries lies anywhere in the silence, never later than its message.
TEST(EventInterval, AnEventHeardAfterASilenceCameAtSomeMomentOfIt) {
    struct Case {
        const char* name;
        double lastHeard;   // the last message before the silence
        double turnedAt;    // the turn during the silence
        double heardAgain;  // the first message after it
        double nextTurnAt;  // the next turn, heard at once
        std::optional<uint32_t> ticks;
    };
    const Case cases[] = {
        {"a turn early in a 30 s silence, then 10 s standing", 1.0, 5.0, 30.0, 40.0, 35u * 1024},
        {"a turn early in a 70 s silence, then one more 0.6 s after", 1.0, 5.4, 70.0, 70.6,
         std::nullopt},
        {"a turn early in a 20 s silence, then one more 0.5 s after", 1.0, 5.0, 20.0, 20.5,
         static_cast<uint32_t>(15.5 * 1024)},
    };
    for (const auto& c : cases) {
        VLEventInterval interval(1024);
        const double first = 0.0;
        EXPECT_EQ(interval.take(1000, first), std::nullopt) << c.name;
        for (double at = 0.25; at <= c.lastHeard; at += 0.25)
            EXPECT_EQ(interval.take(1000, at), 0u) << c.name;
        const auto tick = [&](double at) {
            return static_cast<uint16_t>(1000 + static_cast<uint32_t>(at * 1024));
        };
        interval.take(tick(c.turnedAt), c.heardAgain);
        double at = c.heardAgain + 0.25;
        for (; at < c.nextTurnAt; at += 0.25)
            EXPECT_EQ(interval.take(tick(c.turnedAt), at), 0u) << c.name;
        EXPECT_EQ(interval.take(tick(c.nextTurnAt), c.nextTurnAt), c.ticks) << c.name;
    }
}

// The event the first message carries may be of any age: a wheel that stood longer than a span
// before the sensor was first heard shows a wrapped time. Whatever the gap, the first new event
// after first hearing has no interval; the one after it has, as after forget().
TEST(EventInterval, TheFirstEventHeardIsOfUnknownAge) {
    struct Case {
        const char* name;
        double lastTurn;  // the turn whose time the first message carries
        double heardAt;   // the first message
        double turnAt;    // the next turn, heard at once
    };
    const Case cases[] = {
        {"stood 64 s, a turn 0.6 s after first hearing (wrapped: about 100 rpm)", 0.0, 64.0, 64.6},
        {"stood 10 s", 0.0, 10.0, 10.6},
        {"turned just before first hearing", 9.9, 10.0, 10.5},
        {"stood two spans", 0.0, 129.0, 129.6},
    };
    for (const auto& c : cases) {
        for (bool forgotten : {false, true}) {
            VLEventInterval interval(1024);
            const auto tick = [](double at) {
                return static_cast<uint16_t>(static_cast<uint32_t>(at * 1024) & 0xFFFF);
            };
            double at = c.heardAt;
            if (forgotten) {
                interval.take(static_cast<uint16_t>(tick(c.lastTurn) - 100), c.heardAt - 20);
                interval.take(static_cast<uint16_t>(tick(c.lastTurn) - 50), c.heardAt - 19);
                interval.forget();
            }
            EXPECT_EQ(interval.take(tick(c.lastTurn), at), std::nullopt) << c.name;
            EXPECT_FALSE(interval.lastEventDated()) << c.name;
            for (at += 0.25; at < c.turnAt; at += 0.25)
                EXPECT_EQ(interval.take(tick(c.lastTurn), at), 0u) << c.name;
            EXPECT_EQ(interval.take(tick(c.turnAt), c.turnAt), std::nullopt) << c.name;
            EXPECT_TRUE(interval.lastEventDated()) << c.name;
            EXPECT_EQ(interval.take(tick(c.turnAt + 1), c.turnAt + 1), 1024u) << c.name;
        }
    }
}

// A sensor that starts its event time again in a silence (a battery change, asleep): the time
// falls, and the wrapped interval is longer than the silence allows. It is no interval: no rate
// over it, and none to add to the time counted. Messages handed over together keep the event
// times' interval beyond what their arrivals allow.
TEST(EventInterval, AnEventTimeStartedAgainInASilenceIsNoInterval) {
    struct Case {
        const char* name;
        uint16_t before;
        double silence;  // from the last message before to the first after
        uint16_t after;
        std::optional<uint32_t> ticks;
    };
    const Case cases[] = {
        {"started again in a 5 s silence", 16340, 5.0, 180, std::nullopt},
        {"started again in a 1.5 s silence", 625, 1.5, 180, std::nullopt},
        {"started again in a 3 s silence, its first turn 2 s on (as a turn 1.3 s on)", 625, 3.0,
         2000, 1375u},
        {"a turn 1 s on, heard 3 s on", 1000, 3.0, 2024, 1024u},
        {"handed over 0.5 s before its time", 1000, 1.0, 2536, 1536u},
        {"handed over at once, 4 s on", 1000, 0.0, 5096, 4096u},
    };
    for (const auto& c : cases) {
        VLEventInterval interval(1024);
        EXPECT_EQ(interval.take(static_cast<uint16_t>(c.before - 512), 0.0), std::nullopt)
            << c.name;
        EXPECT_EQ(interval.take(c.before, 0.5), std::nullopt) << c.name;
        EXPECT_EQ(interval.take(c.before, 0.75), 0u) << c.name;
        EXPECT_EQ(interval.take(c.after, 0.75 + c.silence), c.ticks) << c.name;
    }
}

// An event time that stood longer than a span is turned whole only where the sensor was heard
// all along: through a silence it may have started again (a sensor restarted in a long stop
// shows the same time 0 before and after), and the times of its two starts do not pair.
TEST(EventInterval, AnEventTimeThatStoodThroughASilenceIsNotTurnedWhole) {
    struct Case {
        const char* name;
        double silenceFrom, silence;  // no messages in between (0: heard all along)
        std::optional<uint32_t> ticks;
    };
    const Case cases[] = {
        {"heard all along", 0, 0, 110592u},
        {"one message lost", 40, 1.5, 110592u},
        {"silent for 3 s", 60, 3, std::nullopt},
        {"silent for 20 s", 30, 20, std::nullopt},
    };
    for (const auto& c : cases) {
        VLEventInterval interval(1024);
        ASSERT_EQ(interval.take(64512, 0.0), std::nullopt) << c.name;
        ASSERT_EQ(interval.take(0, 0.5), std::nullopt) << c.name;  // the event at 0, dated
        for (double t = 1.5; t < 108; t += 1) {
            if (t > c.silenceFrom && t < c.silenceFrom + c.silence)
                continue;
            ASSERT_EQ(interval.take(0, t), 0u) << c.name << " at " << t;
        }
        // 44 s on the event time: 108 s since the event at 0, less a whole span.
        EXPECT_EQ(interval.take(45056, 108.5), c.ticks) << c.name;
    }
}
