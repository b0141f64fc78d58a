#include "platform/ble/Uuid.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform::ble {

namespace {

// 0000xxxx-0000-1000-8000-00805F9B34FB
constexpr std::array<uint8_t, 16> kBluetoothBase = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                    0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::vector<uint8_t>> parseHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexValue(hex[i]);
        int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    std::string hex;
    for (char c : text) {
        if (c != '-')
            hex.push_back(c);
    }
    // Dashes belong only to the 128-bit form.
    if (hex.size() != text.size() && hex.size() != 32)
        return std::nullopt;
    if (hex.size() != 4 && hex.size() != 8 && hex.size() != 32)
        return std::nullopt;
    auto bytes = parseHex(hex);
    if (!bytes)
        return std::nullopt;
    return fromBytes(*bytes);
}

std::optional<Uuid> Uuid::fromBytes(std::span<const uint8_t> bytes) {
    std::array<uint8_t, 16> full = kBluetoothBase;
    if (bytes.size() == 2 || bytes.size() == 4) {
        std::copy(bytes.rbegin(), bytes.rend(), full.rbegin() + 12);
        return Uuid(full, static_cast<uint8_t>(bytes.size()));
    }
    if (bytes.size() != 16)
        return std::nullopt;
    std::copy(bytes.begin(), bytes.end(), full.begin());
    bool onBase = std::equal(bytes.begin() + 4, bytes.end(), kBluetoothBase.begin() + 4);
    if (!onBase)
        return Uuid(full, 16);
    return Uuid(full, bytes[0] == 0 && bytes[1] == 0 ? 2 : 4);
}

Uuid Uuid::from16(uint16_t value) {
    std::array<uint8_t, 16> full = kBluetoothBase;
    full[2] = static_cast<uint8_t>(value >> 8);
    full[3] = static_cast<uint8_t>(value & 0xFF);
    return Uuid(full, 2);
}

std::string Uuid::toString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    auto bytes = data();
    std::string out;
    out.reserve(bytes.size() * 2 + 4);
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
        if (bytes.size() == 16 && (i == 3 || i == 5 || i == 7 || i == 9))
            out += '-';
    }
    return out;
}

std::optional<std::string> canonicalIdentifier(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dashPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (dashPlace) {
            if (text[i] != '-')
                return std::nullopt;
            out.push_back('-');
            continue;
        }
        if (hexValue(text[i]) < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
    }
    return out;
}

}  // namespace platform::ble
