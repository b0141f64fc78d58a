// The shapes are DejaVu Sans Bold glyphs (VLDisplayGlyphRasterizer) at the size whose line
// (ascender and descender) fills the table's rows; each glyph is as wide as its advance, since
// Echo text has no spacing of its own. The indexing is the watch's.

#include "VLConnector/display/render/VLDisplayEchoFonts.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "VLConnector/display/render/VLDisplayGlyphRasterizer.h"

namespace {

// A paper glyph of the given size with the shape's ink cleared in, or, without a shape, an
// outline of the cell (nothing for the space).
VLEchoGlyph makeGlyph(int32_t entry, int32_t size, uint32_t pixelSize, int32_t baseline) {
    VLEchoGlyph g;
    g.rows = static_cast<uint8_t>(size);
    uint32_t character = echoCharacterForEntry(entry);
    std::optional<VLDisplayGlyphShape> shape;
    if (pixelSize)
        shape = VLDisplayGlyphRasterizer::shared().shape(VLDisplayTypeface::SansBold, character,
                                                         pixelSize);
    int32_t width = shape ? std::max(shape->advance, shape->left + shape->width)
                          : (entry == 0 ? size / 3 : size * 11 / 20);
    g.width = static_cast<uint8_t>(std::clamp(width, 1, 255));
    size_t stride = (g.width + 7) / 8;
    g.bits.assign(stride * g.rows, 0xFF);  // all paper
    auto ink = [&](int32_t col, int32_t row) {
        g.bits[size_t(row) * stride + size_t(col) / 8] &=
            static_cast<uint8_t>(~(0x80 >> (col % 8)));
    };
    if (shape) {
        VLDisplayPlaceGlyph(*shape, g.width, g.rows, baseline, std::max(shape->left, 0), ink);
        return g;
    }
    if (entry == 0)
        return g;
    for (int32_t row = 0; row < g.rows; ++row)
        for (int32_t col = 0; col < g.width; ++col)
            if (row == 0 || row + 1 == g.rows || col == 0 || col + 1 == g.width)
                ink(col, row);
    return g;
}

const VLEchoFont& fontOfSize(int32_t size) {
    static std::mutex mutex;
    static std::map<int32_t, VLEchoFont> fonts;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = fonts.find(size);
    if (found != fonts.end())
        return found->second;
    // The largest pixel size whose line fits the rows; the line sits centred in them.
    auto& rasterizer = VLDisplayGlyphRasterizer::shared();
    uint32_t pixelSize = 0;
    int32_t baseline = 0;
    for (int32_t px = size; px > 0 && rasterizer.available(VLDisplayTypeface::SansBold); --px) {
        auto line = rasterizer.lineMetrics(VLDisplayTypeface::SansBold, uint32_t(px));
        if (line && line->first + line->second <= size) {
            pixelSize = uint32_t(px);
            baseline = line->first + (size - line->first - line->second) / 2;
            break;
        }
    }
    VLEchoFont font;
    font.pointSize = size;
    for (int32_t entry = 0; entry < kEchoFontEntries; ++entry)
        font.glyphs.push_back(makeGlyph(entry, size, pixelSize, baseline));
    return fonts.emplace(size, std::move(font)).first->second;
}

}  // namespace

const VLEchoFont& fontEchoFontID(int32_t number) {
    static const std::map<int32_t, int32_t> sizes = {{5, 12},  {6, 14},  {7, 16},  {19, 18},
                                                     {20, 24}, {21, 30}, {22, 36}, {23, 42},
                                                     {24, 52}, {25, 62}, {26, 76}, {27, 94}};
    auto found = sizes.find(number);
    return fontOfSize(found == sizes.end() ? 12 : found->second);
}

const std::vector<uint8_t>& echoMask() {
    static const std::vector<uint8_t> mask = [] {
        std::vector<uint8_t> m(2048, 0);
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 128; ++x) {
                double dx = x + 0.5 - 64.0, dy = y + 0.5 - 64.0;
                if (dx * dx + dy * dy <= 64.0 * 64.0)
                    m[x / 8 + 16 * y] |= static_cast<uint8_t>(1u << (x % 8));
            }
        }
        return m;
    }();
    return mask;
}
