#include "VLConnector/discovery/VLBTLEDiscovery.h"

#include <algorithm>
#include <utility>

#include "VLConnector/btle/VLCentralManagerShims.h"
#include "VLConnector/btle/records/VLDeviceInformationBTLE.h"
#include "VLConnector/connections/VLMainQueue.h"

namespace {

using platform::ble::CentralState;

bool contains(const std::vector<VLBTLEDiscovery::PeripheralPtr>& list,
              const VLBTLEDiscovery::PeripheralPtr& peripheral) {
    return std::find(list.begin(), list.end(), peripheral) != list.end();
}

// The advertisement entries whose change makes a device a new one: its services and its name.
bool sameIdentity(const platform::ble::AdvertisementData& a,
                  const platform::ble::AdvertisementData& b) {
    return a.localName == b.localName && a.serviceUuids == b.serviceUuids;
}

std::optional<double> rssiOf(const VLBTLEDiscovery::PeripheralPtr& peripheral) {
    if (auto rssi = peripheral->rssi())
        return static_cast<double>(*rssi);
    return std::nullopt;
}

}  // namespace

std::shared_ptr<VLBTLEDiscovery> VLBTLEDiscovery::create(
    std::shared_ptr<platform::ble::Backend> backend) {
    return std::shared_ptr<VLBTLEDiscovery>(new VLBTLEDiscovery(std::move(backend)));
}

VLBTLEDiscovery::~VLBTLEDiscovery() {
    if (connectedDeviceRetryTimer_)
        connectedDeviceRetryTimer_->invalidate();
    if (centralManager_)
        VL_setQueueForHelpers(centralManager_, nullptr);
}

std::shared_ptr<VLBTLEDiscovery> VLBTLEDiscovery::shared() {
    return std::static_pointer_cast<VLBTLEDiscovery>(shared_from_this());
}

std::weak_ptr<VLBTLEDiscovery> VLBTLEDiscovery::weak() {
    return shared();
}

void VLBTLEDiscovery::discoverSensorTypes(const std::vector<VLSensorType>& types,
                                          VLNetworkType network) {
    VLNetworkDiscovery::discoverSensorTypes(types, network);
    CentralPtr central;
    bool created = false;
    uint64_t run;
    {
        std::lock_guard lock(mutex_);
        running_ = true;
        run = ++run_;
        // No types asked for: no filter.
        setSensorTypes(types.empty() ? std::nullopt
                                     : std::optional<std::vector<VLSensorType>>(types));
        connectedPeripherals_.clear();
        missingUUIDPeripherals_.clear();
        lastKnownAdvDataForDiscoveredDevices_.clear();
        if (!centralManager_) {
            centralManagerQueue_ = platform::DispatchQueue::create(kQueueLabel);
            centralManager_ =
                platform::ble::CentralManager::create(weak(), centralManagerQueue_, backend_);
            VL_setQueueForHelpers(centralManager_, centralManagerQueue_);
            created = true;
        }
        central = centralManager_;
    }
    // Scanning starts when the central manager reports powered on; one that did so for an
    // earlier run will not report it again.
    central->setDelegate(weak());
    if (!created && central->state() == CentralState::PoweredOn)
        startScanning(run);
}

std::optional<uint64_t> VLBTLEDiscovery::currentRun() const {
    std::lock_guard lock(mutex_);
    return running_ ? std::optional<uint64_t>(run_) : std::nullopt;
}

bool VLBTLEDiscovery::isCurrentRun(uint64_t run) const {
    return currentRun() == run;
}

void VLBTLEDiscovery::cancelDiscovery() {
    CentralPtr central;
    std::vector<PeripheralPtr> connected;
    std::shared_ptr<platform::Timer> retryTimer;
    {
        std::lock_guard lock(mutex_);
        // What the run posted to the main thread and has not run yet (a scan start, the
        // clearing at a power-off) does nothing now.
        running_ = false;
        central = centralManager_;
        connected = connectedPeripherals_;
        retryTimer = std::move(connectedDeviceRetryTimer_);
    }
    if (central) {
        central->setDelegate({});
        for (const auto& peripheral : connected)
            central->cancelPeripheralConnection(peripheral);
        if (central->state() == CentralState::PoweredOn) {
            setDiscovering(false);
            central->stopScan();
        }
    }
    if (retryTimer) {
        platform::DispatchQueue::main()->asyncAfter(platform::seconds(kRetryTimerInvalidateDelay),
                                                    [retryTimer] { retryTimer->invalidate(); });
    }
    VLNetworkDiscovery::cancelDiscovery();
}

void VLBTLEDiscovery::statusCheckTimerDidFire() {
    for (const auto& peripheral : connectedPeripherals())
        peripheral->readRSSI();
    VLNetworkDiscovery::statusCheckTimerDidFire();
}

void VLBTLEDiscovery::removeDiscoveredDevice(const Record& record) {
    if (!record)
        return;
    std::lock_guard lock(mutex_);
    VLNetworkDiscovery::removeDiscoveredDevice(record);
    if (record->deviceIdentifier())
        lastKnownAdvDataForDiscoveredDevices_.erase(*record->deviceIdentifier());
}

void VLBTLEDiscovery::startScanning() {
    if (auto run = currentRun())
        startScanning(*run);
}

void VLBTLEDiscovery::startScanning(uint64_t run) {
    if (!VLIsMainThread()) {
        std::weak_ptr<VLBTLEDiscovery> weakSelf = weak();
        platform::DispatchQueue::main()->async([weakSelf, run] {
            if (auto self = weakSelf.lock())
                self->startScanning(run);
        });
        return;
    }
    // A run cancelled (or started anew) while this was on its way scans no more.
    if (!isCurrentRun(run))
        return;
    setDiscovering(true);
    std::weak_ptr<VLBTLEDiscovery> weakSelf = weak();
    auto timer = platform::Timer::scheduled(platform::seconds(kConnectedDeviceRetryInterval), true,
                                            [weakSelf] {
                                                if (auto self = weakSelf.lock())
                                                    self->connectedDeviceRetryTimerDidFire();
                                            });
    CentralPtr central;
    std::shared_ptr<platform::Timer> old;
    {
        std::lock_guard lock(mutex_);
        // A scan that starts again after a power cycle keeps one retry timer.
        old = std::exchange(connectedDeviceRetryTimer_, timer);
        central = centralManager_;
    }
    if (old)
        old->invalidate();
    connectedDeviceRetryTimerDidFire();
    if (central) {
        platform::ble::ScanOptions options;
        options.allowDuplicates = true;
        central->scanForPeripherals(servicesForScan(), options);
    }
}

void VLBTLEDiscovery::connectedDeviceRetryTimerDidFire() {
    if (!isDiscovering())
        return;
    if (auto central = centralManager())
        VL_retrieveConnectedPeripherals(central);
}

VLNetworkDiscovery::Record VLBTLEDiscovery::discoveredDeviceForPeripheral(
    const PeripheralPtr& peripheral) const {
    auto identifier = VL_identifier(peripheral);
    return identifier ? discoveredDevice(*identifier) : nullptr;
}

void VLBTLEDiscovery::updatePeripheral(const PeripheralPtr& peripheral,
                                       const AdvertisementData* advertisement,
                                       std::optional<double> rssi) {
    if (!peripheral)
        return;
    std::lock_guard lock(mutex_);
    if (!isDiscovering())
        return;
    const double signal = rssi.value_or(kMissingRSSI);
    const auto now = platform::Clock::wallNow();
    if (auto record = discoveredDeviceForPeripheral(peripheral)) {
        bool changed = false;
        if (advertisement && record->deviceIdentifier()) {
            auto known = lastKnownAdvDataForDiscoveredDevices_.find(*record->deviceIdentifier());
            changed = known != lastKnownAdvDataForDiscoveredDevices_.end() &&
                      !sameIdentity(known->second, *advertisement);
        }
        if (!changed) {
            auto last = record->lastUpdate();
            if (last && now - *last < platform::seconds(kMinimumUpdateInterval))
                return;
            VLDeviceInformationBTLE::updateBTLESignalStrengthWithRSSI(*record, signal);
            record->setLastUpdate(now);
            return;
        }
        // Another name or other services: the device is lost and found again as a new one.
        removeDiscoveredDevice(record);
    }
    auto record = VLDeviceInformationBTLE::deviceInfoWithPeripherial(peripheral, advertisement);
    if (!record)
        return;
    VLDeviceInformationBTLE::updateBTLESignalStrengthWithRSSI(*record, signal);
    record->setLastUpdate(now);
    addDiscoveredDevice(record);
    if (advertisement && record->deviceIdentifier())
        lastKnownAdvDataForDiscoveredDevices_[*record->deviceIdentifier()] = *advertisement;
}

std::vector<VLBTLEDiscovery::PeripheralPtr> VLBTLEDiscovery::connectedPeripherals() const {
    std::lock_guard lock(mutex_);
    return connectedPeripherals_;
}

std::vector<VLBTLEDiscovery::PeripheralPtr> VLBTLEDiscovery::missingUUIDPeripherals() const {
    std::lock_guard lock(mutex_);
    return missingUUIDPeripherals_;
}

std::map<std::string, VLBTLEDiscovery::AdvertisementData>
VLBTLEDiscovery::lastKnownAdvDataForDiscoveredDevices() const {
    std::lock_guard lock(mutex_);
    return lastKnownAdvDataForDiscoveredDevices_;
}

VLBTLEDiscovery::CentralPtr VLBTLEDiscovery::centralManager() const {
    std::lock_guard lock(mutex_);
    return centralManager_;
}

std::shared_ptr<platform::Timer> VLBTLEDiscovery::connectedDeviceRetryTimer() const {
    std::lock_guard lock(mutex_);
    return connectedDeviceRetryTimer_;
}

std::shared_ptr<platform::DispatchQueue> VLBTLEDiscovery::centralManagerQueue() const {
    std::lock_guard lock(mutex_);
    return centralManagerQueue_;
}

// ---- central-manager events (on the scanner's queue) ----

void VLBTLEDiscovery::centralManagerDidUpdateState(const CentralPtr& central) {
    const auto run = currentRun();
    switch (central->state()) {
        case CentralState::PoweredOn:
            if (run)
                startScanning(*run);
            break;
        case CentralState::PoweredOff: {
            if (!run)
                break;
            std::weak_ptr<VLBTLEDiscovery> weakSelf = weak();
            platform::DispatchQueue::main()->async([weakSelf, run = *run] {
                auto self = weakSelf.lock();
                if (self && self->isCurrentRun(run))
                    self->removeAllDiscoveredDevices();
            });
            break;
        }
        case CentralState::Unsupported: {
            std::lock_guard lock(mutex_);
            if (centralManager_ == central) {
                VL_setQueueForHelpers(centralManager_, nullptr);
                centralManager_.reset();
            }
            break;
        }
        default:
            break;
    }
}

void VLBTLEDiscovery::centralManagerDidDiscoverPeripheral(
    const CentralPtr& central, const PeripheralPtr& peripheral,
    const AdvertisementData& advertisementData, int rssi) {
    if (!peripheral)
        return;
    if (VL_identifier(peripheral)) {
        updatePeripheral(peripheral, &advertisementData, rssi);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Every advertisement is reported: connect once to learn the identifier.
        if (contains(missingUUIDPeripherals_, peripheral))
            return;
        missingUUIDPeripherals_.push_back(peripheral);
    }
    central->connectPeripheral(peripheral);
}

void VLBTLEDiscovery::centralManagerDidConnectPeripheral(const CentralPtr& central,
                                                         const PeripheralPtr& peripheral) {
    bool missing, connected;
    {
        std::lock_guard lock(mutex_);
        missing = contains(missingUUIDPeripherals_, peripheral);
        connected = contains(connectedPeripherals_, peripheral);
    }
    if (missing) {
        platform::DispatchQueue::main()->asyncAfter(
            platform::seconds(kMissingUUIDDisconnectDelay),
            [central, peripheral] { central->cancelPeripheralConnection(peripheral); });
    } else if (connected) {
        peripheral->setDelegate(std::weak_ptr<platform::ble::PeripheralDelegate>(shared()));
        peripheral->discoverServices(std::nullopt);
    }
}

void VLBTLEDiscovery::centralManagerDidDisconnectPeripheral(const CentralPtr&,
                                                            const PeripheralPtr& peripheral,
                                                            const platform::ble::Error*) {
    std::lock_guard lock(mutex_);
    std::erase(connectedPeripherals_, peripheral);
    std::erase(missingUUIDPeripherals_, peripheral);
}

void VLBTLEDiscovery::centralManagerDidRetrieveConnectedPeripherals(
    const CentralPtr& central, const std::vector<PeripheralPtr>& peripherals) {
    if (!isDiscovering())
        return;
    for (const auto& peripheral : peripherals) {
        if (!peripheral)
            continue;
        bool known;
        {
            std::lock_guard lock(mutex_);
            known = discoveredDeviceForPeripheral(peripheral) || !peripheral->services().empty() ||
                    contains(connectedPeripherals_, peripheral);
            if (!known)
                connectedPeripherals_.push_back(peripheral);
        }
        if (known) {
            updatePeripheral(peripheral, nullptr,
                             rssiOf(peripheral).value_or(kConnectedPeripheralRSSI));
        } else {
            // Its record is made once its services are known.
            central->connectPeripheral(peripheral);
        }
    }
}

// ---- peripheral events ----

void VLBTLEDiscovery::peripheralDidUpdateRSSI(const PeripheralPtr& peripheral,
                                              const platform::ble::Error*) {
    updatePeripheral(peripheral, nullptr, rssiOf(peripheral));
}

void VLBTLEDiscovery::peripheralDidDiscoverServices(const PeripheralPtr& peripheral,
                                                    const platform::ble::Error*) {
    updatePeripheral(peripheral, nullptr, rssiOf(peripheral));
}
