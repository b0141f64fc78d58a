#pragma once
// Texts as a display receives them. Every text that reaches a display, an element's text, a
// global string, a whole configuration or a live value, and every text a preview draws, goes
// through VLDisplayAdaptedText, the one adaptation of each model:
// - every model: the text is made valid UTF-8 (each malformed sequence becomes one space, as no
//   display can draw a replacement character), put in composed form (NFC, so that a letter
//   written with a combining accent becomes the accented letter), and a combining mark left on
//   its own is dropped;
// - GLANX and Timex, whose fonts hold only printable ASCII: the text is then folded to letters
//   they have (a letter whose canonical decomposition starts with a Latin letter becomes that
//   letter, whatever its marks: "ș" s, "ệ" e, "ǚ" u; a letter without one, a ligature or a
//   letter with a stroke, takes the letters of our own table: "ß" ss, "Ł" L, and so does a
//   letter written on one of those: "Ǽ" AE, "Ǿ" O) and every other
//   character outside 0x21..0x7F, the space included, becomes one space; Timex texts are upper
//   case as well, except in font 5, which has small letters;
// - Echo and Echo Fit, whose fonts hold ASCII and some hundred further characters: a letter
//   the fonts lack folds to the nearest letter they have, the letter with as many of its marks
//   as they draw ("ớ" ơ, "ệ" ê, "ẵ" ă, "Ǽ" Æ, "ᾶ" α, "ѓ" г), a Cyrillic letter beyond the
//   Russian alphabet by our own table ("і" i, "ї" ï, "є" е, "ђ" đ, "љ" lj, "қ" к, "ә" э),
//   else as on GLANX ("ẞ" SS); everything else is left as it is.

#include <cstdint>
#include <string>
#include <vector>

class VLDisplayConfiguration;
class VLDisplayElement;

// The text as a display of the sensor subtype receives it for the element (none: a text that
// belongs to no element, such as a global string or a name in the connection handshake).
std::string VLDisplayAdaptedText(const std::string& text, int32_t sensorSubType,
                                 const VLDisplayElement* element);
// Every text of the configuration, in place, as a display of the sensor subtype receives it:
// each text element's value for its element, each global string's value for none.
void VLDisplayAdaptTextsOfConfiguration(VLDisplayConfiguration& configuration,
                                        int32_t sensorSubType);
// The characters of a text as every model takes them: valid, composed, no mark on its own.
std::vector<char32_t> VLDisplayComposedCharacters(const std::string& text);
// Folded to printable ASCII as described above; upper case too with upperCase.
std::string VLDisplayConditionASCII(const std::string& text, bool upperCase);
// Composed, with the letters the Echo fonts lack folded as described above.
std::string VLDisplayConditionEcho(const std::string& text);
// The letters a character folds to: the Latin letter its canonical decomposition starts with,
// else the letters of our own table for the character or the letter it starts with (ß "ss",
// Æ and Ǽ "AE", Ł "L", Đ "D"); empty for a character that has none.
std::string VLDisplayFoldedLetters(char32_t c);
