#pragma once
// A rectangle element with an outline and a fill colour.

#include "VLConnector/display/VLDisplayElement.h"

class VLDisplayElementRect : public VLDisplayElement {
  public:
    VLDisplayElementRect() = default;
    static std::shared_ptr<VLDisplayElementRect> instanceFromDictionary(const VLJson& dictionary);

    void setValueForKey(const VLJson& value, const std::string& key) override;
    VLJson dictionaryRepresentation() const override;
    std::optional<std::vector<uint8_t>> binaryRepresentationForVersion(int64_t version) override;

    int32_t color() const { return color_; }
    void setColor(int32_t color) { color_ = color; }
    int32_t fillColor() const { return fillColor_; }
    void setFillColor(int32_t color) { fillColor_ = color; }

  private:
    int32_t color_ = VLDisplayColorBlack;
    int32_t fillColor_ = VLDisplayColorNone;
};
