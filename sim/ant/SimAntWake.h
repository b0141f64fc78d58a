#pragma once
// Wakes the threads that run simulated radios. Whoever changes what a radio has to do next
// (a host message, a sensor coming into reach) bumps it; a radio thread sleeps until its next
// due time on the ANT library clock or until a bump, whichever comes first. The chips of one
// stretch of air share one, as a change on one chip can change what another has to do.

#include <cstdint>
#include <optional>

#include "ant_lib/system/DSIThread.h"

namespace simant {

class SimAntWake {
  public:
    SimAntWake();
    ~SimAntWake();
    SimAntWake(const SimAntWake&) = delete;
    SimAntWake& operator=(const SimAntWake&) = delete;

    // How many bumps there were; read it before looking at what is due, so that a change made
    // while looking is not slept through.
    uint64_t generation();
    void bump();
    // Returns at `dueMs` (none: no limit) or once a bump came after `seen`.
    void sleepUntil(uint64_t seen, std::optional<uint32_t> dueMs);

  private:
    DSI_MUTEX mutex_{};
    DSI_CONDITION_VAR bumped_{};
    uint64_t generation_ = 0;  // under mutex_
};

}  // namespace simant
