#include "VLConnector/display/render/VLDisplayPageEchoRender.h"

#include "VLConnector/display/VLDisplayUTF8Decoder.h"

int32_t VLDisplayPageEchoRender::entryForCharacter(uint32_t codePoint) {
    if (codePoint < 0x20)
        return 0;
    return echoEntryForCharacter(codePoint).value_or(0);
}

int64_t VLDisplayPageEchoRender::widthOfStringEcho(const std::vector<uint32_t>& characters,
                                                   const VLEchoFont& font, bool, int32_t* missing) {
    int64_t sum = 0;
    for (uint32_t c : characters) {
        const auto& g = font.glyphs[size_t(entryForCharacter(c))];
        if (g.width == 0 && missing)
            ++*missing;
        sum += g.width;
    }
    return sum;
}

int32_t VLDisplayPageEchoRender::lib_lcd_drawCharEcho(int32_t entry, int64_t x, int64_t y,
                                                      const VLDisplayClip* clip,
                                                      const VLEchoFont& font, int32_t color,
                                                      bool bold) {
    if (entry < 0 || entry >= int32_t(font.glyphs.size()))
        entry = 0;
    const auto& g = font.glyphs[size_t(entry)];
    if (x + g.width < 0 || y + g.rows <= 0 || y >= visibleHeight())
        return g.width;  // wholly off the screen, a bold pixel included
    size_t stride = (g.width + 7) / 8;
    for (int32_t row = 0; row < g.rows; ++row) {
        for (int32_t col = 0; col < g.width; ++col) {
            if (g.bits[row * stride + col / 8] & (0x80 >> (col % 8)))
                continue;  // a set bit is paper in these fonts
            int64_t k = x + col;
            if (clipAllows(clip, k))
                lib_lcd_setPixel(k, y + row, color);
            if (bold && clipAllowsBold(clip, k))
                lib_lcd_setPixel(k + 1, y + row, color);
        }
    }
    return g.width;
}

void VLDisplayPageEchoRender::drawElementString(const VLDisplayElementString& element) {
    const VLEchoFont& font = fontEchoFontID(element.font());
    // Every character once, however long the text: no count is cut to a byte.
    auto characters = VLDisplayCharactersOfUTF8(displayedText(element));
    int32_t missing = 0;
    int64_t w = widthOfStringEcho(characters, font, element.bold(), &missing);
    auto frame = element.frame();
    // Rows and columns at full width: a text above, below or beside the screen stays there.
    int64_t frameX = pixelsOf(frame.x), frameW = pixelsOf(frame.width);
    int64_t y = pixelsOf(frame.y);
    int64_t x = frameX;
    if (element.align() == VLDisplayAlignCenter)
        x = frameX + (frameW - w) / 2;
    else if (element.align() == VLDisplayAlignRight)
        x = frameX + frameW - w;
    VLDisplayClip clip = clipForFrame(frame);
    for (uint32_t c : characters) {
        if (x >= visibleWidth())
            break;  // the rest lies beyond the right edge
        x += lib_lcd_drawCharEcho(entryForCharacter(c), x, y, &clip, font, element.color(),
                                  element.bold());
    }
}
