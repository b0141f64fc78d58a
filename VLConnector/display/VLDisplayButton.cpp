#include "VLConnector/display/VLDisplayButton.h"

#include <cstdio>

std::shared_ptr<VLDisplayButton> VLDisplayButton::instanceFromDictionary(const VLJson& dictionary) {
    auto button = std::make_shared<VLDisplayButton>();
    if (dictionary.is_object()) {
        for (const auto& [key, value] : dictionary.items())
            button->setValueForKey(value, key);
    }
    return button;
}

void VLDisplayButton::setValueForKey(const VLJson& value, const std::string& key) {
    // A value of a kind the field cannot hold is kept with the unknown keys, so nothing is lost.
    if ((key == "key" || key == "action" || key == "sound") && value.is_string()) {
        (key == "key" ? key_ : key == "action" ? action_ : sound_) = value.get<std::string>();
    } else {
        setValueForUndefinedKey(value, key);
    }
}

VLJson VLDisplayButton::dictionaryRepresentation() const {
    VLJson dictionary = VLJson::object();
    if (key_)
        dictionary["key"] = *key_;
    if (action_)
        dictionary["action"] = *action_;
    if (sound_)
        dictionary["sound"] = *sound_;
    appendUndefinedKeys(dictionary);
    return dictionary;
}

std::string VLDisplayButton::description() const {
    char address[64];
    std::snprintf(address, sizeof address, "<VLDisplayButton: %p>", static_cast<const void*>(this));
    return std::string(address) + "\n - key" + vldisplay::describeText(key_) +
           " \n - action=" + vldisplay::describeText(action_) +
           " \n - sound=" + vldisplay::describeText(sound_);
}
