#include "sensorweave/TokenValues.h"

#include <cstdlib>
#include <limits>

namespace sensorweave {

namespace {

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

size_t skipWhitespace(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isWhitespace(s[i]))
        ++i;
    return i;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int64_t integerValue(std::string_view s) {
    size_t i = skipWhitespace(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    bool saturated = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        uint64_t digit = static_cast<uint64_t>(s[i] - '0');
        if (saturated || magnitude > (limit - digit) / 10) {
            saturated = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (saturated)
        magnitude = limit;
    if (negative)
        return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

float floatValue(std::string_view s) {
    // Take the longest prefix of the form [sign] digits [. digits] [e [sign] digits].
    size_t i = skipWhitespace(s);
    size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < s.size() && isDigit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0.0f;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j]))
                ++j;
            i = j;
        }
    }
    std::string number(s.substr(start, i - start));
    return std::strtof(number.c_str(), nullptr);
}

bool boolValue(std::string_view s) {
    size_t i = skipWhitespace(s);
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    while (i < s.size() && s[i] == '0')
        ++i;
    if (i >= s.size())
        return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string trimWhitespace(std::string_view s) {
    size_t first = 0;
    while (first < s.size() && isWhitespace(s[first]))
        ++first;
    size_t last = s.size();
    while (last > first && isWhitespace(s[last - 1]))
        --last;
    return std::string(s.substr(first, last - first));
}

}  // namespace sensorweave
