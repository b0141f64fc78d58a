#pragma once
// A rendered display image: 8-bit grey and 8-bit alpha per pixel (alpha last, not
// premultiplied), written out as PNG.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class VLDisplayImage {
  public:
    VLDisplayImage(uint32_t width, uint32_t height, std::vector<uint8_t> greyAlpha);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    uint8_t grey(uint32_t x, uint32_t y) const { return pixels_[(y * width_ + x) * 2]; }
    uint8_t alpha(uint32_t x, uint32_t y) const { return pixels_[(y * width_ + x) * 2 + 1]; }

    // The PNG file's bytes; none when encoding fails.
    std::optional<std::vector<uint8_t>> pngData() const;
    bool writePNG(const std::string& path) const;
    // Reads a grey-and-alpha PNG written by writePNG (for checks); none otherwise.
    static std::optional<VLDisplayImage> readPNG(const std::string& path);

  private:
    uint32_t width_;
    uint32_t height_;
    std::vector<uint8_t> pixels_;
};
