#include "sim/ant/SimFootpod.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace simant {

namespace {

constexpr double kRunStepSeconds = 0.005;
// A footpod that comes back after a silence this long may have started again.
constexpr uint32_t kFootpodRestartSilenceMs = 2000;

}  // namespace

SimFootpod::Personality SimFootpod::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0xF007);
    p.meanSpeed = 1.5 + static_cast<double>(rng() % 50) / 10.0;
    p.swing = static_cast<double>(rng() % 10) / 10.0;
    p.cadence = 70 + static_cast<double>(rng() % 30);
    static constexpr double kRuns[] = {0, 0, 10, 40};
    static constexpr double kStops[] = {3, 20, 70};
    p.runSeconds = kRuns[rng() % 4];
    p.stopSeconds = p.runSeconds > 0 ? kStops[rng() % 3] : 0;
    p.speedOnPage1 = rng() % 3 != 0;
    // Page 2 as often as a footpod sends it, or so seldom that its speed is long out of date
    // when the runner stops.
    static constexpr int kSecond[] = {2, 4, 9, 65};
    p.secondPageEvery = kSecond[rng() % 4];
    p.restarts = rng() % 2;
    static constexpr int kLost[] = {0, 0, 3, 7};
    p.lostEvery = kLost[rng() % 4];
    return p;
}

std::string SimFootpod::Personality::describe() const {
    char text[200];
    std::snprintf(text, sizeof text, "%.1f m/s +- %.1f, %.0f strides a minute", meanSpeed, swing,
                  cadence);
    std::string out = text;
    if (runSeconds > 0) {
        std::snprintf(text, sizeof text, ", stops for %.0f s after every %.0f s", stopSeconds,
                      runSeconds);
        out += text;
    }
    out += speedOnPage1 ? ", speed on page 1" : ", no speed on page 1";
    out += ", page 2 every " + std::to_string(secondPageEvery) + " pages";
    if (restarts)
        out += ", starts its counts again after a silence";
    if (lostEvery)
        out += ", every " + std::to_string(lostEvery) + "th broadcast lost";
    return out;
}

SimFootpod::SimFootpod(uint16_t deviceNumber, MsClock clock, Personality personality)
    : SimLiveDevice(deviceNumber, 124, kPeriod, std::move(clock)),
      personality_(personality),
      startMs_(nowMs()) {}

std::vector<SimFootpod::Sent> SimFootpod::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

bool SimFootpod::running(double t) const {
    if (personality_.runSeconds <= 0)
        return true;
    return std::fmod(t, personality_.runSeconds + personality_.stopSeconds) <
           personality_.runSeconds;
}

double SimFootpod::speedAt(double t) const {
    if (!running(t))
        return 0;
    return personality_.meanSpeed + personality_.swing * std::sin(t / 20);
}

void SimFootpod::runTo(double t) {
    while (ranTo_ + kRunStepSeconds <= t) {
        const double middle = ranTo_ + kRunStepSeconds / 2, end = ranTo_ + kRunStepSeconds;
        const double speed = speedAt(middle);
        if (speed > 0) {
            distance_ += speed * kRunStepSeconds;
            const double perSecond = personality_.cadence / 60;
            phase_ += perSecond * kRunStepSeconds;
            while (phase_ >= 1) {
                phase_ -= 1;
                lastStride_ = end - phase_ / perSecond;
                ++strides_;
            }
        }
        ranTo_ = end;
    }
}

Bytes SimFootpod::pageNow(uint64_t, uint32_t now) {
    const double t = static_cast<uint32_t>(now - startMs_) / 1000.0;
    runTo(t);
    if (startsAgainNow(personality_.restarts && previousMs_ &&
                       static_cast<uint32_t>(now - *previousMs_) > kFootpodRestartSilenceMs)) {
        // Back from a silence as a footpod that started again: nothing counted yet.
        epochStart_ = lastStride_ = t;
        epochDistance_ = distance_;
        epochStrides_ = strides_;
    }
    previousMs_ = now;
    if (personality_.lostEvery &&
        ++broadcasts_ % static_cast<uint64_t>(personality_.lostEvery) == 0)
        return {};
    const auto every = static_cast<uint64_t>(std::max(1, personality_.secondPageEvery));
    const bool second = pages_++ % every == every - 1;
    const double speed = speedAt(t);
    const auto speed256 = static_cast<uint32_t>(std::lround(speed * 256));
    Sent sent;
    sent.atMs = now;
    sent.page = second ? 2 : 1;
    sent.distance = distance_;
    sent.strides = strides_;
    Bytes page;
    if (second) {
        const double cadence = speed > 0 ? personality_.cadence : 0;
        const auto cadence16 = static_cast<uint32_t>(std::lround(cadence * 16));
        sent.speed = speed256 / 256.0;
        sent.cadence = cadence16 / 16.0;
        page = {2,
                0xFF,
                0xFF,
                static_cast<uint8_t>(cadence16 >> 4),
                static_cast<uint8_t>((cadence16 & 0x0F) << 4 | ((speed256 >> 8) & 0x0F)),
                static_cast<uint8_t>(speed256),
                0xFF,
                0x01};
    } else {
        const auto time200 = static_cast<uint64_t>(std::llround((lastStride_ - epochStart_) * 200));
        const auto distance16 =
            static_cast<uint64_t>(std::floor((distance_ - epochDistance_) * 16));
        const uint32_t carried = personality_.speedOnPage1 ? speed256 : 0;
        sent.speed = carried / 256.0;
        page = {1,
                static_cast<uint8_t>(time200 % 200),
                static_cast<uint8_t>(time200 / 200),
                static_cast<uint8_t>(distance16 >> 4),
                static_cast<uint8_t>((distance16 & 0x0F) << 4 | ((carried >> 8) & 0x0F)),
                static_cast<uint8_t>(carried),
                static_cast<uint8_t>(strides_ - epochStrides_),
                0};
    }
    sent_.push_back(sent);
    if (sent_.size() > 1000)
        sent_.pop_front();
    return page;
}

}  // namespace simant
