#pragma once
// An ANT+ heart-rate strap (page 4) on a rider whose heart rate rises and falls: each page
// carries the time and count of the last beat, the beat before's time and the rate now. A
// personality chooses pages of rate 0 ("invalid") before the strap finds the beat, and whether
// it restarts its counts from 0 when it comes back after a silence. What each page carried is
// kept, with the truth.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/ant/SimAntDevices.h"

namespace simant {

class SimHeartStrap : public SimLiveDevice {
  public:
    static constexpr uint16_t kPeriod = 8070;

    struct Personality {
        int invalidFirst = 0;  // pages of rate 0 first
        bool restarts = false;
        int meanRate = 120;    // the wearer's, beats a minute
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    struct Sent {
        uint32_t atMs = 0;  // library clock
        std::optional<int> rate;
    };

    SimHeartStrap(uint16_t deviceNumber, MsClock clock, Personality personality);
    const Personality& personality() const { return personality_; }
    std::vector<Sent> sent() const;
    // Every beat the strap counted, restarts aside.
    uint64_t countedBeats() const;

  protected:
    Bytes pageNow(uint64_t n, uint32_t nowMs) override;

  private:
    Personality personality_;
    uint32_t startMs_;
    std::optional<uint32_t> previousMs_;
    uint64_t pages_ = 0;
    double beatAt_ = 0, previousBeatAt_ = 0, bootAt_ = 0;  // seconds of the strap's life
    uint64_t beats_ = 0, counted_ = 0;
    std::deque<Sent> sent_;
};

}  // namespace simant
