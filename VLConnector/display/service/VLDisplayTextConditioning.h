#pragma once
// Texts for displays whose fonts hold only printable ASCII: accented Latin letters lose their
// accents, and every character outside 0x21..0x7F (the space included) becomes one space.
// With upperCase the result is upper case as well.

#include <string>

std::string VLDisplayConditionASCII(const std::string& text, bool upperCase);
// The base letter of an accented Latin letter; the code point itself for any other.
char32_t VLDisplayFoldDiacritic(char32_t c);
