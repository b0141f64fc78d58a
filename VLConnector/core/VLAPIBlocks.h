#pragma once
// Cancellable delayed blocks on the main queue, optionally tracked by their owner so that the
// owner can cancel everything it still has pending.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VLAPIBlocksTracking;

// A pending block. Calling it with cancel=true drops it; with cancel=false runs it. Whatever
// happens first wins; later calls do nothing, and the tracker hears of its removal once.
class VLPendingBlock : public std::enable_shared_from_this<VLPendingBlock> {
  public:
    VLPendingBlock(VLAPIBlocksTracking* tracker, std::function<void()> block)
        : tracker_(tracker), block_(std::move(block)) {}
    void operator()(bool cancel);
    bool isDone() const { return done_.load(); }

  private:
    std::atomic<bool> done_{false};
    VLAPIBlocksTracking* tracker_;
    std::function<void()> block_;
};

using VLBlockHandle = std::shared_ptr<VLPendingBlock>;

// An owner that keeps track of its pending blocks. Owners must cancel what is pending before
// they go away (VLAPIBlocksTracker does so in its destructor).
class VLAPIBlocksTracking {
  public:
    virtual ~VLAPIBlocksTracking() = default;
    virtual void vlAPIBlocksTrackingDidAddPendingBlock(const VLBlockHandle& handle) = 0;
    virtual void vlAPIBlocksTrackingDidRemovePendingBlock(const VLBlockHandle& handle) = 0;
    virtual std::vector<VLBlockHandle> vlAPIBlocksTrackingGetPendingBlocks() = 0;
};

// The usual tracker: a list of pending handles, all cancelled on destruction.
class VLAPIBlocksTracker : public VLAPIBlocksTracking {
  public:
    ~VLAPIBlocksTracker() override;
    void vlAPIBlocksTrackingDidAddPendingBlock(const VLBlockHandle& handle) override;
    void vlAPIBlocksTrackingDidRemovePendingBlock(const VLBlockHandle& handle) override;
    std::vector<VLBlockHandle> vlAPIBlocksTrackingGetPendingBlocks() override;

  private:
    std::mutex mutex_;
    std::vector<VLBlockHandle> pending_;
};

// Runs `block` on the main queue after `delay` seconds. `tracker` may be null (an owner that
// does not track). Returns no handle for an empty block.
VLBlockHandle vlapi_performBlock(VLAPIBlocksTracking* tracker, std::function<void()> block,
                                 double delay);

// The object form: the object is kept until the block runs or is cancelled.
template <class T>
VLBlockHandle vlapi_performBlock(VLAPIBlocksTracking* tracker, std::function<void(T)> block,
                                 T object, double delay) {
    if (!block)
        return nullptr;
    return vlapi_performBlock(
        tracker, [block = std::move(block), object = std::move(object)] { block(object); }, delay);
}

void vlapi_cancelBlock(const VLBlockHandle& handle);
// Cancels every pending block of a tracking owner; nothing for null.
void vlapi_cancelAllBlocks(VLAPIBlocksTracking* tracker);
