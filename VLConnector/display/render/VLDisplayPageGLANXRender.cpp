#include "VLConnector/display/render/VLDisplayPageGLANXRender.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/display/VLDisplayElementGroup.h"
#include "VLConnector/display/VLDisplaySystemKeys.h"
#include "VLConnector/display/VLDisplayTextAdaptation.h"

namespace {

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string VLDisplayPageGLANXRender::displayedText(const VLDisplayElementString& element) const {
    auto key = element.key();
    if (key && !key->empty() &&
        VLDisplaySystemKeys::integerValueForCaseInsensitiveDisplaySystemStringKey(*key) == 0) {
        for (const auto& string : globalStrings_) {
            // The display received the global string once, for no element of its own.
            if (string && string->key() == key)
                return VLDisplayAdaptedText(string->value().value_or(""), textSubType(), nullptr);
        }
    }
    return VLDisplayAdaptedText(element.value().value_or(""), textSubType(), &element);
}

int32_t VLDisplayPageGLANXRender::textSubType() const {
    return VL_SENSOR_SUBTYPE_GLANX;
}

int64_t VLDisplayPageGLANXRender::pixelsOf(double value) {
    // Far enough for any frame to lie wholly off the screen, near enough that sums of a few
    // such values never overflow.
    constexpr double kFar = 1099511627776.0;  // 2^40
    if (std::isnan(value))
        return 0;
    return static_cast<int64_t>(std::clamp(value, -kFar, kFar));
}

int64_t VLDisplayPageGLANXRender::visibleWidth() const {
    return static_cast<int64_t>(std::min<uint64_t>(width_, kRowPixels));
}

int64_t VLDisplayPageGLANXRender::visibleHeight() const {
    return static_cast<int64_t>(std::min<uint64_t>(height_, lcd_.size() / 16));
}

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
        if (!element || element->isHiddenOnDisplay())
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

void VLDisplayPageGLANXRender::lib_lcd_setPixel(int64_t x, int64_t y, int32_t color) {
    lib_lcd_setPixel_1bit(x, y, color);
}

void VLDisplayPageGLANXRender::lib_lcd_setPixel_1bit(int64_t x, int64_t y, int32_t color) {
    // Pixels off the screen are dropped: never wrapped onto the next row or another place.
    if (x < 0 || y < 0 || x >= visibleWidth() || y >= visibleHeight())
        return;
    int64_t index = (floorDiv(x, 8) + 16 * y) & 0x1FFF;
    if (static_cast<uint64_t>(index) >= lcd_.size())
        return;
    auto bit = static_cast<uint8_t>(1u << (x - floorDiv(x, 8) * 8));
    if ((color & 1) == 0)
        lcd_[static_cast<size_t>(index)] |= bit;
    else
        lcd_[static_cast<size_t>(index)] &= static_cast<uint8_t>(~bit);
}

bool VLDisplayPageGLANXRender::pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= 128 || y >= 128)
        return false;
    size_t index = static_cast<size_t>(x / 8 + 16 * y);
    return index < lcd_.size() && (lcd_[index] >> (x % 8)) & 1;
}

void VLDisplayPageGLANXRender::lib_lcd_fillRect(int64_t x, int64_t y, int64_t width, int64_t height,
                                                int32_t color) {
    // Only the part on the screen is walked: a frame far larger than the screen costs no more
    // than the screen.
    int64_t right = std::min(x + std::abs(width), visibleWidth());
    int64_t bottom = std::min(y + std::abs(height), visibleHeight());
    for (int64_t row = std::max<int64_t>(y, 0); row < bottom; ++row)
        for (int64_t col = std::max<int64_t>(x, 0); col < right; ++col)
            lib_lcd_setPixel(col, row, color);
}

void VLDisplayPageGLANXRender::lib_lcd_drawRect(int64_t x, int64_t y, int64_t width, int64_t height,
                                                int32_t color) {
    for (int64_t i = std::max<int64_t>(0, -x); i < std::min(width, visibleWidth() - x); ++i) {
        lib_lcd_setPixel(x + i, y, color);
        lib_lcd_setPixel(x + i, y + height - 1, color);
    }
    for (int64_t j = std::max<int64_t>(0, -y); j < std::min(height, visibleHeight() - y); ++j) {
        lib_lcd_setPixel(x + width - 1, y + j, color);
        lib_lcd_setPixel(x, y + j, color);
    }
}

void VLDisplayPageGLANXRender::lib_lcd_drawLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                                                int32_t color) {
    if (x1 == x2)
        lib_lcd_fillRect(x1, y1, 1, y1 == y2 ? 1 : std::abs(y1 - y2), color);
    else if (y1 == y2)
        lib_lcd_fillRect(x1, y1, std::abs(x1 - x2), 1, color);
}

void VLDisplayPageGLANXRender::drawDisplayElementRect(const VLDisplayElementRect& element) {
    auto frame = element.frame();
    int64_t x = pixelsOf(frame.x), y = pixelsOf(frame.y);
    int64_t w = pixelsOf(frame.width), h = pixelsOf(frame.height);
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
    // The frame in whole pixels, as the display receives it (a fraction is cut off): the rows
    // of the data are that many pixels wide, and column c lies at x + c.
    const int64_t x = pixelsOf(frame.x), y = pixelsOf(frame.y);
    const int64_t width = pixelsOf(frame.width), height = pixelsOf(frame.height);
    // Past the end of the image data nothing more can be drawn, however large the frame.
    const int64_t dataBits = static_cast<int64_t>(data->size()) * 8;
    for (int64_t r = 0; r < height; ++r) {
        if (width <= 0 || width * r * 2 >= dataBits)
            return;
        const int64_t rowBits = width * r * 2;
        for (int64_t c = 0; c < width; ++c) {
            int64_t e = 2 * c + rowBits;
            size_t byte = static_cast<size_t>(e / 8);
            if (byte >= data->size())
                break;
            int32_t v = ((*data)[byte] >> (e % 8)) & 3;
            if (v == element.transparentColor())
                continue;
            lib_lcd_setPixel(x + c, y + r, v);
        }
    }
}

bool VLDisplayPageGLANXRender::clipAllows(const VLDisplayClip* clip, int64_t k) {
    return !clip || clip->width == 0 || (clip->x <= k && k <= clip->x + clip->width);
}

bool VLDisplayPageGLANXRender::clipAllowsBold(const VLDisplayClip* clip, int64_t k) {
    return !clip || (k < clip->x + clip->width && k + 1 >= clip->x);
}

VLDisplayClip VLDisplayPageGLANXRender::clipForFrame(const VLDisplayRect& frame) {
    return VLDisplayClip{pixelsOf(frame.x), pixelsOf(frame.y), pixelsOf(frame.width),
                         pixelsOf(frame.height)};
}

int32_t VLDisplayPageGLANXRender::lib_lcd_drawChar(uint8_t code, int64_t x, int64_t y,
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
            int64_t k = x + shift + col;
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
    // Printable ASCII once adapted: one byte is one character.
    std::string value = displayedText(element);
    const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
    // At most 255 bytes (more could never show on the 128-pixel screen), never the count cut
    // to its low byte: a text of 256 bytes is not an empty one.
    size_t n = std::min<size_t>(value.size(), 255);
    auto frame = element.frame();
    int64_t frameX = pixelsOf(frame.x), frameY = pixelsOf(frame.y), frameW = pixelsOf(frame.width);
    bool bold = element.bold();
    int32_t f = static_cast<uint8_t>(element.font());
    const VLGLANXFontInfo* font = &fontInfoForFontID(f);
    int32_t missing = 0;
    int64_t w = widthOfString(n, bytes, *font, bold, &missing);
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
    // Rows and columns at full width: a text above, below or beside the screen stays there.
    int64_t y = frameY;
    if (font->height != requestedHeight)
        y = frameY + static_cast<uint8_t>(requestedHeight - font->height) / 2 + 2;
    VLDisplayClip clip = clipForFrame(frame);
    int32_t align = element.align();
    auto glyphWidth = [font](uint8_t b) {
        if (b < font->first || b > font->last)
            b = ' ';
        return b < font->first || b > font->last ? 0 : font->descriptors[b - font->first].width;
    };
    if (align == VLDisplayAlignVLeft || align == VLDisplayAlignVCenter ||
        align == VLDisplayAlignVRight) {
        for (size_t i = 0; i < n && y < visibleHeight(); ++i) {
            int64_t gw = glyphWidth(bytes[i]);
            int64_t x = frameX;
            if (align == VLDisplayAlignVCenter)
                x = clip.x + (clip.width - gw) / 2;
            else if (align == VLDisplayAlignVRight)
                x = clip.x + clip.width - gw - 1 - (bold ? 1 : 0);
            lib_lcd_drawChar(bytes[i], x, y, &clip, *font, element.color(), bold);
            y += font->height;  // the rest lies below the bottom edge once y is past it
        }
        return;
    }
    int64_t x = frameX;
    if (align == VLDisplayAlignCenter)
        x = frameX + (frameW - w) / 2;
    else if (align == VLDisplayAlignRight)
        x = frameX + frameW - w;
    for (size_t i = 0; i < n && x < visibleWidth(); ++i)
        x += lib_lcd_drawChar(bytes[i], x, y, &clip, *font, element.color(), bold) + 2;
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
