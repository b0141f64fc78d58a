#pragma once
// The processor of the standard Device Information service (0x180A): reads every characteristic
// once and keeps the strings and the system id for the common data and the firmware check.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/btle/transport/VLBTLEProcessorRoles.h"

class VLBTLEDeviceInfoService : public VLBTLEServiceProcessor, public VLBTLEDeviceInfoProvider {
  public:
    using OptionalString = std::optional<std::string>;

    VLBTLEDeviceInfoService();

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    void configureCommonData(VLBTLECommonData& commonData) override;

    OptionalString manufacturerName() const;
    OptionalString modelNumber() const;
    OptionalString serialNumber() const override;
    OptionalString hardwareRevision() const;
    OptionalString firmwareRevision() const override;
    OptionalString softwareRevision() const;
    // Every bit set until read.
    uint64_t ullSystemId() const;

  private:
    mutable std::mutex mutex_;  // values arrive on the Bluetooth queue, snapshots read them
    OptionalString manufacturerName_;
    OptionalString modelNumber_;
    OptionalString serialNumber_;
    OptionalString hardwareRevision_;
    OptionalString firmwareRevision_;
    OptionalString softwareRevision_;
    uint64_t ullSystemId_ = UINT64_MAX;
};
