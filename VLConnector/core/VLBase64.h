#pragma once
// Standard Base64 (RFC 4648, with padding, no line breaks).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// None when the text's length is not a multiple of 4 or it is not valid Base64.
std::optional<std::vector<uint8_t>> vl_dataWithBase64Encoding(const std::string& text);
// As above, after dropping every character outside the Base64 alphabet (line breaks ...).
std::optional<std::vector<uint8_t>> vl_dataWithBase64EncodingIgnoringUnknownCharacters(
    const std::string& text);
std::string vl_stringUsingBase64Encoding(std::span<const uint8_t> data);
