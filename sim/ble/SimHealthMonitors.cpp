#include "sim/ble/SimHealthMonitors.h"

#include <cmath>
#include <random>

#include "platform/runtime/Clock.h"
#include "sim/ble/MedicalFloat.h"
#include "sim/ble/ValueBytes.h"

namespace sim::ble {

namespace {

constexpr size_t kKept = 400;
constexpr double kMmHgPerKPa = 7.50061683;

// A date and time field (year, month, day, hours, minutes, seconds).
void putDateTime(Bytes& b, uint64_t n) {
    put16(b, 2026);
    b.push_back(static_cast<uint8_t>(1 + n % 12));
    b.push_back(static_cast<uint8_t>(1 + n % 28));
    b.push_back(static_cast<uint8_t>(n % 24));
    b.push_back(static_cast<uint8_t>(n % 60));
    b.push_back(static_cast<uint8_t>((n * 7) % 60));
}

std::string yesNo(bool b, const char* what) {
    return std::string(b ? "" : "no ") + what;
}

}  // namespace

// ---- blood pressure ----

SimBloodPressureCuff::Personality SimBloodPressureCuff::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed);
    p.kPa = rng() % 2;
    p.pressureExponent = p.kPa ? -2 + static_cast<int>(rng() % 2) : -static_cast<int>(rng() % 2);
    p.withTime = rng() % 2;
    p.withPulse = rng() % 3;
    p.withUser = rng() % 2;
    p.withStatus = rng() % 2;
    p.specialEvery = static_cast<int>(rng() % 4);  // 0: none, else every 1st to 3rd reading
    return p;
}

std::string SimBloodPressureCuff::Personality::describe() const {
    return std::string(kPa ? "kPa" : "mmHg") + " (exponent " + std::to_string(pressureExponent) +
           "), " + yesNo(withTime, "time stamp") + ", " + yesNo(withPulse, "pulse") + ", " +
           yesNo(withUser, "user") + ", " + yesNo(withStatus, "status") + ", " +
           (specialEvery ? "a special code every " + std::to_string(specialEvery) + " readings"
                         : std::string("no special codes"));
}

SimBloodPressureCuff::SimBloodPressureCuff(Personality personality) : personality_(personality) {}

Bytes SimBloodPressureCuff::nextMeasurement() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t n = count_++;
    const auto& p = personality_;
    // The patient: pressures that drift with the minutes, a pulse that follows them.
    const double systolic = 118 + 14 * std::sin(static_cast<double>(n) / 7.0);
    const double diastolic = 76 + 7 * std::sin(static_cast<double>(n) / 5.0);
    const double mean = diastolic + (systolic - diastolic) / 3;
    const double pulse = 64 + static_cast<double>(n % 17);

    std::mt19937_64 rng(p.seed * 7919 + n);
    const bool special = p.specialEvery && n % static_cast<uint64_t>(p.specialEvery) == 0;
    const int specialField = special ? static_cast<int>(rng() % (p.withPulse ? 4 : 3)) : -1;
    const Special code = specialFrom(rng());

    Reading r;
    r.sentAt = platform::Clock::referenceDateNow();
    Bytes b{static_cast<uint8_t>((p.kPa ? 0x01 : 0) | (p.withTime ? 0x02 : 0) |
                                 (p.withPulse ? 0x04 : 0) | (p.withUser ? 0x08 : 0) |
                                 (p.withStatus ? 0x10 : 0))};
    auto pressure = [&](double mmHg, int field, std::optional<double>& truth) {
        if (field == specialField) {
            const auto bytes = shortFloatSpecial(code);
            b.insert(b.end(), bytes.begin(), bytes.end());
            r.special = std::string("pressure ") + std::to_string(field) + " " + specialName(code);
            return;
        }
        const double value = p.kPa ? mmHg / kMmHgPerKPa : mmHg;
        const auto bytes = shortFloat(value, p.pressureExponent);
        b.insert(b.end(), bytes.begin(), bytes.end());
        const double sent = shortFloatValue(value, p.pressureExponent);
        truth = p.kPa ? sent * kMmHgPerKPa : sent;
    };
    pressure(systolic, 0, r.systolic);
    pressure(diastolic, 1, r.diastolic);
    pressure(mean, 2, r.mean);
    if (p.withTime)
        putDateTime(b, n);
    if (p.withPulse) {
        if (specialField == 3) {
            const auto bytes = shortFloatSpecial(code);
            b.insert(b.end(), bytes.begin(), bytes.end());
            r.special = std::string("pulse ") + specialName(code);
        } else {
            const auto bytes = shortFloat(pulse, 0);
            b.insert(b.end(), bytes.begin(), bytes.end());
            r.pulse = pulse;
        }
    }
    if (p.withUser)
        b.push_back(static_cast<uint8_t>(1 + n % 3));
    if (p.withStatus)
        put16(b, static_cast<uint16_t>(n % 3 == 0 ? 0x0001 : 0));
    sent_.push_back(r);
    if (sent_.size() > kKept)
        sent_.pop_front();
    return b;
}

std::vector<SimBloodPressureCuff::Reading> SimBloodPressureCuff::readings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

// ---- thermometer ----

SimThermometer::Personality SimThermometer::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0x7E3A);
    p.fahrenheit = rng() % 2;
    p.exponent = -1 - static_cast<int>(rng() % 2);
    p.withTime = rng() % 2;
    p.withType = rng() % 2;
    p.type = static_cast<uint8_t>(1 + rng() % 9);
    p.specialEvery = static_cast<int>(rng() % 4);
    return p;
}

std::string SimThermometer::Personality::describe() const {
    return std::string(fahrenheit ? "Fahrenheit" : "Celsius") + " (exponent " +
           std::to_string(exponent) + "), " + yesNo(withTime, "time stamp") + ", " +
           (withType ? "type " + std::to_string(type) : std::string("no type")) + ", " +
           (specialEvery ? "a special code every " + std::to_string(specialEvery) + " readings"
                         : std::string("no special codes"));
}

SimThermometer::SimThermometer(Personality personality) : personality_(personality) {}

Bytes SimThermometer::nextMeasurement() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t n = count_++;
    const auto& p = personality_;
    // A fever that comes and goes.
    const double celsius = 37.0 + 1.6 * std::sin(static_cast<double>(n) / 9.0);
    std::mt19937_64 rng(p.seed * 104729 + n);

    Reading r;
    r.sentAt = platform::Clock::referenceDateNow();
    Bytes b{static_cast<uint8_t>((p.fahrenheit ? 0x01 : 0) | (p.withTime ? 0x02 : 0) |
                                 (p.withType ? 0x04 : 0))};
    if (p.specialEvery && n % static_cast<uint64_t>(p.specialEvery) == 0) {
        const Special code = specialFrom(rng());
        const auto bytes = medicalFloatSpecial(code);
        b.insert(b.end(), bytes.begin(), bytes.end());
        r.special = std::string("temperature ") + specialName(code);
    } else {
        const double value = p.fahrenheit ? celsius * 1.8 + 32 : celsius;
        const auto bytes = medicalFloat(value, p.exponent);
        b.insert(b.end(), bytes.begin(), bytes.end());
        const double sent = medicalFloatValue(value, p.exponent);
        r.celsius = p.fahrenheit ? (sent - 32) / 1.8 : sent;
    }
    if (p.withTime)
        putDateTime(b, n);
    if (p.withType) {
        b.push_back(p.type);
        r.type = p.type;
    }
    sent_.push_back(r);
    if (sent_.size() > kKept)
        sent_.pop_front();
    return b;
}

std::vector<SimThermometer::Reading> SimThermometer::readings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

// ---- glucose records ----

SimGlucoseHistory::Personality SimGlucoseHistory::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0x61C05E);
    p.molPerLitre = rng() % 2;
    p.optionalEvery = static_cast<int>(1 + rng() % 3);
    p.specialEvery = static_cast<int>(rng() % 4);
    p.contextEvery = static_cast<int>(rng() % 4);
    static constexpr int kLost[] = {0, 0, 2, 3};
    p.lostEvery = p.contextEvery ? kLost[rng() % 4] : 0;
    static constexpr int kStalls[] = {0, 0, 1, 2, 3};
    p.stallEvery = kStalls[rng() % 5];
    return p;
}

std::string SimGlucoseHistory::Personality::describe() const {
    return std::string(molPerLitre ? "mol/L" : "kg/L") + ", " +
           (optionalEvery ? "optional fields drawn per record (1 in " +
                                std::to_string(optionalEvery) + " left out)"
                          : std::string("a concentration only")) +
           ", " +
           (specialEvery ? "a special code every " + std::to_string(specialEvery) + " records"
                         : std::string("no special codes")) +
           (contextEvery ? ", a context every " + std::to_string(contextEvery) + " records" +
                               (lostEvery ? " (every " + std::to_string(lostEvery) +
                                                " loses its measurement or its context)"
                                          : std::string())
                         : std::string()) +
           (stallEvery ? ", every " + std::to_string(stallEvery) +
                             " report stalls after its first record"
                       : std::string());
}

SimGlucoseHistory::SimGlucoseHistory(Personality personality) : personality_(personality) {}

SimGlucoseHistory::Record SimGlucoseHistory::record(uint16_t sequence) const {
    const auto& p = personality_;
    Record r;
    r.sequence = sequence;
    std::mt19937_64 rng(p.seed * 15485863 + sequence);
    auto present = [&] { return p.optionalEvery == 0 || rng() % static_cast<uint64_t>(p.optionalEvery) != 0; };
    const bool withOffset = p.optionalEvery != 0 && present();
    const bool withSample = present();
    const bool withStatus = p.optionalEvery != 0 && present();
    if (withOffset)
        r.timeOffset = static_cast<int16_t>(static_cast<int>(rng() % 121) - 60);
    if (withSample) {
        r.concentrationSent = true;
        r.sampleType = static_cast<uint8_t>(1 + sequence % 10);
        r.sampleLocation = static_cast<uint8_t>(1 + sequence % 4);
        if (p.specialEvery && sequence % p.specialEvery == 0) {
            const Special code = specialFrom(rng());
            r.specialCode = static_cast<int>(code);
            r.special = std::string("concentration ") + specialName(code);
        } else {
            // The patient's glucose, in mg/dL, sent at the meter's resolution.
            const double mgdl = 80 + (sequence * 37) % 120;
            if (p.molPerLitre) {
                const double mol = mgdl / 100000.0 / 180.15588 * 1000.0;
                r.concentration = shortFloatValue(mol, -5) * 180.15588 / 1000.0 * 100000.0;
            } else {
                r.concentration = shortFloatValue(mgdl / 100000.0, -5) * 100000.0;
            }
        }
    }
    if (withStatus)
        r.status = static_cast<uint16_t>(rng() % 2 ? 0x0001 : 0x0020);
    if (p.contextEvery && sequence % p.contextEvery == 0) {
        // Each field there or not, its values the record's own.
        std::mt19937_64 draw(p.seed * 7919 + sequence);
        Record::Context c;
        const auto there = [&] { return draw() % 2 == 0; };
        if (there()) {
            c.carbohydrateId = static_cast<uint8_t>(1 + sequence % 7);
            c.carbohydrate = shortFloatValue((20 + sequence % 60) / 1000.0, -3);
        }
        if (there())
            c.meal = static_cast<uint8_t>(1 + sequence % 5);
        if (there()) {
            c.tester = static_cast<uint8_t>(1 + sequence % 4);
            c.health = static_cast<uint8_t>(1 + (sequence / 4) % 5);
        }
        if (there()) {
            c.exerciseDuration = static_cast<uint16_t>(600 + 60 * (sequence % 30));
            c.exerciseIntensity = static_cast<uint8_t>(20 + sequence % 80);
        }
        if (there()) {
            c.medicationId = static_cast<uint8_t>(1 + sequence % 5);
            c.medicationLitres = draw() % 2;
            c.medication = shortFloatValue((5 + sequence % 40) / 1000000.0, -6);
        }
        if (there())
            c.hbA1c = shortFloatValue(5.0 + (sequence % 40) / 10.0, -1);
        r.context = c;
        r.contextSent = true;
        if (p.lostEvery && (sequence / p.contextEvery) % p.lostEvery == 0) {
            // Every other loss takes the measurement, the others the context.
            if ((sequence / p.contextEvery / p.lostEvery) % 2)
                r.measurementSent = false;
            else
                r.contextSent = false;
        }
    }
    return r;
}

Bytes SimGlucoseHistory::context(uint16_t sequence) const {
    const auto r = record(sequence);
    if (!r.context || !r.contextSent)
        return {};
    const auto& c = *r.context;
    const uint8_t flags = static_cast<uint8_t>(
        (c.carbohydrate ? 0x01 : 0) | (c.meal ? 0x02 : 0) | (c.tester ? 0x04 : 0) |
        (c.exerciseDuration ? 0x08 : 0) | (c.medication ? 0x10 : 0) |
        (c.medication && c.medicationLitres ? 0x20 : 0) | (c.hbA1c ? 0x40 : 0));
    Bytes b{flags};
    put16(b, sequence);
    auto add = [&b](const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); };
    if (c.carbohydrate) {
        b.push_back(*c.carbohydrateId);
        add(shortFloat(*c.carbohydrate, -3));
    }
    if (c.meal)
        b.push_back(*c.meal);
    if (c.tester)
        b.push_back(static_cast<uint8_t>(*c.tester | *c.health << 4));
    if (c.exerciseDuration) {
        put16(b, *c.exerciseDuration);
        b.push_back(*c.exerciseIntensity);
    }
    if (c.medication) {
        b.push_back(*c.medicationId);
        add(shortFloat(*c.medication, -6));
    }
    if (c.hbA1c)
        add(shortFloat(*c.hbA1c, -1));
    return b;
}

Bytes SimGlucoseHistory::measurement(uint16_t sequence) const {
    const auto r = record(sequence);
    const auto& p = personality_;
    // A record with a context announces it, whether or not the context is then sent.
    Bytes b{static_cast<uint8_t>((r.timeOffset ? 0x01 : 0) | (r.concentrationSent ? 0x02 : 0) |
                                 (p.molPerLitre ? 0x04 : 0) | (r.status ? 0x08 : 0) |
                                 (r.context ? 0x10 : 0))};
    put16(b, sequence);
    put16(b, 2026);
    b.insert(b.end(), {0x03, 0x0E, 0x09, 0x1E, static_cast<uint8_t>(sequence % 60)});
    if (r.timeOffset)
        put16(b, static_cast<uint16_t>(*r.timeOffset));
    if (r.concentrationSent) {
        Bytes value;
        if (r.concentration) {
            const double unitValue = p.molPerLitre ? *r.concentration / 100000.0 / 180.15588 * 1000.0
                                                   : *r.concentration / 100000.0;
            value = shortFloat(unitValue, -5);
        } else {
            value = shortFloatSpecial(static_cast<Special>(r.specialCode));
        }
        b.insert(b.end(), value.begin(), value.end());
        b.push_back(static_cast<uint8_t>(*r.sampleType | *r.sampleLocation << 4));
    }
    if (r.status)
        put16(b, *r.status);
    return b;
}

}  // namespace sim::ble
