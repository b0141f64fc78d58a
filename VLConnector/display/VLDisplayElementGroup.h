#pragma once
// A group bundles elements under one key. It has no record of its own: its children stand in
// the page's flattened element list. Groups are not nested.

#include "VLConnector/display/VLDisplayElement.h"

class VLDisplayElementGroup : public VLDisplayElement {
  public:
    VLDisplayElementGroup() = default;
    static std::shared_ptr<VLDisplayElementGroup> instanceFromDictionary(const VLJson& dictionary);

    void setValueForKey(const VLJson& value, const std::string& key) override;
    VLJson dictionaryRepresentation() const override;
    std::optional<std::vector<uint8_t>> binaryRepresentationForVersion(int64_t version) override;

    const std::vector<std::shared_ptr<VLDisplayElement>>& elements() const { return elements_; }
    // The child list, created on first use.
    std::vector<std::shared_ptr<VLDisplayElement>>& mutableElements();
    bool hasElementList() const { return hasElementList_; }
    void addElement(const std::shared_ptr<VLDisplayElement>& element);
    void removeElement(const std::shared_ptr<VLDisplayElement>& element);
    void removeAllElements();

    const std::optional<std::string>& groupId() const { return groupId_; }
    void setGroupId(std::optional<std::string> groupId) { groupId_ = std::move(groupId); }

  private:
    std::vector<std::shared_ptr<VLDisplayElement>> elements_;
    bool hasElementList_ = false;
    std::optional<std::string> groupId_;
};
