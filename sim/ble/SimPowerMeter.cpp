#include "sim/ble/SimPowerMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "sim/ble/ValueBytes.h"

namespace sim::ble {

namespace {

constexpr size_t kNotificationsKept = 400;

}  // namespace

SimPowerMeter::Personality SimPowerMeter::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0xC9C1E);
    p.rider = SimRider::Personality::draw(rng());
    p.withBalance = rng() % 2;
    p.withTorque = rng() % 2;
    switch (rng() % 4) {
        case 0: p.withWheel = true; p.withCrank = false; break;
        case 1: p.withWheel = true; break;
        case 2: p.withCrank = false; break;  // power alone (with torque, maybe)
        default: break;
    }
    p.withExtras = rng() % 3 == 0;
    static const uint8_t kLocations[] = {0x0D, 0x05, 0x06, 0x07, 0x08, 0x0F, 0x0C, 0x00};
    p.location = kLocations[rng() % 8];
    if (rng() % 2) {
        static const double kEvery[] = {15, 30, 60};
        static const double kFor[] = {3, 6, 20, 40, 70};
        p.silenceEvery = kEvery[rng() % 3];
        p.silenceFor = kFor[rng() % 5];
        p.restarts = rng() % 2;
    }
    static const unsigned kLose[] = {0, 0, 3, 7};
    p.loseEvery = kLose[rng() % 4];
    if (p.withWheel) {
        // A new meter; one a few turns short of 65536; one of many rides.
        static const uint32_t kOdometers[] = {0, 65536 - 30, 65536 * 37 - 12, 2000000001};
        p.wheelOdometer = kOdometers[rng() % 4];
        static const uint64_t kSetAt[] = {0, 0, 4, 40};
        p.wheelSetAt = kSetAt[rng() % 4];
    }
    return p;
}

std::string SimPowerMeter::Personality::describe() const {
    std::string text = rider.describe() + ", power" + (withBalance ? ", balance" : "") +
                       (withTorque ? ", torque" : "") + (withWheel ? ", wheel" : "") +
                       (withCrank ? ", crank" : "") + (withExtras ? ", extremes and energy" : "");
    char more[160];
    std::snprintf(more, sizeof more, ", location %u%s", unsigned{location},
                  oneSide() ? " (one side)" : "");
    text += more;
    if (silenceEvery > 0) {
        std::snprintf(more, sizeof more, ", silent %.0f s every %.0f s%s", silenceFor,
                      silenceEvery, restarts ? " and restarts its counts" : "");
        text += more;
    }
    if (loseEvery) {
        std::snprintf(more, sizeof more, ", every %u. notification lost", loseEvery);
        text += more;
    }
    if (withWheel && wheelOdometer) {
        std::snprintf(more, sizeof more, ", wheel count from %u", unsigned{wheelOdometer});
        text += more;
    }
    if (withWheel && wheelSetAt) {
        std::snprintf(more, sizeof more, ", wheel count set to 0 at notification %u",
                      static_cast<unsigned>(wheelSetAt));
        text += more;
    }
    return text;
}

SimPowerMeter::SimPowerMeter(Personality personality, PowerSource source)
    : personality_(personality),
      rider_(personality.rider),
      source_(std::move(source)),
      wheelOdometer_(personality.wheelOdometer) {}

double SimPowerMeter::riderPower(double t, uint64_t n) const {
    const double cadence = rider_.cadenceAt(t);
    if (cadence <= 0)
        return 0;
    return 40 + 1.8 * cadence + static_cast<double>(n % 5) * 3 - 6;
}

void SimPowerMeter::rideTo(double now) {
    const bool torqueOnCrank = personality_.withCrank || !personality_.withWheel;
    const double share = personality_.oneSide() ? 0.5 : 1.0;
    // Piece by piece, each at one rate: the last whole turn of each piece is its event time,
    // and each whole turn of the torque's source adds the torque it took.
    auto follow = [](double from, double to, double rpm, double& turns, double& eventAt,
                     uint64_t& counted) -> uint64_t {
        if (rpm <= 0 || to <= from)
            return 0;
        const double perSecond = rpm / 60.0;
        const double before = turns;
        turns += perSecond * (to - from);
        const double whole = std::floor(turns);
        if (whole <= std::floor(before))
            return 0;
        eventAt = from + (whole - before) / perSecond;
        const auto turned = static_cast<uint64_t>(whole - std::floor(before));
        counted += turned;
        return turned;
    };
    while (at_ < now) {
        const double to = std::min(now, rider_.nextChange(at_));
        const double wheelRpm = rider_.wheelRpmAt(at_);
        const double crankRpm = rider_.cadenceAt(at_);
        const auto wheelTurns = follow(at_, to, wheelRpm, wheel_, wheelEventAt_, countedWheel_);
        const auto crankTurns = follow(at_, to, crankRpm, crank_, crankEventAt_, countedCrank_);
        const double rpm = torqueOnCrank ? crankRpm : wheelRpm;
        const auto turns = torqueOnCrank ? crankTurns : wheelTurns;
        if (rpm > 0 && turns > 0) {
            // The torque of the bout's power (without its wobble) at the source's speed.
            const double torque =
                share * riderPower(at_, 2) / (2 * std::numbers::pi * rpm / 60.0);
            torque_ += torque * static_cast<double>(turns);
            countedTorque_ += torque * static_cast<double>(turns);
        }
        at_ = to;
    }
}

void SimPowerMeter::startAgain() {
    std::lock_guard<std::mutex> lock(mutex_);
    startAgain_ = true;
}

Bytes SimPowerMeter::nextMeasurement() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto nowMono = platform::Clock::now();
    if (!start_)
        start_ = nowMono;
    const double now = std::chrono::duration<double>(nowMono - *start_).count();
    rideTo(now);
    const auto& p = personality_;
    if (p.silenceEvery > 0 && std::fmod(now, p.silenceEvery + p.silenceFor) >= p.silenceEvery) {
        silent_ = true;
        return {};
    }
    if ((silent_ && p.restarts) || startAgain_) {
        startAgain_ = false;
        // Back as a meter that started again: counts, times and torque from 0.
        wheel_ = crank_ = torque_ = 0;
        wheelOdometer_ = 0;
        wheelEventAt_ = crankEventAt_ = bootAt_ = now;
        ++epoch_;
        ++wheelEpoch_;
    }
    silent_ = false;
    const uint64_t n = count_++;
    if (p.wheelSetAt && n == p.wheelSetAt) {
        // Another head unit sets the wheel count to 0: a new start of the wheel's count (its
        // event time stays); the crank's count goes on.
        wheel_ -= std::floor(wheel_);
        wheelOdometer_ = 0;
        ++wheelEpoch_;
    }
    const double watts = source_ ? source_() : riderPower(now, n);
    const auto power = static_cast<int16_t>(std::lround(p.oneSide() ? watts / 2 : watts));

    Sent sent;
    sent.sentAt = platform::Clock::referenceDateNow();
    sent.power = power;
    sent.wheelCount = static_cast<uint64_t>(std::floor(wheel_));
    sent.crankCount = static_cast<uint64_t>(std::floor(crank_));
    sent.wheelEventAt = wheelEventAt_;
    sent.crankEventAt = crankEventAt_;
    sent.torque = torque_;
    sent.epoch = epoch_;
    sent.wheelEpoch = wheelEpoch_;
    sent.lost = p.loseEvery && n % p.loseEvery == p.loseEvery - 1;
    auto ticks = [&](double eventAt, double perSecond) {
        return static_cast<uint16_t>(
            static_cast<uint64_t>(std::llround((eventAt - bootAt_) * perSecond)) & 0xFFFF);
    };
    sent.wheelOnAir = static_cast<uint32_t>(wheelOdometer_ + sent.wheelCount);
    sent.wheelTicksOnAir = ticks(wheelEventAt_, 2048);
    sent.crankOnAir = static_cast<uint16_t>(sent.crankCount & 0xFFFF);
    sent.crankTicksOnAir = ticks(crankEventAt_, 1024);
    sent_.push_back(sent);
    if (sent_.size() > kNotificationsKept)
        sent_.pop_front();
    if (sent.lost)
        return {};

    const bool torqueOnCrank = p.withCrank || !p.withWheel;
    uint16_t flags = (p.withBalance ? 0x0001 : 0) | (p.withTorque ? 0x0004 : 0) |
                     (p.withTorque && torqueOnCrank ? 0x0008 : 0) | (p.withWheel ? 0x0010 : 0) |
                     (p.withCrank ? 0x0020 : 0);
    if (p.withExtras)
        flags |= 0x0040 | 0x0200 | 0x0400 | 0x0800;  // forces, dead spots, energy
    Bytes b;
    put16(b, flags);
    put16(b, static_cast<uint16_t>(power));
    if (p.withBalance)
        b.push_back(static_cast<uint8_t>(96 + n % 9));  // left share in halves of a percent
    if (p.withTorque)
        put16(b, static_cast<uint16_t>(static_cast<uint64_t>(std::llround(torque_ * 32)) & 0xFFFF));
    if (p.withWheel) {
        put32(b, sent.wheelOnAir);
        put16(b, sent.wheelTicksOnAir);
    }
    if (p.withCrank) {
        put16(b, sent.crankOnAir);
        put16(b, sent.crankTicksOnAir);
    }
    if (p.withExtras) {
        put16(b, static_cast<uint16_t>(power * 3));              // largest force, N
        put16(b, static_cast<uint16_t>(static_cast<int16_t>(-40)));  // smallest
        put16(b, 15);                                            // top dead spot, degrees
        put16(b, 195);                                           // bottom
        put16(b, static_cast<uint16_t>(n / 4));                  // energy, kJ
    }
    return b;
}

std::vector<SimPowerMeter::Sent> SimPowerMeter::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

uint64_t SimPowerMeter::countedWheel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countedWheel_;
}

uint64_t SimPowerMeter::countedCrank() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countedCrank_;
}

double SimPowerMeter::countedTorque() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countedTorque_;
}

}  // namespace sim::ble
