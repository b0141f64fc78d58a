// ANT+ bike power decoder: power-only, wheel torque, crank torque and CTF pages, calibration
// pages and the snapshots.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "AntPageBuffers.h"
#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/NotificationCenter.h"

namespace {

Page powerOnly(uint8_t events, uint16_t accumulated, uint8_t cadence = 90, uint8_t pedal = 0xFF,
               uint16_t instant = 200) {
    return {0x10,
            events,
            pedal,
            cadence,
            static_cast<uint8_t>(accumulated),
            static_cast<uint8_t>(accumulated >> 8),
            static_cast<uint8_t>(instant),
            static_cast<uint8_t>(instant >> 8)};
}

Page torquePage(uint8_t page, uint8_t events, uint8_t ticks, uint8_t cadence, uint16_t period,
                uint16_t torque) {
    return {page,
            events,
            ticks,
            cadence,
            static_cast<uint8_t>(period),
            static_cast<uint8_t>(period >> 8),
            static_cast<uint8_t>(torque),
            static_cast<uint8_t>(torque >> 8)};
}

Page ctfPage(uint8_t events, uint16_t slope, uint16_t time, uint16_t ticks) {
    return {0x20,
            events,
            static_cast<uint8_t>(slope >> 8),
            static_cast<uint8_t>(slope),
            static_cast<uint8_t>(time >> 8),
            static_cast<uint8_t>(time),
            static_cast<uint8_t>(ticks >> 8),
            static_cast<uint8_t>(ticks)};
}

Page ctfOffsetPage(uint16_t offset) {
    return {0x01,
            0x10,
            0x01,
            0xFF,
            0xFF,
            0xFF,
            static_cast<uint8_t>(offset >> 8),
            static_cast<uint8_t>(offset)};
}

// The page of the event before a torque page's first (a second earlier, one event and revolution
// fewer): the meter is heard while its event time changes, so that first event is dated. The
// event the first page of a meter carries may be of any age, and the first pair tells no rate.
Page torquePageBefore(uint8_t page, uint8_t events, uint8_t ticks, uint8_t cadence, uint16_t period,
                      uint16_t torque) {
    return torquePage(page, static_cast<uint8_t>(events - 1), static_cast<uint8_t>(ticks - 1),
                      cadence, static_cast<uint16_t>(period - 2048), torque);
}
Page ctfPageBefore(uint8_t events, uint16_t slope, uint16_t time, uint16_t ticks) {
    return ctfPage(static_cast<uint8_t>(events - 1), slope, static_cast<uint16_t>(time - 2000),
                   static_cast<uint16_t>(ticks - 500));
}

class PowerDecoderTest : public ::testing::Test {
  protected:
    platform::ManualRuntime runtime;
    VLBikePowerSensor power;

    // A page a second after the one before, as a meter in reach sends them (and the channel
    // hands on one of every four).
    void feed(const Page& page, double after = 1.0) {
        runtime.advanceSeconds(after);
        const auto b = dataBuffer(page);
        power.processMessage(&b);
    }
    std::shared_ptr<VLBikePowerData> data() {
        return std::dynamic_pointer_cast<VLBikePowerData>(power.getData());
    }
    std::shared_ptr<VLBikePowerRawData> raw() {
        return std::dynamic_pointer_cast<VLBikePowerRawData>(power.getRawData());
    }
};

TEST_F(PowerDecoderTest, PowerOnlyKindAfterSixPagesAndRollovers) {
    feed(powerOnly(250, 65530));
    feed(powerOnly(4, 20), 2);  // 10 events in 2 s, 26 W accumulated
    auto r = raw()->powerOnlyData();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->averagePower(), 2u);
    // Still kind 0: the snapshot shows nothing yet, the older fields already do.
    auto d = data();
    EXPECT_EQ(d->sensorType(), 0);
    EXPECT_EQ(d->instantPower(), 0);
    EXPECT_EQ(d->ucInstCadence(), 90);
    EXPECT_EQ(d->ulAveragePower(), 2u);
    for (int i = 0; i < 4; ++i)
        feed(powerOnly(static_cast<uint8_t>(5 + i), static_cast<uint16_t>(220 + 200 * i)));
    EXPECT_EQ(power.powerSensorType(), 1);
    d = data();
    EXPECT_EQ(d->instantPower(), 200);
    EXPECT_EQ(d->instantCadence(), 90);
    EXPECT_TRUE(d->cadenceSupported());
    EXPECT_FLOAT_EQ(d->accumulatedPower(), 26 + 200 + 200 + 200 + 200);
    EXPECT_EQ(d->accumulatedEventCount(), 14u);
}

TEST_F(PowerDecoderTest, CrankTorqueKindAndValues) {
    feed(powerOnly(1, 100));
    feed(torquePageBefore(0x12, 1, 1, 60, 2048, 1000));
    feed(torquePage(0x12, 1, 1, 60, 2048, 1000));
    EXPECT_EQ(power.powerSensorType(), 2);
    feed(torquePage(0x12, 2, 2, 60, 4096, 1000 + 32 * 20));  // 1 s, 20 Nm
    auto d = data();
    EXPECT_EQ(d->sensorType(), 2);
    EXPECT_EQ(d->instantCadence(), 60);
    // 20 Nm at 1 revolution per second: 2 pi x 20 = 125.7 W.
    EXPECT_EQ(d->instantPower(), (((32u * 20 / 2) * 804) / 2048));
    auto crank = raw()->crankTorqueData();
    ASSERT_TRUE(crank);
    EXPECT_EQ(crank->averageCadence(), 60u);
    EXPECT_EQ(crank->averageTorque(), 20u);
    EXPECT_FLOAT_EQ(crank->accumulatedTorque(), 20.0f);
    feed(powerOnly(2, 200));  // a power-only page does not take the kind back
    EXPECT_EQ(power.powerSensorType(), 2);
}

// A crank torque meter need not send its instantaneous cadence (0xFF, "invalid"): its crank
// events tell it, and the cadence shown is theirs, never 255 rpm.
TEST_F(PowerDecoderTest, CrankTorqueWithoutItsCadenceShowsTheCadenceOfItsEvents) {
    feed(torquePageBefore(0x12, 1, 1, 0xFF, 2048, 1000));
    feed(torquePage(0x12, 1, 1, 0xFF, 2048, 1000));
    feed(torquePage(0x12, 3, 3, 0xFF, 4096, 1000 + 32 * 40));  // two revolutions in 1 s
    auto d = data();
    EXPECT_TRUE(d->cadenceSupported());
    EXPECT_EQ(d->instantCadence(), 120);
    feed(torquePage(0x12, 4, 4, 85, 4096 + 1446, 1000 + 32 * 60));
    EXPECT_EQ(data()->instantCadence(), 85);  // its own, once it sends it
}

TEST_F(PowerDecoderTest, CrankPageWithEventsButNoPeriodZeroesThenResumesFromTheKeptValues) {
    // A steady 60 rpm at 20 Nm: one event per 2048 period units, 640 torque units per event.
    feed(torquePageBefore(0x12, 1, 1, 60, 2048, 1000));
    feed(torquePage(0x12, 1, 1, 60, 2048, 1000));
    feed(torquePage(0x12, 2, 2, 60, 4096, 1640));
    const uint32_t steadyPower = ((640u / 2) * 804) / 2048;
    EXPECT_EQ(raw()->crankTorqueData()->averageCadence(), 60u);
    feed(torquePage(0x12, 3, 3, 60, 4096, 1640));
    auto crank = raw()->crankTorqueData();
    EXPECT_EQ(crank->averagePower(), 0u);
    EXPECT_EQ(crank->averageCadence(), 0u);
    // The next differences come from the values kept (4096, 1640), not from 0: no spike.
    feed(torquePage(0x12, 4, 4, 60, 6144, 2280));
    crank = raw()->crankTorqueData();
    EXPECT_EQ(crank->averageCadence(), 60u);
    EXPECT_EQ(crank->averageTorque(), 20u);
    EXPECT_EQ(crank->averagePower(), steadyPower);
    feed(torquePage(0x12, 5, 5, 60, 8192, 2920));
    EXPECT_EQ(raw()->crankTorqueData()->averageCadence(), 60u);
    EXPECT_EQ(data()->instantPower(), static_cast<int16_t>(steadyPower));
}

TEST_F(PowerDecoderTest, WheelTorqueStopsAfterTwelveRepeats) {
    feed(torquePageBefore(0x11, 1, 1, 80, 1000, 100));
    feed(torquePage(0x11, 1, 1, 80, 1000, 100));
    feed(torquePage(0x11, 2, 2, 80, 2024, 420));
    auto wheel = raw()->wheelTorqueData();
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->wheelRPM(), 120);  // 2048 / 1024 x 60
    EXPECT_NE(wheel->averagePower(), 0u);
    EXPECT_EQ(wheel->distance(), 2u);
    for (int i = 0; i < 11; ++i)
        feed(torquePage(0x11, 2, 2, 80, 2024, 420));
    EXPECT_NE(raw()->wheelTorqueData()->averagePower(), 0u);
    feed(torquePage(0x11, 2, 2, 80, 2024, 420));
    wheel = raw()->wheelTorqueData();
    EXPECT_EQ(wheel->averagePower(), 0u);
    EXPECT_EQ(wheel->averageSpeed(), 0u);
    EXPECT_EQ(wheel->wheelRPM(), 120);  // kept
    EXPECT_TRUE(data()->isWheelRevolutionSupported());
}

// A meter that stops counting events (a rider who stops pedalling on a meter that updates once
// per revolution) sends its last page again and again, its power included: twelve repeats of its
// event count, about three seconds, and it is taken as stopped, its power shown as 0.
TEST(PowerDecoderStop, APowerWhoseEventsStopDropsToNothingAfterTwelveRepeats) {
    struct Case {
        const char* name;
        Page before, first, second;  // three events a second apart, at about 150 W
    };
    const Case cases[] = {
        {"power-only", powerOnly(0, 850, 90, 0xFF, 150), powerOnly(1, 1000, 90, 0xFF, 150),
         powerOnly(2, 1150, 90, 0xFF, 150)},
        // One revolution a second at 23.9 Nm (764/32).
        {"crank torque", torquePage(0x12, 0, 0, 60, 0, 236), torquePage(0x12, 1, 1, 60, 2048, 1000),
         torquePage(0x12, 2, 2, 60, 4096, 1764)},
        // 478 Hz above the offset of 100 Hz at a slope of 20 Nm/Hz: 23.9 Nm.
        {"crank torque frequency", ctfPage(0, 200, 0, 422), ctfPage(1, 200, 2000, 1000),
         ctfPage(2, 200, 4000, 1578)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualRuntime runtime;
        VLBikePowerSensor power;
        auto feed = [&](const Page& page) {
            runtime.advanceSeconds(0.25);
            const auto b = dataBuffer(page);
            power.processMessage(&b);
            return std::dynamic_pointer_cast<VLBikePowerData>(power.getData())->instantPower();
        };
        // Six pages make a power-only meter's kind known; a torque meter's first event is dated
        // by the page after it. Four pages a second, each event's repeated until the next.
        for (int i = 0; i < 6; ++i)
            feed(c.before);
        for (int i = 0; i < 4; ++i)
            feed(c.first);
        EXPECT_NEAR(feed(c.second), 150, 3);
        for (int repeat = 1; repeat < 12; ++repeat)
            EXPECT_NEAR(feed(c.second), 150, 3) << "repeat " << repeat;
        EXPECT_EQ(feed(c.second), 0) << "the twelfth repeat";
    }
}

TEST_F(PowerDecoderTest, CtfOffsetFilter) {
    feed(ctfOffsetPage(500));
    EXPECT_EQ(power.ctfOffset(), 500);  // the first is taken at once
    struct Step {
        double after;
        uint16_t offset;
        uint16_t expected;
    } steps[] = {
        {1, 550, 500},                 // 10 % higher: never
        {1, 475, 500},                 // 5 % lower: never
        {1, 525, 500},                 // 5 % higher, series only 3 s old
        {1, 525, 500}, {1, 525, 525},  // 5 s of unbroken series
    };
    for (const auto& s : steps) {
        feed(ctfOffsetPage(s.offset), s.after);
        EXPECT_EQ(power.ctfOffset(), s.expected);
    }
    feed(ctfOffsetPage(530), 4);  // a gap starts a new series
    EXPECT_EQ(power.ctfOffset(), 525);
    EXPECT_EQ(raw()->calibrationData()[0], 0x10);
}

TEST_F(PowerDecoderTest, CtfValuesAndAStalledTimestamp) {
    feed(ctfOffsetPage(500));
    feed(ctfPageBefore(1, 200, 0, 0));
    feed(ctfPage(1, 200, 0, 0));
    feed(ctfPage(2, 200, 2000, 1000));  // 1 s: 60 rpm, 1000 Hz - 500 = 500 Hz
    auto ctf = raw()->crankTorqueFreqData();
    ASSERT_TRUE(ctf);
    EXPECT_EQ(ctf->averageCadence(), 60u);
    EXPECT_EQ(ctf->torqueFrequency(), 500u);
    EXPECT_EQ(ctf->averageTorque(), 25u);  // 500 x 10 / 200
    EXPECT_EQ(ctf->averagePower(), 157u);  // 25 x 60 x pi / 30
    // Events but no time: treated as a page without a new event (no division by zero).
    feed(ctfPage(3, 200, 2000, 1500));
    EXPECT_EQ(raw()->crankTorqueFreqData()->averagePower(), 157u);
    EXPECT_TRUE(std::isfinite(data()->accumulatedPower()));
}

TEST_F(PowerDecoderTest, CtfAtOrBelowTheOffsetIsNoTorque) {
    feed(ctfOffsetPage(500));
    feed(ctfPageBefore(1, 200, 0, 0));
    feed(ctfPage(1, 200, 0, 0));
    feed(ctfPage(2, 200, 2000, 1000));  // 500 Hz above the offset: 25 Nm
    const float accumulated = raw()->crankTorqueFreqData()->accumulatedTorque();
    EXPECT_FLOAT_EQ(accumulated, 25.0f);
    // A rider coasting: the measured frequency falls to the offset or below it.
    struct Case {
        uint16_t ticksPerSecond;
    } cases[] = {{500}, {400}, {0}};
    uint8_t events = 2;
    uint16_t time = 2000, ticks = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticksPerSecond);
        time = static_cast<uint16_t>(time + 2000);
        ticks = static_cast<uint16_t>(ticks + c.ticksPerSecond);
        feed(ctfPage(++events, 200, time, ticks));
        auto ctf = raw()->crankTorqueFreqData();
        EXPECT_EQ(ctf->averageCadence(), 60u);
        EXPECT_EQ(ctf->torqueFrequency(), 0u);
        EXPECT_EQ(ctf->averageTorque(), 0u);
        EXPECT_EQ(ctf->averagePower(), 0u);
        EXPECT_FLOAT_EQ(ctf->accumulatedTorque(), accumulated);
        auto d = data();
        EXPECT_EQ(d->instantPower(), 0);
        EXPECT_EQ(d->ulAveragePower(), 0u);
        EXPECT_DOUBLE_EQ(d->accumulatedTorque(), accumulated);
    }
}

TEST_F(PowerDecoderTest, WheelRateBeyondSixteenBitsSaturates) {
    struct Case {
        uint16_t period;  // 1/2048 s for one wheel event
        uint16_t rpm;
    } cases[] = {
        {1, 0xFFFF},  // 122,880 rpm
        {2, 61440},   // the largest that fits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        power.reset();
        feed(torquePageBefore(0x11, 1, 1, 80, 1000, 100));
        feed(torquePage(0x11, 1, 1, 80, 1000, 100));
        feed(torquePage(0x11, 2, 2, 80, static_cast<uint16_t>(1000 + c.period), 120));
        EXPECT_EQ(raw()->wheelTorqueData()->wheelRPM(), c.rpm);
        EXPECT_EQ(data()->instantWheelRPM(), c.rpm);
    }
}

// A meter measuring 250 W at 60 rpm, one event a second, four pages a second. It starts its
// counters again from 0, now at 150 W: after a silence of 5 s (its counters started high enough
// to roll over while it was in reach), or power cycled within a second, while the channel keeps
// its track, with every counter just short of its turn (so that each fall reads as a rollover
// of no more than it could count meanwhile). Nothing of their fall is counted, and the power
// shown is what it measures, never the average of before the restart dated by a page after it,
// nor a rollover's (from its first page back: the page's own power, or none until the next
// event). A rollover after steady reception still counts.
TEST(PowerDecoderRestart, AMeterThatStartsItsCountersAgainAfterASilence) {
    enum Kind { PowerOnly, CrankTorque, WheelTorque, TorqueFrequency };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {{"power-only", PowerOnly},
                          {"crank torque", CrankTorque},
                          {"wheel torque", WheelTorque},
                          {"crank torque frequency", TorqueFrequency}};
    struct Counters {
        uint32_t events, accumulated, period, torque;
    };
    struct Restart {
        const char* name;
        Counters base;  // the counters before the restart, at its first page
        double riddenSeconds, silentSeconds;
    };
    const Restart restarts[] = {
        {"after a silence of 5 s", {250, 64000, 60000, 65000}, 20, 5},
        // Four pages unheard; every counter falls to 0 from just short of its turn, within what
        // a rollover could count in that time: events 254, accumulated power 62536 (1500 W read
        // as a rollover), period or time stamp 64536 (64344 of the torque frequency meter),
        // torque 65000 (63492 torque ticks): two events in half a second, 215 W read as one.
        {"power cycled within a second, just short of the turn", {250, 61536, 56344, 59908}, 5, 1},
    };
    for (const auto& restart : restarts)
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(restart.name);
        platform::ManualRuntime runtime;
        VLBikePowerSensor power;
        auto page = [&](const Counters& base, uint32_t n, bool strong) {
            const auto events = static_cast<uint8_t>(base.events + n);
            const uint16_t watts = strong ? 250 : 150;
            switch (c.kind) {
                case PowerOnly:
                    return powerOnly(events, static_cast<uint16_t>(base.accumulated + watts * n),
                                     60, 0xFF, watts);
                case CrankTorque:
                case WheelTorque:
                    // At one revolution a second: 150 W is 23.9 Nm a revolution, 250 W 39.8 Nm,
                    // in 1/32 Nm.
                    return torquePage(c.kind == CrankTorque ? 0x12 : 0x11, events, events, 60,
                                      static_cast<uint16_t>(base.period + 2048 * n),
                                      static_cast<uint16_t>(base.torque + (strong ? 1273 : 764) * n));
                case TorqueFrequency:
                    // 478 Hz (796 Hz) above the offset of 100 Hz at a slope of 20 Nm/Hz: 23.9 Nm
                    // (39.8 Nm).
                    return ctfPage(events, 200, static_cast<uint16_t>(base.period + 2000 * n),
                                   static_cast<uint16_t>(base.torque + (strong ? 896 : 578) * n));
            }
            return Page{};
        };
        int most = 0;
        std::vector<int> shownAfter;
        auto ride = [&](const Counters& base, double seconds, bool strong) {
            for (uint32_t quarter = 0; quarter < seconds * 4; ++quarter) {
                runtime.advanceSeconds(0.25);
                const auto b = dataBuffer(page(base, quarter / 4, strong));
                power.processMessage(&b);
                auto data = std::dynamic_pointer_cast<VLBikePowerData>(power.getData());
                most = std::max(most, int{data->instantPower()});
                if (!strong)
                    shownAfter.push_back(data->instantPower());
            }
        };
        ride(restart.base, restart.riddenSeconds, true);
        const auto before = std::dynamic_pointer_cast<VLBikePowerData>(power.getData());
        EXPECT_NEAR(before->instantPower(), 250, 2);
        runtime.advanceSeconds(restart.silentSeconds);
        ride({0, 0, 0, 0}, 10, false);
        const auto after = std::dynamic_pointer_cast<VLBikePowerData>(power.getData());
        EXPECT_NEAR(after->instantPower(), 150, 2);
        EXPECT_LE(most, 252);
        for (size_t i = 0; i < shownAfter.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i) + " after the silence");
            EXPECT_TRUE(shownAfter[i] == 0 || std::abs(shownAfter[i] - 150) <= 2)
                << shownAfter[i] << " W shown";
        }
        if (c.kind == PowerOnly) {
            // Events before and 10 s after, each of 150 W after.
            EXPECT_NEAR(after->accumulatedPower() - before->accumulatedPower(), 150 * 9, 150);
            EXPECT_EQ(after->accumulatedEventCount() - before->accumulatedEventCount(), 9u);
        }
    }
}

// A meter at 60 rpm and 150 W (one revolution a second, 23.9 Nm), four pages a second, that
// stops and then turns once more, or goes out of reach while the rider goes on: its
// accumulated period (1/2048 s) or time stamp (1/2000 s) comes round every 32 s. The revolution
// after a stop is as slow as the stop was long, however many times the period came round; after a
// silence longer than that, with nothing to tell how often it came round, the rate waits for the
// next pair of events.
TEST(PowerDecoderLongGap, ARateAcrossAGapIsTheTruthOrWaitsForTheNextPair) {
    struct Case {
        const char* name;
        uint8_t page;  // crank torque, wheel torque or crank torque frequency
        uint32_t gapSeconds;
        bool heard;  // pages arrive through the gap (a stop) or none (out of reach, riding on)
        // The torque ticks of the torque frequency meter may have come round in the gap (they
        // could run far faster than they did): its revolution after the stop tells nothing.
        bool known = true;
    };
    const Case cases[] = {
        {"crank, stop within one span", 0x12, 10, true},
        // Exactly one span: the period equals the last one's, and only the count tells it.
        {"crank, stop of exactly one span", 0x12, 32, true},
        {"crank, stop just over one span", 0x12, 33, true},
        {"crank, stop over two spans", 0x12, 70, true},
        {"crank, out of reach over one span", 0x12, 40, false},
        {"wheel, stop within one span", 0x11, 10, true},
        {"wheel, stop of exactly one span", 0x11, 32, true},
        {"wheel, stop just over one span", 0x11, 33, true},
        {"wheel, stop over two spans", 0x11, 70, true},
        {"wheel, out of reach over one span", 0x11, 40, false},
        {"torque frequency, stop within one span", 0x20, 10, true},
        {"torque frequency, stop just over one span", 0x20, 33, true, false},
        {"torque frequency, stop over two spans", 0x20, 70, true, false},
        {"torque frequency, out of reach over one span", 0x20, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualRuntime runtime;
        VLBikePowerSensor power;
        uint32_t events = 0, period = 0, torque = 0;
        uint32_t mostRate = 0, mostPower = 0;
        auto rate = [&] {
            auto r = std::dynamic_pointer_cast<VLBikePowerRawData>(power.getRawData());
            switch (c.page) {
                case 0x12:
                    return r->crankTorqueData()->averageCadence();
                case 0x11:
                    return uint32_t{r->wheelTorqueData()->wheelRPM()};
                default:
                    return r->crankTorqueFreqData()->averageCadence();
            }
        };
        auto watts = [&] {
            auto r = std::dynamic_pointer_cast<VLBikePowerRawData>(power.getRawData());
            switch (c.page) {
                case 0x12:
                    return r->crankTorqueData()->averagePower();
                case 0x11:
                    return r->wheelTorqueData()->averagePower();
                default:
                    return r->crankTorqueFreqData()->averagePower();
            }
        };
        // The torque frequency meter's time stamp is in 1/2000 s; its torque ticks run at the
        // offset of 100 Hz while the crank carries no torque, 578 Hz at 23.9 Nm (slope 20).
        const bool frequency = c.page == 0x20;
        auto send = [&](uint8_t cadence) {
            const auto b = dataBuffer(
                frequency
                    ? ctfPage(static_cast<uint8_t>(events), 200, static_cast<uint16_t>(period),
                              static_cast<uint16_t>(torque))
                    : torquePage(c.page, static_cast<uint8_t>(events), static_cast<uint8_t>(events),
                                 cadence, static_cast<uint16_t>(period),
                                 static_cast<uint16_t>(torque)));
            power.processMessage(&b);
            mostRate = std::max(mostRate, rate());
            mostPower = std::max(mostPower, watts());
        };
        auto turn = [&](uint32_t seconds) {
            ++events;
            period += (frequency ? 2000 : 2048) * seconds;
            torque += frequency ? 100 * (seconds - 1) + 578 : 764;
        };
        auto ride = [&](uint32_t seconds) {
            for (uint32_t quarter = 1; quarter <= seconds * 4; ++quarter) {
                runtime.advanceSeconds(0.25);
                if (quarter % 4 == 0)
                    turn(1);
                send(60);
            }
        };
        ride(10);
        ASSERT_EQ(rate(), 60u);
        ASSERT_NEAR(watts(), 150u, 2);
        if (c.heard) {
            for (uint32_t quarter = 1; quarter < c.gapSeconds * 4; ++quarter) {
                runtime.advanceSeconds(0.25);
                send(0);
            }
            runtime.advanceSeconds(0.25);
            turn(c.gapSeconds);
            send(60 / c.gapSeconds);
            // The torque over the revolution, at its cadence; the torque frequency meter tells
            // the average torque over the stop, at the average cadence.
            const double gap = c.gapSeconds;
            if (c.known) {
                EXPECT_NEAR(rate(), 60 / gap, 1);
                EXPECT_NEAR(watts(), frequency ? 150 / (gap * gap) : 150 / gap, 1);
            } else {
                // Still the stop's.
                EXPECT_EQ(rate(), 0u);
                EXPECT_EQ(watts(), 0u);
            }
        } else {
            runtime.advanceSeconds(c.gapSeconds);
            for (uint32_t second = 0; second < c.gapSeconds; ++second)
                turn(1);
            send(60);
        }
        ride(5);
        EXPECT_EQ(rate(), 60u);
        EXPECT_NEAR(watts(), 150u, 2);
        EXPECT_LE(mostRate, 60u);
        EXPECT_LE(mostPower, 152u);
    }
}

// A torque frequency meter's torque ticks run at its offset and faster with the torque; they come
// round after 65536. Over a long interval between two events (a long stop, or a rider waiting
// with a foot on the pedal) they may have come round, and the torque the wrapped count gives is
// not the torque: the event adds nothing to the totals. Over a short one it adds the truth.
TEST(PowerDecoderLongGap, TorqueTicksThatMayHaveComeRoundTellNothing) {
    struct Case {
        const char* name;
        uint16_t slope;       // tenths of a hertz per Nm
        uint32_t gapSeconds;  // from the last event to the next
        double heldTorque;    // Nm on the pedal while the crank stands
        bool known;
    };
    const Case cases[] = {
        {"a 10 s stop", 200, 10, 0, true},
        {"a 120 s stop: the ticks came round once", 200, 120, 0, false},
        {"100 s at a red light, 40 Nm on the pedal", 500, 100, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualRuntime runtime;
        VLBikePowerSensor power;
        power.setCalibrationOffset(600);
        uint32_t events = 0, time = 0;
        double ticks = 0;
        auto send = [&] {
            runtime.advanceSeconds(0.25);
            const auto b = dataBuffer(ctfPage(static_cast<uint8_t>(events), c.slope,
                                              static_cast<uint16_t>(time),
                                              static_cast<uint16_t>(std::llround(ticks))));
            power.processMessage(&b);
        };
        const double hertzPerNm = c.slope / 10.0;
        auto turn = [&](uint32_t seconds, double heldTorque) {
            ++events;
            time += 2000 * seconds;
            ticks += (600 + hertzPerNm * heldTorque) * (seconds - 1) + 600 + hertzPerNm * 24;
        };
        for (int second = 0; second < 5; ++second) {  // 60 rpm at 24 Nm
            for (int quarter = 0; quarter < 3; ++quarter)
                send();
            turn(1, 24);
            send();
        }
        auto ctf = [&] {
            return std::dynamic_pointer_cast<VLBikePowerRawData>(power.getRawData())
                ->crankTorqueFreqData();
        };
        ASSERT_EQ(ctf()->averageTorque(), 24u);
        const float torqueBefore = ctf()->accumulatedTorque();
        const uint32_t eventsBefore = ctf()->accumulatedCrankTicks();
        for (uint32_t quarter = 1; quarter < c.gapSeconds * 4; ++quarter)
            send();
        turn(c.gapSeconds, c.heldTorque);
        send();
        const double averageTorque = (c.heldTorque * (c.gapSeconds - 1) + 24) / c.gapSeconds;
        if (c.known) {
            EXPECT_EQ(ctf()->accumulatedCrankTicks(), eventsBefore + 1);
            EXPECT_NEAR(ctf()->accumulatedTorque() - torqueBefore, averageTorque, 0.05);
        } else {
            EXPECT_EQ(ctf()->accumulatedCrankTicks(), eventsBefore);
            EXPECT_FLOAT_EQ(ctf()->accumulatedTorque(), torqueBefore);
        }
    }
}

TEST_F(PowerDecoderTest, PedalPowerAndTorqueEffectiveness) {
    feed(powerOnly(1, 0, 90, 0x32));
    auto po = raw()->powerOnlyData();
    EXPECT_TRUE(po->pedalPowerSupported());
    EXPECT_FALSE(po->pedalDifferentiation());
    EXPECT_FLOAT_EQ(po->pedalPowerContributionPercent(), 0.5f);
    feed(powerOnly(2, 0, 90, 0xB2));
    EXPECT_TRUE(raw()->powerOnlyData()->pedalDifferentiation());
    // A share above 100 % is none of the profile's: no pedal power, as 0xFF says.
    for (uint8_t pedal : {uint8_t{0x65}, uint8_t{0xE5}, uint8_t{0x7F}}) {
        feed(powerOnly(3, 0, 90, pedal));
        SCOPED_TRACE(pedal);
        EXPECT_FALSE(raw()->powerOnlyData()->pedalPowerSupported());
        EXPECT_FLOAT_EQ(raw()->powerOnlyData()->pedalPowerContributionPercent(), 0.0f);
    }
    feed(powerOnly(4, 0, 90, 0xE4));
    EXPECT_TRUE(raw()->powerOnlyData()->pedalPowerSupported());
    EXPECT_FLOAT_EQ(raw()->powerOnlyData()->pedalPowerContributionPercent(), 1.0f);
    feed({0x13, 1, 0xFF, 200, 10, 0xFF, 0xFF, 0xFF});
    auto d = data();
    EXPECT_FLOAT_EQ(d->leftTorqueEffectiveness(), -1.0f);
    EXPECT_FLOAT_EQ(d->rightTorqueEffectiveness(), 100.0f);
    EXPECT_FLOAT_EQ(d->leftPedalSmoothness(), 5.0f);
}

// A meter that measures the smoothness of both pedals together says so with 0xFE in the right
// pedal's field: that is no right pedal's value, and the left field holds the combined one. A
// value beyond 100 % (200 half-percents) is none of the profile's.
TEST_F(PowerDecoderTest, PedalSmoothnessAndEffectivenessCodesAreNoValues) {
    struct Case {
        const char* name;
        Page page;
        float leftTorque, rightTorque, leftSmoothness, rightSmoothness;
    };
    const Case cases[] = {
        {"each pedal", {0x13, 1, 160, 150, 50, 44, 0xFF, 0xFF}, 80.0f, 75.0f, 25.0f, 22.0f},
        {"combined smoothness", {0x13, 2, 160, 150, 48, 0xFE, 0xFF, 0xFF}, 80.0f, 75.0f, 24.0f,
         -1.0f},
        {"none known", {0x13, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1.0f, -1.0f, -1.0f, -1.0f},
        {"the whole range", {0x13, 4, 0, 200, 200, 0, 0xFF, 0xFF}, 0.0f, 100.0f, 100.0f, 0.0f},
        {"beyond the range", {0x13, 5, 201, 0xFE, 0xFD, 230, 0xFF, 0xFF}, -1.0f, -1.0f, -1.0f,
         -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.page);
        auto d = data();
        EXPECT_FLOAT_EQ(d->leftTorqueEffectiveness(), c.leftTorque);
        EXPECT_FLOAT_EQ(d->rightTorqueEffectiveness(), c.rightTorque);
        EXPECT_FLOAT_EQ(d->leftPedalSmoothness(), c.leftSmoothness);
        EXPECT_FLOAT_EQ(d->rightPedalSmoothness(), c.rightSmoothness);
    }
}

TEST_F(PowerDecoderTest, CalibrationPagesFillTheRawRecord) {
    int notices = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        VLBikePowerCalibrationNotification, nullptr,
        [&](const platform::Notification&) { ++notices; });
    feed({0x01, 0xAC, 0x01, 0xFF, 0xFF, 0xFF, 0x34, 0x12});
    auto cal = raw()->calibrationData();
    EXPECT_EQ(cal, (VLBikePowerRawData::CalibrationData{0xAC, 0x01, 0xFF, 0xFF, 0xFF, 0x34, 0x12}));
    feed({0x01, 0x12, 0x03, 0x10, 0x00, 0xF0, 0xFF, 0x00});
    cal = raw()->calibrationData();
    // Byte 1 packs enable, status and the configuration bits (still 0xFF from the page before).
    EXPECT_EQ(cal, (VLBikePowerRawData::CalibrationData{0x12, 0xFF, 0x10, 0x00, 0xF0, 0xFF, 0x00}));
    EXPECT_EQ(notices, 2);
}

// Without a radio a calibration request is refused and nothing waits: the transfer events of
// the channel stay the channel's.
TEST_F(PowerDecoderTest, CalibrationRequestWithoutARadioIsRefused) {
    EXPECT_FALSE(power.setCalibration({0xAA, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(power.isWaitingForCalibrationAck());
    EXPECT_FALSE(power.processEvent(0x06, nullptr));
    EXPECT_FALSE(power.processEvent(0x05, nullptr));
}

}  // namespace
