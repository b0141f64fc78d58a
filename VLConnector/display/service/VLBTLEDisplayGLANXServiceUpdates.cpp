// Live updates of a running configuration: element, global-string and page items, merged by
// key, sent in packets of at most 17 record bytes with at most two packets of each kind in
// flight.

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLUUIDFormat.h"
#include "VLConnector/display/VLDisplayElementGroup.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/service/VLBTLEDisplayGLANXService.h"
#include "platform/runtime/Clock.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kLiveLockTimeout = 1s;
constexpr auto kSendLockTimeout = 5s;
constexpr auto kPacketTimeout = 5s;
constexpr auto kRetryDelay = 5100ms;
// How long a batch waits for the display to take its changes, or for the screen holding them
// to go up.
constexpr auto kBatchWait = 30s;

// Keeps the batch's last word on each object's property: what it asked.
template <class State>
void keepLastWord(std::vector<State>& kept, const std::vector<State>& asked) {
    for (const auto& state : asked) {
        auto same = std::find_if(kept.begin(), kept.end(), [&state](const State& k) {
            return k.object == state.object && k.property == state.property;
        });
        if (same != kept.end())
            *same = state;
        else
            kept.push_back(state);
    }
}

}  // namespace

// ---- changes ----

VLBTLEDisplayGLANXService::ChangeTarget VLBTLEDisplayGLANXService::changeTargetLocked() const {
    // A display left without our screen shows none of these changes.
    if (screenLost_)
        return {};
    ChangeTarget target{configuration_, true, nullptr};
    if (pendingConfiguration_ && pendingConfiguration_ != configuration_) {
        // Which of its elements show a global string is decided by the keys of its image.
        pendingConfiguration_->assignBinaryKeysForVersion(uploadBinaryVersion());
        target = {pendingConfiguration_, false, nullptr};
    }
    // Until the screen the change is for has gone up, the one the display runs may come back
    // in its place: it holds the change as well.
    if (shownConfiguration_ && shownConfiguration_ != target.configuration)
        target.fallback = shownConfiguration_;
    return target;
}

int64_t VLBTLEDisplayGLANXService::uploadBinaryVersion() const {
    auto cp = displayControlPointCh();
    return cp ? VLDisplayConfiguration::compatibleBinaryVersionFromArray(
                    cp->supportedConfigVersions())
              : int64_t(binaryVersion_);
}

bool VLBTLEDisplayGLANXService::setValueForElementsWithKey(const std::string& value,
                                                           const std::string& key) {
    bool taken = false;
    {
        auto lock = lockConfigurationWithin(kLiveLockTimeout);
        if (!lock.owns_lock())
            return setValueForGlobalStringWithKey(value, key);
        auto target = changeTargetLocked();
        bool forced = false;
        {
            std::lock_guard<std::mutex> batch(batchMutex_);
            forced = forcedUpdates_;
        }
        // Each element from the application's text, for its own font.
        struct Change {
            std::shared_ptr<VLDisplayElementString> element;
            std::string text;
            bool live;
        };
        std::vector<Change> changes;
        auto collect = [&](const std::shared_ptr<VLDisplayConfiguration>& screen, bool live) {
            if (!screen)
                return true;
            for (const auto& element : screen->elementsForKey(key)) {
                auto string = std::dynamic_pointer_cast<VLDisplayElementString>(element);
                if (!string || string->constant() || string->source() != VLDisplayKeySourceOwn)
                    continue;
                std::string text = conditionedStringFromString(value, string.get());
                if (text.size() > kImageTextLimit) {
                    // The element's text goes up again in the image at the next upload (after
                    // a link drop, say), whose text field is one byte long: a text beyond it
                    // would make that upload fail, so it is refused now and the element keeps
                    // its text.
                    VL_DEBUG_LOG("ERROR: text for element %s longer than the image can carry",
                                 key.c_str());
                    return false;
                }
                if (!string->liveRecordCarriesWhole(text)) {
                    // A live record would show it cut, while the next upload carries it whole:
                    // refused, whether the screen runs or waits to go up, and the element keeps
                    // its text.
                    VL_DEBUG_LOG("ERROR: live text for element %s longer than its record holds",
                                 key.c_str());
                    return false;
                }
                changes.push_back({std::move(string), std::move(text), live});
            }
            return true;
        };
        if (!collect(target.configuration, target.live))
            return false;
        const bool intoWaitingScreen = !target.live && !changes.empty();
        std::vector<AskedState> askedOfTarget;
        for (const auto& change : changes)
            askedOfTarget.push_back({change.element, VLDisplayElementPropertyValue, change.text});
        const bool intoTarget = !changes.empty();
        if (!collect(target.fallback, false))
            return false;
        const bool intoRunningScreenOnly = !intoTarget && !changes.empty();
        for (auto& change : changes) {
            taken = true;
            // The same text again goes out again unless the display is known to show it: the
            // element's value is what was asked, not what the display took.
            const bool unchanged = change.element->value() == change.text;
            if (change.live) {
                if (forced || !unchanged || !displayShowsText(change.element, change.text)) {
                    keepPriorForOpenBatch(change.element, nullptr, VLDisplayElementPropertyValue);
                    change.element->setValue(change.text);
                    queueUpdateElement(change.element, VLDisplayElementPropertyValue);
                }
            } else if (!unchanged) {
                keepPriorForOpenBatch(change.element, nullptr, VLDisplayElementPropertyValue);
                change.element->setValue(change.text);
            }
        }
        if (intoWaitingScreen)
            batchChangeWaitsForScreen(askedOfTarget);
        if (intoRunningScreenOnly) {
            std::vector<AskedState> asked;
            for (const auto& change : changes)
                asked.push_back({change.element, VLDisplayElementPropertyValue, change.text});
            batchChangeWaitsForRunningScreen(target.fallback, asked);
        }
    }
    return taken ? true : setValueForGlobalStringWithKey(value, key);
}

bool VLBTLEDisplayGLANXService::setValueForGlobalStringWithKey(const std::string& value,
                                                               const std::string& key) {
    auto lock = lockConfigurationWithin(kLiveLockTimeout);
    if (!lock.owns_lock())
        return false;
    auto target = changeTargetLocked();
    // The strings of each screen that could show the change, with whether it goes out live.
    std::vector<std::pair<std::shared_ptr<VLDisplayGlobalString>, bool>> strings;
    auto collect = [&](const std::shared_ptr<VLDisplayConfiguration>& screen, bool live) {
        if (!screen)
            return;
        auto string = screen->globalStringForKey(key);
        if (!string || string->constant())
            return;
        if ((live ? int64_t(binaryVersion_) : uploadBinaryVersion()) < 3) {
            // The image of versions 1 and 2 holds no global strings: the display could never
            // take this change, so it is refused rather than queued for ever.
            return;
        }
        strings.emplace_back(std::move(string), live);
    };
    collect(target.configuration, target.live);
    const bool intoWaitingScreen = !target.live && !strings.empty();
    const bool intoTarget = !strings.empty();
    const size_t ofTarget = strings.size();
    collect(target.fallback, false);
    if (strings.empty())
        return false;
    std::string text = conditionedStringFromString(value, nullptr);
    for (const auto& [string, live] : strings) {
        auto previous = string->value();
        string->setValue(text);
        bool fits = static_cast<int64_t>(string->updateData().size()) <= kPacketRecordBytes &&
                    string->updateCarriesWhole(text);
        string->setValue(previous);
        if (!fits) {
            // One record must fit one packet: the display could not take this text live.
            // Refused, so that nothing is queued only to be dropped unsent (and refused alike
            // while the configuration waits to go up, so that when a change is taken does not
            // matter).
            VL_DEBUG_LOG("ERROR: live text for global string %s too long for one update record",
                         key.c_str());
            return false;
        }
    }
    for (const auto& [string, live] : strings) {
        keepPriorForOpenBatch(nullptr, string, VLDisplayElementPropertyValue);
        string->setValue(text);
        if (live)
            queueUpdateGlobalString(string, VLDisplayElementPropertyValue);
    }
    if (intoWaitingScreen) {
        std::vector<AskedState> asked;
        for (size_t i = 0; i < ofTarget; ++i)
            asked.push_back({strings[i].first, VLDisplayElementPropertyValue, text});
        batchChangeWaitsForScreen(asked);
    }
    if (!intoTarget) {
        std::vector<AskedState> asked;
        for (const auto& [string, live] : strings)
            asked.push_back({string, VLDisplayElementPropertyValue, text});
        batchChangeWaitsForRunningScreen(target.fallback, asked);
    }
    return true;
}

// Hidden, frame and page changes write the same objects that the sending queues read their
// records from, so they are made under the configuration lock, as text changes are.

bool VLBTLEDisplayGLANXService::setHiddenForElementsWithKey(bool hidden, const std::string& key) {
    auto lock = lockConfigurationWithin(kLiveLockTimeout);
    auto target = lock.owns_lock() ? changeTargetLocked() : ChangeTarget{};
    bool found = false;
    // What the last screen applied to shows: each element left out or not.
    std::vector<AskedState> asked;
    auto apply = [&](const std::shared_ptr<VLDisplayConfiguration>& screen, bool live) {
        asked.clear();
        if (!screen)
            return;
        auto elements = screen->elementsForKey(key);
        for (const auto& element : elements) {
            keepPriorForOpenBatch(element, nullptr, VLDisplayElementPropertyHidden);
            element->setHidden(hidden);
        }
        // A group's key hides or shows its elements as one: the display knows no groups, so
        // each of them is told whether it is shown now (its own flag and its group's).
        auto groups = screen->groupsForKey(key);
        for (const auto& group : groups) {
            keepPriorForOpenBatch(group, nullptr, VLDisplayElementPropertyHidden);
            group->setHidden(hidden);
            elements.insert(elements.end(), group->elements().begin(), group->elements().end());
        }
        if (live) {
            for (const auto& element : elements)
                queueUpdateElement(element, VLDisplayElementPropertyHidden);
        }
        for (const auto& element : elements)
            asked.push_back({element, VLDisplayElementPropertyHidden, {},
                             element->isHiddenOnDisplay()});
        found = found || !elements.empty() || !groups.empty();
    };
    apply(target.configuration, target.live);
    if (found && !target.live)
        batchChangeWaitsForScreen(asked);
    const bool intoTarget = found;
    apply(target.fallback, false);
    if (found && !intoTarget)
        batchChangeWaitsForRunningScreen(target.fallback, asked);
    return found;
}

bool VLBTLEDisplayGLANXService::setFrameForElementsWithKey(const VLDisplayRect& frame,
                                                           const std::string& key) {
    std::string field;
    if (!VLDisplayElement::frameFitsBinaryFields(frame, &field)) {
        // The record carries each field in one byte: the display would place the element
        // elsewhere than asked.
        VL_DEBUG_LOG("ERROR: frame for elements %s refused: %s", key.c_str(), field.c_str());
        return false;
    }
    auto lock = lockConfigurationWithin(kLiveLockTimeout);
    auto target = lock.owns_lock() ? changeTargetLocked() : ChangeTarget{};
    bool found = false;
    std::vector<AskedState> asked;  // of the last screen applied to
    auto apply = [&](const std::shared_ptr<VLDisplayConfiguration>& screen, bool live) {
        asked.clear();
        if (!screen)
            return;
        for (const auto& element : screen->elementsForKey(key)) {
            keepPriorForOpenBatch(element, nullptr, VLDisplayElementPropertyFrame);
            element->setFrame(frame);
            if (live)
                queueUpdateElement(element, VLDisplayElementPropertyFrame);
            asked.push_back({element, VLDisplayElementPropertyFrame, {}, false, element->frame()});
            found = true;
        }
    };
    apply(target.configuration, target.live);
    if (found && !target.live)
        batchChangeWaitsForScreen(asked);
    const bool intoTarget = found;
    apply(target.fallback, false);
    if (found && !intoTarget)
        batchChangeWaitsForRunningScreen(target.fallback, asked);
    return found;
}

bool VLBTLEDisplayGLANXService::setPageHiddenForPageWithKey(bool hidden, const std::string& key) {
    auto lock = lockConfigurationWithin(kLiveLockTimeout);
    auto target = lock.owns_lock() ? changeTargetLocked() : ChangeTarget{};
    bool found = false;
    auto apply = [&](const std::shared_ptr<VLDisplayConfiguration>& screen, bool live) {
        auto page = screen ? screen->pageForKey(key) : nullptr;
        if (!page)
            return;
        page->setHidden(hidden);
        if (live)
            queueUpdatePage(page);
        found = true;
    };
    apply(target.configuration, target.live);
    apply(target.fallback, false);
    return found;
}

// ---- what the display shows ----

VLBTLEDisplayGLANXService::ShownTexts VLBTLEDisplayGLANXService::textsOf(
    const VLDisplayConfiguration& configuration) {
    ShownTexts texts;
    for (const auto& element : configuration.allElements())
        if (auto string = std::dynamic_pointer_cast<VLDisplayElementString>(element))
            texts[string] = string->value().value_or("");
    for (const auto& string : configuration.strings())
        texts[string] = string->value().value_or("");
    return texts;
}

VLBTLEDisplayGLANXService::ShownLayout VLBTLEDisplayGLANXService::layoutOf(
    const VLDisplayConfiguration& configuration) {
    ShownLayout layout;
    for (const auto& element : configuration.allElements())
        layout[element] = {element->isHiddenOnDisplay(), element->frame()};
    return layout;
}

bool VLBTLEDisplayGLANXService::imageShows(const std::vector<AskedState>& asked,
                                           const ShownTexts& texts, const ShownLayout& layout) {
    return std::all_of(asked.begin(), asked.end(), [&](const AskedState& state) {
        if (state.property == VLDisplayElementPropertyValue) {
            auto found = texts.find(state.object);
            return found != texts.end() && found->second == state.text;
        }
        auto found = layout.find(state.object);
        if (found == layout.end())
            return false;
        return state.property == VLDisplayElementPropertyHidden
                   ? found->second.first == state.hidden
                   : found->second.second == state.frame;
    });
}

bool VLBTLEDisplayGLANXService::displayShowsText(const std::shared_ptr<const void>& object,
                                                 const std::string& text) const {
    std::lock_guard<std::mutex> lock(shownTextsMutex_);
    auto found = shownTexts_.find(object);
    return found != shownTexts_.end() && found->second == text;
}

void VLBTLEDisplayGLANXService::displayTookTexts(const ShownTexts& texts, uint64_t screen) {
    std::lock_guard<std::mutex> lock(shownTextsMutex_);
    // A packet of a screen that has been replaced (or put up anew) since says nothing of the
    // screen the display holds now.
    if (screen != screenUploads_)
        return;
    for (const auto& [object, text] : texts)
        shownTexts_[object] = text;
}

// ---- batches ----

void VLBTLEDisplayGLANXService::beginUpdates() {
    std::lock_guard<std::mutex> lock(batchMutex_);
    if (!batchUpdates_)
        batchUpdates_.emplace();
    forcedUpdates_ = false;
}

void VLBTLEDisplayGLANXService::beginForcedUpdates() {
    std::lock_guard<std::mutex> lock(batchMutex_);
    if (!batchUpdates_)
        batchUpdates_.emplace();
    forcedUpdates_ = true;
}

bool VLBTLEDisplayGLANXService::isInBatchUpdateMode() const {
    std::lock_guard<std::mutex> lock(batchMutex_);
    return batchUpdates_.has_value();
}

std::vector<VLBTLEDisplayGLANXService::ElementItem> VLBTLEDisplayGLANXService::closeOpenBatchLocked() {
    std::vector<ElementItem> items;
    if (batchUpdates_)
        items = std::move(*batchUpdates_);
    batchUpdates_.reset();
    forcedUpdates_ = false;
    openBatchLostAChange_ = false;
    openBatchScreenLoad_.reset();
    openBatchScreenAsks_.clear();
    openBatchRunningScreen_.reset();
    openBatchRunningAsks_.clear();
    openBatchPriors_.clear();
    return items;
}

void VLBTLEDisplayGLANXService::endUpdates() {
    std::vector<ElementItem> items;
    {
        std::lock_guard<std::mutex> lock(batchMutex_);
        items = closeOpenBatchLocked();
    }
    if (!items.empty())
        queueElementUpdates(items);
}

void VLBTLEDisplayGLANXService::endUpdatesCompletion(VLDisplayBatchCompletion completion) {
    bool hasItems = false;
    bool lost = false;
    std::string id;
    std::vector<ElementItem> items;
    {
        // What the batch waits for is decided and the batch closed in one hold: an upload that
        // builds its screen's image in between would take the batch's changes out of the image
        // and into the batch (still open to it), after the batch was held to that image.
        std::lock_guard<std::mutex> lock(batchMutex_);
        lost = openBatchLostAChange_;
        // Changes held in a screen not up yet: the batch is told once that screen has gone up
        // (a newer screen loaded since the change holds it no more).
        const auto screenLoad = openBatchScreenLoad_;
        if (screenLoad && *screenLoad != screenLoads_)
            lost = true;
        // A change only the running screen holds, beside one held by the screen loaded after
        // it: whichever goes up lacks one of them.
        const auto running = openBatchRunningScreen_;
        if (running && screenLoad)
            lost = true;
        const bool noItems = !batchUpdates_ || batchUpdates_->empty();
        if (running && !lost && noItems) {
            // Told once a screen has gone up: delivered when it is the running one again.
            {
                std::lock_guard<std::mutex> blocks(completionMutex_);
                screenBatches_.push_back({screenLoads_.load(), platform::Clock::now(),
                                          std::move(completion), running,
                                          openBatchRunningAsks_});
            }
            completion = nullptr;
            platform::DispatchQueue::main()->asyncAfter(kBatchWait, [weak = weakSelf()] {
                if (auto self = weak.lock())
                    self->screenBatchesWaitedTooLong();
            });
        }
        if (screenLoad && !lost && noItems) {
            {
                std::lock_guard<std::mutex> blocks(completionMutex_);
                screenBatches_.push_back({*screenLoad, platform::Clock::now(),
                                          std::move(completion), nullptr, openBatchScreenAsks_});
            }
            completion = nullptr;
            platform::DispatchQueue::main()->asyncAfter(kBatchWait, [weak = weakSelf()] {
                if (auto self = weak.lock())
                    self->screenBatchesWaitedTooLong();
            });
        }
        if (batchUpdates_ && !batchUpdates_->empty()) {
            hasItems = true;
            id = VLNewUUIDString();
            for (auto& item : *batchUpdates_)
                item->setBatchUUID(id);
            std::lock_guard<std::mutex> blocks(completionMutex_);
            updateCompletionBlocks_[id] = std::move(completion);
            if (lost)
                failedBatches_.insert(id);
            else if (running)
                batchesOfRunningScreen_[id] = {running, openBatchRunningAsks_};
        }
        items = closeOpenBatchLocked();
    }
    if (!hasItems && completion)
        completion(!lost);
    if (!items.empty())
        queueElementUpdates(items);
    // A change that waits for its page, or for an answer that does not come, keeps the batch
    // waiting no longer than this; the change itself stays queued.
    if (hasItems)
        platform::DispatchQueue::main()->asyncAfter(kBatchWait, [weak = weakSelf(), id] {
            if (auto self = weak.lock())
                self->batchWaitedTooLong(id);
        });
}

void VLBTLEDisplayGLANXService::batchWaitedTooLong(const std::string& batch) {
    VLDisplayBatchCompletion block;
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        auto found = updateCompletionBlocks_.find(batch);
        if (found == updateCompletionBlocks_.end())
            return;
        block = std::move(found->second);
        updateCompletionBlocks_.erase(found);
        failedBatches_.erase(batch);
        batchPacketsInFlight_.erase(batch);
        batchesAwaitingScreen_.erase(batch);
        batchesOfRunningScreen_.erase(batch);
    }
    if (block)
        platform::DispatchQueue::main()->async([block = std::move(block)] { block(false); });
}

void VLBTLEDisplayGLANXService::batchChangeWaitsForScreen(const std::vector<AskedState>& asked) {
    std::lock_guard<std::mutex> lock(batchMutex_);
    if (!batchUpdates_)
        return;
    // Changes of two loads in one batch: the older one's screen never goes up.
    if (openBatchScreenLoad_ && *openBatchScreenLoad_ != screenLoads_) {
        openBatchLostAChange_ = true;
        openBatchScreenAsks_.clear();
    }
    openBatchScreenLoad_ = screenLoads_.load();
    keepLastWord(openBatchScreenAsks_, asked);
}

bool VLBTLEDisplayGLANXService::changedByOpenBatch(const VLDisplayUpdateItem& item,
                                                   std::optional<std::string>* priorText) const {
    std::lock_guard<std::mutex> lock(batchMutex_);
    if (!batchUpdates_)
        return false;
    // An element is hidden on the display by its own flag and its group's: the open batch's
    // hiding or showing of the group changes it too.
    const auto group = item.element() && item.property() == VLDisplayElementPropertyHidden
                           ? std::shared_ptr<VLDisplayElement>(item.element()->group())
                           : nullptr;
    for (const auto& prior : openBatchPriors_) {
        const bool ofGroup = group && prior.element == group;
        if ((prior.element != item.element() && !ofGroup) ||
            prior.string != item.globalString() || prior.property != item.property())
            continue;
        if (priorText)
            *priorText = prior.text;
        return true;
    }
    return false;
}

void VLBTLEDisplayGLANXService::batchChangeWaitsForRunningScreen(
    const std::shared_ptr<VLDisplayConfiguration>& running, const std::vector<AskedState>& asked) {
    std::lock_guard<std::mutex> lock(batchMutex_);
    if (!batchUpdates_ || !running)
        return;
    if (openBatchRunningScreen_ && openBatchRunningScreen_ != running)
        openBatchLostAChange_ = true;
    openBatchRunningScreen_ = running;
    keepLastWord(openBatchRunningAsks_, asked);
}

void VLBTLEDisplayGLANXService::keepPriorForOpenBatch(
    const std::shared_ptr<VLDisplayElement>& element,
    const std::shared_ptr<VLDisplayGlobalString>& string, int32_t property) {
    std::lock_guard<std::mutex> lock(batchMutex_);
    if (!batchUpdates_)
        return;
    for (const auto& prior : openBatchPriors_)
        if (prior.element == element && prior.string == string && prior.property == property)
            return;
    PriorState prior{element, string, property};
    if (string) {
        prior.text = string->value();
    } else if (property == VLDisplayElementPropertyValue) {
        if (auto text = std::dynamic_pointer_cast<VLDisplayElementString>(element))
            prior.text = text->value();
    } else if (property == VLDisplayElementPropertyHidden) {
        prior.hidden = element->hidden();
    } else if (property == VLDisplayElementPropertyFrame) {
        prior.frame = element->frame();
    }
    openBatchPriors_.push_back(std::move(prior));
}

void VLBTLEDisplayGLANXService::swapOpenBatchPriors() {
    // Each object takes the state kept for it and keeps the one it had: done twice, everything
    // is as it was.
    for (auto& prior : openBatchPriors_) {
        if (prior.string) {
            auto now = prior.string->value();
            prior.string->setValue(prior.text);
            prior.text = std::move(now);
        } else if (prior.property == VLDisplayElementPropertyValue) {
            if (auto text = std::dynamic_pointer_cast<VLDisplayElementString>(prior.element)) {
                auto now = text->value();
                text->setValue(prior.text);
                prior.text = std::move(now);
            }
        } else if (prior.property == VLDisplayElementPropertyHidden) {
            bool now = prior.element->hidden();
            prior.element->setHidden(prior.hidden);
            prior.hidden = now;
        } else if (prior.property == VLDisplayElementPropertyFrame) {
            auto now = prior.element->frame();
            prior.element->setFrame(prior.frame);
            prior.frame = now;
        }
    }
}

void VLBTLEDisplayGLANXService::withOpenBatchUndone(const std::function<void()>& build) {
    std::lock_guard<std::mutex> lock(batchMutex_);
    withOpenBatchUndoneLocked(build);
}

void VLBTLEDisplayGLANXService::withOpenBatchUndoneLocked(const std::function<void()>& build) {
    swapOpenBatchPriors();
    build();
    swapOpenBatchPriors();
}

void VLBTLEDisplayGLANXService::openBatchFollowsScreenLocked(
    const VLDisplayConfiguration& from, const std::shared_ptr<VLDisplayConfiguration>& to) {
    if (!batchUpdates_ || !to)
        return;
    // The same object of `to`: the one at the same place among those of its key.
    auto counterpart = [](const auto& fromList, const auto& toList,
                          const auto& object) -> decltype(toList.front()) {
        static const std::decay_t<decltype(toList.front())> none;
        auto at = std::find(fromList.begin(), fromList.end(), object);
        if (at == fromList.end())
            return none;
        auto index = static_cast<size_t>(at - fromList.begin());
        return index < toList.size() ? toList[index] : none;
    };
    std::vector<PriorState> kept;
    std::vector<ElementItem> items;
    for (const auto& prior : openBatchPriors_) {
        if (prior.string) {
            const auto& key = prior.string->key();
            auto other = key ? to->globalStringForKey(*key) : nullptr;
            if (!key || from.globalStringForKey(*key) != prior.string || !other) {
                kept.push_back(prior);
                continue;
            }
            kept.push_back({nullptr, other, prior.property, other->value()});
            other->setValue(prior.string->value());
            items.push_back(VLDisplayUpdateItem::displayUpdateItemWithGlobalString(
                other, VLDisplayElementPropertyValue));
            continue;
        }
        const auto& key = prior.element ? prior.element->key() : std::nullopt;
        if (!key) {
            kept.push_back(prior);
            continue;
        }
        std::shared_ptr<VLDisplayElement> other =
            counterpart(from.elementsForKey(*key), to->elementsForKey(*key), prior.element);
        std::shared_ptr<VLDisplayElementGroup> group =
            counterpart(from.groupsForKey(*key), to->groupsForKey(*key), prior.element);
        if (group)
            other = group;
        if (!other) {
            kept.push_back(prior);
            continue;
        }
        PriorState moved{other, nullptr, prior.property};
        if (prior.property == VLDisplayElementPropertyValue) {
            auto text = std::dynamic_pointer_cast<VLDisplayElementString>(prior.element);
            auto otherText = std::dynamic_pointer_cast<VLDisplayElementString>(other);
            if (!text || !otherText)
                continue;
            moved.text = otherText->value();
            otherText->setValue(text->value());
        } else if (prior.property == VLDisplayElementPropertyHidden) {
            moved.hidden = other->hidden();
            other->setHidden(prior.element->hidden());
        } else if (prior.property == VLDisplayElementPropertyFrame) {
            moved.frame = other->frame();
            other->setFrame(prior.element->frame());
        }
        kept.push_back(std::move(moved));
        // A group's elements are told whether they are shown, as when it is hidden live.
        VLDisplayConfiguration::ElementList changed{other};
        if (group)
            changed = group->elements();
        for (const auto& element : changed)
            items.push_back(VLDisplayUpdateItem::displayUpdateItemWithElement(element, prior.property));
    }
    openBatchPriors_ = std::move(kept);
    for (const auto& item : items) {
        item->setForceUpdate(forcedUpdates_);
        auto same = std::find_if(batchUpdates_->begin(), batchUpdates_->end(),
                                 [&item](const ElementItem& queued) {
                                     return queued->key() == item->key();
                                 });
        if (same != batchUpdates_->end())
            *same = item;
        else
            batchUpdates_->push_back(item);
    }
}

void VLBTLEDisplayGLANXService::screenBatchesFollowImage(const VLDisplayConfiguration& from,
                                                         const ShownTexts& fromTexts,
                                                         const ShownLayout& fromLayout,
                                                         const VLDisplayConfiguration& to) {
    // The image is built from a copy of `from`: each object of `to` is at the same place.
    std::map<std::shared_ptr<const void>, std::shared_ptr<const void>> counterpart;
    const auto fromElements = from.allElements();
    const auto toElements = to.allElements();
    for (size_t i = 0; i < fromElements.size() && i < toElements.size(); ++i)
        counterpart[fromElements[i]] = toElements[i];
    for (size_t i = 0; i < from.strings().size() && i < to.strings().size(); ++i)
        counterpart[from.strings()[i]] = to.strings()[i];
    const uint64_t load = screenLoads_;
    std::lock_guard<std::mutex> lock(completionMutex_);
    for (auto& batch : screenBatches_) {
        if (batch.running || batch.load != load || batch.replaced)
            continue;
        std::vector<AskedState> held;
        for (const auto& state : batch.asked) {
            auto other = counterpart.find(state.object);
            if (!imageShows({state}, fromTexts, fromLayout) || other == counterpart.end()) {
                batch.replaced = true;
                break;
            }
            // As the image carries it (its texts adapted to the display's fonts).
            AskedState carried = state;
            carried.object = other->second;
            if (state.property == VLDisplayElementPropertyValue) {
                auto text = uploadTexts_.find(carried.object);
                if (text == uploadTexts_.end()) {
                    batch.replaced = true;
                    break;
                }
                carried.text = text->second;
            }
            held.push_back(std::move(carried));
        }
        if (!batch.replaced)
            batch.asked = std::move(held);
    }
}

void VLBTLEDisplayGLANXService::screenWentUp() {
    // Another screen still waits to go up after this one: the batches wait for theirs.
    if (pendingConfiguration())
        return;
    const uint64_t load = screenLoads_;
    std::shared_ptr<VLDisplayConfiguration> up;
    ShownTexts texts;
    ShownLayout layout;
    {
        // What the image that went up carries: a batch of the running screen is delivered
        // only if it shows what the batch asked, not a later change of the same element.
        std::unique_lock<platform::TimedMutex> lock(configurationLock_);
        up = configuration_;
        texts = uploadTexts_;
        layout = uploadLayout_;
    }
    auto shows = [&](const std::shared_ptr<VLDisplayConfiguration>& running,
                     const std::vector<AskedState>& asked) {
        return running == up && imageShows(asked, texts, layout);
    };
    {
        // A batch still open whose changes went into this screen waits for it no more.
        std::lock_guard<std::mutex> lock(batchMutex_);
        if (openBatchScreenLoad_ == load) {
            openBatchScreenLoad_.reset();
            openBatchScreenAsks_.clear();
        }
        // A change of a batch still open that only the running screen held is not on the
        // display: another screen went up, or the running one again without the open batch's
        // changes (and this one is queued for nothing at the close).
        if (batchUpdates_ && openBatchRunningScreen_)
            openBatchLostAChange_ = true;
        openBatchRunningScreen_.reset();
        openBatchRunningAsks_.clear();
    }
    std::vector<ScreenBatch> told;
    std::map<std::string, ScreenAwaited> carried;
    std::map<std::string, RunningScreenAsk> ofRunning;
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        told.swap(screenBatches_);
        carried.swap(batchesAwaitingScreen_);
        ofRunning.swap(batchesOfRunningScreen_);
        // The screen that went up carries the changes of packets lost on their way only when
        // it is the one they were made for, and its image shows them (a later change of the
        // same element may have replaced them).
        for (const auto& [batch, since] : carried)
            if ((since.load != load || !imageShows(since.asked, texts, layout)) &&
                updateCompletionBlocks_.count(batch))
                failedBatches_.insert(batch);
        for (const auto& [batch, running] : ofRunning)
            if (!shows(running.running, running.asked) && updateCompletionBlocks_.count(batch))
                failedBatches_.insert(batch);
    }
    for (auto& batch : told) {
        const bool delivered =
            !batch.replaced && (batch.running ? shows(batch.running, batch.asked)
                                              : batch.load == load &&
                                                    imageShows(batch.asked, texts, layout));
        if (batch.completion)
            platform::DispatchQueue::main()->async(
                [block = std::move(batch.completion), delivered] { block(delivered); });
    }
    for (const auto& [batch, since] : carried)
        checkUpdateCompletionBlocksForBatchUUID(batch);
    for (const auto& [batch, running] : ofRunning)
        checkUpdateCompletionBlocksForBatchUUID(batch);
}

void VLBTLEDisplayGLANXService::screenBatchesWaitedTooLong() {
    std::vector<ScreenBatch> told;
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        const auto now = platform::Clock::now();
        auto expired = std::stable_partition(
            screenBatches_.begin(), screenBatches_.end(),
            [now](const ScreenBatch& batch) { return now - batch.closedAt < kBatchWait; });
        told.assign(std::make_move_iterator(expired),
                    std::make_move_iterator(screenBatches_.end()));
        screenBatches_.erase(expired, screenBatches_.end());
    }
    for (auto& batch : told)
        if (batch.completion)
            platform::DispatchQueue::main()->async(
                [block = std::move(batch.completion)] { block(false); });
}

void VLBTLEDisplayGLANXService::screenBatchesNotDelivered(bool runningScreenToo) {
    std::vector<ScreenBatch> told;
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        auto kept = std::stable_partition(
            screenBatches_.begin(), screenBatches_.end(),
            [runningScreenToo](const ScreenBatch& batch) {
                return !runningScreenToo && batch.running;
            });
        told.assign(std::make_move_iterator(kept), std::make_move_iterator(screenBatches_.end()));
        screenBatches_.erase(kept, screenBatches_.end());
    }
    for (auto& batch : told)
        if (batch.completion)
            platform::DispatchQueue::main()->async(
                [block = std::move(batch.completion)] { block(false); });
}

// ---- queueing ----

void VLBTLEDisplayGLANXService::queueUpdateElement(const std::shared_ptr<VLDisplayElement>& element,
                                                   int32_t property) {
    queueBatchOrNow(VLDisplayUpdateItem::displayUpdateItemWithElement(element, property));
}

void VLBTLEDisplayGLANXService::queueUpdateGlobalString(
    const std::shared_ptr<VLDisplayGlobalString>& string, int32_t property) {
    queueBatchOrNow(VLDisplayUpdateItem::displayUpdateItemWithGlobalString(string, property));
}

void VLBTLEDisplayGLANXService::queueBatchOrNow(const ElementItem& item) {
    {
        std::lock_guard<std::mutex> lock(batchMutex_);
        item->setForceUpdate(forcedUpdates_);
        if (batchUpdates_) {
            std::string key = item->key();
            for (auto& queued : *batchUpdates_) {
                if (queued->key() == key) {
                    queued = item;
                    return;
                }
            }
            batchUpdates_->push_back(item);
            return;
        }
    }
    queueElementUpdates({item});
}

void VLBTLEDisplayGLANXService::queueElementUpdates(const std::vector<ElementItem>& items) {
    for (const auto& item : items) {
        std::vector<std::string> supersededBatches;
        // Batches told already (they waited too long) wait on no change: a change queued again
        // and again while the display is away keeps only those still waiting.
        std::set<std::string> stillWaiting;
        {
            std::lock_guard<std::mutex> lock(completionMutex_);
            for (const auto& [batch, block] : updateCompletionBlocks_)
                stillWaiting.insert(batch);
        }
        {
            std::lock_guard<std::mutex> lock(elementQueueMutex_);
            std::string key = item->key();
            bool replaced = false;
            for (auto& queued : pendingElementUpdateQueue_) {
                if (queued->key() == key) {
                    // The display never takes the older change: its batches are delivered only
                    // when the newer one shows what they asked, and it is delivered.
                    const bool sameAsked = queued->askedData() == item->askedData();
                    for (const auto& batch : queued->waitingBatches()) {
                        if (batch == item->batchUUID() || !stillWaiting.count(batch))
                            continue;
                        if (sameAsked)
                            item->addFollowingBatch(batch);
                        else
                            failBatch(batch);
                        supersededBatches.push_back(batch);
                    }
                    queued = item;
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                pendingElementUpdateQueue_.push_back(item);
        }
        // An older batch that does not follow the newer change waits for it no more.
        for (const auto& batch : supersededBatches)
            checkUpdateCompletionBlocksForBatchUUID(batch);
    }
    updatePendingElements();
}

void VLBTLEDisplayGLANXService::queueUpdatePage(const std::shared_ptr<VLDisplayPage>& page) {
    queuePageUpdates({VLDisplayUpdatePageItem::displayUpdatePageHidden(page)});
}

void VLBTLEDisplayGLANXService::queuePageUpdates(const std::vector<PageItem>& items) {
    for (const auto& item : items) {
        std::lock_guard<std::mutex> lock(pageQueueMutex_);
        auto key = item->key();
        bool replaced = false;
        for (auto& queued : pageUpdatePendingQueue_) {
            if (queued->key() == key) {
                queued = item;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            pageUpdatePendingQueue_.push_back(item);
    }
    updatePendingPages();
}

std::vector<VLBTLEDisplayGLANXService::ElementItem>
VLBTLEDisplayGLANXService::pendingElementUpdateQueue() const {
    std::lock_guard<std::mutex> lock(elementQueueMutex_);
    return pendingElementUpdateQueue_;
}

std::vector<VLBTLEDisplayGLANXService::PageItem> VLBTLEDisplayGLANXService::pageUpdatePendingQueue()
    const {
    std::lock_guard<std::mutex> lock(pageQueueMutex_);
    return pageUpdatePendingQueue_;
}

int64_t VLBTLEDisplayGLANXService::sentUpdatePacketCount() const {
    return sentUpdatePacketCount_;
}

int64_t VLBTLEDisplayGLANXService::pageUpdateSentCount() const {
    return pageUpdateSentCount_;
}

void VLBTLEDisplayGLANXService::clearPendingElementUpdateQueue() {
    changesDiscarded(takePendingElementUpdateQueue());
}

std::vector<VLBTLEDisplayGLANXService::ElementItem>
VLBTLEDisplayGLANXService::takePendingElementUpdateQueue() {
    std::vector<ElementItem> discarded;
    std::lock_guard<std::mutex> lock(elementQueueMutex_);
    discarded.swap(pendingElementUpdateQueue_);
    return discarded;
}

void VLBTLEDisplayGLANXService::changesDiscarded(const std::vector<ElementItem>& discarded) {
    // The changes of these batches will never reach the display: their completions hear so.
    for (const auto& item : discarded)
        for (const auto& batch : item->waitingBatches())
            failBatch(batch);
    for (const auto& item : discarded)
        for (const auto& batch : item->waitingBatches())
            checkUpdateCompletionBlocksForBatchUUID(batch);
}

void VLBTLEDisplayGLANXService::endQueuesUndelivered() {
    {
        // A batch still open stays open until the application closes it (from another thread,
        // maybe, just now): it hears then that the changes it held were lost.
        // So are the changes it made in a screen that was still to go up.
        std::lock_guard<std::mutex> lock(batchMutex_);
        if (batchUpdates_ &&
            (!batchUpdates_->empty() || openBatchScreenLoad_ || openBatchRunningScreen_)) {
            batchUpdates_->clear();
            openBatchLostAChange_ = true;
        }
        // Its changes are undone on the screen's objects: a screen that goes up while it is
        // still open (on the display found next) does not show them, nor does one after it
        // heard they were lost.
        if (batchUpdates_ && !openBatchPriors_.empty()) {
            swapOpenBatchPriors();
            openBatchLostAChange_ = true;
        }
        openBatchRunningScreen_.reset();
        openBatchRunningAsks_.clear();
        openBatchPriors_.clear();
    }
    clearPendingElementUpdateQueue();
    {
        std::lock_guard<std::mutex> lock(pageQueueMutex_);
        pageUpdatePendingQueue_.clear();
    }
    // A batch whose changes all went out has been told already; any other hears it now.
    std::map<std::string, VLDisplayBatchCompletion> unfinished;
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        unfinished.swap(updateCompletionBlocks_);
        failedBatches_.clear();
        batchPacketsInFlight_.clear();
        batchesAwaitingScreen_.clear();
        batchesOfRunningScreen_.clear();
    }
    for (auto& [batch, block] : unfinished)
        if (block)
            platform::DispatchQueue::main()->async([block = std::move(block)] { block(false); });
    screenBatchesNotDelivered();
}

bool VLBTLEDisplayGLANXService::isOfScreen(const VLDisplayUpdateItem& item,
                                           const VLDisplayConfiguration& screen) {
    if (const auto& element = item.element()) {
        auto page = element->page();
        const auto& pages = screen.pages();
        return page && std::find(pages.begin(), pages.end(), page) != pages.end();
    }
    const auto& strings = screen.strings();
    return item.globalString() &&
           std::find(strings.begin(), strings.end(), item.globalString()) != strings.end();
}

std::vector<VLBTLEDisplayGLANXService::ElementItem> VLBTLEDisplayGLANXService::counterpartsOn(
    const VLDisplayUpdateItem& item, const VLDisplayConfiguration& screen) const {
    std::vector<ElementItem> counterparts;
    auto carry = [&item, &counterparts](ElementItem counterpart) {
        counterpart->setForceUpdate(item.forceUpdate());
        counterpart->setBatchUUID(item.batchUUID());
        for (const auto& batch : item.followingBatches())
            counterpart->addFollowingBatch(batch);
        counterparts.push_back(std::move(counterpart));
    };
    if (const auto& element = item.element()) {
        if (!element->key())
            return counterparts;
        for (const auto& other : screen.elementsForKey(*element->key())) {
            if (item.property() == VLDisplayElementPropertyValue) {
                // Where the text change took (see setValueForElementsWithKey).
                auto string = std::dynamic_pointer_cast<VLDisplayElementString>(other);
                if (!string || string->constant() || string->source() != VLDisplayKeySourceOwn)
                    continue;
            }
            carry(VLDisplayUpdateItem::displayUpdateItemWithElement(other, item.property()));
        }
    } else if (const auto& string = item.globalString()) {
        auto other = string->key() ? screen.globalStringForKey(*string->key()) : nullptr;
        if (other && !other->constant() && uploadBinaryVersion() >= 3)
            carry(VLDisplayUpdateItem::displayUpdateItemWithGlobalString(other, item.property()));
    }
    return counterparts;
}

void VLBTLEDisplayGLANXService::carryChangesOverTo(
    const std::shared_ptr<VLDisplayConfiguration>& screen) {
    // The screen holds every change in its own objects, and so in its image: what is carried
    // over is what a batch waits for, so that the batch hears whether it reached the display.
    auto carriedOver = [this, &screen](const ElementItem& item) {
        return screen ? counterpartsOn(*item, *screen) : std::vector<ElementItem>{};
    };
    auto mergeInto = [](std::vector<ElementItem>& list, const ElementItem& item) {
        std::string key = item->key();
        for (auto& listed : list) {
            if (listed->key() == key) {
                listed = item;
                return;
            }
        }
        list.push_back(item);
    };
    std::vector<ElementItem> discarded;
    {
        std::lock_guard<std::mutex> lock(elementQueueMutex_);
        discarded.swap(pendingElementUpdateQueue_);
    }
    std::vector<ElementItem> carried;
    for (const auto& item : discarded) {
        const auto batches = item->waitingBatches();
        if (batches.empty())
            continue;
        auto counterparts = carriedOver(item);
        if (counterparts.empty())
            for (const auto& batch : batches)
                failBatch(batch);
        carried.insert(carried.end(), counterparts.begin(), counterparts.end());
    }
    {
        std::lock_guard<std::mutex> lock(elementQueueMutex_);
        for (const auto& item : carried)
            mergeInto(pendingElementUpdateQueue_, item);
    }
    {
        // The batch still open gets the counterparts of its changes: they are queued when it
        // closes.
        std::lock_guard<std::mutex> lock(batchMutex_);
        if (batchUpdates_) {
            std::vector<ElementItem> open;
            for (const auto& item : *batchUpdates_) {
                if (screen && isOfScreen(*item, *screen)) {
                    mergeInto(open, item);
                    continue;
                }
                auto counterparts = carriedOver(item);
                // A change only the screen that did not go up had can never reach the display:
                // the batch hears so when it closes.
                if (counterparts.empty())
                    openBatchLostAChange_ = true;
                for (const auto& counterpart : counterparts)
                    mergeInto(open, counterpart);
            }
            *batchUpdates_ = std::move(open);
        }
    }
    for (const auto& item : discarded)
        for (const auto& batch : item->waitingBatches())
            checkUpdateCompletionBlocksForBatchUUID(batch);
}

void VLBTLEDisplayGLANXService::failBatch(const std::string& batch) {
    std::lock_guard<std::mutex> lock(completionMutex_);
    if (updateCompletionBlocks_.count(batch))
        failedBatches_.insert(batch);
}

void VLBTLEDisplayGLANXService::batchChangeInPacket(const std::string& batch) {
    std::lock_guard<std::mutex> lock(completionMutex_);
    if (updateCompletionBlocks_.count(batch))
        ++batchPacketsInFlight_[batch];
}

void VLBTLEDisplayGLANXService::packetOfBatchesEnded(const std::vector<std::string>& batches,
                                                     bool taken) {
    for (const auto& batch : batches) {
        {
            std::lock_guard<std::mutex> lock(completionMutex_);
            auto found = batchPacketsInFlight_.find(batch);
            if (found == batchPacketsInFlight_.end())
                continue;  // told already (the connection ended, or it waited too long)
            if (--found->second <= 0)
                batchPacketsInFlight_.erase(found);
            if (!taken && updateCompletionBlocks_.count(batch))
                failedBatches_.insert(batch);
        }
        checkUpdateCompletionBlocksForBatchUUID(batch);
    }
}

void VLBTLEDisplayGLANXService::removeUpdateItemFromQueue(const ElementItem& item, bool sent) {
    {
        std::lock_guard<std::mutex> lock(elementQueueMutex_);
        std::erase(pendingElementUpdateQueue_, item);
    }
    for (const auto& batch : item->waitingBatches()) {
        if (!sent)
            failBatch(batch);
        checkUpdateCompletionBlocksForBatchUUID(batch);
    }
}

void VLBTLEDisplayGLANXService::removePageUpdateItemFromQueue(const PageItem& item) {
    std::lock_guard<std::mutex> lock(pageQueueMutex_);
    std::erase(pageUpdatePendingQueue_, item);
}

void VLBTLEDisplayGLANXService::checkUpdateCompletionBlocksForBatchUUID(
    const std::optional<std::string>& batch) {
    if (!batch)
        return;
    {
        std::lock_guard<std::mutex> lock(elementQueueMutex_);
        for (const auto& item : pendingElementUpdateQueue_)
            if (item->isWaitedForBy(*batch))
                return;
    }
    VLDisplayBatchCompletion block;
    bool delivered = true;
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        // Delivered only once the display has answered every packet that carried its changes.
        if (batchPacketsInFlight_.count(*batch) || batchesAwaitingScreen_.count(*batch))
            return;
        auto found = updateCompletionBlocks_.find(*batch);
        if (found == updateCompletionBlocks_.end())
            return;
        block = std::move(found->second);
        updateCompletionBlocks_.erase(found);
        delivered = failedBatches_.erase(*batch) == 0;
    }
    if (block)
        platform::DispatchQueue::main()->asyncAfter(
            50ms, [block = std::move(block), delivered] { block(delivered); });
}

// ---- pumps ----

void VLBTLEDisplayGLANXService::updatePendingElements() {
    auto weak = weakSelf();
    if (!elementUpdateQueue_)
        return;
    elementUpdateQueue_->async([weak] {
        if (auto self = weak.lock())
            self->sendPendingElements();
    });
}

void VLBTLEDisplayGLANXService::updatePendingPages() {
    auto weak = weakSelf();
    if (!pageUpdateQueue_)
        return;
    pageUpdateQueue_->async([weak] {
        if (auto self = weak.lock())
            self->sendPendingPageUpdates();
    });
}

bool VLBTLEDisplayGLANXService::sendPendingElements() {
    auto clear = [this] {
        {
            std::lock_guard<std::mutex> dates(datesMutex_);
            timeoutDate_.reset();
            sentUpdatePacketCount_ = 0;
        }
        forgetLivePackets(LivePacket::Element);
    };
    if (!isPeripheralConnected() || !deviceConfigReady_) {
        livePacketsGoWithTheScreen();
        clear();
        return false;
    }
    if (!currentPage()) {
        clear();
        return false;
    }
    if (sentUpdatePacketCount_ >= 2) {
        std::optional<platform::MonoTime> due;
        {
            std::lock_guard<std::mutex> dates(datesMutex_);
            due = timeoutDate_;
        }
        if (!due || platform::Clock::now() - *due > kPacketTimeout)
            pendingElementCountTimeout();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(elementQueueMutex_);
        if (pendingElementUpdateQueue_.empty())
            return false;
    }
    auto lock = lockConfigurationWithin(kSendLockTimeout);
    if (!lock.owns_lock())
        return true;
    // An upload that began while this waited for the lock: its image carries what is queued.
    if (!deviceConfigReady_) {
        lock.unlock();
        livePacketsGoWithTheScreen();
        clear();
        return false;
    }
    // A change of another screen (held in a batch while that screen went) never goes out: its
    // keys name other elements on this one.
    for (const auto& item : pendingElementUpdateQueue())
        if (!configuration_ || !isOfScreen(*item, *configuration_))
            removeUpdateItemFromQueue(item, false);
    uint8_t shown = currentPage_ ? currentPage_->binaryKey() : 255;
    sendPendingElementsWithConditionBlock([](const ElementItem& i) { return i->forceUpdate(); });
    sendPendingElementsWithConditionBlock(
        [shown](const ElementItem& i) { return i->pageBinaryKey() == shown; });
    if (binaryVersion_ >= 3)
        sendPendingElementsWithConditionBlock([](const ElementItem& i) { return !i->element(); });
    else
        dropGlobalStringItems();
    return true;
}

void VLBTLEDisplayGLANXService::sendPendingElementsWithConditionBlock(
    const std::function<bool(const ElementItem&)>& condition) {
    if (sentUpdatePacketCount_ > 1)
        return;
    auto snapshot = pendingElementUpdateQueue();
    // The page of the packet being filled; none chosen until an item is taken.
    bool pageChosen = false;
    uint8_t page = 0;
    std::vector<std::vector<uint8_t>> records;
    std::vector<std::string> batches;  // of the changes in the packet
    ShownTexts texts;                  // the texts the packet carries
    std::vector<std::pair<std::string, AskedState>> asks;  // what its batches' changes asked
    int64_t free = 0;
    for (const auto& item : snapshot) {
        if (!condition(item))
            continue;
        if (pageChosen && item->pageBinaryKey() != page)
            continue;
        // An item queued before the batch still open changed its element goes out as it was
        // asked: the batch's change waits for its close.
        std::optional<std::string> priorText;
        const bool heldBack = changedByOpenBatch(*item, &priorText);
        auto record = heldBack ? item->askedData() : item->updateData();
        if (!pageChosen) {
            pageChosen = true;
            page = item->pageBinaryKey();
            free = kPacketRecordBytes;
        }
        if (static_cast<int64_t>(record.size()) <= free) {
            free -= static_cast<int64_t>(record.size());
            records.push_back(std::move(record));
            // Its batches wait for the packet before they hear of the change leaving the queue.
            for (const auto& batch : item->waitingBatches()) {
                batchChangeInPacket(batch);
                batches.push_back(batch);
            }
            std::optional<AskedState> asked;
            if (item->property() == VLDisplayElementPropertyValue) {
                std::shared_ptr<const void> object;
                std::string text;
                if (auto string =
                        std::dynamic_pointer_cast<VLDisplayElementString>(item->element())) {
                    object = string;
                    text = heldBack ? priorText.value_or("") : string->value().value_or("");
                } else if (const auto& global = item->globalString()) {
                    object = global;
                    text = heldBack ? priorText.value_or("") : global->value().value_or("");
                }
                if (object) {
                    texts[object] = text;
                    asked = AskedState{object, VLDisplayElementPropertyValue, text};
                }
            } else if (const auto& element = item->element()) {
                // A change held back for the open batch goes out as it was asked.
                if (item->property() == VLDisplayElementPropertyHidden)
                    asked = AskedState{element, VLDisplayElementPropertyHidden, {},
                                       heldBack ? item->askedHidden()
                                                : element->isHiddenOnDisplay()};
                else if (item->property() == VLDisplayElementPropertyFrame)
                    asked = AskedState{element, VLDisplayElementPropertyFrame, {}, false,
                                       heldBack ? item->askedFrame() : element->frame()};
            }
            if (asked)
                for (const auto& batch : item->waitingBatches())
                    asks.emplace_back(batch, *asked);
            removeUpdateItemFromQueue(item, true);
            continue;
        }
        if (!records.empty())
            sendElementUpdates(records, page, batches, std::move(texts), std::move(asks));
        else
            removeUpdateItemFromQueue(item, false);  // can never fit a packet
        records.clear();
        batches.clear();
        texts.clear();
        asks.clear();
        if (sentUpdatePacketCount_ > 1)
            return;
        // A new packet starts with the next item that fits; this one stays queued.
        pageChosen = false;
    }
    if (!records.empty())
        sendElementUpdates(records, page, batches, std::move(texts), std::move(asks));
}

void VLBTLEDisplayGLANXService::dropGlobalStringItems() {
    // A global-string change that reached the queue before the display turned out to run an
    // image without global strings (kept in an open batch across the upload) can never go out:
    // it leaves the queue undelivered, so that its batch completes.
    for (const auto& item : pendingElementUpdateQueue())
        if (!item->element())
            removeUpdateItemFromQueue(item, false);
}

void VLBTLEDisplayGLANXService::sendElementUpdates(const std::vector<std::vector<uint8_t>>& records,
                                                   uint8_t page,
                                                   const std::vector<std::string>& batches,
                                                   ShownTexts texts,
                                                   std::vector<std::pair<std::string, AskedState>> asks) {
    if (++sentUpdatePacketCount_ > 1) {
        std::lock_guard<std::mutex> dates(datesMutex_);
        timeoutDate_ = platform::Clock::now() + kPacketTimeout;
    }
    uint64_t screen = 0;
    {
        std::lock_guard<std::mutex> lock(shownTextsMutex_);
        screen = screenUploads_;
    }
    bool written = false;
    bool awaitsAnswer = false;
    if (auto transfer = dataTransferCh()) {
        // Held across the write, so that its answer finds the packet waiting.
        std::lock_guard<std::mutex> waiting(livePacketsMutex_);
        auto write = transfer->sendElementUpdates(records, page);
        written = write.written;
        awaitsAnswer = write.answer.has_value();
        if (awaitsAnswer)
            livePacketsAwaitingAnswer_.push_back({LivePacket::Element, *write.answer, batches,
                                                  texts, std::move(asks), screen,
                                                  screenLoads_.load(), platform::Clock::now()});
    }
    // A display that answers no live writes says nothing more of the packet than that it went.
    if (!awaitsAnswer) {
        if (written)
            displayTookTexts(texts, screen);
        packetOfBatchesEnded(batches, written);
    }
    auto weak = weakSelf();
    if (elementUpdateQueue_)
        elementUpdateQueue_->asyncAfter(kRetryDelay, [weak] {
            if (auto self = weak.lock())
                self->updatePendingElements();
        });
}

bool VLBTLEDisplayGLANXService::sendPendingPageUpdates() {
    auto clear = [this] {
        {
            std::lock_guard<std::mutex> dates(datesMutex_);
            pageUpdateTimeoutDate_.reset();
            pageUpdateSentCount_ = 0;
        }
        forgetLivePackets(LivePacket::Page);
    };
    if (!isPeripheralConnected() || !deviceConfigReady_ || !currentPage()) {
        clear();
        return false;
    }
    if (pageUpdateSentCount_ >= 2) {
        std::optional<platform::MonoTime> due;
        {
            std::lock_guard<std::mutex> dates(datesMutex_);
            due = pageUpdateTimeoutDate_;
        }
        if (!due || platform::Clock::now() - *due > kPacketTimeout)
            pendingPageCountTimeout();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(pageQueueMutex_);
        if (pageUpdatePendingQueue_.empty())
            return false;
    }
    auto lock = lockConfigurationWithin(kSendLockTimeout);
    if (!lock.owns_lock())
        return true;
    if (!deviceConfigReady_) {
        lock.unlock();
        clear();
        return false;
    }
    // Nor does a page of another screen: its key names another page on this one.
    dropPageItemsNotOf(configuration_);
    sendPendingPagesWithConditionBlock();
    return true;
}

void VLBTLEDisplayGLANXService::sendPendingPagesWithConditionBlock() {
    if (pageUpdateSentCount_ > 1)
        return;
    auto snapshot = pageUpdatePendingQueue();
    std::vector<std::vector<uint8_t>> records;
    int64_t free = kPacketRecordBytes;
    for (const auto& item : snapshot) {
        auto record = item->updateData().value_or(std::vector<uint8_t>{});
        if (static_cast<int64_t>(record.size()) <= free) {
            free -= static_cast<int64_t>(record.size());
            records.push_back(std::move(record));
            removePageUpdateItemFromQueue(item);
            continue;
        }
        if (!records.empty())
            sendPageUpdates(records);
        else
            removePageUpdateItemFromQueue(item);
        records.clear();
        if (pageUpdateSentCount_ > 1)
            return;
        free = kPacketRecordBytes;
    }
    if (!records.empty())
        sendPageUpdates(records);
}

void VLBTLEDisplayGLANXService::sendPageUpdates(const std::vector<std::vector<uint8_t>>& records) {
    if (++pageUpdateSentCount_ > 1) {
        std::lock_guard<std::mutex> dates(datesMutex_);
        pageUpdateTimeoutDate_ = platform::Clock::now() + kPacketTimeout;
    }
    if (auto transfer = dataTransferCh()) {
        std::lock_guard<std::mutex> waiting(livePacketsMutex_);
        auto write = transfer->sendPageUpdates(records);
        if (write.answer)
            livePacketsAwaitingAnswer_.push_back({LivePacket::Page, *write.answer, {}, {}, {}});
    }
    auto weak = weakSelf();
    if (pageUpdateQueue_)
        pageUpdateQueue_->asyncAfter(kRetryDelay, [weak] {
            if (auto self = weak.lock())
                self->updatePendingPages();
        });
}

void VLBTLEDisplayGLANXService::pendingElementCountTimeout() {
    {
        std::lock_guard<std::mutex> dates(datesMutex_);
        timeoutDate_.reset();
        sentUpdatePacketCount_ = 0;
    }
    forgetLivePackets(LivePacket::Element);
    updatePendingElements();
}

void VLBTLEDisplayGLANXService::pendingPageCountTimeout() {
    {
        std::lock_guard<std::mutex> dates(datesMutex_);
        pageUpdateTimeoutDate_.reset();
        pageUpdateSentCount_ = 0;
    }
    forgetLivePackets(LivePacket::Page);
    updatePendingPages();
}

void VLBTLEDisplayGLANXService::forgetLivePackets(LivePacket kind) {
    std::vector<std::string> batches;
    {
        std::lock_guard<std::mutex> order(livePacketsMutex_);
        for (const auto& write : livePacketsAwaitingAnswer_)
            if (write.kind == kind)
                batches.insert(batches.end(), write.batches.begin(), write.batches.end());
        std::erase_if(livePacketsAwaitingAnswer_,
                      [kind](const LiveWrite& write) { return write.kind == kind; });
    }
    packetOfBatchesEnded(batches, false);
}

void VLBTLEDisplayGLANXService::livePacketsGoWithTheScreen() {
    std::vector<std::string> batches;
    std::vector<std::pair<std::string, uint64_t>> loads;
    std::vector<std::pair<std::string, AskedState>> asks;
    {
        std::lock_guard<std::mutex> order(livePacketsMutex_);
        for (const auto& write : livePacketsAwaitingAnswer_) {
            if (write.kind != LivePacket::Element)
                continue;
            batches.insert(batches.end(), write.batches.begin(), write.batches.end());
            for (const auto& batch : write.batches)
                loads.emplace_back(batch, write.load);
            asks.insert(asks.end(), write.asks.begin(), write.asks.end());
        }
        std::erase_if(livePacketsAwaitingAnswer_,
                      [](const LiveWrite& write) { return write.kind == LivePacket::Element; });
    }
    {
        std::lock_guard<std::mutex> lock(completionMutex_);
        for (const auto& [batch, load] : loads) {
            if (!updateCompletionBlocks_.count(batch))
                continue;
            // A batch with packets of two loads: the older one's screen never goes up.
            auto [found, added] = batchesAwaitingScreen_.emplace(batch, ScreenAwaited{load, {}});
            if (!added && found->second.load != load)
                found->second.load = std::min(found->second.load, load);
        }
        for (const auto& [batch, asked] : asks) {
            auto found = batchesAwaitingScreen_.find(batch);
            if (found != batchesAwaitingScreen_.end())
                found->second.asked.push_back(asked);
        }
    }
    // Their slots are free; whether they were delivered is known once the screen is up.
    packetOfBatchesEnded(batches, true);
}

void VLBTLEDisplayGLANXService::didWriteDataTransferCharacteristic(VLBTLEDataTransferCh& transfer,
                                                                   bool taken) {
    // The answer is its write's: a live packet's frees its kind's slot; one of an upload packet,
    // or of a packet given up already (timed out, say), is the answer of no packet waiting.
    auto write = transfer.takeWriteAnswer();
    if (!write)
        return;
    std::optional<LiveWrite> answered;
    {
        std::lock_guard<std::mutex> waiting(livePacketsMutex_);
        auto found =
            std::find_if(livePacketsAwaitingAnswer_.begin(), livePacketsAwaitingAnswer_.end(),
                         [&](const LiveWrite& w) { return w.write == *write; });
        if (found != livePacketsAwaitingAnswer_.end()) {
            answered = std::move(*found);
            livePacketsAwaitingAnswer_.erase(found);
        }
    }
    if (!answered)
        return;
    if (taken)
        displayTookTexts(answered->texts, answered->screen);
    // The display has taken the packet (or refused it): its batches hear so.
    packetOfBatchesEnded(answered->batches, taken);
    if (!elementUpdateQueue_ || !pageUpdateQueue_)
        return;
    auto weak = weakSelf();
    if (answered->kind == LivePacket::Element) {
        elementUpdateQueue_->async([weak] {
            auto self = weak.lock();
            if (!self || self->sentUpdatePacketCount_ <= 0)
                return;
            --self->sentUpdatePacketCount_;
            {
                std::lock_guard<std::mutex> dates(self->datesMutex_);
                self->timeoutDate_.reset();
            }
            self->updatePendingElements();
        });
    } else {
        pageUpdateQueue_->async([weak] {
            auto self = weak.lock();
            if (!self || self->pageUpdateSentCount_ <= 0)
                return;
            --self->pageUpdateSentCount_;
            {
                std::lock_guard<std::mutex> dates(self->datesMutex_);
                self->pageUpdateTimeoutDate_.reset();
            }
            self->updatePendingPages();
        });
    }
}

std::optional<platform::MonoTime> VLBTLEDisplayGLANXService::newestElementPacketSent() {
    std::lock_guard<std::mutex> order(livePacketsMutex_);
    for (auto write = livePacketsAwaitingAnswer_.rbegin(); write != livePacketsAwaitingAnswer_.rend();
         ++write)
        if (write->kind == LivePacket::Element)
            return write->sentAt;
    return std::nullopt;
}

void VLBTLEDisplayGLANXService::sendElementUpdatesWatchdogTimerFired() {
    auto weak = weakSelf();
    elementUpdateQueue_->async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        const auto sent = self->newestElementPacketSent();
        std::optional<platform::MonoTime> due;
        {
            std::lock_guard<std::mutex> dates(self->datesMutex_);
            due = self->timeoutDate_;
            // A packet sent less than its wait ago is not given up by this tick: its answer may
            // still come (the display takes it, and its batches are delivered). It is given up,
            // as the second packet would be, once its wait has passed twice.
            if (!due && self->sentUpdatePacketCount_ != 0 && sent &&
                platform::Clock::now() - *sent < kPacketTimeout) {
                self->timeoutDate_ = *sent + kPacketTimeout;
                return;
            }
        }
        if (!due && self->sentUpdatePacketCount_ != 0)
            self->pendingElementCountTimeout();
        else if (due && platform::Clock::now() - *due > kPacketTimeout)
            self->pendingElementCountTimeout();
    });
}

void VLBTLEDisplayGLANXService::pageUpdatesWatchdogTimerFired() {
    auto weak = weakSelf();
    pageUpdateQueue_->async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        std::optional<platform::MonoTime> due;
        {
            std::lock_guard<std::mutex> dates(self->datesMutex_);
            due = self->pageUpdateTimeoutDate_;
        }
        if (!due && self->pageUpdateSentCount_ != 0)
            self->pendingPageCountTimeout();
        else if (due && platform::Clock::now() - *due > kPacketTimeout)
            self->pendingPageCountTimeout();
    });
}

void VLBTLEDisplayGLANXService::forgetShownTexts() {
    std::lock_guard<std::mutex> lock(shownTextsMutex_);
    shownTexts_.clear();
    ++screenUploads_;
}
