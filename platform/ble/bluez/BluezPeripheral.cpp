#include "platform/ble/bluez/BluezPeripheral.h"

#include <algorithm>
#include <atomic>

#include "platform/ble/bluez/BluezBackend.h"
#include "platform/ble/bluez/BluezCentral.h"

namespace platform::ble::bluez {

namespace {

using namespace std::chrono_literals;

// Connected, services not said to be resolved though exported: taken as resolved after this.
constexpr auto kResolveFallback = 10s;
// Resolved with no service exported: looked at again once after this.
constexpr auto kEmptyServicesGrace = 1s;

const Uuid kBatteryService = Uuid::from16(0x180F);
const Uuid kBatteryLevel = Uuid::from16(0x2A19);

uint64_t nextSerial() {
    static std::atomic<uint64_t> serial{0};
    return ++serial;
}

uint32_t propertiesOf(const std::vector<std::string>& flags) {
    uint32_t properties = 0;
    for (const auto& flag : flags) {
        if (flag == "broadcast")
            properties |= kPropertyBroadcast;
        else if (flag == "read" || flag == "encrypt-read" || flag == "encrypt-authenticated-read" ||
                 flag == "secure-read")
            properties |= kPropertyRead;
        else if (flag == "write-without-response")
            properties |= kPropertyWriteWithoutResponse;
        else if (flag == "write" || flag == "encrypt-write" ||
                 flag == "encrypt-authenticated-write" || flag == "secure-write")
            properties |= kPropertyWrite;
        else if (flag == "notify")
            properties |= kPropertyNotify;
        else if (flag == "indicate")
            properties |= kPropertyIndicate;
        else if (flag == "authenticated-signed-writes")
            properties |= 0x40;
        else if (flag == "extended-properties")
            properties |= 0x80;
    }
    return properties;
}

bool wanted(const std::optional<std::vector<Uuid>>& filter, const Uuid& uuid) {
    return !filter || filter->empty() ||
           std::find(filter->begin(), filter->end(), uuid) != filter->end();
}

template <class T>
void addMissing(std::vector<std::shared_ptr<T>>& list,
                const std::vector<std::shared_ptr<T>>& found) {
    for (const auto& item : found) {
        if (std::find(list.begin(), list.end(), item) == list.end())
            list.push_back(item);
    }
}

}  // namespace

BluezPeripheral::BluezPeripheral(std::string identifier, std::string devicePath,
                                 std::optional<std::string> name,
                                 std::weak_ptr<BluezCentral> central,
                                 std::shared_ptr<BluezBackend> backend,
                                 std::shared_ptr<DispatchQueue> queue)
    : Peripheral(std::move(identifier)),
      serial_(nextSerial()),
      devicePath_(std::move(devicePath)),
      central_(std::move(central)),
      backend_(std::move(backend)),
      queue_(std::move(queue)) {
    setName(std::move(name));
}

std::string BluezPeripheral::devicePath() const {
    std::lock_guard<std::mutex> lock(pathMutex_);
    return devicePath_;
}

void BluezPeripheral::moveTo(const std::string& devicePath) {
    std::lock_guard<std::mutex> lock(pathMutex_);
    devicePath_ = devicePath;
}

void BluezPeripheral::deliver(Event event) {
    std::weak_ptr<BluezPeripheral> weakSelf =
        std::static_pointer_cast<BluezPeripheral>(shared_from_this());
    queue_->async([weakSelf, event = std::move(event)] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto d = self->delegate();
        event(*self, self, d.get());
    });
}

void BluezPeripheral::onBus(
    std::function<void(BluezBackend&, const std::shared_ptr<BluezPeripheral>&)> work) {
    std::weak_ptr<BluezPeripheral> weakSelf =
        std::static_pointer_cast<BluezPeripheral>(shared_from_this());
    backend_->post([weakSelf, work = std::move(work)](BluezBackend& backend) {
        if (auto self = weakSelf.lock())
            work(backend, self);
    });
}

void BluezPeripheral::changeName(const std::optional<std::string>& name) {
    if (name == this->name())
        return;
    setName(name);
    deliver([](BluezPeripheral&, const std::shared_ptr<Peripheral>& p, PeripheralDelegate* d) {
        if (d)
            d->peripheralDidUpdateName(p);
    });
}

bool BluezPeripheral::isBatteryLevel(const std::string& path) const {
    return path == devicePath() + "/battery/level";
}

bool BluezPeripheral::resolved() const {
    const auto* device = backend_->mirror().device(devicePath());
    return device && (assumeResolved_ || device->servicesResolved.value_or(true));
}

void BluezPeripheral::afterOnLink(std::chrono::milliseconds delay,
                                  std::function<void(BluezPeripheral&)> work) {
    std::weak_ptr<BluezPeripheral> weakSelf =
        std::static_pointer_cast<BluezPeripheral>(shared_from_this());
    uint64_t generation = linkGeneration_;
    backend_->after(delay, [weakSelf, generation, work = std::move(work)](BluezBackend&) {
        auto self = weakSelf.lock();
        if (self && self->linkGeneration_ == generation &&
            self->state() == PeripheralState::Connected)
            work(*self);
    });
}

void BluezPeripheral::linkUp() {
    ++linkGeneration_;
    pendingDiscoveries_.clear();
    services_.clear();
    characteristics_.clear();
    descriptors_.clear();
    notifying_.clear();
    assumeResolved_ = false;
    emptyGraceUsed_ = false;
    setServices({});
    // BlueZ says ServicesResolved once the GATT objects are exported; a service on the bus that
    // never says it still gets its exported objects taken as the services, after a while.
    afterOnLink(kResolveFallback, [](BluezPeripheral& self) {
        if (self.resolved() || self.backend_->mirror().servicesOf(self.devicePath()).empty())
            return;
        self.assumeResolved_ = true;
        self.servePendingDiscoveries();
    });
}

void BluezPeripheral::linkDown() {
    ++linkGeneration_;
    assumeResolved_ = false;
    for (const auto& [path, c] : characteristics_)
        c->setNotifying(false);
    pendingDiscoveries_.clear();
    services_.clear();
    characteristics_.clear();
    descriptors_.clear();
    notifying_.clear();
}

std::shared_ptr<Service> BluezPeripheral::serviceObject(const std::string& path) {
    const auto* record = backend_->mirror().service(path);
    if (!record)
        return nullptr;
    auto uuid = Uuid::fromString(record->uuid);
    if (!uuid)
        return nullptr;
    auto& service = services_[path];
    if (!service)
        service = std::make_shared<Service>(*uuid, record->primary, weak_from_this());
    return service;
}

std::optional<std::string> BluezPeripheral::pathOf(const std::shared_ptr<Service>& service) const {
    for (const auto& [path, s] : services_) {
        if (s == service)
            return path;
    }
    return std::nullopt;
}

std::optional<std::string> BluezPeripheral::pathOf(
    const std::shared_ptr<Characteristic>& characteristic) const {
    for (const auto& [path, c] : characteristics_) {
        if (c == characteristic)
            return path;
    }
    return std::nullopt;
}

void BluezPeripheral::discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) {
    onBus([serviceUuids](BluezBackend&, const std::shared_ptr<BluezPeripheral>& self) {
        if (self->state() != PeripheralState::Connected)
            return;
        self->pendingDiscoveries_.push_back(serviceUuids);
        if (self->resolved())
            self->servePendingDiscoveries();
    });
}

void BluezPeripheral::servicesResolved() {
    if (state() == PeripheralState::Connected && resolved())
        servePendingDiscoveries();
}

void BluezPeripheral::servePendingDiscoveries() {
    if (pendingDiscoveries_.empty())
        return;
    const auto& mirror = backend_->mirror();
    if (mirror.servicesOf(devicePath()).empty() && !emptyGraceUsed_) {
        // Resolved with nothing exported yet: the objects may still be on their way.
        emptyGraceUsed_ = true;
        afterOnLink(kEmptyServicesGrace,
                    [](BluezPeripheral& self) { self.servePendingDiscoveries(); });
        return;
    }
    std::vector<std::shared_ptr<Service>> all;
    bool hasBatteryService = false;
    for (const auto& path : mirror.servicesOf(devicePath())) {
        if (auto service = serviceObject(path)) {
            hasBatteryService = hasBatteryService || service->uuid() == kBatteryService;
            all.push_back(service);
        }
    }
    if (!hasBatteryService && mirror.batteryPercentage(devicePath())) {
        // BlueZ reads the battery service itself and offers only the percentage.
        auto& battery = services_[devicePath() + "/battery"];
        if (!battery)
            battery = std::make_shared<Service>(kBatteryService, true, weak_from_this());
        all.push_back(battery);
    }
    for (const auto& filter : pendingDiscoveries_) {
        std::vector<std::shared_ptr<Service>> found;
        for (const auto& s : all) {
            if (wanted(filter, s->uuid()))
                found.push_back(s);
        }
        deliver([found](BluezPeripheral& self, const std::shared_ptr<Peripheral>& p,
                        PeripheralDelegate* d) {
            // A filtered discovery adds to what earlier ones found.
            auto services = self.services();
            addMissing(services, found);
            self.setServices(services);
            if (d)
                d->peripheralDidDiscoverServices(p, nullptr);
        });
    }
    pendingDiscoveries_.clear();
}

void BluezPeripheral::discoverCharacteristics(const std::optional<std::vector<Uuid>>& uuids,
                                              const std::shared_ptr<Service>& service) {
    if (!service)
        return;
    onBus([uuids, service](BluezBackend& backend, const std::shared_ptr<BluezPeripheral>& self) {
        if (self->state() != PeripheralState::Connected)
            return;
        auto path = self->pathOf(service);
        if (!path)
            return;
        std::vector<std::shared_ptr<Characteristic>> found;
        if (*path == self->devicePath() + "/battery") {
            auto& level = self->characteristics_[*path + "/level"];
            if (!level) {
                level = std::make_shared<Characteristic>(kBatteryLevel,
                                                         kPropertyRead | kPropertyNotify, service);
            }
            if (wanted(uuids, kBatteryLevel))
                found.push_back(level);
        } else {
            const auto& mirror = backend.mirror();
            for (const auto& childPath : mirror.characteristicsOf(*path)) {
                const auto* record = mirror.characteristic(childPath);
                auto uuid = record ? Uuid::fromString(record->uuid) : std::nullopt;
                if (!uuid)
                    continue;
                auto& c = self->characteristics_[childPath];
                if (!c) {
                    c = std::make_shared<Characteristic>(*uuid, propertiesOf(record->flags),
                                                         service);
                }
                if (wanted(uuids, *uuid))
                    found.push_back(c);
            }
        }
        self->deliver([found, service](BluezPeripheral&, const std::shared_ptr<Peripheral>& p,
                                       PeripheralDelegate* d) {
            auto characteristics = service->characteristics();
            addMissing(characteristics, found);
            service->setCharacteristics(characteristics);
            if (d)
                d->peripheralDidDiscoverCharacteristics(p, service, nullptr);
        });
    });
}

void BluezPeripheral::onCharacteristic(const std::shared_ptr<Characteristic>& characteristic,
                                       CharacteristicWork work) {
    if (!characteristic)
        return;
    onBus([characteristic, work = std::move(work)](BluezBackend& backend,
                                                   const std::shared_ptr<BluezPeripheral>& self) {
        if (self->state() != PeripheralState::Connected)
            return;
        // Objects of an earlier link, or of another peripheral, are not ours to act on.
        if (auto path = self->pathOf(characteristic))
            work(backend, self, *path);
    });
}

void BluezPeripheral::discoverDescriptors(const std::shared_ptr<Characteristic>& characteristic) {
    onCharacteristic(characteristic, [characteristic](BluezBackend& backend,
                                                      const std::shared_ptr<BluezPeripheral>& self,
                                                      const std::string& path) {
        std::vector<std::shared_ptr<Descriptor>> found;
        const auto& mirror = backend.mirror();
        for (const auto& childPath : mirror.descriptorsOf(path)) {
            const auto* record = mirror.descriptor(childPath);
            auto uuid = record ? Uuid::fromString(record->uuid) : std::nullopt;
            if (!uuid)
                continue;
            auto& d = self->descriptors_[childPath];
            if (!d)
                d = std::make_shared<Descriptor>(*uuid, characteristic);
            found.push_back(d);
        }
        self->deliver([found, characteristic](BluezPeripheral&,
                                              const std::shared_ptr<Peripheral>& p,
                                              PeripheralDelegate* d) {
            characteristic->setDescriptors(found);
            if (d)
                d->peripheralDidDiscoverDescriptors(p, characteristic, nullptr);
        });
    });
}

void BluezPeripheral::readValue(const std::shared_ptr<Characteristic>& characteristic) {
    onCharacteristic(
        characteristic, [](BluezBackend& backend, const std::shared_ptr<BluezPeripheral>& self,
                           const std::string& path) {
            if (!self->isBatteryLevel(path)) {
                backend.readCharacteristic(self, path);
                return;
            }
            if (auto percentage = backend.mirror().batteryPercentage(self->devicePath())) {
                self->answerRead(path, self->linkGeneration_,
                                 Bytes{static_cast<uint8_t>(*percentage)}, std::nullopt);
            } else {
                self->answerRead(path, self->linkGeneration_, std::nullopt,
                                 Error{kErrorOperationFailed, "The battery level is unknown."});
            }
        });
}

void BluezPeripheral::writeValue(const Bytes& value,
                                 const std::shared_ptr<Characteristic>& characteristic,
                                 WriteType type) {
    onCharacteristic(characteristic, [value, type](BluezBackend& backend,
                                                   const std::shared_ptr<BluezPeripheral>& self,
                                                   const std::string& path) {
        if (!self->isBatteryLevel(path)) {
            backend.writeCharacteristic(self, path, value, type);
        } else if (type == WriteType::WithResponse) {
            self->answerWrite(path, self->linkGeneration_,
                              Error{kErrorWriteNotPermitted, "Writing is not permitted."});
        }
    });
}

void BluezPeripheral::setNotifyValue(bool enabled,
                                     const std::shared_ptr<Characteristic>& characteristic) {
    onCharacteristic(characteristic,
                     [enabled](BluezBackend& backend, const std::shared_ptr<BluezPeripheral>& self,
                               const std::string& path) {
                         if (self->isBatteryLevel(path))
                             self->answerNotify(path, self->linkGeneration_, enabled, std::nullopt);
                         else
                             backend.setNotify(self, path, enabled);
                     });
}

void BluezPeripheral::readRSSI() {
    onBus([](BluezBackend& backend, const std::shared_ptr<BluezPeripheral>& self) {
        if (self->state() != PeripheralState::Connected)
            return;
        // BlueZ has no call for the signal strength of a link: the last value it reported.
        const auto* device = backend.mirror().device(self->devicePath());
        auto rssi = device ? device->lastRssi : std::nullopt;
        self->deliver([rssi](BluezPeripheral& peripheral, const std::shared_ptr<Peripheral>& p,
                             PeripheralDelegate* d) {
            if (!rssi) {
                Error error{kErrorOperationFailed,
                            "No signal strength is known for the peripheral."};
                if (d)
                    d->peripheralDidUpdateRSSI(p, &error);
                return;
            }
            peripheral.setRssi(rssi);
            if (d)
                d->peripheralDidUpdateRSSI(p, nullptr);
        });
    });
}

void BluezPeripheral::serviceRemoved(const std::string& path) {
    auto it = services_.find(path);
    if (it == services_.end())
        return;
    auto service = it->second;
    services_.erase(it);
    std::erase_if(characteristics_,
                  [&](const auto& entry) { return entry.first.rfind(path + "/", 0) == 0; });
    std::erase_if(descriptors_,
                  [&](const auto& entry) { return entry.first.rfind(path + "/", 0) == 0; });
    deliver([service](BluezPeripheral& self, const std::shared_ptr<Peripheral>& p,
                      PeripheralDelegate* d) {
        auto services = self.services();
        std::erase(services, service);
        self.setServices(services);
        if (d)
            d->peripheralDidModifyServices(p, {service});
    });
}

void BluezPeripheral::characteristicNotified(const std::string& path, const Bytes& value) {
    if (!notifying_.count(path))
        return;
    auto it = characteristics_.find(path);
    if (it == characteristics_.end())
        return;
    auto c = it->second;
    deliver(
        [c, value](BluezPeripheral&, const std::shared_ptr<Peripheral>& p, PeripheralDelegate* d) {
            c->setValue(value);
            if (d)
                d->peripheralDidUpdateValueForCharacteristic(p, c, nullptr);
        });
}

void BluezPeripheral::batteryChanged(int percentage) {
    characteristicNotified(devicePath() + "/battery/level",
                           Bytes{static_cast<uint8_t>(percentage)});
}

void BluezPeripheral::answer(const std::string& path, uint64_t generation, Answer event) {
    // Answers of an earlier link are lost with it.
    if (generation != linkGeneration_)
        return;
    auto it = characteristics_.find(path);
    if (it == characteristics_.end())
        return;
    deliver([c = it->second, event = std::move(event)](BluezPeripheral&,
                                                       const std::shared_ptr<Peripheral>& p,
                                                       PeripheralDelegate* d) { event(c, p, d); });
}

void BluezPeripheral::answerRead(const std::string& path, uint64_t generation,
                                 const std::optional<Bytes>& value,
                                 const std::optional<Error>& error) {
    answer(path, generation, [value, error](const auto& c, const auto& p, PeripheralDelegate* d) {
        if (value)
            c->setValue(*value);
        if (d)
            d->peripheralDidUpdateValueForCharacteristic(p, c, error ? &*error : nullptr);
    });
}

void BluezPeripheral::answerWrite(const std::string& path, uint64_t generation,
                                  const std::optional<Error>& error) {
    answer(path, generation, [error](const auto& c, const auto& p, PeripheralDelegate* d) {
        if (d)
            d->peripheralDidWriteValueForCharacteristic(p, c, error ? &*error : nullptr);
    });
}

void BluezPeripheral::answerNotify(const std::string& path, uint64_t generation, bool enabled,
                                   const std::optional<Error>& error) {
    if (generation == linkGeneration_ && !error) {
        if (enabled)
            notifying_.insert(path);
        else
            notifying_.erase(path);
    }
    answer(path, generation, [enabled, error](const auto& c, const auto& p, PeripheralDelegate* d) {
        if (!error)
            c->setNotifying(enabled);
        if (d)
            d->peripheralDidUpdateNotificationState(p, c, error ? &*error : nullptr);
    });
}

}  // namespace platform::ble::bluez
