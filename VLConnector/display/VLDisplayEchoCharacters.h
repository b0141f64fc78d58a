#pragma once
// The characters the Echo watches' fonts can draw, in the order of their font tables: entries
// 0 to 94 are the printable ASCII characters, entries 95 to 496 further characters from U+00A0
// on (accented Latin letters, Greek, Cyrillic and punctuation), in ascending order. The text
// adaptation folds the letters outside them; the renderers index their glyphs by them.

#include <cstdint>
#include <optional>

inline constexpr int32_t kEchoFontEntries = 497;

// The character of a table entry (a space for an entry outside the table).
uint32_t echoCharacterForEntry(int32_t entry);
// The entry of a character; none when the fonts lack it.
std::optional<int32_t> echoEntryForCharacter(uint32_t codePoint);
