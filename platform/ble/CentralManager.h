#pragma once
// The central role: one central manager per user, on a dispatch queue of the user's choice (the
// main queue by default). Every event of the manager and of its peripherals is delivered on that
// queue, asynchronously. A backend (the simulated radio, or none) implements the operations.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/CentralManagerDelegate.h"
#include "platform/ble/Peripheral.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform::ble {

class Backend;

class CentralManager : public std::enable_shared_from_this<CentralManager> {
  public:
    virtual ~CentralManager() = default;
    CentralManager(const CentralManager&) = delete;
    CentralManager& operator=(const CentralManager&) = delete;

    // Creates a central manager on `queue` (none: the main queue) with the given backend (none:
    // the process's default backend, see Backend.h). The first state report follows
    // asynchronously.
    static std::shared_ptr<CentralManager> create(std::weak_ptr<CentralManagerDelegate> delegate,
                                                  std::shared_ptr<DispatchQueue> queue = nullptr,
                                                  std::shared_ptr<Backend> backend = nullptr);

    // The state as last reported to the delegate (the first known state at once). Scans and
    // connects do not go by it: they meet the radio as it is when they are asked, whose report
    // may still be on its way (nothing is done while it is off).
    CentralState state() const;
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    std::shared_ptr<CentralManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate);

    // No list: every advertising peripheral. Without allowDuplicates each peripheral is
    // reported once per scan.
    virtual void scanForPeripherals(const std::optional<std::vector<Uuid>>& serviceUuids,
                                    ScanOptions options = {}) = 0;
    virtual void stopScan() = 0;
    virtual bool isScanning() const = 0;
    // Answer: centralManagerDidConnectPeripheral or ...DidFailToConnectPeripheral. No time-out.
    virtual void connectPeripheral(const std::shared_ptr<Peripheral>& peripheral,
                                   ConnectOptions options = {}) = 0;
    // Ends the link or drops the attempt; a link that was up is reported as disconnected.
    virtual void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) = 0;
    // Peripherals connected to this machine that offer one of the services.
    virtual std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(
        const std::vector<Uuid>& serviceUuids) = 0;
    // Known peripherals by identifier (canonical text); unknown identifiers are skipped.
    virtual std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(
        const std::vector<std::string>& identifiers) = 0;

  protected:
    CentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                   std::shared_ptr<DispatchQueue> queue);

    // Reports the state (always, also when it did not change: the first report). state() takes
    // it on the queue, as the report is delivered, so that the delegate sees every change in
    // turn and state() never runs ahead of what it was told; only the first known state is
    // there at once.
    void updateState(CentralState state);
    // Runs `event` with the delegate later on the queue; nothing when the delegate is gone then.
    void deliver(std::function<void(CentralManagerDelegate&)> event, Duration delay = {});

  private:
    std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    CentralState state_ = CentralState::Unknown;
    bool stateKnown_ = false;
    std::weak_ptr<CentralManagerDelegate> delegate_;
};

}  // namespace platform::ble
