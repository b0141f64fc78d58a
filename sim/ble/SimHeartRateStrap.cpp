#include "sim/ble/SimHeartRateStrap.h"

#include <cmath>
#include <random>

#include "sim/ble/ValueBytes.h"

namespace sim::ble {

SimHeartRateStrap::Personality SimHeartRateStrap::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0x4EA27);
    p.wide = rng() % 2;
    p.withEnergy = rng() % 2;
    p.withIntervals = rng() % 2;
    p.noReadingFirst = static_cast<int>(rng() % 3);
    p.noReadingEvery = static_cast<int>(rng() % 3 == 0 ? 3 + rng() % 5 : 0);
    return p;
}

std::string SimHeartRateStrap::Personality::describe() const {
    return std::string(wide ? "16-bit rate" : "8-bit rate") + (withEnergy ? ", energy" : "") +
           (withIntervals ? ", R-R intervals" : "") + ", " + std::to_string(noReadingFirst) +
           " no-reading notifications first" +
           (noReadingEvery ? ", then one in " + std::to_string(noReadingEvery) : std::string());
}

SimHeartRateStrap::SimHeartRateStrap(Personality personality) : personality_(personality) {}

platform::ble::Bytes SimHeartRateStrap::nextMeasurement() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto nowMono = platform::Clock::now();
    if (!start_)
        start_ = nowMono;
    const double now = std::chrono::duration<double>(nowMono - *start_).count();
    const auto& p = personality_;
    const uint64_t n = count_++;
    const bool noReading = static_cast<int>(n) < p.noReadingFirst ||
                           (p.noReadingEvery && n % static_cast<uint64_t>(p.noReadingEvery) == 1);
    // The effort: a rate between about 70 and 170 beats a minute.
    const int rate = static_cast<int>(std::lround(120 + 45 * std::sin(now / 40.0)));
    Sent sent;
    sent.sentAt = platform::Clock::referenceDateNow();
    if (!noReading)
        sent.rate = rate;
    const int shown = noReading ? 0 : rate;

    platform::ble::Bytes b{static_cast<uint8_t>((p.wide ? 0x01 : 0) | 0x06 |
                                                (p.withEnergy ? 0x08 : 0) |
                                                (p.withIntervals && !noReading ? 0x10 : 0))};
    if (p.wide)
        put16(b, static_cast<uint16_t>(shown));
    else
        b.push_back(static_cast<uint8_t>(shown));
    if (p.withEnergy) {
        energy_ = static_cast<uint16_t>(energy_ + 1);
        put16(b, energy_);
    }
    if (p.withIntervals && !noReading) {
        // The beats since the last notification, 1/1024 s apart each.
        const double beat = 60.0 / rate;
        if (lastBeatAt_ < now - 2)
            lastBeatAt_ = now - 2;
        while (lastBeatAt_ + beat <= now) {
            lastBeatAt_ += beat;
            put16(b, static_cast<uint16_t>(std::lround(beat * 1024)));
        }
    }
    if (last_) {
        const double gap = sent.sentAt - last_->sentAt;
        sent.beatsMeasured = last_->beatsMeasured;
        if (sent.rate && last_->rate && gap <= kUnbrokenGap)
            sent.beatsMeasured += gap * *sent.rate / 60.0;
    }
    last_ = sent;
    sent_.push_back(sent);
    if (sent_.size() > 400)
        sent_.pop_front();
    return b;
}

std::vector<SimHeartRateStrap::Sent> SimHeartRateStrap::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

}  // namespace sim::ble
