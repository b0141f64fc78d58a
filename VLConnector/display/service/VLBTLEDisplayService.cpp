#include "VLConnector/display/service/VLBTLEDisplayService.h"

#include <algorithm>
#include <cmath>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Scheduler.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kPageReportLockTimeout = 5s;
constexpr auto kNavigationLockTimeout = 1s;
}  // namespace

VLBTLEDisplayService::VLBTLEDisplayService() = default;

std::unique_lock<platform::TimedMutex> VLBTLEDisplayService::lockConfigurationWithin(
    platform::Duration timeout) const {
    if (platform::scheduler::mode() == platform::scheduler::Mode::Manual)
        return std::unique_lock<platform::TimedMutex>(configurationLock_, std::try_to_lock);
    return std::unique_lock<platform::TimedMutex>(configurationLock_, timeout);
}

VLBTLEDisplayService::~VLBTLEDisplayService() {
    hideAlertCall_.cancel();
    if (autoPageScrollTimer_)
        autoPageScrollTimer_->invalidate();
}

std::shared_ptr<VLDisplayConnectionDelegate> VLBTLEDisplayService::delegate() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return delegate_;
}

void VLBTLEDisplayService::setDelegate(std::shared_ptr<VLDisplayConnectionDelegate> delegate) {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    delegate_ = std::move(delegate);
}

void VLBTLEDisplayService::withDelegate(
    const std::function<void(VLDisplayConnectionDelegate&)>& call) const {
    if (auto d = delegate())
        tellDelegate(*d, call);
}

void VLBTLEDisplayService::tellDelegate(
    VLDisplayConnectionDelegate& delegate,
    const std::function<void(VLDisplayConnectionDelegate&)>& call) {
    try {
        call(delegate);
    } catch (const std::exception& e) {
        VL_DEBUG_LOG("ERROR: the display connection's delegate threw: %s", e.what());
    } catch (...) {
        VL_DEBUG_LOG("ERROR: the display connection's delegate threw");
    }
}

std::vector<std::string> VLBTLEDisplayService::recomendedPageKeysToUpdate() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return recomendedPageKeysToUpdate_;
}

std::optional<std::string> VLBTLEDisplayService::previousPageKey() const {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return previousPageKey_;
}

std::optional<std::string> VLBTLEDisplayService::currentPageKeyBeforeAlert() const {
    std::unique_lock<platform::TimedMutex> lock(configurationLock_);
    return currentPageKeyBeforeAlert_;
}

uint8_t VLBTLEDisplayService::currentPageBinaryKeyBeforeAlert() const {
    std::unique_lock<platform::TimedMutex> lock(configurationLock_);
    return currentPageBinaryKeyBeforeAlert_;
}

std::shared_ptr<VLDisplayPage> VLBTLEDisplayService::currentPage() const {
    std::unique_lock<platform::TimedMutex> lock(configurationLock_);
    return currentPage_;
}

std::shared_ptr<VLDisplayConfiguration> VLBTLEDisplayService::configuration() const {
    std::unique_lock<platform::TimedMutex> lock(configurationLock_);
    return configuration_;
}

std::shared_ptr<VLDisplayConfiguration> VLBTLEDisplayService::origninalConfiguration() const {
    std::unique_lock<platform::TimedMutex> lock(configurationLock_);
    return origninalConfiguration_;
}

std::shared_ptr<VLDisplayConfiguration> VLBTLEDisplayService::pendingConfiguration() const {
    std::unique_lock<platform::TimedMutex> lock(configurationLock_);
    return pendingConfiguration_;
}

void VLBTLEDisplayService::setPendingConfiguration(std::shared_ptr<VLDisplayConfiguration> c) {
    std::unique_lock<platform::TimedMutex> lock(configurationLock_);
    pendingConfiguration_ = std::move(c);
}

std::optional<std::string> VLBTLEDisplayService::currentPageKey() const {
    auto page = currentPage();
    return page ? page->key() : std::nullopt;
}

void VLBTLEDisplayService::setCurrentPageWithBinaryKey(uint8_t binaryKey) {
    std::optional<std::string> changedKey;
    auto lock = lockConfigurationWithin(kPageReportLockTimeout);
    if (!lock.owns_lock()) {
        VL_DEBUG_LOG("Could not set currentCurrentPage due to configurationLock");
    } else {
        auto page = configuration_ ? configuration_->pageForBinaryKey(binaryKey) : nullptr;
        if (page != currentPage_) {
            if (page && page->hidden()) {
                if (currentPage_ && !currentPage_->hidden()) {
                    currentPageKeyBeforeAlert_ = currentPage_->key();
                    currentPageBinaryKeyBeforeAlert_ = currentPage_->binaryKey();
                }
            } else {
                currentPageKeyBeforeAlert_.reset();
                currentPageBinaryKeyBeforeAlert_ = 255;
            }
            currentPage_ = page;
            std::vector<std::string> keys;
            auto add = [&keys](const std::optional<std::string>& key) {
                if (key && std::find(keys.begin(), keys.end(), *key) == keys.end())
                    keys.push_back(*key);
            };
            if (page) {
                add(page->key());
                if (configuration_->hasHardwareNextPageButton()) {
                    if (auto next = configuration_->pageForBinaryKey(page->nextPageBinaryKey()))
                        add(next->key());
                }
                if (configuration_->hasHardwarePreviousPageButton()) {
                    if (auto prev = configuration_->pageForBinaryKey(page->previousPageBinaryKey()))
                        add(prev->key());
                }
            }
            add(currentPageKeyBeforeAlert_);
            {
                std::lock_guard<std::mutex> fields(fieldsMutex_);
                recomendedPageKeysToUpdate_ = std::move(keys);
            }
            if (page)
                changedKey = page->key();
        }
        lock.unlock();
        if (changedKey)
            dispatchPageChangedKey(*changedKey);
    }
    // Both queues wait for a page shown: they go on once the display reports one.
    updatePendingElements();
    updatePendingPages();
}

bool VLBTLEDisplayService::showPageWithKey(const std::string& key, double timeout) {
    auto lock = lockConfigurationWithin(kPageReportLockTimeout);
    if (!lock.owns_lock())
        return false;
    if (timeout != 0) {
        std::lock_guard<std::mutex> fields(fieldsMutex_);
        hideAlertCall_.cancel();
        if (!previousPageKey_)
            previousPageKey_ = currentPage_ ? currentPage_->key() : std::nullopt;
        auto weak = std::weak_ptr<VLBTLEServiceProcessor>(weak_from_this());
        // A negative or not-a-number time-out hides the page at the next turn.
        double delay = std::isfinite(timeout) && timeout > 0 ? timeout : 0;
        hideAlertCall_ = platform::DispatchQueue::main()->asyncAfter(platform::seconds(delay), [weak] {
            if (auto self = std::static_pointer_cast<VLBTLEDisplayService>(weak.lock()))
                self->hideAlertPage();
        });
    }
    auto page = configuration_ ? configuration_->pageForKey(key) : nullptr;
    uint8_t binaryKey = page ? page->binaryKey() : 255;
    lock.unlock();
    if (binaryKey != 255)
        setCurrentPageWithBinaryKey(binaryKey);
    return false;
}

void VLBTLEDisplayService::hideAlertPage() {
    std::optional<std::string> previous;
    {
        std::lock_guard<std::mutex> fields(fieldsMutex_);
        hideAlertCall_.cancel();
        previous = previousPageKey_;
    }
    if (!previous)
        return;
    showPageWithKey(*previous, 0);
    std::lock_guard<std::mutex> fields(fieldsMutex_);
    previousPageKey_.reset();
}

void VLBTLEDisplayService::nextPage() {
    std::optional<std::string> key;
    {
        auto lock = lockConfigurationWithin(kNavigationLockTimeout);
        if (!lock.owns_lock() || !currentPage_ || !configuration_)
            return;
        if (auto page = configuration_->pageForBinaryKey(currentPage_->nextPageBinaryKey()))
            key = page->key();
    }
    if (key)
        showPageWithKey(*key, 0);
}

void VLBTLEDisplayService::previousPage() {
    std::optional<std::string> key;
    {
        auto lock = lockConfigurationWithin(kNavigationLockTimeout);
        if (!lock.owns_lock() || !currentPage_ || !configuration_)
            return;
        if (auto page = configuration_->pageForBinaryKey(currentPage_->previousPageBinaryKey()))
            key = page->key();
    }
    if (key)
        showPageWithKey(*key, 0);
}

bool VLBTLEDisplayService::setAutoPageScrollWithDelay(double delay) {
    std::lock_guard<std::mutex> fields(fieldsMutex_);
    if (autoPageScrollTimer_) {
        autoPageScrollTimer_->invalidate();
        autoPageScrollTimer_.reset();
    }
    // A not-a-number delay leaves scrolling off like 0; a negative one scrolls at its size.
    if (delay == 0 || std::isnan(delay))
        return true;
    auto weak = std::weak_ptr<VLBTLEServiceProcessor>(weak_from_this());
    autoPageScrollTimer_ =
        platform::Timer::scheduled(platform::seconds(std::abs(delay)), true, [weak] {
            if (auto self = std::static_pointer_cast<VLBTLEDisplayService>(weak.lock()))
                self->autoPageScroll();
        });
    return true;
}

bool VLBTLEDisplayService::isAutoPageScrolling() const {
    std::lock_guard<std::mutex> fields(fieldsMutex_);
    return autoPageScrollTimer_ != nullptr;
}

void VLBTLEDisplayService::autoPageScroll() {
    if (!previousPageKey())
        nextPage();
}

void VLBTLEDisplayService::dispatchPageChangedKey(const std::string& key) {
    if (!connectionComplete_)
        return;
    withDelegate([&key](VLDisplayConnectionDelegate& d) {
        if (d.respondsTo(VLDisplayConnectionOperation::visablePageChanged))
            d.displayConnectionVisablePageChanged(nullptr, key);
    });
}

void VLBTLEDisplayService::prepareForDelete() {
    hideAlertPage();
    {
        std::lock_guard<std::mutex> fields(fieldsMutex_);
        if (autoPageScrollTimer_) {
            autoPageScrollTimer_->invalidate();
            autoPageScrollTimer_.reset();
        }
    }
    VLBTLEServiceProcessor::prepareForDelete();
}

void VLBTLEDisplayService::endUpdatesCompletion(VLDisplayBatchCompletion completion) {
    if (completion)
        platform::DispatchQueue::main()->async(
            [completion = std::move(completion)] { completion(true); });
}

void VLBTLEDisplayService::endUpdatesCompletion(std::function<void()> completion) {
    if (!completion) {
        endUpdatesCompletion(VLDisplayBatchCompletion{});
        return;
    }
    endUpdatesCompletion(
        VLDisplayBatchCompletion([completion = std::move(completion)](bool) { completion(); }));
}
