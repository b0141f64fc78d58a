#pragma once
// Texts as a display receives them. The GLANX and Timex fonts hold only printable ASCII: their
// texts are folded to letters they have (an accented Latin letter becomes its base letter, a
// ligature its letters) and every other character outside 0x21..0x7F, the space included,
// becomes one space; Timex texts are upper case as well, except in font 5, which has small
// letters. Other displays take texts as they are. The display service adapts what it sends
// with this, and the renderers draw the same.

#include <string>

class VLDisplayElement;

// The text as a display of the sensor subtype receives it for the element (none: a text that
// belongs to no element, such as a name in the connection handshake).
std::string VLDisplayAdaptedText(const std::string& text, int32_t sensorSubType,
                                 const VLDisplayElement* element);
// Folded to printable ASCII as described above; upper case too with upperCase.
std::string VLDisplayConditionASCII(const std::string& text, bool upperCase);
// The letters a character folds to: its base letter, or the letters of a ligature (ß "ss",
// Æ "AE"); empty for a character that has none.
std::string VLDisplayFoldedLetters(char32_t c);
