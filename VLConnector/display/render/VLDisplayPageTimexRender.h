#pragma once
// The Timex watch: its own fonts looked up through ranges of codes, text in upper case, and
// every text pixel clipped to the element's frame.

#include "VLConnector/display/render/VLDisplayPageGLANXRender.h"
#include "VLConnector/display/render/VLDisplayTimexFonts.h"

class VLDisplayPageTimexRender : public VLDisplayPageGLANXRender {
  public:
    using VLDisplayPageGLANXRender::VLDisplayPageGLANXRender;

    void drawElementString(const VLDisplayElementString& element) override;
    static const VLTimexFont& fontInfoForElement(const VLDisplayElementString& element);
    static const VLTimexFontProp* fontPropForCharacter(uint8_t code, const VLTimexFont& font);
    static const VLTimexCharInfo* charInfoForCharacter(uint8_t code, const VLTimexFontProp& prop);
    static int64_t widthOfStringData(const std::string& utf8, const VLTimexFont& font);
    int32_t lib_lcd_drawChar(uint8_t code, int64_t x, int64_t y, const VLTimexFont& font,
                             const VLDisplayRect& frame, const VLTimexFontProp& prop, int32_t color,
                             bool bold);
    // Upper case of the text (ASCII and Latin-1 letters).
    static std::string upperCase(const std::string& utf8);
};
