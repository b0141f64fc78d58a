#include "VLConnector/display/render/VLDisplayPageTimexRender.h"

#include <cmath>

namespace {
bool contains(const VLDisplayRect& r, double px, double py) {
    return r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height;
}
}  // namespace

std::string VLDisplayPageTimexRender::upperCase(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b >= 'a' && b <= 'z') {
            out.push_back(static_cast<char>(b - 32));
        } else if (b == 0xC3 && i + 1 < utf8.size()) {
            // U+00E0..U+00FE (except U+00F7) upper-case to U+00C0..U+00DE.
            auto n = static_cast<unsigned char>(utf8[i + 1]);
            out.push_back(static_cast<char>(b));
            out.push_back(static_cast<char>(n >= 0xA0 && n <= 0xBE && n != 0xB7 ? n - 0x20 : n));
            ++i;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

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
    for (unsigned char b : utf8) {
        const auto* prop = fontPropForCharacter(b, font);
        const auto* info = prop ? charInfoForCharacter(b, *prop) : nullptr;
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
    std::string text = upperCase(element.value().value_or(""));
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
    for (unsigned char b : text) {
        if (x >= visibleWidth())
            break;  // the rest lies beyond the right edge
        const auto* prop = fontPropForCharacter(b, font);
        if (!prop) {
            x += 2;
            continue;
        }
        x += lib_lcd_drawChar(b, x, y, font, frame, *prop, element.color(), element.bold());
    }
}
