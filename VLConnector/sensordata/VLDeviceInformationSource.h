#pragma once
// What a device record reads of a connection to refresh itself. Sensor connections adopt it.

#include <memory>

#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLGenericDevice.h"
#include "VLConnector/settings/VLConnectionIdentity.h"

class VLDeviceInformationSource : public VLConnectionIdentity {
  public:
    virtual bool isBTLEConnection() const = 0;
    virtual VLSensorConnectionStatus connectionStatus() const = 0;
    // On ANT the share of recently received messages (0 to 1); on Bluetooth LE the last RSSI
    // of the link; kNoSignal without a link (or without a transport at all), on either radio.
    virtual float signalEfficiency() const = 0;
    static constexpr float kNoSignal = -1.0f;
    virtual std::shared_ptr<VLGenericDevice> getDevice() const = 0;
    virtual std::shared_ptr<VLBTLECommonData> getBTLECommonData() const = 0;
    virtual std::shared_ptr<VLCommonData> getANTCommonData() const = 0;
};
