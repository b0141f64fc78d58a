#include "VLConnector/display/VLDisplayTextAdaptation.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/VLDisplayUTF8Decoder.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUTF8(std::string& out, char32_t c) {
    utf8proc_uint8_t bytes[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

bool isCombiningMark(char32_t c) {
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME;
}

// Base letters of U+00C0..U+017F; '\0' where the character has none.
constexpr const char* kLatin1 =
    "AAAAAA\0CEEEEIIII\0NOOOOO\0\0UUUUY\0\0"  // C0..DF
    "aaaaaa\0ceeeeiiii\0nooooo\0\0uuuuy\0y";  // E0..FF
constexpr const char* kLatinExtendedA =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi\0\0JjKk\0LlLlLlLlLlNnNnNn\0\0\0OoOoOo\0\0"
    "RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZz\0";

}  // namespace

std::string VLDisplayFoldedLetters(char32_t c) {
    switch (c) {
        case U'\u00C6':
            return "AE";
        case U'\u00E6':
            return "ae";
        case U'\u00D8':
            return "O";
        case U'\u00F8':
            return "o";
        case U'\u00DF':
            return "ss";
        case U'\u1E9E':
            return "SS";
        case U'\u0152':
            return "OE";
        case U'\u0153':
            return "oe";
        default:
            break;
    }
    if (c < 0x80)
        return std::string(1, static_cast<char>(c));
    char base = 0;
    if (c >= 0xC0 && c <= 0xFF)
        base = kLatin1[c - 0xC0];
    else if (c >= 0x100 && c <= 0x17F)
        base = kLatinExtendedA[c - 0x100];
    return base ? std::string(1, base) : std::string();
}

std::vector<char32_t> VLDisplayComposedCharacters(const std::string& text) {
    // Valid UTF-8 first: the normaliser refuses anything else. A malformed sequence is one
    // space, a character every display draws.
    std::string valid;
    valid.reserve(text.size());
    for (uint32_t c : VLDisplayCharactersOfUTF8(text))
        appendUTF8(valid, c == kReplacement ? U' ' : char32_t(c));
    utf8proc_uint8_t* composed = nullptr;
    auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                               static_cast<utf8proc_ssize_t>(valid.size()), &composed,
                               utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(composed, &std::free);
    std::string_view normal = valid;
    if (length >= 0 && composed)
        normal = std::string_view(reinterpret_cast<const char*>(composed), size_t(length));
    std::vector<char32_t> characters;
    characters.reserve(normal.size());
    for (uint32_t c : VLDisplayCharactersOfUTF8(normal)) {
        // A mark that found no letter to compose with has nothing to sit on: drawn on its own it
        // would be a blank inside the word.
        if (!isCombiningMark(c))
            characters.push_back(c == kReplacement ? U' ' : char32_t(c));
    }
    return characters;
}

std::string VLDisplayConditionASCII(const std::string& text, bool upperCase) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : VLDisplayComposedCharacters(text)) {
        const std::string letters = VLDisplayFoldedLetters(c);
        if (letters.empty()) {
            out.push_back(' ');  // a character the display has no letters for
            continue;
        }
        for (char ch : letters) {
            auto code = static_cast<unsigned char>(ch);
            if (code < 0x21 || code > 0x7F)
                ch = ' ';
            else if (upperCase && ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 'a' + 'A');
            out.push_back(ch);
        }
    }
    return out;
}

std::string VLDisplayAdaptedText(const std::string& text, int32_t sensorSubType,
                                 const VLDisplayElement* element) {
    if (sensorSubType == VL_SENSOR_SUBTYPE_GLANX)
        return VLDisplayConditionASCII(text, false);
    if (sensorSubType == VL_SENSOR_SUBTYPE_TIMEX) {
        auto string = dynamic_cast<const VLDisplayElementString*>(element);
        return VLDisplayConditionASCII(text, !(string && string->font() == 5));
    }
    std::string out;
    out.reserve(text.size());
    for (char32_t c : VLDisplayComposedCharacters(text))
        appendUTF8(out, c);
    return out;
}
