#include "VLConnector/btle/VLUUIDServices.h"

#include <cctype>
#include <cstdio>

#include "platform/log/SystemLog.h"

namespace {

std::string hex4(uint16_t number) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", number);
    return buf;
}

std::string normalized(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '-')
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

bool isSystemBaseCharacteristic(uint16_t n) {
    return n == 0x1902 || n == 0x1903 || n == 0x2B00 || n == 0x2B01 ||
           (n >= 0xE002 && n <= 0xE00E) || (n >= 0xE010 && n <= 0xE013) || n == 0xEB8B;
}

bool isCasioService(uint16_t n) {
    return n == 0x0000 || n == 0x0002 || n == 0x000D || n == 0x0018 || n == 0x001A;
}

}  // namespace

uint16_t VLUUIDServices::shortUUID(const VLUUID& uuid) {
    const auto& d = uuid.data();
    if (d.size() == 2)
        return static_cast<uint16_t>(d[0] << 8 | d[1]);
    if (d.size() == 16)
        return static_cast<uint16_t>(d[2] << 8 | d[3]);
    return 0;
}

std::string VLUUIDServices::theString(const VLUUID& uuid) {
    return uuid.toString();
}

std::string VLUUIDServices::fromTemplate(const char* baseTemplate, uint16_t number) {
    std::string out = baseTemplate;
    auto at = out.find("xxxx");
    if (at != std::string::npos)
        out.replace(at, 4, hex4(number));
    return out;
}

bool VLUUIDServices::matchesBaseUUID(std::string_view uuidString, std::string_view baseTemplate) {
    // The fixed parts of the template, compared without case; "xxxx" matches any four characters.
    std::string text = normalized(uuidString);
    std::string base = normalized(baseTemplate);
    if (text.size() != base.size())
        return false;
    for (size_t i = 0; i < base.size(); ++i) {
        if (base[i] == 'X')
            continue;
        if (text[i] != base[i])
            return false;
    }
    return true;
}

VLBaseUUIDType VLUUIDServices::baseUUIDType(const VLUUID& uuid) {
    if (uuid.data().size() == 2)
        return VLBaseUUIDTypeBluetooth;
    std::string text = theString(uuid);
    if (matchesBaseUUID(text, VLVorlaBaseUUID))
        return VLBaseUUIDTypeVorla;
    if (matchesBaseUUID(text, VLMioBaseUUID))
        return VLBaseUUIDTypeMIO;
    if (matchesBaseUUID(text, VLCasioBaseUUID))
        return VLBaseUUIDTypeCasio;
    if (matchesBaseUUID(text, VLNordicBaseUUID))
        return VLBaseUUIDTypeNordic;
    return VLBaseUUIDTypeBluetooth;
}

std::string VLUUIDServices::trimmedString(const VLUUID& uuid) {
    std::string out;
    bool leading = true;
    char buf[4];
    for (uint8_t b : uuid.data()) {
        if (leading && b == 0)
            continue;
        leading = false;
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

std::optional<std::array<uint8_t, 16>> VLUUIDServices::cfuuidFromUUIDString(std::string_view text) {
    std::string hex;
    for (char c : text) {
        if (c != '-')
            hex.push_back(c);
    }
    if (hex.size() != 32)
        return std::nullopt;
    std::array<uint8_t, 16> out{};
    for (size_t i = 0; i < 16; ++i) {
        unsigned value = 0;
        for (size_t k = 0; k < 2; ++k) {
            char c = hex[2 * i + k];
            int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                : -1;
            if (v < 0)
                return std::nullopt;
            value = value << 4 | static_cast<unsigned>(v);
        }
        out[i] = static_cast<uint8_t>(value);
    }
    return out;
}

bool VLUUIDServices::isUUIDString(std::string_view first, std::string_view second) {
    if (first.empty() || second.empty())
        return false;
    return normalized(first) == normalized(second);
}

std::string VLUUIDServices::stringFromServiceEnum(uint16_t number) {
    if (number == 0x1530)
        return fromTemplate(VLNordicBaseUUID, number);
    if (number >= 0xEE01 && number <= 0xEE04)
        return fromTemplate(VLVorlaBaseUUID, number);
    return hex4(number);
}

std::string VLUUIDServices::stringFromMIOServiceEnum(uint16_t number) {
    if (number == 0x1826)
        return fromTemplate(VLMioBaseUUID, number);
    return hex4(number);
}

std::string VLUUIDServices::stringFromCasioServiceEnum(uint16_t number) {
    if (isCasioService(number))
        return fromTemplate(VLCasioBaseUUID, number);
    platform::logToStderr(
        "ERROR: stringFromCasioServiceEnum: trying to create casio from UUIS not in list.");
    return hex4(number);
}

std::string VLUUIDServices::stringFromCharacteristicEnum(uint16_t number) {
    if (number == 0x1531 || number == 0x1532)
        return fromTemplate(VLNordicBaseUUID, number);
    if (isSystemBaseCharacteristic(number))
        return fromTemplate(VLVorlaBaseUUID, number);
    return hex4(number);
}

VLUUID VLUUIDServices::uuidFromServiceEnum(uint16_t number) {
    return *VLUUID::fromString(stringFromServiceEnum(number));
}

VLUUID VLUUIDServices::uuidFromCharacteristicEnum(uint16_t number) {
    return *VLUUID::fromString(stringFromCharacteristicEnum(number));
}

const std::vector<VLUUID>& VLUUIDServices::allSupportedServiceUUIDs() {
    static const std::vector<VLUUID> all = [] {
        std::vector<VLUUID> out;
        for (uint16_t n : {0x1800, 0x1801, 0x1802, 0x1803, 0x1804, 0x1808, 0x1809,
                           0x180A, 0x180D, 0x180F, 0x1810, 0x1814, 0x1816, 0x1818,
                           0x1900, 0x1901, 0xEE01, 0xEE02, 0xEE03, 0xEE04, 0x1530}) {
            out.push_back(uuidFromServiceEnum(n));
        }
        out.push_back(*VLUUID::fromString(stringFromMIOServiceEnum(0x1826)));
        for (uint16_t n : {0x0000, 0x0002, 0x0018, 0x001A, 0x000D}) {
            out.push_back(*VLUUID::fromString(stringFromCasioServiceEnum(n)));
        }
        return out;
    }();
    return all;
}

std::set<std::string> VLUUIDServices::stringSetFromUUIDSet(const std::set<VLUUID>& uuids) {
    std::set<std::string> out;
    for (const auto& u : uuids)
        out.insert(theString(u));
    return out;
}

std::set<VLUUID> VLUUIDServices::uuidSetFromStringSet(const std::set<std::string>& strings) {
    std::set<VLUUID> out;
    for (const auto& s : strings) {
        if (auto u = VLUUID::fromString(s))
            out.insert(*u);
    }
    return out;
}

std::vector<VLUUID> VLUUIDServices::uuidArrayFromStringArray(
    const std::vector<std::string>& strings) {
    std::vector<VLUUID> out;
    for (const auto& s : strings) {
        if (auto u = VLUUID::fromString(s))
            out.push_back(*u);
    }
    return out;
}
