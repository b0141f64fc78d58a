#include "sim/ant/SimHeartStrap.h"

#include <cmath>
#include <random>

namespace simant {

SimHeartStrap::Personality SimHeartStrap::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0xB3A7);
    p.invalidFirst = static_cast<int>(rng() % 3);
    p.restarts = rng() % 2;
    p.meanRate = 80 + static_cast<int>(rng() % 60);
    return p;
}

std::string SimHeartStrap::Personality::describe() const {
    return "about " + std::to_string(meanRate) + " beats a minute, " +
           std::to_string(invalidFirst) + " pages of rate 0 first" +
           (restarts ? ", restarts its counts after a silence" : "");
}

SimHeartStrap::SimHeartStrap(uint16_t deviceNumber, MsClock clock, Personality personality)
    : SimLiveDevice(deviceNumber, 120, kPeriod, std::move(clock)),
      personality_(personality),
      startMs_(nowMs()) {}

std::vector<SimHeartStrap::Sent> SimHeartStrap::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

uint64_t SimHeartStrap::countedBeats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counted_;
}

Bytes SimHeartStrap::pageNow(uint64_t, uint32_t now) {
    const double t = static_cast<uint32_t>(now - startMs_) / 1000.0;
    if (startsAgainNow(previousMs_ && static_cast<uint32_t>(now - *previousMs_) > 2000 &&
                       personality_.restarts)) {
        // Back from a silence as a strap that started again.
        beats_ = 0;
        bootAt_ = beatAt_ = previousBeatAt_ = t;
    }
    previousMs_ = now;
    const bool found = static_cast<int>(pages_++) >= personality_.invalidFirst;
    // The heart: about its mean rate, rising and falling over a few minutes.
    const int rate =
        static_cast<int>(std::lround(personality_.meanRate + 40 * std::sin(t / 40.0)));
    if (found) {
        if (beatAt_ < t - 3)
            beatAt_ = previousBeatAt_ = t - 3;  // asleep: the beats before are not its
        while (beatAt_ + 60.0 / rate <= t) {
            previousBeatAt_ = beatAt_;
            beatAt_ += 60.0 / rate;
            ++beats_;
            ++counted_;
        }
    } else {
        beatAt_ = previousBeatAt_ = t;
    }
    Sent sent;
    sent.atMs = now;
    if (found)
        sent.rate = rate;
    sent_.push_back(sent);
    if (sent_.size() > 1000)
        sent_.pop_front();
    auto ticks = [&](double at) {
        return static_cast<uint16_t>(static_cast<uint64_t>(std::llround((at - bootAt_) * 1024)) & 0xFFFF);
    };
    const uint16_t beatTime = ticks(beatAt_), previousTime = ticks(previousBeatAt_);
    const uint8_t toggle = (pages_ / 4) % 2 == 0 ? 0x00 : 0x80;
    return {static_cast<uint8_t>(0x04 | toggle),
            0x01,
            static_cast<uint8_t>(previousTime),
            static_cast<uint8_t>(previousTime >> 8),
            static_cast<uint8_t>(beatTime),
            static_cast<uint8_t>(beatTime >> 8),
            static_cast<uint8_t>(beats_),
            static_cast<uint8_t>(found ? rate : 0)};
}

}  // namespace simant
