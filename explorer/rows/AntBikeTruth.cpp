// The ANT world's speed, cadence and speed-and-cadence sensors against the riders they measure:
// a rate shown (0 too) is the rider's over the events between a page heard at the time the rate
// is dated and a page the sensor sent shortly before it (within one start of its counts), as the
// library counts it (revolutions a minute over 1/1024 s, whole), or none; a text shows that rate
// in the user's units, or stale; a total holds no more revolutions than the sensor counted.

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/sensordata/VLBikeSpeedCadenceData.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "explorer/Session.h"
#include "explorer/rows/AntStage.h"
#include "explorer/rows/TruthCheck.h"
#include "platform/runtime/Clock.h"

namespace explorer {

namespace antbike {

using antvalues::describe;
using antvalues::kTimeSlack;
using antvalues::libraryNowMs;

using simant::SimBikeSensor;

// How many pages before the one a rate is dated by the page it was reckoned from may lie: the
// pages the sensor sent to the other channels that hear it too (a discovery, a second connection).
constexpr size_t kPagesBack = 6;

// The name of a rider's sensor of a kind; the second and third riders' end in "-2" and "-3".
std::string nameOf(SimBikeSensor::Kind kind, uint16_t number) {
    std::string name = "ant-speedcadence";
    switch (kind) {
        case SimBikeSensor::Kind::Speed:
            name = "ant-speed";
            break;
        case SimBikeSensor::Kind::Cadence:
            name = "ant-cadence";
            break;
        case SimBikeSensor::Kind::SpeedAndCadence:
            break;
    }
    const auto& numbers = kind == SimBikeSensor::Kind::Speed     ? AntStage::kSpeedSensors
                          : kind == SimBikeSensor::Kind::Cadence ? AntStage::kCadenceSensors
                                                                 : AntStage::kCombinedSensors;
    return AntStage::nameOf(name, AntStage::indexAmong(numbers, number));
}

enum class Part { Wheel, Crank };

const SimBikeSensor::Events& eventsOf(const SimBikeSensor::Sent& sent, Part part) {
    return part == Part::Wheel ? sent.wheel : sent.crank;
}

// A rate `shown` (revolutions a minute, dated `date` on the platform clock) against the rates
// the pages give; empty when it is one of them, else what the pages gave.
std::string untrueRate(const std::vector<SimBikeSensor::Sent>& sent, Part part, double shown,
                       double date, double from, double offset, double largest) {
    // None yet, or none after a reset: no rate the sensor gave.
    if (date == 0)
        return {};
    // A rate of 0 is the rider's only where the rider stood at a time the value may be of (or
    // turned slower than once a minute, as the pages give below).
    if (shown == 0)
        for (const auto& s : sent) {
            const double at = s.atMs / 1000.0 + offset;
            if (!s.moving && at >= from - kTimeSlack && at <= date + kTimeSlack)
                return {};
        }
    bool anyPage = false;
    std::string rates;
    for (size_t i = 0; i < sent.size(); ++i) {
        const double at = sent[i].atMs / 1000.0 + offset;
        if (at > date + kTimeSlack)
            break;
        if (at < from)
            continue;
        const auto& to = eventsOf(sent[i], part);
        for (size_t back = 1; back <= kPagesBack && back <= i; ++back) {
            const auto& before = sent[i - back];
            const auto& from = eventsOf(before, part);
            if (from.ticks == to.ticks && before.epoch == sent[i].epoch)
                continue;
            double rpm;
            if (before.epoch == sent[i].epoch) {
                rpm = static_cast<double>(to.revolutions - from.revolutions) * 61440.0 /
                      static_cast<double>(to.ticks - from.ticks);
            } else {
                // The sensor started its counts again in a silence: where its times as one count
                // fit the time the silence took (from when the page before was first seen), nothing
                // on the air tells it from a wheel that turned on unheard, and the rate they give
                // is as true as any.
                uint32_t firstSeenMs = before.atMs;
                for (size_t k = i - back; k-- > 0;) {
                    if (sent[k].epoch != before.epoch ||
                        eventsOf(sent[k], part).ticks != from.ticks)
                        break;
                    firstSeenMs = sent[k].atMs;
                }
                const double most = ((sent[i].atMs - firstSeenMs) / 1000.0 + 3 * kTimeSlack) * 1024;
                const auto revolutions = static_cast<uint16_t>(to.revolutions - from.revolutions);
                bool matches = false;
                for (double ticks = static_cast<uint16_t>(to.ticks - from.ticks); ticks <= most;
                     ticks += 65536) {
                    const double r = std::min(largest, std::floor(revolutions * 61440.0 / ticks));
                    matches = matches || (ticks > 0 && std::fabs(r - shown) <= 1);
                }
                if (matches)
                    return {};
                continue;
            }
            anyPage = true;
            rpm = std::min(largest, std::floor(rpm));
            if (std::fabs(rpm - shown) <= 1)
                return {};
            rates += (rates.empty() ? "" : ", ") + std::to_string(static_cast<long>(rpm));
        }
    }
    // A rate dated where the sensor gave none (no new event there) is no rate of its.
    return anyPage ? rates : std::string("none");
}

// The number a formatted text shows, or none for the stale text.
std::optional<double> numberOf(const std::string& text) {
    if (text == VLConnectorSettings::shared()->staleDataString())
        return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace antbike

using simant::SimBikeSensor;

void AntStage::buildBikeSensors(Session& session) {
    struct Sensor {
        SimBikeSensor::Kind kind;
        uint16_t number;
    };
    std::vector<Sensor> sensors;
    for (size_t rider = 0; rider < kOfAKind; ++rider) {
        sensors.push_back({SimBikeSensor::Kind::SpeedAndCadence, kCombinedSensors[rider]});
        sensors.push_back({SimBikeSensor::Kind::Speed, kSpeedSensors[rider]});
        sensors.push_back({SimBikeSensor::Kind::Cadence, kCadenceSensors[rider]});
    }
    for (const auto& s : sensors) {
        const std::string name = antbike::nameOf(s.kind, s.number);
        auto sensor = std::make_shared<SimBikeSensor>(
            s.kind, s.number, antbike::libraryNowMs,
            SimBikeSensor::Personality::draw(session.personalityOf(name)));
        session.notePersonality(name, sensor->personality().describe());
        sensors_.push_back(sensor->sensor(VLAntNetworkKey1));
        bikeSensors_[s.number] = sensor;
    }
}

void AntStage::checkBike(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& d,
                         const SimBikeSensor& sensor) {
    struct Shown {
        antbike::Part part;
        double rpm = 0;
        double date = 0;
        std::string text;
        uint64_t total = 0;
        double totalTime = 0;
    };
    std::vector<Shown> shown;
    if (auto speed = dynamic_cast<const VLBikeSpeedData*>(&d)) {
        shown.push_back({antbike::Part::Wheel, static_cast<double>(speed->instantWheelRPM()),
                         d.lastDataTime(), speed->formattedSpeed(false),
                         speed->accumWheelRevolutions(), speed->accumSpeedTime()});
    } else if (auto cadence = dynamic_cast<const VLBikeCadenceData*>(&d)) {
        shown.push_back({antbike::Part::Crank, static_cast<double>(cadence->instantCrankRPM()),
                         d.lastDataTime(), cadence->formattedCadence(false),
                         cadence->accumCrankRevolutions(), cadence->accumCadenceTime()});
    } else if (auto both = dynamic_cast<const VLBikeSpeedCadenceData*>(&d)) {
        shown.push_back({antbike::Part::Wheel, static_cast<double>(both->instantWheelRPM()),
                         both->lastWheelDataTime(), both->formattedSpeed(false),
                         both->accumWheelRevolutions(), both->accumSpeedTime()});
        shown.push_back({antbike::Part::Crank, static_cast<double>(both->instantCrankRPM()),
                         both->lastCadenceDataTime(), both->formattedCadence(false),
                         both->accumCrankRevolutions(), both->accumCadenceTime()});
    } else {
        return;
    }
    const std::string name =
        antbike::nameOf(sensor.kind(), sensor.deviceNumber());
    const double offset = platform::Clock::referenceDateNow() - antbike::libraryNowMs() / 1000.0;
    const auto sent = sensor.sent();
    const auto settings = VLConnectorSettings::shared();
    for (const auto& value : shown) {
        const bool wheel = value.part == antbike::Part::Wheel;
        const std::string what = wheel ? "wheel" : "crank";
        const std::string subject = std::string("ant.") + (wheel ? "speed" : "cadence");
        const auto rates = antbike::untrueRate(sent, value.part, value.rpm, value.date,
                                               sentFrom(value.date), offset,
                                               wheel ? 65535 : 255);
        if (!rates.empty())
            reportUntrue(*session_, subject, name,
                         antbike::describe(c) + ": " + what + " rate shown as " +
                             std::to_string(static_cast<long>(value.rpm)) +
                             " rpm, the sensor's pages then give " + rates);
        // The text shows the rate in the user's units, or stale.
        if (const auto number = antbike::numberOf(value.text)) {
            double expected = value.rpm;
            double tolerance = 0.5;
            if (wheel) {
                expected = value.rpm * 0.06 * settings->bikeWheelCircumference();
                if (!settings->useMetricUnits())
                    expected = VLAPIUtilities::kilometersToMiles(expected);
                tolerance = 0.051;
            }
            if (std::fabs(*number - expected) > tolerance)
                reportUntrue(*session_, subject + ".text", name,
                             antbike::describe(c) + ": " + what + " shown as \"" + value.text +
                                 "\" for " + std::to_string(static_cast<long>(value.rpm)) + " rpm");
        }
        // The totals hold no more than the sensor counted, over no more time than it lived.
        const uint64_t counted = wheel ? sensor.countedWheel() : sensor.countedCrank();
        if (value.total > counted + 1)
            reportUntrue(*session_, subject + ".total", name,
                         antbike::describe(c) + ": " + std::to_string(value.total) + " " + what +
                             " revolutions counted, the sensor counted " + std::to_string(counted));
        const double lived =
            static_cast<uint32_t>(antbike::libraryNowMs() - sensor.startMs()) / 1000.0;
        if (value.totalTime > lived + 2)
            reportUntrue(*session_, subject + ".total", name,
                         antbike::describe(c) + ": " + std::to_string(value.totalTime) + " s of " +
                             what + " events counted in " + std::to_string(lived) + " s");
    }
}

}  // namespace explorer
