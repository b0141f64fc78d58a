#pragma once
// What a sensor connection asks of the Bluetooth LE device object behind it. The device object
// lives in a higher layer and adopts these; the connection finds them by a cast of its device.

#include <cstdint>
#include <memory>
#include <string>

class VLBTLECommonData;
class VLBTLEServiceProcessor;

// A Bluetooth LE serial transport able to carry the ANT bridge (a display or serial data
// transfer service). The connection tells it when the link comes and goes.
class VLSerialTransferTransportDelegate {
  public:
    virtual ~VLSerialTransferTransportDelegate() = default;
    virtual void transportConnected() = 0;
    virtual void transportDisconnected(bool interrupted) = 0;
    virtual bool isTransportAvailible() const = 0;
};

class VLBTLEDeviceLink {
  public:
    virtual ~VLBTLEDeviceLink() = default;
    // The processor registered for a service's 16-bit catalogue number, or none.
    virtual std::shared_ptr<VLBTLEServiceProcessor> serviceProcessorForServiceNumber(
        uint16_t serviceNumber) = 0;
    // The bridge transport of the device, or none.
    virtual std::shared_ptr<VLSerialTransferTransportDelegate> transportForAntBridge() = 0;
    // Fills the device's name, appearance, device information and battery values.
    virtual void fillCommonData(VLBTLECommonData& data) = 0;
};

// A device whose values change on its radio's queue offers them here, safe to read from any
// thread (the generic device's plain fields are not); the connection prefers these.
class VLDeviceLiveState {
  public:
    virtual ~VLDeviceLiveState() = default;
    virtual bool hasDataNow() const = 0;
    virtual double lastMessageTimeNow() const = 0;
    virtual int32_t sensorSubTypeNow() const = 0;
};
