#pragma once
// An image element; the image travels as Base64 text in the JSON form.

#include "VLConnector/display/VLDisplayElement.h"

class VLDisplayElementBitmap : public VLDisplayElement {
  public:
    VLDisplayElementBitmap() = default;
    static std::shared_ptr<VLDisplayElementBitmap> instanceFromDictionary(const VLJson& dictionary);

    void setValueForKey(const VLJson& value, const std::string& key) override;
    VLJson dictionaryRepresentation() const override;
    std::optional<std::vector<uint8_t>> binaryRepresentationForVersion(int64_t version) override;

    const std::optional<std::string>& imageBase64() const { return imageBase64_; }
    void setImageBase64(std::optional<std::string> text) { imageBase64_ = std::move(text); }
    int32_t transparentColor() const { return transparentColor_; }
    void setTransparentColor(int32_t color) { transparentColor_ = color; }

    // The decoded image; none when the text is missing or is not Base64.
    std::optional<std::vector<uint8_t>> imageData() const;
    bool hasValidBitsPerPixel() const { return true; }
    // Bits of image data per pixel of the frame, rounded down; 0 for an empty frame.
    int64_t bitsPerPixel() const;
    static int32_t colorForByte(uint8_t pixel);

  private:
    std::optional<std::string> imageBase64_;
    int32_t transparentColor_ = VLDisplayColorNone;
};
