#include "sim/ble/WorldFile.h"

#include <limits>
#include <stdexcept>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "sim/worldfile/WorldDocument.h"

namespace sim::ble {

namespace {

using nlohmann::json;

// Carries the message of the first problem found, with its place in the document.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw FormatError(where + ": " + what);
}

const json& member(const json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end())
        fail(where, std::string("missing \"") + key + "\"");
    return *it;
}

std::string text(const json& v, const std::string& where) {
    if (!v.is_string())
        fail(where, "must be a string");
    return v.get<std::string>();
}

// An integer from `lowest` to `highest`. An unsigned value beyond what int64_t holds is out of
// range too, rather than read as the negative number its bits would make.
int64_t integer(const json& v, const std::string& where, int64_t lowest, int64_t highest) {
    if (!v.is_number_integer())
        fail(where, "must be an integer");
    const bool fits = !v.is_number_unsigned() ||
                      v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const int64_t value = fits ? v.get<int64_t>() : 0;
    if (!fits || value < lowest || value > highest)
        fail(where, "must be " + std::to_string(lowest) + " to " + std::to_string(highest));
    return value;
}

// Times in a world file are milliseconds up to about 31 years: beyond that the clock's nanosecond
// count would overflow once the time is added to it.
constexpr int64_t kLongestMs = 1'000'000'000'000;

// A time in milliseconds, from `lowest` (0 or 1) to kLongestMs.
std::chrono::milliseconds milliseconds(const json& v, const std::string& where, int64_t lowest) {
    if (!v.is_number_integer())
        fail(where, "must be an integer");
    if (v.is_number_unsigned() ? v.get<uint64_t>() > static_cast<uint64_t>(kLongestMs)
                               : v.get<int64_t>() > kLongestMs)
        fail(where, "must be at most " + std::to_string(kLongestMs));
    int64_t ms = v.get<int64_t>();
    if (ms < lowest)
        fail(where, lowest > 0 ? "must be above 0" : "must not be negative");
    return std::chrono::milliseconds(ms);
}

Bytes hexBytes(const json& v, const std::string& where) {
    std::string s = text(v, where);
    if (s.size() % 2 != 0)
        fail(where, "\"" + s + "\" is not hex bytes (odd number of digits)");
    Bytes out;
    for (size_t i = 0; i < s.size(); i += 2) {
        auto digit = [&](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            fail(where, "\"" + s + "\" is not hex bytes");
        };
        out.push_back(static_cast<uint8_t>(digit(s[i]) << 4 | digit(s[i + 1])));
    }
    return out;
}

Uuid uuid(const json& v, const std::string& where) {
    std::string s = text(v, where);
    // Four hex digits lie on the Bluetooth base; everything else is written in full.
    auto parsed = Uuid::fromString(s);
    if (!parsed || (s.size() != 4 && s.size() != 36))
        fail(where, "\"" + s + "\" is not a UUID");
    return *parsed;
}

uint32_t properties(const json& v, const std::string& where) {
    if (!v.is_array())
        fail(where, "must be an array of property names");
    uint32_t bits = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        std::string name = text(v[i], where + "[" + std::to_string(i) + "]");
        if (name == "read") {
            bits |= platform::ble::kPropertyRead;
        } else if (name == "write") {
            bits |= platform::ble::kPropertyWrite;
        } else if (name == "writeWithoutResponse") {
            bits |= platform::ble::kPropertyWriteWithoutResponse;
        } else if (name == "notify") {
            bits |= platform::ble::kPropertyNotify;
        } else if (name == "indicate") {
            bits |= platform::ble::kPropertyIndicate;
        } else {
            fail(where + "[" + std::to_string(i) + "]",
                 "unknown property \"" + name +
                     "\" (read, write, writeWithoutResponse, notify, indicate)");
        }
    }
    return bits;
}

std::vector<Uuid> uuidList(const json& v, const std::string& where) {
    if (!v.is_array())
        fail(where, "must be an array of UUIDs");
    std::vector<Uuid> out;
    for (size_t i = 0; i < v.size(); ++i)
        out.push_back(uuid(v[i], where + "[" + std::to_string(i) + "]"));
    return out;
}

VirtualCharacteristic characteristic(const json& v, const std::string& where) {
    if (!v.is_object())
        fail(where, "must be an object");
    VirtualCharacteristic c;
    c.uuid = uuid(member(v, "uuid", where), where + ".uuid");
    if (v.contains("properties"))
        c.properties = properties(v["properties"], where + ".properties");
    if (v.contains("value"))
        c.value = hexBytes(v["value"], where + ".value");
    if (v.contains("notify")) {
        const auto& n = v["notify"];
        std::string at = where + ".notify";
        if (!n.is_object())
            fail(at, "must be an object");
        auto every = milliseconds(member(n, "everyMs", at), at + ".everyMs", 1);
        const auto& values = member(n, "values", at);
        if (!values.is_array() || values.empty())
            fail(at + ".values", "must be a non-empty array");
        NotifyScript script;
        script.period = every;
        for (size_t i = 0; i < values.size(); ++i) {
            script.values.push_back(hexBytes(values[i], at + ".values[" + std::to_string(i) + "]"));
        }
        if (!(c.properties & (platform::ble::kPropertyNotify | platform::ble::kPropertyIndicate))) {
            fail(at, "the characteristic has neither \"notify\" nor \"indicate\"");
        }
        c.notify = std::move(script);
    }
    return c;
}

bool hasCharacteristic(const PeripheralSpec& p, const Uuid& u) {
    for (const auto& s : p.services) {
        for (const auto& c : s.characteristics) {
            if (c.uuid == u)
                return true;
        }
    }
    return false;
}

PeripheralSpec peripheral(const json& v, const std::string& where) {
    if (!v.is_object())
        fail(where, "must be an object");
    PeripheralSpec p;
    std::string id = text(member(v, "identifier", where), where + ".identifier");
    auto canonical = platform::ble::canonicalIdentifier(id);
    if (!canonical)
        fail(where + ".identifier", "\"" + id + "\" is not an 8-4-4-4-12 UUID");
    p.identifier = *canonical;
    if (v.contains("name"))
        p.name = text(v["name"], where + ".name");
    if (v.contains("rssi")) {
        // What a Bluetooth LE radio can report, in dBm.
        p.rssi = static_cast<int>(integer(v["rssi"], where + ".rssi", -127, 20));
    }
    if (v.contains("services")) {
        const auto& services = v["services"];
        if (!services.is_array())
            fail(where + ".services", "must be an array");
        for (size_t i = 0; i < services.size(); ++i) {
            std::string at = where + ".services[" + std::to_string(i) + "]";
            const auto& s = services[i];
            if (!s.is_object())
                fail(at, "must be an object");
            VirtualService service;
            service.uuid = uuid(member(s, "uuid", at), at + ".uuid");
            if (s.contains("characteristics")) {
                const auto& chars = s["characteristics"];
                if (!chars.is_array())
                    fail(at + ".characteristics", "must be an array");
                for (size_t j = 0; j < chars.size(); ++j) {
                    service.characteristics.push_back(characteristic(
                        chars[j], at + ".characteristics[" + std::to_string(j) + "]"));
                }
            }
            p.services.push_back(std::move(service));
        }
    }
    // By default a peripheral advertises its name and its services.
    p.advertisement.localName = p.name;
    for (const auto& s : p.services)
        p.advertisement.serviceUuids.push_back(s.uuid);
    if (v.contains("advertisement")) {
        const auto& a = v["advertisement"];
        std::string at = where + ".advertisement";
        if (!a.is_object())
            fail(at, "must be an object");
        if (a.contains("localName"))
            p.advertisement.localName = text(a["localName"], at + ".localName");
        if (a.contains("services"))
            p.advertisement.serviceUuids = uuidList(a["services"], at + ".services");
        if (a.contains("manufacturerData")) {
            auto data = hexBytes(a["manufacturerData"], at + ".manufacturerData");
            if (data.size() < 2)
                fail(at + ".manufacturerData", "needs the 2-byte company id first");
            p.advertisement.manufacturerData = std::move(data);
        }
    }
    if (v.contains("answers")) {
        const auto& answers = v["answers"];
        if (!answers.is_array())
            fail(where + ".answers", "must be an array");
        for (size_t i = 0; i < answers.size(); ++i) {
            std::string at = where + ".answers[" + std::to_string(i) + "]";
            const auto& a = answers[i];
            if (!a.is_object())
                fail(at, "must be an object");
            AnswerRule rule;
            rule.written = uuid(member(a, "written", at), at + ".written");
            if (!hasCharacteristic(p, rule.written))
                fail(at + ".written", "no such characteristic");
            if (a.contains("prefix"))
                rule.prefix = hexBytes(a["prefix"], at + ".prefix");
            if (a.contains("refuseWithError")) {
                // The write itself is refused with this attribute protocol error; nothing is
                // notified.
                const int code = static_cast<int>(
                    integer(a["refuseWithError"], at + ".refuseWithError", 1, 255));
                rule.refuse = [code](const Bytes&) -> std::optional<platform::ble::Error> {
                    return platform::ble::Error{code, "The write was refused (error " +
                                                          std::to_string(code) + ")."};
                };
                p.answers.push_back(std::move(rule));
                continue;
            }
            rule.notify = uuid(member(a, "notify", at), at + ".notify");
            if (!hasCharacteristic(p, rule.notify))
                fail(at + ".notify", "no such characteristic");
            rule.value = hexBytes(member(a, "value", at), at + ".value");
            if (a.contains("afterMs"))
                rule.after = milliseconds(a["afterMs"], at + ".afterMs", 0);
            p.answers.push_back(std::move(rule));
        }
    }
    if (v.contains("linkDropsAtMs")) {
        const auto& drops = v["linkDropsAtMs"];
        if (!drops.is_array())
            fail(where + ".linkDropsAtMs", "must be an array");
        for (size_t i = 0; i < drops.size(); ++i) {
            std::string at = where + ".linkDropsAtMs[" + std::to_string(i) + "]";
            p.linkDropsAt.push_back(milliseconds(drops[i], at, 0));
        }
    }
    return p;
}

}  // namespace

std::shared_ptr<World> worldFromJson(const json& document, std::string* error) {
    try {
        if (!document.is_object())
            fail("world", "must be a JSON object");
        auto world = World::create();
        auto it = document.find("ble");
        if (it == document.end())
            return world;  // a world without Bluetooth LE peripherals
        const auto& ble = *it;
        if (!ble.is_object())
            fail("ble", "must be an object");
        if (ble.contains("state")) {
            const int64_t state = integer(ble["state"], "ble.state", 0, 5);
            world->setState(static_cast<CentralState>(state));
        }
        if (ble.contains("peripherals")) {
            const auto& list = ble["peripherals"];
            if (!list.is_array())
                fail("ble.peripherals", "must be an array");
            std::unordered_set<std::string> identifiers;
            for (size_t i = 0; i < list.size(); ++i) {
                std::string at = "ble.peripherals[" + std::to_string(i) + "]";
                auto spec = peripheral(list[i], at);
                if (!identifiers.insert(spec.identifier).second) {
                    fail(at + ".identifier", "\"" + spec.identifier + "\" is used twice");
                }
                world->addPeripheral(std::move(spec));
            }
        }
        return world;
    } catch (const FormatError& e) {
        if (error)
            *error = e.what();
        return nullptr;
    }
}

std::optional<json> readWorldDocument(const std::string& path, std::string* error) {
    return sim::worldfile::readWorldDocument(path, error);
}

std::shared_ptr<World> loadWorldFile(const std::string& path, std::string* error) {
    auto document = readWorldDocument(path, error);
    if (!document)
        return nullptr;
    std::string reason;
    auto world = worldFromJson(*document, &reason);
    if (!world && error)
        *error = "world file \"" + path + "\": " + reason;
    return world;
}
}  // namespace sim::ble
