#pragma once
// Base of every ANT-FS device object an application receives: its delegate, its device kind,
// its ANT-FS link and the ANT controller that lent the link its channel.

#include <atomic>
#include <functional>
#include <memory>

#include "VLConnector/ant/antfs/VLAntFSChannel.h"
#include "VLConnector/ant/antfs/VLAntFSTypes.h"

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
    const std::shared_ptr<VLAntFSChannel>& antFSChannel() const { return antFSChannel_; }
    const std::shared_ptr<VLAntControllerImpl>& antController() const { return antController_; }
    void setAntController(std::shared_ptr<VLAntControllerImpl> c) { antController_ = std::move(c); }
    VLAntFSDeviceDelegate* delegate() const { return delegate_; }
    void setDelegate(VLAntFSDeviceDelegate* delegate) { delegate_ = delegate; }
    int32_t deviceType() const { return deviceType_; }
    // The link mode this kind needs: 1 client, 0 host.
    virtual int32_t linkMode() const { return 0; }
    // Closes the link and drops it.
    virtual void close();
    // True the first time only: a device is given back to the connector once.
    bool markGivenBack() { return !givenBack_.exchange(true); }

  protected:
    VLAntFSDeviceDelegate* delegate_ = nullptr;  // not owned
    int32_t deviceType_ = 0;
    std::shared_ptr<VLAntFSChannel> antFSChannel_;
    std::shared_ptr<VLAntControllerImpl> antController_;

  private:
    std::atomic<bool> givenBack_{false};
};
