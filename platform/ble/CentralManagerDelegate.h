#pragma once
// Events of a central manager, delivered on the queue it was created with, one at a time and
// never inside the call that caused them. Every method but the state report is optional.

#include <memory>
#include <vector>

#include "platform/ble/Types.h"

namespace platform::ble {

class CentralManager;
class Peripheral;

class CentralManagerDelegate {
  public:
    virtual ~CentralManagerDelegate() = default;

    // After creation and on every change of central->state().
    virtual void centralManagerDidUpdateState(const std::shared_ptr<CentralManager>& central) = 0;

    virtual void centralManagerDidDiscoverPeripheral(const std::shared_ptr<CentralManager>& central,
                                                     const std::shared_ptr<Peripheral>& peripheral,
                                                     const AdvertisementData& advertisementData,
                                                     int rssi) {}
    virtual void centralManagerDidConnectPeripheral(const std::shared_ptr<CentralManager>& central,
                                                    const std::shared_ptr<Peripheral>& peripheral) {
    }
    virtual void centralManagerDidFailToConnectPeripheral(
        const std::shared_ptr<CentralManager>& central,
        const std::shared_ptr<Peripheral>& peripheral, const Error* error) {}
    // Reports the end of a link that was up, whether the central or the peripheral ended it.
    virtual void centralManagerDidDisconnectPeripheral(
        const std::shared_ptr<CentralManager>& central,
        const std::shared_ptr<Peripheral>& peripheral, const Error* error) {}
    // Answers of the asynchronous retrieval forms (see the library's central-manager shims).
    virtual void centralManagerDidRetrievePeripherals(
        const std::shared_ptr<CentralManager>& central,
        const std::vector<std::shared_ptr<Peripheral>>& peripherals) {}
    virtual void centralManagerDidRetrieveConnectedPeripherals(
        const std::shared_ptr<CentralManager>& central,
        const std::vector<std::shared_ptr<Peripheral>>& peripherals) {}
};

}  // namespace platform::ble
