// Glyph shapes are outlines of each character's cell; the metrics and indexing are the
// watch's.

#include "VLConnector/display/render/VLDisplayEchoFonts.h"

#include <array>
#include <map>
#include <mutex>

namespace {

VLEchoGlyph makeGlyph(int32_t entry, int32_t size) {
    VLEchoGlyph g;
    g.rows = static_cast<uint8_t>(size);
    int32_t width = entry == 0 ? size / 3 : size * 11 / 20;
    g.width = static_cast<uint8_t>(width < 1 ? 1 : width);
    size_t stride = (g.width + 7) / 8;
    g.bits.assign(stride * g.rows, 0xFF);  // all paper
    if (entry == 0)
        return g;
    for (size_t row = 0; row < g.rows; ++row)
        for (size_t col = 0; col < g.width; ++col)
            if (row == 0 || row + 1 == g.rows || col == 0 || col + 1 == g.width)
                g.bits[row * stride + col / 8] &= static_cast<uint8_t>(~(0x80 >> (col % 8)));
    return g;
}

const VLEchoFont& fontOfSize(int32_t size) {
    static std::mutex mutex;
    static std::map<int32_t, VLEchoFont> fonts;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = fonts.find(size);
    if (found != fonts.end())
        return found->second;
    VLEchoFont font;
    font.pointSize = size;
    for (int32_t entry = 0; entry < 497; ++entry)
        font.glyphs.push_back(makeGlyph(entry, size));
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
