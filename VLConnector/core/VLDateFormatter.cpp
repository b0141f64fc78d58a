#include "VLConnector/core/VLDateFormatter.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

bool isPatternLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

void appendNumber(std::string& out, long value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*ld", width, value);
    out += buffer;
}

std::string zoneText(int offsetSeconds, int count) {
    char sign = offsetSeconds < 0 ? '-' : '+';
    int magnitude = std::abs(offsetSeconds) / 60;
    int hours = magnitude / 60;
    int minutes = magnitude % 60;
    char buffer[32];
    if (count == 4) {
        if (magnitude == 0)
            return "GMT";
        std::snprintf(buffer, sizeof buffer, "GMT%c%02d:%02d", sign, hours, minutes);
    } else if (count >= 5) {
        if (magnitude == 0)
            return "Z";
        std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", sign, hours, minutes);
    } else {
        std::snprintf(buffer, sizeof buffer, "%c%02d%02d", sign, hours, minutes);
    }
    return buffer;
}

bool isLeap(long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(long year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Reads between 1 and maxDigits digits.
bool readNumber(const std::string& text, size_t& pos, int maxDigits, long& value, int* digits) {
    size_t start = pos;
    value = 0;
    while (pos < text.size() && int(pos - start) < maxDigits &&
           std::isdigit(static_cast<unsigned char>(text[pos]))) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (digits)
        *digits = int(pos - start);
    return pos > start;
}

bool readZone(const std::string& text, size_t& pos, int& offset) {
    auto rest = text.substr(pos);
    if (rest.rfind("GMT", 0) == 0 || rest.rfind("UTC", 0) == 0) {
        pos += 3;
        offset = 0;
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-'))
            return true;
    } else if (!rest.empty() && rest[0] == 'Z') {
        ++pos;
        offset = 0;
        return true;
    }
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-'))
        return false;
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    long hours = 0;
    long minutes = 0;
    int digits = 0;
    if (!readNumber(text, pos, 2, hours, &digits) || digits != 2)
        return false;
    if (pos < text.size() && text[pos] == ':')
        ++pos;
    if (!readNumber(text, pos, 2, minutes, &digits) || digits != 2)
        return false;
    if (hours > 23 || minutes > 59)
        return false;
    offset = sign * int(hours * 3600 + minutes * 60);
    return true;
}

}  // namespace

VLDateFormatter::VLDateFormatter(std::string pattern) : pattern_(std::move(pattern)) {
    for (size_t i = 0; i < pattern_.size();) {
        char c = pattern_[i];
        if (c == '\'') {
            // Quoted literal; '' stands for one quote.
            Field field;
            size_t j = i + 1;
            if (j < pattern_.size() && pattern_[j] == '\'') {
                field.literal = "'";
                i = j + 1;
            } else {
                while (j < pattern_.size()) {
                    if (pattern_[j] == '\'') {
                        if (j + 1 < pattern_.size() && pattern_[j + 1] == '\'') {
                            field.literal += '\'';
                            j += 2;
                            continue;
                        }
                        break;
                    }
                    field.literal += pattern_[j++];
                }
                i = j + 1;
            }
            fields_.push_back(field);
        } else if (isPatternLetter(c)) {
            size_t j = i;
            while (j < pattern_.size() && pattern_[j] == c)
                ++j;
            fields_.push_back(Field{c, int(j - i), {}});
            i = j;
        } else {
            fields_.push_back(Field{0, 0, std::string(1, c)});
            ++i;
        }
    }
}

std::string VLDateFormatter::stringFromDate(platform::WallTime date) const {
    auto ms = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
    std::time_t seconds = std::time_t(ms / 1000);
    long millis = long(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm parts{};
    int offset = 0;
    if (fixedOffset_) {
        offset = *fixedOffset_;
        std::time_t shifted = seconds + offset;
        gmtime_r(&shifted, &parts);
    } else {
        localtime_r(&seconds, &parts);
        offset = int(parts.tm_gmtoff);
    }

    std::string out;
    for (const auto& field : fields_) {
        int n = field.count;
        switch (field.letter) {
            case 0:
                out += field.literal;
                break;
            case 'y':
                if (n == 2) {
                    appendNumber(out, (parts.tm_year + 1900) % 100, 2);
                } else {
                    appendNumber(out, parts.tm_year + 1900, n);
                }
                break;
            case 'M':
                appendNumber(out, parts.tm_mon + 1, n);
                break;
            case 'd':
                appendNumber(out, parts.tm_mday, n);
                break;
            case 'H':
                appendNumber(out, parts.tm_hour, n);
                break;
            case 'h':
                appendNumber(out, parts.tm_hour % 12 == 0 ? 12 : parts.tm_hour % 12, n);
                break;
            case 'm':
                appendNumber(out, parts.tm_min, n);
                break;
            case 's':
                appendNumber(out, parts.tm_sec, n);
                break;
            case 'S': {
                // Fraction of the second, to as many digits as the pattern has.
                std::string fraction;
                appendNumber(fraction, millis, 3);
                fraction.resize(size_t(n), '0');
                out += fraction;
                break;
            }
            case 'a':
                out += parts.tm_hour < 12 ? "AM" : "PM";
                break;
            case 'Z':
                out += zoneText(offset, n);
                break;
            default:
                out.append(size_t(n), field.letter);
                break;
        }
    }
    return out;
}

std::optional<platform::WallTime> VLDateFormatter::dateFromString(const std::string& text) const {
    long year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
    bool twelveHour = false;
    int pm = -1;
    std::optional<int> zone;
    size_t pos = 0;

    for (const auto& field : fields_) {
        long value = 0;
        int digits = 0;
        switch (field.letter) {
            case 0:
                if (text.compare(pos, field.literal.size(), field.literal) != 0) {
                    return std::nullopt;
                }
                pos += field.literal.size();
                break;
            case 'y':
                if (!readNumber(text, pos, field.count == 2 ? 2 : 4, value, &digits)) {
                    return std::nullopt;
                }
                if (field.count == 2 && digits != 2)
                    return std::nullopt;
                year = field.count == 2 ? 2000 + value : value;
                break;
            case 'M':
            case 'd':
            case 'H':
            case 'h':
            case 'm':
            case 's':
                if (!readNumber(text, pos, 2, value, nullptr))
                    return std::nullopt;
                if (field.letter == 'M')
                    month = value;
                if (field.letter == 'd')
                    day = value;
                if (field.letter == 'H')
                    hour = value;
                if (field.letter == 'h') {
                    hour = value;
                    twelveHour = true;
                }
                if (field.letter == 'm')
                    minute = value;
                if (field.letter == 's')
                    second = value;
                break;
            case 'S':
                if (!readNumber(text, pos, 9, value, &digits))
                    return std::nullopt;
                while (digits > 3) {
                    value /= 10;
                    --digits;
                }
                while (digits < 3) {
                    value *= 10;
                    ++digits;
                }
                millis = value;
                break;
            case 'a': {
                auto word = text.substr(pos, 2);
                for (auto& c : word)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
                if (word == "AM") {
                    pm = 0;
                } else if (word == "PM") {
                    pm = 1;
                } else {
                    return std::nullopt;
                }
                pos += 2;
                break;
            }
            case 'Z': {
                int offset = 0;
                if (!readZone(text, pos, offset))
                    return std::nullopt;
                zone = offset;
                break;
            }
            default:
                if (text.compare(pos, size_t(field.count),
                                 std::string(size_t(field.count), field.letter)) != 0) {
                    return std::nullopt;
                }
                pos += size_t(field.count);
                break;
        }
    }
    if (pos != text.size())
        return std::nullopt;

    if (twelveHour) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        hour %= 12;
        if (pm == 1)
            hour += 12;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, int(month)) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }

    std::tm parts{};
    parts.tm_year = int(year - 1900);
    parts.tm_mon = int(month - 1);
    parts.tm_mday = int(day);
    parts.tm_hour = int(hour);
    parts.tm_min = int(minute);
    parts.tm_sec = int(second);
    std::time_t seconds;
    if (zone || fixedOffset_) {
        seconds = timegm(&parts) - (zone ? *zone : *fixedOffset_);
    } else {
        parts.tm_isdst = -1;
        seconds = mktime(&parts);
    }
    return platform::WallTime(std::chrono::seconds(seconds)) + std::chrono::milliseconds(millis);
}
