#include "VLConnector/display/VLDisplayObject.h"

void VLDisplayObject::setValueForUndefinedKey(const VLJson& value, const std::string& key) {
    if (!undefinedKeys_.is_object())
        undefinedKeys_ = VLJson::object();
    undefinedKeys_[key] = value;
}

void VLDisplayObject::appendUndefinedKeys(VLJson& dictionary) const {
    if (!undefinedKeys_.is_object())
        return;
    for (const auto& [key, value] : undefinedKeys_.items())
        dictionary[key] = value;
}

namespace vldisplay {
VLDisplayError makeError(int64_t code, std::string text, VLJson userInfo) {
    VLDisplayError error;
    error.domain = VLDisplayConfigurationErrorDomain;
    error.code = code;
    error.text = std::move(text);
    if (!userInfo.is_object())
        userInfo = VLJson::object();
    userInfo[VLDisplayLocalizedDescriptionKey] = error.text;
    error.userInfo = std::move(userInfo);
    return error;
}
}  // namespace vldisplay
