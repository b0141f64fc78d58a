#pragma once
// A central manager on BlueZ. Its operations post to the backend's bus thread and return at
// once; the backend calls the "bus thread" members below, which deliver the events on the
// central manager's queue.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ble/CentralManager.h"
#include "platform/ble/bluez/ObjectMirror.h"

namespace platform::ble::bluez {

class BluezBackend;
class BluezPeripheral;

class BluezCentral : public CentralManager {
  public:
    BluezCentral(std::shared_ptr<BluezBackend> backend,
                 std::weak_ptr<CentralManagerDelegate> delegate,
                 std::shared_ptr<DispatchQueue> queue);
    ~BluezCentral() override;

    void scanForPeripherals(const std::optional<std::vector<Uuid>>& serviceUuids,
                            ScanOptions options) override;
    void stopScan() override;
    bool isScanning() const override;
    void connectPeripheral(const std::shared_ptr<Peripheral>& peripheral,
                           ConnectOptions options) override;
    void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) override;
    std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(
        const std::vector<Uuid>& serviceUuids) override;
    std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(
        const std::vector<std::string>& identifiers) override;

    // Bus thread.
    // Reports the state unless it was already reported.
    void reportState(CentralState state);
    // The scan of this central manager: none when it does not scan; an empty list for every
    // peripheral.
    std::optional<std::vector<std::string>> scanServices() const;
    // Ends the scan; with a generation, only the scan that was asked with it.
    void endScan(std::optional<uint64_t> generation = std::nullopt);
    // A device advertised: reported when this central manager scans for it.
    void deviceHeard(const std::string& path, const DeviceRecord& device,
                     const std::string& identifier);
    std::shared_ptr<BluezPeripheral> peripheralOn(const std::string& devicePath) const;
    std::shared_ptr<BluezPeripheral> peripheralWithIdentifier(const std::string& identifier) const;
    // It scans or knows a peripheral (found, retrieved or linked): more than the radio's state.
    bool usesTheRadio() const;
    // The adapter in use changed: the scan goes on through the new one, which reports every
    // device it hears anew.
    void scanMoved();
    std::vector<std::shared_ptr<BluezPeripheral>> peripherals() const;
    void reportConnect(const std::shared_ptr<BluezPeripheral>& peripheral);
    void reportDisconnect(const std::shared_ptr<BluezPeripheral>& peripheral,
                          std::optional<Error> error);
    void reportFailedConnection(const std::shared_ptr<BluezPeripheral>& peripheral,
                                const Error& error);

  private:
    std::shared_ptr<BluezPeripheral> peripheralFor(const std::string& identifier,
                                                   const std::string& devicePath,
                                                   const std::optional<std::string>& name);
    std::shared_ptr<BluezPeripheral> ownPeripheral(const std::shared_ptr<Peripheral>& peripheral);

    const std::shared_ptr<BluezBackend> backend_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<BluezPeripheral>> peripherals_;  // by identifier
    bool scanning_ = false;
    std::vector<Uuid> scanFilter_;  // empty: every peripheral
    bool allowDuplicates_ = false;
    uint64_t scanGeneration_ = 0;  // counts the scans asked
    std::set<std::string> reported_;
    std::optional<CentralState> reportedState_;
};

// The advertisement of a device as the central role reports it.
AdvertisementData advertisementOf(const DeviceRecord& device);

}  // namespace platform::ble::bluez
