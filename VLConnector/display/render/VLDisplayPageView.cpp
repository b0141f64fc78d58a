#include "VLConnector/display/render/VLDisplayPageView.h"

#include <png.h>

#include <algorithm>
#include <cmath>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/display/render/VLDisplayPageEchoRender.h"
#include "VLConnector/display/render/VLDisplayPageTimexRender.h"

VLDisplayPageView::VLDisplayPageView(VLDisplayViewRect frame)
    : bounds_{0, 0, frame.width, frame.height} {
    initalizeDefaultValue();
}

void VLDisplayPageView::initalizeDefaultValue() {
    sensorSubType_ = VL_SENSOR_SUBTYPE_GLANX;
    installRenderer();
    imageView();
    updateDefaultValues();
}

void VLDisplayPageView::installRenderer() {
    render_ = displayPageRenderForSubtype(sensorSubType_);
    if (render_) {
        render_->setInverted(invert_);
        render_->setPixelAlpha(pixelAlpha_);
        render_->setGlobalStrings(globalStrings_);
    }
}

void VLDisplayPageView::setGlobalStrings(std::vector<std::shared_ptr<VLDisplayGlobalString>> s) {
    globalStrings_ = std::move(s);
    if (render_)
        render_->setGlobalStrings(globalStrings_);
    redrawPage();
}

std::shared_ptr<VLDisplayPageGLANXRender> VLDisplayPageView::displayPageRenderForSubtype(
    int32_t subtype) {
    switch (subtype) {
        case VL_SENSOR_SUBTYPE_GLANX:
            return VLDisplayPageGLANXRender::displayPageRenderWithSubtype(subtype);
        case VL_SENSOR_SUBTYPE_ECHO:
        case VL_SENSOR_SUBTYPE_ECHO_FIT:
            return VLDisplayPageGLANXRender::displayPageRenderWithSubtype<VLDisplayPageEchoRender>(
                subtype);
        case VL_SENSOR_SUBTYPE_TIMEX:
            return VLDisplayPageGLANXRender::displayPageRenderWithSubtype<VLDisplayPageTimexRender>(
                subtype);
        default:
            return nullptr;
    }
}

std::shared_ptr<VLDisplayImage> VLDisplayPageView::imageWithPage(
    const VLDisplayPage& page, int32_t subtype, bool inverted,
    std::vector<std::shared_ptr<VLDisplayGlobalString>> globalStrings) {
    auto render = displayPageRenderForSubtype(subtype);
    if (!render)
        return nullptr;
    render->setSensorSubType(subtype);
    render->setInverted(inverted);
    render->setGlobalStrings(std::move(globalStrings));
    render->drawDisplayPage(page);
    return render->image();
}

void VLDisplayPageView::updateDefaultValues() {
    if (sensorSubType_ == VL_SENSOR_SUBTYPE_ECHO || sensorSubType_ == VL_SENSOR_SUBTYPE_TIMEX ||
        sensorSubType_ == VL_SENSOR_SUBTYPE_ECHO_FIT)
        defaultBackgroundColor_ = {1, 1, 1, 1};
    else
        defaultBackgroundColor_ = {145 / 255.0, 180 / 255.0, 156 / 255.0, 1};
}

VLDisplayImageView& VLDisplayPageView::imageView() {
    if (!imageView_)
        imageView_ = std::make_unique<VLDisplayImageView>(bounds_);
    return *imageView_;
}

VLDisplayViewColor VLDisplayPageView::backgroundColor() const {
    return backgroundColor_.value_or(defaultBackgroundColor_);
}

void VLDisplayPageView::setPage(const std::shared_ptr<VLDisplayPage>& page) {
    page_ = page;
    redrawPage();
}

void VLDisplayPageView::setInvert(bool invert) {
    if (invert == invert_)
        return;
    invert_ = invert;
    if (render_)
        render_->setInverted(invert);
    redrawPage();
}

void VLDisplayPageView::setPixelAlpha(double alpha) {
    if (alpha == pixelAlpha_)
        return;
    pixelAlpha_ = alpha;
    if (render_)
        render_->setPixelAlpha(alpha);
    redrawPage();
}

void VLDisplayPageView::setSensorSubType(int32_t subtype) {
    if (subtype == sensorSubType_)
        return;
    sensorSubType_ = subtype;
    installRenderer();
    updateDefaultValues();
}

void VLDisplayPageView::redrawPage() {
    auto page = page_.lock();
    if (!page)
        return;
    if (render_)
        render_->drawDisplayPage(*page);
    imageView().setImage(render_ ? render_->image() : nullptr);
}

void VLDisplayPageView::layout() {
    redrawPage();
    imageView().setFrame(bounds_);
}

void VLDisplayPageView::drawRect(const VLDisplayViewRect& dirty, std::vector<uint8_t>& rgba) const {
    auto w = static_cast<int64_t>(bounds_.width), h = static_cast<int64_t>(bounds_.height);
    rgba.resize(static_cast<size_t>(std::max<int64_t>(w, 0) * std::max<int64_t>(h, 0) * 4));
    VLDisplayViewColor c = backgroundColor();
    auto component = [](double v) {
        return static_cast<uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L));
    };
    int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(dirty.x));
    int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(dirty.y));
    int64_t x1 = std::min<int64_t>(w, static_cast<int64_t>(dirty.x + dirty.width));
    int64_t y1 = std::min<int64_t>(h, static_cast<int64_t>(dirty.y + dirty.height));
    for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
            uint8_t* p = &rgba[static_cast<size_t>((y * w + x) * 4)];
            p[0] = component(c.red);
            p[1] = component(c.green);
            p[2] = component(c.blue);
            p[3] = component(c.alpha);
        }
    }
}

std::vector<uint8_t> VLDisplayPageView::snapshotRGBA() const {
    std::vector<uint8_t> rgba;
    drawRect(bounds_, rgba);
    auto w = static_cast<int64_t>(bounds_.width), h = static_cast<int64_t>(bounds_.height);
    auto image = imageView_ ? imageView_->image() : nullptr;
    if (!image || w <= 0 || h <= 0 || image->width() == 0 || image->height() == 0)
        return rgba;
    double scale =
        std::min(static_cast<double>(w) / image->width(), static_cast<double>(h) / image->height());
    auto dw = static_cast<int64_t>(image->width() * scale);
    auto dh = static_cast<int64_t>(image->height() * scale);
    int64_t ox = (w - dw) / 2, oy = (h - dh) / 2;
    for (int64_t y = 0; y < dh; ++y) {
        for (int64_t x = 0; x < dw; ++x) {
            auto sx = static_cast<uint32_t>(std::min<double>(x / scale, image->width() - 1));
            auto sy = static_cast<uint32_t>(std::min<double>(y / scale, image->height() - 1));
            double a = image->alpha(sx, sy) / 255.0;
            uint8_t* p = &rgba[static_cast<size_t>(((oy + y) * w + ox + x) * 4)];
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>(std::lround(image->grey(sx, sy) * a + p[k] * (1 - a)));
            p[3] = static_cast<uint8_t>(std::lround(255 * a + p[3] * (1 - a)));
        }
    }
    return rgba;
}

bool VLDisplayPageView::writePNG(const std::string& path) const {
    auto rgba = snapshotRGBA();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(std::max(0.0, bounds_.width));
    image.height = static_cast<png_uint_32>(std::max(0.0, bounds_.height));
    image.format = PNG_FORMAT_RGBA;
    if (image.width == 0 || image.height == 0)
        return false;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}
