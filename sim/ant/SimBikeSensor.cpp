#include "sim/ant/SimBikeSensor.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace simant {

namespace {

// The step the rider is followed in: a revolution's time is within it.
constexpr double kStepSeconds = 0.005;
// A sensor that comes back after a silence this long may have started again.
constexpr uint32_t kRestartSilenceMs = 2000;

}  // namespace

SimBikeSensor::Personality SimBikeSensor::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0xB1C5);
    p.wheelRpm = 60 + static_cast<double>(rng() % 300);
    p.crankRpm = 40 + static_cast<double>(rng() % 80);
    p.swing = static_cast<double>(rng() % 4) / 10.0;
    static constexpr double kRides[] = {0, 0, 12, 30};
    static constexpr double kStops[] = {4, 20, 70, 140};
    p.rideSeconds = kRides[rng() % 4];
    p.stopSeconds = p.rideSeconds > 0 ? kStops[rng() % 4] : 0;
    p.restarts = rng() % 2;
    static constexpr int kBackground[] = {0, 0, 4, 65};
    p.backgroundEvery = kBackground[rng() % 4];
    static constexpr int kLost[] = {0, 0, 3, 7};
    p.lostEvery = kLost[rng() % 4];
    return p;
}

std::string SimBikeSensor::Personality::describe() const {
    char text[160];
    std::snprintf(text, sizeof text, "wheel %.0f rpm, cranks %.0f rpm, +- %.0f%%", wheelRpm,
                  crankRpm, swing * 100);
    std::string out = text;
    if (rideSeconds > 0) {
        std::snprintf(text, sizeof text, ", stops for %.0f s after every %.0f s", stopSeconds,
                      rideSeconds);
        out += text;
    }
    if (restarts)
        out += ", starts its counts again after a silence";
    if (backgroundEvery)
        out += ", a background page every " + std::to_string(backgroundEvery) + " pages";
    if (lostEvery)
        out += ", every " + std::to_string(lostEvery) + "th broadcast lost";
    return out;
}

uint8_t SimBikeSensor::deviceTypeOf(Kind kind) {
    switch (kind) {
        case Kind::Speed:
            return 123;
        case Kind::Cadence:
            return 122;
        case Kind::SpeedAndCadence:
            break;
    }
    return 121;
}

uint16_t SimBikeSensor::periodOf(Kind kind) {
    switch (kind) {
        case Kind::Speed:
            return 8118;
        case Kind::Cadence:
            return 8102;
        case Kind::SpeedAndCadence:
            break;
    }
    return 8086;
}

SimBikeSensor::SimBikeSensor(Kind kind, uint16_t deviceNumber, MsClock clock,
                             Personality personality)
    : SimLiveDevice(deviceNumber, deviceTypeOf(kind), periodOf(kind), std::move(clock)),
      kind_(kind),
      personality_(personality),
      startMs_(nowMs()) {}

std::vector<SimBikeSensor::Sent> SimBikeSensor::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

uint64_t SimBikeSensor::countedWheel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wheel_.counted;
}

uint64_t SimBikeSensor::countedCrank() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return crank_.counted;
}

bool SimBikeSensor::moving(double t) const {
    if (personality_.rideSeconds <= 0)
        return true;
    return std::fmod(t, personality_.rideSeconds + personality_.stopSeconds) <
           personality_.rideSeconds;
}

void SimBikeSensor::rideTo(double t) {
    while (riddenTo_ + kStepSeconds <= t) {
        const double end = riddenTo_ + kStepSeconds;
        const double middle = riddenTo_ + kStepSeconds / 2;
        if (moving(middle)) {
            const struct {
                Turning& turning;
                double rpm;
            } parts[] = {
                {wheel_, personality_.wheelRpm * (1 + personality_.swing * std::sin(middle / 20))},
                {crank_, personality_.crankRpm * (1 + personality_.swing * std::sin(middle / 15))},
            };
            for (const auto& part : parts) {
                const double perSecond = part.rpm / 60;
                part.turning.phase += perSecond * kStepSeconds;
                while (part.turning.phase >= 1) {
                    part.turning.phase -= 1;
                    part.turning.lastEvent = end - part.turning.phase / perSecond;
                    ++part.turning.revolutions;
                    ++part.turning.counted;
                }
            }
        }
        riddenTo_ = end;
    }
}

SimBikeSensor::Events SimBikeSensor::eventsOf(const Turning& turning) const {
    return {static_cast<uint64_t>(std::llround((turning.lastEvent - epochStart_) * 1024)),
            turning.revolutions};
}

Bytes SimBikeSensor::pageNow(uint64_t, uint32_t now) {
    const double t = static_cast<uint32_t>(now - startMs_) / 1000.0;
    rideTo(t);
    if (startsAgainNow(personality_.restarts && previousMs_ &&
                       static_cast<uint32_t>(now - *previousMs_) > kRestartSilenceMs)) {
        // Back from a silence as a sensor that started again: no event yet, none counted.
        ++epoch_;
        epochStart_ = t;
        for (Turning* turning : {&wheel_, &crank_}) {
            turning->revolutions = 0;
            turning->lastEvent = t;
        }
    }
    previousMs_ = now;
    if (personality_.lostEvery &&
        ++broadcasts_ % static_cast<uint64_t>(personality_.lostEvery) == 0)
        return {};
    Sent sent;
    sent.atMs = now;
    sent.epoch = epoch_;
    sent.wheel = eventsOf(wheel_);
    sent.crank = eventsOf(crank_);
    sent.moving = moving(t);
    sent_.push_back(sent);
    if (sent_.size() > 1000)
        sent_.pop_front();
    if (kind_ == Kind::SpeedAndCadence)
        return {lowByte(sent.crank.ticks),       highByte(sent.crank.ticks),      lowByte(sent.crank.revolutions),
                highByte(sent.crank.revolutions), lowByte(sent.wheel.ticks),      highByte(sent.wheel.ticks),
                lowByte(sent.wheel.revolutions), highByte(sent.wheel.revolutions)};
    const Events& events = kind_ == Kind::Speed ? sent.wheel : sent.crank;
    // The page number's top bit toggles every four pages; every n-th page is one of the
    // background pages in turn.
    const uint64_t index = mainPages_++;
    const uint8_t toggle = (index / 4) % 2 ? 0x80 : 0x00;
    Bytes page{toggle,
               0xFF,
               0xFF,
               0xFF,
               lowByte(events.ticks),
               highByte(events.ticks),
               lowByte(events.revolutions),
               highByte(events.revolutions)};
    const auto every = static_cast<uint64_t>(personality_.backgroundEvery);
    if (every && index % every == every - 1) {
        const uint64_t operating = static_cast<uint64_t>(t / 2);
        switch ((index / every) % 3) {
            case 0:  // operating time, 2 s
                page[0] |= 1;
                page[1] = lowByte(operating);
                page[2] = highByte(operating);
                page[3] = static_cast<uint8_t>(operating >> 16);
                break;
            case 1:  // manufacturer and serial number
                page[0] |= 2;
                page[1] = 0x20;
                page[2] = lowByte(deviceNumber());
                page[3] = highByte(deviceNumber());
                break;
            default:  // versions and model
                page[0] |= 3;
                page[1] = 2;
                page[2] = 7;
                page[3] = 5;
                break;
        }
    }
    return page;
}

}  // namespace simant
