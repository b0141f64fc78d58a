#pragma once
// The smart trainer inside the built-in power meter: answers the trainer control point (requests
// of an opcode and little-endian parameters; answers 01, request opcode, result, status, data)
// and sets the power that the power meter reports. A trainer with limits clamps a target beyond
// them to the nearest it can do and answers with the value it took.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/ble/World.h"

namespace sim::ble {

class SimTrainer {
  public:
    // What the trainer can do; a target beyond is clamped (none: whatever is asked).
    struct Limits {
        std::optional<uint16_t> maxWatts;  // ERG target
        std::optional<double> maxGrade;    // incline (and decline), as a fraction: 0.2 is 20 %
        std::optional<uint8_t> maxLevel;   // highest standard level
        // The coast-down time its plain spindown reports, in milliseconds; none: it refuses
        // to spin down (answers "not supported").
        std::optional<uint16_t> spindownMillis = 14200;
    };
    // How this trainer answers, drawn per trainer: which groups of commands it refuses in which
    // of its forms (a result of 2 "not supported", 3 "invalid parameter" or 4 "failed", with its
    // status byte 0 or a reason, or a result the control point reserves).
    struct Personality {
        struct Refusal {
            uint8_t result = 0;  // 0: carried out
            uint8_t status = 0;
        };
        Refusal features;    // set and read a feature
        Refusal control;     // passcodes and taking control
        Refusal antLink;     // connecting an ANT sensor
        Refusal simulation;  // rolling and wind resistance, grade, wind speed, wheel
        Refusal reads;       // reading its mode and its brake strength factor
        Refusal modes;       // the modes
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };

    SimTrainer() = default;
    explicit SimTrainer(const Limits& limits) : limits_(limits) {}
    explicit SimTrainer(const Personality& personality) : personality_(personality) {}

    // The notifications that answer one request written to `controlPoint`.
    std::vector<Reply> answer(const Uuid& controlPoint, const Bytes& request);
    // The power (watts) of the n-th measurement.
    int16_t power(uint64_t n) const;
    int mode() const;
    // The brake cannot hold more than `watts`: an ERG or FTP target above it is applied (and
    // answered) as `watts`. None: every target as asked.
    void setMaximumTargetWatts(std::optional<uint16_t> watts);
    // The trainer refuses every command but a read in its own answer form: result `result`
    // (2 not supported, 3 invalid parameter, 4 failed) with status `status`, and carries none
    // out (its brake busy, say). None: it carries out what it can.
    void setRefusal(std::optional<uint8_t> result, uint8_t status = 0);

  private:
    Bytes readModeReport(uint8_t selector) const;

    // The refusal its personality gives `op`, if any.
    std::optional<Personality::Refusal> refusalOf(uint8_t op) const;

    const Limits limits_{};
    const Personality personality_{};
    mutable std::mutex mutex_;
    int mode_ = 1;  // 1 standard level, 2 ERG, 3 simulation, 4 resistance, 5 FTP
    uint8_t level_ = 3;
    uint16_t targetWatts_ = 200;
    uint16_t resistanceRaw_ = 16383;  // as written: (1 - resistance) x 16383
    uint16_t gradeRaw_ = 32768;       // (grade + 1) x 32768
    uint16_t weightRaw_ = 8500;
    uint16_t rollingRaw_ = 40;
    uint16_t windResistanceRaw_ = 600;
    uint16_t windSpeedRaw_ = 32768;
    uint16_t wheelRaw_ = 20960;
    uint16_t ftpPower_ = 200;
    uint16_t ftpPercent_ = 75;
    uint16_t brakeFactorRaw_ = 1000;
    std::optional<uint16_t> maximumWatts_;
    std::optional<uint8_t> refusal_;
    uint8_t refusalStatus_ = 0;
};

}  // namespace sim::ble
