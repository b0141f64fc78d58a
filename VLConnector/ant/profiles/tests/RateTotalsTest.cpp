// Totals the ANT+ decoders count from a rate and the time between pages: the fitness
// equipment's heart beats, crank revolutions and torque, and the power meter's crank revolutions
// from its power-only and wheel torque pages. A pause, a value the sensor does not know and a
// silence (the equipment stops sending while the rider rests) add nothing, then or later.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "AntPageBuffers.h"
#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/ant/profiles/VLFitnessEquipmentSensor.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

// One total: the decoder that counts it, its page for a rate (events per minute, or watts for
// the torque) and the page's running count n, and the total read from the decoder.
struct Total {
    const char* name;
    std::function<std::shared_ptr<VLAntDevice>()> make;
    std::function<Page(uint16_t rate, uint8_t n)> page;
    uint16_t riding;
    uint16_t notKnown;
    std::function<double(VLAntDevice&)> read;
    double afterRiding;      // after the first 10 s
    double afterComingBack;  // after 2 s more, once the silence is over
    // After 2 s more once a silence of ten minutes is over, where it differs (negative: the same).
    double afterComingBackFromSilence = -1;
    double afterSilence() const {
        return afterComingBackFromSilence < 0 ? afterComingBack : afterComingBackFromSilence;
    }
};

double fitness(VLAntDevice& d, double (*field)(const VLFitnessEquipmentData&)) {
    auto data = std::dynamic_pointer_cast<VLFitnessEquipmentData>(d.getData());
    return field(*data);
}

double powerRaw(VLAntDevice& d, bool wheel) {
    auto raw = std::dynamic_pointer_cast<VLBikePowerRawData>(d.getRawData());
    if (wheel)
        return raw->wheelTorqueData()->calculatedCrankTicks();
    // The estimate as it stands (the snapshot's crank fields are left out while the cadence is
    // not known).
    return std::dynamic_pointer_cast<VLBikePowerData>(d.getData())->fpCalculatedCrankTicks();
}

const double kTorquePerSecondAt200W = 200.0 / (2 * M_PI);

const Total kTotals[] = {
    {"fitness equipment heart beats", [] { return std::make_shared<VLFitnessEquipmentSensor>(); },
     [](uint16_t rate, uint8_t n) {
         return Page{16, 25, n, 0, 0xE8, 0x03, static_cast<uint8_t>(rate), 0x04};
     },
     60, 0xFF,
     [](VLAntDevice& d) {
         return fitness(d, [](const VLFitnessEquipmentData& f) {
             return double(f.heartrateAccumBeatCount());
         });
     },
     10, 11},
    {"fitness equipment crank revolutions",
     [] { return std::make_shared<VLFitnessEquipmentSensor>(); },
     [](uint16_t rate, uint8_t) {
         return Page{21, 0, 0, 0, static_cast<uint8_t>(rate), 100, 0, 0};
     },
     60, 0xFF,
     [](VLAntDevice& d) {
         return fitness(d, [](const VLFitnessEquipmentData& f) {
             return double(f.bikeAccumCrankRevolutions());
         });
     },
     10, 11},
    {"fitness equipment torque at 200 W",
     [] { return std::make_shared<VLFitnessEquipmentSensor>(); },
     [](uint16_t watts, uint8_t) {
         return Page{21, 0, 0, 0, 60, static_cast<uint8_t>(watts), static_cast<uint8_t>(watts >> 8),
                     0};
     },
     200, 0xFFFF,
     [](VLAntDevice& d) {
         return fitness(
             d, [](const VLFitnessEquipmentData& f) { return double(f.bikeAccumTorque()); });
     },
     10 * kTorquePerSecondAt200W, 11.75 * kTorquePerSecondAt200W},
    // Counted from the first page on, although only the sixth tells that the meter is a
    // power-only sensor.
    {"power-only crank revolutions", [] { return std::make_shared<VLBikePowerSensor>(); },
     [](uint16_t cadence, uint8_t n) {
         return Page{0x10, n, 0xFF, static_cast<uint8_t>(cadence), n, 0, 200, 0};
     },
     60, 0xFF, [](VLAntDevice& d) { return powerRaw(d, false); }, 10, 11.75},
    {"wheel torque crank revolutions", [] { return std::make_shared<VLBikePowerSensor>(); },
     [](uint16_t cadence, uint8_t n) {
         const auto period = static_cast<uint16_t>(n * 1024);
         return Page{0x11,
                     n,
                     n,
                     static_cast<uint8_t>(cadence),
                     static_cast<uint8_t>(period),
                     static_cast<uint8_t>(period >> 8),
                     static_cast<uint8_t>(n * 32),
                     0};
     },
     // After ten minutes without a page the wheel period's first pair cannot tell its interval
     // (the first event came at some moment of the silence): one page fewer counts.
     60, 0xFF, [](VLAntDevice& d) { return powerRaw(d, true); }, 10, 11.75, 11.5},
};

}  // namespace

// 10 s of riding, a rest (5 s of pages saying 0, or "not known", or none at all), ten minutes
// without a page, then 2 s of riding: the total grows by what was ridden, never by the rest.
TEST(RateTotals, ARestAndASilenceAddNothingThenOrLater) {
    enum class Rest { AtZero, NotKnown, Silent };
    for (const auto& total : kTotals) {
        for (Rest rest : {Rest::AtZero, Rest::NotKnown, Rest::Silent}) {
            SCOPED_TRACE(std::string(total.name) + (rest == Rest::AtZero     ? ", a rest at 0"
                                                    : rest == Rest::NotKnown ? ", not known"
                                                                             : ", no pages"));
            platform::ManualRuntime runtime;
            auto decoder = total.make();
            uint8_t n = 0;
            auto feed = [&](uint16_t rate) {
                const auto b = dataBuffer(total.page(rate, n++));
                decoder->processMessage(&b);
            };
            // Pages four times a second for the given time.
            auto feedFor = [&](double seconds, uint16_t rate) {
                for (int i = 0; i < static_cast<int>(seconds * 4); ++i) {
                    runtime.advanceSeconds(0.25);
                    feed(rate);
                }
            };
            feed(total.riding);
            feedFor(10, total.riding);
            EXPECT_NEAR(total.read(*decoder), total.afterRiding, 0.01);
            if (rest != Rest::Silent)
                feedFor(5, rest == Rest::AtZero ? 0 : total.notKnown);
            runtime.advanceSeconds(600);
            EXPECT_NEAR(total.read(*decoder), total.afterRiding, 0.01);
            // The first page after the silence starts the count again.
            feedFor(2, total.riding);
            EXPECT_NEAR(total.read(*decoder), total.afterSilence(), 0.01);
        }
    }
}

// A wheel torque sensor that does not know the cadence (0xFF) counts no crank revolution and
// claims no cadence support; one that knows it does both.
TEST(RateTotals, AWheelTorqueCadenceNotKnownCountsAndClaimsNothing) {
    for (uint8_t cadence : {0xFF, 90}) {
        SCOPED_TRACE(int{cadence});
        platform::ManualRuntime runtime;
        VLBikePowerSensor power;
        for (uint8_t n = 0; n <= 240; ++n) {  // a minute
            const auto period = static_cast<uint16_t>(n * 1024);
            const auto b =
                dataBuffer({0x11, n, n, cadence, static_cast<uint8_t>(period),
                            static_cast<uint8_t>(period >> 8), static_cast<uint8_t>(n * 32), 0});
            power.processMessage(&b);
            runtime.advanceSeconds(0.25);
        }
        auto data = std::dynamic_pointer_cast<VLBikePowerData>(power.getData());
        auto wheel =
            std::dynamic_pointer_cast<VLBikePowerRawData>(power.getRawData())->wheelTorqueData();
        const bool known = cadence != 0xFF;
        EXPECT_NEAR(wheel->calculatedCrankTicks(), known ? 90.0 : 0.0, 0.01);
        EXPECT_EQ(data->cadenceSupported(), known);
        EXPECT_EQ(data->isCrankRevolutionSupported(), known);
        EXPECT_NEAR(data->crankRevolutions(), known ? 90.0 : 0.0, 0.01);
        EXPECT_NEAR(data->fpCalculatedCrankTicks(), known ? 90.0 : 0.0, 0.01);
    }
}

// A power meter whose rider stops sends its last page again and again (the event count stays),
// with the cadence of the last event in it: those repeats are no new reading, so the stop counts
// no crank revolution, then or when the rider rides on.
TEST(RateTotals, AStopWithTheLastPageRepeatedAddsNothing) {
    for (const auto& total : kTotals) {
        const std::string name = total.name;
        if (name.find("power-only") == std::string::npos &&
            name.find("wheel torque") == std::string::npos)
            continue;
        SCOPED_TRACE(name);
        platform::ManualRuntime runtime;
        auto decoder = total.make();
        uint8_t n = 0;
        auto feed = [&](uint8_t count) {
            const auto b = dataBuffer(total.page(total.riding, count));
            decoder->processMessage(&b);
        };
        feed(n++);
        for (int i = 0; i < 40; ++i) {
            runtime.advanceSeconds(0.25);
            feed(n++);
        }
        EXPECT_NEAR(total.read(*decoder), total.afterRiding, 0.01);
        const uint8_t last = static_cast<uint8_t>(n - 1);
        for (int i = 0; i < 240; ++i) {  // a minute standing still
            runtime.advanceSeconds(0.25);
            feed(last);
        }
        EXPECT_NEAR(total.read(*decoder), total.afterRiding, 0.01);
        for (int i = 0; i < 8; ++i) {
            runtime.advanceSeconds(0.25);
            feed(n++);
        }
        EXPECT_NEAR(total.read(*decoder), total.afterComingBack, 0.01);
    }
}

// A gap between two pages counts as long as the channel may miss pages without going back to
// search: 2 s of missed pages and one period (2.25 s on the fitness equipment's 4 Hz channel,
// 2.2497 s on the power meter's 8182).
TEST(RateTotals, AGapCountsOnlyUpToTheChannelsDropToSearch) {
    struct Case {
        const char* total;
        double gap;
        double added;  // at 60 rpm
    };
    const Case cases[] = {
        {"fitness equipment crank revolutions", 2.0, 2},
        {"fitness equipment crank revolutions", 2.2, 2},
        {"fitness equipment crank revolutions", 2.3, 0},
        {"wheel torque crank revolutions", 2.2, 2.2},
        {"wheel torque crank revolutions", 2.26, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.total) + " after " + std::to_string(c.gap) + " s");
        const Total* total = nullptr;
        for (const auto& t : kTotals)
            if (std::string(t.name) == c.total)
                total = &t;
        ASSERT_NE(total, nullptr);
        platform::ManualRuntime runtime;
        auto decoder = total->make();
        uint8_t n = 0;
        auto feed = [&] {
            const auto b = dataBuffer(total->page(total->riding, n++));
            decoder->processMessage(&b);
        };
        for (int i = 0; i <= 8; ++i) {  // 2 s
            feed();
            runtime.advanceSeconds(0.25);
        }
        const double before = total->read(*decoder);
        EXPECT_NEAR(before, 2.0, 0.01);
        runtime.advanceSeconds(c.gap - 0.25);
        feed();
        EXPECT_NEAR(total->read(*decoder) - before, c.added, 0.01);
    }
}

// A meter that updates once per crank revolution (power-only) or per wheel revolution (wheel
// torque) repeats its page between events, four pages a second. The time between two events
// counts, at the page's cadence, while the pages keep coming: slow pedalling is ridden time. A
// silence longer than the channel's drop to search counts nothing, nor does a stop: the twelfth
// page in a row with the same event count, after which the decoder shows the wheel stopped, or
// for the crank of a power-only meter, once also the revolution its cadence promised is overdue.
TEST(RateTotals, SlowEventsCountWhileThePagesKeepComing) {
    struct Case {
        const char* name;
        const char* total;
        uint16_t cadence;
        int pagesPerEvent;
        double silenceFrom, silenceTo;  // no pages after the first and before the second
        double added;                   // in 62 s
        // The wheel period of each wheel event, in pages: the time between events, or for a
        // wheel that stood still between quick turns, less.
        int wheelPeriodPages = 2;
    };
    const Case cases[] = {
        {"24 rpm, an event every 2.5 s", "power-only crank revolutions", 24, 10, 0, 0, 24},
        {"20 rpm, an event every 3 s", "power-only crank revolutions", 20, 12, 0, 0, 20},
        {"24 rpm, a silence of 2.5 s in one stretch", "power-only crank revolutions", 24, 10, 30,
         32.5, 23},
        {"18 rpm, an event every 13 pages", "power-only crank revolutions", 18, 13, 0, 0,
         19 * 3.25 * 18 / 60},
        {"the same page 13 times in a row at 60 rpm: stopped", "power-only crank revolutions", 60,
         13, 0, 0, 0},
        {"12 rpm shown, an event every 6 s: stopped between", "power-only crank revolutions", 12,
         24, 0, 0, 0},
        {"wheel events every 2.5 s at 24 rpm", "wheel torque crank revolutions", 24, 10, 0, 0, 24,
         10},
        {"a silence of 2.5 s between wheel events", "wheel torque crank revolutions", 24, 10, 30,
         32.5, 23, 10},
        {"the same wheel page 12 times in a row: stopped", "wheel torque crank revolutions", 24, 13,
         0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Total* total = nullptr;
        for (const auto& t : kTotals)
            if (std::string(t.name) == c.total)
                total = &t;
        ASSERT_NE(total, nullptr);
        platform::ManualRuntime runtime;
        auto decoder = total->make();
        for (int page = 0; page <= 62 * 4; ++page) {
            const double at = page * 0.25;
            if (at > c.silenceFrom && at < c.silenceTo) {
                runtime.advanceSeconds(0.25);
                continue;
            }
            const auto events = page / c.pagesPerEvent;
            Page p = total->page(c.cadence, static_cast<uint8_t>(events));
            if (p[0] == 0x11) {
                const auto period = static_cast<uint16_t>(events * c.wheelPeriodPages * 512);
                p[4] = static_cast<uint8_t>(period);
                p[5] = static_cast<uint8_t>(period >> 8);
            }
            const auto b = dataBuffer(p);
            decoder->processMessage(&b);
            runtime.advanceSeconds(0.25);
        }
        EXPECT_NEAR(total->read(*decoder), c.added, 0.01);
    }
}

// A power-only meter that updates once per crank revolution, on its own period (8182/32768 s):
// each page carries the revolutions made by its time and the cadence of the last one, and between
// them it repeats its last page, cadence and all. Below 20 rpm a revolution takes longer than
// twelve pages; the cadence the meter shows is still ridden, and every revolution it makes is
// counted, also the first one after the rider slows below what the last cadence promised. The
// same meter stopping for 10 s, its last page repeated, adds nothing for the stop.
TEST(RateTotals, APowerOnlyMeterCountsEveryCadenceItShows) {
    const double period = VLBikePowerSensor::kChannelPeriod / 32768.0;
    struct Case {
        const char* name;
        int rpm;
        int rpmBetween;  // from 30 s on, for `seconds`; 0: a stop
        double seconds;
    };
    const Case cases[] = {
        {"60 rpm", 60, 60, 10},
        {"20 rpm", 20, 20, 10},
        {"19 rpm", 19, 19, 10},
        {"17 rpm", 17, 17, 10},
        {"15 rpm", 15, 15, 10},
        {"12 rpm", 12, 12, 10},
        {"5 rpm", 5, 5, 10},
        {"17 rpm with a stop", 17, 0, 10},
        {"60 rpm with a stop", 60, 0, 10},
        // Two, three and one revolutions at the slower pace.
        {"60 rpm slowing to 8 rpm and back", 60, 8, 15},
        {"30 rpm slowing to 12 rpm and back", 30, 12, 15},
        {"20 rpm slowing to 4 rpm and back", 20, 4, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualRuntime runtime;
        auto decoder = std::make_shared<VLBikePowerSensor>();
        const double from = 30, to = 30 + c.seconds;
        const bool stops = c.rpmBetween == 0;
        // Revolutions made by `t`, and the pace of the one that ends at `t`.
        auto made = [&](double t) {
            const double between = std::clamp(t - from, 0.0, to - from);
            return (std::min(t, from) * c.rpm + between * c.rpmBetween +
                    std::max(t - to, 0.0) * c.rpm) /
                   60.0;
        };
        auto paceOf = [&](int revolution) {
            const double before = made(from), by = made(to);
            return revolution <= before + 1e-9 || revolution > by + 1e-9 ? c.rpm : c.rpmBetween;
        };
        // The time from the first page to the page of the last revolution, at the cadence each
        // revolution's page shows, less the stretch across the stop.
        double expected = 0;
        double lastEventAt = 0;
        int revolutions = 0;
        int shown = c.rpm;
        for (int n = 0; n * period < 62; ++n) {
            const double at = n * period;
            const int now = static_cast<int>(std::floor(made(at) + 1e-9));
            if (now != revolutions) {
                shown = paceOf(now);
                if (!(stops && lastEventAt <= to && at > to))
                    expected += (at - lastEventAt) * shown / 60.0;
                revolutions = now;
                lastEventAt = at;
            }
            const auto count = static_cast<uint8_t>(revolutions);
            const auto b =
                dataBuffer(Page{0x10, count, 0xFF, static_cast<uint8_t>(shown), count, 0, 200, 0});
            decoder->processMessage(&b);
            runtime.advanceSeconds(period);
        }
        EXPECT_NEAR(powerRaw(*decoder, false), expected, 0.02);
        if (c.rpmBetween == c.rpm) {
            EXPECT_GE(powerRaw(*decoder, false), revolutions - 0.02);
        } else if (!stops) {
            // Off by the pages' steps across each change of pace, never by a revolution.
            EXPECT_NEAR(powerRaw(*decoder, false), revolutions, 0.3);
        }
    }
}

// A wheel torque meter that updates once per wheel revolution, on its own period: each page
// carries the wheel revolutions made by its time, the time of the last one in its accumulated
// wheel period (the time the wheel turned, in 1/2048 s) and the cadence ridden with it (here
// two crank revolutions to three of the wheel), and between them it repeats its last page.
// Below about 2.5 km/h a wheel revolution takes longer than twelve pages; the time between events
// is still ridden and counts at the cadence shown, also across the first revolution after the
// wheel slows down. A wheel that stands for a while, its last page repeated, adds nothing for the
// stand, also when its event time runs on through it.
TEST(RateTotals, AWheelTorqueMeterCountsEveryRevolutionOfASlowWheel) {
    const double period = VLBikePowerSensor::kChannelPeriod / 32768.0;
    struct Case {
        const char* name;
        double pace;         // seconds a wheel revolution
        double paceBetween;  // from 30 s on, for `seconds`; 0: the wheel stands
        double seconds;
        // The meter's event time runs on through the stand: the first revolution after it
        // seems to have taken the whole stand, while its last page, cadence and all, repeated.
        bool timeRunsOn = false;
    };
    const Case cases[] = {
        {"a revolution a second", 1, 1, 10},
        {"2.9 s a revolution", 2.9, 2.9, 10},
        {"3.5 s a revolution", 3.5, 3.5, 10},
        {"5 s a revolution", 5, 5, 10},
        {"12 s a revolution", 12, 12, 10},
        {"a second slowing to 5 s a revolution and back", 1, 5, 15},
        {"2 s slowing to 4 s a revolution and back", 2, 4, 12},
        {"1.5 s slowing to 10 s a revolution and back", 1.5, 10, 10},
        {"a revolution a second, standing for 10 s", 1, 0, 10},
        {"4 s a revolution, standing for 10 s", 4, 0, 10},
        {"a revolution a second, standing for 10 s, its event time running on", 1, 0, 10, true},
        {"half a second a revolution, standing for 6 s, its event time running on", 0.5, 0, 6,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualRuntime runtime;
        auto decoder = std::make_shared<VLBikePowerSensor>();
        const double from = 30, to = 30 + c.seconds;
        const bool stands = c.paceBetween == 0;
        // Revolutions made by `t`, the time revolution `k` ends, and the wheel's time by `t`.
        const double before = from / c.pace;
        const double by = before + (stands ? 0 : (to - from) / c.paceBetween);
        auto made = [&](double t) {
            if (t <= from)
                return t / c.pace;
            if (t <= to)
                return before + (stands ? 0 : (t - from) / c.paceBetween);
            return by + (t - to) / c.pace;
        };
        auto endOf = [&](int k) {
            if (k <= before + 1e-9)
                return k * c.pace;
            if (k <= by + 1e-9)
                return from + (k - before) * c.paceBetween;
            return to + (k - by) * c.pace;
        };
        auto turned = [&](double t) {
            return stands && !c.timeRunsOn && t > to ? t - (to - from) : t;
        };
        auto cadenceOf = [&](int k) {
            const double pace = k <= before + 1e-9 || k > by + 1e-9 ? c.pace : c.paceBetween;
            return static_cast<int>(std::lround(40 / pace));
        };
        // The time from the first page to the page of the last revolution, at the cadence each
        // revolution's page shows, less the stretch across the stand.
        double expected = 0;
        double lastEventAt = 0;
        int revolutions = 0;
        int shown = cadenceOf(0);
        uint16_t wheelPeriod = 0;
        for (int n = 0; n * period < 62; ++n) {
            const double at = n * period;
            const int now = static_cast<int>(std::floor(made(at) + 1e-9));
            if (now != revolutions) {
                shown = cadenceOf(now);
                if (!(stands && lastEventAt <= to && at > to))
                    expected += (at - lastEventAt) * shown / 60.0;
                revolutions = now;
                lastEventAt = at;
                wheelPeriod = static_cast<uint16_t>(
                    static_cast<uint32_t>(std::floor(turned(endOf(now)) * 2048 + 1e-6)));
            }
            const auto count = static_cast<uint8_t>(revolutions);
            const auto b = dataBuffer(Page{
                0x11, count, count, static_cast<uint8_t>(shown), static_cast<uint8_t>(wheelPeriod),
                static_cast<uint8_t>(wheelPeriod >> 8), static_cast<uint8_t>(count * 32), 0});
            decoder->processMessage(&b);
            runtime.advanceSeconds(period);
        }
        ASSERT_GT(expected, 0);
        EXPECT_NEAR(powerRaw(*decoder, true), expected, 0.02);
    }
}
