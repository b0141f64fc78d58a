#pragma once
// The letter shapes of the preview fonts: glyphs of the free DejaVu fonts (Debian's
// fonts-dejavu-core; Bitstream Vera licence, DejaVu changes in the public domain) rasterised
// with FreeType in one bit per pixel, hinted for the monochrome screens the previews imitate.
// The display's font tables take their shapes from here and keep their own metrics.
//
// Safe to use from any thread (one FreeType instance behind a lock).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class VLDisplayTypeface {
    Sans,      // DejaVu Sans: the GLANX and Timex fonts
    SansBold,  // DejaVu Sans Bold: the Echo fonts
};

// One glyph's ink: `rows` rows of `width` pixels; the top row lies `top` pixels above the
// baseline (negative: below it) and the left column `left` pixels right of the pen. `advance`
// is the pen's step in whole pixels.
struct VLDisplayGlyphShape {
    int32_t width = 0;
    int32_t rows = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t advance = 0;
    std::vector<uint8_t> ink;  // width x rows, row by row; 1 is ink

    bool at(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < width && y < rows && ink[size_t(y) * size_t(width) + x];
    }
};

class VLDisplayGlyphRasterizer {
  public:
    static VLDisplayGlyphRasterizer& shared();

    // Whether the typeface's file could be opened (logged once when it cannot: the fonts then
    // have no shapes and draw their characters as boxes).
    bool available(VLDisplayTypeface face);
    // The glyph of a character at a pixel size (the em square's height), narrowed or widened
    // by `xScale`; none when the typeface is not available or has no glyph for the character.
    std::optional<VLDisplayGlyphShape> shape(VLDisplayTypeface face, uint32_t codePoint,
                                             uint32_t pixelSize, double xScale = 1.0);
    // The typeface's ascender and descender (as a positive depth) at a pixel size, in pixels.
    std::optional<std::pair<int32_t, int32_t>> lineMetrics(VLDisplayTypeface face,
                                                           uint32_t pixelSize);

    // The largest pixel size at which the ink of every listed character fits `rows` rows on a
    // common baseline, and no digit among them is wider than `digitWidth` (0: no limit). The
    // baseline that puts the lowest ink on the last row comes with it.
    struct Fit {
        uint32_t pixelSize = 0;
        int32_t baseline = 0;  // row of the baseline, counted from the top
        int32_t inkRows = 0;   // rows from the highest ink to the lowest
    };
    std::optional<Fit> fitRows(VLDisplayTypeface face, const std::vector<uint32_t>& codePoints,
                               int32_t rows, int32_t digitWidth = 0, double xScale = 1.0);

    // The font file of a typeface.
    static std::string fontPath(VLDisplayTypeface face);

  private:
    VLDisplayGlyphRasterizer();
    ~VLDisplayGlyphRasterizer();
    struct State;
    State* state_;
};

// Copies a glyph's ink into a cell `cellWidth` pixels wide and `rows` rows high whose baseline
// is row `baseline`; the ink starts at column `column` of the cell. Ink outside the cell is
// cut. `set(x, y)` is called for every ink pixel of the cell.
template <class SetPixel>
void VLDisplayPlaceGlyph(const VLDisplayGlyphShape& glyph, int32_t cellWidth, int32_t rows,
                         int32_t baseline, int32_t column, SetPixel set) {
    for (int32_t y = 0; y < glyph.rows; ++y) {
        int32_t row = baseline - glyph.top + y;
        if (row < 0 || row >= rows)
            continue;
        for (int32_t x = 0; x < glyph.width; ++x) {
            int32_t col = column + x;
            if (col >= 0 && col < cellWidth && glyph.at(x, y))
                set(col, row);
        }
    }
}
