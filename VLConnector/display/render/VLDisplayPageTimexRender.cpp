#include "VLConnector/display/render/VLDisplayPageTimexRender.h"

#include "VLConnector/display/VLDisplayUTF8Decoder.h"

namespace {
bool contains(const VLDisplayRect& r, double px, double py) {
    return r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height;
}

// The range that draws a character: the fonts' codes are those of Latin-1, so a character
// beyond U+00FF has none.
const VLTimexFontProp* rangeOf(uint32_t character, const VLTimexFont& font) {
    return character <= 0xFF
               ? VLDisplayPageTimexRender::fontPropForCharacter(uint8_t(character), font)
               : nullptr;
}
}  // namespace

const VLTimexFont& VLDisplayPageTimexRender::fontInfoForElement(const VLDisplayElementString& e) {
    switch (e.font()) {
        case 2:
            return GUI_FontAkzidenzGroteskBQCnd26Numerals();
        case 5:
            return GUI_FontAkzidenzGroteskBQCnd12v8();
        case 6:
            return GUI_FontAkzidenzGroteskBQCnd14Numerals();
        case 28:
            return GUI_FontTOD39();
        default:
            return GUI_FontAkzidenzGroteskBQCnd10v6();
    }
}

const VLTimexFontProp* VLDisplayPageTimexRender::fontPropForCharacter(uint8_t code,
                                                                      const VLTimexFont& font) {
    for (const VLTimexFontProp* prop = font.firstProp; prop; prop = prop->next)
        if (prop->first <= code && code <= prop->last)
            return prop;
    return nullptr;
}

const VLTimexCharInfo* VLDisplayPageTimexRender::charInfoForCharacter(uint8_t code,
                                                                      const VLTimexFontProp& prop) {
    size_t index = static_cast<size_t>(code - prop.first);
    return index < prop.characters.size() ? &prop.characters[index] : nullptr;
}

int64_t VLDisplayPageTimexRender::widthOfStringData(const std::string& utf8,
                                                    const VLTimexFont& font) {
    int64_t sum = 0;
    for (uint32_t c : VLDisplayCharactersOfUTF8(utf8)) {
        const auto* prop = rangeOf(c, font);
        const auto* info = prop ? charInfoForCharacter(uint8_t(c), *prop) : nullptr;
        sum += info ? info->width : 2;
    }
    return sum;
}

int32_t VLDisplayPageTimexRender::lib_lcd_drawChar(uint8_t code, int64_t x, int64_t y,
                                                   const VLTimexFont& font,
                                                   const VLDisplayRect& frame,
                                                   const VLTimexFontProp& prop, int32_t color,
                                                   bool bold) {
    const auto* info = charInfoForCharacter(code, prop);
    if (!info)
        return 0;
    if (x + info->width < 0 || y + font.height <= 0 || y >= visibleHeight())
        return info->width;  // wholly off the screen, a bold pixel included
    for (int32_t j = 0; j < font.height; ++j) {
        for (int32_t col = 0; col < info->width; ++col) {
            size_t byte = static_cast<size_t>(j) * info->bytesPerRow + col / 8;
            if (byte >= info->bits.size() || !(info->bits[byte] & (0x80 >> (col % 8))))
                continue;
            int64_t t = x + col;
            if (contains(frame, double(t), double(y + j)))
                lib_lcd_setPixel(t, y + j, color);
            if (bold && contains(frame, double(t + 1), double(y + j)))
                lib_lcd_setPixel(t + 1, y + j, color);
        }
    }
    return info->width;
}

void VLDisplayPageTimexRender::drawElementString(const VLDisplayElementString& element) {
    // Upper case (font 5 apart) once adapted, as the watch receives it.
    std::string text = displayedText(element);
    const VLTimexFont& font = fontInfoForElement(element);
    int64_t w = widthOfStringData(text, font);
    auto frame = element.frame();
    // Rows and columns at full width: a text above, below or beside the screen stays there.
    int64_t frameX = pixelsOf(frame.x), frameW = pixelsOf(frame.width);
    int64_t y = pixelsOf(frame.y);
    int64_t x = frameX;
    if (element.align() == VLDisplayAlignCenter)
        x = frameX + (frameW - w) / 2;
    else if (element.align() == VLDisplayAlignRight)
        x = frameX + frameW - w;
    for (uint32_t c : VLDisplayCharactersOfUTF8(text)) {
        if (x >= visibleWidth())
            break;  // the rest lies beyond the right edge
        const auto* prop = rangeOf(c, font);
        if (!prop) {
            x += 2;
            continue;
        }
        x +=
            lib_lcd_drawChar(uint8_t(c), x, y, font, frame, *prop, element.color(), element.bold());
    }
}
