#pragma once
// The connector's ANT-FS request and release path: an application names a device kind and
// receives the device object later on the main thread; it gives the object back when done.
// The connector supplies what this path needs of it through the hooks.

#include <functional>
#include <memory>
#include <mutex>

#include "VLConnector/ant/antfs/VLAntFSDevice.h"

class VLAntControllerImpl;

class VLAntFSDeviceRequests {
  public:
    struct Hooks {
        // Connector state bit 0x02 (ANT ready).
        std::function<bool()> isAntReady;
        // Connector state bit 0x01 (the ANT adapter is there).
        std::function<bool()> isAntAdapterAttached;
        // Resets the connector's connections and takes the ANT side back to ready (after a
        // release).
        std::function<void()> resetConnections;
        // Resets them and leaves the ANT side resetting: a link is about to take channel 0,
        // and the ANT side's own start-up would take it back.
        std::function<void()> resetConnectionsForLink;
        std::function<std::shared_ptr<VLAntControllerImpl>()> antController;
        // state = (state & ~0x06) | 0x04, reported to the connector's delegate on main.
        std::function<void()> markAntResetting;
    };

    explicit VLAntFSDeviceRequests(Hooks hooks) : hooks_(std::move(hooks)) {}

    // False when ANT is not ready, the delegate takes no devices, the kind is unknown, or an
    // earlier request is still to be answered (a release meanwhile does not end it early).
    // Every accepted request is answered once, on the main thread: with the device object, or
    // with none and NO when no link could be made, when the link was lost before it was handed
    // out, or when a release cancelled the request meanwhile.
    bool requestAntFSDevice(int32_t kind, VLAntFSDeviceDelegate* delegate);
    // A release that is taken also cancels a request still to be answered. False with no
    // device, or one given back before: nothing is given back again, nothing reset, and a
    // request still to be answered is left to its answer.
    bool releaseAntFSDevice(const std::shared_ptr<VLAntFSDevice>& device);
    VLAntFSDeviceDelegate* pendingDelegate() const;

  private:
    void initAFSDevice(const std::shared_ptr<VLAntFSDevice>& device, int32_t mode);
    void delegateAFSDeviceInstanceCreated(const std::shared_ptr<VLAntFSDevice>& device);
    // Closes a device's link on a worker and takes the ANT side back to ready.
    void giveBack(const std::shared_ptr<VLAntFSDevice>& device);

    Hooks hooks_;
    mutable std::mutex mutex_;
    VLAntFSDeviceDelegate* fsDelegate_ = nullptr;  // cleared by a release
    VLAntFSDeviceDelegate* requester_ = nullptr;   // owed the answer until it is given
};
