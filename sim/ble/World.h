#pragma once
// A simulated Bluetooth LE world: virtual peripherals with identity, name, RSSI, advertisement,
// GATT table, notification scripts, answer rules and link drops, behind the central role of
// platform/ble. Build one in code (tests) or load it from a world file (WorldFile.h); every
// central manager created from it sees the same peripherals.
//
// Timing: everything the radio does runs on the central manager's queue through the platform
// scheduler, so a manual clock drives it completely.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ble/Backend.h"
#include "platform/runtime/Clock.h"

namespace sim::ble {

using platform::Duration;
using platform::ble::AdvertisementData;
using platform::ble::Bytes;
using platform::ble::CentralState;
using platform::ble::Uuid;
using platform::ble::WriteType;

// Values notified at a fixed period while a central is connected (delivered only while the
// central has notifications on). Either a list repeated in a cycle, or a generator; a period in
// which the generator gives no bytes sends nothing.
struct NotifyScript {
    Duration period{};
    std::vector<Bytes> values;
    std::function<Bytes()> generator;
};

struct VirtualCharacteristic {
    Uuid uuid;
    uint32_t properties = 0;
    Bytes value;  // what a read returns; notifications and answers update it
    std::optional<NotifyScript> notify;
    // The peripheral answers a subscription with an error, although the characteristic says it
    // can notify (as one that wants a bond first does).
    bool refusesSubscription = false;
};

struct VirtualService {
    Uuid uuid;
    std::vector<VirtualCharacteristic> characteristics;
};

// One notification (or indication) the peripheral sends in answer to a write.
struct Reply {
    Uuid characteristic;
    Bytes value;
    Duration after{};
    // Asked when the reply is due: false and it is not sent (a device that stopped sending).
    std::function<bool()> stillDue;
};

// When bytes starting with `prefix` are written to `written`, the peripheral notifies `value` on
// `notify` after `after`. A code-built world may compute the replies instead (`respond`), or
// refuse the write (`refuse`): a write with response is then answered with that error, and
// nothing else follows from it.
struct AnswerRule {
    Uuid written;
    Bytes prefix;
    Uuid notify;
    Bytes value;
    Duration after{};
    std::function<std::vector<Reply>(const Bytes& written)> respond;
    std::function<std::optional<platform::ble::Error>(const Bytes& written)> refuse;
    // How long after it arrives the peripheral handles the write (acts on it, answers it and
    // sends its replies): a device busy with what it was written before. Asked once per write
    // as it arrives, in the order of the writes; none: at once. A device that handles its
    // writes in order delays each one at least as long as the one before.
    std::function<Duration(const Bytes& written)> handledAfter;
};

// How a peripheral behaves beyond its description, changed while the world runs: how it answers
// writes, whether it sends anything, whether it is in range.
struct Conduct {
    enum class Answers {
        AsRuled,
        Late,     // each reply comes lateBy after its time
        Never,    // the writes arrive, no reply ever comes
        Twice,    // each reply comes twice
        Refused,  // a write with response fails with an error, and nothing answers it
        Altered,  // each reply of three bytes or more carries another last byte
    };
    Answers answers = Answers::AsRuled;
    Duration lateBy = std::chrono::seconds(8);
    // The error with which a device that refuses fails a write (each device has its own: not
    // permitted, authentication, not supported, a length it does not take, another operation in
    // progress, or a plain failure).
    int refusedWith = platform::ble::kErrorRequestNotSupported;
    // Notification scripts send nothing (the link stays up).
    bool quiet = false;
    // Out of range: its links dropped when it left, it does not advertise, and a connect waits
    // until it is back.
    bool away = false;
};

struct PeripheralSpec {
    std::string identifier;  // canonical 8-4-4-4-12 text
    std::optional<std::string> name;
    int rssi = -60;
    AdvertisementData advertisement;
    std::vector<VirtualService> services;
    std::vector<AnswerRule> answers;
    // Measured from the peripheral's first connection; each drop happens once. After a drop the
    // peripheral advertises again. Kept in time order once added (the order given does not
    // matter).
    std::vector<Duration> linkDropsAt;
    // Its answers to a write (answers) go to every central linked to it with notifications on,
    // as a device that indicates each value to every client does; else to the writer only.
    bool answersEveryCentral = false;
};

// A write a central sent (at the time it was sent; a link that drops within the radio's latency
// takes it with it), for tests to inspect.
struct WriteRecord {
    std::string identifier;
    Uuid characteristic;
    Bytes value;
    WriteType type = WriteType::WithResponse;
    platform::MonoTime time;
};

class SimCentral;

class World : public platform::ble::Backend, public std::enable_shared_from_this<World> {
  public:
    static std::shared_ptr<World> create(CentralState state = CentralState::PoweredOn);

    // Adds a peripheral; a peripheral with the same identifier is replaced (its links stay up).
    void addPeripheral(PeripheralSpec spec);
    std::vector<PeripheralSpec> peripherals() const;
    std::optional<PeripheralSpec> peripheral(const std::string& identifier) const;
    // The description as added, without a copy, for the radio's every operation; its values are
    // the first ones (value() gives the current one).
    std::shared_ptr<const PeripheralSpec> spec(const std::string& identifier) const;
    // The central managers made on this world that are still there.
    std::vector<std::shared_ptr<SimCentral>> liveCentrals();
    // Every description as added, in order, without a copy: what a scan hears.
    std::vector<std::shared_ptr<const PeripheralSpec>> specs() const;

    CentralState state() const;
    // Reported to every central manager; leaving PoweredOn ends every link without a report.
    void setState(CentralState state);

    // The peripheral's conduct (AsRuled, sending, in range until told otherwise). Going away
    // drops its links.
    void setConduct(const std::string& identifier, Conduct conduct);
    Conduct conduct(const std::string& identifier) const;
    // When a value of the characteristic last reached a central that listens to it (a
    // notification, an indication or an answer); none when none has.
    std::optional<platform::MonoTime> lastDelivered(const std::string& identifier,
                                                    const Uuid& characteristic) const;
    void noteDelivered(const std::string& identifier, const Uuid& characteristic,
                       platform::MonoTime time, const Bytes& value = {});
    // `watch` hears every value that reaches a central (as noteDelivered is told of it), on the
    // thread that delivers it: what a device's answers were, as the central got them.
    using DeliveryWatch =
        std::function<void(const std::string& identifier, const Uuid& characteristic,
                           const Bytes& value)>;
    void watchDeliveries(DeliveryWatch watch);
    // `watch` hears every write a peripheral receives (as recordWrite is told of it), on the
    // thread that records it.
    using WriteWatch = std::function<void(const WriteRecord&)>;
    void watchWrites(WriteWatch watch);

    // Drops the peripheral's links now (each reported to its central). A connect under way
    // fails at the radio and is made again after connectRetryPause(): the central's connect
    // stays pending and succeeds then.
    void dropLink(const std::string& identifier);

    // The latest writes received (at most kWriteLogLimit), oldest first: a long demo run keeps
    // only the recent ones.
    static constexpr std::size_t kWriteLogLimit = 4096;
    std::vector<WriteRecord> writes() const;
    void clearWrites();
    // Every write recorded so far, the log left empty: at once, so that a write made on another
    // thread meanwhile is neither lost nor read twice.
    std::vector<WriteRecord> takeWrites();

    // Delay of every answer of the radio (GATT operations, RSSI) and of a connection.
    Duration latency() const { return latency_; }
    void setLatency(Duration d) { latency_ = d; }
    // A write reaches the peripheral, and its result (with response) is reported, within the
    // write call itself, on the writing thread: a radio that reports before the call returns.
    // An answer the device sends at once (no delay) is notified within the call as well.
    bool writesArriveAtOnce() const { return writesArriveAtOnce_; }
    void setWritesArriveAtOnce(bool atOnce) { writesArriveAtOnce_ = atOnce; }
    Duration connectLatency() const { return connectLatency_; }
    void setConnectLatency(Duration d) { connectLatency_ = d; }
    // Pause before a connect attempt that a drop ended is made again.
    Duration connectRetryPause() const { return connectRetryPause_; }
    void setConnectRetryPause(Duration d) { connectRetryPause_ = d; }
    Duration advertisingInterval() const { return advertisingInterval_; }
    void setAdvertisingInterval(Duration d) { advertisingInterval_ = d; }

    std::shared_ptr<platform::ble::CentralManager> createCentral(
        std::weak_ptr<platform::ble::CentralManagerDelegate> delegate,
        std::shared_ptr<platform::DispatchQueue> queue) override;

    // For the simulated centrals and peripherals.
    bool isAdvertising(const std::string& identifier) const;
    void linkUp(const std::string& identifier);
    void linkDown(const std::string& identifier);
    bool hasLink(const std::string& identifier) const;
    // How often the peripheral's links came up or went down so far: a change between two looks
    // shows however quickly it came back.
    uint64_t linkChanges(const std::string& identifier) const;
    // The current value of a characteristic (first with that UUID); none when it does not exist.
    std::optional<Bytes> value(const std::string& identifier, const Uuid& characteristic) const;
    void setValue(const std::string& identifier, const Uuid& characteristic, Bytes value);
    // Whether the characteristic (first with that UUID) refuses subscriptions.
    bool refusesSubscription(const std::string& identifier, const Uuid& characteristic) const;
    void recordWrite(WriteRecord record);
    // A write with response the peripheral refused with an error (at the link), as its central
    // heard it; how many of the characteristic's it has refused so far.
    void noteRefusedWrite(const std::string& identifier, const Uuid& characteristic, int code);
    uint64_t refusedWrites(const std::string& identifier, const Uuid& characteristic) const;
    // The same, of all its characteristics.
    uint64_t refusedWrites(const std::string& identifier) const;
    // The error codes of the writes the peripheral refused, of all its characteristics, in the
    // order it refused them (refusedWrites(identifier) of them).
    std::vector<int> refusalCodes(const std::string& identifier) const;
    // The replies the answer rules give for a write.
    std::vector<Reply> answersFor(const std::string& identifier, const Uuid& characteristic,
                                  const Bytes& value) const;
    // The error with which the answer rules refuse a write; none when they take it.
    // How long after its arrival the peripheral handles the write (its rules' handledAfter).
    Duration handlingDelayFor(const std::string& identifier, const Uuid& characteristic,
                              const Bytes& value) const;
    std::optional<platform::ble::Error> refusalFor(const std::string& identifier,
                                                   const Uuid& characteristic,
                                                   const Bytes& value) const;
    // The next drop for a link that is up at `now` (its place in the list and its delay from
    // now), none when no drop is left; marks the ones that passed while the peripheral was away
    // as done. A link waits for one drop at a time, whatever the length of the list.
    struct LinkDrop {
        size_t index = 0;
        Duration delay{};
        std::shared_ptr<const PeripheralSpec> description;  // whose list it is in
    };
    std::optional<LinkDrop> nextLinkDrop(const std::string& identifier, platform::MonoTime now);
    // Marks a drop of nextLinkDrop() as done; false (nothing marked) when the peripheral was
    // given another description since, whose list the drop is not in.
    bool markLinkDropDone(const std::string& identifier, const LinkDrop& drop);

  private:
    World() = default;
    struct Runtime {
        std::shared_ptr<const PeripheralSpec> spec;
        // Values written or notified since, by characteristic: the description stays as added.
        std::vector<std::pair<Uuid, Bytes>> values;
        int links = 0;
        uint64_t linkChanges = 0;
        std::optional<platform::MonoTime> firstConnected;
        size_t nextDrop = 0;  // the drops before it happened or passed
        Conduct conduct;
        std::vector<std::pair<Uuid, platform::MonoTime>> delivered;
    };
    Runtime* find(const std::string& identifier);
    const Runtime* find(const std::string& identifier) const;
    static PeripheralSpec withValues(const Runtime& r);

    mutable std::mutex mutex_;
    CentralState state_ = CentralState::PoweredOn;
    std::vector<Runtime> peripherals_;  // in the order they were added
    std::unordered_map<std::string, size_t> indexByIdentifier_;
    std::deque<WriteRecord> writes_;
    std::vector<DeliveryWatch> deliveryWatches_;
    std::vector<WriteWatch> writeWatches_;
    std::map<std::pair<std::string, std::string>, uint64_t> refusedWrites_;  // by identifier, UUID
    std::vector<std::pair<std::string, int>> refusals_;  // identifier, code; in order
    std::vector<std::weak_ptr<SimCentral>> centrals_;
    std::atomic<bool> writesArriveAtOnce_{false};
    Duration latency_ = std::chrono::milliseconds(10);
    Duration connectLatency_ = std::chrono::milliseconds(50);
    Duration connectRetryPause_ = std::chrono::seconds(1);
    Duration advertisingInterval_ = std::chrono::milliseconds(100);
};

}  // namespace sim::ble
