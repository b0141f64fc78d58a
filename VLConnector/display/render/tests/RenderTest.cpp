#include <gtest/gtest.h>

#include <filesystem>

#include "VLConnector/core/VLBase64.h"
#include "VLConnector/display/VLDisplayElementGroup.h"
#include "VLConnector/display/render/VLDisplayPageEchoRender.h"
#include "VLConnector/display/render/VLDisplayPageTimexRender.h"
#include "VLConnector/display/render/VLDisplayPageView.h"

namespace {

std::shared_ptr<VLDisplayPage> page(const char* elements) {
    return VLDisplayPage::instanceFromDictionary(
        VLJson::parse(std::string(R"({"key": "p", "elements": )") + elements + "}"));
}

std::shared_ptr<VLDisplayElementString> text(const std::string& value, int32_t font, double x,
                                             double width, int32_t align = VLDisplayAlignLeft) {
    auto e = std::make_shared<VLDisplayElementString>();
    e->setValue(value);
    e->setFont(font);
    e->setAlign(align);
    e->setFrame({x, 10, width, 60});
    return e;
}

// The ink pixels of a rectangle of the frame buffer as rows of '#' and '.'.
std::vector<std::string> ink(const VLDisplayPageGLANXRender& r, int x, int y, int w, int h) {
    std::vector<std::string> rows;
    for (int j = y; j < y + h; ++j) {
        std::string row;
        for (int i = x; i < x + w; ++i)
            row += r.pixel(i, j) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

int inkCount(const VLDisplayPageGLANXRender& r) {
    int n = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            n += r.pixel(x, y);
    return n;
}

// Leftmost and rightmost ink column and the topmost ink row; -1 without ink.
struct Extent {
    int left = -1, right = -1, top = -1, bottom = -1;
};
Extent extent(const VLDisplayPageGLANXRender& r) {
    Extent e;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            if (r.pixel(x, y)) {
                if (e.left < 0 || x < e.left)
                    e.left = x;
                e.right = std::max(e.right, x);
                if (e.top < 0)
                    e.top = y;
                e.bottom = y;
            }
    return e;
}

}  // namespace

TEST(GLANXRender, MeasuresTextInEachFont) {
    const std::string clock = "12:30", speed = "SPEED";
    auto width = [](const std::string& s, int font, int32_t* missing) {
        return VLDisplayPageGLANXRender::widthOfString(s.size(),
                                                       reinterpret_cast<const uint8_t*>(s.data()),
                                                       fontInfoForFontID(font), false, missing);
    };
    const int clockWidths[] = {33, 58, 75, 107, 154};
    for (int font = 0; font <= 4; ++font) {
        int32_t missing = 0;
        EXPECT_EQ(width(clock, font, &missing), clockWidths[font]) << font;
        EXPECT_EQ(missing, 0);
    }
    int32_t missing = 0;
    EXPECT_EQ(width(speed, 0, &missing), 40);
    EXPECT_EQ(width(speed, 1, &missing), 74);
    EXPECT_EQ(missing, 0);
    width(speed, 3, &missing);
    EXPECT_EQ(missing, 2);
    missing = 0;
    width(speed, 2, &missing);
    EXPECT_EQ(missing, 2);
    missing = 0;
    EXPECT_EQ(width("\x7F\xC3", 1, &missing), 2);  // outside the font: missing, 0 wide
    EXPECT_EQ(missing, 2);
    EXPECT_EQ(smallerFont(4), 3);
    EXPECT_EQ(smallerFont(1), 0);
    EXPECT_EQ(smallerFont(9), 0);
    EXPECT_EQ(fontInfoForFontID(9).height, 13);
}

TEST(GLANXRender, FitsTextToTheFrame) {
    struct Case {
        std::string value;
        int font;
        double frameWidth;
        int wantHeight;  // rows of ink
        int wantTop;     // first ink row
        int wantWidth;   // ink columns from the first to the last
    };
    // Digits are centred in their cell: the first digit's glyph starts (cell - glyph) / 2 in.
    const Case cases[] = {
        // 154 columns run past the 128 of the screen: only the top row is checked.
        {"12:30", 4, 160, 0, 10, 0},
        {"12:30", 4, 120, 33, 10 + 9, 107 - 2},
        {"SPEED", 3, 80, 25, 10 + 6, 74},
        {"SPEED", 3, 70, 13, 10 + 12, 40},
        {"SPEEDSPEEDSPEEDSPEED", 0, 30, 13, 10, 0},  // no fitting for font 0
    };
    for (const auto& c : cases) {
        auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype(5);
        r->drawDisplayElements({text(c.value, c.font, 0, c.frameWidth)});
        auto e = extent(*r);
        EXPECT_EQ(e.top, c.wantTop) << c.value << " " << c.frameWidth;
        if (c.wantHeight) {
            EXPECT_EQ(e.bottom - e.top + 1, c.wantHeight) << c.value << " " << c.frameWidth;
        }
        if (c.wantWidth) {
            EXPECT_EQ(e.right - e.left + 1, c.wantWidth) << c.value << " " << c.frameWidth;
        }
    }
}

TEST(GLANXRender, AlignsAlongTheLineAndDownwards) {
    auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype(5);
    r->drawDisplayElements({text("SPEED", 0, 10, 100, VLDisplayAlignRight)});
    EXPECT_EQ(extent(*r).right, 10 + 100 - 40 + 40 - 1);
    r->clearDisplay();
    r->drawDisplayElements({text("SPEED", 0, 10, 100, VLDisplayAlignCenter)});
    EXPECT_EQ(extent(*r).left, 10 + (100 - 40) / 2);
    r->clearDisplay();
    r->drawDisplayElements({text("SE", 0, 20, 30, VLDisplayAlignVLeft)});
    auto e = extent(*r);
    EXPECT_EQ(e.left, 20);
    EXPECT_EQ(e.bottom - e.top + 1, 26);  // two lines of 13 rows
}

TEST(GLANXRender, RectanglesAndColours) {
    auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype(5);
    auto p = page(R"([
        {"type": "rect", "key": "filled", "frame": [0, 0, 4, 3], "color": 0, "fillColor": 0},
        {"type": "rect", "key": "outline", "frame": [6, 0, 4, 3], "color": 0},
        {"type": "rect", "key": "none", "frame": [12, 0, 3, 3], "color": 4},
        {"type": "rect", "key": "white", "frame": [1, 1, 2, 1], "color": 3, "fillColor": 4},
        {"type": "rect", "key": "hidden", "frame": [16, 0, 3, 3], "hidden": true}])");
    r->drawDisplayPage(*p);
    EXPECT_EQ(ink(*r, 0, 0, 19, 3), (std::vector<std::string>{
                                        "####..####..###....",
                                        "#..#..#..#..#.#....",
                                        "####..####..###....",
                                    }));
    r->lib_lcd_drawLine(0, 5, 0, 7, 0);
    r->lib_lcd_drawLine(2, 5, 5, 5, 0);
    r->lib_lcd_drawLine(0, 9, 3, 11, 0);  // diagonal: nothing
    EXPECT_EQ(ink(*r, 0, 5, 6, 7), (std::vector<std::string>{"#.###.", "#.....", "......", "......",
                                                             "......", "......", "......"}));
    r->lib_lcd_fillRect(-2, -2, 4, 4, 0);  // negative coordinates are skipped
    // 10 filled (two cleared by the white outline), 10 + 8 outlines, 5 of lines, and the
    // fill at the corner sets the one cleared pixel it covers again.
    EXPECT_EQ(inkCount(*r), 10 + 10 + 8 + 2 + 3 + 1);
}

TEST(GLANXRender, BitmapsSkipTheTransparentColour) {
    // Four 2-bit pixels a byte, first pixel in the lowest bits: 0, 1, 2, 3 then 3, 2, 1, 0.
    std::vector<uint8_t> bits{0b11100100, 0b00011011};
    auto make = [&](int32_t transparent) {
        auto b = std::make_shared<VLDisplayElementBitmap>();
        b->setImageBase64(vl_stringUsingBase64Encoding(bits));
        b->setFrame({2, 3, 4, 2});
        b->setTransparentColor(transparent);
        return b;
    };
    auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype(5);
    r->lib_lcd_fillRect(0, 0, 8, 8, 0);  // ink everywhere first
    r->drawDisplayElements({make(VLDisplayColorNone)});
    EXPECT_EQ(ink(*r, 2, 3, 4, 2), (std::vector<std::string>{"#.#.", ".#.#"}));
    r->lib_lcd_fillRect(0, 0, 8, 8, 0);
    r->drawDisplayElements({make(VLDisplayColorBlack)});
    EXPECT_EQ(ink(*r, 2, 3, 4, 2), (std::vector<std::string>{"#.#.", ".#.#"}));
    r->lib_lcd_fillRect(0, 0, 8, 8, 0);
    r->drawDisplayElements({make(VLDisplayColorWhite)});  // 3 skipped: ink stays
    EXPECT_EQ(ink(*r, 2, 3, 4, 2), (std::vector<std::string>{"#.##", "##.#"}));

    auto huge = make(VLDisplayColorNone);
    huge->setFrame({0, 0, 1e12, 1e12});  // stops at the end of the data
    r->drawDisplayElements({huge});
}

TEST(GLANXRender, ImageScalesAndInverts) {
    auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype(5);
    r->lib_lcd_setPixel(0, 0, VLDisplayColorBlack);
    auto image = r->image();
    ASSERT_EQ(image->width(), 512u);
    ASSERT_EQ(image->height(), 768u);
    EXPECT_EQ(image->alpha(3, 5), 255);
    EXPECT_EQ(image->grey(3, 5), 0);
    EXPECT_EQ(image->alpha(4, 5), 0);
    EXPECT_EQ(image->alpha(3, 6), 0);
    r->setPixelAlpha(0.5);
    r->setInverted(true);
    image = r->image();
    EXPECT_EQ(image->alpha(0, 0), 0);
    EXPECT_EQ(image->alpha(4, 0), 127);

    auto timex =
        VLDisplayPageGLANXRender::displayPageRenderWithSubtype<VLDisplayPageTimexRender>(10);
    EXPECT_EQ(timex->image()->height(), 512u);

    auto path = std::filesystem::temp_directory_path() / "dispeng-render.png";
    ASSERT_TRUE(image->writePNG(path));
    auto back = VLDisplayImage::readPNG(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels(), image->pixels());
    std::filesystem::remove(path);
}

TEST(EchoRender, RoundScreenAndItsFonts) {
    auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype<VLDisplayPageEchoRender>(6);
    r->drawDisplayPage(*page(
        R"([{"type": "rect", "key": "all", "frame": [0, 0, 128, 128], "color": 0, "fillColor": 0}])"));
    auto image = r->image();
    ASSERT_EQ(image->width(), 512u);
    ASSERT_EQ(image->height(), 512u);
    EXPECT_EQ(image->alpha(0, 0), 0);
    EXPECT_EQ(image->alpha(511, 511), 0);
    EXPECT_EQ(image->alpha(256, 256), 255);
    EXPECT_EQ(image->alpha(56 * 4, 0), 255);  // row 0 keeps its middle 16 pixels
    EXPECT_EQ(image->alpha(55 * 4, 0), 0);
    EXPECT_EQ(image->alpha(0, 64 * 4), 255);  // row 64 keeps all

    r->clearDisplay();
    auto big = text("A", 27, 0, 128);
    r->drawDisplayElements({big});
    auto e = extent(*r);
    EXPECT_EQ(e.top, 10);
    EXPECT_EQ(e.bottom - e.top + 1, 94);
    r->clearDisplay();
    r->drawDisplayElements({text("A", 8, 0, 128)});  // unlisted numbers draw 12 pt
    e = extent(*r);
    EXPECT_EQ(e.bottom - e.top + 1, 12);
    r->clearDisplay();
    r->drawDisplayElements({text("\n", 6, 0, 128)});  // a control byte draws the space
    EXPECT_EQ(inkCount(*r), 0);
}

TEST(TimexRender, UpperCaseRangesAndClipping) {
    auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype<VLDisplayPageTimexRender>(10);
    EXPECT_EQ(VLDisplayPageTimexRender::upperCase("abc \xC3\xA9"), "ABC \xC3\x89");
    auto lower = text("abc", 2, 0, 128);
    auto upper = text("ABC", 2, 0, 128);
    r->drawDisplayElements({lower});
    auto fromLower = r->frameBuffer();
    r->clearDisplay();
    r->drawDisplayElements({upper});
    EXPECT_EQ(r->frameBuffer(), fromLower);

    const auto& numerals = VLDisplayPageTimexRender::fontInfoForElement(*upper);
    EXPECT_EQ(numerals.height, 26);
    EXPECT_FALSE(VLDisplayPageTimexRender::fontPropForCharacter('?', numerals));
    EXPECT_EQ(VLDisplayPageTimexRender::widthOfStringData("A?A", numerals), 13 + 2 + 13);

    // A glyph larger than its frame loses exactly what lies outside.
    // The glyphs are cell outlines: the top row and the left column show the clipping.
    struct Clip {
        VLDisplayRect frame;
        int left, right, top, bottom;
    };
    const Clip clips[] = {{{3, 12, 10, 20}, 3, 12, 12, 31}, {{3, 12.5, 10, 20}, 3, 3, 13, 32}};
    for (const auto& c : clips) {
        r->clearDisplay();
        auto clipped = text("A", 28, 0, 0);
        clipped->setFrame(c.frame);
        r->drawDisplayElements({clipped});
        auto e = extent(*r);
        EXPECT_EQ(e.left, c.left);
        EXPECT_EQ(e.right, c.right);
        EXPECT_EQ(e.top, c.top);
        EXPECT_EQ(e.bottom, c.bottom);
    }

    r->clearDisplay();
    r->drawDisplayElements({text(std::string(300, 'I'), 0, 0, 128)});
    EXPECT_GT(inkCount(*r), 0);
}

TEST(PageView, BackgroundsRenderersAndThePictureFile) {
    VLDisplayPageView view({0, 0, 256, 256});
    EXPECT_EQ(view.sensorSubType(), 5);
    EXPECT_EQ(view.backgroundColor(),
              (VLDisplayViewColor{145 / 255.0, 180 / 255.0, 156 / 255.0, 1}));
    EXPECT_FALSE(view.imageView().image());
    auto p = page(R"([{"type": "rect", "key": "r", "frame": [0, 0, 8, 8], "fillColor": 0}])");
    view.setPage(p);
    ASSERT_TRUE(view.imageView().image());
    EXPECT_EQ(view.imageView().image()->height(), 768u);

    view.setSensorSubType(6);
    EXPECT_EQ(view.backgroundColor(), (VLDisplayViewColor{1, 1, 1, 1}));
    EXPECT_EQ(view.imageView().image()->height(), 768u);  // redrawn only later
    view.layout();
    EXPECT_EQ(view.imageView().image()->height(), 512u);

    view.setInvert(true);
    view.setSensorSubType(10);
    view.setInvert(true);  // unchanged: the new renderer stays upright
    EXPECT_FALSE(view.displayPageRender()->inverted());

    view.setBackgroundColor(VLDisplayViewColor{0, 0, 1, 1});
    EXPECT_EQ(view.backgroundColor().blue, 1);
    view.setBackgroundColor(std::nullopt);
    EXPECT_EQ(view.backgroundColor(), (VLDisplayViewColor{1, 1, 1, 1}));

    auto path = std::filesystem::temp_directory_path() / "dispeng-view.png";
    view.layout();
    ASSERT_TRUE(view.writePNG(path));
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    std::filesystem::remove(path);

    view.setSensorSubType(3);
    EXPECT_FALSE(view.displayPageRender());
    view.redrawPage();
    EXPECT_FALSE(view.imageView().image());

    auto echo = VLDisplayPageView::imageWithPage(*p, 6, false);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->width(), 512u);
    EXPECT_EQ(echo->alpha(0, 0), 0);
    EXPECT_FALSE(VLDisplayPageView::imageWithPage(*p, 3, false));
}
