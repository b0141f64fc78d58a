#include "sim/ant/SimAntWorld.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace simant {

namespace {

// The key both consoles set for their ANT+ network; a sensor on another key is never found.
constexpr std::array<uint8_t, 8> kAntPlusKey = {0x3C, 0x7E, 0x19, 0xD4, 0xA2, 0x58, 0xE6, 0x0B};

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

SimSensor sensor(uint16_t number, uint8_t type, uint16_t period, std::vector<Bytes> pages) {
    SimSensor s;
    s.deviceNumber = number;
    s.deviceType = type;
    s.transmissionType = 1;
    s.rfFrequency = 57;
    s.period = period;
    s.networkKey = kAntPlusKey;
    s.pages = std::move(pages);
    return s;
}

}  // namespace

SimAntWorld SimAntWorld::builtin() {
    SimAntWorld world;
    // Heart rate, page 4: beat time and count advance by one beat of about 1 s at 60 bpm.
    world.sensors.push_back(sensor(1234, 120, 8070,
                                   {{0x04, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x3C},
                                    {0x84, 0x01, 0x00, 0x04, 0x00, 0x08, 0x02, 0x3C},
                                    {0x04, 0x01, 0x00, 0x08, 0x00, 0x0C, 0x03, 0x3D},
                                    {0x84, 0x01, 0x00, 0x0C, 0x00, 0x10, 0x04, 0x3D}}));
    // Bicycle power, page 0x10: 200 W at 90 rpm.
    world.sensors.push_back(sensor(2345, 11, 8182,
                                   {{0x10, 0x01, 0xFF, 0x5A, 0xC8, 0x00, 0xC8, 0x00},
                                    {0x10, 0x02, 0xFF, 0x5A, 0x90, 0x01, 0xC8, 0x00},
                                    {0x10, 0x03, 0xFF, 0x5A, 0x58, 0x02, 0xC8, 0x00}}));
    // Speed and cadence: cadence and wheel event times and counts.
    world.sensors.push_back(sensor(3456, 121, 8086,
                                   {{0x00, 0x04, 0x01, 0x00, 0x00, 0x04, 0x02, 0x00},
                                    {0xAA, 0x06, 0x02, 0x00, 0x00, 0x06, 0x04, 0x00},
                                    {0x55, 0x09, 0x03, 0x00, 0x00, 0x08, 0x06, 0x00}}));
    // FE-C trainer: general data (page 0x10) and trainer data (page 0x19); a target-power
    // command (page 0x31) is confirmed with a command status page (0x47).
    SimSensor trainer = sensor(4567, 17, 8192,
                               {{0x10, 0x19, 0x10, 0x20, 0x58, 0x1B, 0xFF, 0x30},
                                {0x19, 0x01, 0x5A, 0xC8, 0x00, 0xC8, 0x00, 0x30}});
    trainer.transmissionType = 5;
    trainer.answers.push_back({{0x31}, {{0x47, 0x31, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}});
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
        s.networkKey = kAntPlusKey;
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
    // The place and the problem, worded as the Bluetooth LE side words them.
    const std::string file = "world file \"" + source + "\"";
    std::error_code ec;
    std::ifstream in;
    if (!std::filesystem::is_directory(source, ec))
        in.open(source);
    if (!in.is_open()) {
        const int reason = std::filesystem::is_directory(source, ec) ? EISDIR : errno;
        error = "cannot read " + file + ": " + std::strerror(reason);
        return std::nullopt;
    }
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number out of range
        error = file + " is not valid JSON: " + e.what();
        return std::nullopt;
    }
    std::string reason;
    auto world = fromJson(root, reason);
    if (!world)
        error = file + ": " + reason;
    return world;
}

std::shared_ptr<SimAntChip> SimAntWorld::makeChip() const {
    auto chip = std::make_shared<SimAntChip>(channels, 8, 0x5EED0001);
    for (const SimSensor& s : sensors)
        chip->addSensor(s);
    return chip;
}

}  // namespace simant
