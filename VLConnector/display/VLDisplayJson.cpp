#include "VLConnector/display/VLDisplayJson.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace vldisplay {

std::string describeJsonValue(const VLJson& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "1" : "0";
    if (value.is_null())
        return "<null>";
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string describeText(const std::optional<std::string>& text) {
    return text ? *text : std::string("(null)");
}

JsonNulByteError::JsonNulByteError(size_t line, size_t column)
    : std::runtime_error("a NUL byte at line " + std::to_string(line) + ", column " +
                         std::to_string(column)),
      line_(line),
      column_(column) {}

VLJson parseJsonWithinDepth(const std::string& text) {
    if (size_t nul = text.find('\0'); nul != std::string::npos) {
        size_t lineStart = text.rfind('\n', nul);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + nul, '\n'));
        throw JsonNulByteError(line, nul - lineStart + 1);
    }
    return VLJson::parse(text, [](int depth, VLJson::parse_event_t event, VLJson&) {
        // An array or object that opens at depth n is nesting level n + 1.
        const bool opens = event == VLJson::parse_event_t::object_start ||
                           event == VLJson::parse_event_t::array_start;
        if (opens && static_cast<size_t>(depth) >= kMaxJsonNestingDepth)
            throw JsonTooDeepError();
        return true;
    });
}

std::optional<int64_t> jsonInteger(const VLJson& value) {
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        uint64_t v = value.get<uint64_t>();
        return v > uint64_t(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : int64_t(v);
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_float()) {
        double d = std::trunc(value.get<double>());
        if (std::isnan(d))
            return 0;
        // 2^63 is exactly representable; anything at or beyond it saturates.
        if (d >= 9223372036854775808.0)
            return std::numeric_limits<int64_t>::max();
        if (d < -9223372036854775808.0)
            return std::numeric_limits<int64_t>::min();
        return int64_t(d);
    }
    return std::nullopt;
}

int32_t saturateToInt32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

int64_t integerValueOfText(const std::string& text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // from_chars would take a second sign; the platform's scanning does not.
    if (p == end || !std::isdigit(static_cast<unsigned char>(*p)))
        return 0;
    constexpr uint64_t kLimit = uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    if (std::from_chars(p, end, magnitude).ec == std::errc::result_out_of_range)
        magnitude = std::numeric_limits<uint64_t>::max();
    if (negative)
        return magnitude > kLimit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
    return magnitude > kLimit ? std::numeric_limits<int64_t>::max() : int64_t(magnitude);
}

std::string lowercased(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmedWhitespace(const std::string& text) {
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> splitText(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t found = text.find(separator, start);
        if (found == std::string::npos)
            break;
        parts.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string replacingAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

}  // namespace vldisplay
