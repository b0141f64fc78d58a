#include "VLConnector/display/service/VLDisplayUpdateItem.h"

#include <algorithm>
#include <cstdio>

#include "platform/runtime/Clock.h"

std::shared_ptr<VLDisplayUpdateItem> VLDisplayUpdateItem::displayUpdateItemWithElement(
    std::shared_ptr<VLDisplayElement> element, int32_t property) {
    auto item = std::make_shared<VLDisplayUpdateItem>();
    item->element_ = std::move(element);
    item->property_ = property;
    item->dateCreated_ = platform::Clock::referenceDateNow();
    item->askedData_ = item->updateData();
    if (item->element_) {
        item->askedHidden_ = item->element_->isHiddenOnDisplay();
        item->askedFrame_ = item->element_->frame();
    }
    return item;
}

std::shared_ptr<VLDisplayUpdateItem> VLDisplayUpdateItem::displayUpdateItemWithGlobalString(
    std::shared_ptr<VLDisplayGlobalString> globalString, int32_t property) {
    auto item = std::make_shared<VLDisplayUpdateItem>();
    item->globalString_ = std::move(globalString);
    item->property_ = property;
    item->dateCreated_ = platform::Clock::referenceDateNow();
    item->askedData_ = item->updateData();
    return item;
}

std::vector<std::string> VLDisplayUpdateItem::waitingBatches() const {
    std::vector<std::string> batches = followingBatches_;
    if (batchUUID_)
        batches.push_back(*batchUUID_);
    return batches;
}

bool VLDisplayUpdateItem::isWaitedForBy(const std::string& batch) const {
    return batchUUID_ == batch ||
           std::find(followingBatches_.begin(), followingBatches_.end(), batch) !=
               followingBatches_.end();
}

uint8_t VLDisplayUpdateItem::pageBinaryKey() const {
    if (!element_)
        return 255;
    auto page = element_->page();
    return page ? page->binaryKey() : 255;
}

std::string VLDisplayUpdateItem::key() const {
    char text[96];
    if (element_) {
        std::snprintf(text, sizeof text, "element.%d.%d.%d.%d", pageBinaryKey(),
                      element_->binaryKey(), property_, forceUpdate_ ? 1 : 0);
    } else if (globalString_) {
        std::snprintf(text, sizeof text, "globalString.%ld.%d.%d.%d",
                      static_cast<long>(globalString_->source()), globalString_->binaryKey(),
                      property_, forceUpdate_ ? 1 : 0);
    } else {
        return "";
    }
    return text;
}

std::vector<uint8_t> VLDisplayUpdateItem::updateData() const {
    if (element_)
        return element_->updateDataForProperty(property_);
    if (globalString_)
        return globalString_->updateData();
    return {};
}

std::shared_ptr<VLDisplayUpdatePageItem> VLDisplayUpdatePageItem::displayUpdatePageHidden(
    std::shared_ptr<VLDisplayPage> page) {
    auto item = std::make_shared<VLDisplayUpdatePageItem>();
    item->page_ = std::move(page);
    item->dateCreated_ = platform::Clock::referenceDateNow();
    return item;
}

std::optional<std::string> VLDisplayUpdatePageItem::key() const {
    if (!page_)
        return std::nullopt;
    char text[48];
    std::snprintf(text, sizeof text, "page.%d.%d", page_->binaryKey(), forceUpdate_ ? 1 : 0);
    return std::string(text);
}

std::optional<std::vector<uint8_t>> VLDisplayUpdatePageItem::updateData() const {
    if (!page_)
        return std::nullopt;
    return page_->updateHiddenProperty();
}
