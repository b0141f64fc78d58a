#pragma once
// What a page renderer offers: draw a page or elements into its frame buffer and give the
// image.

#include <memory>
#include <vector>

#include "VLConnector/display/VLDisplayElement.h"
#include "VLConnector/display/VLDisplayPage.h"
#include "VLConnector/display/render/VLDisplayImage.h"

class VLDisplayPageRenderProtocol {
  public:
    virtual ~VLDisplayPageRenderProtocol() = default;
    virtual std::shared_ptr<VLDisplayImage> image() = 0;
    virtual void clearDisplay() = 0;
    virtual void drawDisplayElements(const std::vector<std::shared_ptr<VLDisplayElement>>& e) = 0;
    virtual void drawDisplayPage(const VLDisplayPage& page) = 0;
    virtual bool inverted() const = 0;
    virtual void setInverted(bool inverted) = 0;
    virtual double pixelAlpha() const = 0;
    virtual void setPixelAlpha(double alpha) = 0;
    virtual int32_t sensorSubType() const = 0;
    virtual void setSensorSubType(int32_t subtype) = 0;
};
