#include "VLConnector/display/VLDisplayTextAdaptation.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/VLDisplayEchoCharacters.h"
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

// The character a character's canonical decomposition starts with: its base letter ("ș" s,
// "ệ" e, "ǚ" u, "Ǽ" Æ), or the character itself when it has none.
char32_t decompositionStart(char32_t c) {
    utf8proc_int32_t decomposition[8];
    int unused = 0;
    auto length = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), decomposition,
                                          std::size(decomposition), UTF8PROC_DECOMPOSE, &unused);
    if (length < 1 || length > static_cast<utf8proc_ssize_t>(std::size(decomposition)))
        return c;
    return static_cast<char32_t>(decomposition[0]);
}

bool isASCIILetter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Letters without a canonical decomposition and the letters they are written with: ligatures
// spelled out, letters with a stroke or a bar, and the like; the schwa of Azerbaijani as "e",
// the letter it looks like turned and sounds nearest to.
struct OwnFold {
    char32_t character;
    const char* letters;
};
constexpr OwnFold kOwnFolds[] = {
    {U'\u00C6', "AE"}, {U'\u00D0', "D"}, {U'\u00D8', "O"}, {U'\u00DE', "Th"}, {U'\u00DF', "ss"},
    {U'\u00E6', "ae"}, {U'\u00F0', "d"}, {U'\u00F8', "o"}, {U'\u00FE', "th"}, {U'\u0110', "D"},
    {U'\u0111', "d"},  {U'\u0126', "H"}, {U'\u0127', "h"}, {U'\u0131', "i"},  {U'\u0132', "IJ"},
    {U'\u0133', "ij"}, {U'\u013F', "L"}, {U'\u0140', "l"}, {U'\u0141', "L"},  {U'\u0142', "l"},
    {U'\u0149', "n"},  {U'\u014A', "N"}, {U'\u014B', "n"}, {U'\u0152', "OE"}, {U'\u0153', "oe"},
    {U'\u0166', "T"},  {U'\u0167', "t"}, {U'\u017F', "s"}, {U'\u1E9E', "SS"}, {U'\u018F', "E"},
    {U'\u0259', "e"},
};

}  // namespace

std::string VLDisplayFoldedLetters(char32_t c) {
    if (c < 0x80)
        return std::string(1, static_cast<char>(c));
    // A letter with marks folds as the letter it is written on: an ASCII letter, or one of our
    // own table ("Ǽ" as "Æ", "Ǿ" as "Ø"). One that starts with anything else is no letter: a
    // sign such as "≠" starts with "=", which would turn "not equal" into "equal".
    char32_t base = decompositionStart(c);
    if (isASCIILetter(base))
        return std::string(1, static_cast<char>(base));
    for (const auto& fold : kOwnFolds) {
        if (fold.character == base)
            return fold.letters;
    }
    return std::string();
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

namespace {

// The letter nearest to a letter the Echo fonts lack that they draw: the letter with as many
// of its marks as can stay, a mark written first in its canonical decomposition kept before
// one written after ("ớ" as "ơ", its tone mark dropped; "ệ" as "ê", "ẵ" as "ă"); at worst the
// letter it is written on ("ᾶ" as "α", "Ǽ" as "Æ"). None when the fonts draw none of them.
std::optional<char32_t> nearestEchoLetter(char32_t c) {
    utf8proc_int32_t decomposition[8];
    int unused = 0;
    auto length = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), decomposition,
                                          std::size(decomposition), UTF8PROC_DECOMPOSE, &unused);
    if (length < 2 || length > static_cast<utf8proc_ssize_t>(std::size(decomposition)))
        return std::nullopt;
    const size_t marks = static_cast<size_t>(length) - 1;
    // Every choice of marks but all of them, the most marks first, and among as many marks
    // those written first.
    std::vector<std::vector<size_t>> choices;
    for (uint32_t mask = 0; mask + 1 < (1u << marks); ++mask) {
        std::vector<size_t> chosen;
        for (size_t i = 0; i < marks; ++i)
            if (mask & (1u << i))
                chosen.push_back(i);
        choices.push_back(std::move(chosen));
    }
    std::sort(choices.begin(), choices.end(), [](const auto& a, const auto& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    for (const auto& chosen : choices) {
        std::string written;
        appendUTF8(written, static_cast<char32_t>(decomposition[0]));
        for (size_t i : chosen)
            appendUTF8(written, static_cast<char32_t>(decomposition[i + 1]));
        auto letters = VLDisplayComposedCharacters(written);
        if (letters.size() == 1 && echoEntryForCharacter(letters[0]))
            return letters[0];
    }
    return std::nullopt;
}

// Cyrillic letters of the languages whose alphabets add to the Russian one, which the Echo
// fonts draw, and the letters they fold to there: a letter written like a Latin one as that
// letter (Ukrainian "і", Serbian "ј", Macedonian "ѕ", Kazakh "һ"; "ї" as "ï"); Serbian's own
// letters as Serbian writes them in Latin letters ("ђ" đ, "ћ" ć, "љ" lj, "њ" nj, "џ" dž); a
// letter made from a Russian one by a stroke, a bar, a tail, a descender or a hook as that letter
// (Kazakh "ғ" г, "қ" к, "ң" н, "ө" о, "ұ" and "ү" у; Ukrainian "ґ" г; Tatar "җ" ж; Bashkir "ҡ" к,
// "ҙ" з, "ҫ" с, also Chuvash "ҫ"; Tajik and Uzbek "ҳ" х, Tajik "ҷ" ч; Azerbaijani "ҹ" ч, "ҝ" к);
// and the two round ones as the Russian letter nearest in shape (Ukrainian "є" е, Kazakh "ә" э).
// Letters written with an accent on a Russian one ("ѓ", "ќ", "ў", "ӑ", "ӣ") need no entry: they
// lose the accent.
struct EchoFold {
    char32_t character;
    const char* letters;
};
constexpr EchoFold kCyrillicEchoFolds[] = {
    {U'\u0402', "\u0110"}, {U'\u0404', "\u0415"},  {U'\u0405', "S"},      {U'\u0406', "I"},
    {U'\u0407', "\u00CF"}, {U'\u0408', "J"},       {U'\u0409', "Lj"},     {U'\u040A', "Nj"},
    {U'\u040B', "\u0106"}, {U'\u040F', "D\u017E"}, {U'\u0452', "\u0111"}, {U'\u0454', "\u0435"},
    {U'\u0455', "s"},      {U'\u0456', "i"},       {U'\u0457', "\u00EF"}, {U'\u0458', "j"},
    {U'\u0459', "lj"},     {U'\u045A', "nj"},      {U'\u045B', "\u0107"}, {U'\u045F', "d\u017E"},
    {U'\u0490', "\u0413"}, {U'\u0491', "\u0433"},  {U'\u0492', "\u0413"}, {U'\u0493', "\u0433"},
    {U'\u049A', "\u041A"}, {U'\u049B', "\u043A"},  {U'\u04A2', "\u041D"}, {U'\u04A3', "\u043D"},
    {U'\u04AE', "\u0423"}, {U'\u04AF', "\u0443"},  {U'\u04B0', "\u0423"}, {U'\u04B1', "\u0443"},
    {U'\u04BA', "H"},      {U'\u04BB', "h"},       {U'\u04D8', "\u042D"}, {U'\u04D9', "\u044D"},
    {U'\u04E8', "\u041E"}, {U'\u04E9', "\u043E"},  {U'\u0496', "\u0416"}, {U'\u0497', "\u0436"},
    {U'\u0498', "\u0417"}, {U'\u0499', "\u0437"},  {U'\u049C', "\u041A"}, {U'\u049D', "\u043A"},
    {U'\u04A0', "\u041A"}, {U'\u04A1', "\u043A"},  {U'\u04AA', "\u0421"}, {U'\u04AB', "\u0441"},
    {U'\u04B2', "\u0425"}, {U'\u04B3', "\u0445"},  {U'\u04B6', "\u0427"}, {U'\u04B7', "\u0447"},
    {U'\u04B8', "\u0427"}, {U'\u04B9', "\u0447"},
};

const char* cyrillicEchoFold(char32_t c) {
    for (const auto& fold : kCyrillicEchoFolds)
        if (fold.character == c)
            return fold.letters;
    return nullptr;
}

}  // namespace

std::string VLDisplayConditionEcho(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : VLDisplayComposedCharacters(text)) {
        // Control characters are the renderer's and the watch's business, as they always were.
        if (c < 0x20 || echoEntryForCharacter(c)) {
            appendUTF8(out, c);
            continue;
        }
        // A letter the fonts lack: the nearest letter they draw ("ẵ" as "ă", "Ǽ" as "Æ", "ї"
        // as "ï"), else the letters the ASCII models take ("ẞ" as "SS").
        if (const char* letters = cyrillicEchoFold(c)) {
            out += letters;
            continue;
        }
        if (auto nearest = nearestEchoLetter(c)) {
            appendUTF8(out, *nearest);
            continue;
        }
        std::string letters = VLDisplayFoldedLetters(c);
        if (letters.empty())
            appendUTF8(out, c);
        else
            out += letters;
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
    if (sensorSubType == VL_SENSOR_SUBTYPE_ECHO || sensorSubType == VL_SENSOR_SUBTYPE_ECHO_FIT)
        return VLDisplayConditionEcho(text);
    std::string out;
    out.reserve(text.size());
    for (char32_t c : VLDisplayComposedCharacters(text))
        appendUTF8(out, c);
    return out;
}

void VLDisplayAdaptTextsOfConfiguration(VLDisplayConfiguration& configuration,
                                        int32_t sensorSubType) {
    for (const auto& element : configuration.allElements()) {
        auto text = std::dynamic_pointer_cast<VLDisplayElementString>(element);
        if (text && text->value())
            text->setValue(VLDisplayAdaptedText(*text->value(), sensorSubType, text.get()));
    }
    for (const auto& string : configuration.strings()) {
        if (auto value = string->value())
            string->setValue(VLDisplayAdaptedText(*value, sensorSubType, nullptr));
    }
}
