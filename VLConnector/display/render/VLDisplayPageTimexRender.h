#pragma once
// The Timex watch: its own fonts looked up through ranges of codes (a character's code is its
// Latin-1 code), texts as the watch receives them (upper case but in font 5), and every text
// pixel clipped to the element's frame.

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/display/render/VLDisplayPageGLANXRender.h"
#include "VLConnector/display/render/VLDisplayTimexFonts.h"

class VLDisplayPageTimexRender : public VLDisplayPageGLANXRender {
  public:
    using VLDisplayPageGLANXRender::VLDisplayPageGLANXRender;

    void drawElementString(const VLDisplayElementString& element) override;
    static const VLTimexFont& fontInfoForElement(const VLDisplayElementString& element);
    static const VLTimexFontProp* fontPropForCharacter(uint8_t code, const VLTimexFont& font);
    static const VLTimexCharInfo* charInfoForCharacter(uint8_t code, const VLTimexFontProp& prop);
    // The width of a UTF-8 text, one glyph a character; 2 for a character the font lacks.
    static int64_t widthOfStringData(const std::string& utf8, const VLTimexFont& font);
    int32_t lib_lcd_drawChar(uint8_t code, int64_t x, int64_t y, const VLTimexFont& font,
                             const VLDisplayRect& frame, const VLTimexFontProp& prop, int32_t color,
                             bool bold);

  protected:
    int32_t textSubType() const override { return VL_SENSOR_SUBTYPE_TIMEX; }
};
