#pragma once
// A glucose meter with stored records, behind the Glucose service (0x1808): the measurement
// (0x2A18, notify), the feature (0x2A51, read) and the Record Access Control Point (0x2A52, write
// and indicate). It answers the record access commands as the standard has them: "report stored
// records" streams the records one after the other and then indicates the response code;
// "report the number of stored records", "delete stored records" and "abort" are answered at
// once. It can be slow to stream, leave an opcode unanswered (a firmware without it), or be busy
// with another application's procedure, refusing every write as a meter does while one runs.
//
//   auto meter = std::make_shared<sim::ble::SimGlucoseMeter>(8);
//   meter->setRecordInterval(1s);
//   world->addPeripheral(sim::ble::glucoseMeter("…identifier…", meter));

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/ble/World.h"

namespace sim::ble {

class SimGlucoseMeter {
  public:
    explicit SimGlucoseMeter(uint16_t storedRecords = 3);

    // The notifications that answer a write to the record access control point.
    std::vector<Reply> answer(const Bytes& written);
    // The error a write meets while the meter is busy; none otherwise.
    std::optional<platform::ble::Error> refusal(const Bytes& written) const;

    // The measurement value of stored record `sequence` (0.00090 kg/L plus a step per record).
    static Bytes record(uint16_t sequence);

    // Time between two streamed records (and before the first).
    void setRecordInterval(Duration interval);
    // Writes of this opcode get no answer at all.
    void ignore(uint8_t opcode);
    // Another application's procedure runs: every write is refused.
    void setBusy(bool busy);
    uint16_t storedRecords() const;

  private:
    mutable std::mutex mutex_;
    uint16_t stored_;
    Duration interval_;
    std::set<uint8_t> ignored_;
    bool busy_ = false;
};

// The meter's peripheral, driven by `meter`.
PeripheralSpec glucoseMeter(const std::string& identifier, std::shared_ptr<SimGlucoseMeter> meter);

}  // namespace sim::ble
