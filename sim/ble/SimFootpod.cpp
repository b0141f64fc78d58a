#include "sim/ble/SimFootpod.h"

#include <cmath>
#include <random>

#include "sim/ble/ValueBytes.h"

namespace sim::ble {

namespace {

// The runner's speed (m/s) and cadence (steps a minute) at `t` seconds.
double speedAt(double t) {
    return 3.5 + 1.0 * std::sin(t / 25.0);
}
int cadenceAt(double t) {
    return static_cast<int>(std::lround(170 + 8 * std::sin(t / 25.0)));
}

}  // namespace

SimFootpod::Personality SimFootpod::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0xF007);
    p.withStride = rng() % 2;
    p.withDistance = rng() % 3 != 0;
    p.strideNowAndThen = p.withStride && rng() % 2;
    if (rng() % 2) {
        static const double kEvery[] = {15, 30, 60};
        static const double kFor[] = {3, 6, 20};
        p.silenceEvery = kEvery[rng() % 3];
        p.silenceFor = kFor[rng() % 3];
        p.restarts = rng() % 2;
    }
    return p;
}

std::string SimFootpod::Personality::describe() const {
    std::string text = std::string(withStride ? (strideNowAndThen ? "stride length now and then"
                                                                  : "stride length")
                                              : "no stride length") +
                       ", " +
                       (withDistance ? "total distance" : "no total distance");
    if (silenceEvery > 0)
        text += ", silent " + std::to_string(static_cast<int>(silenceFor)) + " s every " +
                std::to_string(static_cast<int>(silenceEvery)) + " s" +
                (restarts ? " and restarts its total" : "");
    return text;
}

SimFootpod::SimFootpod(Personality personality) : personality_(personality) {}

platform::ble::Bytes SimFootpod::nextMeasurement() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto nowMono = platform::Clock::now();
    if (!start_)
        start_ = nowMono;
    const double now = std::chrono::duration<double>(nowMono - *start_).count();
    // The runner runs on whether or not anyone listens: the distance in steps of a tenth of a
    // second.
    for (; at_ + 0.1 <= now; at_ += 0.1) {
        total_ += speedAt(at_) * 0.1;
        counted_ += speedAt(at_) * 0.1;
    }
    const auto& p = personality_;
    if (p.silenceEvery > 0 && std::fmod(now, p.silenceEvery + p.silenceFor) >= p.silenceEvery) {
        silent_ = true;
        return {};
    }
    if (silent_ && p.restarts)
        total_ = 0;
    silent_ = false;
    const auto speed256 = static_cast<uint16_t>(std::lround(speedAt(now) * 256));
    const int cadence = cadenceAt(now);
    const bool withStride = p.withStride && !(p.strideNowAndThen && notifications_++ % 3 == 2);
    platform::ble::Bytes b{static_cast<uint8_t>((withStride ? 0x01 : 0) |
                                                (p.withDistance ? 0x02 : 0) | 0x04)};
    put16(b, speed256);
    b.push_back(static_cast<uint8_t>(cadence));
    const auto strideCm = static_cast<uint16_t>(std::lround(speedAt(now) * 60.0 / cadence * 2 * 100));
    if (withStride)
        put16(b, strideCm);
    if (p.withDistance)
        put32(b, static_cast<uint32_t>(total_ * 10));
    Sent sent;
    sent.sentAt = platform::Clock::referenceDateNow();
    sent.speed = speed256 / 256.0;
    sent.cadence = cadence;
    if (withStride)
        sent.strideLength = strideCm / 100.0;
    if (last_) {
        const double gap = sent.sentAt - last_->sentAt;
        sent.stridesMeasured = last_->stridesMeasured;
        if (sent.cadence > 0 && last_->cadence > 0 && gap <= kUnbrokenGap)
            sent.stridesMeasured += gap * sent.cadence / 60.0;
    }
    last_ = sent;
    sent_.push_back(sent);
    if (sent_.size() > 400)
        sent_.pop_front();
    return b;
}

std::vector<SimFootpod::Sent> SimFootpod::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

double SimFootpod::countedDistance() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counted_;
}

}  // namespace sim::ble
