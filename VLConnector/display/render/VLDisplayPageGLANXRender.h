#pragma once
// Draws display pages as the GLANX display shows them: a 128 x 128 one-bit frame buffer (16
// bytes a row, the lowest bit the leftmost pixel, a set bit ink), rectangles, bitmaps and text
// in the display's fonts, fitted to the element's frame; then a grey image with transparency.
// The Echo and Timex renderers derive from it and change the text and the image scale.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "VLConnector/display/VLDisplayElementBitmap.h"
#include "VLConnector/display/VLDisplayElementRect.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/VLDisplayGlobalString.h"
#include "VLConnector/display/render/VLDisplayGLANXFonts.h"
#include "VLConnector/display/render/VLDisplayPageRenderProtocol.h"

// Clip record of the glyph drawers: the element frame in whole pixels, at full width, so that a
// frame reaching past an edge of the screen keeps its place there (never cut to 8 bits).
struct VLDisplayClip {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

class VLDisplayPageGLANXRender : public VLDisplayPageRenderProtocol {
  public:
    VLDisplayPageGLANXRender(uint64_t width, uint64_t height);

    // A renderer of the most derived kind, 128 x 128, with the subtype.
    template <class T = VLDisplayPageGLANXRender>
    static std::shared_ptr<T> displayPageRenderWithSubtype(int32_t subtype) {
        auto render = std::make_shared<T>(128, 128);
        render->setSensorSubType(subtype);
        return render;
    }

    std::shared_ptr<VLDisplayImage> image() override;
    std::shared_ptr<VLDisplayImage> imageScaleHeight(uint32_t rowRepeat, uint32_t columnRepeat);
    void clearDisplay() override;
    void drawDisplayElements(const std::vector<std::shared_ptr<VLDisplayElement>>& e) override;
    void drawDisplayPage(const VLDisplayPage& page) override;
    bool inverted() const override { return inverted_; }
    void setInverted(bool inverted) override { inverted_ = inverted; }
    double pixelAlpha() const override { return pixelAlpha_; }
    void setPixelAlpha(double alpha) override { pixelAlpha_ = alpha; }
    int32_t sensorSubType() const override { return sensorSubType_; }
    void setSensorSubType(int32_t subtype) override { sensorSubType_ = subtype; }
    // The configuration's global strings: a text element whose key names one of them shows its
    // text, as the display does (keys the display holds itself aside).
    void setGlobalStrings(std::vector<std::shared_ptr<VLDisplayGlobalString>> strings) {
        globalStrings_ = std::move(strings);
    }
    const std::vector<std::shared_ptr<VLDisplayGlobalString>>& globalStrings() const {
        return globalStrings_;
    }
    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }

    virtual std::optional<std::vector<uint8_t>> maskData() const { return std::nullopt; }
    virtual void drawElementString(const VLDisplayElementString& element);
    void drawDisplayElementRect(const VLDisplayElementRect& element);
    void drawDisplayElementBitmap(const VLDisplayElementBitmap& element);

    // Coordinates are whole pixels at full width: whatever lies off the screen is dropped, and
    // nothing wraps onto it.
    void lib_lcd_clear();
    void lib_lcd_setPixel(int64_t x, int64_t y, int32_t color);
    void lib_lcd_setPixel_1bit(int64_t x, int64_t y, int32_t color);
    void lib_lcd_fillRect(int64_t x, int64_t y, int64_t width, int64_t height, int32_t color);
    void lib_lcd_drawRect(int64_t x, int64_t y, int64_t width, int64_t height, int32_t color);
    void lib_lcd_drawLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t color);
    int32_t lib_lcd_drawChar(uint8_t code, int64_t x, int64_t y, const VLDisplayClip* clip,
                             const VLGLANXFontInfo& font, int32_t color, bool bold);
    // Whether pixel (x, y) is ink; false outside the buffer.
    bool pixel(int32_t x, int32_t y) const;
    const std::vector<uint8_t>& frameBuffer() const { return lcd_; }

    static int16_t widthOfString(size_t count, const uint8_t* bytes, const VLGLANXFontInfo& font,
                                 bool bold, int32_t* missing);

  protected:
    // The element's text as the display receives it (VLDisplayTextAdaptation.h): the renderers
    // draw what the device shows, whether the text came in the configuration or live, and for
    // an element that shows a global string, that string's text.
    std::string displayedText(const VLDisplayElementString& element) const;
    // The display whose text adaptation applies to this renderer's texts.
    virtual int32_t textSubType() const;
    // A frame value in whole pixels: truncated towards zero; one that is not a number gives 0,
    // and one far beyond any screen stays far beyond it (saturated, never wrapped).
    static int64_t pixelsOf(double value);
    // Whether a glyph pixel at column k may be drawn, and its bold neighbour.
    static bool clipAllows(const VLDisplayClip* clip, int64_t k);
    static bool clipAllowsBold(const VLDisplayClip* clip, int64_t k);
    static VLDisplayClip clipForFrame(const VLDisplayRect& frame);
    // The pixels of the buffer that can show: the rows of 16 bytes hold at most 128 columns.
    int64_t visibleWidth() const;
    int64_t visibleHeight() const;

  private:
    static constexpr int32_t kRowPixels = 128;  // 16 bytes a row, whatever the width

    bool inverted_ = false;
    double pixelAlpha_ = 1.0;
    int32_t sensorSubType_ = 0;
    uint64_t width_;
    uint64_t height_;
    std::vector<uint8_t> lcd_;
    std::vector<std::shared_ptr<VLDisplayGlobalString>> globalStrings_;
};
