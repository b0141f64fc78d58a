#include "VLConnector/display/VLDisplayGlobalString.h"

#include <algorithm>
#include <cstdio>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/display/VLDisplayBinary.h"
#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/VLDisplayEnumLookupEngine.h"
#include "VLConnector/display/VLDisplayPrettyDescription.h"

std::shared_ptr<VLDisplayGlobalString> VLDisplayGlobalString::instanceFromDictionary(
    const VLJson& dictionary) {
    auto string = std::make_shared<VLDisplayGlobalString>();
    if (dictionary.is_object()) {
        for (const auto& [key, value] : dictionary.items())
            string->setValueForKey(value, key);
    }
    return string;
}

void VLDisplayGlobalString::setValueForKey(const VLJson& value, const std::string& key) {
    // A value of a kind the field cannot hold is kept with the unknown keys, so nothing is lost.
    if ((key == "key" || key == "value") && value.is_string()) {
        (key == "key" ? key_ : value_) = value.get<std::string>();
    } else if (key == "constant" && (value.is_boolean() || value.is_number())) {
        constant_ = value.is_boolean() ? value.get<bool>() : value != 0;
    } else if (key == "maxLength" && value.is_number() && !value.is_boolean()) {
        maxLength_ = vldisplay::jsonInteger(value).value_or(maxLength_);
    } else {
        setValueForUndefinedKey(value, key);
    }
}

VLJson VLDisplayGlobalString::dictionaryRepresentation() const {
    VLJson dictionary = VLJson::object();
    if (key_)
        dictionary["key"] = *key_;
    if (value_)
        dictionary["value"] = *value_;
    dictionary["constant"] = constant_;
    dictionary["maxLength"] = maxLength_;
    appendUndefinedKeys(dictionary);
    return dictionary;
}

std::vector<uint8_t> VLDisplayGlobalString::binaryRepresentationForVersion(int64_t version) const {
    const std::string text = value_.value_or("");
    std::vector<uint8_t> data;
    appendByte(data, VLDisplayRecordGlobalString);
    // The counts are one byte and the length 16 bits; the configuration refuses larger texts
    // before it encodes them.
    appendUInt16(data, uint16_t((4 + text.size()) & 0xFFFF));
    appendBytes(data, uint8_t(source() & 0xFF), binaryKey(),
                constant_ ? uint8_t(0) : vldisplay::clampToByte(maxLength_),
                uint8_t(text.size() & 0xFF));
    appendBytes(
        data, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return data;
}

bool VLDisplayGlobalString::updateCarriesWhole(const std::string& text) const {
    return VLDisplayConfiguration::updateDataCarriesWhole(text, vldisplay::clampToByte(maxLength_));
}

std::vector<uint8_t> VLDisplayGlobalString::updateData() const {
    std::vector<uint8_t> data;
    appendBytes(data, uint8_t(source() & 0xFF), binaryKey());
    auto text = VLDisplayConfiguration::updateDataForString(value_.value_or(""),
                                                            vldisplay::clampToByte(maxLength_));
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

std::string VLDisplayGlobalString::prettyBinaryDescriptionForVersionOld(int64_t version) const {
    return prettyDescription(version, true);
}

std::string VLDisplayGlobalString::prettyBinaryDescriptionForVersion(int64_t version) const {
    std::string older = prettyDescription(version, true);
    VLAPIDebugLog(true, 511, 32, 1, __FILE__, __func__, __LINE__, {}, older);
    return prettyDescription(version, false);
}

std::string VLDisplayGlobalString::prettyDescription(int64_t version, bool older) const {
    auto record = binaryRepresentationForVersion(version);
    vldisplay::RecordReader reader(record);
    std::string text = vldisplay::describeRecordHeader(reader);
    uint8_t maxLength = reader.byte();
    if (maxLength == 0) {
        text += "constant ";
    } else {
        text += vldisplay::format("maxLength=%d ",
                                  older ? int(maxLength) : std::min(int(maxLength), 18));
    }
    uint8_t length = reader.byte();
    text += vldisplay::format("strLen=%d ", int(length));
    text += vldisplay::describeCharacters(reader.bytes(length));
    return text;
}
