#pragma once
// The central role on Linux: BlueZ over D-Bus (org.bluez on the system bus).
//
// One backend serves every central manager of the process through one bus connection. Its
// state (the mirror of BlueZ's objects, the discovery session, the links, the operations under
// way) lives on the bus's I/O thread; central managers and peripherals post their operations
// there and get their answers on their own queues, so no call blocks its caller. What the central
// role expects and BlueZ does differently is mapped here:
// - states: no adapter → unsupported (powered off once an adapter was there and went away);
//   adapter Powered → powered on or off; org.bluez leaving the bus → resetting until it comes
//   back; the bus going away → unsupported (logged once). The adapter in use stays while it is
//   there and powered; otherwise the first powered one is used (with none, it stays while there).
// - scanning: one discovery session for all central managers, with the union of their service
//   filters, LE transport and duplicate data; stopping is delayed a little so that a scan that is
//   paused and restarted at once keeps the session. Devices are reported from the object
//   manager's signals while they advertise.
// - identifiers: a name-based UUID of the adapter's and the device's addresses. A run keeps the
//   identifier it first gave a device: when the adapter in use goes and another one takes over,
//   a device it hears is the same peripheral as before.
// - the adapter in use going (or powered off) while another powered one stays: its links end as
//   on a power-off (each central manager that scans or knows a peripheral is told off, then on
//   at once; one that only watches the state hears nothing), and the scans go on through the
//   other.
// - connections have no time-out: an attempt that BlueZ gives up is tried again until it is
//   cancelled, or until BlueZ refuses it for good (reported as a failed connection). A link that
//   drops is reported as a disconnection with an error.
// - one operation at a time per characteristic, in the order asked; notifications are property
//   changes of the characteristic's Value, told apart from the echo of a read.
// - the battery level BlueZ keeps to itself (org.bluez.Battery1) appears as a battery service
//   (180F) with a readable, notifying battery level (2A19).

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ble/Backend.h"
#include "platform/ble/bluez/BusConnection.h"
#include "platform/ble/bluez/ObjectMirror.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform::ble::bluez {

class BluezCentral;
class BluezPeripheral;

class BluezBackend : public Backend, public std::enable_shared_from_this<BluezBackend> {
  public:
    // Opens the system bus and checks that org.bluez answers (bounded wait); none with `error`
    // saying why when either is missing.
    static std::shared_ptr<BluezBackend> open(std::string* error);
    ~BluezBackend() override;

    std::shared_ptr<CentralManager> createCentral(std::weak_ptr<CentralManagerDelegate> delegate,
                                                  std::shared_ptr<DispatchQueue> queue) override;

    // Any thread: runs `work` on the bus thread while the backend lives.
    void post(std::function<void(BluezBackend&)> work);

    // Any thread: answers from the mirror.
    struct DeviceView {
        std::string path;
        std::string identifier;
        std::optional<std::string> name;
    };
    std::vector<DeviceView> connectedDevices(const std::vector<Uuid>& serviceUuids) const;
    std::optional<DeviceView> deviceWithIdentifier(const std::string& identifier) const;
    // Any thread: the radio as the backend knows it now (central managers report a change
    // later, on their queues). `epoch` changes whenever the radio goes down: off, adapter gone
    // or changed, BlueZ gone; `scanEpoch` whenever that ends the scans (not when another adapter
    // takes over, as the scans move to it).
    struct Radio {
        CentralState state;
        uint64_t epoch;
        uint64_t scanEpoch;
    };
    Radio radio() const;

    // Bus thread only, for centrals and peripherals.
    const ObjectMirror& mirror() const { return mirror_; }
    // Runs `work` on the bus thread after `delay` (through the scheduler's timers).
    void after(std::chrono::milliseconds delay, std::function<void(BluezBackend&)> work);
    CentralState state() const { return state_; }
    // The radio is on, and has not gone down since radio() answered `epoch`.
    bool isOnSince(uint64_t epoch) const {
        return state_ == CentralState::PoweredOn && radioEpoch_ == epoch;
    }
    // The radio is on, and nothing ended the scans since radio() answered `scanEpoch`.
    bool scansLastSince(uint64_t scanEpoch) const {
        return state_ == CentralState::PoweredOn && scanEpoch_ == scanEpoch;
    }
    void updateDiscovery();
    void reportSeenDevices(BluezCentral& central);
    void connect(const std::shared_ptr<BluezPeripheral>& peripheral);
    void cancelConnection(const std::shared_ptr<BluezPeripheral>& peripheral);
    // A central manager went away with these peripherals (serial, device path).
    void forgetPeripherals(const std::vector<std::pair<uint64_t, std::string>>& peripherals);
    void readCharacteristic(const std::shared_ptr<BluezPeripheral>& peripheral,
                            const std::string& path);
    void writeCharacteristic(const std::shared_ptr<BluezPeripheral>& peripheral,
                             const std::string& path, const Bytes& value, WriteType type);
    void setNotify(const std::shared_ptr<BluezPeripheral>& peripheral, const std::string& path,
                   bool enabled);

  private:
    explicit BluezBackend(std::shared_ptr<BusConnection> bus);
    void start();
    std::vector<std::shared_ptr<BluezCentral>> centrals();
    std::vector<std::shared_ptr<BluezPeripheral>> peripheralsOf(const std::string& devicePath);
    BusConnection::ReplyHandler guarded(
        std::function<void(BluezBackend&, sdbus::MethodReply*, const sdbus::Error*)> handler);
    void call(const std::string& path, const std::string& interface, const std::string& method,
              BusConnection::ArgumentWriter writeArguments,
              std::function<void(BluezBackend&, sdbus::MethodReply*, const sdbus::Error*)> onReply,
              std::chrono::milliseconds timeout);

    // Bus events.
    void loadObjects();
    void handleSignal(sdbus::Message& signal);
    void handleOwnerChange(const std::string& newOwner);
    void handleInterfacesAdded(const std::string& path, const InterfaceMap& interfaces);
    void handleInterfacesRemoved(const std::string& path, const std::vector<std::string>& names);
    void handlePropertiesChanged(const std::string& path, const std::string& interface,
                                 const PropertyMap& changed,
                                 const std::vector<std::string>& invalidated);
    void handleBusLost(const std::string& why);
    void deviceHeard(const std::string& path);
    void recomputeState();
    void stopDiscoveryIfUnwanted();
    // The radio went away (off, adapter gone, BlueZ gone): links end without events, and the
    // scans too unless another adapter takes over.
    void radioDown(bool scansMove);
    bool onAdapter(const DeviceRecord& device) const;
    std::string adapterAddress() const;
    std::string identifierOf(const std::string& devicePath) const;
    void noteIdentifier(const std::string& devicePath);
    void noteAllIdentifiers();
    // The central managers' peripheral of that identifier is now the device at `devicePath`.
    void rehome(const std::string& identifier, const std::string& devicePath);

    // Links.
    struct Link {
        std::set<uint64_t> wanters;  // peripherals connecting or connected
        bool connectInFlight = false;
        bool disconnectInFlight = false;
        bool upByReply = false;  // Connect answered, the Connected signal may not have come
        bool ownedByUs = false;  // we made the link (and may end it)
        bool retryScheduled = false;
    };
    bool isLinkUp(const std::string& devicePath);
    // The device's Connected property, as BlueZ last reported it.
    bool deviceSaysConnected(const std::string& devicePath);
    void ensureLink(const std::string& devicePath);
    void linkCameUp(const std::string& devicePath);
    void linkWentDown(const std::string& devicePath);
    void failConnection(const std::string& devicePath, const Error& error);
    void endOwnedLinks();
    void unsubscribeAll(uint64_t serial, const std::string& devicePath);
    void dropOperationsUnder(const std::string& devicePath);

    // Characteristic operations.
    struct CharacteristicQueue {
        std::deque<std::function<void(uint64_t token)>> waiting;
        uint64_t current = 0;
        bool readInFlight = false;
        std::vector<Bytes> heldValues;  // Value changes seen while a read was in flight
    };
    void enqueue(const std::string& path, std::function<void(uint64_t token)> operation);
    void pump(const std::string& path);
    void finish(const std::string& path, uint64_t token);
    void valueChanged(const std::string& path, const Bytes& value);
    void dispatchNotification(const std::string& path, const Bytes& value);
    std::string deviceOfCharacteristic(const std::string& path) const;

    struct NotifySession {
        std::set<uint64_t> subscribers;
        bool active = false;
    };

    std::shared_ptr<BusConnection> bus_;
    std::shared_ptr<DispatchQueue> timers_;

    mutable std::mutex centralsMutex_;
    std::vector<std::weak_ptr<BluezCentral>> centrals_;

    // Written on the bus thread under mirrorMutex_; read there freely, elsewhere under it.
    mutable std::mutex mirrorMutex_;
    ObjectMirror mirror_;
    std::string adapterPath_;
    std::map<std::string, std::string> identifiers_;  // device path → identifier
    // Bus thread only: every identifier this run gave, by device address.
    std::map<std::string, std::string> addressIdentifiers_;

    // Bus thread only.
    std::string bluezOwner_;
    bool objectsLoaded_ = false;
    bool bluezGone_ = false;
    bool busLost_ = false;
    bool hadAdapter_ = false;
    // Written on the bus thread under stateMutex_ (with the reports); read there freely,
    // elsewhere under it (createCentral(), radio()).
    mutable std::mutex stateMutex_;
    bool stateKnown_ = false;
    CentralState state_ = CentralState::Unknown;
    uint64_t radioEpoch_ = 0;
    uint64_t scanEpoch_ = 0;
    uint64_t loadGeneration_ = 0;

    bool discoveryRunning_ = false;
    std::string lastDiscoveryError_;
    bool discoveryBusy_ = false;
    bool discoveryRetryScheduled_ = false;
    bool discoveryStopScheduled_ = false;
    bool filterApplied_ = false;
    std::optional<std::vector<std::string>> appliedFilter_;

    std::map<std::string, Link> links_;
    std::map<std::string, CharacteristicQueue> queues_;
    std::map<std::string, NotifySession> notifySessions_;
    uint64_t nextToken_ = 0;
};

// The BlueZ text of a UUID ("0000180d-0000-1000-8000-00805f9b34fb").
std::string bluezUuidText(const Uuid& uuid);

}  // namespace platform::ble::bluez
