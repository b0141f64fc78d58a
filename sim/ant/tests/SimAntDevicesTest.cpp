// The simulated ANT+ devices as a receiver hears them, page by page.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "sim/ant/SimAntDevices.h"
#include "sim/ant/SimBikeSensor.h"
#include "sim/ant/SimFootpod.h"

namespace {

using simant::Bytes;
using simant::SimPowerTrainer;

// The trainer tells its maker like a real meter: the manufacturer page second after it is found,
// then twice in a row every 65 pages; every other page is a power page whose event count moves
// on by one (a common page counts no event).
TEST(SimPowerTrainer, TellsItsMakerSoonAndThenTwiceEvery65Pages) {
    SimPowerTrainer trainer(7788, [] { return uint32_t{0}; });
    auto sensor = trainer.sensor({});
    std::vector<uint64_t> manufacturerPages;
    uint8_t lastEvents = 0;
    for (uint64_t n = 0; n < 200; ++n) {
        const Bytes page = sensor.pageAt(n);
        ASSERT_EQ(page.size(), 8u);
        if (page[0] == 80) {
            manufacturerPages.push_back(n);
            EXPECT_EQ(page[4] | page[5] << 8, SimPowerTrainer::kManufacturer);
            continue;
        }
        ASSERT_EQ(page[0], 0x10) << n;
        EXPECT_EQ(page[1], static_cast<uint8_t>(lastEvents + 1)) << n;
        lastEvents = page[1];
    }
    EXPECT_EQ(manufacturerPages, (std::vector<uint64_t>{1, 63, 64, 128, 129, 193, 194}));
    EXPECT_EQ(trainer.manufacturerPagesSent(), 7);
}

// A scale that takes user profiles says so on page 1, keeps each profile page the display
// sends, and weighs the user it names when it knows them; one that takes none hears none.
TEST(SimWeightScale, TakesTheDisplaysUserProfileWhenItExchangesThem) {
    using simant::SimWeightScale;
    struct Case {
        bool exchanges;
        uint16_t profileUser;
        uint16_t weighedAfter;
    };
    const Case cases[] = {{true, 3, 3}, {true, 9, 1}, {false, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.exchanges) + " " + std::to_string(c.profileUser));
        SimWeightScale::Personality personality;
        personality.exchangesProfiles = c.exchanges;
        SimWeightScale scale(4103, [] { return uint32_t{0}; }, personality);
        auto sensor = scale.sensor({});
        EXPECT_EQ(sensor.hearsBroadcasts, c.exchanges);
        const Bytes first = sensor.pageAt(0);
        ASSERT_EQ(first[0], 1);
        EXPECT_EQ(first[3], c.exchanges ? 0x03 : 0x01);
        const Bytes profile{58, static_cast<uint8_t>(c.profileUser), 0, 0x02, 0xFF, 0x9E, 180, 0x83};
        EXPECT_TRUE(sensor.answerTo(profile).empty());
        EXPECT_EQ(scale.profilesHeard(), c.exchanges ? std::vector<Bytes>{profile} : std::vector<Bytes>{});
        EXPECT_EQ(scale.userOnTheScale(), c.weighedAfter);
        const Bytes next = sensor.pageAt(1);
        EXPECT_EQ(next[0], c.weighedAfter == 1 ? 2 : 1);  // a new user's weighing: page 1
        EXPECT_EQ(next[1] | next[2] << 8, c.weighedAfter);
    }
}

// A cadence sensor on a rider at 60 rpm: its pages carry the time (1/1024 s) and count of the
// last revolution, background pages too; after a silence it starts both again from 0, and what
// it sent is kept unwrapped with the start it belongs to.
TEST(SimBikeSensor, PagesCarryTheRiderAndStartAgainAfterASilence) {
    uint32_t now = 0;
    simant::SimBikeSensor::Personality personality;
    personality.crankRpm = 60;
    personality.restarts = true;
    personality.backgroundEvery = 2;
    simant::SimBikeSensor cadence(
        simant::SimBikeSensor::Kind::Cadence, 77, [&] { return now; }, personality);
    auto sensor = cadence.sensor({});
    EXPECT_EQ(sensor.deviceType, 122);
    std::vector<Bytes> pages;
    for (now = 10; now <= 4010; now += 250)
        pages.push_back(sensor.pageAt(0));
    for (size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        ASSERT_EQ(page.size(), 8u);
        EXPECT_EQ(page[0] & 0x7F, i % 2 ? 1 + (i / 2) % 3 : 0) << i;
        // Every page carries the last revolution: one a second.
        const uint16_t time = page[4] | page[5] << 8, count = page[6] | page[7] << 8;
        EXPECT_EQ(count, i / 4) << i;
        EXPECT_NEAR(time, count * 1024, 8) << i;
    }
    EXPECT_EQ(cadence.countedCrank(), 4u);
    now += 3000;  // asleep
    const Bytes back = sensor.pageAt(0);
    EXPECT_EQ(back[6] | back[7] << 8, 0);
    EXPECT_EQ(back[4] | back[5] << 8, 0);
    const auto sent = cadence.sent();
    EXPECT_EQ(sent.front().epoch, 0u);
    EXPECT_EQ(sent.back().epoch, 1u);
    EXPECT_EQ(cadence.countedCrank(), 7u);  // the turns in the silence were turned all the same
}

// A footpod on a runner at 4 m/s and 90 strides a minute: page 1 carries the time of the last
// stride (1/200 s), the distance (1/16 m) and the speed (1/256 m/s) and the strides, page 2 in
// place of every second page the cadence (1/16) and the speed; after a silence it starts its
// counts again from 0, while what it counted goes on.
TEST(SimFootpod, PagesCarryTheRunnerAndStartAgainAfterASilence) {
    uint32_t now = 0;
    simant::SimFootpod::Personality personality;
    personality.meanSpeed = 4;
    personality.cadence = 90;
    personality.restarts = true;
    simant::SimFootpod footpod(
        88, [&] { return now; }, personality);
    auto sensor = footpod.sensor({});
    EXPECT_EQ(sensor.deviceType, 124);
    Bytes first, second;
    for (now = 10; now <= 4010; now += 250) {
        const Bytes page = sensor.pageAt(0);
        ASSERT_EQ(page.size(), 8u);
        (page[0] == 1 ? first : second) = page;
    }
    // At 4.01 s: 6 strides, the last at 4.0 s; 16.04 m.
    EXPECT_EQ(first[2] * 200 + first[1], 800);
    EXPECT_EQ(first[3], 16);
    EXPECT_EQ(first[6], 6);
    EXPECT_EQ((first[4] & 0x0F) * 256 + first[5], 4 * 256);
    ASSERT_EQ(second[0], 2);
    EXPECT_EQ(second[3] * 16 + (second[4] >> 4), 90 * 16);
    EXPECT_EQ((second[4] & 0x0F) * 256 + second[5], 4 * 256);
    now += 3000;  // asleep
    Bytes back = sensor.pageAt(0);
    if (back[0] != 1)
        back = sensor.pageAt(0);
    EXPECT_EQ(back[6], 0);
    EXPECT_EQ(back[3], 0);
    EXPECT_NEAR(footpod.sent().back().distance, 4 * 7.26, 0.05);
}

}  // namespace

// A device broadcasts once a period whoever hears it: two channels tracking the same footpod,
// the second opened later in another phase, hear the same pages, and the footpod sends no
// more pages than one channel hears.
TEST(SimFootpod, EveryChannelHearsTheSameBroadcasts) {
    uint32_t now = 0;
    simant::SimFootpod::Personality personality;
    personality.meanSpeed = 3.5;
    personality.swing = 0.8;
    personality.secondPageEvery = 3;
    simant::SimFootpod footpod(
        88, [&] { return now; }, personality);
    simant::SimAntChip chip;
    chip.addSensor(footpod.sensor({}));
    std::map<uint8_t, std::vector<Bytes>> heard;
    chip.setOutput([&](const Bytes& frame) {
        // A broadcast: sync, length, 0x4E, channel, 8 bytes of page.
        if (frame.size() >= 12 && frame[2] == 0x4E)
            heard[frame[3]].emplace_back(frame.begin() + 4, frame.begin() + 12);
    });
    const auto host = [&](uint8_t id, const Bytes& data) {
        Bytes written = simant::antFrame(id, data);
        written.insert(written.end(), {0, 0});
        chip.receive(written.data(), written.size());
    };
    const auto open = [&](uint8_t channel) {
        host(0x42, {channel, 0x00, 0x00});
        host(0x45, {channel, 57});
        host(0x43, {channel, static_cast<uint8_t>(simant::SimFootpod::kPeriod & 0xFF),
                    static_cast<uint8_t>(simant::SimFootpod::kPeriod >> 8)});
        host(0x4B, {channel});
    };
    open(0);
    for (now = 0; now < 3000; now += 50)
        chip.tick(now);
    open(1);
    for (; now < 20000; now += 70)
        chip.tick(now);
    ASSERT_GT(heard[1].size(), 40u);
    ASSERT_GT(heard[0].size(), heard[1].size());
    // The second channel's pages are the first's from when it opened (its last may be of a
    // period the first has not reached yet).
    const std::vector<Bytes> second(heard[1].begin(), heard[1].end() - 1);
    EXPECT_NE(std::search(heard[0].begin(), heard[0].end(), second.begin(), second.end()),
              heard[0].end());
    EXPECT_LE(footpod.sent().size(), heard[0].size() + 1);
}

namespace {

// A meter whose rider coasts sends no power and an invalid cadence while coasting, and counts no
// crank revolution for it: its truth is the cadences it sent over the time between its pages.
TEST(SimPowerMeter, ACoastingRiderSendsTheCadenceAsInvalidAndTurnsNoCrank) {
    using simant::SimPowerMeter;
    SimPowerMeter::Personality personality;
    personality.coasts = true;
    uint32_t now = 0;
    SimPowerMeter meter(5566, [&now] { return now; }, personality);
    auto sensor = meter.sensor({});
    double turned = 0;
    int coastingPages = 0, pedallingPages = 0;
    for (uint64_t n = 0; now < 50000; ++n, now += 250) {
        const Bytes page = sensor.pageAt(n);
        ASSERT_EQ(page[0], 0x10);
        const int power = page[6] | page[7] << 8;
        const bool coasting = (now % 25000) >= 19000;
        SCOPED_TRACE(now);
        if (coasting) {
            ++coastingPages;
            EXPECT_EQ(page[3], 0xFF);
            EXPECT_EQ(power, 0);
        } else {
            ++pedallingPages;
            EXPECT_NE(page[3], 0xFF);
            EXPECT_GT(power, 0);
            if (n > 0)
                turned += page[3] * 0.25 / 60.0;
        }
    }
    EXPECT_GT(coastingPages, 0);
    EXPECT_GT(pedallingPages, 0);
    EXPECT_NEAR(meter.countedCrank(), turned, 1e-6);
}

// Switched off and on, every counting device starts its counts from 0 with its next page,
// whatever its habit after a silence; a meter keeps its truth across the restart.
TEST(SimLiveDevice, StartedAgainCountsFromZeroOnItsNextPage) {
    using simant::SimPowerMeter;
    uint32_t now = 0;
    SimPowerMeter meter(5567, [&now] { return now; }, SimPowerMeter::Personality{});
    auto sensor = meter.sensor({});
    uint64_t n = 0;
    for (; n < 10; ++n, now += 250)
        EXPECT_EQ(sensor.pageAt(n)[1], n + 1);
    const uint64_t before = meter.countedPower();
    meter.startAgain();
    now += 250;
    const Bytes page = sensor.pageAt(n++);
    EXPECT_EQ(page[1], 1);
    EXPECT_EQ(page[4] | page[5] << 8, page[6] | page[7] << 8);  // one event's power
    EXPECT_GT(meter.countedPower(), before);
    const auto sent = meter.sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_NE(sent.back().epoch, sent[sent.size() - 2].epoch);
    // Once only.
    now += 250;
    EXPECT_EQ(sensor.pageAt(n)[1], 2);
}

// A meter counts an event every period, heard or not: out of reach, it comes back with the events
// and power of the periods no one heard (a 70 s silence turns its 8-bit event count whole); one
// that restarts by habit after a silence counts from its first page back.
TEST(SimPowerMeter, OutOfReachItCountsOnUnlessItRestartsByHabit) {
    using simant::SimPowerMeter;
    for (const bool restarts : {false, true}) {
        SCOPED_TRACE(restarts ? "restarts by habit" : "counts on");
        SimPowerMeter::Personality personality;
        personality.restarts = restarts;
        uint32_t now = 0;
        SimPowerMeter meter(5568, [&now] { return now; }, personality);
        auto sensor = meter.sensor({});
        uint64_t n = 0;
        for (; n < 4; ++n, now += 250)
            sensor.pageAt(n);
        const auto before = meter.sent().back();
        now += 70000 - 250;  // 280 periods on from the last page
        const Bytes page = sensor.pageAt(n);
        const auto after = meter.sent().back();
        const int power = page[6] | page[7] << 8;
        if (restarts) {
            EXPECT_EQ(page[1], 1);
            EXPECT_NE(after.epoch, before.epoch);
            continue;
        }
        EXPECT_EQ(after.events, before.events + 280);
        EXPECT_EQ(page[1], static_cast<uint8_t>(before.events + 280));
        EXPECT_EQ(after.accumulated, before.accumulated + 280 * static_cast<uint64_t>(power));
        EXPECT_EQ(meter.countedPower(), after.accumulated);
    }
}

// A meter that restarts by habit starts its counts again once when it comes back from a silence,
// whatever page comes first, and counts on from there: its pedal page or the power-only page
// between its torque pages are pages it sends like any other.
TEST(SimPowerMeter, BackFromASilenceItRestartsOnceWhateverItsPages) {
    using simant::SimPowerMeter;
    using MainPage = SimPowerMeter::Personality::MainPage;
    using PedalMetrics = SimPowerMeter::Personality::PedalMetrics;
    struct Case {
        const char* name;
        MainPage main;
        bool interleaves;
        PedalMetrics pedals;
    };
    const Case cases[] = {
        {"power-only", MainPage::PowerOnly, false, PedalMetrics::None},
        {"power-only with pedal pages", MainPage::PowerOnly, false, PedalMetrics::EachPedal},
        {"crank torque", MainPage::CrankTorque, false, PedalMetrics::None},
        {"wheel torque", MainPage::WheelTorque, false, PedalMetrics::None},
        {"crank torque with power-only pages between", MainPage::CrankTorque, true,
         PedalMetrics::EachPedal},
    };
    // The silence starts at each place of the meter's five-page round.
    for (const auto& c : cases)
        for (uint64_t firstBack = 10; firstBack < 15; ++firstBack) {
            SCOPED_TRACE(std::string(c.name) + ", page " + std::to_string(firstBack) +
                         " first back");
            SimPowerMeter::Personality personality;
            personality.restarts = true;
            personality.mainPage = c.main;
            personality.interleavesPowerOnly = c.interleaves;
            personality.pedalMetrics = c.pedals;
            uint32_t now = 0;
            SimPowerMeter meter(
                5571, [&now] { return now; }, personality);
            auto sensor = meter.sensor({});
            uint64_t n = 0;
            for (; n < firstBack; ++n, now += 250)
                sensor.pageAt(n);
            ASSERT_EQ(meter.sent().back().epoch, 0u);
            now += 3000;  // out of reach
            for (const uint64_t back = n; n < back + 40; ++n, now += 250)
                sensor.pageAt(n);
            std::vector<uint64_t> epochs;
            for (const auto& sent : meter.sent())
                if (epochs.empty() || epochs.back() != sent.epoch)
                    epochs.push_back(sent.epoch);
            EXPECT_EQ(epochs, (std::vector<uint64_t>{0, 1}));
        }
}

// A torque meter counts an event per revolution of its crank or wheel: between two of its pages
// the torque over the event time is the power it measured (128 pi Q / P), its pages say what it
// counted, and while coasting with its count stopped it sends its last page again, unchanged.
TEST(SimPowerMeter, ATorqueMeterCountsItsRevolutionsAsThePagesSay) {
    using simant::SimPowerMeter;
    using MainPage = SimPowerMeter::Personality::MainPage;
    for (const auto main : {MainPage::CrankTorque, MainPage::WheelTorque}) {
        SCOPED_TRACE(main == MainPage::CrankTorque ? "crank torque" : "wheel torque");
        SimPowerMeter::Personality personality;
        personality.mainPage = main;
        personality.coasts = personality.stopsCounting = true;
        uint32_t now = 0;
        SimPowerMeter meter(5569, [&now] { return now; }, personality);
        auto sensor = meter.sensor({});
        Bytes before;
        int repeats = 0;
        for (uint64_t n = 0; now < 50000; ++n, now += 250) {
            const Bytes page = sensor.pageAt(n);
            SCOPED_TRACE(now);
            ASSERT_EQ(page[0], main == MainPage::CrankTorque ? 0x12 : 0x11);
            const auto sent = meter.sent().back();
            EXPECT_EQ(page[1], sent.events % 256);
            EXPECT_EQ(page[2], sent.revolutions % 256);
            EXPECT_EQ(page[4] | page[5] << 8, sent.period % 65536);
            EXPECT_EQ(page[6] | page[7] << 8, sent.torque % 65536);
            if (sent.repeated) {
                ++repeats;
                EXPECT_EQ(page, before);
            }
            if (!before.empty() && page[1] != before[1]) {
                const int ticks = static_cast<uint16_t>((page[4] | page[5] << 8) -
                                                        (before[4] | before[5] << 8));
                const int torque = static_cast<uint16_t>((page[6] | page[7] << 8) -
                                                         (before[6] | before[7] << 8));
                // One event since the page before: its power, within a 1/32 Nm step.
                if (static_cast<uint8_t>(page[1] - before[1]) == 1 && ticks < 2048 * 2) {
                    EXPECT_NEAR(128 * M_PI * torque / ticks, sent.power, 0.02 * sent.power + 2);
                }
            }
            before = page;
        }
        // Six seconds of coasting twice: the count stopped for most of it.
        EXPECT_GT(repeats, 30);
        EXPECT_GT(meter.countedTorque(), 0);
        EXPECT_NEAR(meter.countedTorque(), meter.sent().back().torque / 32.0, 1e-6);
    }
}

// A crank torque frequency meter: its time stamp (1/2000 s) and torque ticks big-endian after its
// slope; over one revolution the ticks run at its zero offset plus a tenth of its slope a hertz
// for every Nm, which gives the revolution's power back. While the crank stands it sends its last
// page again, and its zero offset now and then; a manual zero is answered with the offset.
TEST(SimPowerMeter, ACrankTorqueFrequencyMeterTicksWithTheTorqueOnItsCrank) {
    using simant::SimPowerMeter;
    SimPowerMeter::Personality personality;
    personality.mainPage = SimPowerMeter::Personality::MainPage::CrankTorqueFrequency;
    personality.coasts = true;
    personality.slope = 321;
    personality.zeroOffset = 512;
    uint32_t now = 0;
    SimPowerMeter meter(5571, [&now] { return now; }, personality);
    auto sensor = meter.sensor({});
    auto be16 = [](const Bytes& page, size_t at) { return page[at] << 8 | page[at + 1]; };
    Bytes before;
    int checked = 0, offsets = 0;
    for (uint64_t n = 0; now < 50000; ++n, now += 250) {
        const Bytes page = sensor.pageAt(n);
        SCOPED_TRACE(now);
        if (page[0] == 0x01) {
            EXPECT_EQ(page, (Bytes{0x01, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 0x02, 0x00}));
            EXPECT_GE(std::fmod(now / 1000.0, 25.0), 19.0) << "told only while it coasts";
            ++offsets;
            continue;
        }
        ASSERT_EQ(page[0], 0x20);
        EXPECT_EQ(be16(page, 2), 321);
        const auto sent = meter.sent().back();
        EXPECT_EQ(page[1], sent.events % 256);
        EXPECT_EQ(be16(page, 4), sent.time2000 % 65536);
        if (!before.empty() && static_cast<uint8_t>(page[1] - before[1]) == 1) {
            const int time = static_cast<uint16_t>(be16(page, 4) - be16(before, 4));
            const int ticks = static_cast<uint16_t>(be16(page, 6) - be16(before, 6));
            ASSERT_GT(time, 0);
            const double torque = (ticks * 2000.0 / time - 512) * 10 / 321;
            const double cadence = 120000.0 / time;
            // A revolution after a stand carries its torque over the whole time between its
            // events; every other gives its power back within a tick.
            if (time < 2000) {
                EXPECT_NEAR(torque * cadence * M_PI / 30, sent.power, 0.01 * sent.power + 2);
                ++checked;
            }
        }
        before = page;
    }
    EXPECT_GT(checked, 50);
    EXPECT_GT(offsets, 3);
    EXPECT_EQ(meter.offsetsTold().size(), static_cast<size_t>(offsets));
    Bytes zero(8, 0xFF);
    zero[0] = 0x01;
    zero[1] = 0xAA;
    EXPECT_EQ(sensor.answerTo(zero),
              (std::vector<Bytes>{{0x01, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 0x02, 0x00}}));
}

// A meter's maker, product and battery go out in place of its main page now and then; a
// power-only meter's events of that period go out with its next power page.
TEST(SimPowerMeter, ItsBackgroundPagesTakeTheMainPagesPlace) {
    using simant::SimPowerMeter;
    SimPowerMeter::Personality personality;
    personality.backgroundPages = true;
    uint32_t now = 0;
    SimPowerMeter meter(5572, [&now] { return now; }, personality);
    auto sensor = meter.sensor({});
    std::vector<uint8_t> background;
    Bytes before;
    bool afterBackground = false;
    for (uint64_t n = 0; n < 200; ++n, now += 250) {
        const Bytes page = sensor.pageAt(n);
        SCOPED_TRACE(n);
        if (n % SimPowerMeter::kBackgroundEvery == SimPowerMeter::kBackgroundEvery / 2) {
            background.push_back(page[0]);
            afterBackground = true;
            continue;
        }
        ASSERT_EQ(page[0], 0x10);
        if (!before.empty()) {
            EXPECT_EQ(static_cast<uint8_t>(page[1] - before[1]), afterBackground ? 2 : 1);
        }
        const auto sent = meter.sent().back();
        EXPECT_EQ(page[4] | page[5] << 8, sent.accumulated % 65536);
        before = page;
        afterBackground = false;
    }
    EXPECT_EQ(background, (std::vector<uint8_t>{0x50, 0x51, 0x52, 0x50, 0x51, 0x52}));
}

// Power cycled, a meter sends what it counted up to the moment planned once more, every counter
// just short of its turn, is silent for a second, and then counts from 0, its first page back
// before its first event.
TEST(SimPowerMeter, PowerCycledJustShortOfTheTurnItCountsFromZero) {
    using simant::SimPowerMeter;
    using MainPage = SimPowerMeter::Personality::MainPage;
    for (const auto main : {MainPage::PowerOnly, MainPage::CrankTorque, MainPage::WheelTorque,
                            MainPage::CrankTorqueFrequency}) {
        SCOPED_TRACE(static_cast<int>(main));
        SimPowerMeter::Personality personality;
        personality.mainPage = main;
        personality.slope = 250;
        personality.zeroOffset = 600;
        personality.cyclesNearTheTurn = true;
        personality.cycleAfter = 9;
        uint32_t now = 0;
        SimPowerMeter meter(5570, [&now] { return now; }, personality);
        auto sensor = meter.sensor({});
        std::vector<std::pair<uint32_t, Bytes>> pages;
        for (uint64_t n = 0; now < 15000; ++n, now += 250)
            pages.emplace_back(now, sensor.pageAt(n));
        size_t last = 0;
        while (!pages[last + 1].second.empty())
            ++last;
        const Bytes& off = pages[last].second;
        size_t back = last + 1;
        while (pages[back].second.empty())
            ++back;
        EXPECT_GE(pages[back].first - pages[last].first, 1000u);
        EXPECT_GE(pages[last].first, 9000u);
        const Bytes& on = pages[back].second;
        if (main == MainPage::PowerOnly) {
            EXPECT_GE(off[1], 250);
            EXPECT_GE(off[4] | off[5] << 8, 60000);
            EXPECT_EQ(on[1], 1);
            continue;
        }
        if (main == MainPage::CrankTorqueFrequency) {
            EXPECT_EQ(off[1], 255);
            EXPECT_EQ(off[4] << 8 | off[5], 65536 - 60);
            EXPECT_EQ(off[6] << 8 | off[7], 65536 - 1000);
            EXPECT_EQ(on, (Bytes{0x20, 0, 0, 250, 0, 0, 0, 0}));
            continue;
        }
        EXPECT_EQ(off[1], 255);
        EXPECT_EQ(off[2], 255);
        EXPECT_EQ(off[4] | off[5] << 8, 65536 - 30);
        EXPECT_EQ(off[6] | off[7] << 8, 65536 - 1000);
        EXPECT_EQ(on, (Bytes{off[0], 0, 0, on[3], 0, 0, 0, 0}));
        EXPECT_NE(meter.sent().back().epoch, 0u);
    }
}

}  // namespace

// A trainer's spindown result reports the coast-down it measured: it comes no sooner than that
// coast-down is over after the start was heard.
TEST(SimPowerTrainer, ASpindownResultComesNoSoonerThanTheCoastDownItReports) {
    for (uint8_t opcode : {uint8_t{0x49}, uint8_t{0x5C}}) {
        SCOPED_TRACE(static_cast<int>(opcode));
        SimPowerTrainer trainer(7788, [] { return uint32_t{0}; });
        trainer.setSpindownResults(true);
        auto sensor = trainer.sensor({});
        Bytes start(24, 0);
        start[0] = 0x48;
        start[1] = opcode;
        sensor.answerTo(start);
        std::optional<uint64_t> resultAt;
        Bytes result;
        for (uint64_t n = 0; n < 200 && !resultAt; ++n) {
            const Bytes page = sensor.pageAt(n);
            if (page.size() >= 4 && page[0] == 0xF0 && page[1] == 0x5A) {
                resultAt = n;
                result = page;
            }
        }
        ASSERT_TRUE(resultAt);
        const uint64_t reportedMs = result[2] | result[3] << 8;
        const uint64_t pagesMs = *resultAt * SimPowerTrainer::kPeriod * 1000 / 32768;
        EXPECT_GT(pagesMs, reportedMs);
    }
}
