#pragma once
// The few central-role operations the transport uses beyond the platform's own: connection
// state, a stable identifier, the helper queue of a central manager, and the retrievals whose
// answers arrive through the central manager's delegate in order with its other events.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/CentralManager.h"

// The peripheral is connected; NO for none.
bool VL_isConnected(const std::shared_ptr<platform::ble::Peripheral>& peripheral);
// The peripheral's identifier: the same text on every call for the same peripheral.
std::optional<std::string> VL_identifier(
    const std::shared_ptr<platform::ble::Peripheral>& peripheral);

// The queue on which the retrieval tasks of a central manager run (main queue when none is set).
// Setting none removes the association.
void VL_setQueueForHelpers(const std::shared_ptr<platform::ble::CentralManager>& central,
                           std::shared_ptr<platform::DispatchQueue> queue);
std::shared_ptr<platform::DispatchQueue> VL_queueForHelpers(
    const std::shared_ptr<platform::ble::CentralManager>& central);

// Retrieves the connected peripherals that offer any supported service; the answer reaches the
// delegate as centralManagerDidRetrieveConnectedPeripherals, on the helper queue.
void VL_retrieveConnectedPeripherals(const std::shared_ptr<platform::ble::CentralManager>& central);
// Retrieves known peripherals by identifier text. A string that is no identifier is logged
// ("Failed to create NSUUID when retrieving peripherals. ...") and skipped; the answer reaches
// the delegate as centralManagerDidRetrievePeripherals, on the helper queue.
void VL_retrievePeripherals(const std::shared_ptr<platform::ble::CentralManager>& central,
                            const std::vector<std::string>& uuidStrings);
