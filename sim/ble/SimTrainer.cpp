#include "sim/ble/SimTrainer.h"
#include "sim/ble/ValueBytes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <random>
#include <utility>

namespace sim::ble {

namespace {

uint16_t u16At(const Bytes& b, size_t i) {
    return i + 1 < b.size() ? static_cast<uint16_t>(b[i] | b[i + 1] << 8) : 0;
}

constexpr auto kAnswerDelay = std::chrono::milliseconds(30);
// A spindown takes a while on the road; the result event follows the acknowledgement.
constexpr auto kSpindownDuration = std::chrono::seconds(15);
// The result of a coast-down of `millis` comes no sooner than the coast-down is over, with the
// rider's spin-up before it.
std::chrono::milliseconds spindownResultAfter(uint16_t millis) {
    return std::max<std::chrono::milliseconds>(kSpindownDuration,
                                               std::chrono::milliseconds(millis + 800));
}

}  // namespace

SimTrainer::Personality SimTrainer::Personality::draw(uint64_t seed) {
    Personality p;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0x7A1E5ull);
    // Each group is refused by one trainer in three, in a form of its own.
    static const Refusal kForms[] = {{2, 0}, {3, 0}, {3, 0x01}, {4, 0}, {4, 0x05}, {0, 0}, {5, 0}};
    for (Refusal* group : {&p.features, &p.control, &p.antLink, &p.simulation, &p.reads, &p.modes})
        if (rng() % 3 == 0)
            *group = kForms[rng() % std::size(kForms)];
        else
            rng();
    return p;
}

std::string SimTrainer::Personality::describe() const {
    std::string text;
    const std::pair<const char*, Refusal> groups[] = {
        {"features", features}, {"control", control}, {"ANT sensors", antLink},
        {"simulation settings", simulation}, {"reads", reads}, {"modes", modes}};
    for (const auto& [name, r] : groups) {
        if (!r.result)
            continue;
        char more[80];
        std::snprintf(more, sizeof more, "%srefuses %s (result %u, status %u)",
                      text.empty() ? "" : ", ", name,
                      unsigned{r.result}, unsigned{r.status});
        text += more;
    }
    return text.empty() ? "carries out every command" : text;
}

std::optional<SimTrainer::Personality::Refusal> SimTrainer::refusalOf(uint8_t op) const {
    const Personality& p = personality_;
    const Personality::Refusal* r = nullptr;
    switch (op) {
        case 0x54: case 0x55: r = &p.features; break;
        case 0x51: case 0x52: case 0x53: r = &p.control; break;
        case 0x4F: r = &p.antLink; break;
        case 0x44: case 0x45: case 0x46: case 0x47: case 0x48: r = &p.simulation; break;
        case 0x4A: case 0x5D: r = &p.reads; break;
        case 0x40: case 0x41: case 0x42: case 0x43: case 0x4B: r = &p.modes; break;
        default: return std::nullopt;
    }
    if (!r->result)
        return std::nullopt;
    return *r;
}

void SimTrainer::setMaximumTargetWatts(std::optional<uint16_t> watts) {
    std::lock_guard<std::mutex> lock(mutex_);
    maximumWatts_ = watts;
}

void SimTrainer::setRefusal(std::optional<uint8_t> result, uint8_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusal_ = result;
    refusalStatus_ = status;
}

int SimTrainer::mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

Bytes SimTrainer::readModeReport(uint8_t selector) const {
    Bytes data{static_cast<uint8_t>(mode_), selector};
    switch (mode_) {
        case 1:
            data.push_back(level_);
            break;
        case 2:
            put16(data, targetWatts_);
            data.push_back(0);
            break;
        case 3: {
            uint16_t v = selector <= 2   ? weightRaw_
                         : selector == 3 ? windResistanceRaw_
                         : selector == 4 ? rollingRaw_
                         : selector == 5 ? windSpeedRaw_
                                         : gradeRaw_;
            put16(data, v);
            break;
        }
        case 4:
            put16(data, static_cast<uint16_t>(16383 - std::min<uint16_t>(resistanceRaw_, 16383)));
            break;
        case 5:
            put16(data, selector == 8 ? ftpPercent_ : ftpPower_);
            break;
    }
    return data;
}

std::vector<Reply> SimTrainer::answer(const Uuid& controlPoint, const Bytes& request) {
    if (request.empty())
        return {};
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t op = request[0];
    uint8_t result = 1;
    Bytes data;
    std::vector<Reply> replies;
    // A refusing trainer still answers reads (of its mode, its factor, a feature).
    if (refusal_ && op != 0x4A && op != 0x5D && op != 0x55)
        return {Reply{controlPoint,
                      Bytes{0x01, op, *refusal_, refusalStatus_},
                      kAnswerDelay}};
    if (auto own = refusalOf(op))
        return {Reply{controlPoint,
                      Bytes{0x01, op, own->result, own->status},
                      kAnswerDelay}};
    switch (op) {
        case 0x40:
            mode_ = 4;
            resistanceRaw_ = u16At(request, 1);
            put16(data, resistanceRaw_);
            break;
        case 0x41:
            mode_ = 1;
            level_ = request.size() > 1 ? request[1] : level_;
            if (limits_.maxLevel)
                level_ = std::min(level_, *limits_.maxLevel);
            data.push_back(level_);
            break;
        case 0x42:
            mode_ = 2;
            targetWatts_ = u16At(request, 1);
            if (limits_.maxWatts)
                targetWatts_ = std::min(targetWatts_, *limits_.maxWatts);
            if (maximumWatts_)
                targetWatts_ = std::min(targetWatts_, *maximumWatts_);
            put16(data, targetWatts_);
            break;
        case 0x43:
            mode_ = 3;
            weightRaw_ = u16At(request, 1);
            rollingRaw_ = u16At(request, 3);
            windResistanceRaw_ = u16At(request, 5);
            break;
        case 0x44:
            rollingRaw_ = u16At(request, 1);
            put16(data, rollingRaw_);
            break;
        case 0x45:
            windResistanceRaw_ = u16At(request, 1);
            put16(data, windResistanceRaw_);
            break;
        case 0x46:
            gradeRaw_ = u16At(request, 1);
            if (limits_.maxGrade) {
                // (grade + 1) x 32768, within the incline either way.
                const auto steepest = static_cast<uint16_t>(*limits_.maxGrade * 32768.0);
                gradeRaw_ = std::clamp<uint16_t>(gradeRaw_, 32768 - steepest, 32768 + steepest);
            }
            put16(data, gradeRaw_);
            break;
        case 0x47:
            windSpeedRaw_ = u16At(request, 1);
            put16(data, windSpeedRaw_);
            break;
        case 0x48:
            wheelRaw_ = u16At(request, 1);
            put16(data, wheelRaw_);
            break;
        case 0x49:
            if (!limits_.spindownMillis) {
                result = 2;
                break;
            }
            // 14.2 s unless told otherwise, 23.15 degrees, offset 16.
            replies.push_back(Reply{controlPoint,
                                    Bytes{0x5A, static_cast<uint8_t>(*limits_.spindownMillis & 0xFF),
                                          static_cast<uint8_t>(*limits_.spindownMillis >> 8), 0x3B,
                                          0x7E, 0x10, 0x00},
                                    spindownResultAfter(*limits_.spindownMillis)});
            break;
        case 0x5C:
            // With the brake partly on: 9.8 s, 23.15 degrees, offset 16.
            replies.push_back(Reply{controlPoint, Bytes{0x5A, 0x48, 0x26, 0x3B, 0x7E, 0x10, 0x00},
                                    spindownResultAfter(0x2648)});
            break;
        case 0x4A:
            data = readModeReport(request.size() > 1 ? request[1] : 1);
            break;
        case 0x4B:
            mode_ = 5;
            ftpPower_ = u16At(request, 1);
            if (maximumWatts_)
                ftpPower_ = std::min(ftpPower_, *maximumWatts_);
            ftpPercent_ = u16At(request, 3);
            put16(data, ftpPower_);
            put16(data, ftpPercent_);
            break;
        case 0x5B:
            brakeFactorRaw_ = u16At(request, 1);
            put16(data, brakeFactorRaw_);
            data.push_back(0);
            break;
        case 0x5D:
            put16(data, brakeFactorRaw_);
            data.push_back(0);
            break;
        case 0x54:
            data.assign(request.begin() + 1, request.end());
            break;
        case 0x55:
            data = {request.size() > 1 ? request[1] : uint8_t{0}, 0};
            break;
        case 0x08:
            data.push_back(22);
            break;
        case 0x0A:
            put16(data, 0x5678);
            put16(data, 0x1234);
            put16(data, 0x3C4D);
            break;
        case 0x0C:
            put16(data, 0);
            break;
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:
        case 0x09:
        case 0x0B:
        case 0x0D:
        case 0x0E:
        case 0x0F:
        case 0x21:
        case 0x4F:
        case 0x50:
        case 0x51:
        case 0x52:
        case 0x53:
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83:
            break;
        default:
            result = 2;  // not supported
            break;
    }
    Bytes answer{0x01, op, result, 0x00};
    answer.insert(answer.end(), data.begin(), data.end());
    replies.insert(replies.begin(), Reply{controlPoint, std::move(answer), kAnswerDelay});
    return replies;
}

int16_t SimTrainer::power(uint64_t n) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int jitter = static_cast<int>(n % 5) * 3 - 6;
    double watts = 0;
    switch (mode_) {
        case 2:
            watts = targetWatts_ + jitter / 2;
            break;
        case 3:
            watts = 150 + (gradeRaw_ - 32768.0) / 32768.0 * 1500 + jitter;
            break;
        case 4:
            watts = 100 + (1.0 - resistanceRaw_ / 16383.0) * 300 + jitter;
            break;
        case 5:
            watts = ftpPower_ * 0.75 + jitter;
            break;
        default:
            watts = 100 + 25 * level_ + jitter;
            break;
    }
    return static_cast<int16_t>(std::clamp(watts, 0.0, 2000.0));
}

}  // namespace sim::ble
