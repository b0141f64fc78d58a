#include "VLConnector/display/render/VLDisplayImage.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <memory>

VLDisplayImage::VLDisplayImage(uint32_t width, uint32_t height, std::vector<uint8_t> greyAlpha)
    : width_(width), height_(height), pixels_(std::move(greyAlpha)) {
    pixels_.resize(static_cast<size_t>(width_) * height_ * 2);
}

std::optional<std::vector<uint8_t>> VLDisplayImage::pngData() const {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::nullopt;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* buffer = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            buffer->insert(buffer->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, width_, height_, 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height_; ++y)
        png_write_row(png,
                      const_cast<png_bytep>(pixels_.data() + static_cast<size_t>(y) * width_ * 2));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool VLDisplayImage::writePNG(const std::string& path) const {
    auto data = pngData();
    if (!data)
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data->data()),
               static_cast<std::streamsize>(data->size()));
    return static_cast<bool>(file);
}

std::optional<VLDisplayImage> VLDisplayImage::readPNG(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    image.format = PNG_FORMAT_GA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return VLDisplayImage(image.width, image.height, std::move(pixels));
}
