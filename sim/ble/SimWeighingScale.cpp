#include "sim/ble/SimWeighingScale.h"

#include <cmath>
#include <ctime>
#include <random>

#include "platform/runtime/Clock.h"
#include "sim/ble/MedicalFloat.h"
#include "sim/ble/ValueBytes.h"

namespace sim::ble {

namespace {

constexpr size_t kWeighingsKept = 400;
constexpr double kPoundsPerKilogram = 2.20462262;
constexpr double kUnixAt2001 = 978307200;

// The date-time field of `at` (seconds since 2001, UTC), or one whose date is not known.
void putWeighingTime(Bytes& b, double at, bool unknown) {
    const auto seconds = static_cast<time_t>(std::floor(at + kUnixAt2001));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    put16(b, unknown ? 0 : static_cast<uint16_t>(utc.tm_year + 1900));
    b.push_back(unknown ? 0 : static_cast<uint8_t>(utc.tm_mon + 1));
    b.push_back(unknown ? 0 : static_cast<uint8_t>(utc.tm_mday));
    b.push_back(static_cast<uint8_t>(utc.tm_hour));
    b.push_back(static_cast<uint8_t>(utc.tm_min));
    b.push_back(static_cast<uint8_t>(utc.tm_sec));
}

std::string withOrWithout(bool b, const char* what) {
    return std::string(b ? "" : "no ") + what;
}

}  // namespace

SimWeighingScale::Personality SimWeighingScale::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0x5CA1E);
    p.pounds = rng() % 2;
    p.weightExponent = static_cast<int>(rng() % 3) - 1;
    p.withTime = rng() % 2;
    p.clockUnset = p.withTime && rng() % 4 == 0;
    p.withUser = rng() % 3;
    p.withBmi = rng() % 2;
    p.settles = rng() % 2;
    p.specialEvery = static_cast<int>(rng() % 4);
    p.every = 2 + static_cast<unsigned>(rng() % 3);
    p.users.clear();
    const size_t users = 1 + rng() % 3;
    for (size_t i = 0; i < users; ++i) {
        User u;
        u.id = static_cast<uint8_t>(1 + 5 * i + rng() % 5);  // each its own
        u.kilograms = 45 + static_cast<double>(rng() % 900) / 10.0;  // 45 to 135 kg
        u.heightMetres = 1.50 + static_cast<double>(rng() % 50) / 100.0;
        p.users.push_back(u);
    }
    return p;
}

std::string SimWeighingScale::Personality::describe() const {
    std::string text = std::string(pounds ? "pounds" : "kilograms") + " (exponent " +
                       std::to_string(weightExponent) + "), " +
                       (withTime ? (clockUnset ? "time of an unset clock" : "time stamp")
                                 : "no time stamp") +
                       ", " + withOrWithout(withUser, "user id") + ", " + withOrWithout(withBmi, "BMI") + ", " +
                       (settles ? "settled" : "every other unsettled") + ", " +
                       (specialEvery ? "a special code every " + std::to_string(specialEvery) +
                                           " weighings"
                                     : std::string("no special codes")) +
                       ", a weighing every " + std::to_string(every) + " s; users";
    for (const auto& u : users) {
        char one[48];
        std::snprintf(one, sizeof one, " %u (%.1f kg)", unsigned{u.id}, u.kilograms);
        text += one;
    }
    return text;
}

SimWeighingScale::SimWeighingScale(Personality personality) : personality_(personality) {}

Bytes SimWeighingScale::nextMeasurement() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& p = personality_;
    if (tick_++ % p.every != 0 || p.users.empty())
        return {};
    const uint64_t n = count_++;
    const User& user = p.users[n % p.users.size()];
    // The user's weight wanders a little from one weighing to the next.
    const double kilograms = user.kilograms + 0.1 * static_cast<double>(n % 7) - 0.3;
    const double bmi = kilograms / (user.heightMetres * user.heightMetres);

    std::mt19937_64 rng(p.seed * 7919 + n);
    const bool special = p.specialEvery && n % static_cast<uint64_t>(p.specialEvery) == 0;
    const bool specialInBmi = special && p.withBmi && rng() % 2;
    const Special code = specialFrom(rng());

    Weighing w;
    w.sentAt = platform::Clock::referenceDateNow();
    w.user = user.id;
    w.stabilized = p.settles || n % 2 == 0;
    Bytes b{static_cast<uint8_t>((p.pounds ? 0x01 : 0) | (p.withTime ? 0x02 : 0) |
                                 (p.withUser ? 0x04 : 0) | (p.withBmi ? 0x08 : 0) |
                                 (w.stabilized ? 0x80 : 0))};
    // Weight and BMI travel in tenths: the mantissa is tenths x 10^-exponent.
    if (special && !specialInBmi) {
        const auto bytes = medicalFloatSpecial(code);
        b.insert(b.end(), bytes.begin(), bytes.end());
        w.special = std::string("weight ") + specialName(code);
    } else {
        const double inUnit = p.pounds ? kilograms * kPoundsPerKilogram : kilograms;
        const auto bytes = medicalFloat(inUnit * 10, p.weightExponent);
        b.insert(b.end(), bytes.begin(), bytes.end());
        const double sent = medicalFloatValue(inUnit * 10, p.weightExponent) / 10;
        w.kilograms = p.pounds ? sent / kPoundsPerKilogram : sent;
    }
    if (p.withTime) {
        putWeighingTime(b, w.sentAt, p.clockUnset);
        if (!p.clockUnset)
            w.ownTime = std::floor(w.sentAt);
    }
    if (p.withUser) {
        b.push_back(user.id);
        w.userId = user.id;
    }
    if (p.withBmi) {
        if (specialInBmi) {
            const auto bytes = medicalFloatSpecial(code);
            b.insert(b.end(), bytes.begin(), bytes.end());
            w.special = std::string("BMI ") + specialName(code);
        } else {
            const auto bytes = medicalFloat(bmi * 10, -1);
            b.insert(b.end(), bytes.begin(), bytes.end());
            w.bmi = medicalFloatValue(bmi * 10, -1) / 10;
        }
    }
    sent_.push_back(w);
    if (sent_.size() > kWeighingsKept)
        sent_.pop_front();
    return b;
}

std::vector<SimWeighingScale::Weighing> SimWeighingScale::weighings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

}  // namespace sim::ble
