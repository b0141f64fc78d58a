#pragma once
// Lenient token conversions, as the host has always relied on: leading white space is skipped,
// conversion stops at the first character that does not fit, and no digits give 0.

#include <cstdint>
#include <string>
#include <string_view>

namespace sensorweave {

int64_t integerValue(std::string_view token);  // saturates at the 64-bit limits
float floatValue(std::string_view token);
bool boolValue(std::string_view token);  // Y, y, T, t or 1-9 after sign and zeros
std::string trimWhitespace(std::string_view text);

}  // namespace sensorweave
