#include "VLConnector/core/VLAPIBlocks.h"

#include <algorithm>

#include "platform/runtime/DispatchQueue.h"

void VLPendingBlock::operator()(bool cancel) {
    // Running also completes the handle, so a later cancel neither runs nor removes it again.
    if (done_.exchange(true))
        return;
    std::function<void()> block = std::move(block_);
    block_ = nullptr;
    if (tracker_)
        tracker_->vlAPIBlocksTrackingDidRemovePendingBlock(shared_from_this());
    if (!cancel && block)
        block();
}

VLAPIBlocksTracker::~VLAPIBlocksTracker() {
    vlapi_cancelAllBlocks(this);
}

void VLAPIBlocksTracker::vlAPIBlocksTrackingDidAddPendingBlock(const VLBlockHandle& handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(handle);
}

void VLAPIBlocksTracker::vlAPIBlocksTrackingDidRemovePendingBlock(const VLBlockHandle& handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(std::remove(pending_.begin(), pending_.end(), handle), pending_.end());
}

std::vector<VLBlockHandle> VLAPIBlocksTracker::vlAPIBlocksTrackingGetPendingBlocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

VLBlockHandle vlapi_performBlock(VLAPIBlocksTracking* tracker, std::function<void()> block,
                                 double delay) {
    if (!block)
        return nullptr;
    auto handle = std::make_shared<VLPendingBlock>(tracker, std::move(block));
    if (tracker)
        tracker->vlAPIBlocksTrackingDidAddPendingBlock(handle);
    platform::DispatchQueue::main()->asyncAfter(platform::seconds(delay),
                                                [handle] { (*handle)(false); });
    return handle;
}

void vlapi_cancelBlock(const VLBlockHandle& handle) {
    if (handle)
        (*handle)(true);
}

void vlapi_cancelAllBlocks(VLAPIBlocksTracking* tracker) {
    if (!tracker)
        return;
    for (const auto& handle : tracker->vlAPIBlocksTrackingGetPendingBlocks()) {
        vlapi_cancelBlock(handle);
    }
}
