#include "VLConnector/display/VLDisplayElementString.h"

#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/display/VLDisplayBinary.h"
#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/VLDisplayEnumLookupEngine.h"

std::shared_ptr<VLDisplayElementString> VLDisplayElementString::instanceFromDictionary(
    const VLJson& dictionary) {
    auto element = std::make_shared<VLDisplayElementString>();
    applyDictionary(*element, dictionary);
    return element;
}

void VLDisplayElementString::setValueForKey(const VLJson& value, const std::string& key) {
    if (key == "font") {
        int32_t font = fontForValue(value);
        if (font == 255) {
            // An unnamed font number stays, with an error.
            auto number = value.is_number() ? vldisplay::jsonInteger(value) : std::nullopt;
            font_ = number ? vldisplay::saturateToInt32(*number) : 255;
            recordError(errorForInvalidValue(value, key));
        } else {
            font_ = font;
            // A name the fonts do not have reads as the first font: the problem is recorded,
            // so that a misspelt name does not pass unnoticed.
            if (value.is_string() &&
                !VLDisplayEnumLookupEngine::hasCaseInsensitiveNameInDisplayFont(
                    value.get<std::string>()))
                recordError(errorForInvalidValue(value, key));
        }
    } else if (key == "align" || key == "alignment") {
        // An alignment it does not name reads as Left, alike recorded.
        align_ = alignForValue(value);
        if (!isAlignValue(value))
            recordError(errorForInvalidValue(value, key));
    } else if (key == "color") {
        color_ = colorForValue(value);
        if (color_ == VLDisplayColorInvalid)
            recordError(errorForInvalidValue(value, key));
    } else if (key == "location") {
        if (value.is_string()) {
            location_ = int32_t(
                VLDisplayEnumLookupEngine::integerValueForCaseInsensitiveDisplayElementLocation(
                    value.get<std::string>()));
            if (!VLDisplayEnumLookupEngine::hasCaseInsensitiveNameInDisplayElementLocation(
                    value.get<std::string>()))
                recordError(errorForInvalidValue(value, key));
        } else {
            recordError(errorForInvalidValue(value, key));
        }
    } else if (key == "value") {
        std::optional<std::string> text;
        if (takeString(value, key, text))
            setValue(std::move(text));
    } else if (key == "bold") {
        takeBool(value, key, bold_);
    } else if (key == "constant") {
        takeBool(value, key, constant_);
    } else if (key == "maxLength") {
        auto number =
            value.is_number() && !value.is_boolean() ? vldisplay::jsonInteger(value) : std::nullopt;
        if (number) {
            maxLength_ = *number;
        } else {
            recordError(errorForInvalidValue(value, key));
        }
    } else {
        VLDisplayElement::setValueForKey(value, key);
    }
}

VLJson VLDisplayElementString::dictionaryRepresentation() const {
    VLJson dictionary = VLDisplayElement::dictionaryRepresentation();
    dictionary["type"] = "string";
    dictionary["font"] = valueForFont(font_);
    dictionary["align"] = valueForAlign(align_);
    dictionary["color"] = valueForColor(color_);
    dictionary["value"] = value().value_or("");
    dictionary["bold"] = bold_;
    dictionary["constant"] = constant_;
    dictionary["maxLength"] = maxLength_;
    // A location without a name can only come from code; it is kept as its number.
    if (auto name = VLDisplayEnumLookupEngine::stringValueForDisplayElementLocation(location_)) {
        dictionary["location"] = *name;
    } else {
        dictionary["location"] = location_;
    }
    return dictionary;
}

std::optional<std::string> VLDisplayElementString::value() const {
    std::lock_guard<std::mutex> lock(valueMutex_);
    return value_;
}

void VLDisplayElementString::setValue(std::optional<std::string> value) {
    std::lock_guard<std::mutex> lock(valueMutex_);
    value_ = std::move(value);
}

bool VLDisplayElementString::isLive() const {
    return key() && !key()->empty() && !constant_;
}

std::optional<std::vector<uint8_t>> VLDisplayElementString::binaryRepresentationForVersion(
    int64_t version) {
    if (version == 3)
        return binaryRepresentationForVersion3();
    return binaryRepresentationForVersion1or2();
}

void VLDisplayElementString::prepareRecord(std::vector<uint8_t>& data) {
    if (!isLive())
        setBinaryKey(VLDisplayNoBinaryKey);
    appendHeader(data, VLDisplayRecordString, isHiddenOnDisplay());
    appendBytes(data, uint8_t(align_), uint8_t((font_ & 0xFF) | (bold_ ? 0x80 : 0)),
                uint8_t(color_));
}

std::vector<uint8_t> VLDisplayElementString::binaryRepresentationForVersion1or2() {
    std::vector<uint8_t> data;
    prepareRecord(data);
    appendBytes(data, vldisplay::clampToByte(maxLength_), 0x00);
    // The configuration refuses longer texts before it encodes them.
    appendShortText(data, value().value_or(""));
    return data;
}

std::vector<uint8_t> VLDisplayElementString::binaryRepresentationForVersion3() {
    std::vector<uint8_t> data;
    prepareRecord(data);
    appendBytes(data, isLive() ? vldisplay::clampToByte(maxLength_) : uint8_t(0),
                uint8_t(source() & 0xFF));
    appendShortText(data, value().value_or(""));
    return data;
}

bool VLDisplayElementString::liveRecordCarriesWhole(const std::string& text) const {
    return VLDisplayConfiguration::updateDataCarriesWhole(
        text, std::min<int64_t>(vldisplay::clampToByte(maxLength_), kLiveTextLimit));
}

std::vector<uint8_t> VLDisplayElementString::updateDataForProperty(int64_t property) const {
    if (property != VLDisplayElementPropertyValue) {
        return VLDisplayElement::updateDataForProperty(property);
    }
    std::vector<uint8_t> data;
    appendByte(data, binaryKey());
    int64_t limit = std::min<int64_t>(vldisplay::clampToByte(maxLength_), kLiveTextLimit);
    auto text = VLDisplayConfiguration::updateDataForString(value().value_or(""), limit);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}
