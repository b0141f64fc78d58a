#pragma once
// The Echo and Echo Fit watches: their own fonts (no spacing, no fitting), an image scale of
// 4 x 4 and a mask that blanks everything outside the round screen.

#include "VLConnector/display/render/VLDisplayEchoFonts.h"
#include "VLConnector/display/render/VLDisplayPageGLANXRender.h"

class VLDisplayPageEchoRender : public VLDisplayPageGLANXRender {
  public:
    using VLDisplayPageGLANXRender::VLDisplayPageGLANXRender;

    std::shared_ptr<VLDisplayImage> image() override { return imageScaleHeight(4, 4); }
    std::optional<std::vector<uint8_t>> maskData() const override { return echoMask(); }
    void drawElementString(const VLDisplayElementString& element) override;
    int32_t lib_lcd_drawCharEcho(uint8_t code, int16_t x, uint8_t y, const VLDisplayClip* clip,
                                 const VLEchoFont& font, int32_t color, bool bold);
    static int32_t widthOfStringEcho(size_t count, const uint8_t* bytes, const VLEchoFont& font,
                                     bool bold, int32_t* missing);
};
