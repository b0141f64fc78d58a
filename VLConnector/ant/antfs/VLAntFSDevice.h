#pragma once
// Base of every ANT-FS device object an application receives: its delegate, its device kind,
// its ANT-FS link and the ANT controller that lent the link its channel.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "VLConnector/ant/antfs/VLAntFSChannel.h"
#include "VLConnector/ant/antfs/VLAntFSTypes.h"
#include "ant_lib/system/DSIDeliveryGate.h"

class VLAntControllerImpl;
class VLAntFSDevice;

// The application's side; host managers and client devices extend it.
class VLAntFSDeviceDelegate {
  public:
    virtual ~VLAntFSDeviceDelegate() = default;
    // Whether the delegate takes device objects (a request from one that does not is refused).
    virtual bool implementsInstanceCreated() const { return true; }
    virtual void antFSDeviceInstanceCreated(const std::shared_ptr<VLAntFSDevice>& device,
                                            bool success) {}
};

class VLAntFSDevice : public std::enable_shared_from_this<VLAntFSDevice> {
  public:
    // How a link still attached at destruction is closed: the connector installs one that
    // closes it and resets its connections on a worker; by default it is closed at once.
    using ChannelCloser = std::function<void(std::shared_ptr<VLAntFSChannel>)>;
    static void setChannelCloser(ChannelCloser closer);

    virtual ~VLAntFSDevice();

    virtual void setAntFSChannel(std::shared_ptr<VLAntFSChannel> channel);
    std::shared_ptr<VLAntFSChannel> antFSChannel() const;
    std::shared_ptr<VLAntControllerImpl> antController() const;
    void setAntController(std::shared_ptr<VLAntControllerImpl> controller);
    VLAntFSDeviceDelegate* delegate() const { return delegate_; }
    // From any thread. Once it returns, the delegate it replaced is told nothing more: news being
    // told on another thread is waited for (from inside that news, it goes through at once).
    void setDelegate(VLAntFSDeviceDelegate* delegate);
    int32_t deviceType() const { return deviceType_; }
    // The link mode this kind needs: 1 client, 0 host.
    virtual int32_t linkMode() const { return 0; }
    // Lets go of the link (nothing it has still to tell reaches this device), closes it and
    // drops it.
    virtual void close();
    // True the first time only: a device is given back to the connector once. From then on every
    // request of the device is refused, and its link asks nothing more of the device by itself.
    bool markGivenBack();
    bool isGivenBack() const { return givenBack_; }

  protected:
    // Calls `tell` with the delegate, as a `Delegate`, when there is one: one piece of news, which
    // a change of delegate on another thread waits for.
    template <class Delegate, class Tell>
    void tellDelegate(Tell&& tell) {
        DSIDeliveryGate::Delivery delivery(delegateGate_);
        if (auto* d = dynamic_cast<Delegate*>(delegate_.load()))
            tell(*d);
    }
    // The link of the kind a request asks, or none with the reason in `error`: the device was
    // given back, or has no such link.
    template <class Link>
    std::shared_ptr<Link> linkForRequest(VLError* error) const {
        if (isGivenBack()) {
            VLSetAntFSError(error, VL_ANTFS_ERROR_DEVICE_RELEASED);
            return nullptr;
        }
        auto link = std::dynamic_pointer_cast<Link>(antFSChannel());
        if (!link)
            VLSetAntFSError(error, VL_ANTFS_ERROR_NO_LINK);
        return link;
    }

    int32_t deviceType_ = 0;

  private:
    std::atomic<VLAntFSDeviceDelegate*> delegate_{nullptr};  // not owned
    DSIDeliveryGate delegateGate_;
    // The link and the controller: set on the connector's worker, dropped on the one that gives
    // the device back, read by the application's requests.
    mutable std::mutex linkMutex_;
    std::shared_ptr<VLAntFSChannel> antFSChannel_;
    std::shared_ptr<VLAntControllerImpl> antController_;
    std::atomic<bool> givenBack_{false};
};
