#pragma once
// Queued live changes. An item names what changed; its record is built from the object's
// current state when its packet is built, so an item sent late carries the latest value.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/display/VLDisplayElement.h"
#include "VLConnector/display/VLDisplayGlobalString.h"
#include "VLConnector/display/VLDisplayPage.h"

class VLDisplayUpdateItem {
  public:
    static std::shared_ptr<VLDisplayUpdateItem> displayUpdateItemWithElement(
        std::shared_ptr<VLDisplayElement> element, int32_t property);
    static std::shared_ptr<VLDisplayUpdateItem> displayUpdateItemWithGlobalString(
        std::shared_ptr<VLDisplayGlobalString> globalString, int32_t property);

    // The binary key of the element's page; 255 for a global string.
    uint8_t pageBinaryKey() const;
    std::string key() const;
    std::vector<uint8_t> updateData() const;
    bool isEqual(const VLDisplayUpdateItem& other) const { return key() == other.key(); }

    const std::shared_ptr<VLDisplayElement>& element() const { return element_; }
    const std::shared_ptr<VLDisplayGlobalString>& globalString() const { return globalString_; }
    int32_t property() const { return property_; }
    bool forceUpdate() const { return forceUpdate_; }
    void setForceUpdate(bool force) { forceUpdate_ = force; }
    double dateCreated() const { return dateCreated_; }
    const std::optional<std::string>& batchUUID() const { return batchUUID_; }
    void setBatchUUID(std::optional<std::string> id) { batchUUID_ = std::move(id); }
    // The record as the change asked it, when the item was made (the object may change since).
    const std::vector<uint8_t>& askedData() const { return askedData_; }
    // Whether the element was to be hidden on the display, and where, when the item was made.
    bool askedHidden() const { return askedHidden_; }
    const VLDisplayRect& askedFrame() const { return askedFrame_; }
    // Earlier batches whose queued change this item replaced, asking the same: the display shows
    // what they asked when it takes this one.
    const std::vector<std::string>& followingBatches() const { return followingBatches_; }
    void addFollowingBatch(const std::string& id) { followingBatches_.push_back(id); }
    // Its own batch and those following it.
    std::vector<std::string> waitingBatches() const;
    bool isWaitedForBy(const std::string& batch) const;

  private:
    std::shared_ptr<VLDisplayElement> element_;
    std::shared_ptr<VLDisplayGlobalString> globalString_;
    int32_t property_ = 0;
    bool forceUpdate_ = false;
    double dateCreated_ = 0;
    std::optional<std::string> batchUUID_;
    std::vector<uint8_t> askedData_;
    bool askedHidden_ = false;
    VLDisplayRect askedFrame_{};
    std::vector<std::string> followingBatches_;
};

class VLDisplayUpdatePageItem {
  public:
    static std::shared_ptr<VLDisplayUpdatePageItem> displayUpdatePageHidden(
        std::shared_ptr<VLDisplayPage> page);

    std::optional<std::string> key() const;
    std::optional<std::vector<uint8_t>> updateData() const;
    bool isEqual(const VLDisplayUpdatePageItem& other) const { return key() == other.key(); }

    const std::shared_ptr<VLDisplayPage>& page() const { return page_; }
    bool forceUpdate() const { return forceUpdate_; }
    double dateCreated() const { return dateCreated_; }

  private:
    std::shared_ptr<VLDisplayPage> page_;
    bool forceUpdate_ = false;
    double dateCreated_ = 0;
};
