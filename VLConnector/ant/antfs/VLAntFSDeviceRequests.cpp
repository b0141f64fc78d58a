#include "VLConnector/ant/antfs/VLAntFSDeviceRequests.h"

#include <utility>

#include "VLConnector/ant/antfs/VLAntFSClientChannel.h"
#include "VLConnector/ant/antfs/VLAntFSHostChannel.h"
#include "VLConnector/ant/antfs/VLAntFSManagers.h"
#include "VLConnector/ant/radio/VLAntControllerImpl.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "platform/runtime/DispatchQueue.h"

VLAntFSDeviceDelegate* VLAntFSDeviceRequests::pendingDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fsDelegate_;
}

bool VLAntFSDeviceRequests::requestAntFSDevice(int32_t kind, VLAntFSDeviceDelegate* delegate) {
    if (!(hooks_.isAntReady && hooks_.isAntReady()) || !delegate ||
        !delegate->implementsInstanceCreated())
        return false;
    auto device = VLCreateAntFSDevice(kind);
    if (!device)
        return false;
    const int32_t mode = VLAPIUtilities::modeForAntFSDeviceType(kind);
    {
        // One at a time: a second worker would hand its link to nobody and its delivery would
        // take the first requester's place.
        std::lock_guard<std::mutex> lock(mutex_);
        if (requester_)
            return false;
        requester_ = delegate;
        fsDelegate_ = delegate;
    }
    platform::DispatchQueue::global()->async([this, device, mode] { initAFSDevice(device, mode); });
    return true;
}

void VLAntFSDeviceRequests::initAFSDevice(const std::shared_ptr<VLAntFSDevice>& device,
                                          int32_t mode) {
    if (hooks_.resetConnectionsForLink)
        hooks_.resetConnectionsForLink();
    auto controller = hooks_.antController ? hooks_.antController() : nullptr;
    std::shared_ptr<VLAntChannel> link;
    if (controller && (mode == 0 || mode == 1)) {
        link = controller->swapInAntFSChannel(
            [mode](VLAntChannelDelegate* d, uint8_t channel) -> std::shared_ptr<VLAntChannel> {
                if (mode == 1)
                    return VLAntFSClientChannel::initWithDelegate(d, channel);
                return VLAntFSHostChannel::initWithDelegate(d, channel);
            });
    }
    std::shared_ptr<VLAntFSDevice> created;
    if (auto fsLink = std::dynamic_pointer_cast<VLAntFSChannel>(link)) {
        device->setAntFSChannel(fsLink);
        device->setAntController(controller);
        created = device;
    } else if (hooks_.resetConnections) {
        hooks_.resetConnections();  // no link holds the radio: the ANT side comes back
    }
    platform::DispatchQueue::main()->async(
        [this, created] { delegateAFSDeviceInstanceCreated(created); });
}

void VLAntFSDeviceRequests::delegateAFSDeviceInstanceCreated(
    const std::shared_ptr<VLAntFSDevice>& device) {
    VLAntFSDeviceDelegate* requester;
    bool cancelled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requester = std::exchange(requester_, nullptr);
        cancelled = fsDelegate_ == nullptr;
        fsDelegate_ = nullptr;
    }
    // A link that a reset took back before it was handed out is of no use to anyone, nor is one
    // made while the adapter went (no reset road saw it lent, to take it back).
    auto link = device ? device->antFSChannel() : nullptr;
    const bool adapter = !hooks_.isAntAdapterAttached || hooks_.isAntAdapterAttached();
    const bool usable = device && !cancelled && link && !link->isClosed() && adapter;
    if (device && !usable)
        giveBack(device);
    if (!requester)
        return;
    if (usable)
        device->setDelegate(requester);
    if (requester->implementsInstanceCreated())
        requester->antFSDeviceInstanceCreated(usable ? device : nullptr, usable);
}

bool VLAntFSDeviceRequests::releaseAntFSDevice(const std::shared_ptr<VLAntFSDevice>& device) {
    // A device given back before holds nothing of the radio any more: giving it back again
    // would only reset the connections of whatever uses the radio now. A release refused so
    // changes nothing, a request still to be answered included.
    if (!device || !device->markGivenBack())
        return false;
    {
        // A request still to be answered is cancelled: it is answered NO once its worker ends.
        std::lock_guard<std::mutex> lock(mutex_);
        fsDelegate_ = nullptr;
    }
    device->setDelegate(nullptr);
    giveBack(device);
    return true;
}

void VLAntFSDeviceRequests::giveBack(const std::shared_ptr<VLAntFSDevice>& device) {
    platform::DispatchQueue::global()->async([this, device] {
        // A link a reset took back is closed by that reset, which brings the ANT side back: giving
        // it back afterwards restarts nothing (sensors connected since stay connected).
        auto link = device->antFSChannel();
        const bool takenBack = link && link->isLost();
        if (!takenBack && hooks_.markAntResetting)
            hooks_.markAntResetting();
        device->close();
        if (!takenBack && hooks_.resetConnections)
            hooks_.resetConnections();
    });
}
