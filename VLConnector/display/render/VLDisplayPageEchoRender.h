#pragma once
// The Echo and Echo Fit watches: their own fonts (no spacing, no fitting), an image scale of
// 4 x 4 and a mask that blanks everything outside the round screen. Texts are read as UTF-8:
// one glyph per character.

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/display/render/VLDisplayEchoFonts.h"
#include "VLConnector/display/render/VLDisplayPageGLANXRender.h"

class VLDisplayPageEchoRender : public VLDisplayPageGLANXRender {
  public:
    using VLDisplayPageGLANXRender::VLDisplayPageGLANXRender;

    std::shared_ptr<VLDisplayImage> image() override { return imageScaleHeight(4, 4); }
    std::optional<std::vector<uint8_t>> maskData() const override { return echoMask(); }
    void drawElementString(const VLDisplayElementString& element) override;
    // Draws the glyph of a table entry; returns its width.
    int32_t lib_lcd_drawCharEcho(int32_t entry, int64_t x, int64_t y, const VLDisplayClip* clip,
                                 const VLEchoFont& font, int32_t color, bool bold);
    // The table entry that draws a character: a control character, or one the tables lack,
    // draws the space (entry 0).
    static int32_t entryForCharacter(uint32_t codePoint);
    // Sum of the glyph widths of the characters (bold is not used); glyphs of width 0 count
    // as missing.
    static int64_t widthOfStringEcho(const std::vector<uint32_t>& characters,
                                     const VLEchoFont& font, bool bold, int32_t* missing);

  protected:
    int32_t textSubType() const override { return VL_SENSOR_SUBTYPE_ECHO; }
};
