#include "VLConnector/display/VLDisplayPage.h"

#include <algorithm>

#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/display/VLDisplayElementGroup.h"

std::shared_ptr<VLDisplayPage> VLDisplayPage::instanceFromDictionary(const VLJson& dictionary) {
    auto page = std::make_shared<VLDisplayPage>();
    if (!dictionary.is_object())
        return page;
    // The key first, so that every error of the page names it.
    if (auto it = dictionary.find("key"); it != dictionary.end() && it->is_string()) {
        page->key_ = it->get<std::string>();
    }
    for (const auto& [key, value] : dictionary.items())
        page->setValueForKey(value, key);
    return page;
}

void VLDisplayPage::setValueForKey(const VLJson& value, const std::string& key) {
    if (key == "elements") {
        if (!value.is_array()) {
            errors_.push_back(errorForInvalidObjectKind("Array", key));
            return;
        }
        for (const auto& entry : value) {
            if (entry.is_object())
                addElement(VLDisplayElement::instanceFromDictionary(entry));
        }
    } else if (key == "key" || key == "comment" || key == "soundKey") {
        if (!value.is_string()) {
            errors_.push_back(errorForInvalidObjectKind("String", key));
            return;
        }
        auto& field = key == "key" ? key_ : key == "comment" ? comment_ : soundKey_;
        field = value.get<std::string>();
    } else if (key == "hidden") {
        if (value.is_boolean()) {
            hidden_ = value.get<bool>();
        } else if (value.is_number()) {
            hidden_ = value != 0;
        } else {
            errors_.push_back(errorForInvalidObjectKind("Bool", key));
        }
    } else {
        setValueForUndefinedKey(value, key);
    }
}

void VLDisplayPage::setValueForUndefinedKey(const VLJson& value, const std::string& key) {
    errors_.push_back(errorForSetValueForUndefinedKey(value, key));
}

VLJson VLDisplayPage::dictionaryRepresentation() const {
    VLJson dictionary = VLJson::object();
    if (key_)
        dictionary["key"] = *key_;
    if (comment_)
        dictionary["comment"] = *comment_;
    if (soundKey_)
        dictionary["soundKey"] = *soundKey_;
    dictionary["hidden"] = hidden_;
    if (hasElements()) {
        VLJson elements = VLJson::array();
        for (const auto& element : elements_)
            elements.push_back(element->dictionaryRepresentation());
        dictionary["elements"] = std::move(elements);
    }
    return dictionary;
}

std::shared_ptr<VLDisplayPage> VLDisplayPage::copy() const {
    return instanceFromDictionary(dictionaryRepresentation());
}

void VLDisplayPage::addElement(const std::shared_ptr<VLDisplayElement>& element) {
    if (!element)
        return;
    element->setPage(vldisplay::weakSelf(this));
    element->setGroup({});
    elements_.push_back(element);
}

void VLDisplayPage::removeElement(const std::shared_ptr<VLDisplayElement>& element) {
    elements_.erase(std::remove(elements_.begin(), elements_.end(), element), elements_.end());
}

void VLDisplayPage::removeAllElements() {
    elements_.clear();
}

std::vector<std::shared_ptr<VLDisplayElement>> VLDisplayPage::allElements() const {
    std::vector<std::shared_ptr<VLDisplayElement>> flattened;
    for (const auto& element : elements_) {
        if (auto group = std::dynamic_pointer_cast<VLDisplayElementGroup>(element)) {
            flattened.insert(flattened.end(), group->elements().begin(), group->elements().end());
        } else {
            flattened.push_back(element);
        }
    }
    return flattened;
}

std::vector<uint8_t> VLDisplayPage::binaryRepresentationForVersion(int64_t version) {
    auto elements = allElements();
    std::vector<uint8_t> data;
    appendBytes(data, VLDisplayRecordPage, binaryKey(), hidden_ ? 1 : 0,
                uint8_t(elements.size() & 0xFF));
    if (version >= 3)
        appendBytes(data, uint8_t(soundSource() & 0xFF), soundBinaryKey());
    for (const auto& element : elements) {
        if (auto record = element->binaryRepresentationForVersion(version)) {
            data.insert(data.end(), record->begin(), record->end());
        }
    }
    return data;
}

std::vector<uint8_t> VLDisplayPage::updateHiddenProperty() const {
    return {binaryKey(), uint8_t(hidden_ ? 1 : 0)};
}

VLDisplayError VLDisplayPage::errorForSetValueForUndefinedKey(const VLJson& value,
                                                              const std::string& key) const {
    std::string text = "Unknown key ('" + key + "') in page ('" + vldisplay::describeText(key_) +
                       "') configuration ";
    return vldisplay::makeError(VLDisplayErrorUnknownPageKey, std::move(text),
                                VLJson{{"value", value}, {"key", key}});
}

VLDisplayError VLDisplayPage::errorForInvalidObjectKind(const std::string& kind,
                                                        const std::string& key) const {
    return vldisplay::makeError(VLDisplayErrorInvalidObjectKind,
                                "Invalid Object Kind. '" + key + "' must be an '" + kind + "'");
}
