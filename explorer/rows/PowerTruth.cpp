#include "explorer/rows/PowerTruth.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "explorer/rows/TruthCheck.h"
#include "platform/runtime/DispatchQueue.h"

namespace explorer {

namespace {

using Sent = sim::ble::SimPowerMeter::Sent;

// The start of one side's count a notification belongs to.
uint64_t startOf(const Sent& s, bool wheel) {
    return wheel ? s.wheelEpoch : s.epoch;
}

// Notifications whose count of one side changed, oldest first.
std::vector<const Sent*> countChanges(const std::vector<Sent>& sent, bool wheel) {
    std::vector<const Sent*> changes;
    for (const auto& s : sent) {
        const auto count = wheel ? s.wheelCount : s.crankCount;
        if (changes.empty() || startOf(*changes.back(), wheel) != startOf(s, wheel) ||
            (wheel ? changes.back()->wheelCount : changes.back()->crankCount) != count)
            changes.push_back(&s);
    }
    return changes;
}

// The rate two notifications of different starts give as they went on the air, where the count
// did not go back: a meter that started again (or whose count another head unit set) unheard,
// its count back above the old one by the time it is heard, cannot be told from one that
// counted on; its event times are read as one interval, as any reader reads them. None where
// the count went back, which tells the new start.
std::optional<double> rateOnTheAir(const Sent& a, const Sent& b, bool wheel) {
    if (wheel ? b.wheelOnAir < a.wheelOnAir : b.crankOnAir < a.crankOnAir)
        return std::nullopt;
    const double turns = wheel ? double(b.wheelOnAir) - double(a.wheelOnAir)
                               : double(b.crankOnAir) - double(a.crankOnAir);
    const auto ticks = static_cast<uint16_t>(wheel ? b.wheelTicksOnAir - a.wheelTicksOnAir
                                                   : b.crankTicksOnAir - a.crankTicksOnAir);
    if (ticks == 0)
        return std::nullopt;
    return turns / (ticks / (wheel ? 2048.0 : 1024.0)) * 60.0;
}

// `shown` (revolutions a minute) against the rates of pairs of counts of one start: each of the
// last few changes with one of the six before it (notifications lost between them pair the
// ones around them), or 0; across a start, the rate the counts on the air give, where they did
// not go back.
void checkRate(Session& session, const std::string& subject, const std::string& device,
               const char* what, double shown, const std::vector<Sent>& sent, bool wheel,
               double limit) {
    if (shown == 0)
        return;
    const auto changes = countChanges(sent, wheel);
    std::string pairs;
    const size_t n = changes.size();
    for (size_t end = n > 8 ? n - 8 : 0; end < n; ++end) {
        const Sent& b = *changes[end];
        for (size_t back = 1; back <= 6 && back <= end; ++back) {
            const Sent& a = *changes[end - back];
            if (startOf(a, wheel) != startOf(b, wheel)) {
                const auto rate = rateOnTheAir(a, b, wheel);
                if (rate && std::fabs(shown - std::min(*rate, limit)) <= 0.03 * *rate + 1.5)
                    return;
                continue;
            }
            const double turns = wheel ? double(b.wheelCount) - double(a.wheelCount)
                                       : double(b.crankCount) - double(a.crankCount);
            const double seconds =
                wheel ? b.wheelEventAt - a.wheelEventAt : b.crankEventAt - a.crankEventAt;
            if (seconds <= 0)
                continue;
            const double rate = std::min(turns / seconds * 60.0, limit);
            if (std::fabs(shown - rate) <= 0.03 * rate + 1.5)
                return;
            if (back == 1) {
                char text[64];
                std::snprintf(text, sizeof text, "%s%.0f turns in %.2f s", pairs.empty() ? "" : ", ",
                              turns, seconds);
                pairs += text;
            }
        }
    }
    char text[160];
    std::snprintf(text, sizeof text, "%s of %s shown as %.1f rpm, none of the meter's counts give it",
                  what, device.c_str(), shown);
    reportUntrue(session, subject, device,
                 std::string(text) + " (its last counts: " + (pairs.empty() ? "none" : pairs) + ")");
}

}  // namespace

void checkPowerTruth(Session& session, const std::string& family, const std::string& device,
                     const VLBikePowerData& data, const sim::ble::SimPowerMeter& meter) {
    const auto& p = meter.personality();
    const double whole = p.oneSide() ? 2 : 1;
    const auto sent = meter.sent();

    if (!data.isDataStale()) {
        // The power of a notification that came at the snapshot's date or after it.
        const double since = data.lastDataTime() - 0.5;
        std::string powers;
        bool found = false;
        for (const auto& s : sent) {
            if (s.lost || s.sentAt < since)
                continue;
            if (data.instantPower() == whole * s.power)
                found = true;
            if (powers.size() < 60)
                powers += (powers.empty() ? "" : " ") + std::to_string(int(whole * s.power));
        }
        if (!found) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "power of %s shown as %d W dated %.2f, the meter sent %s since then",
                          device.c_str(), int{data.instantPower()}, data.lastDataTime(),
                          powers.empty() ? "none" : "only");
            reportUntrue(session, family + ".power", device,
                         text + (powers.empty() ? std::string() : " " + powers + " W"));
        }
    }

    if (!p.withCrank) {
        checkTrue(session, family + ".cadence", device, "cadence",
                  static_cast<double>(data.instantCadence()), std::nullopt, 0,
                  "the meter counts no crank revolutions");
    } else if (!data.isCoasting()) {
        checkRate(session, family + ".cadence", device, "cadence", data.instantCadence(), sent,
                  false, 255);
    }
    if (!p.withWheel) {
        checkTrue(session, family + ".wheel", device, "wheel speed",
                  static_cast<double>(data.instantWheelRPM()), std::nullopt, 0,
                  "the meter counts no wheel revolutions");
    } else if (data.instantSpeed()) {
        checkRate(session, family + ".wheel", device, "wheel speed", data.instantWheelRPM(), sent,
                  true, 65535);
    }

    // Totals: no more than the meter counted (a restart or a long silence adds nothing).
    const auto crank = static_cast<double>(meter.countedCrank());
    if (data.crankRevolutions() > crank + 1)
        checkTrue(session, family + ".total", device, "crank revolutions", data.crankRevolutions(),
                  crank, 1, "at most what the meter counted");
    const auto wheel = static_cast<double>(meter.countedWheel());
    if (data.wheelRevolutions() > wheel + 1)
        checkTrue(session, family + ".total", device, "wheel revolutions", data.wheelRevolutions(),
                  wheel, 1, "at most what the meter counted");
    const double torque = whole * meter.countedTorque();
    if (p.withTorque && data.accumulatedTorque() > torque + 0.5)
        checkTrue(session, family + ".total", device, "accumulated torque (N m)",
                  data.accumulatedTorque(), torque, 0.5, "at most what the meter summed");
}

void quietFor(Session& session, const std::string& identifier, platform::Duration silence) {
    auto world = session.bleWorldPtr();
    auto conduct = world->conduct(identifier);
    conduct.quiet = true;
    world->setConduct(identifier, conduct);
    platform::DispatchQueue::main()->asyncAfter(silence, [world, identifier] {
        auto back = world->conduct(identifier);
        back.quiet = false;
        world->setConduct(identifier, back);
    });
}

void PowerMeters::checkValues(Session& session, BleStage::Unit& unit) const {
    auto c = std::dynamic_pointer_cast<VLBikePowerConnection>(unit.connection);
    auto meter = meters_.find(unit.name);
    if (!c || meter == meters_.end())
        return;
    if (auto data = c->getBikePowerData())
        checkPowerTruth(session, family_, unit.name, *data, *meter->second);
}

bool PowerMeters::restartAfterSilence(Session& session, const std::string& device,
                                      const std::vector<std::unique_ptr<BleStage::Unit>>& units,
                                      platform::Duration silence) {
    auto meter = meters_.find(device);
    if (meter == meters_.end())
        return false;
    for (const auto& u : units)
        if (u->name == device) {
            meter->second->startAgain();
            quietFor(session, u->identifier, silence);
            return true;
        }
    return false;
}

}  // namespace explorer
