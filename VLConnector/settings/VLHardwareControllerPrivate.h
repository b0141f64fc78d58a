#pragma once
// The abstract ANT hardware controller: one ANT transport (the USB adapter or the Bluetooth LE
// bridge) that opens a session with the ANT library and hands it to the ANT controller.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "VLConnector/settings/VLAntSessionGate.h"

class VLANTLib;
class VLMeltraInfo;
class VLHardwareControllerPrivate;

// What a hardware controller needs of the ANT controller it feeds: the ANT controller adopts it.
class VLAntLibClient {
  public:
    virtual ~VLAntLibClient() = default;
    // Attaches (or, with none, detaches) the library through which the radio is reached.
    virtual void setAntLib(std::shared_ptr<VLANTLib> antLib) = 0;
};

class VLHardwareControllerDelegate {
  public:
    virtual ~VLHardwareControllerDelegate() = default;
    // adapterInfo is none from the USB controller.
    virtual void hardwareController(VLHardwareControllerPrivate* controller,
                                    std::shared_ptr<VLMeltraInfo> adapterInfo) = 0;
    virtual void hardwareControllerDeviceDisconnected(VLHardwareControllerPrivate* controller) = 0;
    // Whether the delegate took the reset (it was not resetting already).
    virtual bool hardwareControllerReset() = 0;
    virtual void hardwareControllerDidConnectMeltra(VLHardwareControllerPrivate* controller) {}
    virtual void hardwareControllerDidDisconnectMeltra(VLHardwareControllerPrivate* controller) {}
};

class VLHardwareControllerPrivate {
  public:
    // The delegate (the connector) is not owned and outlives the controller.
    VLHardwareControllerPrivate(VLHardwareControllerDelegate* delegate,
                                std::shared_ptr<VLAntLibClient> antController);
    virtual ~VLHardwareControllerPrivate() = default;

    VLHardwareControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(VLHardwareControllerDelegate* delegate) { delegate_ = delegate; }

    // Read from the library's message thread as well as the main thread.
    std::shared_ptr<VLAntLibClient> antController() const;
    // Keeps the new controller and hands it this transport's current library.
    void setAntController(std::shared_ptr<VLAntLibClient> antController);

    std::shared_ptr<VLANTLib> antLib() const;
    bool isDeviceConnected() const { return isDeviceConnected_; }

    // Opens a session with USB stick `deviceNumber`; only the USB adapter's controller can.
    virtual bool openUSBSession(uint32_t baudRate, uint8_t deviceNumber) { return false; }
    virtual void closeSession() {}
    virtual void prepareForBackground() {}
    virtual bool reset() { return false; }
    // Whether, after a reset that answered YES, the transport reports its device again once the
    // radio is back (hardwareController with the delegate). Otherwise the radio has restarted
    // by the time reset() returns.
    virtual bool reportsDeviceAgainAfterReset() const { return false; }

  protected:
    void setAntLib(std::shared_ptr<VLANTLib> antLib);
    void setIsDeviceConnected(bool connected) { isDeviceConnected_ = connected; }
    // Every transport numbers its sessions and hands what a session received to the ANT
    // controller through this gate, so that nothing of an ended session reaches a channel.
    VLAntSessionGate& sessions() const { return sessions_; }

  private:
    VLHardwareControllerDelegate* delegate_ = nullptr;
    mutable std::mutex mutex_;  // the two links below; nothing is called while it is held
    std::shared_ptr<VLAntLibClient> antController_;
    std::shared_ptr<VLANTLib> antLib_;
    std::atomic<bool> isDeviceConnected_{false};
    mutable VLAntSessionGate sessions_;
};
