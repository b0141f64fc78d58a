#include "VLConnector/display/VLDisplayEchoCharacters.h"

#include <algorithm>
#include <vector>

namespace {

// Entries 95 to 496, ascending.
struct Range {
    uint32_t first;
    uint32_t last;
};
constexpr Range kFurtherCharacters[] = {
    {0x00A0, 0x017F}, {0x0192, 0x0192}, {0x01A0, 0x01A1}, {0x01AF, 0x01B0}, {0x01CD, 0x01DC},
    {0x0218, 0x021B}, {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
    {0x03A3, 0x03CE}, {0x0401, 0x0401}, {0x0410, 0x044F}, {0x0451, 0x0451}, {0x2010, 0x2010},
    {0x2013, 0x2015}, {0x2018, 0x201A}, {0x201C, 0x201E}, {0x2020, 0x2022}, {0x2026, 0x2026},
    {0x2030, 0x2030}, {0x2039, 0x203A}, {0x2044, 0x2044}};

const std::vector<uint32_t>& entryCharacters() {
    static const std::vector<uint32_t> characters = [] {
        std::vector<uint32_t> all;
        for (uint32_t c = 0x20; c <= 0x7E; ++c)
            all.push_back(c);
        for (const auto& range : kFurtherCharacters)
            for (uint32_t c = range.first; c <= range.last; ++c)
                all.push_back(c);
        all.resize(kEchoFontEntries, 0x20);
        return all;
    }();
    return characters;
}

}  // namespace

uint32_t echoCharacterForEntry(int32_t entry) {
    const auto& characters = entryCharacters();
    return entry >= 0 && entry < kEchoFontEntries ? characters[size_t(entry)] : 0x20;
}

std::optional<int32_t> echoEntryForCharacter(uint32_t codePoint) {
    const auto& characters = entryCharacters();
    if (codePoint >= 0x20 && codePoint <= 0x7E)
        return int32_t(codePoint - 0x20);
    auto found = std::lower_bound(characters.begin() + 95, characters.end(), codePoint);
    if (found == characters.end() || *found != codePoint)
        return std::nullopt;
    return int32_t(found - characters.begin());
}
