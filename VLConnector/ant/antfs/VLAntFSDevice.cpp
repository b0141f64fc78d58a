#include "VLConnector/ant/antfs/VLAntFSDevice.h"

#include <mutex>
#include <utility>

namespace {
std::mutex closerMutex;
VLAntFSDevice::ChannelCloser& closer() {
    static VLAntFSDevice::ChannelCloser c;
    return c;
}
}  // namespace

void VLAntFSDevice::setChannelCloser(ChannelCloser c) {
    std::lock_guard<std::mutex> lock(closerMutex);
    closer() = std::move(c);
}

VLAntFSDevice::~VLAntFSDevice() {
    std::shared_ptr<VLAntFSChannel> channel;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        channel = std::move(antFSChannel_);
    }
    if (channel) {
        ChannelCloser c;
        {
            std::lock_guard<std::mutex> lock(closerMutex);
            c = closer();
        }
        if (c)
            c(std::move(channel));
        else
            channel->close();
    }
}

void VLAntFSDevice::setAntFSChannel(std::shared_ptr<VLAntFSChannel> channel) {
    std::lock_guard<std::mutex> lock(linkMutex_);
    antFSChannel_ = std::move(channel);
}

std::shared_ptr<VLAntFSChannel> VLAntFSDevice::antFSChannel() const {
    std::lock_guard<std::mutex> lock(linkMutex_);
    return antFSChannel_;
}

std::shared_ptr<VLAntControllerImpl> VLAntFSDevice::antController() const {
    std::lock_guard<std::mutex> lock(linkMutex_);
    return antController_;
}

void VLAntFSDevice::setAntController(std::shared_ptr<VLAntControllerImpl> controller) {
    std::lock_guard<std::mutex> lock(linkMutex_);
    antController_ = std::move(controller);
}

void VLAntFSDevice::setDelegate(VLAntFSDeviceDelegate* delegate) {
    DSIDeliveryGate::Change change(delegateGate_);
    delegate_ = delegate;
}

bool VLAntFSDevice::markGivenBack() {
    if (givenBack_.exchange(true))
        return false;
    // The link is closed later, on a worker: until then a request under way may still end, but
    // none follows it.
    if (auto channel = antFSChannel())
        channel->askNothingMore();
    return true;
}

void VLAntFSDevice::close() {
    // The kind lets go of the link as its owner first (news under way is waited for), so that
    // nothing the link still has to tell reaches a device that may be gone by then.
    auto channel = antFSChannel();
    setAntFSChannel(nullptr);
    if (channel)
        channel->close();
}
