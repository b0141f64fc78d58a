#include "VLConnector/display/render/VLDisplayGlyphRasterizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "VLConnector/core/VLAPIDebugLog.h"

#ifndef VL_DISPLAY_FONT_DIR
#define VL_DISPLAY_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

struct VLDisplayGlyphRasterizer::State {
    std::mutex mutex;
    FT_Library library = nullptr;
    std::map<VLDisplayTypeface, FT_Face> faces;
    std::map<VLDisplayTypeface, bool> tried;
};

VLDisplayGlyphRasterizer& VLDisplayGlyphRasterizer::shared() {
    static VLDisplayGlyphRasterizer rasterizer;
    return rasterizer;
}

VLDisplayGlyphRasterizer::VLDisplayGlyphRasterizer() : state_(new State) {
    if (FT_Init_FreeType(&state_->library) != 0) {
        state_->library = nullptr;
        VL_DEBUG_LOG("ERROR: FreeType could not start; display previews draw boxes for letters");
    }
}

VLDisplayGlyphRasterizer::~VLDisplayGlyphRasterizer() {
    for (auto& [face, ft] : state_->faces)
        FT_Done_Face(ft);
    if (state_->library)
        FT_Done_FreeType(state_->library);
    delete state_;
}

std::string VLDisplayGlyphRasterizer::fontPath(VLDisplayTypeface face) {
    std::string dir = VL_DISPLAY_FONT_DIR;
    return dir + (face == VLDisplayTypeface::SansBold ? "/DejaVuSans-Bold.ttf" : "/DejaVuSans.ttf");
}

namespace {

// The face, opened on first use; none when it cannot be (the caller holds the lock).
FT_Face openFace(FT_Library library, std::map<VLDisplayTypeface, FT_Face>& faces,
                 std::map<VLDisplayTypeface, bool>& tried, VLDisplayTypeface face) {
    auto found = faces.find(face);
    if (found != faces.end())
        return found->second;
    if (!library || tried[face])
        return nullptr;
    tried[face] = true;
    std::string path = VLDisplayGlyphRasterizer::fontPath(face);
    FT_Face ft = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &ft) != 0) {
        VL_DEBUG_LOG("ERROR: cannot open the font %s; display previews draw boxes for letters",
                     path.c_str());
        return nullptr;
    }
    faces[face] = ft;
    return ft;
}

bool isDigit(uint32_t c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool VLDisplayGlyphRasterizer::available(VLDisplayTypeface face) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return openFace(state_->library, state_->faces, state_->tried, face) != nullptr;
}

std::optional<VLDisplayGlyphShape> VLDisplayGlyphRasterizer::shape(VLDisplayTypeface face,
                                                                   uint32_t codePoint,
                                                                   uint32_t pixelSize,
                                                                   double xScale) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    FT_Face ft = openFace(state_->library, state_->faces, state_->tried, face);
    if (!ft || pixelSize == 0 || !(xScale > 0))
        return std::nullopt;
    FT_UInt index = FT_Get_Char_Index(ft, codePoint);
    if (index == 0 || FT_Set_Pixel_Sizes(ft, 0, pixelSize) != 0)
        return std::nullopt;
    FT_Matrix matrix{static_cast<FT_Fixed>(std::lround(xScale * 0x10000)), 0, 0, 0x10000};
    FT_Set_Transform(ft, xScale == 1.0 ? nullptr : &matrix, nullptr);
    FT_Int32 flags = FT_LOAD_RENDER | FT_LOAD_TARGET_MONO;
    if (FT_Load_Glyph(ft, index, flags) != 0 ||
        FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_MONO) != 0) {
        FT_Set_Transform(ft, nullptr, nullptr);
        return std::nullopt;
    }
    FT_Set_Transform(ft, nullptr, nullptr);
    const FT_GlyphSlot slot = ft->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    VLDisplayGlyphShape glyph;
    glyph.width = static_cast<int32_t>(bitmap.width);
    glyph.rows = static_cast<int32_t>(bitmap.rows);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
    glyph.ink.assign(size_t(glyph.width) * size_t(glyph.rows), 0);
    for (int32_t y = 0; y < glyph.rows; ++y) {
        const unsigned char* row = bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch;
        for (int32_t x = 0; x < glyph.width; ++x)
            if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x / 8] >> (7 - x % 8)) & 1
                                                        : row[x] >= 128)
                glyph.ink[size_t(y) * size_t(glyph.width) + x] = 1;
    }
    if (std::find(glyph.ink.begin(), glyph.ink.end(), 1) == glyph.ink.end()) {
        // A glyph without ink (the space) has no box: only its advance counts.
        glyph.width = glyph.rows = 0;
        glyph.ink.clear();
    }
    return glyph;
}

std::optional<std::pair<int32_t, int32_t>> VLDisplayGlyphRasterizer::lineMetrics(
    VLDisplayTypeface face, uint32_t pixelSize) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    FT_Face ft = openFace(state_->library, state_->faces, state_->tried, face);
    if (!ft || pixelSize == 0 || FT_Set_Pixel_Sizes(ft, 0, pixelSize) != 0)
        return std::nullopt;
    return std::make_pair(static_cast<int32_t>((ft->size->metrics.ascender + 32) >> 6),
                          static_cast<int32_t>((-ft->size->metrics.descender + 32) >> 6));
}

std::optional<VLDisplayGlyphRasterizer::Fit> VLDisplayGlyphRasterizer::fitRows(
    VLDisplayTypeface face, const std::vector<uint32_t>& codePoints, int32_t rows,
    int32_t digitWidth, double xScale) {
    if (rows <= 0 || !available(face))
        return std::nullopt;
    for (auto size = static_cast<uint32_t>(rows * 2); size > 0; --size) {
        int32_t ascent = 0, descent = 0;
        bool fits = true;
        for (uint32_t c : codePoints) {
            auto glyph = shape(face, c, size, xScale);
            if (!glyph || glyph->rows == 0)
                continue;
            ascent = std::max(ascent, glyph->top);
            descent = std::max(descent, glyph->rows - glyph->top);
            if (ascent + descent > rows ||
                (digitWidth > 0 && isDigit(c) && glyph->width > digitWidth)) {
                fits = false;
                break;
            }
        }
        if (fits)
            return Fit{size, rows - descent, ascent + descent};
    }
    return std::nullopt;
}
