#pragma once
// Runs a simulated chip's radio on the ANT library clock, every 10 ms of that clock.

#include <memory>

#include "ant_lib/system/DSIThread.h"
#include "ant_lib/system/DSITimer.h"
#include "sim/ant/SimAntChip.h"

namespace simant {

class SimAntTicker {
  public:
    explicit SimAntTicker(std::shared_ptr<SimAntChip> chip)
        : chip_(std::move(chip)), timer_(&SimAntTicker::tick, this, 10, 1) {}

  private:
    static DSI_THREAD_RETURN tick(void* self) {
        auto* ticker = static_cast<SimAntTicker*>(self);
        ticker->chip_->tick(DSIThread_GetSystemTime());
        return nullptr;
    }

    std::shared_ptr<SimAntChip> chip_;
    DSITimer timer_;  // last: stops before the chip reference goes
};

}  // namespace simant
