#include "sim/ble/SimCentral.h"

#include <algorithm>

#include "sim/ble/SimPeripheral.h"

namespace sim::ble {

using platform::ble::CentralManagerDelegate;
using platform::ble::Peripheral;

SimCentral::SimCentral(std::weak_ptr<World> world, std::weak_ptr<CentralManagerDelegate> delegate,
                       std::shared_ptr<platform::DispatchQueue> queue)
    : CentralManager(std::move(delegate), std::move(queue)), world_(std::move(world)) {}

SimCentral::~SimCentral() {
    scanTimer_.stop();
    // A central manager that goes away takes its links with it.
    if (auto world = world_.lock()) {
        for (const auto& [id, p] : peripherals_)
            p->endLink(world);
    }
}

std::shared_ptr<SimPeripheral> SimCentral::peripheralFor(const std::string& identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = peripherals_.find(identifier);
    if (it != peripherals_.end())
        return it->second;
    auto p = std::make_shared<SimPeripheral>(
        identifier, std::static_pointer_cast<SimCentral>(shared_from_this()), queue());
    peripherals_.emplace(identifier, p);
    return p;
}

std::shared_ptr<SimPeripheral> SimCentral::knownPeripheral(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = peripherals_.find(identifier);
    return it != peripherals_.end() ? it->second : nullptr;
}

std::shared_ptr<SimPeripheral> SimCentral::ownPeripheral(const std::shared_ptr<Peripheral>& p) {
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = peripherals_.find(p->identifier());
    if (it == peripherals_.end() || it->second != p)
        return nullptr;
    return it->second;
}

void SimCentral::scanForPeripherals(const std::optional<std::vector<Uuid>>& serviceUuids,
                                    platform::ble::ScanOptions options) {
    auto world = world_.lock();
    if (!world)
        return;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The radio as it is now, not as the queue has reported it so far: a scan asked while it
        // is off would outlive the power-off that worldStateChanged() already handled. Read
        // under the lock that stops the scans at a change, so that one or the other wins.
        if (world->state() != CentralState::PoweredOn)
            return;
        stopScanLocked();
        scanning_ = true;
        scanFilter_ = serviceUuids;
        if (scanFilter_ && scanFilter_->empty())
            scanFilter_.reset();
        allowDuplicates_ = options.allowDuplicates;
        reported_.clear();
        generation = ++scanGeneration_;
        std::weak_ptr<SimCentral> weakSelf =
            std::static_pointer_cast<SimCentral>(shared_from_this());
        auto tick = [weakSelf, generation] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                if (!self->scanning_ || self->scanGeneration_ != generation)
                    return;
            }
            self->scanTick();
        };
        // The first advertisements are heard soon after the scan starts, then one per interval.
        queue()->asyncAfter(world->latency(), tick);
        scanTimer_ = Repeater(queue(), world->advertisingInterval(), tick);
    }
}

void SimCentral::stopScanLocked() {
    scanning_ = false;
    ++scanGeneration_;
    scanTimer_.stop();
}

void SimCentral::stopScan() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopScanLocked();
}

bool SimCentral::isScanning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scanning_;
}

void SimCentral::scanTick() {
    auto world = world_.lock();
    if (!world)
        return;
    for (const auto& described : world->specs()) {
        const PeripheralSpec& spec = *described;
        if (!world->isAdvertising(spec.identifier))
            continue;
        bool report = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bool matches = !scanFilter_;
            if (scanFilter_) {
                for (const auto& wanted : *scanFilter_) {
                    const auto& advertised = spec.advertisement.serviceUuids;
                    if (std::find(advertised.begin(), advertised.end(), wanted) !=
                        advertised.end()) {
                        matches = true;
                        break;
                    }
                }
            }
            if (matches && (allowDuplicates_ || !reported_.count(spec.identifier))) {
                reported_.insert(spec.identifier);
                report = true;
            }
        }
        if (!report)
            continue;
        std::shared_ptr<Peripheral> peripheral = peripheralFor(spec.identifier);
        auto advertisement = spec.advertisement;
        int rssi = spec.rssi;
        auto weakSelf = weak_from_this();
        deliver([weakSelf, peripheral, advertisement, rssi](CentralManagerDelegate& d) {
            if (auto self = weakSelf.lock()) {
                d.centralManagerDidDiscoverPeripheral(self, peripheral, advertisement, rssi);
            }
        });
    }
}

void SimCentral::connectPeripheral(const std::shared_ptr<Peripheral>& peripheral,
                                   platform::ble::ConnectOptions) {
    // The peripheral refuses it while the radio is off (see beginConnect()).
    if (auto own = ownPeripheral(peripheral))
        own->beginConnect();
}

void SimCentral::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
    auto own = ownPeripheral(peripheral);
    if (!own)
        return;
    if (own->endLink())
        reportDisconnect(own, std::nullopt);
}

std::vector<std::shared_ptr<Peripheral>> SimCentral::retrieveConnectedPeripherals(
    const std::vector<Uuid>& serviceUuids) {
    std::vector<std::shared_ptr<Peripheral>> out;
    auto world = world_.lock();
    if (!world)
        return out;
    for (const auto& described : world->specs()) {
        const PeripheralSpec& spec = *described;
        if (!world->hasLink(spec.identifier))
            continue;
        bool offers = std::any_of(spec.services.begin(), spec.services.end(), [&](const auto& s) {
            return std::find(serviceUuids.begin(), serviceUuids.end(), s.uuid) !=
                   serviceUuids.end();
        });
        if (offers)
            out.push_back(peripheralFor(spec.identifier));
    }
    return out;
}

std::vector<std::shared_ptr<Peripheral>> SimCentral::retrievePeripherals(
    const std::vector<std::string>& identifiers) {
    std::vector<std::shared_ptr<Peripheral>> out;
    auto world = world_.lock();
    if (!world)
        return out;
    for (const auto& text : identifiers) {
        auto identifier = platform::ble::canonicalIdentifier(text);
        if (!identifier || !world->spec(*identifier))
            continue;
        out.push_back(peripheralFor(*identifier));
    }
    return out;
}

void SimCentral::worldStateChanged(CentralState state) {
    updateState(state);
    if (state == CentralState::PoweredOn)
        return;
    std::vector<std::shared_ptr<SimPeripheral>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopScanLocked();
        for (const auto& [id, p] : peripherals_)
            all.push_back(p);
    }
    // Links end with the radio; the state report is the only event.
    for (const auto& p : all)
        p->endLink();
}

void SimCentral::worldDroppedLink(const std::string& identifier) {
    std::shared_ptr<SimPeripheral> p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = peripherals_.find(identifier);
        if (it == peripherals_.end())
            return;
        p = it->second;
    }
    if (p->dropLink()) {
        reportDisconnect(p, platform::ble::Error{platform::ble::kErrorConnectionTimeout,
                                                 "The connection has timed out unexpectedly."});
    }
}

void SimCentral::worldRedescribed(const std::string& identifier) {
    std::shared_ptr<SimPeripheral> p;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = peripherals_.find(identifier);
        if (it == peripherals_.end())
            return;
        p = it->second;
    }
    p->redescribed();
}

void SimCentral::forgetReported(const std::string& identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    reported_.erase(identifier);
}

void SimCentral::reportDisconnect(const std::shared_ptr<SimPeripheral>& peripheral,
                                  std::optional<platform::ble::Error> error) {
    forgetReported(peripheral->identifier());
    auto weakSelf = weak_from_this();
    std::shared_ptr<Peripheral> p = peripheral;
    deliver([weakSelf, p, error](CentralManagerDelegate& d) {
        if (auto self = weakSelf.lock()) {
            d.centralManagerDidDisconnectPeripheral(self, p, error ? &*error : nullptr);
        }
    });
}

void SimCentral::reportConnect(const std::shared_ptr<SimPeripheral>& peripheral) {
    auto weakSelf = weak_from_this();
    std::shared_ptr<Peripheral> p = peripheral;
    deliver([weakSelf, p](CentralManagerDelegate& d) {
        if (auto self = weakSelf.lock())
            d.centralManagerDidConnectPeripheral(self, p);
    });
}

}  // namespace sim::ble
