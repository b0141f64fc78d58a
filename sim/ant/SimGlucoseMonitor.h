#pragma once
// A continuous glucose monitor on ANT+: it beacons (page 0, a new challenge in every beacon) on
// the shared channel, takes a link request whose CRC-32 is over its own permission key, its
// transmitter id and a challenge it sent lately, and moves to the private radio channel the
// request names. There it broadcasts its latest measurement (page 1), answers page requests
// (page 70: its times, its alert levels, its common pages), takes alert levels (page 3) and goes
// back to beaconing at a close request, or when it has heard nothing of its host for a while.
// It keeps every link request with what it made of it, and every session with what it sent and
// took, so that a checker can hold a host's records and answers to them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/ant/SimAntDevices.h"

namespace simant {

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final complement
// 0xFFFFFFFF).
uint32_t crc32Of(const uint8_t* data, size_t size);

class SimGlucoseMonitor : public SimLiveDevice {
  public:
    static constexpr uint8_t kDeviceType = 23;
    static constexpr uint16_t kPeriod = 4096;  // 8 Hz, beacons and data exchange alike
    static constexpr uint8_t kBeaconFrequency = 57;
    static constexpr uint8_t kPeriodIndex = 4;  // 8 Hz, in its beacons
    // A link request may answer any of its last few beacons (the host answers the one it heard),
    // or any beacon of the last few periods: a radio that runs in steps may pass on several
    // beacons at once, and the host answers the first.
    static constexpr size_t kChallengesKept = 3;
    static constexpr uint32_t kChallengeFreshMs = 3 * 125;
    // A data exchange in which nothing of the host was heard for this long ends.
    static constexpr uint32_t kHostGoneMs = 3000;
    // Its measurement is taken anew this often; after an exchange the host closed it sleeps
    // (sends nothing) until its next one.
    static constexpr uint32_t kMeasureEveryMs = 20000;

    using Key = std::array<uint8_t, 4>;
    using TxId = std::array<uint8_t, 5>;
    using Page = std::array<uint8_t, 8>;

    struct AlertLevels {
        uint8_t rising = 0, falling = 0;  // 4 bits each
        uint16_t low = 0, high = 0;
        bool operator==(const AlertLevels& o) const {
            return rising == o.rising && falling == o.falling && low == o.low && high == o.high;
        }
        bool operator!=(const AlertLevels& o) const { return !(*this == o); }
        std::string describe() const;
    };
    struct Measurement {
        uint8_t status = 0;
        uint32_t timestamp = 0;       // FIT seconds
        uint16_t concentration = 0;   // 12 bits
        uint8_t rateOfChange = 0;     // 4 bits
        bool operator==(const Measurement& o) const {
            return status == o.status && timestamp == o.timestamp &&
                   concentration == o.concentration && rateOfChange == o.rateOfChange;
        }
    };

    struct Personality {
        Key key{0x4B, 0x45, 0x59, 0x31};
        TxId txId{0x54, 0x58, 0x49, 0x44, 0x31};
        AlertLevels alerts{2, 3, 70, 180};
        uint16_t firstConcentration = 110;
        bool answersCommonPages = true;  // pages 80, 81, 82 asked by page 70
        // How many times it sends a page asked for: the times the request asks, or once.
        bool repliesAsAsked = true;
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };

    // A link request it heard: accepted (it moved to the channel named), or refused with why.
    struct LinkRequest {
        uint32_t atMs = 0;
        Page page{};
        std::vector<uint8_t> challenges;  // the ones it had sent lately, newest last
        bool accepted = false;
        std::string refusal;
    };
    // A data exchange: from the accepted link request to its close (by the host, or when it
    // gave up on the host).
    struct Session {
        uint32_t linkedMs = 0;
        uint8_t frequency = 0;
        std::optional<uint32_t> endedMs;
        bool closedByHost = false;
        std::vector<Measurement> measurementsSent;  // page 1
        std::vector<uint8_t> pagesAsked;            // by page 70
        std::vector<AlertLevels> alertsReported;    // page 3 sent as asked
        std::vector<AlertLevels> alertsTaken;       // page 3 written by the host
    };

    SimGlucoseMonitor(uint16_t deviceNumber, MsClock clock, Personality personality);
    const Personality& personality() const { return personality_; }

    // What it holds now.
    AlertLevels alertLevels() const;
    Measurement measurement() const;
    bool linked();
    std::vector<LinkRequest> linkRequests() const;
    // Every session so far, oldest first (one the host left ends once it has been gone long
    // enough).
    std::vector<Session> sessions();

    // The CRC a link request answering `challenge` carries for `key` and `txId`.
    static uint32_t linkChecksum(const Key& key, const TxId& txId, uint8_t challenge);

  protected:
    Bytes pageNow(uint64_t n, uint32_t nowMs) override;
    std::vector<Bytes> answerNow(const Bytes& hostData, uint32_t nowMs) override;
    bool movesFrequency() const override { return true; }
    // Each step of an exchange takes a slot of the air, as with a real monitor.
    bool transfersInItsSlot() const override { return true; }
    uint8_t frequencyNow(uint32_t nowMs) override;

  private:
    // Ends a data exchange the host left (under mutex_).
    void settle(uint32_t nowMs);
    Measurement measurementAt(uint32_t nowMs) const;
    Bytes pageOf(uint8_t page, uint32_t nowMs) const;

    Personality personality_;
    uint32_t startMs_;
    AlertLevels alerts_;
    struct Challenge {
        uint8_t value = 0;
        uint32_t atMs = 0;
    };
    // The challenges a link request may answer now (newest last); under mutex_.
    std::vector<uint8_t> freshChallenges(uint32_t nowMs) const;
    std::vector<Challenge> challenges_;  // newest last
    uint32_t challengeDraw_;
    std::optional<uint8_t> frequency_;  // the private channel while linked
    uint32_t asleepUntilMs_ = 0;
    uint32_t lastHeardMs_ = 0;
    std::vector<LinkRequest> linkRequests_;
    std::vector<Session> sessions_;
};

}  // namespace simant
