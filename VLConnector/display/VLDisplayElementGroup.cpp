#include "VLConnector/display/VLDisplayElementGroup.h"

#include <algorithm>

std::shared_ptr<VLDisplayElementGroup> VLDisplayElementGroup::instanceFromDictionary(
    const VLJson& dictionary) {
    auto element = std::make_shared<VLDisplayElementGroup>();
    applyDictionary(*element, dictionary);
    return element;
}

void VLDisplayElementGroup::setValueForKey(const VLJson& value, const std::string& key) {
    if (key == "elements") {
        if (!value.is_array()) {
            setValueForUndefinedKey(value, key);
            return;
        }
        removeAllElements();
        mutableElements();
        for (const auto& entry : value) {
            if (!entry.is_object())
                continue;
            auto type = entry.find("type");
            if (type != entry.end() && *type == "group") {
                // Groups go one level deep: an inner group would have no record in the image.
                recordError(errorForInvalidValue(*type, key));
                continue;
            }
            addElement(VLDisplayElement::instanceFromDictionary(entry));
        }
    } else if (key == "groupId") {
        groupId_ = vldisplay::describeJsonValue(value);
    } else {
        VLDisplayElement::setValueForKey(value, key);
    }
}

VLJson VLDisplayElementGroup::dictionaryRepresentation() const {
    VLJson dictionary = VLDisplayElement::dictionaryRepresentation();
    dictionary["type"] = "group";
    if (hasElementList_) {
        VLJson children = VLJson::array();
        for (const auto& child : elements_)
            children.push_back(child->dictionaryRepresentation());
        dictionary["elements"] = std::move(children);
    }
    if (groupId_)
        dictionary["groupId"] = *groupId_;
    return dictionary;
}

std::optional<std::vector<uint8_t>> VLDisplayElementGroup::binaryRepresentationForVersion(
    int64_t version) {
    return std::nullopt;
}

std::vector<std::shared_ptr<VLDisplayElement>>& VLDisplayElementGroup::mutableElements() {
    hasElementList_ = true;
    return elements_;
}

void VLDisplayElementGroup::addElement(const std::shared_ptr<VLDisplayElement>& element) {
    if (!element)
        return;
    element->setGroup(vldisplay::weakSelf(this));
    mutableElements().push_back(element);
}

void VLDisplayElementGroup::removeElement(const std::shared_ptr<VLDisplayElement>& element) {
    elements_.erase(std::remove(elements_.begin(), elements_.end(), element), elements_.end());
}

void VLDisplayElementGroup::removeAllElements() {
    elements_.clear();
}
