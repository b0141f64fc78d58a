#include "VLConnector/display/VLDisplayElementRect.h"

#include "VLConnector/core/VLAppendByte.h"

std::shared_ptr<VLDisplayElementRect> VLDisplayElementRect::instanceFromDictionary(
    const VLJson& dictionary) {
    auto element = std::make_shared<VLDisplayElementRect>();
    applyDictionary(*element, dictionary);
    return element;
}

void VLDisplayElementRect::setValueForKey(const VLJson& value, const std::string& key) {
    if (key == "color" || key == "fillColor") {
        int32_t color = colorForValue(value);
        (key == "color" ? color_ : fillColor_) = color;
        if (color == VLDisplayColorInvalid)
            recordError(errorForInvalidValue(value, key));
    } else {
        VLDisplayElement::setValueForKey(value, key);
    }
}

VLJson VLDisplayElementRect::dictionaryRepresentation() const {
    VLJson dictionary = VLDisplayElement::dictionaryRepresentation();
    dictionary["type"] = "rect";
    dictionary["color"] = valueForColor(color_);
    dictionary["fillColor"] = valueForColor(fillColor_);
    return dictionary;
}

std::optional<std::vector<uint8_t>> VLDisplayElementRect::binaryRepresentationForVersion(
    int64_t version) {
    std::vector<uint8_t> data;
    appendHeader(data, VLDisplayRecordRect, isHiddenOnDisplay());
    appendBytes(data, uint8_t(color_), uint8_t(fillColor_));
    return data;
}
