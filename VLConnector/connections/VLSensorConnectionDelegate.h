#pragma once
// The three protocols around a sensor connection: the application's delegate, the transport
// link that serves a child (an ANT channel or a Bluetooth LE peripheral connection), and the
// child-to-parent link.

#include <memory>
#include <optional>
#include <string>

#include "VLConnector/core/VLSensorTypes.h"

class VLSensorConnection;
class VLGenericDevice;

// To the application; every operation is optional. Called on the main thread only.
class VLSensorConnectionDelegate {
  public:
    virtual ~VLSensorConnectionDelegate() = default;
    virtual void connectionDidTimeout(const std::shared_ptr<VLSensorConnection>& connection) {}
    virtual void connectionStateChanged(const std::shared_ptr<VLSensorConnection>& connection,
                                        VLSensorConnectionStatus status) {}
    // A device refused this application because another one holds it.
    virtual void connectionRejectedByDeviceNamed(
        const std::shared_ptr<VLSensorConnection>& connection,
        const std::optional<std::string>& deviceName,
        const std::optional<std::string>& appAlreadyConnected) {}
};

// The transport behind a child connection.
class VLSensorConnectionDelegatePrivate {
  public:
    virtual ~VLSensorConnectionDelegatePrivate() = default;
    // Close the link.
    virtual void connectionDisconnectSensor() = 0;
    // The device object behind the link, or none.
    virtual std::shared_ptr<VLGenericDevice> connectionGetDevice() = 0;
    // ANT: share of recently received messages (0 to 1); Bluetooth LE: the last RSSI in dBm.
    virtual float connectionSignalEfficiency() = 0;
};

// Child to parent.
class VLSensorSubConnectionDelegate {
  public:
    virtual ~VLSensorSubConnectionDelegate() = default;
    virtual void subConnectionDidInvalidate(const std::shared_ptr<VLSensorConnection>& child) = 0;
    virtual std::shared_ptr<VLSensorConnection> subConnectionRequestForParent() = 0;
    // Whether the parent ends when `child` does: it is the parent's winner, or the last child
    // the parent still waits on.
    virtual bool subConnectionEndsParent(const VLSensorConnection& child) const = 0;
};
