#pragma once
// A stretch of air shared by simulated ANT chips. A master channel's page reaches, once per
// channel period, every open slave channel of another chip that tunes to its RF frequency with
// the same network key and a channel id that matches (0 fields are wildcards); the slave then
// tracks that master and carries its id. Acknowledged messages and burst packets pass between
// a slave and the master it tracks at once, and the sender learns the outcome as a chip does
// (transfer completed, or failed when nobody hears it). Tests can change or lose what is in
// flight.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/ant/SimAntChip.h"

namespace simant {

class SimAntAir : public std::enable_shared_from_this<SimAntAir> {
  public:
    // Sees every acknowledged message and burst packet on its way: the message id (0x4F or
    // 0x50), the channel byte as the receiver gets it (burst sequence bits included) and the
    // 8 payload bytes, which it may change. Returning false loses the message in the air. Runs
    // under the air's lock: it must not call into the chips.
    using InFlight = std::function<bool(uint8_t messageId, uint8_t channelByte, Bytes& payload)>;

    // A new chip on this air.
    std::shared_ptr<SimAntChip> addChip(uint8_t channels = 8, uint32_t serialNumber = 0x5EED0001);
    void setInFlight(InFlight filter);
    // A chip out of reach neither hears nor is heard (a device carried away or switched off);
    // its host still talks to it.
    void setInReach(SimAntChip& chip, bool inReach);

  private:
    friend class SimAntChip;

    void join(SimAntChip* chip);
    void leave(SimAntChip* chip);

    // Every chip of the air runs under this one lock, so that a message crossing from one chip
    // to another never takes two locks.
    std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
    std::shared_ptr<SimAntWake> wake_ = std::make_shared<SimAntWake>();
    std::vector<SimAntChip*> chips_;  // under lock_; each chip leaves when it goes
    InFlight inFlight_;               // under lock_
};

}  // namespace simant
