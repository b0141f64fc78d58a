// Rates and counts across gaps in a sensor's messages: a crank or a wheel whose truth the test
// knows, its sensor's messages as they arrive (with their times), and the lines the receivers
// write from them. A rate over an interval the sensor's event times cannot cover is shown as
// absent, and a count a sensor started again after a silence adds nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include "ConsoleTestSupport.h"
#include "SimChipHost.h"
#include "sim/ant/SimAntChip.h"
#include "spokewire/BikePowerDisplay.h"
#include "spokewire/BikeSpeedCadence.h"
#include "spokewire/Console.h"

namespace spokewire {
namespace {

using Lines = std::vector<std::string>;
using Page = std::vector<uint8_t>;

constexpr double kNever = std::numeric_limits<double>::infinity();
// The sensor's clock reads 0 here, unless it started again later.
constexpr double kClockOrigin = -5000;

ArrivalClock::time_point at(double seconds) {
    return ArrivalClock::time_point(std::chrono::duration_cast<ArrivalClock::duration>(
        std::chrono::duration<double>(seconds)));
}

// A crank or a wheel and the sensor that counts it: the count of revolutions (16 bits) and the
// time of the last one in 1/1024 s, both from 0 where the sensor started (again).
struct Revolving {
    std::vector<double> turns;       // when it turned, s
    double restartedAt = kNever;     // the sensor started counting again here
    uint16_t countBefore = 0;        // its count before the first turn of the test

    double origin(double t) const { return t >= restartedAt ? restartedAt : kClockOrigin; }
    uint16_t count(double t) const {
        uint32_t n = t >= restartedAt ? 0 : countBefore;
        for (double turn : turns)
            n += turn <= t && turn >= origin(t);
        return static_cast<uint16_t>(n);
    }
    // The time of the last revolution by `t`, in 1/`ticksPerSecond` s.
    uint16_t time(double t, double ticksPerSecond = 1024) const {
        double last = origin(t);
        for (double turn : turns)
            if (turn <= t && turn >= origin(t))
                last = turn;
        return static_cast<uint16_t>(
            static_cast<uint64_t>(std::floor((last - origin(t)) * ticksPerSecond + 1e-6)) &
            0xFFFF);
    }
};

std::vector<double> every(double from, double to, double step) {
    std::vector<double> times;
    for (double t = from; t <= to + 1e-9; t += step)
        times.push_back(t);
    return times;
}

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Page cadenceOrSpeedPage(uint16_t time, uint16_t count) {
    return {0x00,
            0,
            0,
            0,
            static_cast<uint8_t>(time),
            static_cast<uint8_t>(time >> 8),
            static_cast<uint8_t>(count),
            static_cast<uint8_t>(count >> 8)};
}

Page combinedPage(uint16_t crankTime, uint16_t crankCount, uint16_t wheelTime,
                  uint16_t wheelCount) {
    return {static_cast<uint8_t>(crankTime), static_cast<uint8_t>(crankTime >> 8),
            static_cast<uint8_t>(crankCount), static_cast<uint8_t>(crankCount >> 8),
            static_cast<uint8_t>(wheelTime),  static_cast<uint8_t>(wheelTime >> 8),
            static_cast<uint8_t>(wheelCount), static_cast<uint8_t>(wheelCount >> 8)};
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '|'))
        fields.push_back(field);
    return fields;
}

// Whether the lines seen are the lines expected, field by field. A field expected as "~x" is a
// distance in whole centimetres: a line tells the whole centimetres travelled so far less those
// told before, so it is within a centimetre of the true distance x either side.
::testing::AssertionResult sameLines(const Lines& seen, const Lines& expected) {
    bool same = seen.size() == expected.size();
    for (size_t i = 0; same && i < seen.size(); ++i) {
        const auto got = fieldsOf(seen[i]);
        const auto want = fieldsOf(expected[i]);
        same = got.size() == want.size();
        for (size_t k = 0; same && k < got.size(); ++k) {
            if (!want[k].empty() && want[k][0] == '~')
                same = std::fabs(std::stod(got[k]) - std::stod(want[k].substr(1))) < 1;
            else
                same = got[k] == want[k];
        }
    }
    if (same)
        return ::testing::AssertionSuccess();
    const auto show = [](const Lines& lines) {
        std::string text;
        for (const auto& line : lines)
            text += " [" + line + "]";
        return text;
    };
    return ::testing::AssertionFailure() << "seen" << show(seen) << ", expected" << show(expected);
}

// How a case is received: the receiver, and the page it is sent for the crank or wheel at `t`.
struct Receiver {
    const char* name;
    const char* keyword;  // of its lines for the revolving part
    std::function<std::shared_ptr<ISimBase>()> make;
    std::function<Page(const Revolving&, double t)> page;
};

const Revolving kStanding{{}, kNever, 7};

const Receiver kCadenceReceivers[] = {
    {"cadence sensor", "cadence", [] { return std::make_shared<BikeCadenceDisplay>(); },
     [](const Revolving& crank, double t) {
         return cadenceOrSpeedPage(crank.time(t), crank.count(t));
     }},
    {"speed and cadence sensor", "cadence2", [] { return std::make_shared<BikeSpdCadDisplay>(); },
     [](const Revolving& crank, double t) {
         return combinedPage(crank.time(t), crank.count(t), kStanding.time(t),
                             kStanding.count(t));
     }},
};

const Receiver kSpeedReceivers[] = {
    {"speed sensor", "speed", [] { return std::make_shared<BikeSpeedDisplay>(); },
     [](const Revolving& wheel, double t) {
         return cadenceOrSpeedPage(wheel.time(t), wheel.count(t));
     }},
    {"speed and cadence sensor", "speed2", [] { return std::make_shared<BikeSpdCadDisplay>(); },
     [](const Revolving& wheel, double t) {
         return combinedPage(kStanding.time(t), kStanding.count(t), wheel.time(t),
                             wheel.count(t));
     }},
};

struct GapCase {
    const char* name;
    Revolving revolving;
    // The sensor is out of reach (or off) between these times: no message arrives.
    double silentFrom, silentTo;
    double from;  // the lines of the messages from here on are looked at
    // The first lines from `from` that bring new revolutions (not stopped): the cadence, or the
    // speed and the distance since the line before.
    Lines lines;
};

void PrintTo(const GapCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs the sensor's messages, one every 0.25 s from 0 to 90 s but in its silence, through the
// receiver; the fields of its lines with new revolutions from `from`.
Lines ride(const Receiver& receiver, const GapCase& c, size_t fieldsFrom, size_t fieldCount) {
    testing::CapturedLines out;
    auto sensor = receiver.make();
    sensor->setDeviceNum(5);
    sensor->setWheelCirc(2096);
    Lines seen;
    for (double t = 0; t <= 90; t += 0.25) {
        if (t > c.silentFrom && t < c.silentTo)
            continue;
        const Page page = receiver.page(c.revolving, t);
        sensor->receive(0x9A, page.data(), at(t));
        for (const auto& line : out.take()) {
            const auto fields = fieldsOf(line);
            if (t < c.from || fields.size() < 6 || fields[1] != receiver.keyword ||
                fields[fields.size() - 2] != "0")
                continue;
            std::string value;
            for (size_t k = fieldsFrom; k < fieldsFrom + fieldCount; ++k)
                value += (k > fieldsFrom ? "|" : "") + fields[k];
            seen.push_back(value);
        }
    }
    if (seen.size() > c.lines.size())
        seen.resize(c.lines.size());
    return seen;
}

const std::string kAbsentCadence = "4294967295";

// A crank at 80 rpm: a turn every 0.75 s (768/1024 s).
const GapCase kCadenceCases[] = {
    // The turns are 64.25 s apart, a span and a quarter second: the sensor kept sending the time of
    // its last turn all along, so the interval is known, and so is the cadence over it.
    {"ACoastLongerThanTheSpanThenATurn",
     {joined(every(0.25, 10, 0.75), every(10 + 64.25, 90, 0.75))},
     kNever,
     kNever,
     74,
     {"0", "80"}},
    // 70 s out of reach: the first turn heard after it may have come at any moment of the
    // silence, so neither it nor the next is timed.
    {"OutOfReachLongerThanTheSpan",
     {every(0.25, 90, 0.75)},
     10,
     80,
     80,
     {kAbsentCadence, kAbsentCadence, "80"}},
    {"OutOfReachWithinTheSpan", {every(0.25, 90, 0.75)}, 10, 20, 20, {"80", "80"}},
    // Heard first with the time of a turn long before (the bike stood): that time tells
    // nothing of the first turns after it.
    {"HeardFirstStandingThenTurning",
     {joined({-1000}, every(10.25, 90, 0.75))},
     kNever,
     kNever,
     0,
     {kAbsentCadence, "80"}},
    // Heard first 64 s after a turn, the next one 0.75 s later: the time of the turn before
    // comes round to 0.75 s, but its age is not known, so no cadence (the truth is under 1 rpm).
    {"HeardFirstJustAfterAStandOfASpan",
     {joined({-64}, every(0.75, 90, 0.75))},
     kNever,
     kNever,
     0,
     {kAbsentCadence, "80"}},
    // A turn at 10.5 s while out of reach, heard again at 75 s with the next turn at 75.5 s:
    // the turn out of reach may have come at any moment of the silence, so the 65 s between
    // them (1 s wrapped) tell no cadence.
    {"TurnedOutOfReachThenTurnsASpanLater",
     {joined(every(0.25, 9.25, 0.75), joined({10.5}, every(75.5, 90, 0.75)))},
     10,
     75,
     75,
     {kAbsentCadence, kAbsentCadence, "80"}},
    // Off for five seconds, the sensor starts counting again from 0: nothing of the fall is
    // counted, and its turns are timed from the first it counted since.
    {"StartedAgainAfterASilence",
     {every(0.25, 90, 0.75), 14},
     10,
     15,
     12,
     {"80", "80", "80"}},
    // Started again with no silence (a moment without power between two messages): its count
    // fell by more than a rollover could count meanwhile; nothing of the fall is counted.
    {"StartedAgainWhileHeardSteadily",
     {every(0.25, 90, 0.75), 14},
     kNever,
     kNever,
     12,
     {"80", "80", "80", kAbsentCadence, "80"}},
    // Heard again before its first turn since: that turn has none before it to time it by.
    {"StartedAgainWithNothingCountedYet",
     {every(0.25, 90, 0.75), 14.9},
     10,
     15,
     12,
     {kAbsentCadence, "80", "80"}},
    {"RollsOverWhileHeardSteadily",
     {every(0.25, 90, 0.75), kNever, 65530},
     kNever,
     kNever,
     2,
     {"80", "80", "80", "80", "80", "80"}},
};

// A wheel of 2096 mm (209.6 cm a turn): a turn every 0.5 s, 15091 m/h.
const GapCase kSpeedCases[] = {
    // 64.125 s between two turns: 117 m/h, not the 60192 m/h of 128/1024 s.
    {"AStopLongerThanTheSpanThenATurn",
     {joined(every(0.25, 10.25, 0.5), every(10.25 + 64.125, 90, 0.5))},
     kNever,
     kNever,
     74,
     {"117|~209.6", "15091|~209.6"}},
    // 140 turns out of reach: the distance is known, the speed over those 70 s is not.
    {"OutOfReachLongerThanTheSpan",
     {every(0.25, 90, 0.5)},
     10,
     80,
     80,
     {"-1|~29344", "-1|~209.6", "15091|~209.6"}},
    {"OutOfReachWithinTheSpan",
     {every(0.25, 90, 0.5)},
     10,
     20,
     20,
     {"15091|~4192", "15091|~209.6"}},
    // As for the crank: 64 s after a turn the next one comes 0.5 s after the sensor is first
    // heard (the truth 117 m/h, not 15091 m/h); and a turn while out of reach with the next a
    // span later.
    {"HeardFirstJustAfterAStandOfASpan",
     {joined({-64}, every(0.5, 90, 0.5))},
     kNever,
     kNever,
     0,
     {"-1|~209.6", "15091|~209.6"}},
    {"TurnedOutOfReachThenTurnsASpanLater",
     {joined(every(0.25, 9.75, 0.5), joined({10.5}, every(75.5, 90, 0.5)))},
     10,
     75,
     75,
     {"-1|~209.6", "-1|~209.6", "15091|~209.6"}},
    {"StartedAgainAfterASilence",
     {every(0.25, 90, 0.5), 14},
     10,
     15,
     12,
     {"15091|~209.6", "15091|~209.6", "15091|~209.6"}},
    {"StartedAgainWhileHeardSteadily",
     {every(0.25, 90, 0.5), 14},
     kNever,
     kNever,
     12,
     {"15091|~209.6", "15091|~209.6", "15091|~209.6", "15091|~209.6", "-1|~209.6", "15091|~209.6"}},
    {"StartedAgainWithNothingCountedYet",
     {every(0.25, 90, 0.5), 14.9},
     10,
     15,
     12,
     {"-1|~209.6", "15091|~209.6", "15091|~209.6"}},
    {"RollsOverWhileHeardSteadily",
     {every(0.25, 90, 0.5), kNever, 65530},
     kNever,
     kNever,
     2,
     {"15091|~209.6", "15091|~209.6", "15091|~209.6", "15091|~209.6", "15091|~209.6",
      "15091|~209.6", "15091|~209.6", "15091|~209.6", "15091|~209.6", "15091|~209.6"}},
};

class CadenceAcrossGaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(CadenceAcrossGaps, ShowsOnlyWhatTheEventTimesCover) {
    for (const Receiver& receiver : kCadenceReceivers) {
        SCOPED_TRACE(receiver.name);
        EXPECT_EQ(ride(receiver, GetParam(), 2, 1), GetParam().lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Crank, CadenceAcrossGaps, ::testing::ValuesIn(kCadenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

class SpeedAcrossGaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(SpeedAcrossGaps, ShowsOnlyWhatTheEventTimesCover) {
    for (const Receiver& receiver : kSpeedReceivers) {
        SCOPED_TRACE(receiver.name);
        EXPECT_TRUE(sameLines(ride(receiver, GetParam(), 2, 2), GetParam().lines));
    }
}

INSTANTIATE_TEST_SUITE_P(Wheel, SpeedAcrossGaps, ::testing::ValuesIn(kSpeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- power meters

// A meter's pages for the crank's or wheel's revolutions by `t`: one event a revolution, each
// with the torque of `kNewtonMetres`, at 150 W for a power-only meter.
constexpr uint16_t kNewtonMetres = 40;

Page crankTorquePage(const Revolving& crank, double t) {
    const uint16_t n = crank.count(t), period = crank.time(t, 2048);
    const uint16_t torque = static_cast<uint16_t>(n * kNewtonMetres * 32);
    return {18,
            static_cast<uint8_t>(n),
            static_cast<uint8_t>(n),
            80,
            static_cast<uint8_t>(period),
            static_cast<uint8_t>(period >> 8),
            static_cast<uint8_t>(torque),
            static_cast<uint8_t>(torque >> 8)};
}

Page wheelTorquePage(const Revolving& wheel, double t) {
    Page page = crankTorquePage(wheel, t);
    page[0] = 17;
    page[3] = 90;
    return page;
}

Page powerOnlyPage(const Revolving& crank, double t) {
    const uint16_t n = crank.count(t), energy = static_cast<uint16_t>(n * 150);
    return {16, static_cast<uint8_t>(n), 0xFF, 80, static_cast<uint8_t>(energy),
            static_cast<uint8_t>(energy >> 8), 150, 0};
}

// Slope 25 Nm/Hz over an offset of 500 Hz: 40 Nm is 1500 Hz, 1125 torque ticks in 0.75 s.
Page ctfPageAt(const Revolving& crank, double t) {
    const uint16_t n = crank.count(t), time = crank.time(t, 2000);
    const uint16_t ticks = static_cast<uint16_t>(n * 1125);
    return {32,
            static_cast<uint8_t>(n),
            0,
            250,
            static_cast<uint8_t>(time >> 8),
            static_cast<uint8_t>(time),
            static_cast<uint8_t>(ticks >> 8),
            static_cast<uint8_t>(ticks)};
}

struct MeterCase {
    const char* name;
    std::function<Page(const Revolving&, double)> page;
    Revolving revolving;
    double silentFrom, silentTo;
    double from;
    // The first power lines from `from`: power, cadence, speed, distance, torque and events.
    Lines lines;
};

void PrintTo(const MeterCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerAcrossGaps : public ::testing::TestWithParam<MeterCase> {};

TEST_P(PowerAcrossGaps, ShowsOnlyWhatTheCountsAndEventTimesCover) {
    const MeterCase& c = GetParam();
    testing::FakeAntHost fake;
    fake.bind(AntLibrary::shared());
    Output::setClocks(nullptr, [] { return std::time_t(1000); });
    Output::prevCTFTime = 1000;
    Lines seen;
    {
        testing::CapturedLines out;
        BikePowerDisplay meter(0, 2096);
        meter.setDeviceNum(9);
        meter.setOffset(500);
        for (double t = 0; t <= 90; t += 0.25) {
            if (t > c.silentFrom && t < c.silentTo)
                continue;
            const Page page = c.page(c.revolving, t);
            meter.receive(0x9A, page.data(), at(t));
            for (const auto& line : out.take()) {
                const auto fields = fieldsOf(line);
                if (t < c.from || fields.size() != 14 || fields[1] != "power")
                    continue;
                seen.push_back(fields[2] + "|" + fields[3] + "|" + fields[4] + "|" + fields[5] +
                               "|" + fields[6] + "|" + fields[7]);
            }
        }
    }
    Output::resetClocks();
    AntLibrary::shared().clear();
    if (seen.size() > c.lines.size())
        seen.resize(c.lines.size());
    EXPECT_TRUE(sameLines(seen, c.lines));
}

// 80 rpm (a revolution every 0.75 s) at 40 Nm: 335 W. A message every 0.25 s; the meter's
// first revolution, at 0.25 s, has none before it to time it by and is not counted.
const std::vector<double> kCrankAt80 = every(0.25, 90, 0.75);

const MeterCase kMeterCases[] = {
    // The period's 16 bits of 1/2048 s span 32 s: after 40 s out of reach the counts over the
    // gap are not trusted and nothing is shown for them; the next revolution is.
    {"CrankTorqueOutOfReachLongerThanTheSpan",
     crankTorquePage,
     {kCrankAt80},
     10,
     50,
     50,
     {"335|80|-1|-1|1280|14"}},
    // Within the span the 13 revolutions out of reach are counted and timed.
    {"CrankTorqueOutOfReachWithinTheSpan",
     crankTorquePage,
     {kCrankAt80},
     10,
     20,
     20,
     {"335|80|-1|-1|1280|26", "335|80|-1|-1|1280|27"}},
    // A coast of 40 s heard all along: one revolution in 40.5 s, 1 rpm and 6 W, not 7 rpm.
    {"CrankTorqueCoastLongerThanTheSpan",
     crankTorquePage,
     {joined(every(0.25, 10, 0.75), every(50.5, 90, 0.75))},
     kNever,
     kNever,
     50.5,
     {"6|1|-1|-1|1280|14", "335|80|-1|-1|1280|15"}},
    // Off for five seconds, the meter starts counting from 0 again: nothing of the fall is
    // counted, and its revolutions are timed from the first it counted since.
    {"CrankTorqueStartedAgainAfterASilence",
     crankTorquePage,
     {kCrankAt80, 14},
     10,
     15,
     12,
     {"335|80|-1|-1|1280|14", "335|80|-1|-1|1280|15"}},
    // Started again with no silence: its count fell by more than a rollover could count.
    {"CrankTorqueStartedAgainWhileHeardSteadily",
     crankTorquePage,
     {kCrankAt80, 14},
     kNever,
     kNever,
     12,
     {"335|80|-1|-1|1280|16", "335|80|-1|-1|1280|17", "335|80|-1|-1|1280|18",
      "335|80|-1|-1|1280|19"}},
    // Heard again before it counted a revolution: the first one has none before it to time it
    // by, and is neither counted nor shown.
    {"CrankTorqueStartedAgainWithNothingCountedYet",
     crankTorquePage,
     {kCrankAt80, 14.9},
     10,
     15,
     12,
     {"335|80|-1|-1|1280|14", "335|80|-1|-1|1280|15"}},
    // The period's span is 32 s: heard first 32 s after a revolution, the next 1 s later (not
    // 60 rpm and 251 W), then 80 rpm; a revolution out of reach and the next 33 s later.
    {"CrankTorqueHeardFirstJustAfterAStandOfASpan",
     crankTorquePage,
     {joined({-32, 1}, every(1.75, 90, 0.75))},
     kNever,
     kNever,
     0,
     {"335|80|-1|-1|1280|1"}},
    {"CrankTorqueTurnedOutOfReachThenTurnsASpanLater",
     crankTorquePage,
     {joined(every(0.25, 9.25, 0.75), joined({10.5}, every(43.5, 90, 0.75)))},
     10,
     43,
     43,
     {"335|80|-1|-1|1280|13"}},
    {"CtfHeardFirstJustAfterAStandOfASpan",
     ctfPageAt,
     {joined({-32, 1}, every(1.75, 90, 0.75))},
     kNever,
     kNever,
     0,
     {"335|80|-1|-1|40|1"}},
    {"CrankTorqueRollsOverWhileHeardSteadily",
     crankTorquePage,
     {kCrankAt80, kNever, 250},
     kNever,
     kNever,
     2,
     {"335|80|-1|-1|1280|3", "335|80|-1|-1|1280|4", "335|80|-1|-1|1280|5",
      "335|80|-1|-1|1280|6", "335|80|-1|-1|1280|7", "335|80|-1|-1|1280|8",
      "335|80|-1|-1|1280|9", "335|80|-1|-1|1280|10"}},
    // A wheel of 2096 mm turning every 0.25 s at 40 Nm: 30183 m/h, 1005 W.
    {"WheelTorqueOutOfReachLongerThanTheSpan",
     wheelTorquePage,
     {every(0.25, 90, 0.25)},
     10,
     50,
     50,
     {"1005|90|30183|~209.6|40|40"}},
    {"WheelTorqueStartedAgainAfterASilence",
     wheelTorquePage,
     {every(0.25, 90, 0.25), 14},
     10,
     15,
     12,
     {"1005|90|30183|~209.6|40|40", "1005|90|30183|~209.6|40|41"}},
    // A power-only meter shows its own power: a restart adds nothing to its events.
    {"PowerOnlyStartedAgainAfterASilence",
     powerOnlyPage,
     {kCrankAt80, 14},
     10,
     15,
     12,
     {"150|80|-1|-1|-1|14", "150|80|-1|-1|-1|15"}},
    {"PowerOnlyStartedAgainWhileHeardSteadily",
     powerOnlyPage,
     {kCrankAt80, 14},
     kNever,
     kNever,
     12,
     {"150|80|-1|-1|-1|16", "150|80|-1|-1|-1|17", "150|80|-1|-1|-1|18", "150|80|-1|-1|-1|19"}},
    {"PowerOnlyRollsOverWhileHeardSteadily",
     powerOnlyPage,
     {kCrankAt80, kNever, 250},
     kNever,
     kNever,
     2,
     {"150|80|-1|-1|-1|3", "150|80|-1|-1|-1|4", "150|80|-1|-1|-1|5", "150|80|-1|-1|-1|6",
      "150|80|-1|-1|-1|7", "150|80|-1|-1|-1|8", "150|80|-1|-1|-1|9", "150|80|-1|-1|-1|10"}},
    // A crank-torque-frequency meter writes a line with every message: after 40 s out of reach
    // its power and cadence are absent until its next revolution is timed (the first one heard
    // after the silence may have come at any moment of it: the one after that).
    {"CtfOutOfReachLongerThanTheSpan",
     ctfPageAt,
     {kCrankAt80},
     10,
     50,
     50,
     {"4294967295|4294967295|-1|-1|-1|13", "4294967295|4294967295|-1|-1|-1|13",
      "4294967295|4294967295|-1|-1|-1|13", "4294967295|4294967295|-1|-1|-1|13",
      "4294967295|4294967295|-1|-1|-1|13", "335|80|-1|-1|40|14"}},
    {"CtfStartedAgainWhileHeardSteadily",
     ctfPageAt,
     {kCrankAt80, 14},
     kNever,
     kNever,
     14,
     {"4294967295|4294967295|-1|-1|-1|18", "4294967295|4294967295|-1|-1|-1|18",
      "4294967295|4294967295|-1|-1|-1|18", "4294967295|4294967295|-1|-1|-1|18",
      "4294967295|4294967295|-1|-1|-1|18", "335|80|-1|-1|40|19"}},
    {"CtfStartedAgainAfterASilence",
     ctfPageAt,
     {kCrankAt80, 14},
     10,
     15,
     15,
     {"4294967295|4294967295|-1|-1|-1|13", "335|80|-1|-1|40|14", "335|80|-1|-1|40|14"}},
};

INSTANTIATE_TEST_SUITE_P(Meters, PowerAcrossGaps, ::testing::ValuesIn(kMeterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a scan that hears a device again

// A scan closed and opened again tells the host of each device it hears anew: what the device
// sent before is forgotten, so that its first values are its own and not those over the time
// the scan was closed (here the crank stood meanwhile and then turned at 120 rpm). The event its
// first message heard again carries is of unknown age: the first rate is the next pair's.
TEST(ScanHearsAgain, ADeviceHeardAgainIsDecodedAfresh) {
    const Revolving crank{joined(every(0.25, 5, 0.75), every(14, 30, 0.5))};
    const struct {
        uint8_t deviceType;
        const char* keyword;
        std::function<Page(double)> page;
        size_t fieldsFrom, fieldCount;
        Lines first;  // the fields of its first two lines with new revolutions, heard again
    } cases[] = {
        {122, "cadence",
         [&](double t) { return cadenceOrSpeedPage(crank.time(t), crank.count(t)); }, 2, 1,
         {kAbsentCadence, "120"}},
        {123, "speed",
         [&](double t) { return cadenceOrSpeedPage(crank.time(t), crank.count(t)); }, 2, 2,
         {"-1|~209.6", "15091|~209.6"}},
        {121, "cadence2",
         [&](double t) {
             return combinedPage(crank.time(t), crank.count(t), kStanding.time(t),
                                 kStanding.count(t));
         },
         2, 1, {kAbsentCadence, "120"}},
        {11, "power", [&](double t) { return crankTorquePage(crank, t); }, 2, 2,
         {"502|120", "502|120"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        testing::FakeAntHost fake;
        testing::CapturedLines out;
        fake.bind(AntLibrary::shared());
        {
            Console console(AntLibrary::shared());
            console.exitProcess = [](int) {};
            double now = 0;
            console.messageClock = [&now] { return at(now); };
            ASSERT_TRUE(console.Test_Init());
            fake.deliver();
            console.ProcessArguments("-setWheelCirc 2096 -scan");
            fake.deliver();
            const auto hear = [&](double from, double to) {
                for (now = from; now <= to; now += 0.25) {
                    Page message = c.page(now);
                    message.insert(message.end(), {0x80, 0x67, 0x12, c.deviceType, 1});
                    fake.channelEvent(0, 0xA3, message);
                    fake.deliver();
                }
            };
            hear(0, 5);
            console.ProcessArguments("-close 0");
            fake.deliver();
            now = 14.5;
            console.ProcessArguments("-scan");
            fake.deliver();
            out.clear();
            hear(14.5, 20);
            Lines first;
            for (const auto& line : out.lines()) {
                const auto fields = fieldsOf(line);
                if (fields.size() < 6 || fields[1] != c.keyword ||
                    (c.deviceType != 11 && fields[fields.size() - 2] != "0"))
                    continue;
                std::string value;
                for (size_t k = c.fieldsFrom; k < c.fieldsFrom + c.fieldCount; ++k)
                    value += (k > c.fieldsFrom ? "|" : "") + fields[k];
                first.push_back(value);
                if (first.size() == c.first.size())
                    break;
            }
            EXPECT_TRUE(sameLines(first, c.first));
            console.closeLibrary();
        }
        AntLibrary::shared().clear();
    }
}

// The same through the console over the simulated stick, as the host opens the sensor: the
// stick's messages reach the receiver with the times they arrived (its own message period,
// 8118/32768 s, in place of the quarter second above).
class SpeedThroughTheStick : public ::testing::TestWithParam<GapCase> {};

TEST_P(SpeedThroughTheStick, ShowsOnlyWhatTheEventTimesCover) {
    const GapCase& c = GetParam();
    testing::CapturedLines out;
    auto chip = std::make_shared<simant::SimAntChip>();
    uint32_t nowMs = 0;
    simant::SimSensor sensor;
    sensor.deviceNumber = 4711;
    sensor.deviceType = 123;
    sensor.transmissionType = 1;
    sensor.period = 8118;
    sensor.networkKey = Console::kAntPlusNetworkKey;
    sensor.pageAt = [&](uint64_t) {
        const double t = nowMs / 1000.0;
        return cadenceOrSpeedPage(c.revolving.time(t), c.revolving.count(t));
    };
    chip->addSensor(sensor);
    testing::SimChipHost host(chip);
    host.bind(AntLibrary::shared());
    Lines seen;
    {
        Console console(AntLibrary::shared());
        console.exitProcess = [](int) {};
        console.messageClock = [&] { return at(nowMs / 1000.0); };
        ASSERT_TRUE(console.Test_Init());
        host.deliver();
        console.ProcessArguments("-setWheelCirc 2096 -sp 4711");
        host.deliver();
        for (nowMs = 0; nowMs <= 90000; nowMs += 10) {
            const double t = nowMs / 1000.0;
            host.chip().setInReach(4711, !(t > c.silentFrom && t < c.silentTo));
            host.tick(nowMs);
            host.deliver();
            for (const auto& line : out.take()) {
                const auto fields = fieldsOf(line);
                if (t >= c.from && fields.size() == 7 && fields[1] == "speed" && fields[5] == "0")
                    seen.push_back(fields[2] + "|" + fields[3]);
            }
        }
        console.closeLibrary();
    }
    AntLibrary::shared().clear();
    if (seen.size() > c.lines.size())
        seen.resize(c.lines.size());
    EXPECT_TRUE(sameLines(seen, c.lines));
}

INSTANTIATE_TEST_SUITE_P(Wheel, SpeedThroughTheStick, ::testing::ValuesIn(kSpeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace spokewire
