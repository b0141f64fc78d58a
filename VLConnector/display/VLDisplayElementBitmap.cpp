#include "VLConnector/display/VLDisplayElementBitmap.h"

#include <cmath>

#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/core/VLBase64.h"

std::shared_ptr<VLDisplayElementBitmap> VLDisplayElementBitmap::instanceFromDictionary(
    const VLJson& dictionary) {
    auto element = std::make_shared<VLDisplayElementBitmap>();
    applyDictionary(*element, dictionary);
    return element;
}

void VLDisplayElementBitmap::setValueForKey(const VLJson& value, const std::string& key) {
    if (key == "value" || key == "imageBase64") {
        takeString(value, key, imageBase64_);
    } else if (key == "transparentColor") {
        transparentColor_ = colorForValue(value);
        if (transparentColor_ == VLDisplayColorInvalid) {
            recordError(errorForInvalidValue(value, key));
        }
    } else if (key == "alignment") {
        // Taken as "align", which an image does not have.
        setValueForUndefinedKey(value, "align");
    } else {
        VLDisplayElement::setValueForKey(value, key);
    }
}

VLJson VLDisplayElementBitmap::dictionaryRepresentation() const {
    VLJson dictionary = VLDisplayElement::dictionaryRepresentation();
    dictionary["type"] = "bitmap";
    dictionary["value"] = imageBase64_.value_or("");
    dictionary["transparentColor"] = transparentColor_;
    return dictionary;
}

std::optional<std::vector<uint8_t>> VLDisplayElementBitmap::imageData() const {
    if (!imageBase64_)
        return std::nullopt;
    return vl_dataWithBase64Encoding(*imageBase64_);
}

int64_t VLDisplayElementBitmap::bitsPerPixel() const {
    auto data = imageData();
    VLDisplayRect rect = frame();
    double area = rect.width * rect.height;
    if (!data || !std::isfinite(area) || area < 1.0)
        return 0;
    double bits = std::floor(double(data->size()) * 8.0 / area);
    return bits > 64.0 ? 64 : int64_t(bits);
}

int32_t VLDisplayElementBitmap::colorForByte(uint8_t pixel) {
    switch (pixel) {
        case 1:
            return VLDisplayColorWhite;
        case 2:
            return VLDisplayColorLightGrey;
        case 3:
            return VLDisplayColorDarkgrey;
        default:
            return VLDisplayColorBlack;
    }
}

std::optional<std::vector<uint8_t>> VLDisplayElementBitmap::binaryRepresentationForVersion(
    int64_t version) {
    // An image without data is sent hidden; the element keeps its own flag.
    bool empty = !imageBase64_ || imageBase64_->empty();
    std::vector<uint8_t> data;
    appendHeader(data, VLDisplayRecordBitmap, isHiddenOnDisplay() || empty);
    appendByte(data, uint8_t(transparentColor_));
    std::vector<uint8_t> image = imageData().value_or(std::vector<uint8_t>{});
    // The length is 16 bits; the configuration refuses larger images before it encodes them.
    appendUInt16(data, uint16_t(image.size() & 0xFFFF));
    appendBytes(data, image);
    return data;
}
