#pragma once
// A peripheral as one BlueZ central manager sees it. Its GATT objects are made from BlueZ's
// objects below the device once services are resolved, new for every link (as the objects of a
// connection are). The members marked "bus thread" run on the backend's bus thread only.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ble/Peripheral.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform::ble::bluez {

class BluezBackend;
class BluezCentral;

class BluezPeripheral : public Peripheral {
  public:
    BluezPeripheral(std::string identifier, std::string devicePath, std::optional<std::string> name,
                    std::weak_ptr<BluezCentral> central, std::shared_ptr<BluezBackend> backend,
                    std::shared_ptr<DispatchQueue> queue);

    uint64_t serial() const { return serial_; }
    std::shared_ptr<BluezCentral> central() const { return central_.lock(); }
    // BlueZ's object of the device: under the adapter in use, so it moves when another adapter
    // takes over (the peripheral stays the same device, as its identifier does).
    std::string devicePath() const;

    void discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) override;
    void discoverCharacteristics(const std::optional<std::vector<Uuid>>& uuids,
                                 const std::shared_ptr<Service>& service) override;
    void discoverDescriptors(const std::shared_ptr<Characteristic>& characteristic) override;
    void readValue(const std::shared_ptr<Characteristic>& characteristic) override;
    void writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                    WriteType type) override;
    void setNotifyValue(bool enabled,
                        const std::shared_ptr<Characteristic>& characteristic) override;
    void readRSSI() override;

    // Bus thread.
    void moveTo(const std::string& devicePath);
    void changeState(PeripheralState state) { setState(state); }
    void changeName(const std::optional<std::string>& name);
    uint64_t linkGeneration() const { return linkGeneration_; }
    void linkUp();
    void linkDown();
    void servicesResolved();
    void serviceRemoved(const std::string& path);
    void characteristicNotified(const std::string& path, const Bytes& value);
    void batteryChanged(int percentage);
    void answerRead(const std::string& path, uint64_t generation, const std::optional<Bytes>& value,
                    const std::optional<Error>& error);
    void answerWrite(const std::string& path, uint64_t generation,
                     const std::optional<Error>& error);
    void answerNotify(const std::string& path, uint64_t generation, bool enabled,
                      const std::optional<Error>& error);
    bool isNotifyingOn(const std::string& path) const { return notifying_.count(path) > 0; }

  private:
    // Runs on the central manager's queue; `delegate` is null when there is none.
    using Event = std::function<void(BluezPeripheral& self, const std::shared_ptr<Peripheral>&,
                                     PeripheralDelegate* delegate)>;
    void deliver(Event event);
    // Runs `work` with this peripheral on the bus thread, while it and its backend live.
    void onBus(std::function<void(BluezBackend&, const std::shared_ptr<BluezPeripheral>&)> work);
    // The same for an operation on a characteristic of the current link: `work` gets its path.
    using CharacteristicWork = std::function<void(
        BluezBackend&, const std::shared_ptr<BluezPeripheral>&, const std::string& path)>;
    void onCharacteristic(const std::shared_ptr<Characteristic>& characteristic,
                          CharacteristicWork work);
    // Delivers the answer of an operation on the characteristic at `path` of link `generation`.
    using Answer = std::function<void(const std::shared_ptr<Characteristic>&,
                                      const std::shared_ptr<Peripheral>&, PeripheralDelegate*)>;
    void answer(const std::string& path, uint64_t generation, Answer event);
    bool resolved() const;
    void servePendingDiscoveries();
    // Runs `work` on the bus thread after `delay` unless the link changed meanwhile.
    void afterOnLink(std::chrono::milliseconds delay, std::function<void(BluezPeripheral&)> work);
    std::shared_ptr<Service> serviceObject(const std::string& path);
    std::optional<std::string> pathOf(const std::shared_ptr<Service>& service) const;
    std::optional<std::string> pathOf(const std::shared_ptr<Characteristic>& characteristic) const;
    bool isBatteryLevel(const std::string& path) const;

    const uint64_t serial_;
    mutable std::mutex pathMutex_;
    std::string devicePath_;  // written on the bus thread under pathMutex_
    const std::weak_ptr<BluezCentral> central_;
    const std::shared_ptr<BluezBackend> backend_;
    const std::shared_ptr<DispatchQueue> queue_;

    // Bus thread.
    uint64_t linkGeneration_ = 0;
    bool assumeResolved_ = false;
    bool emptyGraceUsed_ = false;
    std::vector<std::optional<std::vector<Uuid>>> pendingDiscoveries_;
    std::map<std::string, std::shared_ptr<Service>> services_;
    std::map<std::string, std::shared_ptr<Characteristic>> characteristics_;
    std::map<std::string, std::shared_ptr<Descriptor>> descriptors_;
    std::set<std::string> notifying_;
};

}  // namespace platform::ble::bluez
