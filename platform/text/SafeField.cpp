#include "platform/text/SafeField.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace platform::text {

namespace {

constexpr std::string_view kCut = "...";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 character at `i` (1 to 4) and its code point; 0 when the bytes there
// start no character (a stray continuation byte, an overlong form, a surrogate, a value above
// U+10FFFF or a character cut short).
size_t decode(std::string_view s, size_t i, uint32_t& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const uint8_t b = byte(i + k);
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
            return 0;
        codePoint = codePoint << 6 | (b & 0x3F);
    }
    return length;
}

// The escape for a code point that may not stand as it is; empty for one that may.
std::string escapeFor(uint32_t c) {
    // Room for any code point, although only those below 0x10000 are ever escaped.
    char buffer[16];
    if (c < 0x20 || c == 0x7F || c == '|' || c == '\\') {
        std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(c));
        return buffer;
    }
    if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
        std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
        return buffer;
    }
    return {};
}

}  // namespace

std::string safeField(std::string_view text, size_t maxBytes) {
    // Most fields (numbers, names) are printable ASCII that fits: they stand as they are.
    if (text.size() <= maxBytes && std::all_of(text.begin(), text.end(), [](char c) {
            return c >= 0x20 && c < 0x7F && c != '|' && c != '\\';
        }))
        return std::string(text);
    std::string out;
    out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
    // Where the text was last cut after a whole unit, leaving room for the cut mark.
    size_t fitsWithMark = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = decode(text, i, codePoint);
        std::string unit;
        if (length == 0) {
            unit = kReplacement;
        } else {
            unit = escapeFor(codePoint);
            if (unit.empty())
                unit = text.substr(i, length);
        }
        i += length == 0 ? 1 : length;
        if (out.size() + unit.size() > maxBytes) {
            out.resize(fitsWithMark);
            if (out.size() + kCut.size() <= maxBytes)
                out += kCut;
            return out;
        }
        out += unit;
        if (out.size() + kCut.size() <= maxBytes)
            fitsWithMark = out.size();
    }
    return out;
}

std::string wellFormedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = decode(text, i, codePoint);
        if (length == 0) {
            out += kReplacement;
            ++i;
        } else {
            out += text.substr(i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace platform::text
