#include "VLConnector/display/service/VLDisplayTextConditioning.h"

#include <vector>

namespace {

// Base letters of U+00C0..U+017F; '\0' where the character has none.
constexpr const char* kLatin1 =
    "AAAAAA\0CEEEEIIII\0NOOOOO\0\0UUUUY\0\0"  // C0..DF
    "aaaaaa\0ceeeeiiii\0nooooo\0\0uuuuy\0y";  // E0..FF
constexpr const char* kLatinExtendedA =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi\0\0JjKk\0LlLlLlLlLlNnNnNn\0\0\0OoOoOo\0\0"
    "RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZz\0";

// Decodes UTF-8; a malformed byte stands for itself as U+FFFD.
std::vector<char32_t> decode(const std::string& text) {
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            auto n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (n & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

}  // namespace

char32_t VLDisplayFoldDiacritic(char32_t c) {
    char base = 0;
    if (c >= 0xC0 && c <= 0xFF)
        base = kLatin1[c - 0xC0];
    else if (c >= 0x100 && c <= 0x17F)
        base = kLatinExtendedA[c - 0x100];
    return base ? static_cast<char32_t>(base) : c;
}

std::string VLDisplayConditionASCII(const std::string& text, bool upperCase) {
    std::string out;
    for (char32_t c : decode(text)) {
        c = VLDisplayFoldDiacritic(c);
        char ch = c >= 0x21 && c <= 0x7F ? static_cast<char>(c) : ' ';
        if (upperCase && ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        out.push_back(ch);
    }
    return out;
}
