#include "platform/ble/bluez/BluezBackend.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/ble/bluez/BluezCentral.h"
#include "platform/ble/bluez/BluezErrors.h"
#include "platform/ble/bluez/BluezPeripheral.h"
#include "platform/ble/bluez/DeviceIdentifier.h"
#include "platform/log/SystemLog.h"

namespace platform::ble::bluez {

namespace {

using namespace std::chrono_literals;

constexpr auto kProbeTimeout = 5s;
constexpr auto kCallTimeout = 30s;
// BlueZ gives up an LE connection attempt by itself; the central role has no time-out, so the
// attempt starts again after this pause.
constexpr auto kConnectTimeout = 60s;
constexpr auto kConnectRetryPause = 1s;
// A scan that stops and starts again within this time keeps the discovery session.
constexpr auto kDiscoveryStopDelay = 1500ms;
constexpr auto kDiscoveryRetryPause = 2s;

const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";
const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Properties that change when a device advertises.
const char* const kAdvertisedProperties[] = {
    "RSSI", "ManufacturerData", "ServiceData", "TxPower", "UUIDs", "Name"};

void log(const std::string& message) {
    logToStderr("Bluetooth LE (BlueZ): " + message);
}

bool isUnder(const std::string& path, const std::string& parent) {
    return path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 &&
           path[parent.size()] == '/';
}

}  // namespace

std::string bluezUuidText(const Uuid& uuid) {
    auto bytes = uuid.full128();
    std::string out;
    char buffer[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", bytes[i]);
        out += buffer;
        if (i == 3 || i == 5 || i == 7 || i == 9)
            out += '-';
    }
    return out;
}

// ---- creation and plumbing ----

std::shared_ptr<BluezBackend> BluezBackend::open(std::string* error) {
    auto bus = BusConnection::openSystemBus(error);
    if (!bus)
        return nullptr;
    if (!bus->ping(kBluezService, kProbeTimeout, error))
        return nullptr;
    // Before the bus thread (which makes the identifiers) registers its end at exit.
    prepareIdentifiers();
    auto backend = std::shared_ptr<BluezBackend>(new BluezBackend(std::move(bus)));
    backend->start();
    return backend;
}

BluezBackend::BluezBackend(std::shared_ptr<BusConnection> bus)
    : bus_(std::move(bus)), timers_(DispatchQueue::create("org.bluez.timers")) {}

BluezBackend::~BluezBackend() {
    bus_->stop();
}

void BluezBackend::start() {
    std::weak_ptr<BluezBackend> weakSelf = shared_from_this();
    bus_->start(
        {"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
         "member='NameOwnerChanged',arg0='org.bluez'",
         "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager'",
         "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
         "member='PropertiesChanged'"},
        [weakSelf](sdbus::Message& signal) {
            if (auto self = weakSelf.lock())
                self->handleSignal(signal);
        },
        [weakSelf](const std::string& why) {
            if (auto self = weakSelf.lock())
                self->handleBusLost(why);
        });
    // BlueZ keeps a link after the client that made it is gone: ours end with the process.
    bus_->setExitWork([weakSelf] {
        if (auto self = weakSelf.lock())
            self->endOwnedLinks();
    });
    post([](BluezBackend& self) {
        // Who owns org.bluez now: signals of anyone else are not BlueZ's.
        self.bus_->call(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            [](sdbus::MethodCall& call) { call << std::string(kBluezService); },
            self.guarded(
                [](BluezBackend& self, sdbus::MethodReply* reply, const sdbus::Error* error) {
                    if (error) {
                        self.handleOwnerChange("");
                        return;
                    }
                    std::string owner;
                    *reply >> owner;
                    self.handleOwnerChange(owner);
                }),
            kCallTimeout);
    });
}

void BluezBackend::post(std::function<void(BluezBackend&)> work) {
    std::weak_ptr<BluezBackend> weakSelf = shared_from_this();
    bus_->post([weakSelf, work = std::move(work)] {
        if (auto self = weakSelf.lock())
            work(*self);
    });
}

BusConnection::ReplyHandler BluezBackend::guarded(
    std::function<void(BluezBackend&, sdbus::MethodReply*, const sdbus::Error*)> handler) {
    std::weak_ptr<BluezBackend> weakSelf = shared_from_this();
    return [weakSelf, handler = std::move(handler)](sdbus::MethodReply* reply,
                                                    const sdbus::Error* error) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        try {
            handler(*self, reply, error);
        } catch (const std::exception& e) {
            // A reply of the wrong shape: answered as a failure.
            sdbus::Error failure("org.freedesktop.DBus.Error.InvalidSignature", e.what());
            if (reply)
                handler(*self, nullptr, &failure);
        }
    };
}

void BluezBackend::after(std::chrono::milliseconds delay, std::function<void(BluezBackend&)> work) {
    std::weak_ptr<BluezBackend> weakSelf = shared_from_this();
    timers_->asyncAfter(delay, [weakSelf, work = std::move(work)] {
        if (auto self = weakSelf.lock())
            self->post(work);
    });
}

void BluezBackend::call(
    const std::string& path, const std::string& interface, const std::string& method,
    BusConnection::ArgumentWriter writeArguments,
    std::function<void(BluezBackend&, sdbus::MethodReply*, const sdbus::Error*)> onReply,
    std::chrono::milliseconds timeout) {
    bus_->call(kBluezService, path, interface, method, writeArguments, guarded(std::move(onReply)),
               timeout);
}

std::shared_ptr<CentralManager> BluezBackend::createCentral(
    std::weak_ptr<CentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue) {
    auto central =
        std::make_shared<BluezCentral>(shared_from_this(), std::move(delegate), std::move(queue));
    // A known state is the new central manager's at once (its report follows on its queue), as
    // a caller may act on state() right after the report of another central manager.
    std::lock_guard<std::mutex> stateLock(stateMutex_);
    {
        std::lock_guard<std::mutex> lock(centralsMutex_);
        std::erase_if(centrals_, [](const auto& weak) { return weak.expired(); });
        centrals_.push_back(central);
    }
    if (stateKnown_)
        central->reportState(state_);
    return central;
}

std::vector<std::shared_ptr<BluezCentral>> BluezBackend::centrals() {
    std::lock_guard<std::mutex> lock(centralsMutex_);
    std::vector<std::shared_ptr<BluezCentral>> out;
    for (const auto& weak : centrals_) {
        if (auto c = weak.lock())
            out.push_back(c);
    }
    return out;
}

std::vector<std::shared_ptr<BluezPeripheral>> BluezBackend::peripheralsOf(
    const std::string& devicePath) {
    std::vector<std::shared_ptr<BluezPeripheral>> out;
    for (const auto& c : centrals()) {
        if (auto p = c->peripheralOn(devicePath))
            out.push_back(p);
    }
    return out;
}

// ---- the mirror, from any thread ----

bool BluezBackend::onAdapter(const DeviceRecord& device) const {
    return !adapterPath_.empty() && device.adapter == adapterPath_;
}

std::string BluezBackend::adapterAddress() const {
    const auto* adapter = mirror_.adapter(adapterPath_);
    return adapter ? adapter->address : std::string();
}

std::string BluezBackend::identifierOf(const std::string& devicePath) const {
    auto it = identifiers_.find(devicePath);
    return it == identifiers_.end() ? std::string() : it->second;
}

void BluezBackend::noteIdentifier(const std::string& devicePath) {
    // Made on the bus thread only: the digest's per-thread state then ends with that thread.
    const auto* device = mirror_.device(devicePath);
    std::string identifier;
    if (device && onAdapter(*device)) {
        // Through another adapter, once the one it was first heard through went, a device is
        // still the one a request bound: it keeps its identifier.
        auto& known = addressIdentifiers_[device->address];
        if (known.empty())
            known = deviceIdentifier(adapterAddress(), device->address);
        identifier = known;
    }
    {
        std::lock_guard<std::mutex> lock(mirrorMutex_);
        if (identifier.empty())
            identifiers_.erase(devicePath);
        else
            identifiers_[devicePath] = identifier;
    }
    if (!identifier.empty())
        rehome(identifier, devicePath);
}

void BluezBackend::rehome(const std::string& identifier, const std::string& devicePath) {
    for (const auto& c : centrals()) {
        auto p = c->peripheralWithIdentifier(identifier);
        if (!p)
            continue;
        auto formerPath = p->devicePath();
        if (formerPath == devicePath)
            continue;
        p->moveTo(devicePath);
        // A connection asked while the device was not yet heard through this adapter is made
        // here.
        auto link = links_.find(formerPath);
        if (link == links_.end() || !link->second.wanters.erase(p->serial()))
            continue;
        if (link->second.wanters.empty() && !link->second.connectInFlight &&
            !link->second.disconnectInFlight)
            links_.erase(link);
        links_[devicePath].wanters.insert(p->serial());
        ensureLink(devicePath);
    }
}

void BluezBackend::noteAllIdentifiers() {
    std::vector<std::string> paths;
    for (const auto& [path, device] : mirror_.devices())
        paths.push_back(path);
    {
        std::lock_guard<std::mutex> lock(mirrorMutex_);
        identifiers_.clear();
    }
    for (const auto& path : paths)
        noteIdentifier(path);
}

std::vector<BluezBackend::DeviceView> BluezBackend::connectedDevices(
    const std::vector<Uuid>& serviceUuids) const {
    std::vector<std::string> wanted;
    for (const auto& uuid : serviceUuids)
        wanted.push_back(bluezUuidText(uuid));
    std::lock_guard<std::mutex> lock(mirrorMutex_);
    std::vector<DeviceView> out;
    for (const auto& [path, device] : mirror_.devices()) {
        if (!device.connected || !onAdapter(device))
            continue;
        std::vector<std::string> offered = device.uuids;
        for (const auto& servicePath : mirror_.servicesOf(path))
            offered.push_back(mirror_.service(servicePath)->uuid);
        bool offers = std::any_of(offered.begin(), offered.end(), [&](const std::string& u) {
            return std::find(wanted.begin(), wanted.end(), u) != wanted.end();
        });
        if (offers)
            out.push_back({path, identifierOf(path), device.name});
    }
    return out;
}

std::optional<BluezBackend::DeviceView> BluezBackend::deviceWithIdentifier(
    const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mirrorMutex_);
    for (const auto& [path, id] : identifiers_) {
        const auto* device = mirror_.device(path);
        if (device && id == identifier)
            return DeviceView{path, id, device->name};
    }
    return std::nullopt;
}

BluezBackend::Radio BluezBackend::radio() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return {state_, radioEpoch_, scanEpoch_};
}

// ---- bus events ----

void BluezBackend::handleOwnerChange(const std::string& newOwner) {
    bluezOwner_ = newOwner;
    ++loadGeneration_;
    if (newOwner.empty()) {
        if (!bluezGone_ && objectsLoaded_)
            log("org.bluez left the system bus");
        bluezGone_ = true;
        objectsLoaded_ = false;
        {
            std::lock_guard<std::mutex> lock(mirrorMutex_);
            mirror_.clear();
        }
        recomputeState();
        return;
    }
    bluezGone_ = false;
    loadObjects();
}

void BluezBackend::loadObjects() {
    uint64_t generation = loadGeneration_;
    call(
        "/", kObjectManagerInterface, "GetManagedObjects", nullptr,
        [generation](BluezBackend& self, sdbus::MethodReply* reply, const sdbus::Error* error) {
            if (generation != self.loadGeneration_)
                return;  // a newer owner, a newer load
            if (error) {
                log("reading BlueZ's objects failed (" +
                    describeBusError(error->getName(), error->getMessage()) + ")");
                self.bluezGone_ = true;
                self.recomputeState();
                return;
            }
            ManagedObjects objects;
            *reply >> objects;
            {
                std::lock_guard<std::mutex> lock(self.mirrorMutex_);
                self.mirror_.load(objects);
            }
            self.objectsLoaded_ = true;
            self.recomputeState();
        },
        kCallTimeout);
}

void BluezBackend::handleSignal(sdbus::Message& signal) {
    auto interface = signal.getInterfaceName();
    auto member = signal.getMemberName();
    if (interface == "org.freedesktop.DBus" && member == "NameOwnerChanged") {
        std::string name, oldOwner, newOwner;
        signal >> name >> oldOwner >> newOwner;
        if (name == kBluezService && newOwner != bluezOwner_)
            handleOwnerChange(newOwner);
        return;
    }
    // Signals that came before the objects were read are in what was read.
    if (!objectsLoaded_ || signal.getSender() != bluezOwner_)
        return;
    if (interface == kObjectManagerInterface && member == "InterfacesAdded") {
        sdbus::ObjectPath path;
        InterfaceMap interfaces;
        signal >> path >> interfaces;
        handleInterfacesAdded(path, interfaces);
    } else if (interface == kObjectManagerInterface && member == "InterfacesRemoved") {
        sdbus::ObjectPath path;
        std::vector<std::string> names;
        signal >> path >> names;
        handleInterfacesRemoved(path, names);
    } else if (interface == kPropertiesInterface && member == "PropertiesChanged") {
        std::string changedInterface;
        PropertyMap changed;
        std::vector<std::string> invalidated;
        signal >> changedInterface >> changed >> invalidated;
        handlePropertiesChanged(signal.getPath(), changedInterface, changed, invalidated);
    }
}

void BluezBackend::handleInterfacesAdded(const std::string& path, const InterfaceMap& interfaces) {
    std::vector<std::string> added;
    {
        std::lock_guard<std::mutex> lock(mirrorMutex_);
        added = mirror_.addInterfaces(path, interfaces);
    }
    for (const auto& name : added) {
        if (name == kAdapterInterface) {
            recomputeState();
        } else if (name == kDeviceInterface) {
            noteIdentifier(path);
            const auto* device = mirror_.device(path);
            if (!device || !onAdapter(*device))
                continue;
            // A device that comes back (or was retrieved before BlueZ knew it) may be awaited.
            ensureLink(path);
            // A device that appears while we discover was just seen advertising.
            if (device->connected)
                linkCameUp(path);
            else if (discoveryRunning_ || device->rssi || !device->manufacturerData.empty() ||
                     !device->serviceData.empty())
                deviceHeard(path);
        } else if (name == kBatteryInterface) {
            if (auto percentage = mirror_.batteryPercentage(path)) {
                for (const auto& p : peripheralsOf(path))
                    p->batteryChanged(*percentage);
            }
        }
    }
}

void BluezBackend::handleInterfacesRemoved(const std::string& path,
                                           const std::vector<std::string>& names) {
    std::vector<std::string> removed;
    {
        std::lock_guard<std::mutex> lock(mirrorMutex_);
        removed = mirror_.removeInterfaces(path, names);
    }
    for (const auto& name : removed) {
        if (name == kAdapterInterface) {
            recomputeState();
        } else if (name == kGattServiceInterface) {
            for (const auto& p : peripheralsOf(parentPath(path)))
                p->serviceRemoved(path);
        } else if (name == kDeviceInterface) {
            noteIdentifier(path);
            // BlueZ keeps the devices it is connected to; a link to one that goes is gone too.
            linkWentDown(path);
        }
    }
}

void BluezBackend::handlePropertiesChanged(const std::string& path, const std::string& interface,
                                           const PropertyMap& changed,
                                           const std::vector<std::string>& invalidated) {
    std::set<std::string> names;
    {
        std::lock_guard<std::mutex> lock(mirrorMutex_);
        names = mirror_.changeProperties(path, interface, changed, invalidated);
    }
    if (names.empty())
        return;
    if (interface == kAdapterInterface) {
        if (names.count("Powered") || names.count("Address"))
            recomputeState();
        return;
    }
    if (interface == kBatteryInterface) {
        if (auto percentage = mirror_.batteryPercentage(path)) {
            for (const auto& p : peripheralsOf(path))
                p->batteryChanged(*percentage);
        }
        return;
    }
    if (interface == kGattCharacteristicInterface) {
        // Notifications and indications, and the echo of every read.
        auto it = changed.find("Value");
        if (it != changed.end()) {
            if (const auto* record = mirror_.characteristic(path))
                valueChanged(path, record->value);
        }
        return;
    }
    if (interface != kDeviceInterface)
        return;
    const auto* device = mirror_.device(path);
    if (!device || !onAdapter(*device))
        return;
    if (names.count("Connected")) {
        if (device->connected)
            linkCameUp(path);
        else
            linkWentDown(path);
        device = mirror_.device(path);
        if (!device)
            return;
    }
    if (names.count("ServicesResolved") && device->servicesResolved.value_or(false)) {
        for (const auto& p : peripheralsOf(path))
            p->servicesResolved();
    }
    if (names.count("Name")) {
        for (const auto& p : peripheralsOf(path))
            p->changeName(device->name);
    }
    bool advertised =
        std::any_of(std::begin(kAdvertisedProperties), std::end(kAdvertisedProperties),
                    [&](const char* name) { return changed.count(name) > 0; });
    if (advertised && !device->connected)
        deviceHeard(path);
}

void BluezBackend::deviceHeard(const std::string& path) {
    const auto* device = mirror_.device(path);
    if (!device || state_ != CentralState::PoweredOn)
        return;
    auto identifier = identifierOf(path);
    DeviceRecord copy = *device;
    for (const auto& c : centrals())
        c->deviceHeard(path, copy, identifier);
}

void BluezBackend::reportSeenDevices(BluezCentral& central) {
    if (state_ != CentralState::PoweredOn)
        return;
    // Devices that discovery sees now (BlueZ drops their RSSI when it stops seeing them).
    std::vector<std::pair<std::string, DeviceRecord>> seen;
    for (const auto& [path, device] : mirror_.devices()) {
        if (onAdapter(device) && device.rssi && !device.connected)
            seen.emplace_back(path, device);
    }
    for (const auto& [path, device] : seen)
        central.deviceHeard(path, device, identifierOf(path));
}

void BluezBackend::handleBusLost(const std::string& why) {
    if (busLost_)
        return;
    busLost_ = true;
    log(why + "; Bluetooth LE is unsupported from now on");
    recomputeState();
}

// ---- states ----

void BluezBackend::recomputeState() {
    std::string adapterPath;
    if (!bluezGone_ && !busLost_ && objectsLoaded_) {
        // The adapter in use stays while it is there and powered; otherwise the first powered
        // one takes over (the sensors are in reach through it); with none powered, the one in
        // use while it is there, else the first.
        const auto* inUse = mirror_.adapter(adapterPath_);
        if (inUse)
            adapterPath = adapterPath_;
        else if (!mirror_.adapters().empty())
            adapterPath = mirror_.adapters().begin()->first;
        if (!inUse || !inUse->powered) {
            for (const auto& [path, adapter] : mirror_.adapters()) {
                if (adapter.powered) {
                    adapterPath = path;
                    break;
                }
            }
        }
    }
    CentralState state;
    if (busLost_) {
        state = CentralState::Unsupported;
    } else if (bluezGone_) {
        state = CentralState::Resetting;
    } else if (!objectsLoaded_) {
        return;  // the first state comes with BlueZ's objects
    } else if (adapterPath.empty()) {
        state = hadAdapter_ ? CentralState::PoweredOff : CentralState::Unsupported;
    } else {
        hadAdapter_ = true;
        state = mirror_.adapter(adapterPath)->powered ? CentralState::PoweredOn
                                                      : CentralState::PoweredOff;
    }
    bool adapterChanged = adapterPath != adapterPath_;
    // The adapter in use went (pulled, reset by the kernel, or powered off) while another
    // powered one stays: the links over it are gone as on a power-off, and so the central
    // managers that use the radio hear one, at once followed by the power-on of the adapter that
    // is left. Scans go on through it. One that only watches the radio's state hears nothing:
    // for it the radio stayed on (a false "off" would be shown to the user).
    bool handOver = state_ == CentralState::PoweredOn && state == CentralState::PoweredOn &&
                    adapterChanged && !adapterPath_.empty();
    if (state_ == CentralState::PoweredOn && (state != CentralState::PoweredOn || adapterChanged))
        radioDown(handOver);
    {
        std::lock_guard<std::mutex> lock(mirrorMutex_);
        adapterPath_ = adapterPath;
    }
    noteAllIdentifiers();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        state_ = state;
        stateKnown_ = true;
        for (const auto& c : centrals()) {
            if (handOver && c->usesTheRadio())
                c->reportState(CentralState::PoweredOff);
            c->reportState(state);
        }
    }
    if (handOver)
        updateDiscovery();
}

void BluezBackend::radioDown(bool scansMove) {
    for (const auto& c : centrals()) {
        if (scansMove)
            c->scanMoved();
        else
            c->endScan();
        for (const auto& p : c->peripherals()) {
            if (p->state() == PeripheralState::Disconnected)
                continue;
            p->linkDown();
            p->changeState(PeripheralState::Disconnected);
        }
    }
    {
        // Answers still under way belong to the links that ended here, and operations asked
        // before to the radio that went down.
        std::lock_guard<std::mutex> lock(stateMutex_);
        ++radioEpoch_;
        if (!scansMove)
            ++scanEpoch_;
    }
    links_.clear();
    queues_.clear();
    notifySessions_.clear();
    discoveryRunning_ = false;
    filterApplied_ = false;
    appliedFilter_.reset();
}

// ---- discovery ----

void BluezBackend::updateDiscovery() {
    if (discoveryBusy_ || adapterPath_.empty())
        return;
    bool wanted = false;
    bool everything = false;
    std::set<std::string> union_;
    if (state_ == CentralState::PoweredOn) {
        for (const auto& c : centrals()) {
            auto services = c->scanServices();
            if (!services)
                continue;
            wanted = true;
            if (services->empty())
                everything = true;
            union_.insert(services->begin(), services->end());
        }
    }
    std::optional<std::vector<std::string>> filter;
    if (!everything)
        filter = std::vector<std::string>(union_.begin(), union_.end());
    std::string adapter = adapterPath_;
    // An answer from before the radio went down (another adapter, maybe) tells nothing of now.
    uint64_t epoch = radioEpoch_;
    auto outdated = [epoch](BluezBackend& self) {
        if (epoch == self.radioEpoch_)
            return false;
        self.discoveryBusy_ = false;
        self.updateDiscovery();
        return true;
    };

    if (wanted && (!filterApplied_ || appliedFilter_ != filter)) {
        discoveryBusy_ = true;
        call(
            adapter, kAdapterInterface, "SetDiscoveryFilter",
            [filter](sdbus::MethodCall& call) {
                std::map<std::string, sdbus::Variant> options;
                options["Transport"] = sdbus::Variant(std::string("le"));
                options["DuplicateData"] = sdbus::Variant(true);
                if (filter)
                    options["UUIDs"] = sdbus::Variant(*filter);
                call << options;
            },
            [filter, outdated](BluezBackend& self, sdbus::MethodReply*, const sdbus::Error* error) {
                if (outdated(self))
                    return;
                self.discoveryBusy_ = false;
                if (error)
                    log("the discovery filter was refused (" +
                        describeBusError(error->getName(), error->getMessage()) + ")");
                // Refused or not, not asked again for the same filter.
                self.filterApplied_ = true;
                self.appliedFilter_ = filter;
                self.updateDiscovery();
            },
            kCallTimeout);
        return;
    }
    if (wanted && !discoveryRunning_) {
        if (discoveryRetryScheduled_)
            return;
        discoveryBusy_ = true;
        call(
            adapter, kAdapterInterface, "StartDiscovery", nullptr,
            [outdated](BluezBackend& self, sdbus::MethodReply*, const sdbus::Error* error) {
                if (outdated(self))
                    return;
                self.discoveryBusy_ = false;
                if (!error || error->getName() == "org.bluez.Error.InProgress") {
                    self.discoveryRunning_ = true;
                    self.lastDiscoveryError_.clear();
                } else if (self.state_ == CentralState::PoweredOn) {
                    // Tried again while wanted; said once.
                    if (self.lastDiscoveryError_ != error->getName())
                        log("discovery did not start (" +
                            describeBusError(error->getName(), error->getMessage()) + ")");
                    self.lastDiscoveryError_ = error->getName();
                    self.discoveryRetryScheduled_ = true;
                    self.after(kDiscoveryRetryPause, [](BluezBackend& self) {
                        self.discoveryRetryScheduled_ = false;
                        self.updateDiscovery();
                    });
                }
                self.updateDiscovery();
            },
            kCallTimeout);
        return;
    }
    if (!wanted && discoveryRunning_ && !discoveryStopScheduled_) {
        discoveryStopScheduled_ = true;
        after(kDiscoveryStopDelay, [](BluezBackend& self) {
            self.discoveryStopScheduled_ = false;
            self.stopDiscoveryIfUnwanted();
        });
    }
}

void BluezBackend::stopDiscoveryIfUnwanted() {
    if (discoveryBusy_ || !discoveryRunning_ || adapterPath_.empty())
        return;
    for (const auto& c : centrals()) {
        if (c->scanServices())
            return;
    }
    discoveryBusy_ = true;
    uint64_t epoch = radioEpoch_;
    call(
        adapterPath_, kAdapterInterface, "StopDiscovery", nullptr,
        [epoch](BluezBackend& self, sdbus::MethodReply*, const sdbus::Error*) {
            // "No discovery started" means stopped as well.
            self.discoveryBusy_ = false;
            if (epoch != self.radioEpoch_) {
                self.updateDiscovery();
                return;
            }
            self.discoveryRunning_ = false;
            self.updateDiscovery();
        },
        kCallTimeout);
}

// ---- links ----

bool BluezBackend::deviceSaysConnected(const std::string& devicePath) {
    const auto* device = mirror_.device(devicePath);
    return device && device->connected;
}

bool BluezBackend::isLinkUp(const std::string& devicePath) {
    auto it = links_.find(devicePath);
    return deviceSaysConnected(devicePath) || (it != links_.end() && it->second.upByReply);
}

void BluezBackend::connect(const std::shared_ptr<BluezPeripheral>& peripheral) {
    if (state_ != CentralState::PoweredOn)
        return;
    auto central = peripheral->central();
    if (!central)
        return;
    switch (peripheral->state()) {
        case PeripheralState::Connected:
            central->reportConnect(peripheral);  // already up: reported again
            return;
        case PeripheralState::Connecting:
            return;
        default:
            break;
    }
    peripheral->changeState(PeripheralState::Connecting);
    links_[peripheral->devicePath()].wanters.insert(peripheral->serial());
    ensureLink(peripheral->devicePath());
}

void BluezBackend::ensureLink(const std::string& devicePath) {
    auto found = links_.find(devicePath);
    if (found == links_.end())
        return;
    auto& link = found->second;
    if (link.disconnectInFlight)
        return;
    bool up = isLinkUp(devicePath);
    if (!link.wanters.empty()) {
        if (up) {
            linkCameUp(devicePath);
            return;
        }
        if (link.connectInFlight || link.retryScheduled || !mirror_.device(devicePath))
            return;  // under way, or wait for BlueZ to know the device (again)
        link.connectInFlight = true;
        uint64_t epoch = radioEpoch_;
        call(
            devicePath, kDeviceInterface, "Connect", nullptr,
            [devicePath, epoch](BluezBackend& self, sdbus::MethodReply*,
                                const sdbus::Error* error) {
                auto it = self.links_.find(devicePath);
                if (it == self.links_.end() || epoch != self.radioEpoch_)
                    return;  // the radio went down meanwhile
                auto& link = it->second;
                link.connectInFlight = false;
                if (!error) {
                    link.ownedByUs = true;
                    link.upByReply = true;
                    self.linkCameUp(devicePath);
                } else if (error->getName() == "org.bluez.Error.AlreadyConnected" &&
                           self.deviceSaysConnected(devicePath)) {
                    // Someone else's link, which the Connected property confirms. While it
                    // says not connected, the refusal is a transient one like any other.
                    self.linkCameUp(devicePath);
                } else {
                    switch (classifyConnectError(error->getName())) {
                        case ConnectFailure::Fail:
                            self.failConnection(devicePath,
                                                errorFromBluez(Operation::Connect, error->getName(),
                                                               error->getMessage()));
                            break;
                        case ConnectFailure::WaitForDevice:
                            break;  // tried again when the device is known again
                        case ConnectFailure::Retry:
                            if (!link.wanters.empty()) {
                                link.retryScheduled = true;
                                self.after(
                                    kConnectRetryPause, [devicePath, epoch](BluezBackend& self) {
                                        auto it = self.links_.find(devicePath);
                                        if (it == self.links_.end() || epoch != self.radioEpoch_)
                                            return;
                                        it->second.retryScheduled = false;
                                        self.ensureLink(devicePath);
                                    });
                            }
                            break;
                    }
                }
                self.ensureLink(devicePath);
            },
            kConnectTimeout);
        return;
    }
    // Nobody wants the link: end it when we made it, or abort our attempt.
    if ((up && link.ownedByUs) || link.connectInFlight) {
        link.disconnectInFlight = true;
        uint64_t epoch = radioEpoch_;
        call(
            devicePath, kDeviceInterface, "Disconnect", nullptr,
            [devicePath, epoch](BluezBackend& self, sdbus::MethodReply*, const sdbus::Error*) {
                auto it = self.links_.find(devicePath);
                if (it == self.links_.end() || epoch != self.radioEpoch_)
                    return;
                it->second.disconnectInFlight = false;
                it->second.ownedByUs = false;
                it->second.upByReply = false;
                self.ensureLink(devicePath);
            },
            kCallTimeout);
    }
}

void BluezBackend::endOwnedLinks() {
    for (const auto& [path, link] : links_) {
        if (link.ownedByUs && isLinkUp(path)) {
            bus_->call(
                kBluezService, path, kDeviceInterface, "Disconnect", nullptr,
                [](sdbus::MethodReply*, const sdbus::Error*) {}, kCallTimeout);
        }
    }
}

void BluezBackend::linkCameUp(const std::string& devicePath) {
    auto it = links_.find(devicePath);
    if (it == links_.end() || it->second.disconnectInFlight)
        return;
    for (const auto& c : centrals()) {
        auto p = c->peripheralOn(devicePath);
        if (!p || p->state() != PeripheralState::Connecting ||
            !it->second.wanters.count(p->serial()))
            continue;
        p->linkUp();
        p->changeState(PeripheralState::Connected);
        c->reportConnect(p);
        // Services BlueZ already resolved (a link made by someone else, or kept).
        p->servicesResolved();
    }
}

void BluezBackend::linkWentDown(const std::string& devicePath) {
    auto it = links_.find(devicePath);
    if (it != links_.end()) {
        it->second.upByReply = false;
        it->second.ownedByUs = false;
    }
    dropOperationsUnder(devicePath);
    for (const auto& c : centrals()) {
        auto p = c->peripheralOn(devicePath);
        if (!p || p->state() != PeripheralState::Connected)
            continue;
        p->linkDown();
        p->changeState(PeripheralState::Disconnected);
        if (it != links_.end())
            it->second.wanters.erase(p->serial());
        c->reportDisconnect(
            p, Error{kErrorConnectionTimeout, "The connection has timed out unexpectedly."});
    }
    // Peripherals still connecting get the link again.
    ensureLink(devicePath);
}

void BluezBackend::failConnection(const std::string& devicePath, const Error& error) {
    auto it = links_.find(devicePath);
    if (it == links_.end())
        return;
    for (const auto& c : centrals()) {
        auto p = c->peripheralOn(devicePath);
        if (!p || p->state() != PeripheralState::Connecting)
            continue;
        it->second.wanters.erase(p->serial());
        p->changeState(PeripheralState::Disconnected);
        c->reportFailedConnection(p, error);
    }
}

void BluezBackend::cancelConnection(const std::shared_ptr<BluezPeripheral>& peripheral) {
    auto state = peripheral->state();
    if (state == PeripheralState::Disconnected)
        return;
    const auto& devicePath = peripheral->devicePath();
    auto it = links_.find(devicePath);
    if (it != links_.end())
        it->second.wanters.erase(peripheral->serial());
    unsubscribeAll(peripheral->serial(), devicePath);
    peripheral->linkDown();
    peripheral->changeState(PeripheralState::Disconnected);
    if (state == PeripheralState::Connected) {
        if (auto central = peripheral->central())
            central->reportDisconnect(peripheral, std::nullopt);
    }
    ensureLink(devicePath);
}

void BluezBackend::forgetPeripherals(
    const std::vector<std::pair<uint64_t, std::string>>& peripherals) {
    for (const auto& [serial, devicePath] : peripherals) {
        auto it = links_.find(devicePath);
        if (it == links_.end())
            continue;
        it->second.wanters.erase(serial);
        unsubscribeAll(serial, devicePath);
        ensureLink(devicePath);
    }
}

void BluezBackend::unsubscribeAll(uint64_t serial, const std::string& devicePath) {
    bool up = isLinkUp(devicePath);
    std::vector<std::string> toStop;
    for (auto& [path, session] : notifySessions_) {
        if (!isUnder(path, devicePath) || !session.subscribers.erase(serial))
            continue;
        if (session.subscribers.empty() && session.active && up) {
            session.active = false;
            toStop.push_back(path);
        }
    }
    for (const auto& path : toStop) {
        enqueue(path, [this, path](uint64_t token) {
            call(
                path, kGattCharacteristicInterface, "StopNotify", nullptr,
                [path, token](BluezBackend& self, sdbus::MethodReply*, const sdbus::Error*) {
                    self.finish(path, token);
                },
                kCallTimeout);
        });
    }
}

void BluezBackend::dropOperationsUnder(const std::string& devicePath) {
    // Answers still under way find their queue gone and are dropped with the link.
    std::erase_if(queues_, [&](const auto& entry) { return isUnder(entry.first, devicePath); });
    std::erase_if(notifySessions_,
                  [&](const auto& entry) { return isUnder(entry.first, devicePath); });
}

// ---- characteristic operations ----

void BluezBackend::enqueue(const std::string& path, std::function<void(uint64_t token)> operation) {
    queues_[path].waiting.push_back(std::move(operation));
    pump(path);
}

void BluezBackend::pump(const std::string& path) {
    auto it = queues_.find(path);
    if (it == queues_.end() || it->second.current || it->second.waiting.empty())
        return;
    auto operation = std::move(it->second.waiting.front());
    it->second.waiting.pop_front();
    uint64_t token = ++nextToken_;
    it->second.current = token;
    operation(token);
}

void BluezBackend::finish(const std::string& path, uint64_t token) {
    auto it = queues_.find(path);
    if (it == queues_.end() || it->second.current != token)
        return;
    it->second.current = 0;
    pump(path);
}

std::string BluezBackend::deviceOfCharacteristic(const std::string& path) const {
    if (const auto* c = mirror_.characteristic(path)) {
        if (const auto* s = mirror_.service(c->service))
            return s->device;
    }
    return parentPath(parentPath(path));
}

void BluezBackend::valueChanged(const std::string& path, const Bytes& value) {
    auto it = queues_.find(path);
    if (it != queues_.end() && it->second.readInFlight) {
        // Maybe the echo of the read, maybe a notification: the read's answer tells.
        it->second.heldValues.push_back(value);
        return;
    }
    dispatchNotification(path, value);
}

void BluezBackend::dispatchNotification(const std::string& path, const Bytes& value) {
    for (const auto& p : peripheralsOf(deviceOfCharacteristic(path)))
        p->characteristicNotified(path, value);
}

void BluezBackend::readCharacteristic(const std::shared_ptr<BluezPeripheral>& peripheral,
                                      const std::string& path) {
    std::weak_ptr<BluezPeripheral> weakPeripheral = peripheral;
    uint64_t generation = peripheral->linkGeneration();
    enqueue(path, [this, weakPeripheral, generation, path](uint64_t token) {
        auto& queue = queues_[path];
        queue.readInFlight = true;
        queue.heldValues.clear();
        call(
            path, kGattCharacteristicInterface, "ReadValue",
            [](sdbus::MethodCall& call) { call << std::map<std::string, sdbus::Variant>{}; },
            [weakPeripheral, generation, path, token](BluezBackend& self, sdbus::MethodReply* reply,
                                                      const sdbus::Error* error) {
                std::vector<Bytes> held;
                auto it = self.queues_.find(path);
                if (it != self.queues_.end() && it->second.current == token) {
                    it->second.readInFlight = false;
                    held.swap(it->second.heldValues);
                }
                std::optional<Bytes> value;
                std::optional<Error> failure;
                if (error) {
                    failure =
                        errorFromBluez(Operation::Read, error->getName(), error->getMessage());
                } else {
                    try {
                        Bytes bytes;
                        *reply >> bytes;
                        value = std::move(bytes);
                    } catch (const std::exception&) {
                        failure =
                            Error{kErrorOperationFailed, "BlueZ answered the read with no value."};
                    }
                }
                // BlueZ signals the value it read before it answers: that one echo is not a
                // notification; anything else that came meanwhile is.
                if (value) {
                    auto echo = std::find(held.begin(), held.end(), *value);
                    if (echo != held.end())
                        held.erase(echo);
                }
                for (const auto& notified : held)
                    self.dispatchNotification(path, notified);
                if (auto p = weakPeripheral.lock())
                    p->answerRead(path, generation, value, failure);
                self.finish(path, token);
            },
            kCallTimeout);
    });
}

void BluezBackend::writeCharacteristic(const std::shared_ptr<BluezPeripheral>& peripheral,
                                       const std::string& path, const Bytes& value,
                                       WriteType type) {
    std::weak_ptr<BluezPeripheral> weakPeripheral = peripheral;
    uint64_t generation = peripheral->linkGeneration();
    enqueue(path, [this, weakPeripheral, generation, path, value, type](uint64_t token) {
        call(
            path, kGattCharacteristicInterface, "WriteValue",
            [value, type](sdbus::MethodCall& call) {
                std::map<std::string, sdbus::Variant> options;
                options["type"] = sdbus::Variant(
                    std::string(type == WriteType::WithResponse ? "request" : "command"));
                call << value << options;
            },
            [weakPeripheral, generation, path, token, type](BluezBackend& self, sdbus::MethodReply*,
                                                            const sdbus::Error* error) {
                // A write without response has no answer, not even a failure.
                if (type == WriteType::WithResponse) {
                    std::optional<Error> failure;
                    if (error) {
                        failure =
                            errorFromBluez(Operation::Write, error->getName(), error->getMessage());
                    }
                    if (auto p = weakPeripheral.lock())
                        p->answerWrite(path, generation, failure);
                }
                self.finish(path, token);
            },
            kCallTimeout);
    });
}

void BluezBackend::setNotify(const std::shared_ptr<BluezPeripheral>& peripheral,
                             const std::string& path, bool enabled) {
    std::weak_ptr<BluezPeripheral> weakPeripheral = peripheral;
    uint64_t generation = peripheral->linkGeneration();
    uint64_t serial = peripheral->serial();
    if (!enabled) {
        enqueue(path, [this, weakPeripheral, generation, serial, path](uint64_t token) {
            bool stop = false;
            auto it = notifySessions_.find(path);
            if (it != notifySessions_.end()) {
                it->second.subscribers.erase(serial);
                stop = it->second.subscribers.empty() && it->second.active;
                if (stop)
                    it->second.active = false;
            }
            if (auto p = weakPeripheral.lock())
                p->answerNotify(path, generation, false, std::nullopt);
            if (!stop) {
                finish(path, token);
                return;
            }
            call(
                path, kGattCharacteristicInterface, "StopNotify", nullptr,
                [path, token](BluezBackend& self, sdbus::MethodReply*, const sdbus::Error*) {
                    self.finish(path, token);
                },
                kCallTimeout);
        });
        return;
    }
    enqueue(path, [this, weakPeripheral, generation, serial, path](uint64_t token) {
        auto& session = notifySessions_[path];
        if (session.active) {
            session.subscribers.insert(serial);
            if (auto p = weakPeripheral.lock())
                p->answerNotify(path, generation, true, std::nullopt);
            finish(path, token);
            return;
        }
        call(
            path, kGattCharacteristicInterface, "StartNotify", nullptr,
            [weakPeripheral, generation, serial, path, token](
                BluezBackend& self, sdbus::MethodReply*, const sdbus::Error* error) {
                std::optional<Error> failure;
                // In progress: BlueZ is renewing the subscription it kept for us over a
                // reconnection.
                if (error && error->getName() != "org.bluez.Error.InProgress") {
                    failure =
                        errorFromBluez(Operation::Notify, error->getName(), error->getMessage());
                }
                auto it = self.queues_.find(path);
                if (!failure && it != self.queues_.end() && it->second.current == token) {
                    auto& session = self.notifySessions_[path];
                    session.active = true;
                    session.subscribers.insert(serial);
                }
                if (auto p = weakPeripheral.lock())
                    p->answerNotify(path, generation, true, failure);
                self.finish(path, token);
            },
            kCallTimeout);
    });
}

}  // namespace platform::ble::bluez
