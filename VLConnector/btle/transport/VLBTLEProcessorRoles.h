#pragma once
// What the device object asks of particular processors beyond the processor base: the device
// information processor's strings and the firmware processor's control-point state. The profile
// and firmware areas implement these on their processors.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VLBTLEServiceProcessor;

class VLBTLEDeviceInfoProvider {
  public:
    virtual ~VLBTLEDeviceInfoProvider() = default;
    virtual std::optional<std::string> firmwareRevision() const = 0;
    virtual std::optional<std::string> serialNumber() const = 0;
};

// The device-info record of the firmware control point.
struct VLFirmwareDeviceInfo {
    uint16_t productId = 0;
    uint8_t vendorId = 0;
    uint8_t hardwareVersion = 0;
    uint16_t modelNumber = 0;
    uint16_t deviceCapabilities = 0;
    uint32_t bootloaderVersion = 0;
    uint8_t platform = 0;
};

class VLBTLEFirmwareServiceLink {
  public:
    virtual ~VLBTLEFirmwareServiceLink() = default;
    virtual bool isFirmwareCharacteristicAvailable() const = 0;
    virtual bool isDeviceInfoReady() const = 0;
    virtual bool isDeviceInfoAvailable() const = 0;
    // The device-info request went out, and neither its reply nor its failure has come.
    virtual bool isDeviceInfoRequestPending() const { return false; }
    virtual std::optional<VLFirmwareDeviceInfo> pstDeviceInfo() const = 0;
    virtual void clearCharacteristicProcessors() = 0;
    virtual void checkFirmwareUpdateStatus(const std::string& firmwareRevision) = 0;
};

// A processor that works through its device's firmware processor: the display service confirms
// the application over the firmware service's connection control point. The device object
// tells it the device's product variant when it creates it, and links it with the firmware
// processor as soon as it has both, whichever came first.
class VLBTLEFirmwareServicePartner {
  public:
    virtual ~VLBTLEFirmwareServicePartner() = default;
    virtual void takeDeviceSensorSubType(int32_t subType) = 0;
    // Becomes the firmware processor's connection delegate and keeps the processor.
    virtual void linkFirmwareServiceProcessor(
        const std::shared_ptr<VLBTLEServiceProcessor>& firmware) = 0;
};
