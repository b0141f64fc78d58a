#include "VLConnector/display/render/VLDisplayPageGLANXRender.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "VLConnector/display/VLDisplayElementGroup.h"

namespace {

// Truncated towards zero; values that are not finite or lie far outside give 0.
int32_t trunc32(double v) {
    if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0)
        return 0;
    return static_cast<int32_t>(v);
}

int32_t floorDiv(int32_t a, int32_t b) {
    int32_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

VLDisplayPageGLANXRender::VLDisplayPageGLANXRender(uint64_t width, uint64_t height)
    : width_(width), height_(height), lcd_(width * height, 0) {}

void VLDisplayPageGLANXRender::clearDisplay() {
    lib_lcd_clear();
}

void VLDisplayPageGLANXRender::lib_lcd_clear() {
    std::fill(lcd_.begin(), lcd_.end(), 0);
}

void VLDisplayPageGLANXRender::drawDisplayPage(const VLDisplayPage& page) {
    clearDisplay();
    drawDisplayElements(page.elements());
}

void VLDisplayPageGLANXRender::drawDisplayElements(
    const std::vector<std::shared_ptr<VLDisplayElement>>& elements) {
    for (const auto& element : elements) {
        if (!element || element->hidden())
            continue;
        if (auto group = element->group(); group && group->hidden())
            continue;
        if (auto text = std::dynamic_pointer_cast<VLDisplayElementString>(element))
            drawElementString(*text);
        else if (auto bitmap = std::dynamic_pointer_cast<VLDisplayElementBitmap>(element))
            drawDisplayElementBitmap(*bitmap);
        else if (auto rect = std::dynamic_pointer_cast<VLDisplayElementRect>(element))
            drawDisplayElementRect(*rect);
        else if (auto g = std::dynamic_pointer_cast<VLDisplayElementGroup>(element))
            drawDisplayElements(g->elements());
    }
}

void VLDisplayPageGLANXRender::lib_lcd_setPixel(int32_t x, int32_t y, int32_t color) {
    lib_lcd_setPixel_1bit(x, y, color);
}

void VLDisplayPageGLANXRender::lib_lcd_setPixel_1bit(int32_t x, int32_t y, int32_t color) {
    // Pixels off the screen are dropped: never wrapped onto the next row or another place.
    if (x < 0 || y < 0 || x >= kRowPixels || static_cast<uint64_t>(x) >= width_ ||
        static_cast<uint64_t>(y) >= height_)
        return;
    int64_t index = (static_cast<int64_t>(floorDiv(x, 8)) + 16 * static_cast<int64_t>(y)) & 0x1FFF;
    if (static_cast<uint64_t>(index) >= lcd_.size())
        return;
    auto bit = static_cast<uint8_t>(1u << (x - floorDiv(x, 8) * 8));
    if ((color & 1) == 0)
        lcd_[index] |= bit;
    else
        lcd_[index] &= static_cast<uint8_t>(~bit);
}

bool VLDisplayPageGLANXRender::pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= 128 || y >= 128)
        return false;
    size_t index = static_cast<size_t>(x / 8 + 16 * y);
    return index < lcd_.size() && (lcd_[index] >> (x % 8)) & 1;
}

void VLDisplayPageGLANXRender::lib_lcd_fillRect(int32_t x, int32_t y, int32_t width, int32_t height,
                                                int32_t color) {
    int64_t w = std::llabs(width), h = std::llabs(height);
    for (int64_t row = y; row < y + h; ++row) {
        for (int64_t col = x; col < x + w; ++col) {
            if (row < 0 || col < 0)
                continue;
            lib_lcd_setPixel(static_cast<int32_t>(col), static_cast<int32_t>(row), color);
        }
    }
}

void VLDisplayPageGLANXRender::lib_lcd_drawRect(int32_t x, int32_t y, int32_t width, int32_t height,
                                                int32_t color) {
    for (int32_t i = 0; i < width; ++i) {
        lib_lcd_setPixel(x + i, y, color);
        lib_lcd_setPixel(x + i, y + height - 1, color);
    }
    for (int32_t j = 0; j < height; ++j) {
        lib_lcd_setPixel(x + width - 1, y + j, color);
        lib_lcd_setPixel(x, y + j, color);
    }
}

void VLDisplayPageGLANXRender::lib_lcd_drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                                int32_t color) {
    if (x1 == x2)
        lib_lcd_fillRect(x1, y1, 1, y1 == y2 ? 1 : std::abs(y1 - y2), color);
    else if (y1 == y2)
        lib_lcd_fillRect(x1, y1, std::abs(x1 - x2), 1, color);
}

void VLDisplayPageGLANXRender::drawDisplayElementRect(const VLDisplayElementRect& element) {
    auto frame = element.frame();
    int32_t x = trunc32(frame.x), y = trunc32(frame.y);
    int32_t w = trunc32(frame.width), h = trunc32(frame.height);
    if (element.fillColor() != VLDisplayColorNone)
        lib_lcd_fillRect(x, y, w, h, element.fillColor());
    lib_lcd_drawRect(x, y, w, h, element.color());
}

void VLDisplayPageGLANXRender::drawDisplayElementBitmap(const VLDisplayElementBitmap& element) {
    auto data = element.imageData();
    if (!data || data->empty())
        return;
    auto frame = element.frame();
    if (!std::isfinite(frame.width) || !std::isfinite(frame.height))
        return;
    // Past the end of the image data nothing more can be drawn, however large the frame.
    const double dataBits = static_cast<double>(data->size()) * 8.0;
    for (int64_t r = 0; r < frame.height; ++r) {
        double rowBits = frame.width * static_cast<double>(r) * 2.0;
        if (rowBits >= dataBits)
            return;
        for (int64_t c = 0; c < frame.width; ++c) {
            int64_t e = 2 * c + static_cast<int64_t>(rowBits);
            size_t byte = static_cast<size_t>(e / 8);
            if (e < 0 || byte >= data->size())
                break;
            int32_t v = ((*data)[byte] >> (e % 8)) & 3;
            if (v == element.transparentColor())
                continue;
            lib_lcd_setPixel(trunc32(frame.x + static_cast<double>(c)),
                             trunc32(frame.y + static_cast<double>(r)), v);
        }
    }
}

bool VLDisplayPageGLANXRender::clipAllows(const VLDisplayClip* clip, int32_t k) {
    return !clip || clip->width == 0 || (clip->x <= k && k <= clip->x + clip->width);
}

bool VLDisplayPageGLANXRender::clipAllowsBold(const VLDisplayClip* clip, int32_t k) {
    return !clip || (k < clip->x + clip->width && k + 1 >= clip->x);
}

VLDisplayClip VLDisplayPageGLANXRender::clipForFrame(const VLDisplayRect& frame) {
    return VLDisplayClip{
        static_cast<uint8_t>(trunc32(frame.x)), static_cast<uint8_t>(trunc32(frame.y)),
        static_cast<uint8_t>(trunc32(frame.width)), static_cast<uint8_t>(trunc32(frame.height))};
}

int32_t VLDisplayPageGLANXRender::lib_lcd_drawChar(uint8_t code, int16_t x, uint8_t y,
                                                   const VLDisplayClip* clip,
                                                   const VLGLANXFontInfo& font, int32_t color,
                                                   bool bold) {
    if (code < font.first || code > font.last)
        code = ' ';
    if (code < font.first || code > font.last)
        return 0;  // a font without the space draws nothing
    const VLGLANXCharDescriptor* d = &font.descriptors[code - font.first];
    int32_t pad = 0;
    int32_t shift = 0;
    if (d->width != 0 && code >= '0' && code <= '9') {
        pad = static_cast<uint8_t>(font.digitWidth - d->width);
        shift = pad / 2;
    }
    int32_t advance = d->width + pad;
    if (d->width == 0 && ' ' >= font.first && ' ' <= font.last)
        d = &font.descriptors[' ' - font.first];
    size_t stride = (d->width + 7) / 8;
    for (int32_t row = 0; row < font.height; ++row) {
        const uint8_t* bits = font.bitmaps + d->offset + row * stride;
        for (int32_t col = 0; col < d->width; ++col) {
            if (!(bits[col / 8] & (0x80 >> (col % 8))))
                continue;
            int32_t k = x + shift + col;
            if (clipAllows(clip, k))
                lib_lcd_setPixel(k, y + row, color);
            if (bold && clipAllowsBold(clip, k))
                lib_lcd_setPixel(k + 1, y + row, color);
        }
    }
    return advance;
}

int16_t VLDisplayPageGLANXRender::widthOfString(size_t count, const uint8_t* bytes,
                                                const VLGLANXFontInfo& font, bool bold,
                                                int32_t* missing) {
    int32_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        if (b >= '0' && b <= '9') {
            sum += font.digitWidth;
        } else if (b < font.first || b > font.last || font.descriptors[b - font.first].width == 0) {
            // Outside the font or lacking: counts as missing so that fitting moves on.
            if (missing)
                ++*missing;
        } else {
            sum += font.descriptors[b - font.first].width;
        }
        sum += 2;
    }
    return static_cast<int16_t>(sum - 2 + (bold ? 1 : 0));
}

void VLDisplayPageGLANXRender::drawElementString(const VLDisplayElementString& element) {
    std::string value = element.value().value_or("");
    const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
    // At most 255 bytes (more could never show on the 128-pixel screen), never the count cut
    // to its low byte: a text of 256 bytes is not an empty one.
    size_t n = std::min<size_t>(value.size(), 255);
    auto frame = element.frame();
    int32_t frameX = trunc32(frame.x), frameY = trunc32(frame.y), frameW = trunc32(frame.width);
    bool bold = element.bold();
    int32_t f = static_cast<uint8_t>(element.font());
    const VLGLANXFontInfo* font = &fontInfoForFontID(f);
    int32_t missing = 0;
    int32_t w = widthOfString(n, bytes, *font, bold, &missing);
    uint8_t requestedHeight = font->height;
    const VLGLANXFontInfo* best = nullptr;
    int32_t bestMissing = 255;
    while (f != 0) {
        if (w <= frameW && missing == 0)
            break;
        f = smallerFont(f);
        font = &fontInfoForFontID(f);
        missing = 0;
        w = widthOfString(n, bytes, *font, bold, &missing);
        if (w <= frameW && missing < bestMissing) {
            best = font;
            bestMissing = missing;
        }
    }
    if (f == 0 && missing != 0 && best) {
        font = best;
        missing = 0;
        w = widthOfString(n, bytes, *font, bold, &missing);
    }
    uint8_t y = static_cast<uint8_t>(frameY);
    if (font->height != requestedHeight)
        y = static_cast<uint8_t>(frameY + static_cast<uint8_t>(requestedHeight - font->height) / 2 +
                                 2);
    VLDisplayClip clip = clipForFrame(frame);
    int32_t align = element.align();
    auto glyphWidth = [font](uint8_t b) {
        if (b < font->first || b > font->last)
            b = ' ';
        return b < font->first || b > font->last ? 0 : font->descriptors[b - font->first].width;
    };
    if (align == VLDisplayAlignVLeft || align == VLDisplayAlignVCenter ||
        align == VLDisplayAlignVRight) {
        for (size_t i = 0; i < n; ++i) {
            int32_t gw = glyphWidth(bytes[i]);
            int32_t x = frameX;
            if (align == VLDisplayAlignVCenter)
                x = clip.x + (clip.width - gw) / 2;
            else if (align == VLDisplayAlignVRight)
                x = clip.x + clip.width - gw - 1 - (bold ? 1 : 0);
            lib_lcd_drawChar(bytes[i], static_cast<int16_t>(x), y, &clip, *font, element.color(),
                             bold);
            y = static_cast<uint8_t>(y + font->height);
        }
        return;
    }
    int32_t x = frameX;
    if (align == VLDisplayAlignCenter)
        x = frameX + (static_cast<int16_t>(frameW) - w) / 2;
    else if (align == VLDisplayAlignRight)
        x = frameX + frameW - w;
    for (size_t i = 0; i < n; ++i) {
        if (x >= static_cast<int32_t>(width_))
            break;  // the rest lies beyond the right edge
        int32_t advance = lib_lcd_drawChar(bytes[i], static_cast<int16_t>(x), y, &clip, *font,
                                           element.color(), bold);
        x = x + advance + 2;
    }
}

std::shared_ptr<VLDisplayImage> VLDisplayPageGLANXRender::image() {
    return imageScaleHeight(sensorSubType_ == 10 ? 4 : 6, 4);
}

std::shared_ptr<VLDisplayImage> VLDisplayPageGLANXRender::imageScaleHeight(uint32_t sh,
                                                                           uint32_t sw) {
    auto mask = maskData();
    uint32_t w = static_cast<uint32_t>(width_) * sw;
    uint32_t h = static_cast<uint32_t>(height_) * sh;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 2);
    double alpha = std::isfinite(pixelAlpha_) ? pixelAlpha_ * 255.0 : 0;
    auto inkAlpha = static_cast<uint8_t>(alpha <= 0 ? 0 : alpha >= 255 ? 255 : alpha);
    size_t out = 0;
    for (uint64_t i = 0; i < height_; ++i) {
        for (uint32_t ri = 0; ri < sh; ++ri) {
            for (uint64_t k = 0; k < width_; ++k) {
                uint64_t bitIndex = i * width_ + k;
                uint8_t byte = bitIndex / 8 < lcd_.size() ? lcd_[bitIndex / 8] : 0;
                if (mask)
                    byte &= bitIndex / 8 < mask->size() ? (*mask)[bitIndex / 8] : 0;
                bool set = (byte >> (bitIndex % 8)) & 1;
                bool ink = inverted_ ? !set : set;
                for (uint32_t ci = 0; ci < sw; ++ci) {
                    pixels[out++] = ink ? 0 : 255;
                    pixels[out++] = ink ? inkAlpha : 0;
                }
            }
        }
    }
    return std::make_shared<VLDisplayImage>(w, h, std::move(pixels));
}
