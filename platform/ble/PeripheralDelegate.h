#pragma once
// Events of one peripheral, delivered on its central manager's queue. Every method is optional.
// An error pointer is null when the operation succeeded.

#include <memory>
#include <vector>

#include "platform/ble/Attributes.h"

namespace platform::ble {

class Peripheral;

class PeripheralDelegate {
  public:
    virtual ~PeripheralDelegate() = default;

    virtual void peripheralDidUpdateName(const std::shared_ptr<Peripheral>& peripheral) {}
    virtual void peripheralDidModifyServices(
        const std::shared_ptr<Peripheral>& peripheral,
        const std::vector<std::shared_ptr<Service>>& invalidatedServices) {}
    virtual void peripheralDidUpdateRSSI(const std::shared_ptr<Peripheral>& peripheral,
                                         const Error* error) {}
    virtual void peripheralDidDiscoverServices(const std::shared_ptr<Peripheral>& peripheral,
                                               const Error* error) {}
    virtual void peripheralDidDiscoverIncludedServices(
        const std::shared_ptr<Peripheral>& peripheral, const std::shared_ptr<Service>& service,
        const Error* error) {}
    virtual void peripheralDidDiscoverCharacteristics(const std::shared_ptr<Peripheral>& peripheral,
                                                      const std::shared_ptr<Service>& service,
                                                      const Error* error) {}
    virtual void peripheralDidUpdateValueForCharacteristic(
        const std::shared_ptr<Peripheral>& peripheral,
        const std::shared_ptr<Characteristic>& characteristic, const Error* error) {}
    virtual void peripheralDidWriteValueForCharacteristic(
        const std::shared_ptr<Peripheral>& peripheral,
        const std::shared_ptr<Characteristic>& characteristic, const Error* error) {}
    virtual void peripheralDidUpdateNotificationState(
        const std::shared_ptr<Peripheral>& peripheral,
        const std::shared_ptr<Characteristic>& characteristic, const Error* error) {}
    virtual void peripheralDidDiscoverDescriptors(
        const std::shared_ptr<Peripheral>& peripheral,
        const std::shared_ptr<Characteristic>& characteristic, const Error* error) {}
    virtual void peripheralDidUpdateValueForDescriptor(
        const std::shared_ptr<Peripheral>& peripheral,
        const std::shared_ptr<Descriptor>& descriptor, const Error* error) {}
    virtual void peripheralDidWriteValueForDescriptor(const std::shared_ptr<Peripheral>& peripheral,
                                                      const std::shared_ptr<Descriptor>& descriptor,
                                                      const Error* error) {}
};

}  // namespace platform::ble
