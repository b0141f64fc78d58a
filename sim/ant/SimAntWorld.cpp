#include "sim/ant/SimAntWorld.h"

#include <nlohmann/json.hpp>

#include "platform/antkey/AntNetworkKey.h"
#include "sim/worldfile/WorldDocument.h"

namespace simant {

namespace {

// The key both consoles of this process set for their ANT+ network (the user's, or the default;
// a malformed one stops the consoles before any stick is made). A sensor on another key is
// never found.
std::array<uint8_t, 8> programsAntPlusKey() {
    std::string ignored;
    return platform::antkey::antPlusNetworkKey(ignored).value_or(
        platform::antkey::kDefaultAntPlusKey);
}

bool parseHex(const std::string& text, Bytes& out) {
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        char* end = nullptr;
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2)
            return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

template <typename T>
bool readNumber(const nlohmann::json& object, const char* key, T& out, uint32_t maximum,
                const std::string& where, std::string& error) {
    if (!object.contains(key))
        return true;
    const auto& value = object[key];
    if (!value.is_number_unsigned() || value.get<uint64_t>() > maximum) {
        error = where + ": \"" + key + "\" must be a number from 0 to " + std::to_string(maximum);
        return false;
    }
    out = static_cast<T>(value.get<uint64_t>());
    return true;
}

bool readPages(const nlohmann::json& list, std::vector<Bytes>& pages, const std::string& where,
               std::string& error) {
    if (!list.is_array()) {
        error = where + ": \"pages\" must be a list of hex texts";
        return false;
    }
    for (const auto& item : list) {
        Bytes page;
        if (!item.is_string() || !parseHex(item.get<std::string>(), page) || page.size() != 8) {
            error = where + ": every page must be 8 bytes in hex";
            return false;
        }
        pages.push_back(page);
    }
    return true;
}

SimSensor sensor(uint16_t number, uint8_t type, uint16_t period,
                 std::function<Bytes(uint64_t)> pageAt) {
    SimSensor s;
    s.deviceNumber = number;
    s.deviceType = type;
    s.transmissionType = 1;
    s.rfFrequency = 57;
    s.period = period;
    s.networkKey = programsAntPlusKey();
    s.pageAt = std::move(pageAt);
    return s;
}

// When the n-th page goes out, in 1/1024 s (the unit of ANT+ event times) since the first.
uint64_t sentAt(uint64_t n, uint16_t period) {
    return n * period / 32;  // a period is in 1/32768 s
}

// The built-in sensors compute each page from the time it is sent, so that their counters,
// event times and the rates they carry agree on every page, across every wrap of a counter.
// Their own clocks run 1 s ahead of the first page.

// Heart rate at 60 bpm: page 4 (the toggle bit changes every fourth page) with the last beat's
// time and count, which advance once a second, and the beat before's time.
constexpr uint16_t kHeartRatePeriod = 8070;
constexpr uint8_t kBeatsPerMinute = SimAntWorld::Builtin::kBeatsPerMinute;

Bytes heartRatePage(uint64_t n) {
    const uint64_t beat = (sentAt(n, kHeartRatePeriod) + 1024) * kBeatsPerMinute / 61440;
    const uint64_t beatTime = beat * 61440 / kBeatsPerMinute;
    const uint64_t previousTime = (beat - 1) * 61440 / kBeatsPerMinute;
    const uint8_t toggle = (n / 4) % 2 == 0 ? 0x00 : 0x80;
    return {static_cast<uint8_t>(0x04 | toggle),
            0x01,
            lowByte(previousTime),
            highByte(previousTime),
            lowByte(beatTime),
            highByte(beatTime),
            lowByte(beat),
            kBeatsPerMinute};
}

// Bicycle power at 200 W and 90 rpm, page 0x10: one update event per page, the accumulated
// power growing by the power each time.
constexpr uint16_t kPowerPeriod = 8182;
constexpr uint16_t kWatts = SimAntWorld::Builtin::kWatts;
constexpr uint8_t kCadenceRpm = SimAntWorld::Builtin::kCadenceRpm;

Bytes powerPage(uint64_t n) {
    const uint64_t events = n + 1;
    const uint64_t accumulated = events * kWatts;
    return {0x10,       lowByte(events), 0xFF, kCadenceRpm, lowByte(accumulated), highByte(accumulated),
            lowByte(kWatts), highByte(kWatts)};
}

// Speed and cadence: the crank turns at 90 rpm and the wheel four times a second; each page
// carries the time and count of the last crank and wheel revolutions.
constexpr uint16_t kSpeedCadencePeriod = 8086;
constexpr uint64_t kWheelTurnsPerSecond = SimAntWorld::Builtin::kWheelTurnsPerSecond;

Bytes speedCadencePage(uint64_t n) {
    const uint64_t now = sentAt(n, kSpeedCadencePeriod) + 1024;
    const uint64_t crankTurns = now * kCadenceRpm / 61440;
    const uint64_t crankTime = (crankTurns * 61440 + kCadenceRpm / 2) / kCadenceRpm;
    const uint64_t wheelTurns = now * kWheelTurnsPerSecond / 1024;
    const uint64_t wheelTime = wheelTurns * 1024 / kWheelTurnsPerSecond;
    return {lowByte(crankTime), highByte(crankTime), lowByte(crankTurns), highByte(crankTurns),
            lowByte(wheelTime), highByte(wheelTime), lowByte(wheelTurns), highByte(wheelTurns)};
}

// FE-C trainer at 25.2 km/h, 200 W and 90 rpm, in use: general data (page 0x10, elapsed time
// in 1/4 s and distance in metres, both running on) and trainer data (page 0x19, one update
// event each, the accumulated power growing by the power) in turn.
constexpr uint16_t kTrainerPeriod = 8192;
constexpr uint64_t kTrainerSpeedMmPerSecond = SimAntWorld::Builtin::kTrainerSpeedMmPerSecond;

Bytes trainerPage(uint64_t n) {
    if (n % 2 == 0) {
        const uint64_t now = sentAt(n, kTrainerPeriod) + 4096;  // 4 s in use before the first
        const uint64_t quarterSeconds = now / 256;
        const uint64_t metres = now * kTrainerSpeedMmPerSecond / 1024 / 1000;
        return {0x10,
                0x19,
                lowByte(quarterSeconds),
                lowByte(metres),
                lowByte(kTrainerSpeedMmPerSecond),
                highByte(kTrainerSpeedMmPerSecond),
                0xFF,
                0x30};
    }
    const uint64_t events = n / 2 + 1;
    const uint64_t accumulated = events * kWatts;
    return {0x19,
            lowByte(events),
            kCadenceRpm,
            lowByte(accumulated),
            highByte(accumulated),
            lowByte(kWatts),
            static_cast<uint8_t>(highByte(kWatts) & 0x0F),
            0x30};
}

}  // namespace

SimAntWorld SimAntWorld::builtin() {
    SimAntWorld world;
    world.sensors.push_back(sensor(Builtin::kHeartStrap, 120, kHeartRatePeriod, heartRatePage));
    world.sensors.push_back(sensor(Builtin::kPowerMeter, 11, kPowerPeriod, powerPage));
    world.sensors.push_back(
        sensor(Builtin::kSpeedCadence, 121, kSpeedCadencePeriod, speedCadencePage));
    // A target-power command (page 0x31) is confirmed with a command status page (0x47).
    SimSensor trainer = sensor(Builtin::kTrainer, 17, kTrainerPeriod, trainerPage);
    trainer.transmissionType = 5;
    trainer.answers.push_back({{0x31}, {{0x47, 0x31, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}});
    // A calibration request (page 0x01) starts a spin-down: calibration in progress (page 0x02)
    // before and after the target speed is known, then the result (page 0x01).
    constexpr uint16_t speed = Builtin::kSpindownTargetMmPerSecond;
    constexpr uint16_t ms = Builtin::kSpindownTargetMs;
    constexpr uint8_t temperature = Builtin::kSpindownTemperature;
    trainer.answers.push_back(
        {{0x01},
         {{0x02, 0x80, 0xFF, temperature, 0xFF, 0xFF, lowByte(ms), highByte(ms)},
          {0x02, 0x80, 0xFF, temperature, lowByte(speed), highByte(speed), lowByte(ms),
           highByte(ms)},
          {0x01, 0x80, 0x00, temperature, 0xFF, 0xFF, 0xB8, 0x0B}}});
    world.sensors.push_back(trainer);
    return world;
}

std::optional<SimAntWorld> SimAntWorld::fromJson(const nlohmann::json& root, std::string& error) {
    SimAntWorld world;
    if (!root.is_object()) {
        error = "world: must be a JSON object";
        return std::nullopt;
    }
    if (!root.contains("ant"))
        return world;
    const auto& ant = root["ant"];
    if (!ant.is_object()) {
        error = "ant: must be an object";
        return std::nullopt;
    }
    if (ant.contains("stick")) {
        const auto& stick = ant["stick"];
        if (!stick.is_object() ||
            !readNumber(stick, "channels", world.channels, 15, "ant.stick", error) ||
            !readNumber(stick, "vid", world.vid, 0xFFFF, "ant.stick", error) ||
            !readNumber(stick, "pid", world.pid, 0xFFFF, "ant.stick", error)) {
            if (error.empty())
                error = "ant.stick: must be an object";
            return std::nullopt;
        }
        if (world.channels == 0) {
            error = "ant.stick: \"channels\" must be at least 1";
            return std::nullopt;
        }
    }
    if (!ant.contains("sensors"))
        return world;
    if (!ant["sensors"].is_array()) {
        error = "ant.sensors: must be a list";
        return std::nullopt;
    }
    int index = 0;
    for (const auto& item : ant["sensors"]) {
        const std::string where = "ant.sensors[" + std::to_string(index++) + "]";
        if (!item.is_object()) {
            error = where + ": must be an object";
            return std::nullopt;
        }
        SimSensor s;
        s.networkKey = programsAntPlusKey();
        s.rfFrequency = 57;
        if (!readNumber(item, "deviceNumber", s.deviceNumber, 0xFFFF, where, error) ||
            !readNumber(item, "deviceType", s.deviceType, 0xFF, where, error) ||
            !readNumber(item, "transmissionType", s.transmissionType, 0xFF, where, error) ||
            !readNumber(item, "rfFrequency", s.rfFrequency, 124, where, error) ||
            !readNumber(item, "period", s.period, 0xFFFF, where, error)) {
            return std::nullopt;
        }
        if (s.period == 0) {
            error = where + ": \"period\" must not be 0";
            return std::nullopt;
        }
        if (item.contains("networkKey")) {
            Bytes key;
            if (!item["networkKey"].is_string() ||
                !parseHex(item["networkKey"].get<std::string>(), key) || key.size() != 8) {
                error = where + ": \"networkKey\" must be 8 bytes in hex";
                return std::nullopt;
            }
            std::copy(key.begin(), key.end(), s.networkKey.begin());
        }
        if (item.contains("pages") && !readPages(item["pages"], s.pages, where, error)) {
            return std::nullopt;
        }
        if (item.contains("answers")) {
            if (!item["answers"].is_array()) {
                error = where + ": \"answers\" must be a list";
                return std::nullopt;
            }
            for (const auto& rule : item["answers"]) {
                SimAnswer answer;
                const char* key =
                    rule.is_object() && rule.contains("acknowledged") ? "acknowledged" : "burst";
                if (!rule.is_object() || !rule.contains(key) || !rule[key].is_string() ||
                    !parseHex(rule[key].get<std::string>(), answer.prefix) ||
                    !rule.contains("pages") ||
                    !readPages(rule["pages"], answer.pages, where + ".answers", error)) {
                    if (error.empty()) {
                        error = where +
                                ".answers: each needs a hex \"acknowledged\" prefix and "
                                "\"pages\"";
                    }
                    return std::nullopt;
                }
                s.answers.push_back(answer);
            }
        }
        world.sensors.push_back(s);
    }
    return world;
}

std::optional<SimAntWorld> SimAntWorld::load(const std::string& source, std::string& error) {
    if (source == "builtin")
        return builtin();
    auto root = sim::worldfile::readWorldDocument(source, &error);
    if (!root)
        return std::nullopt;
    std::string reason;
    auto world = fromJson(*root, reason);
    // The place and the problem, worded as the Bluetooth LE side words them.
    if (!world)
        error = "world file \"" + source + "\": " + reason;
    return world;
}

std::shared_ptr<SimAntChip> SimAntWorld::makeChip() const {
    auto chip = std::make_shared<SimAntChip>(channels, 8, 0x5EED0001);
    for (const SimSensor& s : sensors)
        chip->addSensor(s);
    return chip;
}

}  // namespace simant
