#include "VLConnector/display/render/VLDisplayPageEchoRender.h"

#include <cmath>

namespace {
int32_t trunc32(double v) {
    if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0)
        return 0;
    return static_cast<int32_t>(v);
}

const VLEchoGlyph& glyphFor(const VLEchoFont& font, uint8_t b) {
    return font.glyphs[b < 0x20 ? 0 : b - 0x20];
}
}  // namespace

int32_t VLDisplayPageEchoRender::widthOfStringEcho(size_t count, const uint8_t* bytes,
                                                   const VLEchoFont& font, bool, int32_t* missing) {
    int32_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto& g = glyphFor(font, bytes[i]);
        if (g.width == 0 && missing)
            ++*missing;
        sum += g.width;
    }
    return sum;
}

int32_t VLDisplayPageEchoRender::lib_lcd_drawCharEcho(uint8_t code, int16_t x, uint8_t y,
                                                      const VLDisplayClip* clip,
                                                      const VLEchoFont& font, int32_t color,
                                                      bool bold) {
    const auto& g = glyphFor(font, code);
    size_t stride = (g.width + 7) / 8;
    for (int32_t row = 0; row < g.rows; ++row) {
        for (int32_t col = 0; col < g.width; ++col) {
            if (g.bits[row * stride + col / 8] & (0x80 >> (col % 8)))
                continue;  // a set bit is paper in these fonts
            int32_t k = x + col;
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
    std::string value = element.value().value_or("");
    const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
    size_t n = value.size() % 256;
    int32_t missing = 0;
    int32_t w = widthOfStringEcho(n, bytes, font, element.bold(), &missing);
    auto frame = element.frame();
    int32_t frameX = trunc32(frame.x), frameW = trunc32(frame.width);
    auto y = static_cast<uint8_t>(trunc32(frame.y));
    int32_t x = frameX;
    if (element.align() == VLDisplayAlignCenter)
        x = frameX + (static_cast<int16_t>(frameW) - w) / 2;
    else if (element.align() == VLDisplayAlignRight)
        x = frameX + frameW - w;
    VLDisplayClip clip = clipForFrame(frame);
    for (size_t i = 0; i < n; ++i)
        x += lib_lcd_drawCharEcho(bytes[i], static_cast<int16_t>(x), y, &clip, font,
                                  element.color(), element.bold());
}
