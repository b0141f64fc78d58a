#pragma once
// A central manager on the simulated radio.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ble/CentralManager.h"
#include "sim/ble/Repeater.h"
#include "sim/ble/World.h"

namespace sim::ble {

class SimPeripheral;

class SimCentral : public platform::ble::CentralManager {
  public:
    SimCentral(std::weak_ptr<World> world,
               std::weak_ptr<platform::ble::CentralManagerDelegate> delegate,
               std::shared_ptr<platform::DispatchQueue> queue);
    ~SimCentral() override;

    void scanForPeripherals(const std::optional<std::vector<Uuid>>& serviceUuids,
                            platform::ble::ScanOptions options) override;
    void stopScan() override;
    bool isScanning() const override;
    void connectPeripheral(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                           platform::ble::ConnectOptions options) override;
    void cancelPeripheralConnection(
        const std::shared_ptr<platform::ble::Peripheral>& peripheral) override;
    std::vector<std::shared_ptr<platform::ble::Peripheral>> retrieveConnectedPeripherals(
        const std::vector<Uuid>& serviceUuids) override;
    std::vector<std::shared_ptr<platform::ble::Peripheral>> retrievePeripherals(
        const std::vector<std::string>& identifiers) override;

    // From the world.
    void worldStateChanged(CentralState state);
    void worldDroppedLink(const std::string& identifier);
    void worldRedescribed(const std::string& identifier);

    // From the peripherals: the link ended, so the peripheral may be reported again.
    void forgetReported(const std::string& identifier);
    void reportDisconnect(const std::shared_ptr<SimPeripheral>& peripheral,
                          std::optional<platform::ble::Error> error);
    void reportConnect(const std::shared_ptr<SimPeripheral>& peripheral);
    std::shared_ptr<World> world() const { return world_.lock(); }
    // This central's peripheral of `identifier`, none when it never heard of it.
    std::shared_ptr<SimPeripheral> knownPeripheral(const std::string& identifier) const;

  private:
    std::shared_ptr<SimPeripheral> peripheralFor(const std::string& identifier);
    std::shared_ptr<SimPeripheral> ownPeripheral(
        const std::shared_ptr<platform::ble::Peripheral>& peripheral);
    void scanTick();
    void stopScanLocked();

    std::weak_ptr<World> world_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SimPeripheral>> peripherals_;
    bool scanning_ = false;
    std::optional<std::vector<Uuid>> scanFilter_;
    bool allowDuplicates_ = false;
    std::set<std::string> reported_;
    Repeater scanTimer_;
    uint64_t scanGeneration_ = 0;
};

}  // namespace sim::ble
