#pragma once
// A peripheral as one simulated central manager sees it: the link, the GATT objects of the
// current connection, the running notification scripts and pending answers.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/Peripheral.h"
#include "sim/ble/Repeater.h"
#include "sim/ble/World.h"

namespace sim::ble {

class SimCentral;

class SimPeripheral : public platform::ble::Peripheral {
  public:
    SimPeripheral(std::string identifier, std::weak_ptr<SimCentral> central,
                  std::shared_ptr<platform::DispatchQueue> queue);
    ~SimPeripheral() override;

    void discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) override;
    void discoverCharacteristics(const std::optional<std::vector<Uuid>>& uuids,
                                 const std::shared_ptr<platform::ble::Service>& service) override;
    void discoverDescriptors(
        const std::shared_ptr<platform::ble::Characteristic>& characteristic) override;
    void readValue(const std::shared_ptr<platform::ble::Characteristic>& characteristic) override;
    void writeValue(const Bytes& value,
                    const std::shared_ptr<platform::ble::Characteristic>& characteristic,
                    WriteType type) override;
    void setNotifyValue(
        bool enabled,
        const std::shared_ptr<platform::ble::Characteristic>& characteristic) override;
    void readRSSI() override;

    // Another central's write was answered with `value` on `characteristic`, which this
    // peripheral sends to every client: heard on this link too, while it is up and notifying.
    void notifyOnLink(const Uuid& characteristic, const Bytes& value);

    // From the central.
    // Connects (a link that is up is reported again); nothing while the radio is off.
    void beginConnect();
    // Ends the link or the attempt. Returns true when a link was up. `world` stands in for the
    // central's while the central is being destroyed.
    bool endLink(const std::shared_ptr<World>& world = nullptr);
    // The link drops: a link that was up ends (true). An attempt under way fails at the radio
    // and is made again after the world's connect retry pause: the connect stays pending, as a
    // central keeps it, until it succeeds or is cancelled.
    bool dropLink();
    // The world has a new description of this peripheral: a link that is up waits for the new
    // list's next drop.
    void redescribed();
    bool isLinkPending() const;

  private:
    // Runs `action` on the queue after `delay` unless the link changed in between.
    void post(uint64_t generation, Duration delay,
              std::function<void(const std::shared_ptr<SimPeripheral>&)> action);
    // Arms the one timer of the link's next drop, if one is left.
    void scheduleNextDrop(uint64_t generation);
    bool linkedLocked() const;
    // The generation of the link while one is up.
    std::optional<uint64_t> linkGeneration() const;
    std::shared_ptr<World> world() const;
    void completeConnect(uint64_t generation);
    // Starts (or stops) the notify script of a characteristic whose notifications were turned
    // on (off): the first value goes out at once, then one every period.
    void runScript(uint64_t generation, const Uuid& characteristic, bool enabled);
    void scriptFired(uint64_t generation, const Uuid& characteristic);
    void notifyValue(uint64_t generation, const Uuid& characteristic, const Bytes& value);
    void scheduledDrop(uint64_t generation, const World::LinkDrop& drop);
    void scheduleConnect(uint64_t generation, Duration delay);
    std::shared_ptr<platform::ble::Characteristic> discoveredCharacteristic(const Uuid& uuid) const;
    bool ownsCharacteristic(const std::shared_ptr<platform::ble::Characteristic>& c) const;

    std::weak_ptr<SimCentral> central_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    uint64_t generation_ = 0;  // changes at every connect and link end
    bool connecting_ = false;
    bool linked_ = false;
    std::vector<std::shared_ptr<platform::ble::Service>> allServices_;  // this connection's
    std::map<std::string, std::shared_ptr<platform::ble::Characteristic>> characteristics_;
    std::map<std::string, Repeater> scriptTimers_;  // by characteristic
    std::map<std::string, size_t> scriptIndex_;
    // One of each at a time, cancelled when the link ends: the pending connect attempt, and
    // the next drop of the link.
    platform::Cancellable connectTimer_;
    platform::Cancellable dropTimer_;
};

}  // namespace sim::ble
