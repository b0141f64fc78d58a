// ANT+ speed, cadence and speed-and-cadence decoders: event times and counts in, revolutions,
// times and rates out.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "AntPageBuffers.h"
#include "VLConnector/ant/profiles/VLBikeSpeedCadenceSensors.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

Page revPage(uint8_t page, uint16_t time, uint16_t count) {
    return {page,
            0,
            0,
            0,
            static_cast<uint8_t>(time),
            static_cast<uint8_t>(time >> 8),
            static_cast<uint8_t>(count),
            static_cast<uint8_t>(count >> 8)};
}

Page combinedPage(uint16_t cadTime, uint16_t cadCount, uint16_t speedTime, uint16_t speedCount) {
    return {static_cast<uint8_t>(cadTime),    static_cast<uint8_t>(cadTime >> 8),
            static_cast<uint8_t>(cadCount),   static_cast<uint8_t>(cadCount >> 8),
            static_cast<uint8_t>(speedTime),  static_cast<uint8_t>(speedTime >> 8),
            static_cast<uint8_t>(speedCount), static_cast<uint8_t>(speedCount >> 8)};
}

// A page of the event before `time` (half a second earlier, one revolution fewer): the sensor is
// heard while its event time changes, so the next event is dated. The event a first page carries
// may be of any age, and the first pair after it tells no rate.
Page revPageBefore(uint16_t time, uint16_t count) {
    return revPage(0, static_cast<uint16_t>(time - 512), static_cast<uint16_t>(count - 1));
}
Page combinedPageBefore(uint16_t cadTime, uint16_t cadCount, uint16_t speedTime,
                        uint16_t speedCount) {
    return combinedPage(static_cast<uint16_t>(cadTime - 512), static_cast<uint16_t>(cadCount - 1),
                        static_cast<uint16_t>(speedTime - 512),
                        static_cast<uint16_t>(speedCount - 1));
}

struct StepCase {
    const char* name;
    uint16_t time0, count0, time1, count1;
    uint32_t revs;  // accumulated after the second message
    float time;     // accumulated (1/1024 s)
    uint16_t rpm;
};

TEST(CadenceDecoder, RevolutionStepTable) {
    const StepCase cases[] = {
        {"rollover, 1.5 s", 65000, 10, 1000, 12, 2, 1536, 80},
        {"20 per second is dropped", 1000, 10, 2024, 30, 0, 0, 0},
        {"unchanged event time adds nothing", 1000, 10, 1000, 11, 0, 0, 0},
        {"300 rpm saturates at the 8-bit limit", 0, 0, 1024, 5, 5, 1024, 255},
        {"256 rpm saturates too", 0, 0, 240, 1, 1, 240, 255},
        {"255 rpm fits", 0, 0, 4096, 17, 17, 4096, 255},
        {"240 rpm fits", 0, 0, 1024, 4, 4, 1024, 240},
    };
    for (const auto& c : cases) {
        platform::ManualRuntime runtime;
        VLBikeCadenceSensor cadence;
        const auto a = dataBuffer(revPage(0, c.time0, c.count0));
        const auto b = dataBuffer(revPage(0, c.time1, c.count1));
        feedPage(cadence, revPageBefore(c.time0, c.count0));
        cadence.processMessage(&a);
        EXPECT_EQ(cadence.accumRevolutions(), 0u) << c.name;  // the first only primes
        cadence.processMessage(&b);
        EXPECT_EQ(cadence.accumRevolutions(), c.revs) << c.name;
        EXPECT_FLOAT_EQ(cadence.accumTime(), c.time) << c.name;
        EXPECT_EQ(cadence.instantRPM(), c.rpm) << c.name;
        auto data = std::dynamic_pointer_cast<VLBikeCadenceData>(cadence.getData());
        EXPECT_FLOAT_EQ(data->accumCadenceTime(), c.time / 1024.0f) << c.name;
    }
}

TEST(CadenceDecoder, DroppedStepIsMeasuredFromForTheNext) {
    platform::ManualRuntime runtime;
    VLBikeCadenceSensor cadence;
    for (auto page :
         {revPageBefore(0, 0), revPage(0, 0, 0), revPage(0, 1024, 20), revPage(0, 2048, 21)}) {
        const auto b = dataBuffer(page);
        cadence.processMessage(&b);
    }
    EXPECT_EQ(cadence.accumRevolutions(), 1u);
    EXPECT_EQ(cadence.instantRPM(), 60);
}

TEST(SpeedDecoders, LimitsOfTheSpeedAndCombinedSensors) {
    platform::ManualRuntime runtime;
    struct Case {
        uint16_t revs;
        bool speedTakes, combinedTakes;
    } cases[] = {{25, true, true}, {40, false, true}, {60, false, false}};
    for (const auto& c : cases) {
        VLBikeSpeedSensor speed;
        VLBikeSpeedCadenceSensor combined;
        const auto s0 = dataBuffer(revPage(0, 0, 0));
        const auto s1 = dataBuffer(revPage(0, 1024, c.revs));
        feedPage(speed, revPageBefore(0, 0));
        speed.processMessage(&s0);
        speed.processMessage(&s1);
        EXPECT_EQ(speed.accumRevolutions(), c.speedTakes ? c.revs : 0u) << c.revs;
        const auto c0 = dataBuffer(combinedPage(0, 0, 0, 0));
        const auto c1 = dataBuffer(combinedPage(0, 0, 1024, c.revs));
        feedPage(combined, combinedPageBefore(0, 0, 0, 0));
        combined.processMessage(&c0);
        combined.processMessage(&c1);
        auto data = std::dynamic_pointer_cast<VLBikeSpeedCadenceData>(combined.getData());
        EXPECT_EQ(data->accumWheelRevolutions(), c.combinedTakes ? c.revs : 0u) << c.revs;
    }
}

TEST(SpeedDecoders, WheelRpmAndCombinedCrankStep) {
    platform::ManualRuntime runtime;
    VLBikeSpeedSensor speed;
    const auto a = dataBuffer(revPage(0, 0, 0));
    const auto b = dataBuffer(revPage(0, 10240, 11));  // 1.1 revolutions per second
    feedPage(speed, revPageBefore(0, 0));
    speed.processMessage(&a);
    speed.processMessage(&b);
    EXPECT_EQ(speed.instantRPM(), 66);

    VLBikeSpeedCadenceSensor combined;
    const auto c0 = dataBuffer(combinedPage(65000, 10, 100, 5));
    runtime.advanceSeconds(1);
    const auto c1 = dataBuffer(combinedPage(1000, 12, 100, 5));
    feedPage(combined, combinedPageBefore(65000, 10, 100, 5));
    combined.processMessage(&c0);
    runtime.advanceSeconds(1);
    combined.processMessage(&c1);
    auto data = std::dynamic_pointer_cast<VLBikeSpeedCadenceData>(combined.getData());
    EXPECT_EQ(data->accumCrankRevolutions(), 2u);
    EXPECT_EQ(data->instantCrankRPM(), 80);
    EXPECT_FLOAT_EQ(data->accumCadenceTime(), 1.5f);
    EXPECT_EQ(data->accumWheelRevolutions(), 0u);
    EXPECT_GT(data->lastCadenceDataTime(), data->lastWheelDataTime());
    auto raw = std::dynamic_pointer_cast<VLBikeSpeedCadenceRawData>(combined.getRawData());
    EXPECT_EQ(raw->lastCadenceTime(), 1000);
    EXPECT_EQ(raw->totalCrankRevolutions(), 12);
}

TEST(SpeedDecoders, CombinedCrankRateSaturatesAtItsLimit) {
    platform::ManualRuntime runtime;
    struct Case {
        uint16_t crankRevs, span;
        int rpm;
    } cases[] = {{5, 1024, 255}, {1, 240, 255}, {4, 1024, 240}};
    for (const auto& c : cases) {
        VLBikeSpeedCadenceSensor combined;
        const auto c0 = dataBuffer(combinedPage(0, 0, 0, 0));
        const auto c1 = dataBuffer(combinedPage(c.span, c.crankRevs, 0, 0));
        feedPage(combined, combinedPageBefore(0, 0, 0, 0));
        combined.processMessage(&c0);
        combined.processMessage(&c1);
        auto data = std::dynamic_pointer_cast<VLBikeSpeedCadenceData>(combined.getData());
        EXPECT_EQ(int{data->instantCrankRPM()}, c.rpm) << c.crankRevs << " in " << c.span;
    }
}

// A wheel or crank and its sensor: events at the rate it turns, and a page every quarter second
// while it is in reach, carrying the time of its last event (1/1024 s) and its count.
class Turning {
  public:
    using Send = std::function<void(uint16_t eventTime, uint16_t count)>;
    Turning(platform::ManualRuntime& runtime, Send send) : runtime_(runtime), send_(send) {}

    // Turns at `rpm` for `seconds`, heard or out of reach.
    void turn(double seconds, double rpm, bool heard = true) {
        for (double end = clock_ + seconds; clock_ + 0.125 < end;) {
            step();
            while (rpm > 0 && lastEvent_ + 60.0 / rpm <= clock_) {
                lastEvent_ += 60.0 / rpm;
                ++count_;
            }
            if (heard)
                page();
        }
    }
    // Stands still, heard, until `seconds` after its last event; then turns once, at that instant.
    void turnOnceAfter(double seconds) {
        while (clock_ + 0.25 < lastEvent_ + seconds) {
            step();
            page();
        }
        runtime_.advanceSeconds(lastEvent_ + seconds - clock_);
        clock_ = lastEvent_ += seconds;
        ++count_;
        page();
    }
    // Starts its event time and count again from 0 now (a battery change, asleep).
    void startAgain() {
        origin_ = lastEvent_ = clock_;
        count_ = 0;
    }
    // Turns once now, heard.
    void turnOnce() {
        lastEvent_ = clock_;
        ++count_;
        page();
    }
    double clock() const { return clock_; }

  private:
    void step() {
        clock_ += 0.25;
        runtime_.advanceSeconds(0.25);
    }
    void page() {
        send_(static_cast<uint16_t>(std::llround((lastEvent_ - origin_) * 1024) & 0xFFFF), count_);
    }

    platform::ManualRuntime& runtime_;
    Send send_;
    double clock_ = 0, lastEvent_ = 0, origin_ = 0;
    uint16_t count_ = 0;
};

// Across a gap longer than the event time's span (64 s) a rate is the truth when the pages in
// between pin the gap (a wheel standing still while its sensor goes on sending), and none (the
// last rate stays as old as it was) when they cannot tell, until the next pair of events.
TEST(SpeedDecoders, RatesAcrossAGapLongerThanTheEventTimesSpan) {
    enum Decoder { Speed, Cadence, CombinedWheel, CombinedCrank };
    struct Case {
        const char* name;
        Decoder decoder;
        std::function<void(Turning&)> ride;
        std::optional<int> rpm;         // none: no fresh rate
        std::optional<uint32_t> added;  // revolutions the ride added
    };
    const Case cases[] = {
        {"speed: one turn after a 64.1 s stop", Speed, [](Turning& t) { t.turnOnceAfter(64.1); }, 0,
         1u},
        {"speed: 70 s out of reach at 120 rpm", Speed,
         [](Turning& t) { t.turn(70, 120, false), t.turn(0.25, 120); }, std::nullopt, 0u},
        {"speed: the next pair after that", Speed,
         [](Turning& t) { t.turn(70, 120, false), t.turn(1, 120); }, 120, std::nullopt},
        {"speed: a steady ride over a rollover of the event time", Speed,
         [](Turning& t) { t.turn(70, 120); }, 120, 140u},
        // Exactly one span: the turn's time equals the last one's, and only its count tells it.
        {"speed: one turn exactly a span after the last", Speed,
         [](Turning& t) { t.turnOnceAfter(64); }, 0, 1u},
        {"speed: riding on after a stop of exactly a span", Speed,
         [](Turning& t) { t.turnOnceAfter(64), t.turn(1, 120); }, 120, 3u},
        {"cadence: riding on after a coast of exactly a span", Cadence,
         [](Turning& t) { t.turnOnceAfter(64), t.turn(1, 120); }, 120, 3u},
        {"combined wheel: riding on after a stop of exactly a span", CombinedWheel,
         [](Turning& t) { t.turnOnceAfter(64), t.turn(1, 120); }, 120, 3u},
        {"combined crank: one turn exactly a span after the last", CombinedCrank,
         [](Turning& t) { t.turnOnceAfter(64); }, 0, 1u},
        {"cadence: one turn after a 64.2 s coast", Cadence,
         [](Turning& t) { t.turnOnceAfter(64.2); }, 0, 1u},
        {"cadence: 66 s out of reach at 90 rpm", Cadence,
         [](Turning& t) { t.turn(66, 90, false), t.turn(0.25, 90); }, std::nullopt, 0u},
        {"combined wheel: one turn after a 64.1 s stop", CombinedWheel,
         [](Turning& t) { t.turnOnceAfter(64.1); }, 0, 1u},
        {"combined wheel: 70 s out of reach", CombinedWheel,
         [](Turning& t) { t.turn(70, 120, false), t.turn(0.25, 120); }, std::nullopt, 0u},
        {"combined crank: one turn after a 64.2 s coast", CombinedCrank,
         [](Turning& t) { t.turnOnceAfter(64.2); }, 0, 1u},
        {"combined crank: 70 s out of reach", CombinedCrank,
         [](Turning& t) { t.turn(70, 80, false), t.turn(0.25, 80); }, std::nullopt, 0u},
    };
    for (const auto& c : cases) {
        platform::ManualRuntime runtime;
        VLBikeSpeedSensor speed;
        VLBikeCadenceSensor cadence;
        VLBikeSpeedCadenceSensor combined;
        Turning turning(runtime, [&](uint16_t time, uint16_t count) {
            if (c.decoder == Speed || c.decoder == Cadence) {
                auto& sensor =
                    c.decoder == Speed ? static_cast<VLBikeRevolutionSensor&>(speed) : cadence;
                feedPage(sensor, revPage(0, time, count));
            } else if (c.decoder == CombinedWheel) {
                feedPage(combined, combinedPage(0, 0, time, count));
            } else {
                feedPage(combined, combinedPage(time, count, 0, 0));
            }
        });
        // Riding steadily at first, 60 rpm.
        turning.turn(4, 60);
        auto state = [&] {
            struct {
                uint32_t revolutions;
                int rpm;
                double at;
            } s{};
            if (c.decoder == Speed || c.decoder == Cadence) {
                auto& sensor =
                    c.decoder == Speed ? static_cast<VLBikeRevolutionSensor&>(speed) : cadence;
                s = {sensor.accumRevolutions(), sensor.instantRPM(), sensor.lastDataTime()};
            } else {
                auto data = std::dynamic_pointer_cast<VLBikeSpeedCadenceData>(combined.getData());
                if (c.decoder == CombinedWheel)
                    s = {data->accumWheelRevolutions(), data->instantWheelRPM(),
                         data->lastWheelDataTime()};
                else
                    s = {data->accumCrankRevolutions(), data->instantCrankRPM(),
                         data->lastCadenceDataTime()};
            }
            return s;
        };
        ASSERT_EQ(state().rpm, 60) << c.name;
        const auto before = state();
        c.ride(turning);
        const auto after = state();
        if (c.added) {
            EXPECT_EQ(after.revolutions - before.revolutions, *c.added) << c.name;
        }
        if (c.rpm) {
            EXPECT_EQ(after.rpm, *c.rpm) << c.name;
            EXPECT_DOUBLE_EQ(after.at, VLSensorData::now()) << c.name << ": fresh";
        } else {
            EXPECT_LT(after.at, VLSensorData::now() - 60) << c.name << ": no fresh rate";
            EXPECT_EQ(after.rpm, 60) << c.name << ": the last rate, as old as it was";
        }
    }
}

// A bike that stood longer than the event time's span before its sensor is first heard: the
// first page carries an event of any age, so the turn after it has no rate (the wrapped interval
// would show about 60 rpm for a truth under 1 rpm); the next turn's rate is known.
TEST(SpeedDecoders, TheFirstTurnAfterFirstHearingHasNoRate) {
    enum Decoder { Speed, Cadence, CombinedWheel, CombinedCrank };
    struct Case {
        const char* name;
        Decoder decoder;
        double stood;  // seconds unheard and standing after the last turn
    };
    const Case cases[] = {
        {"speed after 64.5 s", Speed, 64.5},
        {"cadence after 64.5 s", Cadence, 64.5},
        {"combined wheel after 64.5 s", CombinedWheel, 64.5},
        {"combined crank after 64.5 s", CombinedCrank, 64.5},
        {"speed after 10 s", Speed, 10},
        {"combined crank after 129 s", CombinedCrank, 129},
    };
    for (const auto& c : cases) {
        platform::ManualRuntime runtime;
        VLBikeSpeedSensor speed;
        VLBikeCadenceSensor cadence;
        VLBikeSpeedCadenceSensor combined;
        auto rpm = [&]() -> int {
            if (c.decoder == Speed)
                return speed.instantRPM();
            if (c.decoder == Cadence)
                return cadence.instantRPM();
            auto data = std::dynamic_pointer_cast<VLBikeSpeedCadenceData>(combined.getData());
            return c.decoder == CombinedWheel ? data->instantWheelRPM() : data->instantCrankRPM();
        };
        Turning turning(runtime, [&](uint16_t time, uint16_t count) {
            if (c.decoder == Speed)
                feedPage(speed, revPage(0, time, count));
            else if (c.decoder == Cadence)
                feedPage(cadence, revPage(0, time, count));
            else if (c.decoder == CombinedWheel)
                feedPage(combined, combinedPage(0, 0, time, count));
            else
                feedPage(combined, combinedPage(time, count, 0, 0));
        });
        turning.turn(1.25, 60, false);    // one turn at 1 s, not heard
        turning.turn(c.stood, 0, false);  // standing, not heard
        turning.turn(0.5, 0);             // first heard: the old event
        turning.turnOnce();               // one turn half a second later
        EXPECT_EQ(rpm(), 0) << c.name << ": no rate from an event of unknown age";
        turning.turn(1.0, 60);  // the next turn a second later
        EXPECT_EQ(rpm(), 60) << c.name;
    }
}

// A sensor that starts its event time and count again in a silence and is heard again with its
// count past the one before (turns unheard): the event time fell, so the times of the two starts
// do not pair. No rate, no revolution and no time is counted over them; the next pair gives the
// rate again.
TEST(SpeedDecoders, CountsStartedAgainInASilenceTellNoRate) {
    enum Decoder { Speed, Cadence, CombinedWheel, CombinedCrank };
    struct Case {
        const char* name;
        Decoder decoder;
        double rpmUnheard;  // turning after the start, not heard yet
    };
    const Case cases[] = {
        {"speed, one turn more than before", Speed, 300},
        {"cadence, as many turns as before", Cadence, 240},
        {"combined wheel, one turn more", CombinedWheel, 300},
        {"combined crank, as many turns", CombinedCrank, 240},
    };
    for (const auto& c : cases) {
        platform::ManualRuntime runtime;
        VLBikeSpeedSensor speed;
        VLBikeCadenceSensor cadence;
        VLBikeSpeedCadenceSensor combined;
        struct State {
            uint32_t revolutions;
            float time;
            int rpm;
        };
        auto state = [&]() -> State {
            if (c.decoder == Speed || c.decoder == Cadence) {
                auto& sensor =
                    c.decoder == Speed ? static_cast<VLBikeRevolutionSensor&>(speed) : cadence;
                return {sensor.accumRevolutions(), sensor.accumTime(), sensor.instantRPM()};
            }
            auto data = std::dynamic_pointer_cast<VLBikeSpeedCadenceData>(combined.getData());
            if (c.decoder == CombinedWheel)
                return {data->accumWheelRevolutions(), data->accumSpeedTime() * 1024,
                        data->instantWheelRPM()};
            return {data->accumCrankRevolutions(), data->accumCadenceTime() * 1024,
                    data->instantCrankRPM()};
        };
        Turning turning(runtime, [&](uint16_t time, uint16_t count) {
            if (c.decoder == Speed)
                feedPage(speed, revPage(0, time, count));
            else if (c.decoder == Cadence)
                feedPage(cadence, revPage(0, time, count));
            else if (c.decoder == CombinedWheel)
                feedPage(combined, combinedPage(0, 0, time, count));
            else
                feedPage(combined, combinedPage(time, count, 0, 0));
        });
        turning.turn(4, 60);  // 4 turns, the last at 4 s (event time 4096)
        const State before = state();
        ASSERT_EQ(before.rpm, 60) << c.name;
        turning.turn(5, 0, false);  // asleep 5 s
        turning.startAgain();
        turning.turn(1.1, c.rpmUnheard, false);  // 4 or 5 turns by 1 s (event time 1024)
        turning.turn(0.25, 0);                   // heard again
        const State after = state();
        EXPECT_EQ(after.revolutions, before.revolutions) << c.name;
        EXPECT_EQ(after.time, before.time) << c.name;
        EXPECT_EQ(after.rpm, 60) << c.name << ": the last rate, as old as it was";
        turning.turn(2, 60);
        EXPECT_EQ(state().rpm, 60) << c.name << ": the next pair";
    }
}

TEST(SpeedDecoders, NumberedPagesAreDecodedFromTheirFirstChange) {
    platform::ManualRuntime runtime;
    VLBikeSpeedSensor speed;
    speed.setDeviceNumber(0x0102);
    const auto p0 = dataBuffer(revPage(0, 0, 0));
    Page page2 = revPage(2, 1024, 1);
    page2[1] = 9;
    page2[2] = 0x34;
    page2[3] = 0x12;
    const auto p2 = dataBuffer(page2);
    speed.processMessage(&p0);
    speed.processMessage(&p2);
    EXPECT_EQ(speed.pageState(), 2);
    auto raw = std::dynamic_pointer_cast<VLBikeSpeedRawData>(speed.getRawData());
    EXPECT_EQ(raw->commonData()->manufacturerId(), 9);
    EXPECT_EQ(raw->commonData()->serialNumberUpper(), 0x1234);
    EXPECT_EQ(raw->commonData()->serialNumberLower(), 0x0102);
    EXPECT_EQ(raw->totalWheelRevolutions(), 1);
}

}  // namespace

// The connector's reset of every sensor's data: a rate the sensor measured before it is gone, and
// nothing of it reads as a live value (a rate of 0 dated by the last page before the reset would
// show a wheel that turns as stopped) until a new pair of events gives a rate again.
TEST(SpeedDecoders, AResetLeavesNoRateShownLive) {
    enum Decoder { Speed, Cadence, Combined };
    const struct {
        const char* name;
        Decoder decoder;
    } cases[] = {{"speed", Speed}, {"cadence", Cadence}, {"speed and cadence", Combined}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualRuntime runtime;
        VLBikeSpeedSensor speed;
        VLBikeCadenceSensor cadence;
        VLBikeSpeedCadenceSensor combined;
        VLAntDevice& device = c.decoder == Speed     ? static_cast<VLAntDevice&>(speed)
                              : c.decoder == Cadence ? static_cast<VLAntDevice&>(cadence)
                                                     : static_cast<VLAntDevice&>(combined);
        // One revolution a second, a page every quarter of a second.
        auto feed = [&](uint16_t time, uint16_t count) {
            feedPage(device, c.decoder == Combined ? combinedPage(time, count, time, count)
                                                   : revPage(0, time, count));
            runtime.advanceSeconds(0.25);
        };
        feed(0, 10);
        for (uint16_t n = 1; n <= 3; ++n)
            for (int page = 0; page < 4; ++page)
                feed(static_cast<uint16_t>(1024 * n), static_cast<uint16_t>(10 + n));
        ASSERT_GT(device.getData()->lastDataTime(), 0);

        device.reset();
        auto data = device.getData();
        EXPECT_EQ(data->lastDataTime(), 0);
        EXPECT_TRUE(data->isDataStale());
        if (auto both = std::dynamic_pointer_cast<VLBikeSpeedCadenceData>(data)) {
            EXPECT_EQ(both->lastWheelDataTime(), 0);
            EXPECT_EQ(both->lastCadenceDataTime(), 0);
        }
    }
}
