// ANT+ fitness-equipment and calorimeter decoders.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "AntPageBuffers.h"
#include "VLConnector/ant/profiles/VLCalorieSensor.h"
#include "VLConnector/ant/profiles/VLFitnessEquipmentSensor.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/NotificationCenter.h"

namespace {

Page general(uint8_t elapsed, uint8_t distance, uint8_t heartRate, uint8_t state) {
    return {16, 25, elapsed, distance, 0xE8, 0x03, heartRate, state};
}

Page bike(uint8_t cadence, uint16_t power, uint8_t state) {
    return {21,   0, 0, 0, cadence, static_cast<uint8_t>(power), static_cast<uint8_t>(power >> 8),
            state};
}

std::shared_ptr<VLFitnessEquipmentData> snapshot(VLFitnessEquipmentSensor& fe) {
    return std::dynamic_pointer_cast<VLFitnessEquipmentData>(fe.getData());
}

// The machine heard steadily for `seconds`, four pages a second, none of them its data pages.
void steadily(VLFitnessEquipmentSensor& fe, platform::ManualRuntime& runtime, double seconds) {
    const auto manufacturer = dataBuffer(Page{80, 0xFF, 0xFF, 1, 0x20, 0x01, 0x10, 0x00});
    for (double t = 0; t < seconds; t += 0.25) {
        runtime.advanceSeconds(0.25);
        fe.processMessage(&manufacturer);
    }
}

class FitnessEquipmentTest : public ::testing::Test {
  protected:
    platform::ManualRuntime runtime;
    VLFitnessEquipmentSensor fe;
    int notices = 0;
    platform::NotificationObserver observer =
        platform::NotificationCenter::defaultCenter().addObserver(
            VLHighPrioritySensorDataNotification, nullptr,
            [this](const platform::Notification&) { ++notices; });

    void feed(const Page& page) {
        const auto b = dataBuffer(page);
        fe.processMessage(&b);
    }
};

TEST_F(FitnessEquipmentTest, RollingCountersAndDistanceValidity) {
    feed(general(250, 10, 0, 0x04));
    runtime.advanceSeconds(2);  // as long as the elapsed time counts across its rollover
    feed(general(2, 20, 0, 0x04));
    auto data = snapshot(fe);
    EXPECT_FLOAT_EQ(data->accumTime(), 2.0f);  // 8 quarter seconds
    EXPECT_EQ(data->accumDistance(), 10u);
    EXPECT_FLOAT_EQ(data->instSpeed(), 1.0f);
    EXPECT_EQ(data->equipmentType(), 25);
    EXPECT_EQ(data->lapNumber(), 1);
    // Distance not valid: stored as 0, and nothing is added while it stays clear.
    feed(general(4, 30, 0, 0x00));
    feed(general(6, 40, 0, 0x00));
    data = snapshot(fe);
    EXPECT_EQ(data->accumDistance(), 10u);
    EXPECT_EQ(data->debugRawElapsedDistance(), 0);
    // Valid again: the first reading primes, the next one counts.
    feed(general(8, 50, 0, 0x04));
    EXPECT_EQ(snapshot(fe)->accumDistance(), 10u);
    feed(general(10, 55, 0, 0x04));
    EXPECT_EQ(snapshot(fe)->accumDistance(), 15u);
}

// The rolling counters: each one's page with the counter at `value` and the state byte `state`
// (equipment state in bits 4-6), the capability bit that says it is valid (none for the elapsed
// time), and its total in the counter's own units.
struct RollingCounter {
    const char* name;
    std::function<Page(uint8_t value, uint8_t state)> page;
    uint8_t validBit;
    std::function<double(const std::shared_ptr<VLFitnessEquipmentData>&)> accumulated;
};

const RollingCounter kRollingCounters[] = {
    {"elapsed time", [](uint8_t v, uint8_t st) { return general(v, 0, 0, st); }, 0,
     [](const auto& d) { return d->accumTime() * 4.0; }},
    {"distance", [](uint8_t v, uint8_t st) { return general(0, v, 0, st); }, 0x04,
     [](const auto& d) { return double(d->accumDistance()); }},
    {"treadmill descent", [](uint8_t v, uint8_t st) { return Page{19, 0, 0, 0, 0, v, 0, st}; },
     0x02, [](const auto& d) { return d->treadmillAccumNegVertDist() * 10.0; }},
    {"treadmill climb", [](uint8_t v, uint8_t st) { return Page{19, 0, 0, 0, 0, 0, v, st}; }, 0x01,
     [](const auto& d) { return d->treadmillAccumPosVertDist() * 10.0; }},
    {"elliptical climb", [](uint8_t v, uint8_t st) { return Page{20, 0, v, 0, 0, 0, 0, st}; }, 0x02,
     [](const auto& d) { return d->ellipticalAccumPosVertDist() * 10.0; }},
    {"elliptical strides", [](uint8_t v, uint8_t st) { return Page{20, 0, 0, v, 0, 0, 0, st}; },
     0x01, [](const auto& d) { return double(d->ellipticalAccumStrides()); }},
    {"rower strokes", [](uint8_t v, uint8_t st) { return Page{22, 0, 0, v, 0, 0, 0, st}; }, 0x01,
     [](const auto& d) { return double(d->rowerAccumStrokes()); }},
};

// Every rolling counter guarded by a "valid" bit grows only between two valid readings: a
// capability bit that flickers adds nothing.
TEST(FitnessEquipmentDecoder, GuardedCountersIgnoreInvalidReadings) {
    const struct {
        uint8_t value;
        bool valid;
        double total;
    } steps[] = {{250, true, 0},                   // primes
                 {4, true, 10},                    // across the rollover
                 {30, false, 10},                  // invalid: nothing
                 {40, false, 10}, {50, true, 10},  // valid again: primes again
                 {55, true, 15},  {60, false, 15}, {70, true, 15}, {72, true, 17}};
    for (const auto& c : kRollingCounters) {
        if (!c.validBit)
            continue;
        platform::ManualRuntime runtime;
        VLFitnessEquipmentSensor fe;
        for (const auto& s : steps) {
            const auto b = dataBuffer(c.page(s.value, s.valid ? c.validBit : 0));
            fe.processMessage(&b);
            // A rollover takes its time: 2 s of other pages, steadily heard.
            steadily(fe, runtime, 2);
            EXPECT_NEAR(c.accumulated(snapshot(fe)), s.total, 1e-3)
                << c.name << " after " << int{s.value} << (s.valid ? "" : " (invalid)");
        }
    }
}

// A machine that ends a workout and starts another goes back to ready, its counters back to 0:
// the fall is no rollover. Every rolling counter starts again from the new workout's first
// reading, and grows by what the machine counts in it; a pause (finished) goes on counting.
TEST(FitnessEquipmentDecoder, ANewWorkoutPrimesEveryCounter) {
    enum : uint8_t { kReady = 0x20, kInUse = 0x30, kFinished = 0x40 };
    const struct {
        uint8_t value;
        uint8_t state;
        double total;
    } steps[] = {{150, kInUse, 0},                          // primes
                 {200, kInUse, 50},  {210, kFinished, 60},  // a pause counts on
                 {220, kInUse, 70},  {0, kReady, 70},       // a new workout: no rollover
                 {0, kReady, 70},    {8, kInUse, 78},       // counted from its first reading
                 {250, kInUse, 320}, {4, kInUse, 330}};     // a rollover in it still counts
    for (const auto& c : kRollingCounters) {
        platform::ManualRuntime runtime;
        VLFitnessEquipmentSensor fe;
        for (const auto& s : steps) {
            const auto b = dataBuffer(c.page(s.value, static_cast<uint8_t>(s.state | c.validBit)));
            fe.processMessage(&b);
            // A rollover of the elapsed time takes its time: 3 s of other pages, steadily heard.
            steadily(fe, runtime, 3);
            EXPECT_NEAR(c.accumulated(snapshot(fe)), s.total, 1e-3)
                << c.name << " after " << int{s.value} << " in state " << (s.state >> 4);
        }
    }
}

// A new workout the counter's own page did not see start: the machine told it was ready only on
// another page (the bike's), or kept the last workout's totals while ready and went back to 0 as
// the workout began. A fall at the first reading of a workout is the machine starting from 0,
// never a rollover; a machine that goes on from its last totals is counted from them.
TEST(FitnessEquipmentDecoder, ANewWorkoutSeenOnAnyPageIsNoRollover) {
    enum : uint8_t { kReady = 0x20, kInUse = 0x30 };
    const struct {
        bool readyOnBikePage;  // instead of the counter's page
        uint8_t value;
        uint8_t state;
        double total;
    } steps[] = {{false, 150, kInUse, 0},  {false, 200, kInUse, 50},
                 {true, 0, kReady, 50},                                // ready, told elsewhere
                 {false, 8, kInUse, 58},   {false, 20, kInUse, 70},    // counted from 0
                 {false, 20, kReady, 70},  {false, 5, kInUse, 75},     // totals kept while ready
                 {false, 30, kInUse, 100}, {false, 30, kReady, 100},   // a machine that goes on
                 {false, 40, kInUse, 110}, {false, 250, kInUse, 320},  // from its last totals
                 {false, 4, kInUse, 330}};                             // a rollover still counts
    for (const auto& c : kRollingCounters) {
        platform::ManualRuntime runtime;
        VLFitnessEquipmentSensor fe;
        for (const auto& s : steps) {
            const auto b = dataBuffer(
                s.readyOnBikePage ? bike(0, 0, s.state)
                                  : c.page(s.value, static_cast<uint8_t>(s.state | c.validBit)));
            fe.processMessage(&b);
            // A rollover of the elapsed time takes its time: 3 s of other pages, steadily heard.
            steadily(fe, runtime, 3);
            EXPECT_NEAR(c.accumulated(snapshot(fe)), s.total, 1e-3)
                << c.name << " after " << int{s.value} << " in state " << (s.state >> 4)
                << (s.readyOnBikePage ? " on the bike page" : "");
        }
    }
}

// A machine may start a new workout with no ready state heard (it was ready between two pages,
// or while out of reach): its counters fall back to 0 from anywhere in their range. The elapsed
// time tells that from a rollover, which takes as long as it counts: every counter then starts
// from 0, and rollovers in the new workout count on as before.
TEST(FitnessEquipmentDecoder, ANewWorkoutWithNoReadyStateHeardIsNoRollover) {
    constexpr uint8_t kInUseWithDistance = 0x34;
    for (int restartAfterPages : {122, 250, 20}) {
        SCOPED_TRACE(restartAfterPages);
        platform::ManualRuntime runtime;
        VLFitnessEquipmentSensor fe;
        // Four pages a second, a quarter second and a metre each.
        int counted = 0;
        auto ride = [&](int pages, int from) {
            for (int i = 0; i < pages; ++i) {
                const auto value = static_cast<uint8_t>(from + i);
                const auto b = dataBuffer(general(value, value, 0, kInUseWithDistance));
                fe.processMessage(&b);
                runtime.advanceSeconds(0.25);
            }
        };
        ride(restartAfterPages + 1, 0);  // the first page primes
        counted += restartAfterPages;
        ride(300, 1);  // the new workout's first page is its first quarter second
        counted += 300;
        auto data = snapshot(fe);
        EXPECT_NEAR(data->accumTime(), counted * 0.25, 1e-3);
        EXPECT_EQ(data->accumDistance(), static_cast<uint32_t>(counted));
    }
}

// A machine heard steadily that starts a new workout, its ready state unheard and its general
// page not yet come: each counter's own page tells it, as its fall is more than the machine can
// count in a quarter second. It counts from 0, never as a rollover.
TEST(FitnessEquipmentDecoder, ACounterThatFellFurtherThanItCanCountIsNoRollover) {
    constexpr uint8_t kInUse = 0x30;
    for (const auto& c : kRollingCounters) {
        platform::ManualRuntime runtime;
        VLFitnessEquipmentSensor fe;
        const auto state = static_cast<uint8_t>(kInUse | c.validBit);
        for (int value = 90; value <= 100; ++value) {  // the first reading primes
            feedPage(fe, c.page(static_cast<uint8_t>(value), state));
            runtime.advanceSeconds(0.25);
        }
        feedPage(fe, c.page(3, state));
        EXPECT_NEAR(c.accumulated(snapshot(fe)), 13, 1e-3) << c.name;
    }
}

// A rower out of reach for a while may start a new workout meanwhile, its ready state unheard:
// its counters fall, and whichever page comes first after the silence, they count from 0, never
// as a rollover. A fall after steady reception is a rollover.
TEST(FitnessEquipmentDecoder, ACounterThatFellAfterASilenceCountsFromZero) {
    constexpr uint8_t kInUse = 0x35;  // in use, distance and strokes valid
    struct Case {
        const char* name;
        double silence;
        bool rowerPageFirst;
        uint8_t strokesBefore, strokesAfter;
        uint32_t strokesAdded;
    };
    const Case cases[] = {
        {"rower page first after 5 s of silence", 5, true, 215, 2, 2},
        {"general page first after 5 s of silence", 5, false, 215, 2, 2},
        {"a rollover after steady reception", 0.25, true, 255, 0, 1},
        {"rower page first, started again while heard steadily", 0.25, true, 215, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualRuntime runtime;
        VLFitnessEquipmentSensor fe;
        auto rower = [&](uint8_t strokes) {
            return dataBuffer(Page{22, 0, 0, strokes, 24, 150, 0, kInUse});
        };
        // 40 s of rowing at 24 strokes a minute, a page each quarter second, general pages
        // between rower pages.
        for (int i = 0; i < 160; ++i) {
            const auto quarter = static_cast<uint8_t>(20 + i);
            const auto strokes = static_cast<uint8_t>(c.strokesBefore - 15 + i / 10);
            const auto b = i % 2 ? dataBuffer(general(quarter, quarter, 0, kInUse)) : rower(strokes);
            fe.processMessage(&b);
            runtime.advanceSeconds(0.25);
        }
        const uint32_t before = snapshot(fe)->rowerAccumStrokes();
        runtime.advanceSeconds(c.silence - 0.25);
        if (!c.rowerPageFirst) {
            const auto g = dataBuffer(general(8, 8, 0, kInUse));
            fe.processMessage(&g);
        }
        const auto r = rower(c.strokesAfter);
        fe.processMessage(&r);
        EXPECT_EQ(snapshot(fe)->rowerAccumStrokes() - before, c.strokesAdded);
    }
}

TEST_F(FitnessEquipmentTest, HeartBeatsFromRateAndElapsedTime) {
    feed(general(0, 0, 120, 0x04));
    runtime.advanceSeconds(1.2);
    feed(general(4, 0, 120, 0x04));
    auto data = snapshot(fe);
    EXPECT_EQ(data->heartrateAccumBeatCount(), 2u);
    // The time base moved by the two beats only, keeping the remainder.
    runtime.advanceSeconds(0.35);
    feed(general(5, 0, 120, 0x04));
    EXPECT_EQ(snapshot(fe)->heartrateAccumBeatCount(), 3u);
    // A rate not known counts nothing, and its time is not counted at the next rate either.
    runtime.advanceSeconds(1.5);
    feed(general(6, 0, 0, 0x04));
    EXPECT_EQ(snapshot(fe)->heartrateAccumBeatCount(), 3u);
    runtime.advanceSeconds(1.5);
    feed(general(7, 0, 60, 0x04));
    EXPECT_EQ(snapshot(fe)->heartrateAccumBeatCount(), 3u);
    runtime.advanceSeconds(2.0);
    feed(general(8, 0, 60, 0x04));
    EXPECT_EQ(snapshot(fe)->heartrateAccumBeatCount(), 5u);
}

// A minute at a rate of 0 or one the equipment does not know adds nothing, then or when a valid
// rate returns: the totals grow only by what was measured.
TEST(FitnessEquipmentDecoder, APauseAddsNothingNowOrLater) {
    using Snapshot = std::shared_ptr<VLFitnessEquipmentData>;
    struct Case {
        const char* name;
        std::function<Page(uint8_t rate)> page;
        uint8_t paused;
        std::function<uint32_t(const Snapshot&)> total;
    };
    const auto heart = [](uint8_t rate) { return general(0, 0, rate, 0x04); };
    const auto crank = [](uint8_t rate) { return bike(rate, 100, 0); };
    const auto beats = [](const Snapshot& d) { return d->heartrateAccumBeatCount(); };
    const auto turns = [](const Snapshot& d) { return d->bikeAccumCrankRevolutions(); };
    const Case cases[] = {
        {"heart rate 0", heart, 0, beats},     {"heart rate 0xFF", heart, 0xFF, beats},
        {"heart rate 230", heart, 230, beats}, {"heart rate 255", heart, 255, beats},
        {"cadence 0", crank, 0, turns},        {"cadence 0xFF", crank, 0xFF, turns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualRuntime runtime;
        VLFitnessEquipmentSensor fe;
        // Pages four times a second for the given time.
        auto feedFor = [&](double seconds, uint8_t rate) {
            for (int i = 0; i < static_cast<int>(seconds * 4); ++i) {
                runtime.advanceSeconds(0.25);
                const auto b = dataBuffer(c.page(rate));
                fe.processMessage(&b);
            }
        };
        const auto first = dataBuffer(c.page(60));
        fe.processMessage(&first);
        feedFor(11, 60);
        EXPECT_EQ(c.total(snapshot(fe)), 11u);
        feedFor(60, c.paused);
        EXPECT_EQ(c.total(snapshot(fe)), 11u);
        // The page that ends the pause starts the count again.
        feedFor(0.75, 60);  // less than one beat or turn since the pause ended
        EXPECT_EQ(c.total(snapshot(fe)), 11u);
        feedFor(1.5, 60);
        EXPECT_EQ(c.total(snapshot(fe)), 13u);
    }
}

TEST_F(FitnessEquipmentTest, StationaryBikeTorqueAndCrankEstimates) {
    feed(bike(90, 200, 0));
    for (int i = 0; i < 4; ++i) {
        runtime.advanceSeconds(0.25);
        feed(bike(90, 200, 0));
    }
    auto data = snapshot(fe);
    EXPECT_NEAR(data->bikeAccumTorque(), 200.0 / (2 * M_PI), 0.01);
    EXPECT_EQ(data->bikeAccumCrankRevolutions(), 1u);  // 1 s at 90 rpm: one whole turn
    EXPECT_EQ(data->bikeInstPower(), 200);
    EXPECT_EQ(data->bikeCadence(), 90);
}

TEST(FitnessEquipmentDecoder, StationaryBikeValuesNotKnownAccumulateNothing) {
    platform::ManualRuntime runtime;
    constexpr double kTorquePerSecondAt200W = 200.0 / (2 * M_PI);
    struct Case {
        const char* what;
        uint8_t cadence;
        uint16_t power;
        double torqueAdded;  // over the 10 s of the case
        uint32_t revolutionsAdded;
        double torqueAfter;  // after one more second at 60 rpm and 200 W
        uint32_t revolutionsAfter;
    } cases[] = {
        // A value known again counts from its first page on: 0.75 s of the second.
        {"power not known", 60, 0xFFFF, 0.0, 10, 0.75 * kTorquePerSecondAt200W, 11},
        {"cadence not known", 0xFF, 200, 10 * kTorquePerSecondAt200W, 0,
         11 * kTorquePerSecondAt200W, 0},
        {"neither known", 0xFF, 0xFFFF, 0.0, 0, 0.75 * kTorquePerSecondAt200W, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VLFitnessEquipmentSensor fe;
        auto feedFor = [&](double seconds, uint8_t cadence, uint16_t power) {
            for (int i = 0; i < static_cast<int>(seconds * 4); ++i) {
                runtime.advanceSeconds(0.25);
                const auto b = dataBuffer(bike(cadence, power, 0));
                fe.processMessage(&b);
            }
        };
        const auto first = dataBuffer(bike(60, 200, 0));
        fe.processMessage(&first);
        feedFor(10, c.cadence, c.power);
        auto data = snapshot(fe);
        EXPECT_NEAR(data->bikeAccumTorque(), c.torqueAdded, 0.1);
        EXPECT_EQ(data->bikeAccumCrankRevolutions(), c.revolutionsAdded);
        // Known again: only the time since then counts.
        feedFor(1, 60, 200);
        data = snapshot(fe);
        EXPECT_NEAR(data->bikeAccumTorque(), c.torqueAfter, 0.1);
        EXPECT_EQ(data->bikeAccumCrankRevolutions(), c.revolutionsAfter);
    }
}

// A rate, cadence, power or speed the machine sends as "invalid" (heart rate 0xFF, cadence 0xFF,
// power and speed 0xFFFF) is none in the snapshot, never 255 bpm, 65535 W or 65.535 m/s; a known
// one is shown as sent, up to the fastest speed the page holds (65.534 m/s).
TEST(FitnessEquipmentDecoder, ValuesTheMachineDoesNotKnowAreNone) {
    platform::ManualRuntime runtime;
    const auto speedInMillimetres = [](const VLFitnessEquipmentData& d) {
        return static_cast<int>(std::lround(d.instSpeed() * 1000.0));
    };
    struct Case {
        const char* what;
        Page page;
        std::function<int(const VLFitnessEquipmentData&)> read;
        int shown;
    };
    const Case cases[] = {
        {"heart rate invalid", general(4, 0, 0xFF, 0x34),
         [](const VLFitnessEquipmentData& d) { return d.heartrate(); }, 0},
        {"heart rate", general(4, 0, 131, 0x37),
         [](const VLFitnessEquipmentData& d) { return d.heartrate(); }, 131},
        {"speed invalid", Page{16, 25, 4, 0, 0xFF, 0xFF, 0xFF, 0x34}, speedInMillimetres, 0},
        {"fastest speed", Page{16, 25, 4, 0, 0xFE, 0xFF, 0xFF, 0x34}, speedInMillimetres, 65534},
        {"speed", Page{16, 25, 4, 0, 0xE8, 0x03, 0xFF, 0x34}, speedInMillimetres, 1000},
        {"treadmill cadence invalid", Page{19, 0, 0, 0, 0xFF, 0, 0, 0x30},
         [](const VLFitnessEquipmentData& d) { return d.treadmillCadence(); }, 0},
        {"elliptical cadence and power invalid", Page{20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x30},
         [](const VLFitnessEquipmentData& d) {
             return d.ellipticalCadence() + d.ellipticalInstPower();
         },
         0},
        {"bike cadence invalid", bike(0xFF, 180, 0x30),
         [](const VLFitnessEquipmentData& d) { return d.bikeCadence(); }, 0},
        {"bike power invalid", bike(85, 0xFFFF, 0x30),
         [](const VLFitnessEquipmentData& d) { return d.bikeInstPower(); }, 0},
        {"bike cadence and power", bike(85, 180, 0x30),
         [](const VLFitnessEquipmentData& d) { return d.bikeCadence() + d.bikeInstPower(); },
         265},
        {"rower cadence and power invalid", Page{22, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x30},
         [](const VLFitnessEquipmentData& d) { return d.rowerCadence() + d.rowerInstPower(); },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VLFitnessEquipmentSensor fe;
        const auto b = dataBuffer(c.page);
        fe.processMessage(&b);
        EXPECT_EQ(c.read(*snapshot(fe)), c.shown);
    }
}

TEST_F(FitnessEquipmentTest, StateAndLapChangesPostTheNotice) {
    feed(general(0, 0, 0, 0x20));
    EXPECT_EQ(notices, 0);  // the first page only records the state
    feed(general(1, 0, 0, 0xA0));
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(snapshot(fe)->lapNumber(), 2);
    feed(general(2, 0, 0, 0xA0));
    EXPECT_EQ(notices, 1);
    feed(bike(80, 100, 0x30));  // a new state from page 21 shows in the snapshot
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(snapshot(fe)->equipmentState(), 3);
    EXPECT_EQ(snapshot(fe)->lapNumber(), 3);  // bit 7 went back to 0: a toggle too
}

TEST(CalorimeterDecoder, PagesAndConfidence) {
    platform::ManualRuntime runtime;
    VLCalorieSensor cal;
    const auto p1 = dataBuffer({1, 0, 0x10, 0x00, 0x20, 0x01, 0x30, 0x00});
    const auto p2 = dataBuffer({2, 7, 0x05, 0x00, 0x06, 0x00, 0, 0});
    const auto other = dataBuffer({80, 0xFF, 0xFF, 1, 2, 3, 4, 5});
    EXPECT_TRUE(cal.processMessage(&p1));
    EXPECT_TRUE(cal.processMessage(&p2));
    EXPECT_TRUE(cal.processMessage(&other));
    auto data = std::dynamic_pointer_cast<VLCalorieData>(cal.getData());
    EXPECT_EQ(data->usBurnRate(), 0x10);
    EXPECT_EQ(data->usTotalCalories(), 0x120);
    EXPECT_EQ(data->usElapsedTime(), 0x30);
    EXPECT_EQ(data->confidence(), 3);
    EXPECT_EQ(data->usAvgBurnRate(), 5);
    EXPECT_EQ(data->usSmartCal(), 6);
}

}  // namespace
