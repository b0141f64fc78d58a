#include "platform/antkey/AntNetworkKey.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace platform::antkey {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::optional<NetworkKey> networkKeyFrom(const char* value, const NetworkKey& fallback,
                                         std::string& error) {
    std::string_view text = value ? value : "";
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    if (value == nullptr || *value == '\0')
        return fallback;
    const std::string expected = std::string(kEnvironmentVariable) +
                                 ": expected 16 hexadecimal digits (the 8 bytes of "
                                 "the ANT+ network key), found ";
    if (text.size() != 16) {
        error = expected + std::to_string(text.size()) + " characters";
        return std::nullopt;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            error = expected + "a character that is not one at position " + std::to_string(i + 1);
            return std::nullopt;
        }
    }
    NetworkKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, key[i], 16);
    return key;
}

std::optional<NetworkKey> antPlusNetworkKey(std::string& error) {
    return networkKeyFrom(std::getenv(kEnvironmentVariable), kDefaultAntPlusKey, error);
}

}  // namespace platform::antkey
