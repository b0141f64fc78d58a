#pragma once
// What a service processor asks of its owner (the device object). Every method is optional.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "VLConnector/core/VLError.h"
#include "VLConnector/sensordata/VLBTLECommonData.h"

class VLBTLEServiceProcessor;

class VLBTLEServiceDelegate {
  public:
    virtual ~VLBTLEServiceDelegate() = default;

    // The device turned the application away; `userInfo` names what the device told of it
    // ("deviceName", "CFBundleDisplayName" of the application it serves), when known.
    virtual void btleServiceDidReceiveConnectionRefusedEvent(
        VLBTLEServiceProcessor& service, const VLError& error,
        const std::map<std::string, std::string>& userInfo) {}
    virtual void btleServiceDidReceiveFirmwareRevision(VLBTLEServiceProcessor& service,
                                                       const std::string& revision) {}
    virtual void btleServiceDidReceiveDeviceInfoResponse(VLBTLEServiceProcessor& service,
                                                         bool success) {}
    // The device-info request failed, or its reply cannot arrive: none will come.
    virtual void btleServiceDeviceInfoRequestDidFail(VLBTLEServiceProcessor& service) {}
    virtual void btleServiceRequestsCommonDataConfiguration(VLBTLEServiceProcessor& service,
                                                            VLBTLECommonData& commonData) {}
    virtual std::optional<std::string> btleServiceWantsDeviceName(VLBTLEServiceProcessor& service) {
        return std::nullopt;
    }
    virtual std::optional<std::string> btleServiceWantsDeviceUUIDString(
        VLBTLEServiceProcessor& service) {
        return std::nullopt;
    }
    virtual std::optional<std::string> btleServiceWantsFirmwareRevision(
        VLBTLEServiceProcessor& service) {
        return std::nullopt;
    }
    virtual uint32_t btleServiceWantsHardwareVersion(VLBTLEServiceProcessor& service) { return 0; }
    virtual uint32_t btleServiceWantsProductId(VLBTLEServiceProcessor& service) { return 0; }
    virtual std::optional<std::string> btleServiceWantsSerialNumber(
        VLBTLEServiceProcessor& service) {
        return std::nullopt;
    }
};
