#pragma once
// A simulated ANT radio chip: it reads the host's frames of the ANT serial message protocol and
// answers them byte for byte as a chip does (channel responses, requested messages, the
// start-up message after a reset, transfer events). Its radio hears the virtual sensors within
// reach and, on a shared stretch of air (SimAntAir), the channels of other chips. Tests drive
// what the radio "receives" and can script the chip to refuse commands or to stay silent.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/ant/SimAntWake.h"

namespace simant {

class SimAntAir;

using Bytes = std::vector<uint8_t>;

// The low and high bytes of a little-endian field.
inline uint8_t lowByte(uint64_t value) {
    return static_cast<uint8_t>(value);
}
inline uint8_t highByte(uint64_t value) {
    return static_cast<uint8_t>(value >> 8);
}

// A whole frame: sync, length, id, data, checksum.
Bytes antFrame(uint8_t id, const Bytes& data);

enum class ChannelState : uint8_t { Unassigned = 0, Assigned = 1, Searching = 2, Tracking = 3 };

struct SimChannel {
    ChannelState state = ChannelState::Unassigned;
    uint8_t type = 0;
    uint8_t network = 0;
    uint8_t extendedAssignment = 0;
    uint16_t deviceNumber = 0;
    uint8_t deviceType = 0;
    uint8_t transmissionType = 0;
    uint16_t period = 8192;
    uint8_t rfFrequency = 66;
    uint8_t searchTimeout = 10;
    uint8_t lowPrioritySearchTimeout = 2;
    uint8_t transmitPower = 3;
    Bytes transmitPage;  // last broadcast payload of a master channel
    // The broadcast payloads the host gave a master channel, oldest first: at least the latest
    // SimAntChip::kLogLimit, so a long run keeps only the recent ones.
    std::vector<Bytes> transmitted;
};

// An answer rule: host data on the sensor's channel that starts with `prefix` (acknowledged or
// burst) makes the sensor send `pages` next.
struct SimAnswer {
    Bytes prefix;
    std::vector<Bytes> pages;
};

// A virtual ANT+ sensor: it broadcasts its pages in a cycle, one per channel period.
struct SimSensor {
    uint16_t deviceNumber = 0;
    uint8_t deviceType = 0;
    uint8_t transmissionType = 0;
    uint8_t rfFrequency = 57;
    uint16_t period = 8192;
    std::array<uint8_t, 8> networkKey{};
    std::vector<Bytes> pages;
    // The n-th page the sensor sends on a channel (0 first), for a sensor whose counters and
    // event times run on without ever jumping back as a cycle would; when set, `pages` is
    // not used. An empty page is a broadcast lost on the air (the channel hears nothing then).
    std::function<Bytes(uint64_t n)> pageAt;
    // For a sensor that broadcasts on a schedule of its own, as a real one does: the page it
    // broadcast in its slot at `slotMs` (the channel's due time, ANT library clock). Every
    // channel that hears it in that slot hears the same page, and each page is made once
    // however many channels hear it. When set, the channels take their pages from it.
    std::function<Bytes(uint32_t slotMs)> broadcastIn;
    std::vector<SimAnswer> answers;
    // A sensor that answers what it hears in its own way (before the rules above): the pages it
    // sends next for host data that reached it (acknowledged or burst). It runs under the
    // chip's lock: it may not call the chip.
    std::function<std::vector<Bytes>(const Bytes& hostData)> answerTo;
    // Told as one of those answers goes out in a slot of a channel that hears it (under the
    // chip's lock: it may not call the chip).
    std::function<void()> answerSent;
    // Whether it also hears the host's broadcasts on a channel tracking it (a slave channel's
    // page goes back to its master): they reach answerTo, and are logged as host data.
    bool hearsBroadcasts = false;
    // Out of reach it sends nothing; see SimAntChip::setInReach.
    bool inReach = true;
    // For a sensor that moves to another radio frequency of its own (a private channel for a
    // data exchange, and back): the frequency it is on now. It runs under the chip's lock: it
    // may not call the chip. A channel on another frequency than the sensor's hears nothing of
    // it, and nothing it sends reaches it.
    std::function<uint8_t()> tunedTo;
    // Whether a transfer to it takes the air as a real one does: the host's acknowledged message
    // (or burst) waits for the channel's next slot, goes to the sensor right after its page
    // there, and is confirmed (or failed, the sensor not heard in that slot) only then. Without
    // it, a transfer reaches the sensor and is told as it is written. While one waits, another
    // is refused as a transfer in progress.
    bool transfersInItsSlot = false;

    bool hasPages() const { return broadcastIn || pageAt || !pages.empty(); }
    uint8_t frequency() const { return tunedTo ? tunedTo() : rfFrequency; }
    Bytes page(uint64_t n) const { return pageAt ? pageAt(n) : pages[n % pages.size()]; }
    // What a channel hears as its n-th page, in its slot at `slotMs`.
    Bytes heard(uint64_t n, uint32_t slotMs) const {
        return broadcastIn ? broadcastIn(slotMs) : page(n);
    }
};

// What the far side does with an acknowledged message or a burst: confirms it, fails it, or the
// chip never says (Silent: unheard; Untold: heard, its confirmation never reaching the host, as
// when the stick goes in that moment). On a shared air a transfer to a channel nobody hears
// always fails.
enum class TransferOutcome { Completed, Failed, Silent, Untold };

// Lock order: the chip's lock (the air's, for chips on a shared air) is held while the chip
// writes to its output; the output may take a lock of its own (the port's queue of received
// bytes) and calls nothing back. The wake is bumped after the chip's lock is let go.
class SimAntChip {
  public:
    explicit SimAntChip(uint8_t channels = 8, uint8_t networks = 8,
                        uint32_t serialNumber = 0x5EED0001);
    ~SimAntChip();
    SimAntChip(const SimAntChip&) = delete;
    SimAntChip& operator=(const SimAntChip&) = delete;

    // Puts the radio on a stretch of air shared with other chips. Before the chip is in use
    // (no port open on it yet): from then on every chip of the air runs under the air's lock.
    void joinAir(const std::shared_ptr<SimAntAir>& air);

    // Where the chip's bytes go (the port's receive side).
    void setOutput(std::function<void(const Bytes&)> output);
    // Bytes the host wrote; any number of frames, split anywhere, noise in between.
    void receive(const uint8_t* data, size_t size);

    // Scripting.
    // Told of each message the host writes (id followed by data), once the chip has handled
    // it, on the writing thread, with no lock of the chip held: a test can act at exactly that
    // point of the host's work (from a second thread of the host's owner, say). Empty: none.
    void onHostMessage(std::function<void(const Bytes& message)> hook);
    void setSilent(bool silent);
    void failCommand(uint8_t messageId, uint8_t responseCode);
    void ignoreCommand(uint8_t messageId);
    void clearScript();
    void setTransferOutcome(TransferOutcome outcome);

    // Virtual sensors within reach of the radio.
    void addSensor(const SimSensor& sensor);
    // A sensor goes out of reach or comes back. A channel tracking a sensor out of reach gets
    // a receive failure (event 2) for every message it misses, and after kMissesBeforeSearch of
    // them in a row it goes back to search (event 8), where it finds the sensor again once that
    // is back, or times out as any search does. (Other chips of a shared air go out of reach
    // with SimAntAir::setInReach.)
    void setInReach(uint16_t deviceNumber, bool inReach);
    static constexpr int kMissesBeforeSearch = 8;
    // Runs the radio up to `nowMs` (a time on the ANT library clock): sensors' broadcasts on
    // matching slave channels, search time-outs, transmit events of master channels and, on a
    // shared air, their pages to the slave channels of other chips that hear them.
    void tick(uint32_t nowMs);
    // When tick() next has something to do: the earliest page, transmit slot, scan page,
    // search time-out or failed transfer; none while nothing is due until something changes.
    // A time at or before the last tick is due at once.
    std::optional<uint32_t> nextDue() const;
    // Bumped whenever a change can make something due earlier (SimAntTicker sleeps on it).
    std::shared_ptr<SimAntWake> wake() const { return wake_; }
    // Takes the present time from `clock` when the host writes, so that a channel opened after
    // a long quiet time counts its period from then rather than from the last tick.
    void followClock(uint32_t (*clock)());

    // What the radio hears, passed to the host as the chip would (only on an open channel).
    void receiveBroadcast(uint8_t channel, const Bytes& payload);
    void receiveAcknowledged(uint8_t channel, const Bytes& payload);
    void sendEvent(uint8_t channel, uint8_t eventCode);
    void sendRaw(const Bytes& bytes);

    // Inspection.
    SimChannel channel(uint8_t number) const;
    std::array<uint8_t, 8> networkKey(uint8_t network) const;
    // The well-formed messages the host wrote (id followed by data), oldest first: at least the
    // latest kLogLimit; a long run keeps only the recent ones.
    static constexpr size_t kLogLimit = 4096;
    std::vector<Bytes> hostMessages() const;
    std::vector<Bytes> hostMessages(uint8_t messageId) const;
    // Blocks until `done` holds for the host's messages (as hostMessages() gives them), looking
    // again each time the host writes one, for at most `realLimit` of real time; whether it
    // holds. The waiting thread sleeps meanwhile, as a test clock that moves once every other
    // thread sleeps needs. `done` runs under the chip's lock: it may not call the chip.
    bool waitForHostMessages(const std::function<bool(const std::vector<Bytes>&)>& done,
                             std::chrono::milliseconds realLimit) const;
    // The data the host sent each device (acknowledged messages and bursts, a burst once, at
    // its first packet, and broadcasts to a sensor that hears them), oldest first: at least the latest kLogLimit. `sequence` counts every
    // one sent since the chip was made; the device is the sensor a channel tracks, or the
    // master of another chip it is linked to, or else the device number the channel was set to.
    // Data sent on a channel that is not open is logged too (the chip answers "not opened"),
    // under the device that channel last served: the host still asked to send it there (a
    // broadcast only when that device heard the channel's broadcasts).
    struct HostData {
        uint64_t sequence = 0;
        uint16_t deviceNumber = 0;
        uint8_t messageId = 0;
        bool toOtherChip = false;  // to the master of another chip of the air
        bool channelOpen = true;   // false: refused, as the channel was not open
        Bytes payload;
    };
    std::vector<HostData> hostData() const;
    // The sequence the next host data will get.
    uint64_t hostDataSequence() const;
    int resetCount() const;
    uint8_t channelCount() const { return channels_.size(); }

  private:
    friend class SimAntAir;

    void parse(uint8_t byte);
    void handle(uint8_t id, const Bytes& data);
    void respond(uint8_t channel, uint8_t messageId, uint8_t code);
    void emit(uint8_t id, const Bytes& data);
    bool configure(uint8_t id, const Bytes& data, uint8_t& code);
    void request(uint8_t channel, uint8_t requested);
    void dataMessage(uint8_t id, const Bytes& data);
    void receiveData(uint8_t id, uint8_t channel, const Bytes& payload);
    // Whether the sensor heard the transfer (its end told to the host as it went).
    bool transferEnded(uint8_t channel);
    bool isOpen(uint8_t channel) const;
    static bool idMatches(const SimChannel& channel, uint16_t deviceNumber, uint8_t deviceType,
                          uint8_t transmissionType);
    bool matches(const SimChannel& channel, const SimSensor& sensor) const;
    // Whether the sensor channel `number` tracks is heard there now: in reach, and on the
    // channel's frequency.
    bool trackedOnAir(uint8_t number) const;
    // Whether the channel heard the sensor's page in its slot.
    bool broadcastFromSensor(uint8_t channel, uint32_t slotMs);
    // A transfer to a sensor that takes it in its slot: kept for the next one (false: another
    // still waits), then ended there, reaching the sensor only if the channel heard it.
    bool waitForSlot(uint8_t channel, const Bytes& payload);
    void endWaitingTransfer(uint8_t channel, bool heard);
    void emitSensorPage(uint8_t channel, const SimSensor& sensor, Bytes page, bool extended);
    void scanTick(uint8_t channel);
    int sensorFor(const SimChannel& channel) const;
    bool scanHears(const SimChannel& channel, const SimSensor& sensor) const;
    void answerHostData(uint8_t channel, const Bytes& payload);
    void logHostData(uint8_t id, const Bytes& data, bool channelOpen = true);
    struct Served;
    // Whom channel `number` serves now; noteServed keeps it when it names someone.
    Served servedNow(uint8_t number) const;
    void noteServed(uint8_t number);
    // Shared air (under the air's lock).
    bool hears(uint8_t slave, const SimAntChip& master, uint8_t masterChannel) const;
    void masterSlot(const SimAntChip& master, uint8_t masterChannel, uint32_t atMs);
    bool peerOf(uint8_t channel, SimAntChip*& peer, uint8_t& peerChannel) const;
    void transferOverAir(uint8_t id, const Bytes& data, bool first, bool last);
    void sendOutbox(uint8_t channel);

    // Radio state of one channel while it is open.
    struct Radio {
        uint32_t openedAt = 0;
        uint32_t nextDue = 0;
        int sensor = -1;
        int missed = 0;  // messages missed in a row while tracking
        bool lostSensor = false;  // it searches again for the sensor it tracked
        uint64_t pageIndex = 0;
        std::deque<Bytes> pendingPages;
        Bytes burst;             // host burst being received
        bool burstOpen = false;  // a first burst packet came, the last not yet
        // The host's transfer waiting for the channel's next slot (SimSensor::transfersInItsSlot).
        std::optional<Bytes> waitingTransfer;
        // Last time a master of another chip was heard (slave channels on a shared air).
        bool heard = false;
        uint32_t lastHeard = 0;
        bool burstLost = false;  // the rest of the host's burst goes nowhere
        // The host's transfer over the air (id, channel byte, payload each), sent in the
        // master's next slot once its last packet is in.
        std::vector<Bytes> outbox;
        bool outboxReady = false;
        // Receive scan mode (channel 0 only): every sensor in reach, each at its own period.
        bool scan = false;
        std::vector<uint32_t> sensorDue;
        std::vector<uint64_t> sensorPage;
    };

    // The chip's own lock and wake, or the air's once it joined one.
    std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
    std::shared_ptr<SimAntWake> wake_ = std::make_shared<SimAntWake>();
    uint32_t (*clock_)() = nullptr;  // under lock_
    std::shared_ptr<SimAntAir> air_;
    bool inReach_ = true;  // of the other chips of the air
    std::function<void(const Bytes&)> output_;
    std::vector<SimChannel> channels_;
    std::vector<std::array<uint8_t, 8>> networkKeys_;
    uint32_t serialNumber_;
    int resets_ = 0;
    bool silent_ = false;
    std::map<uint8_t, uint8_t> failures_;
    std::map<uint8_t, bool> ignored_;
    TransferOutcome transferOutcome_ = TransferOutcome::Completed;
    std::vector<Bytes> hostMessages_;
    std::vector<HostData> hostData_;
    uint64_t hostDataSequence_ = 0;
    mutable std::condition_variable hostWrote_;  // with lock_

    std::function<void(const Bytes&)> hostMessageHook_;  // lock_
    std::vector<Bytes> hostMessagesToTell_;              // lock_: written, the hook not told yet
    std::vector<SimSensor> sensors_;
    std::vector<Radio> radios_;
    // The device each channel last served, kept across its close and unassignment (until a
    // reset of the chip): whom data the host sends on it after it closed was meant for.
    struct Served {
        uint16_t deviceNumber = 0;
        bool otherChip = false;
        bool hearsBroadcasts = false;  // a sensor tracked by a slave channel that hears them
    };
    std::vector<Served> served_;
    uint32_t now_ = 0;
    bool extendedMessages_ = false;

    // Parser of host frames.
    Bytes frame_;
    size_t expected_ = 0;
};

}  // namespace simant
