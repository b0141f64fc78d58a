#include "platform/ble/bluez/BluezCentral.h"

#include <algorithm>

#include "platform/ble/bluez/BluezBackend.h"
#include "platform/ble/bluez/BluezPeripheral.h"

namespace platform::ble::bluez {

AdvertisementData advertisementOf(const DeviceRecord& device) {
    AdvertisementData advertisement;
    advertisement.localName = device.name;
    for (const auto& text : device.uuids) {
        if (auto uuid = Uuid::fromString(text))
            advertisement.serviceUuids.push_back(*uuid);
    }
    if (!device.manufacturerData.empty()) {
        // One maker's data, as the air carries it: company identifier (little-endian) first.
        const auto& [company, bytes] = *device.manufacturerData.begin();
        Bytes data{static_cast<uint8_t>(company & 0xFF), static_cast<uint8_t>(company >> 8)};
        data.insert(data.end(), bytes.begin(), bytes.end());
        advertisement.manufacturerData = std::move(data);
    }
    for (const auto& [text, bytes] : device.serviceData) {
        if (auto uuid = Uuid::fromString(text))
            advertisement.serviceData[*uuid] = bytes;
    }
    return advertisement;
}

BluezCentral::BluezCentral(std::shared_ptr<BluezBackend> backend,
                           std::weak_ptr<CentralManagerDelegate> delegate,
                           std::shared_ptr<DispatchQueue> queue)
    : CentralManager(std::move(delegate), std::move(queue)), backend_(std::move(backend)) {}

BluezCentral::~BluezCentral() {
    // Links and subscriptions of this central manager end with it.
    std::vector<std::pair<uint64_t, std::string>> gone;
    for (const auto& [identifier, p] : peripherals_)
        gone.emplace_back(p->serial(), p->devicePath());
    backend_->post([gone](BluezBackend& backend) {
        backend.forgetPeripherals(gone);
        backend.updateDiscovery();
    });
}

// Scans and connects meet the radio as it is now, not as this central manager's queue has
// reported it so far: one asked while it is off would outlive the power-off (whose handling ended
// the scans and links), and one asked as it comes back on would be lost. On the bus thread they
// are dropped when the radio went down after they were asked.

void BluezCentral::scanForPeripherals(const std::optional<std::vector<Uuid>>& serviceUuids,
                                      ScanOptions options) {
    auto radio = backend_->radio();
    if (radio.state != CentralState::PoweredOn)
        return;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scanning_ = true;
        scanFilter_ = serviceUuids.value_or(std::vector<Uuid>{});
        allowDuplicates_ = options.allowDuplicates;
        reported_.clear();
        generation = ++scanGeneration_;
    }
    std::weak_ptr<BluezCentral> weakSelf =
        std::static_pointer_cast<BluezCentral>(shared_from_this());
    backend_->post([weakSelf, generation, epoch = radio.scanEpoch](BluezBackend& backend) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (!backend.scansLastSince(epoch))
            self->endScan(generation);
        backend.updateDiscovery();
        if (backend.scansLastSince(epoch))
            backend.reportSeenDevices(*self);
    });
}

void BluezCentral::stopScan() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!scanning_)
            return;
        scanning_ = false;
    }
    backend_->post([](BluezBackend& backend) { backend.updateDiscovery(); });
}

bool BluezCentral::isScanning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scanning_;
}

std::shared_ptr<BluezPeripheral> BluezCentral::ownPeripheral(
    const std::shared_ptr<Peripheral>& peripheral) {
    if (!peripheral)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = peripherals_.find(peripheral->identifier());
    if (it == peripherals_.end() || it->second != peripheral)
        return nullptr;
    return it->second;
}

void BluezCentral::connectPeripheral(const std::shared_ptr<Peripheral>& peripheral,
                                     ConnectOptions) {
    auto own = ownPeripheral(peripheral);
    if (!own)
        return;
    auto radio = backend_->radio();
    if (radio.state != CentralState::PoweredOn)
        return;
    backend_->post([own, epoch = radio.epoch](BluezBackend& backend) {
        if (backend.isOnSince(epoch))
            backend.connect(own);
    });
}

void BluezCentral::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
    auto own = ownPeripheral(peripheral);
    if (!own)
        return;
    backend_->post([own](BluezBackend& backend) { backend.cancelConnection(own); });
}

std::vector<std::shared_ptr<Peripheral>> BluezCentral::retrieveConnectedPeripherals(
    const std::vector<Uuid>& serviceUuids) {
    std::vector<std::shared_ptr<Peripheral>> out;
    for (const auto& device : backend_->connectedDevices(serviceUuids))
        out.push_back(peripheralFor(device.identifier, device.path, device.name));
    return out;
}

std::vector<std::shared_ptr<Peripheral>> BluezCentral::retrievePeripherals(
    const std::vector<std::string>& identifiers) {
    std::vector<std::shared_ptr<Peripheral>> out;
    for (const auto& text : identifiers) {
        auto identifier = canonicalIdentifier(text);
        if (!identifier)
            continue;
        {
            // Known to this central manager (the device may be gone from BlueZ for now).
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = peripherals_.find(*identifier);
            if (it != peripherals_.end()) {
                out.push_back(it->second);
                continue;
            }
        }
        if (auto device = backend_->deviceWithIdentifier(*identifier))
            out.push_back(peripheralFor(device->identifier, device->path, device->name));
    }
    return out;
}

std::shared_ptr<BluezPeripheral> BluezCentral::peripheralFor(
    const std::string& identifier, const std::string& devicePath,
    const std::optional<std::string>& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& p = peripherals_[identifier];
    if (!p) {
        p = std::make_shared<BluezPeripheral>(
            identifier, devicePath, name,
            std::static_pointer_cast<BluezCentral>(shared_from_this()), backend_, queue());
    }
    return p;
}

void BluezCentral::reportState(CentralState state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reportedState_ == state)
            return;
        reportedState_ = state;
    }
    updateState(state);
}

std::optional<std::vector<std::string>> BluezCentral::scanServices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!scanning_)
        return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& uuid : scanFilter_)
        texts.push_back(bluezUuidText(uuid));
    return texts;
}

void BluezCentral::endScan(std::optional<uint64_t> generation) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!generation || *generation == scanGeneration_)
        scanning_ = false;
}

void BluezCentral::deviceHeard(const std::string& path, const DeviceRecord& device,
                               const std::string& identifier) {
    auto advertisement = advertisementOf(device);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!scanning_)
            return;
        if (!scanFilter_.empty()) {
            auto offers = [&](const Uuid& wanted) {
                if (std::find(advertisement.serviceUuids.begin(), advertisement.serviceUuids.end(),
                              wanted) != advertisement.serviceUuids.end()) {
                    return true;
                }
                return advertisement.serviceData.count(wanted) > 0;
            };
            if (std::none_of(scanFilter_.begin(), scanFilter_.end(), offers))
                return;
        }
        if (!allowDuplicates_ && !reported_.insert(identifier).second)
            return;
    }
    std::shared_ptr<Peripheral> peripheral = peripheralFor(identifier, path, device.name);
    int rssi = device.rssi.value_or(device.lastRssi.value_or(127));
    auto weakSelf = weak_from_this();
    deliver([weakSelf, peripheral, advertisement, rssi](CentralManagerDelegate& d) {
        if (auto self = weakSelf.lock())
            d.centralManagerDidDiscoverPeripheral(self, peripheral, advertisement, rssi);
    });
}

std::shared_ptr<BluezPeripheral> BluezCentral::peripheralOn(const std::string& devicePath) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [identifier, p] : peripherals_) {
        if (p->devicePath() == devicePath)
            return p;
    }
    return nullptr;
}

std::shared_ptr<BluezPeripheral> BluezCentral::peripheralWithIdentifier(
    const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = peripherals_.find(identifier);
    return it == peripherals_.end() ? nullptr : it->second;
}

bool BluezCentral::usesTheRadio() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scanning_ || !peripherals_.empty();
}

void BluezCentral::scanMoved() {
    std::lock_guard<std::mutex> lock(mutex_);
    reported_.clear();
}

std::vector<std::shared_ptr<BluezPeripheral>> BluezCentral::peripherals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<BluezPeripheral>> out;
    for (const auto& [identifier, p] : peripherals_)
        out.push_back(p);
    return out;
}

void BluezCentral::reportConnect(const std::shared_ptr<BluezPeripheral>& peripheral) {
    auto weakSelf = weak_from_this();
    std::shared_ptr<Peripheral> p = peripheral;
    deliver([weakSelf, p](CentralManagerDelegate& d) {
        if (auto self = weakSelf.lock())
            d.centralManagerDidConnectPeripheral(self, p);
    });
}

void BluezCentral::reportDisconnect(const std::shared_ptr<BluezPeripheral>& peripheral,
                                    std::optional<Error> error) {
    {
        // The peripheral may be reported again by the scan under way.
        std::lock_guard<std::mutex> lock(mutex_);
        reported_.erase(peripheral->identifier());
    }
    auto weakSelf = weak_from_this();
    std::shared_ptr<Peripheral> p = peripheral;
    deliver([weakSelf, p, error](CentralManagerDelegate& d) {
        if (auto self = weakSelf.lock())
            d.centralManagerDidDisconnectPeripheral(self, p, error ? &*error : nullptr);
    });
}

void BluezCentral::reportFailedConnection(const std::shared_ptr<BluezPeripheral>& peripheral,
                                          const Error& error) {
    auto weakSelf = weak_from_this();
    std::shared_ptr<Peripheral> p = peripheral;
    deliver([weakSelf, p, error](CentralManagerDelegate& d) {
        if (auto self = weakSelf.lock())
            d.centralManagerDidFailToConnectPeripheral(self, p, &error);
    });
}

}  // namespace platform::ble::bluez
