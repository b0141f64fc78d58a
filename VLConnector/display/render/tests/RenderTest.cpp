#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "VLConnector/core/VLBase64.h"
#include "VLConnector/display/VLDisplayElementGroup.h"
#include "VLConnector/display/VLDisplayUTF8Decoder.h"
#include "VLConnector/display/render/VLDisplayGlyphRasterizer.h"
#include "VLConnector/display/render/VLDisplayPageEchoRender.h"
#include "VLConnector/display/render/VLDisplayPageTimexRender.h"
#include "VLConnector/display/render/VLDisplayPageView.h"
#include "platform/testing/ScratchFolder.h"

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

// The frame buffer after drawing the elements on a fresh GLANX renderer.
std::vector<uint8_t> drawn(const std::vector<std::shared_ptr<VLDisplayElement>>& elements) {
    auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype(5);
    r->drawDisplayElements(elements);
    return r->frameBuffer();
}

std::shared_ptr<VLDisplayElementString> at(std::shared_ptr<VLDisplayElementString> e, double y) {
    auto frame = e->frame();
    frame.y = y;
    e->setFrame(frame);
    return e;
}

TEST(GLANXRender, FitsTextToTheFrame) {
    // A text too wide for its frame, or with glyphs its font lacks, is drawn in a smaller font,
    // moved down by half the difference of the heights and 2 more; it is then the same as the
    // text drawn in that font directly (in a frame wide enough for it).
    struct Case {
        std::string value;
        int font;
        double frameWidth;
        int drawnFont;
        int down;
    };
    const Case cases[] = {
        {"12:30", 4, 160, 4, 0},
        {"12:30", 4, 120, 3, (48 - 33) / 2 + 2},
        {"SPEED", 3, 80, 1, (33 - 25) / 2 + 2},  // 33 and 26 pt lack P and D
        {"SPEED", 3, 70, 0, (33 - 13) / 2 + 2},
    };
    for (const auto& c : cases) {
        auto fitted = drawn({text(c.value, c.font, 0, c.frameWidth)});
        auto direct = drawn({at(text(c.value, c.drawnFont, 0, 200), 10 + c.down)});
        EXPECT_EQ(fitted, direct) << c.value << " in " << c.frameWidth;
        EXPECT_NE(std::count(fitted.begin(), fitted.end(), 0), long(fitted.size()));
    }
    // Font 0 is never fitted: the text stays in 10 pt and is cut at its frame.
    auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype(5);
    r->drawDisplayElements({text("SPEEDSPEEDSPEEDSPEED", 0, 0, 30)});
    auto e = extent(*r);
    EXPECT_LE(e.bottom - e.top + 1, 13);
    EXPECT_GE(e.right, 25);
    EXPECT_LE(e.right, 30);
}

TEST(GLANXRender, AlignsAlongTheLineAndDownwards) {
    // "SPEED" is 40 wide in 10 pt: aligned right or centred it starts where a left-aligned
    // copy would.
    EXPECT_EQ(drawn({text("SPEED", 0, 10, 100, VLDisplayAlignRight)}),
              drawn({text("SPEED", 0, 10 + 100 - 40, 100)}));
    EXPECT_EQ(drawn({text("SPEED", 0, 10, 100, VLDisplayAlignCenter)}),
              drawn({text("SPEED", 0, 10 + (100 - 40) / 2, 100)}));
    // Downwards: one character a line, 13 rows apart.
    EXPECT_EQ(drawn({text("SE", 0, 20, 30, VLDisplayAlignVLeft)}),
              drawn({text("S", 0, 20, 30), at(text("E", 0, 20, 30), 10 + 13)}));
}

TEST(GLANXRender, GlyphsAreLetterShapes) {
    ASSERT_TRUE(VLDisplayGlyphRasterizer::shared().available(VLDisplayTypeface::SansBold))
        << VLDisplayGlyphRasterizer::fontPath(VLDisplayTypeface::SansBold);
    const auto& font = fontInfoForFontID(1);  // 19 pt: every printable character
    auto glyph = [&font](char c) {
        std::vector<std::string> rows;
        const auto& d = font.descriptors[uint8_t(c) - font.first];
        size_t stride = (d.width + 7) / 8;
        for (int row = 0; row < font.height; ++row) {
            std::string line;
            for (int col = 0; col < d.width; ++col)
                line += font.bitmaps[d.offset + row * stride + col / 8] & (0x80 >> (col % 8)) ? '#'
                                                                                              : '.';
            rows.push_back(line);
        }
        return rows;
    };
    auto inkRows = [](const std::vector<std::string>& g) {
        std::vector<int> rows;
        for (size_t r = 0; r < g.size(); ++r)
            if (g[r].find('#') != std::string::npos)
                rows.push_back(int(r));
        return rows;
    };
    // A dash is a bar in the middle, a full stop sits on the baseline, an O is hollow.
    auto dash = inkRows(glyph('-'));
    ASSERT_FALSE(dash.empty());
    EXPECT_GT(dash.front(), 8);
    EXPECT_LT(dash.back(), 18);
    auto stop = inkRows(glyph('.'));
    ASSERT_FALSE(stop.empty());
    EXPECT_GT(stop.front(), 12);
    auto o = glyph('O');
    auto middle = o[size_t(font.height) / 2 - 2];
    EXPECT_EQ(middle.front() == '#' || middle[1] == '#', true);
    EXPECT_EQ(middle[middle.size() / 2], '.');
    // No two capitals alike, no two small letters alike (the typeface's I and l are both a
    // plain bar); capitals stand on the baseline, p reaches below it.
    std::set<std::vector<std::string>> capitals, small;
    for (char c = 'A'; c <= 'Z'; ++c)
        capitals.insert(glyph(c));
    for (char c = 'a'; c <= 'z'; ++c)
        small.insert(glyph(c));
    EXPECT_EQ(capitals.size(), 26u);
    EXPECT_EQ(small.size(), 26u);
    EXPECT_GT(inkRows(glyph('p')).back(), inkRows(glyph('E')).back());
    EXPECT_EQ(inkRows(glyph('E')).back(), inkRows(glyph('H')).back());
    // The big numbers: every digit has ink and stays inside its digit cell.
    const auto& big = fontInfoForFontID(4);
    for (char c = '0'; c <= '9'; ++c) {
        EXPECT_GT(big.descriptors[uint8_t(c) - big.first].width, 20) << c;
        EXPECT_LE(big.descriptors[uint8_t(c) - big.first].width, big.digitWidth) << c;
    }
}

TEST(GLANXRender, PixelsOffTheScreenAreDropped) {
    auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype(5);
    for (auto [x, y] : std::vector<std::pair<int, int>>{
             {128, 5}, {130, 5}, {255, 0}, {-1, 6}, {-8, 6}, {0, 128}, {0, 600}, {3, -1}})
        r->lib_lcd_setPixel(x, y, VLDisplayColorBlack);
    EXPECT_EQ(inkCount(*r), 0);
    // A text that runs past the right edge does not come back at the left of the next rows.
    r->drawDisplayElements({text("SPEED SPEED SPEED", 1, 100, 200)});
    EXPECT_GE(extent(*r).left, 100);
    r->clearDisplay();
    r->drawDisplayElements({text(std::string(256, '8'), 0, 0, 128)});  // 256 bytes: drawn
    EXPECT_GT(inkCount(*r), 100);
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

TEST(GLANXRender, ABitmapsFrameIsDrawnInWholePixelsAsTheDisplayReceivesIt) {
    // The display receives each frame field cut to a whole pixel: the bitmap's rows are that
    // many pixels wide and start there, whatever fraction the frame had.
    std::vector<uint8_t> bits{0b11100100, 0b00011011, 0b11011000, 0b01110010, 0b10110001};
    struct Case {
        VLDisplayRect frame, received;
    };
    const Case cases[] = {
        {{2.5, 3.9, 4.5, 2.7}, {2, 3, 4, 2}},
        {{-0.4, -0.0, 5.99, 3.5}, {0, 0, 5, 3}},
        {{10.999, 4, 3.5, 4}, {10, 4, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.x << ", " << c.frame.width);
        auto draw = [&](const VLDisplayRect& frame) {
            auto b = std::make_shared<VLDisplayElementBitmap>();
            b->setImageBase64(vl_stringUsingBase64Encoding(bits));
            b->setFrame(frame);
            b->setTransparentColor(VLDisplayColorNone);
            auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype(5);
            r->drawDisplayElements({b});
            return ink(*r, 0, 0, 24, 12);
        };
        EXPECT_EQ(draw(c.frame), draw(c.received));
    }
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

    platform::testing::ScratchFolder scratch("dispeng-render");
    auto path = scratch.path() / "render.png";
    ASSERT_TRUE(image->writePNG(path));
    auto back = VLDisplayImage::readPNG(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels(), image->pixels());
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

    // Font 27 draws the 94 pt glyphs, 94 rows each; an unlisted number the 12 pt ones.
    EXPECT_EQ(fontEchoFontID(27).glyphs.at(33).rows, 94);
    EXPECT_EQ(fontEchoFontID(8).pointSize, 12);
    EXPECT_EQ(fontEchoFontID(8).glyphs.at(33).rows, 12);
    r->clearDisplay();
    r->drawDisplayElements({text("A", 27, 0, 128)});
    auto e = extent(*r);
    EXPECT_GE(e.top, 10);
    EXPECT_LT(e.bottom, 10 + 94);
    EXPECT_GT(e.bottom - e.top + 1, 94 / 2);  // a capital fills most of the line
    r->clearDisplay();
    r->drawDisplayElements({text("\n", 6, 0, 128)});  // a control character draws the space
    EXPECT_EQ(inkCount(*r), 0);
}

TEST(EchoRender, TextIsReadAsUTF8OneGlyphACharacter) {
    // The table: ASCII, then the further characters from U+00A0 up in ascending order.
    EXPECT_EQ(echoCharacterForEntry(0), 0x20u);
    EXPECT_EQ(echoCharacterForEntry(94), 0x7Eu);
    EXPECT_EQ(echoCharacterForEntry(95), 0xA0u);
    EXPECT_EQ(echoCharacterForEntry(kEchoFontEntries - 1), 0x2044u);
    for (int32_t entry = 95; entry < kEchoFontEntries; ++entry) {
        EXPECT_LT(echoCharacterForEntry(entry - 1), echoCharacterForEntry(entry));
        EXPECT_EQ(echoEntryForCharacter(echoCharacterForEntry(entry)), entry);
    }
    EXPECT_FALSE(echoEntryForCharacter(0x4E2D));

    auto draw = [](const std::string& value) {
        auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype<VLDisplayPageEchoRender>(6);
        r->drawDisplayElements({text(value, 20, 0, 128)});
        return r->frameBuffer();
    };
    const auto& font = fontEchoFontID(20);
    auto width = [&font](const std::string& value) {
        return VLDisplayPageEchoRender::widthOfStringEcho(VLDisplayCharactersOfUTF8(value), font,
                                                          false, nullptr);
    };
    int32_t eAcute = *echoEntryForCharacter(0xE9);
    // "é" is one character: one glyph, its own, and its width once.
    EXPECT_EQ(width("\xC3\xA9"), font.glyphs[size_t(eAcute)].width);
    EXPECT_EQ(width("caf\xC3\xA9"), width("caf") + font.glyphs[size_t(eAcute)].width);
    EXPECT_NE(draw("\xC3\xA9"), draw("\xC3"));
    EXPECT_NE(draw("\xC3\xA9"), draw("e"));
    // A character the tables lack, or a broken sequence, draws one space each.
    EXPECT_EQ(width("\xE4\xB8\xAD"), font.glyphs[0].width);
    EXPECT_EQ(width("\xC3"), font.glyphs[0].width);
    EXPECT_EQ(draw("A\xC3"
                   "B"),
              draw("A B"));
    // A text of 256 bytes (or more) is drawn, not taken for an empty one.
    auto long256 = draw(std::string(256, 'W'));
    EXPECT_NE(std::count(long256.begin(), long256.end(), 0), long(long256.size()));
    EXPECT_EQ(long256, draw(std::string(20, 'W')));
}

TEST(TimexRender, UpperCaseRangesAndClipping) {
    auto r = VLDisplayPageGLANXRender::displayPageRenderWithSubtype<VLDisplayPageTimexRender>(10);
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
    const auto* a = VLDisplayPageTimexRender::charInfoForCharacter(
        'A', *VLDisplayPageTimexRender::fontPropForCharacter('A', numerals));
    ASSERT_TRUE(a);
    EXPECT_GT(a->width, 5);
    EXPECT_EQ(VLDisplayPageTimexRender::widthOfStringData("A?A", numerals),
              a->width + 2 + a->width);

    // A glyph larger than its frame loses exactly what lies outside, at all four edges.
    auto whole = text("W", 28, 0, 0);
    whole->setFrame({3, 10, 100, 100});
    r->clearDisplay();
    r->drawDisplayElements({whole});
    auto e = extent(*r);
    ASSERT_GT(e.right - e.left, 6);
    ASSERT_GT(e.bottom - e.top, 6);
    auto full =
        VLDisplayPageGLANXRender::displayPageRenderWithSubtype<VLDisplayPageTimexRender>(10);
    full->drawDisplayElements({whole});
    for (VLDisplayRect frame :
         {VLDisplayRect{e.left + 2.0, e.top + 3.0, 4, 5},
          VLDisplayRect{3, 10.5, double(e.right - 3 - 1), double(e.bottom - 10)}}) {
        auto clipped = text("W", 28, 0, 0);
        clipped->setFrame({3, 10, 100, 100});
        r->clearDisplay();
        // Same place, smaller frame: only the frame's pixels of the whole glyph remain.
        auto cut = text("W", 28, 0, 0);
        cut->setFrame(frame);
        cut->setAlign(VLDisplayAlignLeft);
        auto shifted =
            VLDisplayPageGLANXRender::displayPageRenderWithSubtype<VLDisplayPageTimexRender>(10);
        auto reference = text("W", 28, 0, 0);
        reference->setFrame({frame.x, double(int(frame.y)), 100, 100});
        shifted->drawDisplayElements({reference});
        r->drawDisplayElements({cut});
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                bool inside = frame.x <= x && x < frame.x + frame.width && frame.y <= y &&
                              y < frame.y + frame.height;
                EXPECT_EQ(r->pixel(x, y), inside && shifted->pixel(x, y)) << x << "," << y;
            }
    }

    r->clearDisplay();
    r->drawDisplayElements({text(std::string(300, 'I'), 0, 0, 128)});
    EXPECT_GT(inkCount(*r), 0);
}

TEST(PageView, BackgroundsRenderersAndThePictureFile) {
    VLDisplayPageView view({0, 0, 256, 256});
    EXPECT_EQ(view.sensorSubType(), 5);
    // Ink starts opaque in the view as in its renderer.
    EXPECT_EQ(view.pixelAlpha(), 1.0);
    EXPECT_EQ(view.displayPageRender()->pixelAlpha(), 1.0);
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
    view.setPixelAlpha(0.5);
    view.setSensorSubType(10);
    view.setInvert(true);  // unchanged, but the new renderer already draws as the view does
    EXPECT_TRUE(view.displayPageRender()->inverted());
    EXPECT_EQ(view.displayPageRender()->pixelAlpha(), 0.5);
    view.setInvert(false);
    view.setPixelAlpha(1.0);

    view.setBackgroundColor(VLDisplayViewColor{0, 0, 1, 1});
    EXPECT_EQ(view.backgroundColor().blue, 1);
    view.setBackgroundColor(std::nullopt);
    EXPECT_EQ(view.backgroundColor(), (VLDisplayViewColor{1, 1, 1, 1}));

    platform::testing::ScratchFolder scratch("dispeng-view");
    auto path = scratch.path() / "view.png";
    view.layout();
    ASSERT_TRUE(view.writePNG(path));
    EXPECT_GT(std::filesystem::file_size(path), 0u);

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

namespace {

using RenderMaker = std::function<std::shared_ptr<VLDisplayPageGLANXRender>()>;

const RenderMaker kGLANX = [] { return VLDisplayPageGLANXRender::displayPageRenderWithSubtype(5); };
const RenderMaker kEcho = [] {
    return VLDisplayPageGLANXRender::displayPageRenderWithSubtype<VLDisplayPageEchoRender>(6);
};
const RenderMaker kTimex = [] {
    return VLDisplayPageGLANXRender::displayPageRenderWithSubtype<VLDisplayPageTimexRender>(10);
};

// The ink of the text drawn with its frame at (x, y).
std::shared_ptr<VLDisplayPageGLANXRender> drawnAt(const RenderMaker& make,
                                                  const VLDisplayElementString& model, double x,
                                                  double y) {
    auto e = text(model.value().value_or(""), model.font(), 0, 0, model.align());
    e->setFrame({x, y, model.frame().width, model.frame().height});
    e->setBold(model.bold());
    auto r = make();
    r->drawDisplayElements({e});
    return r;
}

}  // namespace

TEST(Render, TextShowsExactlyItsVisiblePartAtEveryScreenEdge) {
    // Drawn wholly on the screen at (40, 40), then moved across each edge and beyond: every
    // pixel on the screen is the moved pixel of the whole text, nothing more, nothing less.
    struct Case {
        const char* model;
        RenderMaker make;
        std::string value;
        int32_t font;
        int32_t align;
        bool bold;
    };
    const Case cases[] = {
        {"GLANX", kGLANX, "WAVE", 1, VLDisplayAlignLeft, false},
        {"GLANX", kGLANX, "12", 4, VLDisplayAlignCenter, true},
        {"GLANX", kGLANX, "WAVE", 1, VLDisplayAlignRight, false},
        {"GLANX", kGLANX, "AB", 0, VLDisplayAlignVLeft, false},
        {"GLANX", kGLANX, "AB", 0, VLDisplayAlignVCenter, false},
        {"GLANX", kGLANX, "AB", 0, VLDisplayAlignVRight, true},
        {"Echo", kEcho, "WAVE", 20, VLDisplayAlignLeft, false},
        {"Echo", kEcho, "12", 22, VLDisplayAlignCenter, true},
        {"Timex", kTimex, "WAVE", 0, VLDisplayAlignLeft, false},
        {"Timex", kTimex, "12:30", 2, VLDisplayAlignRight, true},
    };
    const std::pair<int64_t, int64_t> moves[] = {
        {-50, 0},  {0, -50},           {70, 0},          {0, 70},   {-50, -50}, {70, 70}, {-300, 0},
        {0, -300}, {300, 0},           {0, 260},         {-296, 0}, {0, -296},  {216, 0}, {0, 216},
        {0, -44},  {-3000000000LL, 0}, {0, 3000000000LL}};
    for (const auto& c : cases) {
        auto model = text(c.value, c.font, 40, 80, c.align);
        model->setFrame({40, 40, 80, 48});
        model->setBold(c.bold);
        auto whole = drawnAt(c.make, *model, 40, 40);
        auto e = extent(*whole);
        ASSERT_GE(e.left, 1) << c.model << " " << c.value;  // wholly on the screen
        ASSERT_GE(e.top, 1);
        ASSERT_LE(e.right, 126);
        ASSERT_LE(e.bottom, 126);
        for (auto [dx, dy] : moves) {
            auto moved = drawnAt(c.make, *model, 40 + dx, 40 + dy);
            int wrong = 0;
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 128; ++x)
                    wrong += moved->pixel(x, y) != (std::abs(dx) < 256 && std::abs(dy) < 256 &&
                                                    whole->pixel(x - int(dx), y - int(dy)));
            EXPECT_EQ(wrong, 0) << c.model << " " << c.value << " align " << c.align << " moved "
                                << dx << "," << dy;
        }
    }
}

TEST(Render, FramesFarOffTheScreenDrawNothingAndHugeOnesOnlyTheScreen) {
    for (const auto& make : {kGLANX, kEcho, kTimex}) {
        auto r = make();
        auto far = page(R"([
            {"type": "rect", "key": "a", "frame": [1e10, 0, 10, 10], "fillColor": 0},
            {"type": "rect", "key": "b", "frame": [0, -3e9, 10, 10], "fillColor": 0},
            {"type": "string", "key": "c", "frame": [4294967306, 10, 100, 30], "value": "88"},
            {"type": "string", "key": "d", "frame": [10, 4294967306, 100, 30], "value": "88"}])");
        r->drawDisplayPage(*far);
        EXPECT_EQ(inkCount(*r), 0);
        // Only the screen is walked, however large the frame: this returns at once.
        r->drawDisplayPage(*page(
            R"([{"type": "rect", "key": "all", "frame": [-1e12, -1e12, 3e12, 3e12], "fillColor": 0}])"));
        EXPECT_EQ(inkCount(*r), 128 * 128);
    }
}

TEST(Render, DownwardTextLongerThanTheScreenNeverWraps) {
    // Twenty-six letters of 13 rows from row 40: the screen shows the first seven (the seventh
    // in part); nothing comes back at the top.
    for (int32_t align : {VLDisplayAlignVLeft, VLDisplayAlignVCenter, VLDisplayAlignVRight}) {
        auto drawn = [align](const std::string& value) {
            auto r = kGLANX();
            auto e = text(value, 0, 20, 60, align);
            e->setFrame({20, 40, 60, 250});
            r->drawDisplayElements({e});
            return r;
        };
        auto all = drawn("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        EXPECT_EQ(all->frameBuffer(), drawn("ABCDEFG")->frameBuffer()) << align;
        EXPECT_GE(extent(*all).top, 40);
        EXPECT_EQ(extent(*all).bottom, 127);
    }
}

TEST(Render, TextsAreDrawnAsTheDisplayReceivesThem) {
    // GLANX and Timex receive texts folded to the letters their fonts have (Timex in upper
    // case but in font 5); the Echo watches receive them as they are and draw one glyph a
    // character. The pictures show exactly that: no holes, no text fitted down for letters
    // that the display never gets.
    struct Case {
        const char* model;
        RenderMaker make;
        int32_t font;
        std::string value;
        std::string received;
    };
    const std::string groesse =
        "Gr\xC3\xB6\xC3\x9F"
        "e 5\xC2\xB0"
        "C";
    const Case cases[] = {
        {"GLANX", kGLANX, 1,
         "Gr\xC3\xB6\xC3\x9F"
         "e",
         "Grosse"},  // stays in 19 pt
        {"GLANX", kGLANX, 0, groesse, "Grosse 5 C"},
        {"GLANX", kGLANX, 0,
         "\xC3\x9C"
         "ber \xC3\x89t\xC3\xA9 \xC3\x86",
         "Uber Ete AE"},
        {"Timex", kTimex, 0, groesse, "GROSSE 5 C"},
        {"Timex", kTimex, 5, groesse, "Grosse 5 C"},
        {"Timex", kTimex, 2,
         "\xC3\xBC"
         "ber",
         "UBER"},
        {"Echo", kEcho, 20, groesse, groesse},
        // Letters the fonts lack as the nearest ones they draw, as the display receives them.
        {"GLANX", kGLANX, 0, "G\u0259nc\u0259", "Gence"},
        {"Timex", kTimex, 5, "G\u0259nc\u0259", "Gence"},
        {"Echo", kEcho, 20, "G\u0259nc\u0259", "Gence"},
        {"Echo", kEcho, 20,
         "\u04B6\u0443\u043C\u04B3\u0443\u0440\u0438\u0439 \u04A1\u0430\u043B\u0430",
         "\u0427\u0443\u043C\u0445\u0443\u0440\u0438\u0439 \u043A\u0430\u043B\u0430"},
    };
    for (const auto& c : cases) {
        auto drawn = [&c](const std::string& value) {
            auto r = c.make();
            r->drawDisplayElements({text(value, c.font, 2, 124)});
            return r->frameBuffer();
        };
        auto picture = drawn(c.value);
        EXPECT_EQ(picture, drawn(c.received)) << c.model << " " << c.value;
        EXPECT_NE(std::count(picture.begin(), picture.end(), 0), long(picture.size()));
    }

    // One glyph a character, each the character's own: Timex fonts hold Latin-1 codes.
    const auto& timex = GUI_FontAkzidenzGroteskBQCnd10v6();
    for (uint32_t c : {0xD6u, 0xDCu, 0xC9u, 0xDFu, 0xB0u}) {
        auto utf8 = std::string{char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        const auto* range = VLDisplayPageTimexRender::fontPropForCharacter(uint8_t(c), timex);
        ASSERT_TRUE(range) << c;
        EXPECT_EQ(VLDisplayPageTimexRender::widthOfStringData(utf8, timex),
                  VLDisplayPageTimexRender::charInfoForCharacter(uint8_t(c), *range)->width)
            << c;
    }
    EXPECT_EQ(VLDisplayPageTimexRender::widthOfStringData("\xE2\x82\xAC", timex), 2);  // no range
    const auto& echo = fontEchoFontID(20);
    int64_t sum = 0;
    for (uint32_t c : VLDisplayCharactersOfUTF8(groesse))
        sum += echo.glyphs[size_t(*echoEntryForCharacter(c))].width;
    EXPECT_EQ(VLDisplayPageEchoRender::widthOfStringEcho(VLDisplayCharactersOfUTF8(groesse), echo,
                                                         false, nullptr),
              sum);
}
