#pragma once
// A view that shows one display page as the display would: it picks the renderer for the
// display's subtype, draws the page and shows the image in an image view that fills the view,
// scaled to fit, over the display's screen colour. On this platform the view's face is a PNG
// file: writePNG() paints the background and the scaled image into one picture.

#include <memory>
#include <optional>
#include <string>

#include "VLConnector/display/render/VLDisplayPageGLANXRender.h"

struct VLDisplayViewColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const VLDisplayViewColor&) const = default;
};

struct VLDisplayViewRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The image view: its frame, how it scales its image, and the image it shows.
class VLDisplayImageView {
  public:
    enum Scaling { ScaleProportionallyUpOrDown = 3 };
    static constexpr uint32_t kFlexibleWidthAndHeight = 18;

    explicit VLDisplayImageView(VLDisplayViewRect frame) : frame_(frame) {}
    const VLDisplayViewRect& frame() const { return frame_; }
    void setFrame(VLDisplayViewRect frame) { frame_ = frame; }
    Scaling imageScaling() const { return ScaleProportionallyUpOrDown; }
    uint32_t autoresizingMask() const { return kFlexibleWidthAndHeight; }
    const std::shared_ptr<VLDisplayImage>& image() const { return image_; }
    void setImage(std::shared_ptr<VLDisplayImage> image) { image_ = std::move(image); }

  private:
    VLDisplayViewRect frame_;
    std::shared_ptr<VLDisplayImage> image_;
};

class VLDisplayPageView {
  public:
    explicit VLDisplayPageView(VLDisplayViewRect frame = {0, 0, 512, 768});

    static std::shared_ptr<VLDisplayPageGLANXRender> displayPageRenderForSubtype(int32_t subtype);
    static std::shared_ptr<VLDisplayImage> imageWithPage(
        const VLDisplayPage& page, int32_t subtype, bool inverted,
        std::vector<std::shared_ptr<VLDisplayGlobalString>> globalStrings = {});

    // The page is the caller's; the view keeps a weak link and redraws.
    void setPage(const std::shared_ptr<VLDisplayPage>& page);
    std::shared_ptr<VLDisplayPage> page() const { return page_.lock(); }
    // The global strings of the page's configuration, which its text elements may show; the
    // view passes them to every renderer it installs.
    void setGlobalStrings(std::vector<std::shared_ptr<VLDisplayGlobalString>> strings);
    void setInvert(bool invert);
    bool invert() const { return invert_; }
    void setPixelAlpha(double alpha);
    double pixelAlpha() const { return pixelAlpha_; }
    void setSensorSubType(int32_t subtype);
    int32_t sensorSubType() const { return sensorSubType_; }
    void redrawPage();
    void layout();
    void updateDefaultValues();

    VLDisplayViewColor backgroundColor() const;
    void setBackgroundColor(std::optional<VLDisplayViewColor> color) { backgroundColor_ = color; }
    const VLDisplayViewColor& defaultBackgroundColor() const { return defaultBackgroundColor_; }
    void setDefaultBackgroundColor(VLDisplayViewColor c) { defaultBackgroundColor_ = c; }
    const std::shared_ptr<VLDisplayPageGLANXRender>& displayPageRender() const { return render_; }
    void setDisplayPageRender(std::shared_ptr<VLDisplayPageGLANXRender> r) {
        render_ = std::move(r);
    }
    VLDisplayImageView& imageView();
    const VLDisplayViewRect& bounds() const { return bounds_; }

    // Paints the dirty rectangle with the background colour into an RGBA canvas of the view's
    // size (8 bits a component).
    void drawRect(const VLDisplayViewRect& dirty, std::vector<uint8_t>& rgba) const;
    // The view as a picture: background, then the image scaled to fit and centred.
    std::vector<uint8_t> snapshotRGBA() const;
    bool writePNG(const std::string& path) const;

  private:
    void initalizeDefaultValue();
    // A renderer for the subtype that draws with the view's inversion and pixel alpha.
    void installRenderer();

    VLDisplayViewRect bounds_;
    std::shared_ptr<VLDisplayPageGLANXRender> render_;
    std::weak_ptr<VLDisplayPage> page_;
    std::vector<std::shared_ptr<VLDisplayGlobalString>> globalStrings_;
    int32_t sensorSubType_ = 5;
    bool invert_ = false;
    double pixelAlpha_ = 1.0;  // opaque ink, as a new renderer draws it
    std::unique_ptr<VLDisplayImageView> imageView_;
    VLDisplayViewColor defaultBackgroundColor_;
    std::optional<VLDisplayViewColor> backgroundColor_;
};
